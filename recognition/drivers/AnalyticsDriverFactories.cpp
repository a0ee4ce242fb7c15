#include "recognition/drivers/AnalyticsDriverFactories.h"

#include <vector>

namespace sentrova::recognition {

TSentrovaAnalyticsDriverThreadedFactory::TSentrovaAnalyticsDriverThreadedFactory(std::string_view DebugName,
                                                                                 core::TThreadPriority Priority)
    : TObjectThreadedFactory(DebugName, Priority) {
  Start();
}

TSentrovaAnalyticsDriverThreadedFactory::~TSentrovaAnalyticsDriverThreadedFactory() { Stop(); }

std::unique_ptr<TAnalyticsDriver> TSentrovaAnalyticsDriverThreadedFactory::DoCreateObj(
    const TAnalyticsDriverSentrovaData& Data) {
  return std::make_unique<TAnalyticsDriverSentrova1>(Data);
}

std::unique_ptr<TSentrovaAnalyticsDriverMultiThreadedFactory>
TSentrovaAnalyticsDriverMultiThreadedLazyFactory::CreateInstance() {
  std::vector<std::unique_ptr<core::TObjectThreadedFactory<TAnalyticsDriver, TAnalyticsDriverSentrovaData>>>
      factories;
  for (int i = 0; i < SentrovaAnalyticsDriverThreads(); ++i) {
    factories.push_back(std::make_unique<TSentrovaAnalyticsDriverThreadedFactory>());
  }
  return std::make_unique<TSentrovaAnalyticsDriverMultiThreadedFactory>(std::move(factories));
}

TEdgeAnalyticsDriverThreadedFactory::TEdgeAnalyticsDriverThreadedFactory(std::string_view DebugName,
                                                                         core::TThreadPriority Priority)
    : TObjectThreadedFactory(DebugName, Priority) {
  Start();
}

TEdgeAnalyticsDriverThreadedFactory::~TEdgeAnalyticsDriverThreadedFactory() { Stop(); }

std::unique_ptr<TAnalyticsDriver> TEdgeAnalyticsDriverThreadedFactory::DoCreateObj(
    const model::TAnalyticsConnectionData& Data) {
  const TAnalyticsDriverClass driverClass = FindEdgeAnalyticsDriverClass(Data);
  if (driverClass == nullptr || !driverClass->Create) return nullptr;
  return driverClass->Create(Data);
}

std::unique_ptr<TEdgeAnalyticsDriverMultiThreadedFactory>
TEdgeAnalyticsDriverMultiThreadedLazyFactory::CreateInstance() {
  std::vector<std::unique_ptr<core::TObjectThreadedFactory<TAnalyticsDriver, model::TAnalyticsConnectionData>>>
      factories;
  for (int i = 0; i < EdgeAnalyticsDriverThreads(); ++i) {
    factories.push_back(std::make_unique<TEdgeAnalyticsDriverThreadedFactory>());
  }
  return std::make_unique<TEdgeAnalyticsDriverMultiThreadedFactory>(std::move(factories));
}

void ReleaseAnalyticsDriverFactories() {
  TSentrovaAnalyticsDriverMultiThreadedLazyFactory::ReleaseObj();
  TEdgeAnalyticsDriverMultiThreadedLazyFactory::ReleaseObj();
}

}  // namespace sentrova::recognition
