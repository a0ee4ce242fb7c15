#pragma once
// The system's thread base class and its small job scheduler.
//
// TSimpleThread is a thread with a debug name: the object keeps the full name,
// the kernel gets it cut to 15 bytes (platform/ThreadName.h).
//
// TProcThread is a TSimpleThread that runs a procedure: for an owner whose
// loop is a member of its own. These classes are the one way code above
// platform/ starts a thread (scripts/check-thread-starts.sh refuses any other),
// so every thread is named, catches what escapes its body and is joined.
//
// TWorkerThreadsScheduler owns a fixed number of system threads, made on the
// first job, that take jobs (TWorkerThread) from one shared queue. A job is
// queued by Work and runs once per queueing, on whichever thread takes it,
// never on two threads at once; a job queued with an interval is not taken
// before the interval has passed, and jobs behind it pass it meanwhile.
// Idle threads wait, each on a condition of its own, woken by a new job (the
// thread that became idle last takes it: it is the likeliest to be warm) or,
// when only delayed jobs wait, at the earliest moment one of them is due.
//
// TWorkerExecuteThread is a job that runs queued procedures one after another:
// a serial executor on top of a shared pool.
//
// A scheduler may also wait on descriptors (TDescriptorWaiter, one-shot
// watches): while one is armed, one idle thread (the poller) waits in poll(2)
// on the armed descriptors and on a wake-up descriptor instead of on its
// condition, and runs a watch's handler itself when its descriptor is ready.
// The first job those handlers queue goes to the poller, which takes it from
// the queue next, so that readiness reaches the job on the thread it woke and
// no second thread is woken to pass it on. A poller that runs a job keeps its
// role and waits again once idle; another idle thread takes the role over when
// that job has run for kPollerLendMs (idle threads look that often while
// watches are armed), so a job that blocks never stops the watching for long.
//
// Exceptions of jobs and of the per-thread procedures are caught and dropped
// on the system thread.
//
// Lock order: a job's lock, then the scheduler's lock; never the reverse.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ThreadPriority.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

// The platform's thread priorities. A thread runs at its priority as a nice
// value (ThreadNiceOffset, platform/ThreadPriority.h): set at the thread's
// start, and at once when it changes while the thread runs. Lower ones need no
// privilege; above normal needs CAP_SYS_NICE, without which the thread runs at
// normal and the log is told once.
enum class TThreadPriority : std::uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The nice value a priority runs at, as an offset from the process's normal
// one: idle +19, lowest +10, lower +5, normal 0, higher -5, highest -10, time
// critical -20 (kept within the kernel's -20..19 when added).
int ThreadNiceOffset(TThreadPriority priority);

// A thread with a debug name. Subclasses implement Execute. The thread is not
// started by the constructor (the subclass is not built yet then): a subclass
// that is "created running" calls Start at the end of its own constructor, and
// every subclass that started it calls TerminateAndWait in its own destructor,
// before its members go. Execute should return soon after Terminated() turns
// true; subclasses that wait on something of their own override
// TerminateRequested to wake it.
class TSimpleThread {
public:
  TSimpleThread(bool createSuspended, std::string_view debugName);
  virtual ~TSimpleThread();
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;

  const std::string& DebugName() const { return FDebugName; }

  // Starts the thread; does nothing when it was started already.
  void Start();
  // Asks Execute to end. Any thread.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool IsTerminated() const { return Terminated(); }
  // Waits for Execute to end; does nothing when called on the thread itself or
  // when the thread was never started.
  void WaitFor();
  void TerminateAndWait() {
    Terminate();
    WaitFor();
  }

  TThreadPriority Priority() const;
  // Before Start it is recorded; the thread takes it at its start. On a
  // running thread it takes effect at once. Any thread.
  void SetPriority(TThreadPriority value);
  std::thread::id ThreadID() const { return FThreadID.load(); }

protected:
  // The thread body. Runs after the thread was named with the debug name; an
  // exception escaping it is dropped.
  virtual void Execute() = 0;
  // Called by Terminate after the flag is set, on the calling thread.
  virtual void TerminateRequested() {}

private:
  // The priority and the kernel's id of the running thread, so that a change
  // of priority reaches the thread while it runs and never a thread that has
  // ended (whose id may be reused). Shared with the thread's function, which
  // clears the id once Execute has returned: the object may be gone by then
  // (a thread may free its own object from Execute). The lock is held only
  // around system calls.
  struct TPriorityState {
    platform::TMutex Lock;
    TThreadPriority Priority GUARDED_BY(Lock) = TThreadPriority::tpNormal;
    platform::NativeThreadId NativeThreadID GUARDED_BY(Lock) = 0;  // 0 unless Execute runs
  };

  // Runs Execute; touches nothing of the object after it.
  void Body();

  const std::string FDebugName;
  std::atomic<bool> FTerminated{false};
  std::atomic<std::thread::id> FThreadID{};
  const std::shared_ptr<TPriorityState> FPriorityState = std::make_shared<TPriorityState>();
  platform::TMutex FStartLock;
  std::thread FThread GUARDED_BY(FStartLock);
  bool FJoined GUARDED_BY(FStartLock) = false;
};

using TThreadProc = std::function<void()>;

// A named thread running proc. The owner asks proc to end by its own means (a
// flag under its lock, a condition it waits on) and then waits with WaitFor,
// or drops the object, whose destructor waits too. What proc throws is caught
// at the thread's top and dropped, as for every TSimpleThread: a body that
// must report its failure catches it itself.
class TProcThread final : public TSimpleThread {
public:
  // Starts the thread at once unless createSuspended (Start starts it then).
  TProcThread(std::string_view debugName, TThreadProc proc, bool createSuspended = false);
  // Waits for proc to end (not when called on the thread itself).
  ~TProcThread() override;

protected:
  void Execute() override;

private:
  const TThreadProc FProc;
};

class TSystemThread;
class TWorkerThread;
class TWorkerThreadsScheduler;
class TDescriptorWaiter;
struct TDescriptorWatch;

using TSystemThreadProc = std::function<void(TSystemThread*)>;

namespace detail {
struct TSchedulerState;
}

// One thread of a scheduler. Made and freed by the scheduler only.
class TSystemThread final : public TSimpleThread {
public:
  TSystemThread(std::shared_ptr<detail::TSchedulerState> scheduler, int id, TThreadPriority priority,
                std::string_view systemThreadDebugName, bool initializeCOM, int affinity,
                TSystemThreadProc initializationProc, TSystemThreadProc finalizationProc);
  // Terminates and waits for the thread.
  ~TSystemThread() override;

  int ID() const { return FID; }
  int Affinity() const { return FAffinity; }

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  std::shared_ptr<detail::TSchedulerState> FScheduler;
  const int FID;
  const bool FInitializeCOM;
  const int FAffinity;
  TSystemThreadProc FInitializationProc;
  TSystemThreadProc FFinalizationProc;
};

// A fixed set of named threads running queued jobs. Threads are made on the
// first Work, named SystemThreadDebugName + " #" + (ID + 1).
//
// Jobs hold a share of the scheduler's state, so a job that outlives its
// scheduler is harmless: its Work does nothing and its Terminate returns at
// once. Destroying the scheduler ends its threads after the jobs they run;
// jobs still queued are dropped from the queue without running.
class TWorkerThreadsScheduler {
public:
  TWorkerThreadsScheduler(int systemThreads, TThreadPriority systemThreadPriority,
                          std::string_view systemThreadDebugName, bool initializeCOM = false,
                          TSystemThreadProc initializationProc = {}, TSystemThreadProc finalizationProc = {});
  virtual ~TWorkerThreadsScheduler();
  TWorkerThreadsScheduler(const TWorkerThreadsScheduler&) = delete;
  TWorkerThreadsScheduler& operator=(const TWorkerThreadsScheduler&) = delete;

  int SystemThreads() const;
  TThreadPriority SystemThreadPriority() const;
  const std::string& SystemThreadDebugName() const;
  bool InitializeCOM() const;

  // Threads made so far (0 until the first job).
  int SystemThreadCount() const;
  // Whether thread is queued and not yet taken.
  bool IsWorkerThreadInExecutionQueue(const TWorkerThread* thread) const;
  // The handle through which descriptors are watched by these threads; it
  // may outlive the scheduler (its watches then never fire).
  TDescriptorWaiter DescriptorWaiter() const;

  // How long a poller may run a job before another idle thread takes its role.
  static constexpr std::uint32_t kPollerLendMs = 50;

private:
  friend class TWorkerThread;
  std::shared_ptr<detail::TSchedulerState> FState;
};

// A job: queued with Work, run by the scheduler's threads through Run.
//
// Subclasses that override Run must call Terminate in their own destructor, so
// that no thread runs them while their members go.
class TWorkerThread {
public:
  using TNotifyEvent = std::function<void(TWorkerThread* sender)>;

  // Raises std::invalid_argument "Scheduler not supplied" for a null scheduler.
  explicit TWorkerThread(TWorkerThreadsScheduler* scheduler);
  // Terminate.
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Queues the job; with interval > 0 it is not taken before interval ms have
  // passed. A job already queued is not queued twice; a job that is running
  // is queued again and runs once more after the current run. Does nothing
  // once terminated. Any thread.
  void Work(std::uint32_t interval = 0);
  // Withdraws the job and waits until no thread runs it; later Work calls do
  // nothing. Called from the job's own run (on the thread running it), it
  // withdraws the job without waiting for itself. Any thread.
  void Terminate();
  bool Terminated() const;

  // Called by the default Run with this job as sender. Set before the first Work.
  TNotifyEvent OnExecute;

protected:
  // The work of one run; the default calls OnExecute.
  virtual void Run();

private:
  friend class TSystemThread;
  friend struct detail::TSchedulerState;

  std::shared_ptr<detail::TSchedulerState> FScheduler;
  // Guards the terminated flag and the delay of the next run.
  mutable platform::TRecursiveMutex FLock;
  bool FTerminated GUARDED_BY(FLock) = false;
};

// Descriptors watched by a scheduler's threads (see the top of this file).
// An empty waiter (default-made) watches nothing: Watch answers null.
class TDescriptorWaiter {
public:
  using THandler = std::function<void(short revents)>;

  TDescriptorWaiter() = default;
  explicit operator bool() const { return static_cast<bool>(FState); }

  // Watches fd for events (poll(2) flags), armed at once: when it is ready,
  // a thread of the scheduler runs handler with the events seen. One-shot:
  // after its handler runs the watch is disarmed until Rearm. A watch's
  // handler never runs on two threads at once, and a Rearm made from inside
  // it takes effect when it returns. Null for an empty waiter. Any thread.
  std::shared_ptr<TDescriptorWatch> Watch(int fd, short events, THandler handler) const;
  // Arms the watch again. Any thread.
  static void Rearm(const std::shared_ptr<TDescriptorWatch>& watch);
  // Ends the watch: its handler is not started again, the poller stops
  // waiting on fd (the descriptor may be closed afterwards), and a handler
  // call under way on another thread is waited for (from inside the handler
  // itself: not). Any thread; nothing for a null watch.
  static void End(const std::shared_ptr<TDescriptorWatch>& watch);

private:
  friend class TWorkerThreadsScheduler;
  explicit TDescriptorWaiter(std::shared_ptr<detail::TSchedulerState> state) : FState(std::move(state)) {}
  std::shared_ptr<detail::TSchedulerState> FState;
};

using TExecuteProc = std::function<void()>;

// A job that runs queued procedures one at a time, in order, on the
// scheduler's threads. A procedure that throws is dropped and the next one
// still runs.
class TWorkerExecuteThread : public TWorkerThread {
public:
  explicit TWorkerExecuteThread(TWorkerThreadsScheduler* scheduler);
  // Terminate, then CancelPending: procedures not yet started never run.
  ~TWorkerExecuteThread() override;

  // Queues method; with priority it goes before every call not yet started.
  void ThreadExecute(TExecuteProc method, bool priority = false);
  // Queues method and waits until it has run. True when it ran; false when it
  // was cancelled or the executor terminated first (the caller is released
  // then, never left waiting). Called from a procedure of this executor, it
  // runs method at once instead of waiting for itself.
  bool ThreadSyncExecute(TExecuteProc method, bool priority = false);
  // Drops every call not yet started, releasing callers that wait for them.
  void CancelPending();
  // Whether CancelPending was called.
  bool CancelSignalled() const { return FCancelled.load(); }
  // Calls queued and not yet started.
  int PendingCount() const;

protected:
  void Run() override;

private:
  struct TExecuteProcData;
  mutable platform::TMutex FListLock;
  std::deque<std::shared_ptr<TExecuteProcData>> FList GUARDED_BY(FListLock);
  // A run is taking calls off FList and looks at it again before it returns.
  bool FDraining GUARDED_BY(FListLock) = false;
  // The most calls one run takes before it yields its thread to other jobs.
  static constexpr int kExecuteBatch = 32;
  std::atomic<bool> FCancelled{false};
  std::atomic<std::thread::id> FRunningThread{};
};

}  // namespace sentrova::core
