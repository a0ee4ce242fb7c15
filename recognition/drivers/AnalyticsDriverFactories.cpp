/*
 * Makes the drivers for the two analytics factory families and instantiates their threaded and
 * lazy factories here, matching the header's extern templates.
 */
#include "recognition/drivers/AnalyticsDriverFactories.h"

namespace sentrova::recognition {

std::unique_ptr<TAnalyticsDriver> TSentrovaAnalyticsDriverFactoryKind::Make(const TAnalyticsDriverSentrovaData& Data) {
  // Uses default client options; the constructor throws std::invalid_argument for engine data of
  // another class.
  return std::make_unique<TAnalyticsDriverSentrova1>(Data);
}

std::unique_ptr<TAnalyticsDriver> TEdgeAnalyticsDriverFactoryKind::Make(const model::TAnalyticsConnectionData& Data) {
  const TAnalyticsDriverClass driverClass = FindEdgeAnalyticsDriverClass(Data);
  // A class without a maker is treated as no class, so the factory gets nullptr.
  if (driverClass == nullptr || !driverClass->Create) return nullptr;
  return driverClass->Create(Data);
}

template class TProcessingDriverThreadedFactory<TSentrovaAnalyticsDriverFactoryKind>;
template class TProcessingDriverLazyFactory<TSentrovaAnalyticsDriverFactoryKind>;
template class TProcessingDriverThreadedFactory<TEdgeAnalyticsDriverFactoryKind>;
template class TProcessingDriverLazyFactory<TEdgeAnalyticsDriverFactoryKind>;

void ReleaseAnalyticsDriverFactories() {
  TSentrovaAnalyticsDriverMultiThreadedLazyFactory::ReleaseObj();
  TEdgeAnalyticsDriverMultiThreadedLazyFactory::ReleaseObj();
}

}  // namespace sentrova::recognition
