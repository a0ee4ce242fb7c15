/*
 * Builds one analytics session per server address and port and routes each session's objects,
 * counters, zones and events through a check, so that only the current server's reports reach the
 * manager's handlers, which pass them on under the manager's name. Counter values and the status
 * snapshot also come from the current session alone. Every session gets the configuration pointer
 * the manager was given, so that data must outlive all of them.
 */
#include "recognition/processing/AnalyticsClientsManager.h"

namespace sentrova::recognition {

// The shared manager template is instantiated here once for the analytics family; the header's
// extern declaration keeps other files from instantiating it again.
template class TProcessingServerClientsManager<TAnalyticsProcessingFamily>;

TAnalyticsClientsManager::TAnalyticsClientsManager(TAnalyticsEngineType Engine, std::string Name,
                                                   const TAnalyticsEngineConfigurationData* Data,
                                                   const TAnalyticsNetworkTimings& Timings)
    : TProcessingServerClientsManager(std::move(Name), Timings), FEngine(Engine), FData(Data) {}

void TAnalyticsClientsManager::AddHost(const std::string& Address, int Port, bool SSL) {
  // A known address and port is left as it stands, so repeated announcements of one server never
  // add a second session.
  if (Locate(Address, Port) >= 0) return;
  auto session = std::make_unique<TAnalyticsNetworkSession>(FEngine, FName, FData, FTimings);
  // Reports from a session that is not current are dropped, so during a move between servers only
  // one server's results get through; the name the session reports is replaced by the manager's
  // own.
  session->OnObjectsList = [this](TCustomAnalyticsNetworkClient* sender, const std::string&,
                                  TAnalyticsObjectsList* list) {
    if (IsCurrent(sender)) DoObjectsList(list);
  };
  session->OnCounterList = [this](TCustomAnalyticsNetworkClient* sender, const std::string&,
                                  TAnalyticsCounterList* list) {
    if (IsCurrent(sender)) DoCounterList(list);
  };
  session->OnZoneList = [this](TCustomAnalyticsNetworkClient* sender, const std::string&, TAnalyticsZoneList* list) {
    if (IsCurrent(sender)) DoZoneList(list);
  };
  session->OnEvent = [this](TCustomAnalyticsNetworkClient* sender, const std::string&, TAnalyticsEvent* event) {
    if (IsCurrent(sender)) DoEvent(event);
  };
  // The session is handed over only after all four handlers are set, and the shared manager owns
  // it from here.
  AddSession(std::move(session), Address, Port, SSL);
}

// Virtual, so a subclass can intercept; by default the list goes on only when a handler is set.
void TAnalyticsClientsManager::DoObjectsList(TAnalyticsObjectsList* List) {
  if (OnObjectsList) OnObjectsList(this, FName, List);
}

void TAnalyticsClientsManager::DoCounterList(TAnalyticsCounterList* List) {
  if (OnCounterList) OnCounterList(this, FName, List);
}

void TAnalyticsClientsManager::DoZoneList(TAnalyticsZoneList* List) {
  if (OnZoneList) OnZoneList(this, FName, List);
}

void TAnalyticsClientsManager::DoEvent(TAnalyticsEvent* Event) {
  if (OnEvent) OnEvent(this, FName, Event);
}

void TAnalyticsClientsManager::AnalyticsSetCounter(std::int32_t ID, std::uint32_t Value) {
  // The session drops the value again until it has synced on a key frame.
  if (CurrentServer() != nullptr) CurrentServer()->SetCounter(ID, Value);
}

void TAnalyticsClientsManager::GetCurrentServerStatus(TAnalyticsServerStatus& Status) const {
  // Defaults come first, so with no current server the caller gets only defaults and nothing left
  // from an earlier call.
  Status.SetDefaults();
  const TAnalyticsNetworkSession* current = CurrentServer();
  if (current == nullptr) return;
  // The counts are the current session's own and are zeroed when it resets, so after a move to
  // another server they are that server's counts.
  Status.Address = current->Host();
  Status.LostFrames = current->LostFrames();
  Status.IgnoredFrames = current->IgnoredFrames();
  Status.ProcessedFrames = current->ProcessedFrames();
  Status.ErrorFrames = current->ErrorFrames();
}

}  // namespace sentrova::recognition
