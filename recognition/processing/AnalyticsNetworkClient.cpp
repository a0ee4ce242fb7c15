/*
 * Sends the analytics create and set-counter requests and sorts incoming commands. The shared
 * processing-server handler gets the first chance; after that, the analytics reports are matched
 * by type and handed to their events, with the session name each report carries. Each Do method
 * raises its event only when a handler is set, and is virtual so that a session can override it.
 */
#include "recognition/processing/AnalyticsNetworkClient.h"

namespace sentrova::recognition {

// The shared client template is instantiated here for the analytics family, matching the extern
// declaration in the header.
template class TProcessingServerClient<TAnalyticsProcessingFamily>;

TCustomAnalyticsNetworkClient::TCustomAnalyticsNetworkClient(const TAnalyticsNetworkTimings& Timings)
    : TProcessingServerClient(Timings) {}

void TCustomAnalyticsNetworkClient::CreateAnalyticsSession(TAnalyticsEngineType /*Engine*/, const std::string& Name,
                                                           const TAnalyticsEngineConfigurationData& Data) {
  // The exception for data of no engine class comes from building this command, before anything is
  // sent; the analytics session catches it.
  TCommCommandAnalyticsCreateSession command(Name, Data);
  SendCommCommand(command);
}

void TCustomAnalyticsNetworkClient::AnalyticsSessionSetCounter(const std::string& Name, std::int32_t ID,
                                                               std::uint32_t Value) {
  TCommCommandAnalyticsSessionSetCounter command(Name, ID, Value);
  SendCommCommand(command);
}

// The shared commands first, then the analytics reports.
bool TCustomAnalyticsNetworkClient::HandleCommCommand(core::TCommCommand& Command) {
  // A command the shared layer consumes never reaches the analytics checks below.
  if (TProcessingServerClient::HandleCommCommand(Command)) return true;
  if (auto* timeout = dynamic_cast<TCommCommandAnalyticsSessionStartTimeout*>(&Command)) {
    DoSessionStartTimeout(timeout->Name);
  } else if (auto* objects = dynamic_cast<TCommCommandAnalyticsObjectsList*>(&Command)) {
    DoObjectsList(objects->Name, objects->List.get());
  } else if (auto* counters = dynamic_cast<TCommCommandAnalyticsCounterList*>(&Command)) {
    DoCounterList(counters->Name, counters->List.get());
  } else if (auto* zones = dynamic_cast<TCommCommandAnalyticsZoneList*>(&Command)) {
    DoZoneList(zones->Name, zones->List.get());
  } else if (auto* event = dynamic_cast<TCommCommandAnalyticsEvent*>(&Command)) {
    // An event report carries its payload in Data rather than List.
    DoEvent(event->Name, event->Data.get());
  } else {
    // False reports the command as one this class does not handle.
    return false;
  }
  return true;
}

// The analytics session overrides this to delete its session and create it again.
void TCustomAnalyticsNetworkClient::DoSessionStartTimeout(const std::string& Name) {
  if (OnSessionStartTimeout) OnSessionStartTimeout(this, Name);
}

void TCustomAnalyticsNetworkClient::DoObjectsList(const std::string& Name, TAnalyticsObjectsList* List) {
  if (OnObjectsList) OnObjectsList(this, Name, List);
}

void TCustomAnalyticsNetworkClient::DoCounterList(const std::string& Name, TAnalyticsCounterList* List) {
  if (OnCounterList) OnCounterList(this, Name, List);
}

void TCustomAnalyticsNetworkClient::DoZoneList(const std::string& Name, TAnalyticsZoneList* List) {
  if (OnZoneList) OnZoneList(this, Name, List);
}

void TCustomAnalyticsNetworkClient::DoEvent(const std::string& Name, TAnalyticsEvent* Event) {
  if (OnEvent) OnEvent(this, Name, Event);
}

}  // namespace sentrova::recognition
