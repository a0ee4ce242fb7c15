#include "net/exec/SharedTimer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "core/StartupRoutines.h"
#include "net/exec/TCPIPConfig.h"
#include "platform/TickCount.h"

namespace sentrova::net {

// The scheduler's shared part: timers hold a weak reference to it, so a
// timer that outlives its scheduler finds it gone.
struct TSharedTimerSchedulerState {
  platform::TMutex Lock;
  std::condition_variable Wake;
  std::vector<TSharedTimer*> Timers GUARDED_BY(Lock);
  std::vector<std::unique_ptr<TSharedTimer>> Released GUARDED_BY(Lock);
  bool Changed GUARDED_BY(Lock) = false;
  bool Stopping GUARDED_BY(Lock) = false;
  // While the thread waits: whether it wakes by itself, and at which tick.
  // A timer started that is due no earlier needs no wake-up: the thread
  // polls it then and waits the rest.
  bool Waiting GUARDED_BY(Lock) = false;
  bool WaitTimed GUARDED_BY(Lock) = false;
  std::uint32_t WakeTick GUARDED_BY(Lock) = 0;

  void Add(TSharedTimer* timer) {
    platform::TMutexLock guard(Lock);
    if (std::find(Timers.begin(), Timers.end(), timer) == Timers.end()) Timers.push_back(timer);
    Changed = true;
    Wake.notify_all();
  }
  void Reschedule() {
    platform::TMutexLock guard(Lock);
    Changed = true;
    Wake.notify_all();
  }
  // A registered timer whose next firing is due at DueTick: the thread is
  // woken only when it would otherwise sleep past it. Between its look at
  // the timers and its wait it sees Changed and looks again.
  void ScheduleBy(std::uint32_t DueTick) {
    platform::TMutexLock guard(Lock);
    // Modular difference, as the timers count their intervals.
    if (Waiting && WaitTimed && static_cast<std::int32_t>(DueTick - WakeTick) >= 0) return;
    Changed = true;
    if (Waiting) Wake.notify_all();
  }
  void Release(TSharedTimer* timer) {
    platform::TMutexLock guard(Lock);
    std::erase(Timers, timer);
    Released.emplace_back(timer);
    Changed = true;
    Wake.notify_all();
  }

  void Run() {
    for (;;) {
      std::vector<std::unique_ptr<TSharedTimer>> released;
      std::vector<TSharedTimer*> timers;
      {
        platform::TMutexLock guard(Lock);
        if (Stopping) return;
        released.swap(Released);
        timers = Timers;
        Changed = false;
      }
      released.clear();  // freed outside the lock
      // Only this thread frees registered timers, so the copies stay valid.
      std::int64_t wait = -1;
      for (TSharedTimer* timer : timers) {
        const std::int64_t left = timer->Poll();
        if (left >= 0 && (wait < 0 || left < wait)) wait = left;
      }
      platform::TUniqueLock guard(Lock);
      const auto woken = [this]() REQUIRES(Lock) { return Changed || Stopping; };
      Waiting = true;
      WaitTimed = wait >= 0;
      if (wait < 0) {
        Wake.wait(guard.Native(), woken);
      } else {
        WakeTick = platform::GetTickCount() + static_cast<std::uint32_t>(wait);
        Wake.wait_for(guard.Native(), std::chrono::milliseconds(wait), woken);
      }
      Waiting = false;
    }
  }
};

namespace {

struct TSchedulerHolder {
  std::shared_ptr<TSharedTimerSchedulerState> State;
  std::unique_ptr<core::TProcThread> Thread;
};

platform::TMutex schedulerLock;
// Set by StartSharedTimerScheduler, cleared by StopSharedTimerScheduler:
// between the two the scheduler's thread is made when the first timer is
// enabled, so a program without shared timers starts no thread for them.
bool schedulerOpen GUARDED_BY(schedulerLock) = false;
std::unique_ptr<TSchedulerHolder> scheduler GUARDED_BY(schedulerLock);
std::unique_ptr<core::TWorkerThreadsScheduler> socketThreadScheduler GUARDED_BY(schedulerLock);

// The running scheduler; made here, by the first timer enabled, while open.
std::shared_ptr<TSharedTimerSchedulerState> CurrentScheduler() {
  platform::TMutexLock guard(schedulerLock);
  if (!scheduler && schedulerOpen) {
    auto holder = std::make_unique<TSchedulerHolder>();
    holder->State = std::make_shared<TSharedTimerSchedulerState>();
    holder->Thread = std::make_unique<core::TProcThread>("Shared Timer", [state = holder->State] { state->Run(); });
    scheduler = std::move(holder);
  }
  return scheduler ? scheduler->State : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSharedTimer

TSharedTimer::TSharedTimer() {
  auto handle = std::make_unique<TSharedHandle>(
      TMessageArray{&FMessage}, [this](TSharedHandle*, platform::Message& message) { return HandleMessage(message); });
  platform::TMutexLock guard(FLock);
  FHandle = std::move(handle);
}

TSharedTimer::~TSharedTimer() { ReleaseHandle(); }

void TSharedTimer::ReleaseHandle() {
  std::unique_ptr<TSharedHandle> handle;
  {
    platform::TMutexLock guard(FLock);
    handle.swap(FHandle);
  }
  handle.reset();  // may run on the scheduler thread: the destructor frees it without the thread check
}

void TSharedTimer::SetEnabled(bool value) {
  if (value != FEnabled.load()) {
    FStartTick.store(platform::GetTickCount());
    FEnabled.store(value);
  }
  auto current = CurrentScheduler();
  if (!current) return;
  if (FScheduler.lock() != current) {
    FScheduler = current;
    current->Add(this);
  } else if (value && !FExecuted.load()) {
    // A stopped timer needs nothing of the scheduler (a wake-up it planned
    // for it finds nothing due), and a started one only to be looked at in
    // time: a watchdog restarted with every frame wakes no thread.
    current->ScheduleBy(FStartTick.load() + FInterval.load());
  }
}

void TSharedTimer::SetInterval(std::uint32_t value) {
  FInterval.store(value);
  if (auto current = FScheduler.lock()) current->Reschedule();
}

void TSharedTimer::SetOnTimer(TNotifyEvent value) {
  platform::TMutexLock guard(FLock);
  std::swap(FOnTimer, value);
}

bool TSharedTimer::HandleMessage(platform::Message& message) {
  if (message.Msg != FMessage) return false;
  if (FEnabled.load()) {
    TNotifyEvent handler;
    {
      platform::TMutexLock guard(FLock);
      handler = FOnTimer;
    }
    if (handler) {
      try {
        handler(this);
      } catch (...) {
        // Dropped: the timer keeps running.
      }
    }
  }
  FExecuted.store(false);
  // The scheduler skips pending timers when it works out its next wake-up.
  if (auto current = FScheduler.lock()) current->Reschedule();
  return true;
}

std::int64_t TSharedTimer::Poll() {
  if (!FEnabled.load() || FExecuted.load()) return -1;
  // Modular difference: a wrap of the tick counter neither stalls nor hastens the timer.
  const std::uint32_t elapsed = platform::GetTickCount() - FStartTick.load();
  const std::uint32_t interval = FInterval.load();
  if (elapsed < interval) return interval - elapsed;
  platform::TMutexLock guard(FLock);
  if (!FHandle) return -1;
  FExecuted.store(true);
  bool posted = false;
  try {
    posted = FHandle->PostMessage(FMessage);
  } catch (...) {
  }
  if (!posted) {
    // The creating thread has ended: nothing can run the handler any more.
    FExecuted.store(false);
    return -1;
  }
  FStartTick.store(platform::GetTickCount());
  return -1;  // pending until the handler has run
}

// ---------------------------------------------------------------------------
// Process-wide

TSharedTimer* CreateSharedTimer() { return new TSharedTimer(); }

void FreeSharedTimer(TSharedTimer* timer) {
  if (timer == nullptr) return;
  timer->SetOnTimer({});
  // The handle goes at once, on its own thread: a queued firing is lost.
  timer->ReleaseHandle();
  platform::TMutexLock guard(schedulerLock);
  auto registered = timer->FScheduler.lock();
  if (scheduler && registered == scheduler->State) {
    registered->Release(timer);
  } else {
    delete timer;
  }
}

void StartSharedTimerScheduler() {
  platform::TMutexLock guard(schedulerLock);
  schedulerOpen = true;
}

void StopSharedTimerScheduler() {
  std::unique_ptr<TSchedulerHolder> holder;
  {
    platform::TMutexLock guard(schedulerLock);
    schedulerOpen = false;
    holder.swap(scheduler);
  }
  if (!holder) return;
  std::vector<std::unique_ptr<TSharedTimer>> released;
  {
    platform::TMutexLock guard(holder->State->Lock);
    holder->State->Stopping = true;
    holder->State->Wake.notify_all();
  }
  holder->Thread->WaitFor();
  {
    platform::TMutexLock guard(holder->State->Lock);
    released.swap(holder->State->Released);
    holder->State->Timers.clear();
  }
}

core::TWorkerThreadsScheduler* GetSocketThreadScheduler() {
  platform::TMutexLock guard(schedulerLock);
  return socketThreadScheduler.get();
}

void CreateSharedTimerGlobals() {
  {
    platform::TMutexLock guard(schedulerLock);
    if (!socketThreadScheduler) {
      const TTCPIPConfigBlock& config = TCPIPConfig().Config();
      socketThreadScheduler = std::make_unique<core::TWorkerThreadsScheduler>(
          config.SocketThreads, config.SocketThreadPriority, "Socket Thread");
    }
  }
  StartSharedTimerScheduler();
}

void FreeSharedTimerGlobals() {
  StopSharedTimerScheduler();
  std::unique_ptr<core::TWorkerThreadsScheduler> sockets;
  {
    platform::TMutexLock guard(schedulerLock);
    sockets.swap(socketThreadScheduler);
  }
  sockets.reset();
}

void RegisterSharedTimerRoutines() {
  core::RegisterInitializationProc(&CreateSharedTimerGlobals, "shared timers");
  core::RegisterFinalizationProc(&FreeSharedTimerGlobals, "shared timers");
}

}  // namespace sentrova::net
