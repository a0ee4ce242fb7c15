#pragma once
// The threads on which plate-recognition drivers are made and live: one
// family for the drivers of the distributed service (TLPRDriverSentrova1 from
// a configuration), one for edge devices (the class the device-model or
// edge-server catalogue names, from connection data). Each family spreads its
// drivers over N threaded factories ("Sentrova LPR Driver Threaded Factory",
// "Edge LPR Driver Threaded Factory"; N from the registry, see
// recognition/drivers/LPRDriver.h), held in a process-wide singleton made on first
// use and released by the recognition library's shutdown routine.
//
// A driver made through a factory lives on its thread: its deferred calls,
// timers and socket events run there, and the factory destroys it there
// (DestroyObj).

#include <memory>

#include "core/LazyInitialization.h"
#include "core/ObjectFactory.h"
#include "recognition/drivers/LPRDriver.h"
#include "recognition/records/LPRLibrary.h"

namespace sentrova::recognition {

class TSentrovaLPRDriverThreadedFactory : public core::TObjectThreadedFactory<TLPRDriver, TLPRConfigurationData> {
public:
  explicit TSentrovaLPRDriverThreadedFactory(std::string_view DebugName = "Sentrova LPR Driver Threaded Factory",
                                             core::TThreadPriority Priority = core::TThreadPriority::tpNormal);
  ~TSentrovaLPRDriverThreadedFactory() override;

protected:
  std::unique_ptr<TLPRDriver> DoCreateObj(const TLPRConfigurationData& Data) override;
};

class TEdgeLPRDriverThreadedFactory : public core::TObjectThreadedFactory<TLPRDriver, model::TLPRConnectionData> {
public:
  explicit TEdgeLPRDriverThreadedFactory(std::string_view DebugName = "Edge LPR Driver Threaded Factory",
                                         core::TThreadPriority Priority = core::TThreadPriority::tpNormal);
  ~TEdgeLPRDriverThreadedFactory() override;

protected:
  // The class FindEdgeLPRDriverClass picks, or nothing.
  std::unique_ptr<TLPRDriver> DoCreateObj(const model::TLPRConnectionData& Data) override;
};

class TSentrovaLPRDriverMultiThreadedFactory
    : public core::TObjectMultiThreadedFactory<TLPRDriver, TLPRConfigurationData> {
public:
  using TObjectMultiThreadedFactory::TObjectMultiThreadedFactory;
};

class TEdgeLPRDriverMultiThreadedFactory
    : public core::TObjectMultiThreadedFactory<TLPRDriver, model::TLPRConnectionData> {
public:
  using TObjectMultiThreadedFactory::TObjectMultiThreadedFactory;
};

class TSentrovaLPRDriverMultiThreadedLazyFactory
    : public core::TSingletonLazyFactory<TSentrovaLPRDriverMultiThreadedFactory,
                                         TSentrovaLPRDriverMultiThreadedLazyFactory> {
public:
  // SentrovaLPRDriverThreads() threaded factories.
  static std::unique_ptr<TSentrovaLPRDriverMultiThreadedFactory> CreateInstance();
};

class TEdgeLPRDriverMultiThreadedLazyFactory
    : public core::TSingletonLazyFactory<TEdgeLPRDriverMultiThreadedFactory, TEdgeLPRDriverMultiThreadedLazyFactory> {
public:
  static std::unique_ptr<TEdgeLPRDriverMultiThreadedFactory> CreateInstance();
};

// The shutdown routine: the Sentrova family's singleton, then the edge one's.
void ReleaseLPRDriverFactories();

}  // namespace sentrova::recognition
