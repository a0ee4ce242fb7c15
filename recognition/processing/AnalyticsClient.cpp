#include "recognition/processing/AnalyticsClient.h"

namespace sentrova::recognition {

TAnalyticsClient::TAnalyticsClient(TAnalyticsEngineType Engine,
                                   std::unique_ptr<TAnalyticsEngineConfigurationData> Data, std::string Name,
                                   const TAnalyticsClientOptions& Options)
    : FEngine(Engine), FName(std::move(Name)), FEngineData(std::move(Data)) {
  auto manager = std::make_unique<TAnalyticsClientsManager>(FEngine, FName, FEngineData.get(), Options.Timings);
  manager->OnServerChanged = [this](TAnalyticsClientsManager*) {
    if (OnServerChanged) OnServerChanged(this);
  };
  manager->OnObjectsList = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsObjectsList* list) {
    if (OnObjectsList) OnObjectsList(this, FName, list);
  };
  manager->OnCounterList = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsCounterList* list) {
    if (OnCounterList) OnCounterList(this, FName, list);
  };
  manager->OnZoneList = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsZoneList* list) {
    if (OnZoneList) OnZoneList(this, FName, list);
  };
  manager->OnEvent = [this](TAnalyticsClientsManager*, const std::string&, TAnalyticsEvent* event) {
    if (OnEvent) OnEvent(this, FName, event);
  };
  Attach(std::move(manager), Options.Listen);
}

// The manager's sessions reference the engine data: they go first.
TAnalyticsClient::~TAnalyticsClient() { FManager.reset(); }

TAnalyticsServerStatus TAnalyticsClient::GetOperationStatus() const {
  TAnalyticsServerStatus status;
  FManager->GetCurrentServerStatus(status);
  return status;
}

}  // namespace sentrova::recognition
