#pragma once
// The threads on which analytics drivers are made and live: one family for
// the drivers of the distributed service (SentrovaAnalyticsDriverThreads()
// threaded factories, "Sentrova Analytics Driver Threaded Factory", making
// TAnalyticsDriverSentrova1 from a configuration and its engine data), one
// for edge devices (EdgeAnalyticsDriverThreads() of "Edge Analytics Driver
// Threaded Factory", making the class FindEdgeAnalyticsDriverClass picks from
// connection data). Each family is held in a process-wide singleton made on
// first use and released by the recognition library's shutdown routine.
//
// A driver made through a factory lives on its thread: its deferred calls,
// timers and socket events run there, and the factory destroys it there
// (DestroyObj).

#include <memory>
#include <string_view>

#include "core/LazyInitialization.h"
#include "core/ObjectFactory.h"
#include "recognition/drivers/AnalyticsDriver.h"
#include "recognition/drivers/AnalyticsDriversSentrova.h"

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

class TEdgeAnalyticsDriverThreadedFactory
    : public core::TObjectThreadedFactory<TAnalyticsDriver, model::TAnalyticsConnectionData> {
public:
  explicit TEdgeAnalyticsDriverThreadedFactory(std::string_view DebugName = "Edge Analytics Driver Threaded Factory",
                                               core::TThreadPriority Priority = core::TThreadPriority::tpNormal);
  ~TEdgeAnalyticsDriverThreadedFactory() override;

protected:
  // The class FindEdgeAnalyticsDriverClass picks, or nothing.
  std::unique_ptr<TAnalyticsDriver> DoCreateObj(const model::TAnalyticsConnectionData& Data) override;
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

class TEdgeAnalyticsDriverMultiThreadedFactory
    : public core::TObjectMultiThreadedFactory<TAnalyticsDriver, model::TAnalyticsConnectionData> {
public:
  using TObjectMultiThreadedFactory::TObjectMultiThreadedFactory;
};

class TEdgeAnalyticsDriverMultiThreadedLazyFactory
    : public core::TSingletonLazyFactory<TEdgeAnalyticsDriverMultiThreadedFactory,
                                         TEdgeAnalyticsDriverMultiThreadedLazyFactory> {
public:
  // EdgeAnalyticsDriverThreads() threaded factories.
  static std::unique_ptr<TEdgeAnalyticsDriverMultiThreadedFactory> CreateInstance();
};

// The shutdown routine: the Sentrova family's singleton, then the edge one's.
void ReleaseAnalyticsDriverFactories();

}  // namespace sentrova::recognition
