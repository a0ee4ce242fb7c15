/*
 * Maps the IO-device configuration and status records onto keyed parameter blocks and wraps them
 * in communication commands. Each record part has a form table, built once on first use as a
 * function-local static, that pairs each member with a key, a kind and a rule. Nested parts join
 * with empty prefixes, so all configuration keys share one flat level. The records' Serialize and
 * Deserialize hand all their work to those tables, the two commands with record payloads carry the
 * block as one Bytes parameter, and the registration routine announces the twelve command classes.
 */
#include "model/IODevicesLibrary.h"

#include <exception>

#include "model/RecordForm.h"

namespace sentrova::model {

namespace {

// An event-actions field in both of its forms: the current block as Bytes
// under the key, the older text as a String under the older key (which may be
// the key itself). The older text is inflated and converted only when no
// current block is there; an older text that cannot be converted fails the read.
void SaveActions(const TEventActions& value, core::TCommParams& params, const TFormKeys& keys) {
  // Only the current Bytes form is written; nothing goes under the older key, so a block saved
  // here never carries the older text.
  params.CreateBytesParam(keys.Key, value.Serialize());
}

// Each form is taken only when its key holds the expected type, else an empty value is passed on.
// For Restored, where both keys are "CREV", a Bytes value gives a current block and an empty older
// text, and a String value gives the reverse. The result is true when Deserialize reports success,
// and also whenever a current block was present, whatever Deserialize returned.
bool LoadActions(TEventActions& value, core::TCommParams& params, const TFormKeys& keys) {
  const core::TBytes current =
      params.ParamType(keys.Key) == core::ptBytes ? params.ReadBytesParam(keys.Key, false, {}) : core::TBytes();
  const std::string older =
      params.ParamType(keys.Legacy) == core::ptString ? params.ReadStringParam(keys.Legacy, false, "") : std::string();
  return value.Deserialize(current, older, true) || !current.empty();
}

// Keys marked kRequired fail the read when missing or of another type; the booleans' trailing
// false is the value they take when absent. ReadAfter makes Activate read after Longitude,
// although it is listed before Latitude.
const TRecordForm<TIODeviceDataGeneral>& GeneralForm() {
  using R = TIODeviceDataGeneral;
  static const TRecordForm<R> form{
      Field<&R::Name>("GNO", fkString),
      Field<&R::Description>("GDE", fkString),
      Field<&R::Manufacturer>("GFB", fkString),
      Field<&R::Model>("GMD", fkString),
      Field<&R::Firmware>("GFM", fkString),
      Field<&R::InputPorts>("GNE", fkInteger, kRequired),
      Field<&R::OutputPorts>("GNS", fkInteger, kRequired),
      Field<&R::ConnectionAddress>("GIP", fkString),
      Field<&R::ConnectionPort>("GPT", fkInteger, kRequired),
      Field<&R::ConnectionUser>("GUS", fkEnciphered),
      Field<&R::ConnectionPass>("GSE", fkEnciphered),
      Field<&R::ConnectionUseSSL>("GSL", fkBoolean, false),
      Field<&R::Activate>("GAT", fkBoolean, false).ReadAfter("GLO"),
      Field<&R::Latitude>("GLA", fkSingle, kRequired),
      Field<&R::Longitude>("GLO", fkSingle, kRequired),
  };
  return form;
}

// VPorts goes out as a group of keys starting with "VPT" rather than as one key.
const TRecordForm<TIODeviceDataIO>& IOForm() {
  using R = TIODeviceDataIO;
  static const TRecordForm<R> form{
      Field<&R::InputEvents>("IOE", fkString),
      Field<&R::InputPooling>("IOP", fkInteger, kRequired),
      Field<&R::InputTimeout>("IOT", fkInteger, kRequired),
      Field<&R::IgnoreFirstState>("IFS", fkBoolean, false),
      Field<&R::OutputActions>("IOS", fkString),
      Field<&R::VPorts>("VPT", fkPrefixed),
  };
  return form;
}

// A block holding only an older "EFA" string still loads its actions through the custom pair
// above.
const TRecordForm<TIODeviceDataEventsCommunicationFailure>& FailureForm() {
  using R = TIODeviceDataEventsCommunicationFailure;
  static const TRecordForm<R> form{
      Field<&R::Activate>("EFV", fkBoolean, false),
      Field<&R::FailureTime>("EFFT", fkInteger, kRequired),
      Field<&R::Retrigger>("EFRT", fkBoolean, false),
      Custom<&R::EventActions, &SaveActions, &LoadActions>("EFEA").Legacy("EFA"),
  };
  return form;
}

// Here the older key repeats the current key, so the type found under "CREV" alone decides which
// form is read.
const TRecordForm<TIODeviceDataEventsCommunicationRestored>& RestoredForm() {
  using R = TIODeviceDataEventsCommunicationRestored;
  static const TRecordForm<R> form{
      Field<&R::Activate>("CRA", fkBoolean, false),
      Field<&R::TriggerOnFailureOnly>("CRTF", fkBoolean, false),
      Custom<&R::EventActions, &SaveActions, &LoadActions>("CREV").Legacy("CREV"),
  };
  return form;
}

// Both parts use an empty prefix, so their keys share the flat block with every other part's keys
// and must not repeat any of them.
const TRecordForm<TIODeviceDataEventsCommunication>& CommunicationForm() {
  using R = TIODeviceDataEventsCommunication;
  static const TRecordForm<R> form{
      Record<&R::Failure, &FailureForm>(""),
      Record<&R::Restored, &RestoredForm>(""),
  };
  return form;
}

const TRecordForm<TIODeviceDataEvents>& EventsForm() {
  static const TRecordForm<TIODeviceDataEvents> form{
      Record<&TIODeviceDataEvents::Communication, &CommunicationForm>(""),
  };
  return form;
}

const TRecordForm<TIODeviceDataSchedulings>& SchedulingsForm() {
  static const TRecordForm<TIODeviceDataSchedulings> form{
      Field<&TIODeviceDataSchedulings::InputEvents>("SEV", fkBytes),
  };
  return form;
}

// The device block: the four parts' keys side by side, without prefixes.
const TRecordForm<TIODeviceData>& DeviceForm() {
  using R = TIODeviceData;
  static const TRecordForm<R> form{
      Record<&R::General, &GeneralForm>(""),
      Record<&R::IO, &IOForm>(""),
      Record<&R::Events, &EventsForm>(""),
      Record<&R::Schedulings, &SchedulingsForm>(""),
  };
  return form;
}

// Writes one String per port, named by the base key plus the index: "IOPort0" to "IOPort2" for the
// status record.
void SavePortStates(const std::array<std::string, 3>& value, core::TCommParams& params, const std::string& key) {
  for (std::size_t i = 0; i < value.size(); ++i) params.CreateStringParam(key + std::to_string(i), value[i]);
}

// Stops at the first name that is missing or not a String and returns false; entries read before
// it keep their new values, and later ones are untouched.
bool LoadPortStates(std::array<std::string, 3>& value, core::TCommParams& params, const std::string& key) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string name = key + std::to_string(i);
    if (params.ParamType(name) != core::ptString) return false;
    value[i] = params.ReadStringParam(name, false, "");
  }
  return true;
}

// Every key here is required, so a status block missing any one of them, including any of the
// three port entries, fails to load.
const TRecordForm<TIODeviceStatusData>& StatusForm() {
  using R = TIODeviceStatusData;
  static const TRecordForm<R> form{
      Field<&R::Name>("Name", fkString, kRequired),
      Field<&R::Description>("Description", fkString, kRequired),
      Field<&R::Model>("Model", fkString, kRequired),
      Field<&R::Working>("Working", fkBoolean, kRequired),
      Field<&R::IPAddress>("IPAddress", fkString, kRequired),
      Field<&R::ActiveTime>("ActiveTime", fkInt64, kRequired),
      Field<&R::InactivityTime>("InactivityTime", fkInt64, kRequired),
      Custom<&R::IOPortStates, &SavePortStates, &LoadPortStates>("IOPort", kRequired),
      Field<&R::SchedulingState>("SchedulingState", fkInteger, kRequired),
  };
  return form;
}

}  // namespace

core::TBytes TIODeviceData::Serialize() const { return DeviceForm().Serialize(*this); }
bool TIODeviceData::Deserialize(const core::TBytes& Data) { return DeviceForm().Deserialize(*this, Data); }

core::TBytes TIODeviceStatusData::Serialize() const { return StatusForm().Serialize(*this); }
bool TIODeviceStatusData::Deserialize(const core::TBytes& Data) { return StatusForm().Deserialize(*this, Data); }

// The whole device block goes under the one Bytes key "Data"; a std::exception thrown while
// serialising or writing becomes false instead of propagating.
bool TCommCommandIODeviceData::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The result is Deserialize's verdict; a std::exception raised while reading the parameter or
// decoding is reported as false.
bool TCommCommandIODeviceData::LoadParams(core::TCommParams& Params) {
  try {
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

// Needs Status to be non-null; the constructor fills it with an empty list, whose block is built
// item by item through SerializeItem.
bool TCommCommandIODevicesStatus::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Status", Status->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandIODevicesStatus::LoadParams(core::TCommParams& Params) {
  try {
    return Status->Deserialize(Params.ReadBytesParam("Status", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

// Registers the same twelve classes, in the same order, whose field serialisers are made below.
void RegisterIODevicesCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetIODevicesList>());
  RegisterCommCommand(CommandClassOf<TCommCommandIODevicesList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetIODeviceData>());
  RegisterCommCommand(CommandClassOf<TCommCommandIODeviceData>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetIODeviceData>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelIODevices>());
  RegisterCommCommand(CommandClassOf<TCommCommandIODeviceOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetIODevicesActive>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetIODevicesEventScheduling>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetIODevicesCommunicationEvent>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetIODevicesStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandIODevicesStatus>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetIODevicesList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandIODevicesList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetIODeviceData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandIODeviceData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetIODeviceData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelIODevices)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandIODeviceOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetIODevicesActive)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetIODevicesEventScheduling)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetIODevicesCommunicationEvent)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetIODevicesStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandIODevicesStatus)
TCommCommandIODevicesStatus::TCommCommandIODevicesStatus() : Status(std::make_unique<TIODeviceStatusDataList>()) {}
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TIODeviceStatusData);
