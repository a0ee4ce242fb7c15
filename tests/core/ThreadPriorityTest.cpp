// Threads run at their priority: the nice value each thread reads of itself.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "core/Threads.h"
#include "platform/ThreadPriority.h"
#include "platform/ThreadSafety.h"
#include "tests/support/ThreadNice.h"
#include "tests/support/Waiting.h"

namespace sentrova::core {
namespace {

using sentrova::testing::CanRaiseThreadNice;
using sentrova::testing::NiceAtOffset;
using sentrova::testing::NiceOffsetShows;
using sentrova::testing::OwnThreadNice;
using sentrova::testing::ProcessStartNice;
using sentrova::testing::WaitUntil;
using sentrova::testing::WithoutRaisingThreadNice;

// The nice values threads read of themselves, and the notice lines told.
struct PriorityRecord {
  platform::TMutex Lock;
  std::vector<int> Nices GUARDED_BY(Lock);

  void Add(int nice) {
    platform::TMutexLock guard(Lock);
    Nices.push_back(nice);
  }
  std::vector<int> Get() {
    platform::TMutexLock guard(Lock);
    return Nices;
  }
  std::size_t Size() { return Get().size(); }
};

platform::TMutex priorityNoticeLock;
std::vector<std::string> priorityNotices GUARDED_BY(priorityNoticeLock);

void CollectPriorityNotice(std::string_view line) {
  platform::TMutexLock guard(priorityNoticeLock);
  priorityNotices.emplace_back(line);
}

std::vector<std::string> PriorityNotices() {
  platform::TMutexLock guard(priorityNoticeLock);
  return priorityNotices;
}

// A fresh sink for each test: nothing held from before, each kind told once.
class ThreadPriorityTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::SetThreadPriorityNotice(nullptr);
    {
      platform::TMutexLock guard(priorityNoticeLock);
      priorityNotices.clear();
    }
    platform::SetThreadPriorityNotice(&CollectPriorityNotice);
  }
  void TearDown() override { platform::SetThreadPriorityNotice(nullptr); }

  // Makes a scheduler of threads at priority and answers the nice value each
  // read of itself as it started, and then the one a job read as it ran.
  static std::vector<int> SchedulerThreadNices(int threads, TThreadPriority priority) {
    PriorityRecord started;
    std::atomic<int> jobNice{1000};
    {
      TWorkerThreadsScheduler scheduler(threads, priority, "Priority Test", false,
                                        [&](TSystemThread*) { started.Add(OwnThreadNice()); });
      TWorkerThread job(&scheduler);
      job.OnExecute = [&](TWorkerThread*) { jobNice = OwnThreadNice(); };
      job.Work();
      EXPECT_TRUE(WaitUntil([&] { return started.Size() == static_cast<std::size_t>(threads) && jobNice != 1000; }));
    }
    std::vector<int> nices = started.Get();
    nices.push_back(jobNice.load());
    return nices;
  }

  // The nice value a thread at priority reads of itself.
  static int ProcThreadNice(TThreadPriority priority) {
    std::atomic<int> nice{1000};
    TProcThread thread("Priority Test", [&] { nice = OwnThreadNice(); }, true);
    thread.SetPriority(priority);
    thread.Start();
    thread.WaitFor();
    return nice.load();
  }

  // Why a test that lowers threads cannot show anything from this start.
  static std::string NothingRunsLower() {
    return "the process started at nice " + std::to_string(ProcessStartNice()) +
           ", the lowest there is: a lowered thread cannot be told from one left at normal";
  }
};

TEST_F(ThreadPriorityTest, ASchedulersThreadsRunAtItsLowerPriority) {
  // From any start but 19 every lower priority runs below normal (idle and
  // lowest may meet at 19).
  if (!NiceOffsetShows(5)) GTEST_SKIP() << NothingRunsLower();
  struct Case {
    TThreadPriority Priority;
    int Offset;
  };
  for (const Case& c : {Case{TThreadPriority::tpLower, 5}, Case{TThreadPriority::tpLowest, 10},
                        Case{TThreadPriority::tpIdle, 19}, Case{TThreadPriority::tpNormal, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.Priority));
    const std::vector<int> nices = SchedulerThreadNices(3, c.Priority);
    ASSERT_EQ(nices.size(), 4u);
    for (int nice : nices) EXPECT_EQ(nice, NiceAtOffset(c.Offset));
  }
  // Lowering needs no privilege: nothing was refused.
  EXPECT_TRUE(PriorityNotices().empty());
}

TEST_F(ThreadPriorityTest, AChangeOnARunningThreadTakesEffectAtOnce) {
  if (!NiceOffsetShows(10)) GTEST_SKIP() << NothingRunsLower();
  std::atomic<bool> changed{false};
  std::atomic<int> before{1000};
  std::atomic<int> after{1000};
  TProcThread thread("Priority Test", [&] {
    before = OwnThreadNice();
    while (!changed) std::this_thread::yield();
    after = OwnThreadNice();
  });
  ASSERT_TRUE(WaitUntil([&] { return before != 1000; }));
  EXPECT_EQ(before.load(), NiceAtOffset(0));
  thread.SetPriority(TThreadPriority::tpLowest);
  changed = true;
  thread.WaitFor();
  EXPECT_EQ(after.load(), NiceAtOffset(10));
  EXPECT_EQ(thread.Priority(), TThreadPriority::tpLowest);
  // Once the thread has ended the value is only recorded.
  thread.SetPriority(TThreadPriority::tpLower);
  EXPECT_EQ(thread.Priority(), TThreadPriority::tpLower);
}

// A thread starts with the nice value of the one that made it: a normal thread
// made by a lowered one goes back to normal where it may, and where it may not
// it keeps the lower value, told once for all such threads.
TEST_F(ThreadPriorityTest, ANormalThreadMadeByALoweredOneRunsAtNormalWherePermitted) {
  // The creator must run below normal for its thread to have anything to
  // rise back from.
  if (!NiceOffsetShows(10)) GTEST_SKIP() << NothingRunsLower();
  const auto innerNice = [] {
    std::atomic<int> nice{1000};
    TProcThread outer("Lowered", [&] { nice = ProcThreadNice(TThreadPriority::tpNormal); }, true);
    outer.SetPriority(TThreadPriority::tpLowest);
    outer.Start();
    outer.WaitFor();
    return nice.load();
  };
  if (CanRaiseThreadNice()) {
    EXPECT_EQ(innerNice(), NiceAtOffset(0));
    EXPECT_TRUE(PriorityNotices().empty());
  }
  {
    WithoutRaisingThreadNice unprivileged;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(innerNice(), NiceAtOffset(10));
  }
  const std::vector<std::string> notices = PriorityNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("keeps the lower priority of the thread that made it"), std::string::npos) << notices[0];
}

TEST_F(ThreadPriorityTest, AboveNormalWithoutPrivilegeRunsAtNormalAndIsToldOnce) {
  // From -20 (only root starts there) no priority runs above normal, so none
  // is refused.
  if (!NiceOffsetShows(-1)) {
    GTEST_SKIP() << "the process started at nice " << ProcessStartNice()
                 << ", the highest there is: no thread can ask to run above normal";
  }
  // Refused before any sink is set: held, and told to the first one set.
  platform::SetThreadPriorityNotice(nullptr);
  {
    WithoutRaisingThreadNice unprivileged;
    for (int nice : SchedulerThreadNices(4, TThreadPriority::tpHighest)) EXPECT_EQ(nice, NiceAtOffset(0));
    EXPECT_TRUE(PriorityNotices().empty());
    platform::SetThreadPriorityNotice(&CollectPriorityNotice);
    ASSERT_EQ(PriorityNotices().size(), 1u);
    // Many more threads, of other priorities above normal: not told again.
    for (int nice : SchedulerThreadNices(4, TThreadPriority::tpHigher)) EXPECT_EQ(nice, NiceAtOffset(0));
    EXPECT_EQ(ProcThreadNice(TThreadPriority::tpTimeCritical), NiceAtOffset(0));
    // Lower ones still take effect (where anything runs lower than normal).
    if (NiceOffsetShows(5)) {
      EXPECT_EQ(ProcThreadNice(TThreadPriority::tpLower), NiceAtOffset(5));
    }
  }
  const std::vector<std::string> notices = PriorityNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Thread priorities above normal are not permitted"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("thread \"Priority Test #"), std::string::npos) << notices[0];

  // Where it is permitted (root, as in CI), above normal takes effect.
  if (CanRaiseThreadNice()) {
    EXPECT_EQ(ProcThreadNice(TThreadPriority::tpHighest), NiceAtOffset(-10));
    for (int nice : SchedulerThreadNices(2, TThreadPriority::tpTimeCritical)) EXPECT_EQ(nice, NiceAtOffset(-20));
    EXPECT_EQ(PriorityNotices().size(), 1u);
  }
}

}  // namespace
}  // namespace sentrova::core
