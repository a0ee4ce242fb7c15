#pragma once
// Service timers: periodic handlers for code that runs on a thread with a
// message loop but owns no timer of its own (the bridge's service thread, its
// session sweep, the time-out checks of the parked-request managers).
//
// One process-wide thread, the timer manager, polls every timer every 10 ms.
// When a timer is due it posts ServiceTimerMessage to the timer's message
// handle, which is bound to the thread that created the timer; that thread runs
// OnTimer when it pumps its queue (platform/MessageQueue.h). Handlers therefore
// run on the creating thread, never on the manager thread. While a firing is
// posted and not yet handled the manager posts no other, so a slow handler
// delays the next firing instead of piling up catch-up firings: the period is
// measured from post to post.
//
// Life of a timer: MakeServiceTimer (or CreateServiceTimer) on the thread that
// will run its handler (disabled, interval 1000 ms); set Interval, OnTimer and
// Enabled in any order; free it on the same thread, by dropping its
// TServiceTimerPtr (or with FreeServiceTimer). The manager owns the object from
// then on and frees it on its next pass; the caller must not touch it again.
//
// The manager itself is started and stopped explicitly: StartServiceTimerThread
// before the first timer is made, StopServiceTimerThread after the last one is
// freed (RegisterServiceTimerRoutines hands both to the start-up registry).
// Nothing starts it from a static initialiser.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Threads.h"
#include "platform/MessageQueue.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

class TServiceTimer;

// The notify event of a timer; sender is the timer that fired.
using TServiceTimerEvent = std::function<void(TServiceTimer* sender)>;

// The message the manager posts to a due timer's handle (WM_USER + 1), with
// both parameters 0.
inline constexpr std::uint32_t ServiceTimerMessage = 1025;

// The manager thread's debug name.
inline constexpr const char* ServiceTimerThreadName = "Service timer";

class TServiceTimer {
public:
  // Allocates the timer's message handle, bound to the calling thread: that is
  // the thread that runs OnTimer. Disabled, Interval 1000 ms. Normally made by
  // CreateServiceTimer, which also registers it with the manager; a timer made
  // here directly is never polled.
  TServiceTimer();
  // Releases the handle (if FreeServiceTimer has not already). Runs on the
  // manager thread for timers freed through FreeServiceTimer.
  virtual ~TServiceTimer();

  TServiceTimer(const TServiceTimer&) = delete;
  TServiceTimer& operator=(const TServiceTimer&) = delete;

  // Milliseconds between posts. A change counts from the last post (or the
  // last change of Enabled); it does not restart the period. Any thread.
  std::uint32_t Interval() const { return FInterval.load(); }
  void SetInterval(std::uint32_t value) { FInterval.store(value); }

  // Setting a different value restarts the period: the first firing after
  // enabling comes one full Interval later. Setting the value it already has
  // changes nothing. Any thread.
  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool value);

  // The handler, run on the creating thread; exceptions it throws are dropped.
  // A timer without a handler is never posted. Any thread may set it; the
  // handler may replace or clear it while it runs.
  TServiceTimerEvent OnTimer() const;
  void SetOnTimer(TServiceTimerEvent value);

  // The timer's message handle; 0 once deallocated. Any thread.
  platform::MessageHandle Handle() const;

  // The due test: posts ServiceTimerMessage when the timer is enabled, has a
  // handler, has no firing pending and Interval has passed since the last post.
  // Called by the manager thread only.
  void ManageTimer() EXCLUDES(FCriticalSection);

  // Frees the message handle under the lock, so that no post can reach it
  // afterwards; messages already queued for it run nothing. Called by
  // FreeServiceTimer on the creating thread.
  void DeallocateHandle() EXCLUDES(FCriticalSection);

private:
  // Runs on the creating thread for every message that reaches the handle.
  void WndProc(const platform::Message& message) EXCLUDES(FCriticalSection);

  // Read by the manager without the lock; the lock orders the changes that
  // must not interleave with a post (SetEnabled, DeallocateHandle).
  std::atomic<std::uint32_t> FInterval{1000};
  std::atomic<bool> FEnabled{false};
  // True from a post until the handle has handled a message.
  std::atomic<bool> FExecuted{false};
  // Tick of the last successful post or of the last change of Enabled.
  std::atomic<std::uint32_t> FLastExecution{0};
  // Orders the changes that must not interleave with a post. Taken before the
  // message queue's own locks (PostMessageTo, DeallocateMessageHandle run
  // under it); never held while a handler runs.
  mutable platform::TMutex FCriticalSection;
  // FOnTimerAssigned mirrors FOnTimer for the manager's lock-free test.
  TServiceTimerEvent FOnTimer GUARDED_BY(FCriticalSection);
  std::atomic<bool> FOnTimerAssigned{false};
  platform::MessageHandle FHandle GUARDED_BY(FCriticalSection) = 0;
  // The innermost running handler call (set on the creating thread; nested
  // when a handler pumps its own queue). DeallocateHandle marks every frame
  // dead, so that a handler that frees its own timer is not followed by a
  // write to an object the manager may already have freed.
  struct TDispatchFrame;
  TDispatchFrame* FDispatchFrame GUARDED_BY(FCriticalSection) = nullptr;
};

// Polls every registered timer every 10 ms on its own thread and frees the
// timers handed to Remove. Add and Remove may be called from any thread.
class TServiceTimerManager {
public:
  // Starts the manager thread at once.
  TServiceTimerManager();
  // Stops and joins the thread, then frees the timers still waiting for
  // removal. Timers still registered are not freed: their owners free them
  // with FreeServiceTimer before the manager goes.
  virtual ~TServiceTimerManager();

  TServiceTimerManager(const TServiceTimerManager&) = delete;
  TServiceTimerManager& operator=(const TServiceTimerManager&) = delete;

  // Queues timer to be polled from the next pass on.
  void Add(TServiceTimer* timer);
  // Takes ownership of timer: on its next pass the manager stops polling it
  // and frees it.
  void Remove(TServiceTimer* timer);

private:
  void Execute();
  void ProcessRemovals();

  // The polled timers; touched only by the manager thread (and by the
  // destructor after the thread has ended).
  std::vector<TServiceTimer*> FList;
  platform::TMutex FListAddLock;
  std::vector<TServiceTimer*> FListAdd GUARDED_BY(FListAddLock);
  platform::TMutex FListRemoveLock;
  std::vector<std::unique_ptr<TServiceTimer>> FListRemove GUARDED_BY(FListRemoveLock);

  platform::TMutex FTerminateLock;
  std::condition_variable FTerminateSignal;
  bool FTerminated GUARDED_BY(FTerminateLock) = false;
  // Last: started once everything above is built, and waited for by the
  // destructor before anything above goes.
  TProcThread FThread;
};

// Creates the process-wide manager and its thread; does nothing when it
// exists. Any thread; normally the program's main thread at start-up.
void StartServiceTimerThread();
// Stops and joins the manager thread and frees the manager; does nothing when
// none exists. Free the timers first: those still registered are left alone.
void StopServiceTimerThread();
// Registers StartServiceTimerThread as a start-up routine and
// StopServiceTimerThread as a shutdown routine. Register it before the units
// that make timers, so that the manager outlives them at shutdown.
void RegisterServiceTimerRoutines();

// A new timer bound to the calling thread and registered with the manager,
// or nullptr when no manager exists. The caller frees it with FreeServiceTimer
// on the same thread.
TServiceTimer* CreateServiceTimer();
// Frees timer's handle at once (a firing already queued is lost), then hands
// the timer to the manager, which frees it on its next pass. Call it on the
// thread that created the timer; nothing happens for nullptr or when no manager
// exists.
void FreeServiceTimer(TServiceTimer* timer);

// Frees a timer with FreeServiceTimer.
struct TServiceTimerDeleter {
  void operator()(TServiceTimer* timer) const;
};

// The owning handle of a service timer. Dropping it (reset, destruction) is
// FreeServiceTimer: a firing already queued is lost, no handler runs after it,
// and the manager frees the object later. The rule of FreeServiceTimer holds:
// drop the handle on the thread that created the timer (an owner object made
// on that thread frees it in its destructor there, or earlier on purpose).
// Dropped after StopServiceTimerThread, the timer is not freed at all, as
// FreeServiceTimer leaves it then.
using TServiceTimerPtr = std::unique_ptr<TServiceTimer, TServiceTimerDeleter>;

// CreateServiceTimer wrapped in its handle: null when no manager exists.
TServiceTimerPtr MakeServiceTimer();

}  // namespace sentrova::core
