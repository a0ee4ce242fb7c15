#pragma once
// Process-wide objects made at start-up.
//
// The system has one singleton rule (CONTRIBUTING.md, "Singletons"): an object
// made at start-up is made by a create routine and freed by a free routine,
// which its library's start-up entry registers (or, for objects that live with
// the server, the server's start and end call), and reached through an
// accessor; an object made on first use is a TSingletonLazyFactory
// (core/LazyInitialization.h).
//
// TProcessInstance<T> is the slot behind such a create/free pair and its
// accessor. Get answers a shared reference, so a caller on any thread keeps
// the object alive for the length of its call even while the free routine
// runs: the slot is cleared first, and the object goes with the last
// reference. The lock guards only the slot; the object is used outside it.
//
// Constant-initialised: a slot defined at namespace scope is usable from any
// static initialiser or destructor, in any order. Whatever is still set at
// program end is freed with the other statics.

#include <memory>
#include <utility>

#include "platform/ThreadSafety.h"

namespace sentrova::core {

template <class T>
class TProcessInstance {
public:
  constexpr TProcessInstance() = default;
  TProcessInstance(const TProcessInstance&) = delete;
  TProcessInstance& operator=(const TProcessInstance&) = delete;

  // The instance, or null before the create routine and after the free
  // routine. Any thread.
  std::shared_ptr<T> Get() const {
    platform::TMutexLock guard(Lock);
    return Instance;
  }

  // Makes instance the process-wide one and answers the one it replaces (null
  // when there was none), for the caller to drop outside the lock. Any thread.
  std::shared_ptr<T> Exchange(std::shared_ptr<T> instance) {
    platform::TMutexLock guard(Lock);
    std::swap(Instance, instance);
    return instance;
  }

  // The free routine's first step: clears the slot when it holds instance (any
  // instance when instance is null) and answers what it took out, so that no
  // new caller finds the object while it goes. Any thread.
  std::shared_ptr<T> Release(const std::shared_ptr<T>& instance = nullptr) {
    platform::TMutexLock guard(Lock);
    if (instance && Instance != instance) return nullptr;
    return std::exchange(Instance, nullptr);
  }

private:
  mutable platform::TMutex Lock;
  std::shared_ptr<T> Instance GUARDED_BY(Lock);
};

}  // namespace sentrova::core
