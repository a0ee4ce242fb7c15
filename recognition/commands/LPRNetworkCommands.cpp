/*
 * Writes and reads the parameter forms of the plate-recognition commands that carry nested records
 * or owned lists, registers every command class of the unit, and emits their field serialisers.
 * Each SaveParams puts named values into the params inside WriteCommandForm, and each LoadParams
 * reads them back inside ReadCommandForm, answering with its lambda's result. Nested records
 * travel as Bytes holding the record's own Serialize block. Loaders that own a pointer build a
 * fresh object first and then fill it from that block. Both sides of a command must use the same
 * keys and value kinds.
 */
#include "recognition/commands/LPRNetworkCommands.h"

#include <exception>

#include "core/RecordSerialization.h"
#include "model/ParamsHelpers.h"
#include "recognition/commands/CommandForms.h"

namespace sentrova::recognition {

// ---------------------------------------------------------------------------

bool TCommCommandLPRServerHealth::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    // ServerHealth goes through the generic record serialiser while ServerInfo uses its own
    // Serialize; LoadParams must pair each key with the same method.
    Params.CreateBytesParam("ServerHealth", core::TRecordSerialization<>::SerializeRecord(ServerHealth));
    Params.CreateBytesParam("ServerInfo", ServerInfo.Serialize());
  });
}

bool TCommCommandLPRServerHealth::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // Each key is checked first, so a missing one leaves that member as it was before loading.
    if (Params.ParamExists("ServerHealth")) {
      core::TRecordSerialization<>::DeserializeRecord(ServerHealth, Params.ReadBytesParam("ServerHealth", true, {}));
    }
    if (Params.ParamExists("ServerInfo")) ServerInfo.Deserialize(Params.ReadBytesParam("ServerInfo", true, {}));
    // Reached only when neither read returned early, so a completed load always answers true.
    return true;
  });
}

bool TCommCommandLPRAPIKeys::SaveParams(core::TCommParams& Params) {
  // Dereferences Keys without a check, relying on the constructor's allocation; Keys must not be
  // reset to null before saving.
  return WriteCommandForm([&] { Params.CreateBytesParam("Keys", Keys->Serialize()); });
}

bool TCommCommandLPRAPIKeys::LoadParams(core::TCommParams& Params) {
  // The answer is the key list's own Deserialize result, so a malformed block turns the load
  // false.
  return ReadCommandForm([&] { return Keys->Deserialize(Params.ReadBytesParam("Keys", true, {})); });
}

bool TCommCommandLPRActiveSessions::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Sessions", Sessions->Serialize()); });
}

bool TCommCommandLPRActiveSessions::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return Sessions->Deserialize(Params.ReadBytesParam("Sessions", true, {})); });
}

// Data is always a new object built by the factory for AEngineType; the caller keeps AData. A null
// AData leaves the factory's defaults in place.
TCommCommandLPRCreateSession::TCommCommandLPRCreateSession(std::string AName, const TLPRConfigurationEngineData* AData,
                                                           TLPREngineType AEngineType)
    : Name(std::move(AName)), EngineType(AEngineType), Data(TLPRConfigurationEngineData::Create(AEngineType)) {
  // The given settings may be of another kind than EngineType's: they travel
  // through their block, which every kind reads.
  if (AData != nullptr) Data->Deserialize(AData->Serialize());
}

bool TCommCommandLPRCreateSession::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("Name", Name);
    // Written as an integer ordinal, which LoadParams reads back with ReadRequiredOrdinal.
    Params.CreateIntegerParam("EngineType", EngineType);
    // A null Data still writes the key, as empty bytes, so the reader always finds "Data".
    Params.CreateBytesParam("Data", Data ? Data->Serialize() : core::TBytes{});
  });
}

bool TCommCommandLPRCreateSession::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // Name is read before EngineType, so a bad EngineType returns false with Name already
    // replaced.
    if (!ReadRequiredString(Params, "Name", Name)) return false;
    if (!model::ReadRequiredOrdinal(Params, "EngineType", EngineType)) return false;
    // Data is rebuilt only after EngineType is known, so the block is read into the right kind of
    // settings; any earlier Data is freed here.
    Data = TLPRConfigurationEngineData::Create(EngineType);
    return Data->Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

bool TCommCommandLPRLicensePlateData::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("Name", Name);
    // As in CreateSession, a null Data is sent as an empty block instead of being left out.
    Params.CreateBytesParam("Data", Data ? Data->Serialize() : core::TBytes{});
  });
}

bool TCommCommandLPRLicensePlateData::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    if (!ReadRequiredString(Params, "Name", Name)) return false;
    // A fresh record each load, so nothing from an earlier load survives into the new data.
    Data = std::make_unique<TLPRLicensePlateData>();
    return Data->Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

bool TCommCommandLPRProcessSingleFrameResponse::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("Name", Name);
    // The identifier travels as text; LoadParams turns it back with FromString.
    Params.CreateStringParam("RequestID", RequestID.ToString());
    Params.CreateIntegerParam("ErrorCode", ErrorCode);
    // The key is left out when there is no list, which lets the reader tell "no list" apart from
    // an empty list.
    if (PlateList) Params.CreateBytesParam("PlateList", PlateList->Serialize());
  });
}

bool TCommCommandLPRProcessSingleFrameResponse::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    if (!ReadRequiredString(Params, "Name", Name)) return false;
    // Reads ErrorCode before RequestID: if ErrorCode fails, Name is already set and RequestID
    // keeps its old value.
    if (!model::ReadRequiredOrdinal(Params, "ErrorCode", ErrorCode)) return false;
    std::string requestID;
    if (!ReadRequiredString(Params, "RequestID", requestID)) return false;
    RequestID.FromString(requestID);
    // Reset before the existence check, so a response without "PlateList" does not keep a list
    // from an earlier load.
    PlateList.reset();
    if (Params.ParamExists("PlateList")) {
      PlateList = std::make_unique<TLPRLicensePlateDataList>();
      // The list's Deserialize result does not change the answer, which stays true once the three
      // required values are read.
      PlateList->Deserialize(Params.ReadBytesParam("PlateList", true, {}));
    }
    return true;
  });
}

// ---------------------------------------------------------------------------

void RegisterLPRNetworkCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  // Each class is registered through its CommandClassOf descriptor, 35 in all. A new command needs
  // a line here and a matching SENTROVA_COMM_COMMAND_FIELDS line below.
  RegisterCommCommand(CommandClassOf<TCommCommandLPRLoginRequired>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRLogin>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRLoginResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPing>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPong>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRGetServerHealth>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRServerHealth>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRGetServerConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRServerConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSetServerConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSetServerConfigResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRResetAdminPassword>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRResetAdminPasswordResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRGetAPIKeys>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRAPIKeys>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRAddOrUpdateAPIKeys>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRAddOrUpdateAPIKeysResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRDeleteAPIKeys>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRDeleteAPIKeysResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRGetActiveSessions>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRActiveSessions>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRCreateSession>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRCreateSessionResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRDeleteSession>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRDeleteSessionResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRClearSessions>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRClearSessionsResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSessionReady>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSessionInputData>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSessionInputDataResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSessionRecognizeLicensePlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSessionExternalSensorControl>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRSessionProcessSingleFrame>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRLicensePlateData>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRProcessSingleFrameResponse>());
}

}  // namespace sentrova::recognition

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::recognition {
// Each macro emits one class's field serialiser here, together with its virtual-function table.
// This list should name the same classes as the registrations above.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRLoginRequired)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRLogin)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRLoginResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPing)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPong)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRGetServerHealth)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRServerHealth)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRGetServerConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRServerConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSetServerConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSetServerConfigResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRResetAdminPassword)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRResetAdminPasswordResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRGetAPIKeys)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRAPIKeys)
TCommCommandLPRAPIKeys::TCommCommandLPRAPIKeys() : Keys(std::make_unique<TLPRServerAPIKeyDataList>()) {}
// Allocates Keys so that SaveParams and LoadParams can dereference it.
// TCommCommandLPRAddOrUpdateAPIKeys, which derives from this class, gets the same list.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRAddOrUpdateAPIKeys)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRAddOrUpdateAPIKeysResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRDeleteAPIKeys)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRDeleteAPIKeysResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRGetActiveSessions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRActiveSessions)
TCommCommandLPRActiveSessions::TCommCommandLPRActiveSessions() : Sessions(std::make_unique<TLPRServerSessionStatusList>()) {}
// Same arrangement as Keys: Sessions exists from construction, so the unchecked dereferences in
// SaveParams and LoadParams have an object to work on.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRCreateSession)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRCreateSessionResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRDeleteSession)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRDeleteSessionResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRClearSessions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRClearSessionsResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSessionReady)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSessionInputData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSessionInputDataResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSessionRecognizeLicensePlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSessionExternalSensorControl)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRSessionProcessSingleFrame)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRLicensePlateData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRProcessSingleFrameResponse)
}  // namespace sentrova::recognition
