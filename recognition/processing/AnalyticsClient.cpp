/*
 * Builds the analytics client. It owns the engine data and makes a clients manager over it with
 * its name and timings. It forwards the manager's object, counter, zone and event reports to its
 * own events, each tagged with its name. The status is read from the manager's current server.
 */
#include "recognition/processing/AnalyticsClient.h"

namespace sentrova::recognition {

template class TProcessingServiceClient<TAnalyticsProcessingFamily>;

TAnalyticsClient::TAnalyticsClient(TAnalyticsEngineType Engine,
                                   std::unique_ptr<TAnalyticsEngineConfigurationData> Data, std::string Name,
                                   const TAnalyticsClientOptions& Options)
    : FEngine(Engine), FName(std::move(Name)), FEngineData(std::move(Data)) {
  // The manager gets a raw pointer to engine data that this client owns, which is why the
  // destructor frees the manager first.
  auto manager = std::make_unique<TAnalyticsClientsManager>(FEngine, FName, FEngineData.get(), Options.Timings);
  manager->OnObjectsList = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsObjectsList* list) {
    DoObjectsList(list);
  };
  manager->OnCounterList = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsCounterList* list) {
    DoCounterList(list);
  };
  manager->OnZoneList = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsZoneList* list) {
    DoZoneList(list);
  };
  manager->OnEvent = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsEvent* event) {
    DoEvent(event);
  };
  Attach(std::move(manager), Options.Listen);
}

// The manager's sessions reference the engine data: they go first.
TAnalyticsClient::~TAnalyticsClient() { FManager.reset(); }

void TAnalyticsClient::DoObjectsList(TAnalyticsObjectsList* List) {
  // Each forwarder does nothing when no handler is set, and it passes the list pointer on as the
  // manager gave it.
  if (OnObjectsList) OnObjectsList(this, FName, List);
}

void TAnalyticsClient::DoCounterList(TAnalyticsCounterList* List) {
  if (OnCounterList) OnCounterList(this, FName, List);
}

void TAnalyticsClient::DoZoneList(TAnalyticsZoneList* List) {
  if (OnZoneList) OnZoneList(this, FName, List);
}

void TAnalyticsClient::DoEvent(TAnalyticsEvent* Event) {
  if (OnEvent) OnEvent(this, FName, Event);
}

TAnalyticsServerStatus TAnalyticsClient::GetOperationStatus() const {
  // The status is filled from the manager's current server, and the remote driver takes an empty
  // Address to mean no server.
  TAnalyticsServerStatus status;
  FManager->GetCurrentServerStatus(status);
  return status;
}

}  // namespace sentrova::recognition
