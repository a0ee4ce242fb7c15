/*
 * Gives the analytics configuration commands that have their own forms their SaveParams and
 * LoadParams, registers every command class of this library, and emits their field serialisers.
 * Each save runs its writes inside WriteCommandForm. Each load hands ReadCommandForm a lambda that
 * answers whether its fields loaded. The data, status and camera list replies go through
 * SaveCompressedParam and LoadCompressedList, while the monitor lists and network names travel as
 * plain bytes and single records use their own Serialize and Deserialize. Each command that owns a
 * list allocates it in its constructor, so the forms dereference it without a check.
 */
#include "recognition/commands/AnalyticsLibraryCommands.h"

#include <exception>
#include <string_view>

#include "model/ParamsHelpers.h"
#include "recognition/commands/CommandForms.h"

namespace sentrova::recognition {

namespace {

// Binds the list loader to kMaxAnalyticsCommandBlock, 32 × 1024 × 1024 = 33,554,432 bytes, so the
// three compressed list replies share one inflate cap; L is whichever list type the caller passes:
// the data, status or camera list.
template <class L>
bool LoadAnalyticsList(core::TCommParams& params, std::string_view name, L& list) {
  return recognition::LoadCompressedList(params, name, list, kMaxAnalyticsCommandBlock);
}

}  // namespace

bool TCommCommandAnalyticsConfigurationDataList::SaveParams(core::TCommParams& Params) {
  // The whole list becomes one block stored compressed under "List"; LoadParams reads the same
  // key, so the two names must change together.
  return WriteCommandForm([&] { model::SaveCompressedParam(Params, "List", List->Serialize()); });
}
bool TCommCommandAnalyticsConfigurationDataList::LoadParams(core::TCommParams& Params) {
  // Loads into the list made by the constructor; the dereference relies on List never having been
  // reset to null.
  return ReadCommandForm([&] { return LoadAnalyticsList(Params, "List", *List); });
}

bool TCommCommandAnalyticsConfiguration::SaveParams(core::TCommParams& Params) {
  // Data is written before the registration result, although LoadParams reads them in the opposite
  // order.
  return WriteCommandForm([&] {
    Params.CreateBytesParam("Data", Data.Serialize());
    SaveRegistrationResult(Params);
  });
}
bool TCommCommandAnalyticsConfiguration::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // The lambda stops when the registration result fails, so Data is only deserialized, and only
    // changed, once that result has loaded; the answer is then Data's own Deserialize result.
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

bool TCommCommandSetAnalyticsConfiguration::SaveParams(core::TCommParams& Params) {
  // The same "Data" key as TCommCommandAnalyticsConfiguration, but with no registration result
  // around it.
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data.Serialize()); });
}
bool TCommCommandSetAnalyticsConfiguration::LoadParams(core::TCommParams& Params) {
  // The answer is Data's Deserialize result; a block that does not read fails the load.
  return ReadCommandForm([&] { return Data.Deserialize(Params.ReadBytesParam("Data", true, {})); });
}

bool TCommCommandAnalyticsConfigurationStatus::SaveParams(core::TCommParams& Params) {
  // Stored compressed under "StatusList"; the loader below must use the same key.
  return WriteCommandForm([&] { model::SaveCompressedParam(Params, "StatusList", StatusList->Serialize()); });
}
bool TCommCommandAnalyticsConfigurationStatus::LoadParams(core::TCommParams& Params) {
  // Goes through the capped helper, like the data list and camera list.
  return ReadCommandForm([&] { return LoadAnalyticsList(Params, "StatusList", *StatusList); });
}

bool TCommCommandAnalyticsConfigurationCameraList::SaveParams(core::TCommParams& Params) {
  // The camera list is compressed like the other two configuration list replies.
  return WriteCommandForm([&] { model::SaveCompressedParam(Params, "Cameras", Cameras->Serialize()); });
}
bool TCommCommandAnalyticsConfigurationCameraList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return LoadAnalyticsList(Params, "Cameras", *Cameras); });
}

// Here "Data" holds a model::TCameraConnectionData, not an analytics configuration; the key is
// shared, but each class reads its own type.
bool TCommCommandAnalyticsConfigurationCameraConnectionData::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data.Serialize()); });
}
bool TCommCommandAnalyticsConfigurationCameraConnectionData::LoadParams(core::TCommParams& Params) {
  // The answer is the connection record's own Deserialize result.
  return ReadCommandForm([&] { return Data.Deserialize(Params.ReadBytesParam("Data", true, {})); });
}

bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList::SaveParams(core::TCommParams& Params) {
  // Unlike the three list replies above, the object list is plain bytes that do not go through the
  // compressed helpers or kMaxAnalyticsCommandBlock; the network commands' list report carries the
  // same list type compressed.
  return WriteCommandForm([&] { Params.CreateBytesParam("ObjectsList", ObjectsList->Serialize()); });
}
bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return ObjectsList->Deserialize(Params.ReadBytesParam("ObjectsList", true, {})); });
}

bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList::SaveParams(core::TCommParams& Params) {
  // Plain bytes, like the object list.
  return WriteCommandForm([&] { Params.CreateBytesParam("CounterList", CounterList->Serialize()); });
}
bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return CounterList->Deserialize(Params.ReadBytesParam("CounterList", true, {})); });
}

bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList::SaveParams(core::TCommParams& Params) {
  // Plain bytes, like the object and counter lists.
  return WriteCommandForm([&] { Params.CreateBytesParam("ZoneList", ZoneList->Serialize()); });
}
bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return ZoneList->Deserialize(Params.ReadBytesParam("ZoneList", true, {})); });
}

bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent::SaveParams(core::TCommParams& Params) {
  // The check comes before WriteCommandForm, so a command without an event writes nothing and
  // answers false.
  if (!Event) return false;
  return WriteCommandForm([&] {
    // The type code goes first so the reader can build the matching event subclass before it reads
    // the bytes.
    Params.CreateIntegerParam("EventType", Event->EventType());
    Params.CreateBytesParam("Event", Event->Serialize());
  });
}
bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    std::int32_t eventType = 0;
    // A missing EventType ends the load before Event is touched, so the previous event stays.
    if (!model::ReadRequiredInteger(Params, "EventType", eventType)) return false;
    // Clearing first means that an unknown type code leaves Event empty rather than still holding
    // the earlier event.
    Event.reset();
    std::unique_ptr<TAnalyticsEvent> event = CreateAnalyticsEvent(eventType);
    if (!event) return false;  // "Invalid event type"
    // Event is set before deserializing, so when Deserialize answers false, Event still holds the
    // new event and the load answers false.
    Event = std::move(event);
    return Event->Deserialize(Params.ReadBytesParam("Event", true, {}));
  });
}

bool TCommCommandAnalyticsNetworkNames::SaveParams(core::TCommParams& Params) {
  // The network names are a plain string list, not compressed.
  return WriteCommandForm([&] { Params.CreateBytesParam("Networks", Networks->Serialize()); });
}
bool TCommCommandAnalyticsNetworkNames::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return Networks->Deserialize(Params.ReadBytesParam("Networks", true, {})); });
}

// Registers the 33 command classes of this library one by one, requests and replies alike,
// including those that only use the class form.
void RegisterAnalyticsLibraryCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsConfigurationList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsConfigurationDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsConfiguration>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfiguration>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfiguration>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelAnalyticsConfigurations>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationActive>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationOperationScheduling>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationsOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationsEvents>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationObjectsRights>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsConfigurationStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsConfigurationCameraList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationCameraList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsConfigurationCameraConnectionData>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationCameraConnectionData>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationRealTimeMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationSetCounter>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsNetworkNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsNetworkNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetAnalyticsConfigurationOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetAnalyticsConfigurationOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandAnalyticsConfigurationOptionsOK>());
}

}  // namespace sentrova::recognition

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::recognition {
// The constructors among these lines give each list-owning command a fresh empty list, which the
// forms dereference without a null check; the event command has no constructor, so its Event
// starts empty.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsConfigurationList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsConfigurationDataList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationDataList)
TCommCommandAnalyticsConfigurationDataList::TCommCommandAnalyticsConfigurationDataList() : List(std::make_unique<TAnalyticsConfigurationDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsConfiguration)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfiguration)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfiguration)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelAnalyticsConfigurations)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationActive)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationOperationScheduling)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationsOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationsEvents)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationObjectsRights)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsConfigurationStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationStatus)
TCommCommandAnalyticsConfigurationStatus::TCommCommandAnalyticsConfigurationStatus() : StatusList(std::make_unique<TAnalyticsConfigurationStatusList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsConfigurationCameraList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationCameraList)
TCommCommandAnalyticsConfigurationCameraList::TCommCommandAnalyticsConfigurationCameraList() : Cameras(std::make_unique<TAnalyticsConfigurationCameraList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsConfigurationCameraConnectionData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationCameraConnectionData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationRealTimeMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList)
TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList::TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList() : ObjectsList(std::make_unique<TAnalyticsObjectsList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList)
TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList::TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList() : CounterList(std::make_unique<TAnalyticsCounterList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList)
TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList::TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList() : ZoneList(std::make_unique<TAnalyticsZoneList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationSetCounter)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsNetworkNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsNetworkNames)
TCommCommandAnalyticsNetworkNames::TCommCommandAnalyticsNetworkNames() : Networks(std::make_unique<core::TSerializableStringList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetAnalyticsConfigurationOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetAnalyticsConfigurationOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAnalyticsConfigurationOptionsOK)
}  // namespace sentrova::recognition
