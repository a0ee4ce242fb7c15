#include "core/Threads.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "platform/PollWake.h"
#include "platform/ThreadName.h"
#include "platform/TickCount.h"

namespace sentrova::core {

int ThreadNiceOffset(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::tpIdle:
      return 19;
    case TThreadPriority::tpLowest:
      return 10;
    case TThreadPriority::tpLower:
      return 5;
    case TThreadPriority::tpNormal:
      return 0;
    case TThreadPriority::tpHigher:
      return -5;
    case TThreadPriority::tpHighest:
      return -10;
    case TThreadPriority::tpTimeCritical:
      return -20;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TSimpleThread

TSimpleThread::TSimpleThread(bool createSuspended, std::string_view debugName) : FDebugName(debugName) {
  // The thread cannot start here: Execute belongs to a subclass not built yet.
  (void)createSuspended;
}

TSimpleThread::~TSimpleThread() {
  // Subclasses stop their thread in their own destructor; this is the last
  // resort for one that never ran Execute's subclass part.
  Terminate();
  platform::TMutexLock guard(FStartLock);
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();  // freed from its own body: nobody can wait for it
    } else {
      FThread.join();
    }
  }
}

void TSimpleThread::Start() {
  platform::TMutexLock guard(FStartLock);
  if (FThread.joinable() || FJoined) return;
  FThread = std::thread([this, state = FPriorityState] {
    Body();
    // The object may be gone: only the shared state is touched.
    platform::TMutexLock guard(state->Lock);
    state->NativeThreadID = 0;
  });
}

void TSimpleThread::Terminate() {
  FTerminated.store(true);
  TerminateRequested();
}

void TSimpleThread::WaitFor() {
  platform::TMutexLock guard(FStartLock);
  if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id()) return;
  FThread.join();
  FJoined = true;
}

TThreadPriority TSimpleThread::Priority() const {
  platform::TMutexLock guard(FPriorityState->Lock);
  return FPriorityState->Priority;
}

void TSimpleThread::SetPriority(TThreadPriority value) {
  platform::ThreadNiceOutcome outcome = platform::ThreadNiceOutcome::Set;
  {
    platform::TMutexLock guard(FPriorityState->Lock);
    FPriorityState->Priority = value;
    if (FPriorityState->NativeThreadID == 0) return;
    outcome = platform::SetThreadNice(FPriorityState->NativeThreadID, ThreadNiceOffset(value));
  }
  platform::TellThreadNiceRefusal(outcome, FDebugName);
}

void TSimpleThread::Body() {
  FThreadID.store(std::this_thread::get_id());
  try {
    platform::SetCurrentThreadName(FDebugName);
  } catch (...) {
    // Only a name for debugging; the thread runs without it.
  }
  // Normal too: a new thread starts with the nice value of the one that made it.
  platform::ThreadNiceOutcome outcome;
  {
    platform::TMutexLock guard(FPriorityState->Lock);
    FPriorityState->NativeThreadID = platform::CurrentNativeThreadId();
    outcome = platform::SetThreadNice(FPriorityState->NativeThreadID, ThreadNiceOffset(FPriorityState->Priority));
  }
  platform::TellThreadNiceRefusal(outcome, FDebugName);
  try {
    Execute();
  } catch (...) {
    // Nothing escapes a thread's function.
  }
  // Nothing of the object from here on: Execute may have freed it.
}

// ---------------------------------------------------------------------------
// TProcThread

TProcThread::TProcThread(std::string_view debugName, TThreadProc proc, bool createSuspended)
    : TSimpleThread(createSuspended, debugName), FProc(std::move(proc)) {
  if (!createSuspended) Start();
}

TProcThread::~TProcThread() { TerminateAndWait(); }

void TProcThread::Execute() {
  if (FProc) FProc();
}

// ---------------------------------------------------------------------------
// Scheduler state

// Its fields other than the constants are guarded by the scheduler's lock.
struct TDescriptorWatch {
  std::weak_ptr<detail::TSchedulerState> Scheduler;
  int Fd = -1;
  short Events = 0;
  TDescriptorWaiter::THandler Handler;
  bool Armed = false;
  bool Ended = false;
  // Its handler runs on RunningThread.
  bool Running = false;
  std::thread::id RunningThread{};
};

namespace detail {

struct TSchedulerState {
  struct TEntry {
    TWorkerThread* Job = nullptr;
    bool Delayed = false;
    std::uint32_t WorkTick = 0;
    std::uint32_t Interval = 0;
  };

  int SystemThreads = 1;
  TThreadPriority Priority = TThreadPriority::tpNormal;
  std::string DebugName;
  bool InitializeCOM = false;
  TSystemThreadProc InitializationProc;
  TSystemThreadProc FinalizationProc;

  mutable platform::TMutex Lock;
  // Per thread ID, what its thread waits on when idle: a job was queued, a
  // run ended, or the thread is to end. Made with the threads, never resized.
  std::vector<std::unique_ptr<std::condition_variable>> Wake;
  // The IDs of the threads waiting, the one that began to wait last at the
  // back: a new job goes to it, as the thread most likely still warm on its
  // core, rather than to the one idle longest.
  std::vector<int> Idle GUARDED_BY(Lock);
  // A run ended: Terminate waits on it.
  std::condition_variable RunEnded;
  std::vector<std::unique_ptr<TSystemThread>> Threads GUARDED_BY(Lock);
  std::deque<TEntry> Queue GUARDED_BY(Lock);
  // Per thread ID: the job it runs (null when idle) and the thread's id. The
  // job itself is never touched after its run, so a job may free itself there.
  std::vector<TWorkerThread*> RunningJob GUARDED_BY(Lock);
  std::vector<std::thread::id> RunningThread GUARDED_BY(Lock);
  bool Destroyed GUARDED_BY(Lock) = false;

  // Descriptor watches. The poller is the thread that waits in poll(2) on the
  // armed ones (PollWaiting while it does), runs their handlers, or runs a
  // job with the role lent (since LentTick) and takes it back once idle; -1
  // when no thread has the role. A poller in poll is woken through WakeEvent
  // (made with the first watch, closed with the state). While the
  // poller runs handlers, the first job they queue wakes no thread (Takers):
  // the poller takes it itself.
  std::vector<std::shared_ptr<TDescriptorWatch>> Watches GUARDED_BY(Lock);
  platform::PollWake WakeEvent GUARDED_BY(Lock);
  int Poller GUARDED_BY(Lock) = -1;
  bool PollWaiting GUARDED_BY(Lock) = false;
  bool PollerLent GUARDED_BY(Lock) = false;
  std::uint32_t LentTick GUARDED_BY(Lock) = 0;
  int Takers GUARDED_BY(Lock) = 0;

  bool AnyArmed() const REQUIRES(Lock) {
    return std::any_of(Watches.begin(), Watches.end(), [](const auto& watch) { return watch->Armed; });
  }

  // The descriptor that wakes the poller out of poll, or -1 when it is not
  // in poll. Written to by the caller (WakePoller), with the lock or not: it
  // stays open while the state lives.
  int PollerWakeFd() const REQUIRES(Lock) { return PollWaiting ? WakeEvent.Fd() : -1; }
  static void WakePoller(int fd) { platform::PollWake::Signal(fd); }

  // A watch was armed: the poller in poll looks again; with no poller, an
  // idle thread is woken to take the role (else the next thread to idle
  // takes it). A poller running handlers or a job needs nothing.
  void WatchArmed() REQUIRES(Lock) {
    if (Poller == -1) {
      if (std::condition_variable* idle = TakeIdle()) idle->notify_one();
      return;
    }
    WakePoller(PollerWakeFd());
  }

  bool IsRunning(const TWorkerThread* job) const REQUIRES(Lock) {
    return std::find(RunningJob.begin(), RunningJob.end(), job) != RunningJob.end();
  }

  // Whether a thread other than the caller runs job.
  bool RunningElsewhere(const TWorkerThread* job) const REQUIRES(Lock) {
    const auto self = std::this_thread::get_id();
    for (std::size_t i = 0; i < RunningJob.size(); ++i) {
      if (RunningJob[i] == job && RunningThread[i] != self) return true;
    }
    return false;
  }

  void CreateThreads(const std::shared_ptr<TSchedulerState>& self) REQUIRES(Lock) {
    if (!Threads.empty()) return;
    const int count = std::max(1, SystemThreads);
    RunningJob.assign(static_cast<std::size_t>(count), nullptr);
    RunningThread.assign(static_cast<std::size_t>(count), std::thread::id{});
    for (int id = 0; id < count; ++id) Wake.push_back(std::make_unique<std::condition_variable>());
    for (int id = 0; id < count; ++id) {
      Threads.push_back(std::make_unique<TSystemThread>(self, id, Priority, DebugName, InitializeCOM, -1,
                                                        InitializationProc, FinalizationProc));
    }
  }

  // Takes the next job for thread id, waiting for one. Null once the thread is
  // to end.
  TWorkerThread* GetNext(int id, const TSystemThread& thread) {
    platform::TUniqueLock guard(Lock);
    // Back from a job that ran with the poller role lent: the role is this
    // thread's again.
    if (Poller == id) PollerLent = false;
    while (!thread.Terminated() && !Destroyed) {
      std::optional<std::uint32_t> nearest;  // ms until the first delayed job is due
      const std::uint32_t now = platform::GetTickCount();
      for (auto it = Queue.begin(); it != Queue.end(); ++it) {
        if (IsRunning(it->Job)) continue;
        if (it->Delayed) {
          // Modular difference: a wrap of the tick counter is harmless.
          const std::uint32_t elapsed = now - it->WorkTick;
          if (elapsed < it->Interval) {
            const std::uint32_t left = it->Interval - elapsed;
            if (!nearest || left < *nearest) nearest = left;
            continue;
          }
        }
        TWorkerThread* job = it->Job;
        Queue.erase(it);
        RunningJob[static_cast<std::size_t>(id)] = job;
        RunningThread[static_cast<std::size_t>(id)] = std::this_thread::get_id();
        if (Poller == id) {
          if (AnyArmed()) {
            PollerLent = true;
            LentTick = now;
          } else {
            Poller = -1;
          }
        }
        return job;
      }
      const bool armed = AnyArmed();
      if (armed) {
        const bool stuck = Poller != -1 && PollerLent && now - LentTick >= TWorkerThreadsScheduler::kPollerLendMs;
        if (Poller == -1 || Poller == id || stuck) {
          Poller = id;
          PollerLent = false;
          std::vector<std::shared_ptr<TDescriptorWatch>> polled;
          std::vector<pollfd> fds;
          PollSet(polled, fds);
          guard.unlock();
          const int count = PollOnce(fds, nearest);
          guard.lock();
          const auto ready = TakeReady(polled, fds, count);
          if (!ready.empty()) {
            guard.unlock();
            RunHandlers(ready);
            guard.lock();
            Takers = 0;
          }
          continue;
        }
        // Another thread has the role: look again when a job it runs may
        // have kept it too long.
        if (!nearest || *nearest > TWorkerThreadsScheduler::kPollerLendMs) nearest = TWorkerThreadsScheduler::kPollerLendMs;
      } else if (Poller == id) {
        Poller = -1;
      }
      std::condition_variable& wake = *Wake[static_cast<std::size_t>(id)];
      Idle.push_back(id);
      if (nearest) {
        wake.wait_for(guard.Native(), std::chrono::milliseconds(*nearest));
      } else {
        // Empty, or only jobs that run elsewhere: woken by Work or by the end of a run.
        wake.wait(guard.Native());
      }
      // Still listed when the wait ended by itself (time-out, spurious wake).
      if (const auto it = std::find(Idle.begin(), Idle.end(), id); it != Idle.end()) Idle.erase(it);
    }
    return nullptr;
  }

  // The poller's wait, in three steps that GetNext takes: the armed watches
  // and the wake-up descriptor to poll (lock held), poll(2) on them at most
  // until the first delayed job is due (PollOnce, lock left), then the ready
  // watches, disarmed and marked running (lock held), whose handlers the
  // poller runs outside the lock (RunHandlers).
  void PollSet(std::vector<std::shared_ptr<TDescriptorWatch>>& polled, std::vector<pollfd>& fds) REQUIRES(Lock) {
    platform::GatherArmedWatches(WakeEvent, Watches, polled, fds);
    PollWaiting = true;
  }

  std::vector<std::pair<std::shared_ptr<TDescriptorWatch>, short>> TakeReady(
      const std::vector<std::shared_ptr<TDescriptorWatch>>& polled, const std::vector<pollfd>& fds, int count)
      REQUIRES(Lock) {
    PollWaiting = false;
    std::vector<std::pair<std::shared_ptr<TDescriptorWatch>, short>> ready;
    platform::TakeReadyWatches(WakeEvent, polled, fds, count,
                               [&](const std::shared_ptr<TDescriptorWatch>& watch, short revents) {
                                 watch->Running = true;
                                 watch->RunningThread = std::this_thread::get_id();
                                 ready.emplace_back(watch, revents);
                               });
    // The first job the handlers queue is the poller's.
    if (!ready.empty()) Takers = 1;
    return ready;
  }

  static int PollOnce(std::vector<pollfd>& fds, std::optional<std::uint32_t> nearest) {
    const int waitMs = nearest ? static_cast<int>(std::min<std::uint32_t>(*nearest, 1u << 30)) : -1;
    return ::poll(fds.data(), fds.size(), waitMs);
  }

  void RunHandlers(const std::vector<std::pair<std::shared_ptr<TDescriptorWatch>, short>>& ready) EXCLUDES(Lock) {
    for (const auto& [watch, revents] : ready) {
      try {
        watch->Handler(revents);
      } catch (...) {
        // A handler's failure is dropped, as a job's is.
      }
      platform::TMutexLock done(Lock);
      watch->Running = false;
      watch->RunningThread = std::thread::id{};
      RunEnded.notify_all();
    }
  }

  void RunDone(int id) {
    platform::TMutexLock guard(Lock);
    RunningJob[static_cast<std::size_t>(id)] = nullptr;
    RunningThread[static_cast<std::size_t>(id)] = std::thread::id{};
    RunEnded.notify_all();
    // The thread that ended the run takes the next job that may run now
    // itself; the others are woken only when a second one waits (a job
    // queued again while it ran, behind one no thread was free for). A
    // delayed job that is not due keeps their own timed waits: waking them
    // at every run's end would only have them look and sleep again.
    if (RunnableJobs(2) >= 2) WakeAllAndPoller();
  }

  // The thread to wake for one new job: the idle one that began to wait
  // last, taken off the list (null when none waits). Notified by the caller,
  // after it has left the lock.
  std::condition_variable* TakeIdle() REQUIRES(Lock) {
    if (Idle.empty()) return nullptr;
    const int id = Idle.back();
    Idle.pop_back();
    return Wake[static_cast<std::size_t>(id)].get();
  }

  // Every thread looks at the queue again. Any thread, with or without the
  // lock (the list of waits is fixed once the threads are made).
  void WakeAll() {
    for (const auto& wake : Wake) wake->notify_all();
  }
  // The same, with the poller too. Lock held.
  void WakeAllAndPoller() REQUIRES(Lock) {
    WakeAll();
    WakePoller(PollerWakeFd());
  }

  // The queued jobs that a thread may take now (none runs, none waits for
  // its interval), counted up to limit.
  int RunnableJobs(int limit) const REQUIRES(Lock) {
    int count = 0;
    const std::uint32_t now = platform::GetTickCount();
    for (const TEntry& entry : Queue) {
      if (IsRunning(entry.Job)) continue;
      if (entry.Delayed && now - entry.WorkTick < entry.Interval) continue;
      if (++count >= limit) break;
    }
    return count;
  }
};

}  // namespace detail

// ---------------------------------------------------------------------------
// TSystemThread

TSystemThread::TSystemThread(std::shared_ptr<detail::TSchedulerState> scheduler, int id, TThreadPriority priority,
                             std::string_view systemThreadDebugName, bool initializeCOM, int affinity,
                             TSystemThreadProc initializationProc, TSystemThreadProc finalizationProc)
    : TSimpleThread(false, std::string(systemThreadDebugName) + " #" + std::to_string(id + 1)),
      FScheduler(std::move(scheduler)),
      FID(id),
      FInitializeCOM(initializeCOM),
      FAffinity(affinity),
      FInitializationProc(std::move(initializationProc)),
      FFinalizationProc(std::move(finalizationProc)) {
  SetPriority(priority);
  Start();
}

TSystemThread::~TSystemThread() { TerminateAndWait(); }

void TSystemThread::TerminateRequested() {
  // Under the lock, so that a thread between its test and its wait is not missed.
  platform::TMutexLock guard(FScheduler->Lock);
  FScheduler->WakeAllAndPoller();
}

void TSystemThread::Execute() {
  // COM apartments have no counterpart here; FInitializeCOM is only recorded.
  (void)FInitializeCOM;
  if (FInitializationProc) {
    try {
      FInitializationProc(this);
    } catch (...) {
    }
  }
  while (!Terminated()) {
    TWorkerThread* job = FScheduler->GetNext(FID, *this);
    if (job == nullptr) continue;
    try {
      job->Run();
    } catch (...) {
      // A job's failure is dropped; the thread goes on.
    }
    FScheduler->RunDone(FID);
  }
  if (FFinalizationProc) {
    try {
      FFinalizationProc(this);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// TWorkerThreadsScheduler

TWorkerThreadsScheduler::TWorkerThreadsScheduler(int systemThreads, TThreadPriority systemThreadPriority,
                                                 std::string_view systemThreadDebugName, bool initializeCOM,
                                                 TSystemThreadProc initializationProc,
                                                 TSystemThreadProc finalizationProc)
    : FState(std::make_shared<detail::TSchedulerState>()) {
  FState->SystemThreads = systemThreads;
  FState->Priority = systemThreadPriority;
  FState->DebugName = std::string(systemThreadDebugName);
  FState->InitializeCOM = initializeCOM;
  FState->InitializationProc = std::move(initializationProc);
  FState->FinalizationProc = std::move(finalizationProc);
}

TWorkerThreadsScheduler::~TWorkerThreadsScheduler() {
  std::vector<std::unique_ptr<TSystemThread>> threads;
  {
    platform::TMutexLock guard(FState->Lock);
    FState->Destroyed = true;
    FState->Queue.clear();
    threads.swap(FState->Threads);
  }
  for (auto& thread : threads) thread->Terminate();
  // Each waits for the run it has in hand; the state outlives them all.
  threads.clear();
}

int TWorkerThreadsScheduler::SystemThreads() const { return FState->SystemThreads; }
TThreadPriority TWorkerThreadsScheduler::SystemThreadPriority() const { return FState->Priority; }
const std::string& TWorkerThreadsScheduler::SystemThreadDebugName() const { return FState->DebugName; }
bool TWorkerThreadsScheduler::InitializeCOM() const { return FState->InitializeCOM; }

int TWorkerThreadsScheduler::SystemThreadCount() const {
  platform::TMutexLock guard(FState->Lock);
  return static_cast<int>(FState->Threads.size());
}

TDescriptorWaiter TWorkerThreadsScheduler::DescriptorWaiter() const { return TDescriptorWaiter(FState); }

// ---------------------------------------------------------------------------
// TDescriptorWaiter

std::shared_ptr<TDescriptorWatch> TDescriptorWaiter::Watch(int fd, short events, THandler handler) const {
  if (!FState) return nullptr;
  auto watch = std::make_shared<TDescriptorWatch>();
  watch->Scheduler = FState;
  watch->Fd = fd;
  watch->Events = events;
  watch->Handler = std::move(handler);
  detail::TSchedulerState& state = *FState;
  platform::TMutexLock guard(state.Lock);
  if (state.Destroyed) return nullptr;
  if (!state.WakeEvent.Open()) return nullptr;
  // The threads are made here when no job has made them yet.
  state.CreateThreads(FState);
  watch->Armed = true;
  state.Watches.push_back(watch);
  state.WatchArmed();
  return watch;
}

void TDescriptorWaiter::Rearm(const std::shared_ptr<TDescriptorWatch>& watch) {
  if (!watch) return;
  const auto state = watch->Scheduler.lock();
  if (!state) return;
  platform::TMutexLock guard(state->Lock);
  if (watch->Ended || watch->Armed) return;
  watch->Armed = true;
  // From inside its own handler: the poller looks again once it returns.
  if (watch->Running) return;
  state->WatchArmed();
}

void TDescriptorWaiter::End(const std::shared_ptr<TDescriptorWatch>& watch) {
  if (!watch) return;
  const auto state = watch->Scheduler.lock();
  if (!state) return;
  platform::TUniqueLock guard(state->Lock);
  if (!watch->Ended) {
    watch->Ended = true;
    watch->Armed = false;
    std::erase(state->Watches, watch);
    // The poller stops waiting on the descriptor before it may be closed.
    detail::TSchedulerState::WakePoller(state->PollerWakeFd());
  }
  const auto self = std::this_thread::get_id();
  state->RunEnded.wait(guard.Native(), [&]() REQUIRES(state->Lock) {
    return !watch->Running || watch->RunningThread == self;
  });
}

bool TWorkerThreadsScheduler::IsWorkerThreadInExecutionQueue(const TWorkerThread* thread) const {
  platform::TMutexLock guard(FState->Lock);
  return std::any_of(FState->Queue.begin(), FState->Queue.end(),
                     [thread](const detail::TSchedulerState::TEntry& entry) { return entry.Job == thread; });
}

// ---------------------------------------------------------------------------
// TWorkerThread

TWorkerThread::TWorkerThread(TWorkerThreadsScheduler* scheduler) {
  if (scheduler == nullptr) throw std::invalid_argument("Scheduler not supplied");
  FScheduler = scheduler->FState;
}

TWorkerThread::~TWorkerThread() { Terminate(); }

void TWorkerThread::Run() {
  if (OnExecute) OnExecute(this);
}

bool TWorkerThread::Terminated() const {
  platform::TMutexLock guard(FLock);
  return FTerminated;
}

void TWorkerThread::Work(std::uint32_t interval) {
  detail::TSchedulerState& state = *FScheduler;
  bool requeued = false;
  std::condition_variable* idle = nullptr;
  int pollerFd = -1;
  {
    platform::TMutexLock jobGuard(FLock);
    if (FTerminated) return;
    platform::TMutexLock guard(state.Lock);
    if (state.Destroyed) return;
    state.CreateThreads(FScheduler);
    const bool delayed = interval > 0;
    const std::uint32_t now = platform::GetTickCount();
    for (auto& entry : state.Queue) {
      if (entry.Job == this) {
        // Never queued twice; the latest call sets the delay.
        entry.Delayed = delayed;
        if (delayed) {
          entry.WorkTick = now;
          entry.Interval = interval;
        }
        requeued = true;
        break;
      }
    }
    if (requeued) {
      pollerFd = state.PollerWakeFd();
    } else {
      state.Queue.push_back({this, delayed, now, interval});
      if (state.Takers > 0 && !delayed) {
        // Queued by a watch's handler: the poller running it takes the job.
        --state.Takers;
      } else {
        idle = state.TakeIdle();
        // No thread waits on its condition: the poller, if in poll, takes it.
        if (idle == nullptr) pollerFd = state.PollerWakeFd();
      }
    }
  }
  // Woken after the locks are left, so that the thread woken does not wait
  // at once for the lock the caller still holds. The state outlives the
  // call: the job holds a share of it.
  if (requeued) state.WakeAll();
  if (idle != nullptr) idle->notify_one();
  detail::TSchedulerState::WakePoller(pollerFd);
}

void TWorkerThread::Terminate() {
  detail::TSchedulerState& state = *FScheduler;
  {
    platform::TMutexLock jobGuard(FLock);
    if (!FTerminated) {
      FTerminated = true;
      platform::TMutexLock guard(state.Lock);
      const auto found = std::find_if(state.Queue.begin(), state.Queue.end(),
                                      [this](const detail::TSchedulerState::TEntry& entry) { return entry.Job == this; });
      if (found != state.Queue.end()) state.Queue.erase(found);
    }
  }
  // Wait for a run on another thread to end. A job that terminates itself
  // from its own run does not wait for itself.
  platform::TUniqueLock guard(state.Lock);
  state.RunEnded.wait(guard.Native(), [&]() REQUIRES(state.Lock) { return !state.RunningElsewhere(this); });
}

// ---------------------------------------------------------------------------
// TWorkerExecuteThread

struct TWorkerExecuteThread::TExecuteProcData {
  TExecuteProc Proc;
  // Set for calls somebody waits for.
  bool Sync = false;
  platform::TMutex Lock;
  std::condition_variable Done;
  bool Finished GUARDED_BY(Lock) = false;
  bool Ran GUARDED_BY(Lock) = false;

  void Finish(bool ran) {
    platform::TMutexLock guard(Lock);
    Finished = true;
    Ran = ran;
    Done.notify_all();
  }
  bool Wait() {
    platform::TUniqueLock guard(Lock);
    Done.wait(guard.Native(), [this]() REQUIRES(Lock) { return Finished; });
    return Ran;
  }
};

TWorkerExecuteThread::TWorkerExecuteThread(TWorkerThreadsScheduler* scheduler) : TWorkerThread(scheduler) {}

TWorkerExecuteThread::~TWorkerExecuteThread() {
  Terminate();
  CancelPending();
}

void TWorkerExecuteThread::ThreadExecute(TExecuteProc method, bool priority) {
  auto data = std::make_shared<TExecuteProcData>();
  data->Proc = std::move(method);
  bool seen = false;
  {
    platform::TMutexLock guard(FListLock);
    if (priority) {
      FList.push_front(std::move(data));
    } else {
      FList.push_back(std::move(data));
    }
    seen = FDraining;
  }
  // A run under way takes it before it returns: no second queueing, and no
  // idle thread woken to find the job busy.
  if (!seen) Work(0);
}

bool TWorkerExecuteThread::ThreadSyncExecute(TExecuteProc method, bool priority) {
  if (FRunningThread.load() == std::this_thread::get_id()) {
    // From one of our own procedures: waiting would wait for itself.
    try {
      if (method) method();
    } catch (...) {
    }
    return true;
  }
  if (Terminated()) return false;
  auto data = std::make_shared<TExecuteProcData>();
  data->Proc = std::move(method);
  data->Sync = true;
  bool seen = false;
  {
    platform::TMutexLock guard(FListLock);
    if (priority) {
      FList.push_front(data);
    } else {
      FList.push_back(data);
    }
    seen = FDraining;
  }
  if (!seen) Work(0);
  if (Terminated()) {
    // Terminated while queueing: the call may never be taken.
    platform::TMutexLock guard(FListLock);
    const auto found = std::find(FList.begin(), FList.end(), data);
    if (found != FList.end()) {
      FList.erase(found);
      data->Finish(false);
    }
  }
  return data->Wait();
}

void TWorkerExecuteThread::CancelPending() {
  std::deque<std::shared_ptr<TExecuteProcData>> dropped;
  {
    platform::TMutexLock guard(FListLock);
    dropped.swap(FList);
  }
  FCancelled.store(true);
  // Callers waiting for a dropped call are released, not left waiting.
  for (auto& data : dropped) data->Finish(false);
}

int TWorkerExecuteThread::PendingCount() const {
  platform::TMutexLock guard(FListLock);
  return static_cast<int>(FList.size());
}

void TWorkerExecuteThread::Run() {
  // The calls queued by the time one ends run in the same pass, up to
  // kExecuteBatch of them: a call that queues the next one (or a producer that
  // keeps up) costs no trip through the scheduler's queue and wakes no other
  // thread. The previous call's data is let go only once the next is taken or
  // the pass ends, as it may hold the last reference to this executor.
  std::shared_ptr<TExecuteProcData> data;
  bool more = false;
  for (int taken = 0;; ++taken) {
    std::shared_ptr<TExecuteProcData> previous;
    const bool stop = taken == kExecuteBatch || (taken > 0 && Terminated());
    {
      platform::TMutexLock guard(FListLock);
      if (FList.empty() || stop) {
        more = !FList.empty();
        FDraining = false;
        break;
      }
      previous = std::move(data);
      data = std::move(FList.front());
      FList.pop_front();
      FDraining = true;
    }
    previous.reset();  // outside the lock
    FRunningThread.store(std::this_thread::get_id());
    try {
      if (data->Proc) data->Proc();
    } catch (...) {
      // Dropped: the next call still runs.
    }
    FRunningThread.store(std::thread::id{});
    data->Finish(true);
  }
  if (more && !Terminated()) Work(0);
}

}  // namespace sentrova::core
