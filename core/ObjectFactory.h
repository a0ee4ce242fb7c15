#pragma once
// Objects made and run on dedicated message-loop threads.
//
// TObjectThreadedFactory<TObj, TData> is a thread with its own message queue
// and deferred executor (platform/MessageQueue.h): objects of kind TObj are
// made there from a description TData (DoCreateObj), live there, run their
// deferred work there and are destroyed there. TObjectMultiThreadedFactory
// spreads objects over several threaded factories and remembers which one
// made each object, in a TLockableObjectDictionary.
//
// A concrete factory overrides DoCreateObj, calls Start() at the end of its
// constructor and Stop() at the start of its destructor (the thread must not
// run while the concrete part is built or torn down).
//
// Stopping is safe at any moment: a factory stopped before its thread made its
// queue ends at once, and callers waiting for work on a stopped factory are
// released (their call answers false or nullptr) rather than left waiting.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ListsLibrary.h"
#include "core/Threads.h"
#include "platform/MessageQueue.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

// A dictionary with a re-entrant lock for its users; the dictionary itself
// does not lock. Keys and values that are pointers are deleted when they leave
// the dictionary if it was made owning them.
template <class K, class V>
class TLockableObjectDictionary {
public:
  explicit TLockableObjectDictionary(bool ownsKeys = false, bool ownsValues = false)
      : FOwnsKeys(ownsKeys), FOwnsValues(ownsValues) {}
  ~TLockableObjectDictionary() { Clear(); }
  TLockableObjectDictionary(const TLockableObjectDictionary&) = delete;
  TLockableObjectDictionary& operator=(const TLockableObjectDictionary&) = delete;

  void Lock() ACQUIRE(FLock) { FLock.lock(); }
  void Unlock() RELEASE(FLock) { FLock.unlock(); }
  // For std::lock_guard.
  void lock() ACQUIRE(FLock) { Lock(); }
  void unlock() RELEASE(FLock) { Unlock(); }

  // EListError "Duplicates not allowed" when key is there already.
  void Add(const K& key, const V& value) {
    if (FItems.find(key) != FItems.end()) detail::RaiseDuplicateKeyError();
    FItems.emplace(key, value);
  }
  bool TryGetValue(const K& key, V& value) const {
    const auto found = FItems.find(key);
    if (found == FItems.end()) return false;
    value = found->second;
    return true;
  }
  bool ContainsKey(const K& key) const { return FItems.find(key) != FItems.end(); }
  // Removes key (freeing what the dictionary owns); false when absent.
  bool Remove(const K& key) {
    const auto found = FItems.find(key);
    if (found == FItems.end()) return false;
    const K releasedKey = found->first;
    const V releasedValue = found->second;
    FItems.erase(found);
    Release(releasedKey, releasedValue);
    return true;
  }
  void Clear() {
    auto items = std::move(FItems);
    FItems.clear();
    for (auto& item : items) Release(item.first, item.second);
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Number of keys whose value is value.
  int CountValue(const V& value) const {
    return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), [&](const auto& item) { return item.second == value; }));
  }

private:
  void Release(const K& key, const V& value) {
    if constexpr (std::is_pointer_v<K>) {
      if (FOwnsKeys) delete key;
    }
    if constexpr (std::is_pointer_v<V>) {
      if (FOwnsValues) delete value;
    }
  }

  const bool FOwnsKeys;
  const bool FOwnsValues;
  platform::TRecursiveMutex FLock;
  std::unordered_map<K, V> FItems;
};

template <class TObj, class TData>
class TObjectThreadedFactory : public TSimpleThread {
public:
  TObjectThreadedFactory(std::string_view debugName, TThreadPriority threadPriority)
      : TSimpleThread(false, debugName) {
    SetPriority(threadPriority);
  }
  ~TObjectThreadedFactory() override { Stop(); }

  // Ends the message loop and waits for the thread. Objects still alive on
  // it are not destroyed: their owner destroys them first with DestroyObj.
  void Stop() { TerminateAndWait(); }

  // Makes an object on the factory's thread. On failure (DoCreateObj threw or
  // answered nothing, or the factory stopped) throws std::runtime_error when
  // exceptionOnError, else answers nullptr. The object belongs to the caller,
  // who frees it with DestroyObj.
  TObj* CreateObj(const TData& data, bool exceptionOnError) {
    TObj* made = nullptr;
    std::string error = "Object not created";
    const bool ran = DeferredExecute(
        [&] {
          try {
            made = DoCreateObj(data).release();
          } catch (const std::exception& e) {
            error = e.what();
          } catch (...) {
          }
        },
        platform::DeferredMode::Send);
    if (ran && made != nullptr) return made;
    if (exceptionOnError) throw std::runtime_error(error);
    return nullptr;
  }

  // Destroys obj on the factory's thread. False (or std::runtime_error when
  // exceptionOnError) when the factory has stopped; obj is then left alone.
  bool DestroyObj(TObj* objToDestroy, bool exceptionOnError) {
    if (objToDestroy == nullptr) return true;
    const bool ran = DeferredExecute([objToDestroy] { delete objToDestroy; }, platform::DeferredMode::Send);
    if (!ran && exceptionOnError) throw std::runtime_error("Object not destroyed");
    return ran;
  }

  // Runs method on the factory's thread. Post: true when queued. Send and
  // PostWait: true when it ran. False when the factory has stopped.
  bool DeferredExecute(std::function<void()> method, platform::DeferredMode executeType) {
    std::shared_ptr<platform::DeferredExecutor> executor = WaitForExecutor();
    return executor && executor->Execute(std::move(method), executeType);
  }

  // Whether the message loop runs now.
  bool Running() {
    platform::TMutexLock guard(FLoopLock);
    return FExecutor != nullptr;
  }

protected:
  virtual std::unique_ptr<TObj> DoCreateObj(const TData& data) = 0;

  void Execute() override {
    // This thread's queue; FQueue holds it for the threads that stop it.
    const auto queue = platform::ThreadMessageQueue::Current();
    {
      platform::TMutexLock guard(FLoopLock);
      // Stopped before the queue existed: nothing to wait for.
      if (Terminated()) {
        FEnded = true;
        FLoopChanged.notify_all();
        return;
      }
      FQueue = queue;
    }
    // The thread's handle: messages reaching it after the stop are not run.
    platform::OwnedMessageHandle window([](const platform::Message&) {});
    auto executor = std::make_shared<platform::DeferredExecutor>();
    {
      platform::TMutexLock guard(FLoopLock);
      FExecutor = executor;
      FLoopChanged.notify_all();
    }
    try {
      if (!Terminated()) queue->Run();
    } catch (...) {
    }
    {
      platform::TMutexLock guard(FLoopLock);
      FExecutor.reset();
      FQueue.reset();
      FEnded = true;
      FLoopChanged.notify_all();
    }
    // What is still queued is dropped with the executor (here, or with the
    // last caller holding it); waiting callers are released.
    executor.reset();
  }

  void TerminateRequested() override {
    platform::TMutexLock guard(FLoopLock);
    if (FQueue) FQueue->Quit();
    FLoopChanged.notify_all();
  }

private:
  std::shared_ptr<platform::DeferredExecutor> WaitForExecutor() {
    platform::TUniqueLock guard(FLoopLock);
    FLoopChanged.wait(guard.Native(), [this]() REQUIRES(FLoopLock) {
      return FExecutor != nullptr || FEnded || Terminated();
    });
    return FExecutor;
  }

  platform::TMutex FLoopLock;
  std::condition_variable FLoopChanged;
  std::shared_ptr<platform::ThreadMessageQueue> FQueue GUARDED_BY(FLoopLock);
  std::shared_ptr<platform::DeferredExecutor> FExecutor GUARDED_BY(FLoopLock);
  bool FEnded GUARDED_BY(FLoopLock) = false;
};

// Owns its factories.
template <class TObj, class TData>
using TObjectThreadedFactoryList = TSimpleObjectOwnerList<TObjectThreadedFactory<TObj, TData>>;

template <class TObj, class TData>
using TObjectThreadedFactoryObjDic = TLockableObjectDictionary<TObj*, TObjectThreadedFactory<TObj, TData>*>;

template <class TObj, class TData>
class TObjectMultiThreadedFactory {
public:
  using TFactory = TObjectThreadedFactory<TObj, TData>;

  // Takes ownership of the factories, in array order.
  explicit TObjectMultiThreadedFactory(std::vector<std::unique_ptr<TFactory>> factories) {
    for (auto& factory : factories) FFactories.Add(factory.release());
  }
  // Stops and frees every factory in list order, then the dictionary.
  virtual ~TObjectMultiThreadedFactory() { FFactories.Clear(); }
  TObjectMultiThreadedFactory(const TObjectMultiThreadedFactory&) = delete;
  TObjectMultiThreadedFactory& operator=(const TObjectMultiThreadedFactory&) = delete;

  int FactoryCount() const { return FFactories.Count(); }
  TFactory* Factory(int index) const { return FFactories.GetItem(index); }

  // Makes the object on the factory that holds the fewest objects (the first
  // of them on a tie) and records it.
  TObj* CreateObj(const TData& data, bool exceptionOnError) {
    TFactory* chosen = nullptr;
    {
      std::lock_guard guard(FObjects);
      int fewest = 0;
      for (int i = 0; i < FFactories.Count(); ++i) {
        TFactory* factory = FFactories.GetItem(i);
        const int count = FObjects.CountValue(factory);
        if (chosen == nullptr || count < fewest) {
          chosen = factory;
          fewest = count;
        }
      }
    }
    if (chosen == nullptr) {
      if (exceptionOnError) throw std::runtime_error("No factory");
      return nullptr;
    }
    TObj* made = chosen->CreateObj(data, exceptionOnError);
    if (made != nullptr) {
      std::lock_guard guard(FObjects);
      FObjects.Add(made, chosen);
    }
    return made;
  }

  // Destroys obj on the factory that made it; false for an object it does not know.
  bool DestroyObj(TObj* objToDestroy, bool exceptionOnError) {
    TFactory* factory = Take(objToDestroy);
    if (factory == nullptr) {
      if (exceptionOnError) throw std::runtime_error("Object not found");
      return false;
    }
    return factory->DestroyObj(objToDestroy, exceptionOnError);
  }

  // Runs method on the thread of the factory that made executionObj.
  bool DeferredExecute(TObj* executionObj, std::function<void()> method, platform::DeferredMode executeType) {
    TFactory* factory = nullptr;
    {
      std::lock_guard guard(FObjects);
      if (!FObjects.TryGetValue(executionObj, factory)) return false;
    }
    return factory->DeferredExecute(std::move(method), executeType);
  }

private:
  TFactory* Take(TObj* obj) {
    std::lock_guard guard(FObjects);
    TFactory* factory = nullptr;
    if (!FObjects.TryGetValue(obj, factory)) return nullptr;
    FObjects.Remove(obj);
    return factory;
  }

  TObjectThreadedFactoryObjDic<TObj, TData> FObjects;
  TObjectThreadedFactoryList<TObj, TData> FFactories;
};

}  // namespace sentrova::core
