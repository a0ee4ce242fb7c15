#include "recognition/drivers/LPRDriverFactories.h"

#include <vector>

#include "recognition/drivers/LPRDriversSentrova.h"

namespace sentrova::recognition {

TSentrovaLPRDriverThreadedFactory::TSentrovaLPRDriverThreadedFactory(std::string_view DebugName,
                                                                     core::TThreadPriority Priority)
    : TObjectThreadedFactory(DebugName, Priority) {
  Start();
}

TSentrovaLPRDriverThreadedFactory::~TSentrovaLPRDriverThreadedFactory() { Stop(); }

std::unique_ptr<TLPRDriver> TSentrovaLPRDriverThreadedFactory::DoCreateObj(const TLPRConfigurationData& Data) {
  return std::make_unique<TLPRDriverSentrova1>(Data);
}

TEdgeLPRDriverThreadedFactory::TEdgeLPRDriverThreadedFactory(std::string_view DebugName,
                                                             core::TThreadPriority Priority)
    : TObjectThreadedFactory(DebugName, Priority) {
  Start();
}

TEdgeLPRDriverThreadedFactory::~TEdgeLPRDriverThreadedFactory() { Stop(); }

std::unique_ptr<TLPRDriver> TEdgeLPRDriverThreadedFactory::DoCreateObj(const model::TLPRConnectionData& Data) {
  const TLPRDriverClass driverClass = FindEdgeLPRDriverClass(Data);
  if (driverClass == nullptr || !driverClass->Create) return nullptr;
  return driverClass->Create(Data);
}

std::unique_ptr<TSentrovaLPRDriverMultiThreadedFactory> TSentrovaLPRDriverMultiThreadedLazyFactory::CreateInstance() {
  std::vector<std::unique_ptr<core::TObjectThreadedFactory<TLPRDriver, TLPRConfigurationData>>> factories;
  for (int i = 0; i < SentrovaLPRDriverThreads(); ++i) {
    factories.push_back(std::make_unique<TSentrovaLPRDriverThreadedFactory>());
  }
  return std::make_unique<TSentrovaLPRDriverMultiThreadedFactory>(std::move(factories));
}

std::unique_ptr<TEdgeLPRDriverMultiThreadedFactory> TEdgeLPRDriverMultiThreadedLazyFactory::CreateInstance() {
  std::vector<std::unique_ptr<core::TObjectThreadedFactory<TLPRDriver, model::TLPRConnectionData>>> factories;
  for (int i = 0; i < EdgeLPRDriverThreads(); ++i) factories.push_back(std::make_unique<TEdgeLPRDriverThreadedFactory>());
  return std::make_unique<TEdgeLPRDriverMultiThreadedFactory>(std::move(factories));
}

void ReleaseLPRDriverFactories() {
  TSentrovaLPRDriverMultiThreadedLazyFactory::ReleaseObj();
  TEdgeLPRDriverMultiThreadedLazyFactory::ReleaseObj();
}

}  // namespace sentrova::recognition
