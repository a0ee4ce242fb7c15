/*
 * Writes and reads the mobile camera server's records and the commands that carry them, and
 * registers those commands. The flat records (each configuration part, a device's general part,
 * the status) go straight through the record serialiser by way of two small templates. The
 * composite records nest each part's bytes as a named Bytes value inside a core::TCommParams and
 * read them back by name. The commands' SaveParams and LoadParams wrap those blocks in one more
 * named value of the command's own parameters, and turn any exception into an empty block or a
 * false answer.
 */
#include "model/MobileCameraServerLibrary.h"

#include <exception>

#include "core/RecordSerialization.h"
#include "model/ParamsHelpers.h"

namespace sentrova::model {

namespace {

// Forwards to the record serialiser's specialisation for R, so each flat record's Serialize is a
// one-line call into the field-by-field writer.
template <class R>
core::TBytes SerializeRecord(const R& record) {
  return core::TRecordSerialization<R>::Serialize(record);
}

// The reading counterpart; the serialiser's answer is returned unchanged to the record's
// Deserialize.
template <class R>
bool DeserializeRecord(R& record, const core::TBytes& data) {
  return core::TRecordSerialization<R>::Deserialize(record, data);
}

}  // namespace

// The same pair of one-line forwarders follows for each of the six flat records.
core::TBytes TMobileCameraServerConfigDataGeneral::Serialize() const { return SerializeRecord(*this); }
bool TMobileCameraServerConfigDataGeneral::Deserialize(const core::TBytes& Data) {
  return DeserializeRecord(*this, Data);
}
core::TBytes TMobileCameraServerConfigDataNetwork::Serialize() const { return SerializeRecord(*this); }
bool TMobileCameraServerConfigDataNetwork::Deserialize(const core::TBytes& Data) {
  return DeserializeRecord(*this, Data);
}
core::TBytes TMobileCameraServerConfigDataStreaming::Serialize() const { return SerializeRecord(*this); }
bool TMobileCameraServerConfigDataStreaming::Deserialize(const core::TBytes& Data) {
  return DeserializeRecord(*this, Data);
}
core::TBytes TMobileCameraServerConfigDataAdvanced::Serialize() const { return SerializeRecord(*this); }
bool TMobileCameraServerConfigDataAdvanced::Deserialize(const core::TBytes& Data) {
  return DeserializeRecord(*this, Data);
}
core::TBytes TMobileDeviceDataGeneral::Serialize() const { return SerializeRecord(*this); }
bool TMobileDeviceDataGeneral::Deserialize(const core::TBytes& Data) { return DeserializeRecord(*this, Data); }
core::TBytes TMobileCameraServerStatus::Serialize() const { return SerializeRecord(*this); }
bool TMobileCameraServerStatus::Deserialize(const core::TBytes& Data) { return DeserializeRecord(*this, Data); }

// Each part's SetDefaults assigns a value-initialised object, so every field takes its in-class
// default (ports 8650 to 8652 and 8450 to 8452, WaitingInputMessage true).
void TMobileCameraServerConfigData::SetDefaults() {
  General.SetDefaults();
  Network.SetDefaults();
  Streaming.SetDefaults();
  Advanced.SetDefaults();
}

core::TBytes TMobileCameraServerConfigData::Serialize() const {
  // Any exception from a part's writer or from the parameter list ends in an empty byte block
  // instead of leaving the call.
  try {
    core::TCommParams params;
    // Each part is written as its own record block and stored under the part's name, which is the
    // name the reader looks it up by.
    params.CreateBytesParam("General", General.Serialize());
    params.CreateBytesParam("Network", Network.Serialize());
    params.CreateBytesParam("Streaming", Streaming.Serialize());
    params.CreateBytesParam("Advanced", Advanced.Serialize());
    return params.Serialize();
  } catch (const std::exception&) {
    return {};
  }
}

bool TMobileCameraServerConfigData::Deserialize(const core::TBytes& Data) {
  try {
    // Resetting first means a part the reading never reaches holds its default rather than a value
    // from an earlier use of this object.
    SetDefaults();
    core::TCommParams params;
    // An exception while reading the outer list gives false through the handler below, with every
    // part already at its default.
    params.Deserialize(Data);
    return General.Deserialize(params.ReadBytesParam("General", true, {})) &&
           Network.Deserialize(params.ReadBytesParam("Network", true, {})) &&
           Streaming.Deserialize(params.ReadBytesParam("Streaming", true, {})) &&
           Advanced.Deserialize(params.ReadBytesParam("Advanced", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

// The device's single part is wrapped in the same named-block form as the configuration, so both
// records are read the same way.
core::TBytes TMobileDeviceData::Serialize() const {
  try {
    core::TCommParams params;
    params.CreateBytesParam("General", General.Serialize());
    return params.Serialize();
  } catch (const std::exception&) {
    return {};
  }
}

bool TMobileDeviceData::Deserialize(const core::TBytes& Data) {
  try {
    // Reset before reading, so a failed read leaves the default device (Active true, empty texts)
    // rather than an earlier one.
    SetDefaults();
    core::TCommParams params;
    params.Deserialize(Data);
    return General.Deserialize(params.ReadBytesParam("General", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

// The device block is written before the registration result; an exception from either gives
// false.
bool TCommCommandMCSMobileDevice::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data.Serialize());
    return SaveRegistrationResult(Params);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSMobileDevice::LoadParams(core::TCommParams& Params) {
  try {
    // A missing or unreadable registration result ends the load before "Data" is read, so Data
    // keeps whatever it held.
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSSetMobileDevice::SaveParams(core::TCommParams& Params) {
  try {
    // Only the device block; unlike TCommCommandMCSMobileDevice, this command carries no
    // registration result.
    Params.CreateBytesParam("Data", Data.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSSetMobileDevice::LoadParams(core::TCommParams& Params) {
  try {
    // The answer is the device record's own; Data.Deserialize resets the device before reading.
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSConfig::SaveParams(core::TCommParams& Params) {
  try {
    // The four-part block goes in whole under one name; when Config.Serialize fails, its empty
    // block is still stored and true is returned.
    Params.CreateBytesParam("Config", Config.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSConfig::LoadParams(core::TCommParams& Params) {
  try {
    return Config.Deserialize(Params.ReadBytesParam("Config", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSSetConfig::SaveParams(core::TCommParams& Params) {
  try {
    // Same layout as TCommCommandMCSConfig: the whole configuration block under "Config".
    Params.CreateBytesParam("Config", Config.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSSetConfig::LoadParams(core::TCommParams& Params) {
  try {
    return Config.Deserialize(Params.ReadBytesParam("Config", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSStatus::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Status", Status.Serialize());
    // The connection list is written through its own Serialize and stored compressed, while the
    // status block goes in plain.
    SaveCompressedParam(Params, "DeviceConnections", DeviceConnections->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandMCSStatus::LoadParams(core::TCommParams& Params) {
  try {
    // A status that does not read stops the load before the list is inflated.
    if (!Status.Deserialize(Params.ReadBytesParam("Status", true, {}))) return false;
    core::TBytes block;
    // The compressed value is inflated into block with kMaxDeviceConnectionsBlock (4 MiB) as its
    // ceiling; false here returns before the list is touched, so it keeps its entries.
    if (!ReadCompressedBlock(Params, "DeviceConnections", block, kMaxDeviceConnectionsBlock)) return false;
    return DeviceConnections->Deserialize(block);
  } catch (const std::exception&) {
    return false;
  }
}

// Hands each command class to the command registry, one call per class, all twenty-one declared in
// the header.
void RegisterMobileCameraServerCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandMCSLoginRequired>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSLogin>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSLoginResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSPing>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSPong>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSGetMobileDeviceList>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSMobileDeviceList>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSGetMobileDevice>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSMobileDevice>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSSetMobileDevice>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSDelMobileDevice>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSMobileDeviceResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSSetMobileDeviceActive>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSGetConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSSetConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSSetConfigResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSResetAdminPassword>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSResetAdminPasswordResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSGetStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandMCSStatus>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
// One expansion per command class, in the same order as the registration above.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSLoginRequired)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSLogin)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSLoginResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSPing)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSPong)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSGetMobileDeviceList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSMobileDeviceList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSGetMobileDevice)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSMobileDevice)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSSetMobileDevice)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSDelMobileDevice)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSMobileDeviceResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSSetMobileDeviceActive)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSGetConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSSetConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSSetConfigResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSResetAdminPassword)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSResetAdminPasswordResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSGetStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandMCSStatus)
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TMobileCameraServerDeviceConnectionInfo);
