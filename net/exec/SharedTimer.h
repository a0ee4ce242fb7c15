#pragma once
// Lightweight timers whose handler runs on the thread that created them,
// through a message to that thread's shared handle (net/exec/SharedHandles.h).
// One process-wide scheduler thread drives them: for every registered timer
// that is enabled and has no firing pending, once Interval ms have passed
// since its interval began, it marks a firing pending, posts the timer's
// message and begins the next interval (counted from the post). The handler
// runs OnTimer when the timer is still enabled and clears the pending mark, so
// at most one firing per timer is in flight; a firing that arrives after Stop
// runs nothing. The scheduler waits on a condition until the next timer is
// due, a timer is registered, started to be due before that, changes its
// interval or a firing was handled; stopping or restarting a timer that is
// due later wakes nothing.
//
// Life of a timer: CreateSharedTimer on the thread that will run its handler;
// set Interval and OnTimer, Start and Stop it there; free it there with
// FreeSharedTimer (or by dropping its TSharedTimerPtr). The scheduler frees the
// object afterwards.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/Threads.h"
#include "net/exec/SharedHandles.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

class TSharedTimer;
struct TSharedTimerSchedulerState;

class TSharedTimer {
public:
  using TNotifyEvent = std::function<void(TSharedTimer* sender)>;

  // Disabled, Interval 1000; its handle belongs to the calling thread.
  TSharedTimer();
  ~TSharedTimer();
  TSharedTimer(const TSharedTimer&) = delete;
  TSharedTimer& operator=(const TSharedTimer&) = delete;

  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  bool Enabled() const { return FEnabled.load(); }
  // A change restarts the interval from now and hands the timer to the
  // scheduler (registering it on first use). Without a scheduler it only stores.
  void SetEnabled(bool value);
  std::uint32_t Interval() const { return FInterval.load(); }
  void SetInterval(std::uint32_t value);
  void SetOnTimer(TNotifyEvent value);

private:
  friend struct TSharedTimerSchedulerState;
  friend void FreeSharedTimer(TSharedTimer* timer);

  bool HandleMessage(platform::Message& message);
  // Scheduler thread: posts when due. Answers the ms until the next firing
  // is due, or -1 when the timer waits for nothing.
  std::int64_t Poll();
  void ReleaseHandle();

  std::atomic<bool> FEnabled{false};
  std::atomic<std::uint32_t> FInterval{1000};
  std::atomic<bool> FExecuted{false};  // a firing is pending
  std::atomic<std::uint32_t> FStartTick{0};
  // The scheduler the timer is registered with (null until the first change
  // of Enabled while a scheduler exists).
  std::weak_ptr<TSharedTimerSchedulerState> FScheduler;
  std::uint32_t FMessage = 0;
  // Orders the freeing of the handle against the scheduler's posting.
  mutable platform::TMutex FLock;
  std::unique_ptr<TSharedHandle> FHandle GUARDED_BY(FLock);
  TNotifyEvent FOnTimer GUARDED_BY(FLock);
};

// A timer bound to the calling thread.
TSharedTimer* CreateSharedTimer();
// Clears OnTimer, frees the handle at once (a firing already queued is lost)
// and hands the timer to the scheduler, which frees it; without a scheduler,
// or when it was never registered, frees it here. Creating thread; nil-safe.
void FreeSharedTimer(TSharedTimer* timer);

struct TSharedTimerDeleter {
  void operator()(TSharedTimer* timer) const { FreeSharedTimer(timer); }
};
using TSharedTimerPtr = std::unique_ptr<TSharedTimer, TSharedTimerDeleter>;
inline TSharedTimerPtr MakeSharedTimer() { return TSharedTimerPtr(CreateSharedTimer()); }

// The shared-timer scheduler: started before the first timer is enabled,
// stopped after the last one is freed (timers still registered are left to
// their owners). Its thread ("Shared Timer") is made when the first timer is
// enabled after the start. Any thread.
void StartSharedTimerScheduler();
void StopSharedTimerScheduler();

// The "Socket Thread" scheduler of the network transport (SocketThreads
// threads at SocketThreadPriority, net/exec/TCPIPConfig.h: 2, normal); null outside
// the start-up and shutdown routines.
core::TWorkerThreadsScheduler* GetSocketThreadScheduler();

// Start-up: the "Socket Thread" scheduler and the shared-timer scheduler.
// Shutdown: both, in reverse.
void CreateSharedTimerGlobals();
void FreeSharedTimerGlobals();
void RegisterSharedTimerRoutines();

}  // namespace sentrova::net
