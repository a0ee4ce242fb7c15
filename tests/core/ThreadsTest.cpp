#include "core/Threads.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"
#include "platform/ThreadSafety.h"
#include "tests/support/Waiting.h"

namespace sentrova::core {
namespace {

using namespace std::chrono_literals;

// Upper bound for every wait; reached only when something is broken.
constexpr auto waitLimit = 10s;

// A one-shot gate that jobs wait on until the test opens it.
class Gate {
public:
  void Open() { Promise.set_value(); }
  void Pass() { Future.wait(); }

private:
  std::promise<void> Promise;
  std::shared_future<void> Future{Promise.get_future().share()};
};

// Records the order in which named steps ran, from any thread.
class Trace {
public:
  void Add(const std::string& step) {
    platform::TMutexLock guard(Lock);
    Steps.push_back(step);
    Changed.notify_all();
  }
  bool WaitFor(std::size_t count) {
    platform::TUniqueLock guard(Lock);
    return Changed.wait_for(guard.Native(), waitLimit, [&]() REQUIRES(Lock) { return Steps.size() >= count; });
  }
  std::vector<std::string> Get() {
    platform::TMutexLock guard(Lock);
    return Steps;
  }

private:
  platform::TMutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Steps GUARDED_BY(Lock);
};

// A job that adds its name to a trace on each run.
std::unique_ptr<TWorkerThread> TracingJob(TWorkerThreadsScheduler& scheduler, Trace& trace, const std::string& name) {
  auto job = std::make_unique<TWorkerThread>(&scheduler);
  job->OnExecute = [&trace, name](TWorkerThread*) { trace.Add(name); };
  return job;
}

TEST(WorkerThreadsScheduler, ThreadsAreMadeOnTheFirstJobAndNamedWithTheirNumber) {
  platform::TMutex lock;
  std::set<std::string> fullNames;
  std::set<std::string> kernelNames;
  std::atomic<int> started{0};
  TWorkerThreadsScheduler scheduler(3, TThreadPriority::tpNormal, "Socket Thread", false, [&](TSystemThread* thread) {
    char kernel[32] = {};
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    platform::TMutexLock guard(lock);
    fullNames.insert(platform::GetCurrentThreadName());
    kernelNames.insert(kernel);
    EXPECT_EQ(thread->DebugName(), platform::GetCurrentThreadName());
    ++started;
  });
  EXPECT_EQ(scheduler.SystemThreadCount(), 0);

  Trace trace;
  auto job = TracingJob(scheduler, trace, "job");
  job->Work();
  ASSERT_TRUE(trace.WaitFor(1));
  EXPECT_EQ(scheduler.SystemThreadCount(), 3);
  const auto deadline = std::chrono::steady_clock::now() + waitLimit;
  while (started.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  platform::TMutexLock guard(lock);
  EXPECT_EQ(fullNames, (std::set<std::string>{"Socket Thread #1", "Socket Thread #2", "Socket Thread #3"}));
  // The kernel keeps 15 bytes; the object keeps the whole name.
  EXPECT_EQ(kernelNames, (std::set<std::string>{"Socket Thread #"}));
}

TEST(WorkerThreadsScheduler, NullSchedulerIsRefused) {
  try {
    TWorkerThread job(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Scheduler not supplied");
  }
}

class OneThreadScheduler : public ::testing::Test {
protected:
  // Occupies the only thread until the returned gate opens.
  std::unique_ptr<Gate> Occupy() {
    auto gate = std::make_unique<Gate>();
    Gate* raw = gate.get();
    std::promise<void> running;
    Blocker = std::make_unique<TWorkerThread>(&Scheduler);
    Blocker->OnExecute = [raw, &running](TWorkerThread*) {
      running.set_value();
      raw->Pass();
    };
    Blocker->Work();
    running.get_future().wait();
    return gate;
  }

  TWorkerThreadsScheduler Scheduler{1, TThreadPriority::tpNormal, "Test Thread"};
  std::unique_ptr<TWorkerThread> Blocker;
  Trace Steps;
};

TEST_F(OneThreadScheduler, WorkTwiceBeforePickUpRunsOnce) {
  auto gate = Occupy();
  auto job = TracingJob(Scheduler, Steps, "job");
  auto sentinel = TracingJob(Scheduler, Steps, "sentinel");
  job->Work();
  job->Work();
  EXPECT_TRUE(Scheduler.IsWorkerThreadInExecutionQueue(job.get()));
  sentinel->Work();
  gate->Open();
  ASSERT_TRUE(Steps.WaitFor(2));
  // One thread, queue order: a second queueing of job would run before the sentinel.
  EXPECT_EQ(Steps.Get(), (std::vector<std::string>{"job", "sentinel"}));
}

TEST_F(OneThreadScheduler, DelayedJobLetsUndelayedOnesPass) {
  auto gate = Occupy();
  auto delayed = TracingJob(Scheduler, Steps, "delayed");
  auto plain = TracingJob(Scheduler, Steps, "plain");
  const auto queued = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> delayedAt{};
  delayed->OnExecute = [&](TWorkerThread*) {
    delayedAt = std::chrono::steady_clock::now() - queued;
    Steps.Add("delayed");
  };
  delayed->Work(300);
  plain->Work();
  gate->Open();
  ASSERT_TRUE(Steps.WaitFor(2));
  EXPECT_EQ(Steps.Get(), (std::vector<std::string>{"plain", "delayed"}));
  EXPECT_GE(delayedAt.load(), 298ms);  // the 1 ms tick may round the start down
}

TEST_F(OneThreadScheduler, TerminateWaitsForTheRunAndWithdrawsTheJob) {
  Gate inRun;
  Gate release;
  std::atomic<bool> runEnded{false};
  TWorkerThread job(&Scheduler);
  job.OnExecute = [&](TWorkerThread*) {
    inRun.Open();
    release.Pass();
    std::this_thread::sleep_for(20ms);  // the end of the run must not be missed by Terminate
    runEnded = true;
  };
  job.Work();
  inRun.Pass();
  job.Work();  // queued again while running
  std::thread opener([&] { release.Open(); });
  job.Terminate();
  EXPECT_TRUE(runEnded.load());
  EXPECT_FALSE(Scheduler.IsWorkerThreadInExecutionQueue(&job));
  job.Work();  // does nothing now
  EXPECT_FALSE(Scheduler.IsWorkerThreadInExecutionQueue(&job));
  opener.join();
}

TEST_F(OneThreadScheduler, JobThatTerminatesItselfDoesNotWaitForItself) {
  TWorkerThread job(&Scheduler);
  job.OnExecute = [&](TWorkerThread* self) {
    self->Terminate();
    Steps.Add("terminated");
  };
  job.Work();
  ASSERT_TRUE(Steps.WaitFor(1));
  EXPECT_TRUE(job.Terminated());
}

TEST(WorkerThreadsScheduler, JobOutlivingItsSchedulerIsHarmless) {
  auto scheduler = std::make_unique<TWorkerThreadsScheduler>(2, TThreadPriority::tpNormal, "Short");
  Trace trace;
  auto job = TracingJob(*scheduler, trace, "job");
  job->Work();
  ASSERT_TRUE(trace.WaitFor(1));
  scheduler.reset();
  job->Work();
  job->Terminate();
  EXPECT_EQ(trace.Get().size(), 1u);
}

// A pipe whose read end a scheduler watches; Poke makes it readable once.
class WatchedPipe {
public:
  WatchedPipe() { EXPECT_EQ(::pipe(Ends), 0); }
  ~WatchedPipe() {
    ::close(Ends[0]);
    ::close(Ends[1]);
  }
  WatchedPipe(const WatchedPipe&) = delete;
  WatchedPipe& operator=(const WatchedPipe&) = delete;
  int ReadEnd() const { return Ends[0]; }
  void Poke() const { EXPECT_EQ(::write(Ends[1], "x", 1), 1); }
  void Drain() const {
    char byte = 0;
    EXPECT_EQ(::read(Ends[0], &byte, 1), 1);
  }

private:
  int Ends[2] = {-1, -1};
};

// The readiness of a watched descriptor reaches the job its handler queues on
// the thread it woke, with no other thread woken to pass it on; a watch fires
// once per arming.
TEST(WorkerThreadsScheduler, AWatchedDescriptorRunsItsHandlerAndTheJobItQueuesOnOneThread) {
  TWorkerThreadsScheduler scheduler(2, TThreadPriority::tpNormal, "Watching");
  WatchedPipe pipe;
  Trace trace;
  std::atomic<std::thread::id> handlerThread{};
  std::atomic<std::thread::id> jobThread{};
  TWorkerThread job(&scheduler);
  job.OnExecute = [&](TWorkerThread*) {
    jobThread = std::this_thread::get_id();
    trace.Add("job");
  };
  const TDescriptorWaiter waiter = scheduler.DescriptorWaiter();
  const auto watch = waiter.Watch(pipe.ReadEnd(), POLLIN, [&](short revents) {
    handlerThread = std::this_thread::get_id();
    pipe.Drain();
    trace.Add((revents & POLLIN) != 0 ? "ready" : "other");
    job.Work();
  });
  ASSERT_NE(watch, nullptr);
  for (int round = 0; round < 20; ++round) {
    pipe.Poke();
    ASSERT_TRUE(trace.WaitFor(static_cast<std::size_t>(2 * round + 2)));
    EXPECT_EQ(jobThread.load(), handlerThread.load()) << "round " << round;
    // Disarmed after its handler: a poke waits until the watch is armed again.
    pipe.Poke();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(trace.Get().size(), static_cast<std::size_t>(2 * round + 2));
    pipe.Drain();
    TDescriptorWaiter::Rearm(watch);
  }
  TDescriptorWaiter::End(watch);
  pipe.Poke();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(trace.Get().size(), 40u);
  EXPECT_EQ(trace.Get().front(), "ready");
  job.Terminate();
  // An empty waiter watches nothing.
  EXPECT_EQ(TDescriptorWaiter().Watch(pipe.ReadEnd(), POLLIN, [](short) {}), nullptr);
}

// A job that blocks the thread that was watching does not stop the watching:
// an idle thread takes the role over, and the other watch still fires.
TEST(WorkerThreadsScheduler, AJobThatBlocksTheWatchingThreadLeavesTheWatchingToAnother) {
  TWorkerThreadsScheduler scheduler(2, TThreadPriority::tpNormal, "Watching");
  WatchedPipe first;
  WatchedPipe second;
  Gate gate;
  Trace trace;
  TWorkerThread blocker(&scheduler);
  blocker.OnExecute = [&](TWorkerThread*) {
    trace.Add("blocking");
    gate.Pass();
  };
  const TDescriptorWaiter waiter = scheduler.DescriptorWaiter();
  const auto firstWatch = waiter.Watch(first.ReadEnd(), POLLIN, [&](short) {
    first.Drain();
    blocker.Work();
  });
  const auto secondWatch = waiter.Watch(second.ReadEnd(), POLLIN, [&](short) {
    second.Drain();
    trace.Add("second");
  });
  first.Poke();
  ASSERT_TRUE(trace.WaitFor(1));
  second.Poke();
  ASSERT_TRUE(trace.WaitFor(2));
  EXPECT_EQ(trace.Get(), (std::vector<std::string>{"blocking", "second"}));
  gate.Open();
  TDescriptorWaiter::End(firstWatch);
  TDescriptorWaiter::End(secondWatch);
  blocker.Terminate();
}

// Ending a watch waits for its handler under way on another thread (so the
// descriptor and what the handler uses may go afterwards) and no handler
// starts after it; from inside the handler it does not wait for itself.
TEST(WorkerThreadsScheduler, EndingAWatchWaitsForItsHandlerAndNoneStartsAfter) {
  TWorkerThreadsScheduler scheduler(2, TThreadPriority::tpNormal, "Watching");
  WatchedPipe pipe;
  Gate gate;
  std::promise<void> entered;
  std::atomic<int> calls{0};
  std::atomic<bool> handlerDone{false};
  const TDescriptorWaiter waiter = scheduler.DescriptorWaiter();
  const auto watch = waiter.Watch(pipe.ReadEnd(), POLLIN, [&](short) {
    if (++calls == 1) entered.set_value();
    gate.Pass();
    handlerDone = true;
  });
  pipe.Poke();
  entered.get_future().wait();
  auto ending = std::async(std::launch::async, [&] { TDescriptorWaiter::End(watch); });
  EXPECT_EQ(ending.wait_for(50ms), std::future_status::timeout);
  gate.Open();
  ASSERT_EQ(ending.wait_for(waitLimit), std::future_status::ready);
  EXPECT_TRUE(handlerDone.load());
  TDescriptorWaiter::Rearm(watch);  // ended: stays so
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), 1);

  WatchedPipe own;
  std::promise<void> endedInside;
  std::shared_ptr<TDescriptorWatch> self;
  // Set before the poke that lets the handler run.
  self = waiter.Watch(own.ReadEnd(), POLLIN, [&](short) {
    TDescriptorWaiter::End(self);
    endedInside.set_value();
  });
  own.Poke();
  EXPECT_EQ(endedInside.get_future().wait_for(waitLimit), std::future_status::ready);
}

class ExecuteThreadTest : public OneThreadScheduler {
protected:
  // Occupies the executor with a call that waits for the returned gate.
  std::unique_ptr<Gate> OccupyExecutor() {
    auto gate = std::make_unique<Gate>();
    Gate* raw = gate.get();
    std::promise<void> running;
    Executor.ThreadExecute([raw, &running] {
      running.set_value();
      raw->Pass();
    });
    running.get_future().wait();
    return gate;
  }

  TWorkerExecuteThread Executor{&Scheduler};
};

TEST_F(ExecuteThreadTest, CallsRunInOrderPriorityFirstAndAThrowingCallStopsNothing) {
  auto gate = OccupyExecutor();
  Executor.ThreadExecute([&] { Steps.Add("a"); });
  Executor.ThreadExecute([&] {
    Steps.Add("throws");
    throw std::runtime_error("dropped");
  });
  Executor.ThreadExecute([&] { Steps.Add("b"); });
  Executor.ThreadExecute([&] { Steps.Add("urgent"); }, true);
  gate->Open();
  ASSERT_TRUE(Steps.WaitFor(4));
  EXPECT_EQ(Steps.Get(), (std::vector<std::string>{"urgent", "a", "throws", "b"}));
}

TEST_F(ExecuteThreadTest, SyncCallWaitsForItsRunAndCancelReleasesWaiters) {
  EXPECT_TRUE(Executor.ThreadSyncExecute([&] { Steps.Add("sync"); }));
  EXPECT_EQ(Steps.Get(), (std::vector<std::string>{"sync"}));

  // From inside a call, a sync call runs at once instead of waiting for itself.
  EXPECT_TRUE(Executor.ThreadSyncExecute([&] {
    Executor.ThreadSyncExecute([&] { Steps.Add("nested"); });
  }));
  EXPECT_EQ(Steps.Get().back(), "nested");

  auto gate = OccupyExecutor();
  auto waiter = std::async(std::launch::async, [&] { return Executor.ThreadSyncExecute([&] { Steps.Add("never"); }); });
  const auto deadline = std::chrono::steady_clock::now() + waitLimit;
  while (Executor.PendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  Executor.CancelPending();
  ASSERT_EQ(waiter.wait_for(waitLimit), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  EXPECT_TRUE(Executor.CancelSignalled());
  gate->Open();
  // The gate must outlive the call that waits on it.
  EXPECT_TRUE(Executor.ThreadSyncExecute([] {}));
}

TEST(WorkerExecuteThread, DestroyingTheExecutorDropsCallsNotStarted) {
  TWorkerThreadsScheduler scheduler(1, TThreadPriority::tpNormal, "Test Thread");
  Gate gate;
  std::promise<void> running;
  std::atomic<int> ran{0};
  auto executor = std::make_unique<TWorkerExecuteThread>(&scheduler);
  executor->ThreadExecute([&] {
    running.set_value();
    gate.Pass();
  });
  running.get_future().wait();
  executor->ThreadExecute([&] { ++ran; });
  executor->ThreadExecute([&] { ++ran; }, true);
  // The running call ends only once the destructor has begun (the executor
  // is withdrawn): the two calls still queued must then never start, however
  // late this thread gets there.
  const TWorkerExecuteThread* ending = executor.get();
  std::thread opener([&] {
    EXPECT_TRUE(testing::WaitUntil([&] { return ending->Terminated(); }));
    gate.Open();
  });
  executor.reset();  // waits for the running call, drops the two others
  opener.join();
  EXPECT_EQ(ran.load(), 0);
}

// The one way code above platform/ starts a thread: named, what escapes it
// caught, and waited for by its owner.
TEST(ProcThread, RunsItsProcedureNamedAndTheDestructorWaitsForIt) {
  Gate gate;
  std::promise<std::string> name;
  std::atomic<bool> ended{false};
  auto thread = std::make_unique<TProcThread>("Database watchdog", [&] {
    name.set_value(platform::GetCurrentThreadName());
    gate.Pass();
    ended = true;
  });
  EXPECT_EQ(name.get_future().get(), "Database watchdog");
  EXPECT_EQ(thread->DebugName(), "Database watchdog");
  // The procedure ends only once the destructor has begun, so the destructor
  // always has something to wait for, however late this thread gets there.
  const TProcThread* ending = thread.get();
  std::thread opener([&] {
    EXPECT_TRUE(testing::WaitUntil([&] { return ending->Terminated(); }));
    gate.Open();
  });
  thread.reset();
  EXPECT_TRUE(ended.load()) << "the destructor returned before the procedure ended";
  opener.join();

  // A procedure that throws ends its thread, not the process; a thread made
  // suspended runs nothing until Start.
  std::atomic<bool> ran{false};
  TProcThread throwing("Thrower", [&] {
    ran = true;
    throw std::runtime_error("lost");
  }, true);
  EXPECT_FALSE(ran.load());
  throwing.Start();
  throwing.WaitFor();
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace sentrova::core
