/*
 * Supplies how each plate-recognition factory family makes its drivers and instantiates the
 * threaded and lazy factories for both families here, so other units use the extern declarations
 * instead. The Sentrova family always makes a TLPRDriverSentrova1; the edge family makes whatever
 * class the catalogue lookup returns.
 */
#include "recognition/drivers/LPRDriverFactories.h"

#include "recognition/drivers/LPRDriversSentrova.h"

namespace sentrova::recognition {

std::unique_ptr<TLPRDriver> TSentrovaLPRDriverFactoryKind::Make(const TLPRConfigurationData& Data) {
  return std::make_unique<TLPRDriverSentrova1>(Data);
}

std::unique_ptr<TLPRDriver> TEdgeLPRDriverFactoryKind::Make(const model::TLPRConnectionData& Data) {
  const TLPRDriverClass driverClass = FindEdgeLPRDriverClass(Data);
  // A lookup that finds no class, or finds one without a maker, gives nullptr rather than a
  // driver.
  if (driverClass == nullptr || !driverClass->Create) return nullptr;
  return driverClass->Create(Data);
}

template class TProcessingDriverThreadedFactory<TSentrovaLPRDriverFactoryKind>;
template class TProcessingDriverLazyFactory<TSentrovaLPRDriverFactoryKind>;
template class TProcessingDriverThreadedFactory<TEdgeLPRDriverFactoryKind>;
template class TProcessingDriverLazyFactory<TEdgeLPRDriverFactoryKind>;

void ReleaseLPRDriverFactories() {
  // The Sentrova singleton is released before the edge one.
  TSentrovaLPRDriverMultiThreadedLazyFactory::ReleaseObj();
  TEdgeLPRDriverMultiThreadedLazyFactory::ReleaseObj();
}

}  // namespace sentrova::recognition
