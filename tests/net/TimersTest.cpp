// The thread timer and the shared timer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

// A tick counter that runs at real speed but wraps 300 ms after the test starts.
std::atomic<std::int64_t> wrapOffset{0};
std::uint32_t WrappingTicks() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  return static_cast<std::uint32_t>(now + wrapOffset.load());
}
void WrapIn300ms() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  wrapOffset = static_cast<std::int64_t>(0x100000000LL - 300) - now;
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
  WrapIn300ms();
  platform::ScopedTickSource clock(&WrappingTicks);
  std::atomic<int> fired{0};
  TThreadTimer timer(TThreadTimerPrecision::pcHighest, "Wrap Timer");
  timer.SetInterval(40);
  timer.SetOnTimer([&](TThreadTimer*) {
    ++fired;
    throw std::runtime_error("dropped");
  });
  timer.SetEnabled(true);
  // 600 ms span the wrap at 300 ms; the timer keeps firing after it.
  ASSERT_TRUE(WaitUntil([&] { return platform::GetTickCount() > 300 && platform::GetTickCount() < 0x80000000u; }));
  const int atWrap = fired.load();
  EXPECT_GE(atWrap, 2);
  ASSERT_TRUE(WaitUntil([&] { return fired.load() >= atWrap + 3; }));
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
  WrapIn300ms();
  platform::ScopedTickSource clock(&WrappingTicks);
  int fired = 0;
  Timer->SetInterval(40);
  Timer->SetOnTimer([&](TSharedTimer*) { ++fired; });
  Timer->Start();
  ASSERT_TRUE(PumpUntil([&] { return platform::GetTickCount() > 300 && platform::GetTickCount() < 0x80000000u; }));
  const int atWrap = fired;
  EXPECT_GE(atWrap, 2);
  ASSERT_TRUE(PumpUntil([&] { return fired >= atWrap + 3; }));
}

// A restart wakes the scheduler only when the timer is due before its next
// wake-up: the one restarted over and over (a watchdog per frame) waits out
// its interval from the last restart, and one due before the scheduler's
// long wait still fires in time.
TEST_F(SharedTimerTest, RestartedItWaitsFromTheLastRestartAndOneDueSoonerWakesTheScheduler) {
  Timer->SetInterval(1000);
  Timer->SetOnTimer([this](TSharedTimer*) { Firings.push_back(std::this_thread::get_id()); });
  Timer->Start();
  const auto restarting = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - restarting < 1500ms) {
    Timer->Stop();
    Timer->Start();
    ThreadMessageQueue::Current()->WaitAndProcess(20ms);
  }
  EXPECT_TRUE(Firings.empty());
  ASSERT_TRUE(PumpUntil([&] { return !Firings.empty(); }));

  TSharedTimerPtr slow = MakeSharedTimer();
  slow->SetInterval(60000);
  slow->Start();
  Timer->Stop();
  ThreadMessageQueue::Current()->WaitAndProcess(50ms);  // the scheduler now sleeps for the slow one
  Firings.clear();
  Timer->SetInterval(30);
  Timer->Start();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return !Firings.empty(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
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
