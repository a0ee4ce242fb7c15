#include "core/ServiceTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/ThreadName.h"
#include "platform/ThreadSafety.h"
#include "platform/TickCount.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/Waiting.h"

namespace sentrova::core {
namespace {

using namespace std::chrono_literals;
using platform::ThreadMessageQueue;

using sentrova::testing::kWaitLimit;
using sentrova::testing::PumpUntil;

std::atomic<std::uint32_t> fakeNow{0};
std::uint32_t FakeTicks() { return fakeNow.load(); }

// A thread that runs its own message loop, for timers that must belong to a
// thread other than the test's.
class LoopThread {
public:
  LoopThread() {
    std::promise<void> ready;
    Thread = std::thread([this, &ready] {
      Queue = ThreadMessageQueue::Current();
      Handle = platform::AllocateMessageHandle({});
      ready.set_value();
      Queue->Run();
    });
    ready.get_future().wait();
  }
  ~LoopThread() {
    Queue->Quit();
    Thread.join();
  }

  // Runs work on the loop thread and waits for its result.
  template <class F>
  auto Invoke(F work) -> decltype(work()) {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto result = task->get_future();
    if (!platform::PostProcedureTo(Handle, [task] { (*task)(); })) throw std::runtime_error("loop thread gone");
    return result.get();
  }

  std::thread::id Id() const { return Thread.get_id(); }

private:
  std::thread Thread;
  std::shared_ptr<ThreadMessageQueue> Queue;
  platform::MessageHandle Handle = 0;
};

struct Firing {
  std::uint32_t Tick;
  std::thread::id Thread;
  TServiceTimer* Sender;
};

// Runs the manager against a fake clock. A probe timer on a thread of its own
// fires on every manager pass; counting its firings tells the test when the
// manager has polled everything after a change of the clock, without sleeping.
class ServiceTimerTest : public ::testing::Test {
protected:
  static constexpr std::uint32_t T = 1'000'000;

  void SetUp() override {
    fakeNow = T;
    StartServiceTimerThread();
    Probe = ProbeThread.Invoke([this] {
      TServiceTimer* probe = CreateServiceTimer();
      probe->SetInterval(0);
      probe->SetOnTimer([this](TServiceTimer*) {
        {
          platform::TMutexLock guard(ProbeLock);
          ++ProbeCount;
        }
        ProbeSignal.notify_all();
      });
      probe->SetEnabled(true);
      return probe;
    });
    ASSERT_NE(Probe, nullptr);
  }

  void TearDown() override {
    // Timers a failed test left behind must not fire into a later test.
    for (TServiceTimer* timer : Owned) FreeServiceTimer(timer);
    ProbeThread.Invoke([this] { FreeServiceTimer(Probe); });
    StopServiceTimerThread();
  }

  // Waits until the manager has run at least one whole pass that started after
  // this call: four probe firings, each posted on a later pass than the one
  // before and only after the previous one was handled.
  bool ManagerPassed() {
    platform::TUniqueLock guard(ProbeLock);
    const int target = ProbeCount + 4;
    return ProbeSignal.wait_for(guard.Native(), kWaitLimit, [&]() REQUIRES(ProbeLock) { return ProbeCount >= target; });
  }

  // Sets the clock, lets the manager see it, then runs what it posted to this thread.
  void AdvanceTo(std::uint32_t tick) {
    fakeNow = tick;
    ASSERT_TRUE(ManagerPassed());
    ThreadMessageQueue::Current()->ProcessMessages();
  }

  // A timer of the test thread whose firings are recorded in Firings.
  TServiceTimer* MakeTimer(std::uint32_t interval) {
    TServiceTimer* timer = CreateServiceTimer();
    EXPECT_NE(timer, nullptr);
    timer->SetInterval(interval);
    timer->SetOnTimer(Record());
    Owned.push_back(timer);
    return timer;
  }
  TServiceTimerEvent Record() {
    return [this](TServiceTimer* sender) {
      Firings.push_back({platform::GetTickCount(), std::this_thread::get_id(), sender});
    };
  }
  void Free(TServiceTimer* timer) {
    Owned.erase(std::remove(Owned.begin(), Owned.end(), timer), Owned.end());
    FreeServiceTimer(timer);
  }

  std::vector<std::uint32_t> FiringTicks() const {
    std::vector<std::uint32_t> ticks;
    for (const Firing& firing : Firings) ticks.push_back(firing.Tick);
    return ticks;
  }

  platform::ScopedTickSource Clock{&FakeTicks};
  LoopThread ProbeThread;
  TServiceTimer* Probe = nullptr;
  platform::TMutex ProbeLock;
  std::condition_variable ProbeSignal;
  int ProbeCount GUARDED_BY(ProbeLock) = 0;

  std::vector<TServiceTimer*> Owned;
  std::vector<Firing> Firings;  // written by handlers on the test thread only
};

TEST_F(ServiceTimerTest, FiresOnTheCreatingThreadOneIntervalAfterEnablingThenFromPostToPost) {
  TServiceTimer* timer = MakeTimer(5000);
  EXPECT_EQ(timer->Interval(), 5000u);
  EXPECT_FALSE(timer->Enabled());
  timer->SetEnabled(true);

  AdvanceTo(T + 4999);
  EXPECT_TRUE(Firings.empty());
  AdvanceTo(T + 5000);
  ASSERT_EQ(Firings.size(), 1u);
  EXPECT_EQ(Firings[0].Tick, T + 5000);
  EXPECT_EQ(Firings[0].Thread, std::this_thread::get_id());
  EXPECT_EQ(Firings[0].Sender, timer);

  AdvanceTo(T + 9999);
  EXPECT_EQ(Firings.size(), 1u);
  AdvanceTo(T + 10000);
  EXPECT_EQ(FiringTicks(), (std::vector<std::uint32_t>{T + 5000, T + 10000}));
  Free(timer);
}

TEST_F(ServiceTimerTest, TimerMadeOnAnotherThreadRunsItsHandlerThere) {
  LoopThread owner;
  std::promise<std::pair<std::thread::id, std::string>> fired;
  TServiceTimer* timer = owner.Invoke([&] {
    TServiceTimer* made = CreateServiceTimer();
    made->SetInterval(100);
    made->SetOnTimer([&fired](TServiceTimer* self) {
      self->SetEnabled(false);
      fired.set_value({std::this_thread::get_id(), platform::GetCurrentThreadName()});
    });
    made->SetEnabled(true);
    return made;
  });

  fakeNow = T + 100;
  auto result = fired.get_future();
  ASSERT_EQ(result.wait_for(kWaitLimit), std::future_status::ready);
  const auto [thread, name] = result.get();
  EXPECT_EQ(thread, owner.Id());
  EXPECT_NE(name, ServiceTimerThreadName);
  owner.Invoke([timer] { FreeServiceTimer(timer); });
}

TEST_F(ServiceTimerTest, SlowHandlerDelaysTheNextFiringWithoutCatchingUp) {
  TServiceTimer* timer = MakeTimer(1000);
  timer->SetOnTimer([this](TServiceTimer*) {
    Firings.push_back({platform::GetTickCount(), std::this_thread::get_id(), nullptr});
    if (Firings.size() < 3) {
      // The handler takes 3000 ms, while the manager keeps polling.
      fakeNow += 3000;
      ASSERT_TRUE(ManagerPassed());
    }
  });
  timer->SetEnabled(true);

  fakeNow = T + 1000;
  ASSERT_TRUE(PumpUntil([&] { return Firings.size() >= 3; }));
  AdvanceTo(T + 7999);
  EXPECT_EQ(FiringTicks(), (std::vector<std::uint32_t>{T + 1000, T + 4000, T + 7000}));
  Free(timer);
}

TEST_F(ServiceTimerTest, NoFurtherPostWhileAFiringIsPending) {
  TServiceTimer* timer = MakeTimer(1000);
  timer->SetEnabled(true);

  // Two intervals and more pass without this thread pumping its queue.
  fakeNow = T + 1000;
  ASSERT_TRUE(ManagerPassed());
  fakeNow = T + 5000;
  ASSERT_TRUE(ManagerPassed());
  ThreadMessageQueue::Current()->ProcessMessages();
  EXPECT_EQ(Firings.size(), 1u);

  // Handled: the next period counts from the post at T + 1000, so it is due now.
  AdvanceTo(T + 5000);
  EXPECT_EQ(FiringTicks(), (std::vector<std::uint32_t>{T + 5000, T + 5000}));
  AdvanceTo(T + 5999);
  EXPECT_EQ(Firings.size(), 2u);
  Free(timer);
}

// Interval 1000, enabled at the case's start; 600 ms later something changes.
struct PeriodCase {
  const char* Name;
  std::function<void(TServiceTimer*)> Change;
  std::optional<std::uint32_t> FirstDue;  // after the start; none: never fires
};

TEST_F(ServiceTimerTest, PeriodRestartsOnlyWhenEnabledChanges) {
  const std::vector<PeriodCase> cases = {
      {"enabled again with the same value", [](TServiceTimer* t) { t->SetEnabled(true); }, 1000},
      {"disabled and enabled", [](TServiceTimer* t) { t->SetEnabled(false); t->SetEnabled(true); }, 1600},
      {"disabled", [](TServiceTimer* t) { t->SetEnabled(false); }, std::nullopt},
      {"interval shortened below the time passed", [](TServiceTimer* t) { t->SetInterval(500); }, 600},
      {"interval lengthened", [](TServiceTimer* t) { t->SetInterval(2000); }, 2000},
  };
  std::uint32_t start = T;
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts later than the last one ended: the clock never runs back.
    start += 1'000'000;
    fakeNow = start;
    Firings.clear();
    TServiceTimer* timer = MakeTimer(1000);
    timer->SetEnabled(true);

    AdvanceTo(start + 600);
    c.Change(timer);
    if (!c.FirstDue) {
      AdvanceTo(start + 100000);
      EXPECT_TRUE(Firings.empty());
    } else {
      const std::uint32_t due = start + *c.FirstDue;
      if (*c.FirstDue > 600) {
        AdvanceTo(due - 1);
        EXPECT_TRUE(Firings.empty());
      }
      AdvanceTo(due);
      EXPECT_EQ(FiringTicks(), std::vector<std::uint32_t>{due});
    }
    Free(timer);
  }
}

TEST_F(ServiceTimerTest, TimerWithoutHandlerIsNeverPosted) {
  TServiceTimer* timer = MakeTimer(1000);
  timer->SetOnTimer(nullptr);
  timer->SetEnabled(true);
  AdvanceTo(T + 5000);

  // Had a post been made without a handler it would have restarted the
  // period; as none was, the timer is due the moment it gets one.
  timer->SetOnTimer(Record());
  AdvanceTo(T + 5000);
  EXPECT_EQ(FiringTicks(), std::vector<std::uint32_t>{T + 5000});
  Free(timer);
}

TEST_F(ServiceTimerTest, HandlerExceptionsAreDroppedAndTheTimerKeepsRunning) {
  TServiceTimer* timer = MakeTimer(1000);
  int calls = 0;
  timer->SetOnTimer([&calls](TServiceTimer*) {
    ++calls;
    throw std::runtime_error("handler failed");
  });
  timer->SetEnabled(true);

  AdvanceTo(T + 1000);
  EXPECT_EQ(calls, 1);
  AdvanceTo(T + 2000);
  EXPECT_EQ(calls, 2);
  Free(timer);
}

TEST_F(ServiceTimerTest, OnlyTheTimerMessageRunsTheHandler) {
  TServiceTimer* timer = MakeTimer(1000);
  timer->SetEnabled(true);
  ASSERT_NE(timer->Handle(), 0u);
  for (std::uint32_t msg : {0u, 1u, ServiceTimerMessage + 1}) EXPECT_TRUE(platform::PostMessageTo(timer->Handle(), msg));
  ThreadMessageQueue::Current()->ProcessMessages();
  EXPECT_TRUE(Firings.empty());

  AdvanceTo(T + 1000);
  EXPECT_EQ(FiringTicks(), std::vector<std::uint32_t>{T + 1000});
  Free(timer);
}

enum class FreedBy { FreeServiceTimer, ItsHandler, DroppedHandle };

struct FreeCase {
  const char* Name;
  FreedBy How;
  bool FiringQueued;  // when not freed by its handler: freed after a post, before pumping
};

TEST_F(ServiceTimerTest, FreedTimerRunsNothingMoreAndIsFreedByTheManager) {
  const std::vector<FreeCase> cases = {
      {"freed right after creation", FreedBy::FreeServiceTimer, false},
      {"freed while a firing is queued", FreedBy::FreeServiceTimer, true},
      {"freed by its own handler", FreedBy::ItsHandler, false},
      {"owning handle dropped right after creation", FreedBy::DroppedHandle, false},
      {"owning handle dropped while a firing is queued", FreedBy::DroppedHandle, true},
  };
  for (const FreeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::uint32_t start = fakeNow + 1'000'000;  // the clock never runs back
    fakeNow = start;
    Firings.clear();
    // The handler's captures die with the timer object.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    TServiceTimerPtr handle = MakeServiceTimer();
    ASSERT_NE(handle, nullptr);
    TServiceTimer* timer = c.How == FreedBy::DroppedHandle ? handle.get() : handle.release();
    timer->SetOnTimer([this, token, c](TServiceTimer* sender) {
      Firings.push_back({platform::GetTickCount(), std::this_thread::get_id(), sender});
      if (c.How == FreedBy::ItsHandler) FreeServiceTimer(sender);
    });
    token.reset();

    if (c.How == FreedBy::ItsHandler) {
      timer->SetEnabled(true);
      AdvanceTo(start + 1000);
      EXPECT_EQ(Firings.size(), 1u);
    } else {
      if (c.FiringQueued) {
        timer->SetEnabled(true);
        fakeNow = start + 1000;
        ASSERT_TRUE(ManagerPassed());  // posted, not yet handled
      }
      if (c.How == FreedBy::DroppedHandle) {
        handle.reset();
      } else {
        FreeServiceTimer(timer);
      }
      ThreadMessageQueue::Current()->ProcessMessages();
      EXPECT_TRUE(Firings.empty());
    }
    ASSERT_TRUE(ManagerPassed());
    EXPECT_TRUE(alive.expired());
  }
}

TEST_F(ServiceTimerTest, TickCounterWrapNeitherStopsNorHastensTheTimer) {
  fakeNow = 0xFFFFFFFFu - 1499;  // 1500 ms before the wrap
  TServiceTimer* timer = MakeTimer(1000);
  timer->SetEnabled(true);

  AdvanceTo(0xFFFFFFFFu - 500);
  EXPECT_TRUE(Firings.empty());
  AdvanceTo(0xFFFFFFFFu - 499);
  ASSERT_EQ(Firings.size(), 1u);

  // The next one is due exactly 1000 ms later, past the wrap: at tick 500 by
  // the modular difference (a difference one less after the wrap would wait
  // for 501).
  AdvanceTo(499);
  EXPECT_EQ(Firings.size(), 1u);
  AdvanceTo(500);
  EXPECT_EQ(FiringTicks(), (std::vector<std::uint32_t>{0xFFFFFFFFu - 499, 500}));
  Free(timer);
}

TEST(ServiceTimerManagerTest, StopJoinsTheThreadAndFreesTimersQueuedForRemoval) {
  // The manager names its thread once it runs, and the kernel may list a
  // joined thread for a moment longer: wait for the count rather than read it once.
  const auto managerThreads = [](int expected) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (testing::ProcessThreadsNamed(ServiceTimerThreadName) != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  ASSERT_TRUE(managerThreads(0));
  EXPECT_EQ(CreateServiceTimer(), nullptr);
  EXPECT_EQ(MakeServiceTimer(), nullptr);

  StartServiceTimerThread();
  EXPECT_TRUE(managerThreads(1));

  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  TServiceTimer* timer = CreateServiceTimer();
  ASSERT_NE(timer, nullptr);
  timer->SetOnTimer([token](TServiceTimer*) {});
  token.reset();
  FreeServiceTimer(timer);

  StopServiceTimerThread();
  EXPECT_TRUE(alive.expired());
  EXPECT_TRUE(managerThreads(0));
  EXPECT_EQ(CreateServiceTimer(), nullptr);
  FreeServiceTimer(nullptr);
  StopServiceTimerThread();  // a second stop does nothing
}

}  // namespace
}  // namespace sentrova::core
