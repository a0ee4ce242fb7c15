// The thread timer and the shared timer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/exec/SharedTimer.h"
#include "net/exec/ThreadTimer.h"
#include "platform/MessageQueue.h"
#include "platform/TickCount.h"
#include "tests/support/Waiting.h"

namespace sentrova::net {
namespace {

using namespace std::chrono_literals;
using platform::ThreadMessageQueue;

using sentrova::testing::PumpUntil;
using sentrova::testing::WaitUntil;

// A tick counter that the test moves by hand, from 100 ms before the wrap,
// and the ticks it read at each firing. A timer waits out its interval on the
// real clock and then reads the counter again, so each step is seen within
// one interval.
std::atomic<std::uint32_t> steppedTicks{0};
std::uint32_t SteppedTicks() { return steppedTicks.load(); }
constexpr std::uint32_t kBeforeTheWrap = 0xFFFFFFFFu - 99;

// Moves the counter to one interval past the start (the timer was enabled at
// kBeforeTheWrap) and waits for the first firing, however late the timer's
// thread comes to it: were the counter moved on meanwhile, a thread that
// stalled would read the wrap before its first firing.
bool StepToTheFirstFiring(std::uint32_t interval, const std::function<bool()>& waitForFirst) {
  steppedTicks = kBeforeTheWrap + interval;
  return waitForFirst();
}

// Moves the counter on 10 ms at a time until the count of firings reaches
// count; false when no firing came within 100 steps.
bool StepUntil(const std::function<int()>& firings, int count, const std::function<void()>& pump) {
  for (int step = 0; step < 100 && firings() < count; ++step) {
    steppedTicks += 10;
    const auto until = std::chrono::steady_clock::now() + 50ms;
    while (firings() < count && std::chrono::steady_clock::now() < until) pump();
  }
  return firings() >= count;
}

// The firings came one interval or more apart, and the wrap lies among them.
void ExpectFiringsAcrossTheWrap(const std::vector<std::uint32_t>& ticks, std::uint32_t interval) {
  ASSERT_GE(ticks.size(), 2u);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_GE(static_cast<std::uint32_t>(ticks[i] - ticks[i - 1]), interval) << "firing " << i;
  }
  EXPECT_GE(ticks.front(), kBeforeTheWrap);
  EXPECT_LT(ticks.back(), kBeforeTheWrap);
}

TEST(ThreadTimer, FiresOnItsOwnThreadOnlyWhileEnabled) {
  std::atomic<int> fired{0};
  std::atomic<std::thread::id> firedOn{};
  TThreadTimer timer(TThreadTimerPrecision::pcMedium, "Test Timer");
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  timer.SetInterval(50);
  timer.SetOnTimer([&](TThreadTimer*) {
    firedOn = std::this_thread::get_id();
    ++fired;
  });
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(fired.load(), 0);  // disabled

  const auto enabled = std::chrono::steady_clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return fired.load() >= 1; }));
  // One full interval first (the 1 ms tick may round the start down).
  EXPECT_GE(std::chrono::steady_clock::now() - enabled, 48ms);
  EXPECT_EQ(firedOn.load(), timer.ThreadID());
  ASSERT_TRUE(WaitUntil([&] { return fired.load() >= 3; }));
  timer.SetEnabled(false);
  const int atStop = fired.load();
  std::this_thread::sleep_for(150ms);
  EXPECT_LE(fired.load(), atStop + 1);  // at most a firing already under way
}

TEST(ThreadTimer, HandlerExceptionsAndATickWrapDoNotStallIt) {
  steppedTicks = kBeforeTheWrap;
  platform::ScopedTickSource clock(&SteppedTicks);
  std::mutex lock;
  std::vector<std::uint32_t> ticks;
  const auto firings = [&] {
    std::lock_guard guard(lock);
    return static_cast<int>(ticks.size());
  };
  TThreadTimer timer(TThreadTimerPrecision::pcHighest, "Wrap Timer");
  timer.SetInterval(40);
  timer.SetOnTimer([&](TThreadTimer*) {
    {
      std::lock_guard guard(lock);
      ticks.push_back(platform::GetTickCount());
    }
    throw std::runtime_error("dropped");
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(StepToTheFirstFiring(40, [&] { return WaitUntil([&] { return firings() >= 1; }); }));
  // Six firings span the wrap; every handler throws, and the timer goes on.
  for (int count = 2; count <= 6; ++count) {
    ASSERT_TRUE(StepUntil(firings, count, [] { std::this_thread::sleep_for(2ms); })) << "firing " << count;
  }
  timer.SetEnabled(false);
  std::lock_guard guard(lock);
  ExpectFiringsAcrossTheWrap(ticks, 40);
}

class SharedTimerTest : public ::testing::Test {
protected:
  void SetUp() override { StartSharedTimerScheduler(); }
  void TearDown() override {
    Timer.reset();
    StopSharedTimerScheduler();
  }

  TSharedTimerPtr Timer = MakeSharedTimer();
  std::vector<std::thread::id> Firings;  // written on the test thread only
};

TEST_F(SharedTimerTest, FiresOnTheCreatingThread) {
  Timer->SetInterval(30);
  Timer->SetOnTimer([this](TSharedTimer*) { Firings.push_back(std::this_thread::get_id()); });
  const auto started = std::chrono::steady_clock::now();
  Timer->Start();
  ASSERT_TRUE(PumpUntil([&] { return Firings.size() >= 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 87ms);  // the 1 ms tick may round each start down
  for (const auto& id : Firings) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SharedTimerTest, StoppedWhileAFiringIsQueuedRunsNoHandlerAndFiresAgainAfterStart) {
  Timer->SetInterval(20);
  Timer->SetOnTimer([this](TSharedTimer*) { Firings.push_back(std::this_thread::get_id()); });
  Timer->Start();
  // Let a firing be queued without pumping, then stop before it is handled.
  std::this_thread::sleep_for(100ms);
  Timer->Stop();
  ThreadMessageQueue::Current()->ProcessMessages();
  EXPECT_TRUE(Firings.empty());
  // The pending mark was cleared: started again, it fires.
  Timer->Start();
  ASSERT_TRUE(PumpUntil([&] { return !Firings.empty(); }));
}

TEST_F(SharedTimerTest, TickWrapDoesNotStallIt) {
  steppedTicks = kBeforeTheWrap;
  platform::ScopedTickSource clock(&SteppedTicks);
  std::vector<std::uint32_t> ticks;  // written on the test thread only
  Timer->SetInterval(40);
  Timer->SetOnTimer([&](TSharedTimer*) { ticks.push_back(platform::GetTickCount()); });
  Timer->Start();
  const auto firings = [&] { return static_cast<int>(ticks.size()); };
  ASSERT_TRUE(StepToTheFirstFiring(40, [&] { return PumpUntil([&] { return firings() >= 1; }); }));
  for (int count = 2; count <= 6; ++count) {
    ASSERT_TRUE(StepUntil(firings, count, [] { ThreadMessageQueue::Current()->WaitAndProcess(2ms); }))
        << "firing " << count;
  }
  Timer->Stop();
  ExpectFiringsAcrossTheWrap(ticks, 40);
}

// A restart wakes the scheduler only when the timer is due before its next
// wake-up: the one restarted over and over (a watchdog per frame) waits out
// its interval from the last restart, and one due before the scheduler's
// long wait still fires in time. The counter moves only when the test moves
// it, so a slow machine cannot make the restarts late.
TEST_F(SharedTimerTest, RestartedItWaitsFromTheLastRestartAndOneDueSoonerWakesTheScheduler) {
  steppedTicks = 1000;
  platform::ScopedTickSource clock(&SteppedTicks);
  Timer->SetInterval(1000);
  Timer->SetOnTimer([this](TSharedTimer*) { Firings.push_back(std::this_thread::get_id()); });
  Timer->Start();
  // 1500 ms of restarts 100 ms apart, as long on the real clock, which the
  // scheduler's waits run on.
  for (int restart = 0; restart < 15; ++restart) {
    steppedTicks += 100;
    Timer->Stop();
    Timer->Start();
    ThreadMessageQueue::Current()->WaitAndProcess(100ms);
  }
  EXPECT_TRUE(Firings.empty());
  steppedTicks += 1000;
  ASSERT_TRUE(PumpUntil([&] { return !Firings.empty(); }));

  TSharedTimerPtr slow = MakeSharedTimer();
  slow->SetInterval(60000);
  slow->Start();
  Timer->Stop();
  Timer->SetInterval(30);  // a change of interval wakes the scheduler itself
  ThreadMessageQueue::Current()->WaitAndProcess(50ms);  // the scheduler now sleeps for the slow one
  Firings.clear();
  Timer->Start();
  steppedTicks += 30;
  // Within the wait's limit, far short of the slow one's minute.
  ASSERT_TRUE(PumpUntil([&] { return !Firings.empty(); }));
}

TEST(SharedTimer, WithoutASchedulerItOnlyStoresAndIsFreedAtOnce) {
  TSharedTimerPtr timer = MakeSharedTimer();
  bool fired = false;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TSharedTimer*) { fired = true; });
  timer->Start();
  EXPECT_TRUE(timer->Enabled());
  std::this_thread::sleep_for(30ms);
  ThreadMessageQueue::Current()->ProcessMessages();
  EXPECT_FALSE(fired);
  timer.reset();
}

}  // namespace
}  // namespace sentrova::net
