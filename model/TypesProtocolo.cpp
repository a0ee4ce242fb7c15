/*
 * Stores and restores a camera's connection description as a keyed block, and empties the
 * plate-recognition and analytics link records. Serialize and Deserialize both hand the whole
 * record to one field table built on first use. The file-local pairs adapt the table's custom
 * slots to the fields that carry their own encoding: the two driver arrays, the media profile and
 * the PTZ settings. Serialize turns any exception into an empty block.
 */
#include "model/TypesProtocolo.h"

#include <exception>

#include "core/RecordSerialization.h"
#include "model/RecordForm.h"

namespace sentrova::model {

namespace {

void SavePorts(const TDeviceDriverExtraConnectionPortArray& value, core::TCommParams& params, const std::string& key) {
  params.CreateBytesParam(key, SerializeExtraConnectionPorts(value));
}
// The array reader's answer is not looked at.
void LoadPorts(TDeviceDriverExtraConnectionPortArray& value, core::TCommParams& params, const std::string& key) {
  DeserializeExtraConnectionPorts(value, params.ReadBytesParam(key, true, {}));
}

void SaveDrivers(const TDeviceDriverExtraParameterDriverArray& value, core::TCommParams& params,
                 const std::string& key) {
  params.CreateBytesParam(key, SerializeExtraParameterDrivers(value));
}
void LoadDrivers(TDeviceDriverExtraParameterDriverArray& value, core::TCommParams& params, const std::string& key) {
  DeserializeExtraParameterDrivers(value, params.ReadBytesParam(key, true, {}));
}

void SaveProfile(const TMediaProfileData& value, core::TCommParams& params, const std::string& key) {
  params.CreateBytesParam(key, core::TRecordSerialization<TMediaProfileData>::Serialize(value));
}
// The record serialiser's answer is the answer of the whole read.
bool LoadProfile(TMediaProfileData& value, core::TCommParams& params, const std::string& key) {
  return core::TRecordSerialization<TMediaProfileData>::Deserialize(value, params.ReadBytesParam(key, true, {}));
}

// The camera's PTZ settings in the same block, as the full camera record
// writes them.
void SavePTZ(const TCameraDataPTZ& value, core::TCommParams& params, const std::string& key) {
  value.SaveParams(params, key, cdsFull);
}
// Like the two array readers it returns nothing, so among the custom slots only the profile can
// fail the record's load.
void ReadPTZ(TCameraDataPTZ& value, core::TCommParams& params, const std::string& key) { value.ReadParams(params, key); }

const TRecordForm<TCameraConnectionData>& ConnectionForm() {
  using R = TCameraConnectionData;
  // A function-local static, built once on first call; C++ makes that initialisation happen once
  // even across threads. Entry order is write order, and ReadAfter moves a key's read behind the
  // named key, so "PFE" is read after "EPM" and "LPT" after "LID".
  static const TRecordForm<R> form{
      Field<&R::Name>("NAM", fkString),
      Field<&R::Model>("MDL", fkString),
      Field<&R::Firmware>("FWE", fkString),
      Field<&R::VideoPort>("VPT", fkInteger, kRequired),
      Field<&R::Address>("ADS", fkString),
      Field<&R::Port>("PRT", fkInteger, kRequired),
      Custom<&R::ExtraPorts, &SavePorts, &LoadPorts>("EXP"),
      Field<&R::UseSSL>("SSL", fkBoolean, false),
      Field<&R::User>("USR", fkString),
      Field<&R::Password>("PWD", fkString),
      Field<&R::Fingerprint>("FGP", fkBytes),
      Field<&R::Timeout>("TMO", fkCardinal, kRequired),
      Field<&R::Transport>("TPT", fkInteger, kRequired),
      Custom<&R::Profile, &SaveProfile, &LoadProfile>("PFE").ReadAfter("EPM"),
      Field<&R::UseRelay>("URY", fkBoolean, false),
      Field<&R::UseRelayMulticast>("URM", fkBoolean, false),
      Custom<&R::PTZ, &SavePTZ, &ReadPTZ>("PTZ"),
      Field<&R::AnalyticsCameraID>("AID", fkString),
      Field<&R::AnalyticsProcessType>("APT", fkInteger, kRequired),
      Field<&R::LPRProcessType>("LPT", fkInteger, kRequired).ReadAfter("LID"),
      Field<&R::LPRCameraID>("LID", fkString),
      Custom<&R::ExtraParameters, &SaveDrivers, &LoadDrivers>("EPM"),
  };
  return form;
}

}  // namespace

core::TBytes TCameraConnectionData::Serialize() const {
  try {
    return ConnectionForm().Serialize(*this);
  } catch (const std::exception&) {
    // An empty block is the only sign of failure callers get; nothing of a partial write is
    // returned.
    return {};
  }
}

// There is no try block here, unlike Serialize, so whatever the form's reader throws reaches the
// caller.
bool TCameraConnectionData::Deserialize(const core::TBytes& Data) { return ConnectionForm().Deserialize(*this, Data); }

void TLPRConnectionData::Clear() {
  Model.clear();
  Firmware.clear();
  Address.clear();
  User.clear();
  Password.clear();
  Port = 0;
  VideoPort = 0;
  UseSSL = false;
  ExtraPorts.clear();
}

void TAnalyticsConnectionData::Clear() {
  Model.clear();
  Firmware.clear();
  Address.clear();
  User.clear();
  Password.clear();
  ExternalID.clear();
  Data.clear();
  Port = 0;
  VideoPort = 0;
  UseSSL = false;
  ExtraPorts.clear();
  ExtraParameters.clear();
  // The profile is reset through SetDefaults rather than emptied like the other members.
  Profile.SetDefaults();
}

}  // namespace sentrova::model
