#pragma once
// The threads on which the remote analytics drivers are made and live:
// SentrovaAnalyticsDriverThreads() threaded factories ("Sentrova Analytics
// Driver Threaded Factory") making TAnalyticsDriverSentrova1 from a
// configuration and its engine data, held in a process-wide singleton made on
// first use and released by the recognition library's shutdown routine.
//
// A driver made through a factory lives on its thread: its deferred calls,
// timers and socket events run there, and the factory destroys it there
// (DestroyObj).

#include <memory>
#include <string_view>

#include "core/LazyInitialization.h"
#include "core/ObjectFactory.h"
#include "recognition/AnalyticsDriver.h"
#include "recognition/AnalyticsDriversSentrova.h"

namespace sentrova::recognition {

class TSentrovaAnalyticsDriverThreadedFactory
    : public core::TObjectThreadedFactory<TAnalyticsDriver, TAnalyticsDriverSentrovaData> {
public:
  explicit TSentrovaAnalyticsDriverThreadedFactory(
      std::string_view DebugName = "Sentrova Analytics Driver Threaded Factory",
      core::TThreadPriority Priority = core::TThreadPriority::tpNormal);
  ~TSentrovaAnalyticsDriverThreadedFactory() override;

protected:
  std::unique_ptr<TAnalyticsDriver> DoCreateObj(const TAnalyticsDriverSentrovaData& Data) override;
};

class TSentrovaAnalyticsDriverMultiThreadedFactory
    : public core::TObjectMultiThreadedFactory<TAnalyticsDriver, TAnalyticsDriverSentrovaData> {
public:
  using TObjectMultiThreadedFactory::TObjectMultiThreadedFactory;
};

class TSentrovaAnalyticsDriverMultiThreadedLazyFactory
    : public core::TSingletonLazyFactory<TSentrovaAnalyticsDriverMultiThreadedFactory,
                                         TSentrovaAnalyticsDriverMultiThreadedLazyFactory> {
public:
  // SentrovaAnalyticsDriverThreads() threaded factories.
  static std::unique_ptr<TSentrovaAnalyticsDriverMultiThreadedFactory> CreateInstance();
};

// The shutdown routine.
void ReleaseAnalyticsDriverFactories();

}  // namespace sentrova::recognition
