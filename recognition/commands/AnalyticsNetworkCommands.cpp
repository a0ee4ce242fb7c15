/*
 * Gives the analytics server commands that have their own forms their SaveParams and LoadParams,
 * registers all 28 command classes of this unit and emits their field serialisers. The health
 * reply writes one record through TRecordSerialization and one through its own Serialize. The
 * session request and the event write a type code before their bytes, so the loader can build the
 * matching subclass through CreateAnalyticsEngineConfiguration or CreateAnalyticsEvent.
 * TCommCommandAnalyticsListReport is one template for the object, counter and zone reports,
 * instantiated here for those three lists only.
 */
#include "recognition/commands/AnalyticsNetworkCommands.h"

#include <stdexcept>

#include "core/RecordSerialization.h"
#include "model/ParamsHelpers.h"
#include "recognition/commands/AnalyticsLibraryCommands.h"
#include "recognition/commands/CommandForms.h"

namespace sentrova::recognition {

bool TCommCommandAnalyticsServerHealth::SaveParams(core::TCommParams& Params) {
  // Both records are always written, but the loader below treats each key as optional.
  return WriteCommandForm([&] {
    Params.CreateBytesParam("ServerHealth", core::TRecordSerialization<>::SerializeRecord(ServerHealth));
    Params.CreateBytesParam("ServerInfo", ServerInfo.Serialize());
  });
}

bool TCommCommandAnalyticsServerHealth::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // A missing key leaves that field as it was, so a reply that omits one keeps the receiver's
    // current value.
    if (Params.ParamExists("ServerHealth")) {
      core::TRecordSerialization<>::DeserializeRecord(ServerHealth, Params.ReadBytesParam("ServerHealth", true, {}));
    }
    if (Params.ParamExists("ServerInfo")) ServerInfo.Deserialize(Params.ReadBytesParam("ServerInfo", true, {}));
    // Answers true whatever the two deserializers return.
    return true;
  });
}

// Builds an engine configuration of AData's engine type and assigns AData to it, so the command
// holds its own object of the matching subclass.
TCommCommandAnalyticsCreateSession::TCommCommandAnalyticsCreateSession(std::string AName,
                                                                       const TAnalyticsEngineConfigurationData& AData)
    : Name(std::move(AName)), Data(CreateAnalyticsEngineConfiguration(AData.EngineType())) {
  // An engine type with no configuration class throws instead of leaving Data null, so a command
  // built this way always has Data.
  if (!Data) throw std::invalid_argument("Invalid engine type");
  Data->Assign(AData);
}

bool TCommCommandAnalyticsCreateSession::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("Name", Name);
    // Data can be null after a failed LoadParams, so saving falls back to atNone and an empty
    // block.
    Params.CreateIntegerParam("EngineType", Data ? Data->EngineType() : atNone);
    Params.CreateBytesParam("Data", Data ? Data->Serialize() : core::TBytes{});
  });
}

bool TCommCommandAnalyticsCreateSession::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // Name and EngineType are both required; if either is missing, the load ends with Data
    // unchanged.
    if (!ReadRequiredString(Params, "Name", Name)) return false;
    std::int32_t engineType = 0;
    if (!model::ReadRequiredInteger(Params, "EngineType", engineType)) return false;
    // Data is replaced before the check, so an unknown engine type leaves Data null and the load
    // answers false.
    Data = CreateAnalyticsEngineConfiguration(engineType);
    if (!Data) return false;
    return Data->Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

template <class L>
bool TCommCommandAnalyticsListReport<L>::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("Name", Name);
    // The List pointer is dereferenced here, so it must hold a list.
    model::SaveCompressedParam(Params, "List", List->Serialize());
  });
}

template <class L>
bool TCommCommandAnalyticsListReport<L>::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // Name is read directly rather than through ReadRequiredString, unlike the session and event
    // loads.
    Name = Params.ReadStringParam("Name", true, {});
    // A report without "List" counts as an empty list: the old entries are cleared and the load
    // succeeds.
    if (!Params.ParamExists("List")) {
      List->Clear();
      return true;
    }
    return LoadCompressedList(Params, "List", *List, kMaxAnalyticsCommandBlock);
  });
}

// The template's members are defined only in this file, so these three list types are the only
// ones that can be used; any other L would find no definition at link time.
template class TCommCommandAnalyticsListReport<TAnalyticsObjectsList>;
template class TCommCommandAnalyticsListReport<TAnalyticsCounterList>;
template class TCommCommandAnalyticsListReport<TAnalyticsZoneList>;

bool TCommCommandAnalyticsEvent::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("Name", Name);
    // With no event, 0 is written as the type code.
    Params.CreateIntegerParam("EventType", Data ? Data->EventType() : 0);
    Params.CreateBytesParam("Data", Data ? Data->Serialize() : core::TBytes{});
  });
}

bool TCommCommandAnalyticsEvent::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // Name and EventType are required; if either is missing, the load ends with Data unchanged.
    if (!ReadRequiredString(Params, "Name", Name)) return false;
    std::int32_t eventType = 0;
    if (!model::ReadRequiredInteger(Params, "EventType", eventType)) return false;
    // Data is overwritten before the check, so an unknown code leaves it null, and a failed
    // Deserialize leaves the new event in place.
    Data = CreateAnalyticsEvent(eventType);
    if (!Data) return false;  // a code of no event class
    return Data->Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

// Registers the 28 command classes of this unit, including those that only use the class form.
void RegisterAnalyticsNetworkCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsLoginRequired>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsLogin>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsLoginResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsPing>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsPong>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsGetServerHealth>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsServerHealth>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsGetServerConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsServerConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsSetServerConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsSetServerConfigResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsResetAdminPassword>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsResetAdminPasswordResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsCreateSession>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsCreateSessionResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsDeleteSession>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsDeleteSessionResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsClearSessions>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsClearSessionsResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsSessionReady>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsSessionStartTimeout>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsSessionInputData>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsSessionInputDataResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsSessionSetCounter>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsObjectsList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsCounterList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsZoneList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsEvent>());
}

}  // namespace sentrova::recognition

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::recognition {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsLoginRequired)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsLogin)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsLoginResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsPing)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsPong)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsGetServerHealth)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsServerHealth)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsGetServerConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsServerConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsSetServerConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsSetServerConfigResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsResetAdminPassword)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsResetAdminPasswordResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsCreateSession)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsCreateSessionResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsDeleteSession)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsDeleteSessionResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsClearSessions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsClearSessionsResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsSessionReady)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsSessionStartTimeout)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsSessionInputData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsSessionInputDataResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsSessionSetCounter)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsObjectsList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsCounterList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsZoneList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsEvent)
}  // namespace sentrova::recognition
