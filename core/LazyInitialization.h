#pragma once
// Process-wide singletons made on first use.
//
// TSingletonLazyFactory<T>::Singleton() answers the one instance of T, making
// it on the first call under the instantiation's lock, so threads racing on
// first use get the same instance and it is built once. ReleaseObj frees it;
// a later Singleton builds a new one. The instance and the lock belong to T,
// not to the holder class: every holder of the same T shares them.
//
// A holder that builds the instance its own way derives from
// TSingletonLazyFactory<T, Holder> and declares
//   static std::unique_ptr<T> CreateInstance();
// An exception from CreateInstance reaches the caller of Singleton; the slot
// stays empty.
//
// The pointer Singleton answers stays valid until ReleaseObj; units that own
// a holder release it from their shutdown routine. Whatever is still held at
// program end is freed with the other statics.

#include <memory>
#include <type_traits>

#include "platform/ThreadSafety.h"

namespace sentrova::core {

namespace detail {

// The one slot and lock of a type T.
template <class T>
struct TSingletonSlot {
  static platform::TRecursiveMutex& Lock() {
    static platform::TRecursiveMutex lock;  // made once, however many threads race
    return lock;
  }
  static std::unique_ptr<T>& Instance() {
    static std::unique_ptr<T> instance;
    return instance;
  }
};

}  // namespace detail

template <class T, class THolder = void>
class TSingletonLazyFactory {
public:
  // The default construction: T's parameterless constructor.
  static std::unique_ptr<T> CreateInstance() { return std::make_unique<T>(); }

  static T* Singleton() {
    platform::TMutexLock guard(GetLock());
    std::unique_ptr<T>& instance = detail::TSingletonSlot<T>::Instance();
    if (!instance) {
      if constexpr (std::is_void_v<THolder>) {
        instance = CreateInstance();
      } else {
        instance = THolder::CreateInstance();
      }
    }
    return instance.get();
  }

  // Frees the instance; nothing when there is none.
  static void ReleaseObj() {
    std::unique_ptr<T> released;
    platform::TMutexLock guard(GetLock());
    released.swap(detail::TSingletonSlot<T>::Instance());
    released.reset();  // under the lock, as a racing Singleton must not see a half-freed instance
  }

  // Whether an instance exists now.
  static bool Assigned() {
    platform::TMutexLock guard(GetLock());
    return detail::TSingletonSlot<T>::Instance() != nullptr;
  }

  static platform::TRecursiveMutex& GetLock() { return detail::TSingletonSlot<T>::Lock(); }
};

}  // namespace sentrova::core
