#pragma once
// The threads on which a processing-driver family's drivers are made and
// live, written once for every factory family (the plate-recognition and
// analytics drivers of the distributed service, and those of edge devices).
// A factory family is a traits struct (K, the contract
// ProcessingDriverFactoryKind): the driver base it makes (K::TDriver), what a
// driver is made from (K::TData), the name of its threads (K::kName), how many
// (K::Threads(), read at start-up) and how one is made (K::Make, which may
// answer nothing). Its drivers are spread over K::Threads() threaded
// factories, held in a process-wide singleton (TProcessingDriverLazyFactory<K>)
// made on first use and released by the recognition library's shutdown
// routine.
//
// A driver made through a factory lives on its thread: its deferred calls,
// timers and socket events run there, and the factory destroys it there
// (DestroyObj).
//
// The member definitions are in this header for the family's explicit
// instantiation (recognition/drivers/LPRDriverFactories.cpp,
// recognition/drivers/AnalyticsDriverFactories.cpp); the factory headers
// declare it extern.

#include <concepts>
#include <memory>
#include <string_view>
#include <vector>

#include "core/LazyInitialization.h"
#include "core/ObjectFactory.h"

namespace sentrova::recognition {

// What the driver factories read of a factory family.
template <class K>
concept ProcessingDriverFactoryKind = requires(const typename K::TData& Data) {
  typename K::TDriver;
  { K::kName } -> std::convertible_to<std::string_view>;
  { K::Threads() } -> std::convertible_to<int>;
  { K::Make(Data) } -> std::convertible_to<std::unique_ptr<typename K::TDriver>>;
};

// One thread of a factory family; it starts at once and stops with itself.
template <ProcessingDriverFactoryKind K>
class TProcessingDriverThreadedFactory
    : public core::TObjectThreadedFactory<typename K::TDriver, typename K::TData> {
public:
  using TBase = core::TObjectThreadedFactory<typename K::TDriver, typename K::TData>;

  explicit TProcessingDriverThreadedFactory(std::string_view DebugName = K::kName,
                                            core::TThreadPriority Priority = core::TThreadPriority::tpNormal);
  ~TProcessingDriverThreadedFactory() override;

protected:
  std::unique_ptr<typename K::TDriver> DoCreateObj(const typename K::TData& Data) override;
};

// A factory family's threads together.
template <ProcessingDriverFactoryKind K>
class TProcessingDriverMultiThreadedFactory
    : public core::TObjectMultiThreadedFactory<typename K::TDriver, typename K::TData> {
public:
  using core::TObjectMultiThreadedFactory<typename K::TDriver, typename K::TData>::TObjectMultiThreadedFactory;
};

// The family's process-wide instance: K::Threads() threaded factories.
template <ProcessingDriverFactoryKind K>
class TProcessingDriverLazyFactory
    : public core::TSingletonLazyFactory<TProcessingDriverMultiThreadedFactory<K>, TProcessingDriverLazyFactory<K>> {
public:
  static std::unique_ptr<TProcessingDriverMultiThreadedFactory<K>> CreateInstance();
};

// ---------------------------------------------------------------------------

template <ProcessingDriverFactoryKind K>
TProcessingDriverThreadedFactory<K>::TProcessingDriverThreadedFactory(std::string_view DebugName,
                                                                      core::TThreadPriority Priority)
    : TBase(DebugName, Priority) {
  this->Start();
}

template <ProcessingDriverFactoryKind K>
TProcessingDriverThreadedFactory<K>::~TProcessingDriverThreadedFactory() {
  this->Stop();
}

template <ProcessingDriverFactoryKind K>
std::unique_ptr<typename K::TDriver> TProcessingDriverThreadedFactory<K>::DoCreateObj(const typename K::TData& Data) {
  return K::Make(Data);
}

template <ProcessingDriverFactoryKind K>
std::unique_ptr<TProcessingDriverMultiThreadedFactory<K>> TProcessingDriverLazyFactory<K>::CreateInstance() {
  std::vector<std::unique_ptr<core::TObjectThreadedFactory<typename K::TDriver, typename K::TData>>> factories;
  for (int i = 0; i < K::Threads(); ++i) factories.push_back(std::make_unique<TProcessingDriverThreadedFactory<K>>());
  return std::make_unique<TProcessingDriverMultiThreadedFactory<K>>(std::move(factories));
}

}  // namespace sentrova::recognition
