#include "core/Threads.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "platform/ThreadName.h"
#include "platform/TickCount.h"

namespace sentrova::core {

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
  FThread = std::thread([this] { Body(); });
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

void TSimpleThread::Body() {
  FThreadID.store(std::this_thread::get_id());
  try {
    platform::SetCurrentThreadName(FDebugName);
  } catch (...) {
    // Only a name for debugging; the thread runs without it.
  }
  try {
    Execute();
  } catch (...) {
    // Nothing escapes a thread's function.
  }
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
        return job;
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
    if (RunnableJobs(2) >= 2) WakeAll();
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
  FScheduler->WakeAll();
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
    if (!requeued) {
      state.Queue.push_back({this, delayed, now, interval});
      idle = state.TakeIdle();
    }
  }
  // Woken after the locks are left, so that the thread woken does not wait
  // at once for the lock the caller still holds. The state outlives the
  // call: the job holds a share of it.
  if (requeued) {
    state.WakeAll();
  } else if (idle != nullptr) {
    idle->notify_one();
  }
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
