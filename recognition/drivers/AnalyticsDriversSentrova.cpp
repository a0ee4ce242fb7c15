/*
 * Builds the distributed-service analytics driver. The constructor checks the engine data's class,
 * creates an analytics client from the configuration's server data, routes the client's four
 * reports into the driver's report methods and attaches the client. Counter writes are posted to
 * the driver's thread.
 */
#include "recognition/drivers/AnalyticsDriversSentrova.h"

#include <stdexcept>

namespace sentrova::recognition {

template class TRemoteProcessingDriver<TAnalyticsProcessingFamily>;

namespace {

model::TAnalyticsConnectionData ClearedConnectionData() {
  model::TAnalyticsConnectionData data;
  data.Clear();
  return data;
}

}  // namespace

TAnalyticsDriverSentrova1::TAnalyticsDriverSentrova1(const TAnalyticsDriverSentrovaData& Data,
                                                     const TAnalyticsClientOptions& Options)
    : TRemoteProcessingDriver(ClearedConnectionData()) {
  const auto* engine = dynamic_cast<const TAnalyticsEngineConfigurationData*>(Data.EngineData.get());
  if (engine == nullptr) {
    throw std::invalid_argument("Engine data must be derived from TAnalyticsEngineConfigurationData");
  }
  auto client = std::make_unique<TAnalyticsClient>(Data.Data.ServerData.Engine, engine->Clone(), Data.Data.Name,
                                                   Options);
  client->SetNetwork(Data.Data.ServerData.Network);
  client->UseSSL = Data.Data.ServerData.UseSSL;
  client->OnObjectsList = [this](TAnalyticsClient*, const std::string&, TAnalyticsObjectsList* list) {
    // Object lists go through HandleObjectsList so the property resolver applies; counters, zones
    // and events go straight to their Do methods.
    HandleObjectsList(list);
  };
  client->OnCounterList = [this](TAnalyticsClient*, const std::string&, TAnalyticsCounterList* list) {
    DoCounterList(list);
  };
  client->OnZoneList = [this](TAnalyticsClient*, const std::string&, TAnalyticsZoneList* list) {
    DoZoneList(list);
  };
  client->OnEvent = [this](TAnalyticsClient*, const std::string&, TAnalyticsEvent* event) { DoEvent(event); };
  Attach(std::move(client));
}

// Counter values below 0 do not exist on the server's side: they travel as
// their unsigned reading, as the server's Cardinal takes them.
void TAnalyticsDriverSentrova1::SetCounterValue(std::int32_t ID, std::int32_t Value) {
  // Example: a Value of -1 is sent as 4294967295.
  Post([this, ID, Value] { FClient->AnalyticsSetCounter(ID, static_cast<std::uint32_t>(Value)); });
}

}  // namespace sentrova::recognition
