#include "platform/TaskPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"
#include "tests/support/Waiting.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;

// What the jobs of a test did, in order, and a gate that holds them.
class Journal {
public:
  // A job that notes its start, waits for the gate, then notes its end.
  std::function<void()> Job(std::string name) {
    return [this, name] {
      std::unique_lock guard(Lock);
      Entries.push_back(name);
      Changed.notify_all();
      Changed.wait(guard, [this] { return Open; });
      Finished.push_back(name);
      Changed.notify_all();
    };
  }
  void OpenGate() {
    std::lock_guard guard(Lock);
    Open = true;
    Changed.notify_all();
  }
  bool WaitForStarted(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(Lock);
    return Changed.wait_for(guard, timeout, [&] { return Entries.size() >= count; });
  }
  bool WaitForFinished(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(Lock);
    return Changed.wait_for(guard, timeout, [&] { return Finished.size() >= count; });
  }
  std::vector<std::string> Started() {
    std::lock_guard guard(Lock);
    return Entries;
  }

private:
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Entries;
  std::vector<std::string> Finished;
  bool Open = false;
};

TEST(TaskPool, RunsUpToItsBoundAtOnceAndTheRestInOrder) {
  Journal journal;
  TaskPool pool("Delivery", 3);
  std::promise<std::string> threadName;
  pool.Post([&] { threadName.set_value(GetCurrentThreadName()); });
  EXPECT_EQ(threadName.get_future().get(), "Delivery");
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.Post(journal.Job(std::to_string(i))));
  ASSERT_TRUE(journal.WaitForStarted(3, 5s));
  // Three run, five wait: none of those may start while the three hold on.
  EXPECT_FALSE(journal.WaitForStarted(4, 100ms));
  EXPECT_EQ(pool.ThreadCount(), 3u);
  std::vector<std::string> started = journal.Started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"0", "1", "2"}));
  journal.OpenGate();
  ASSERT_TRUE(journal.WaitForFinished(8, 5s));
  EXPECT_EQ(pool.ThreadCount(), 3u);

  // Waiting jobs start in the order they were posted (one thread, so the
  // journal's order is the pool's).
  Journal inTurn;
  TaskPool single("Delivery", 1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(single.Post(inTurn.Job(std::to_string(i))));
  ASSERT_TRUE(inTurn.WaitForStarted(1, 5s));
  inTurn.OpenGate();
  ASSERT_TRUE(inTurn.WaitForFinished(5, 5s));
  EXPECT_EQ(inTurn.Started(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(TaskPool, FirstJobsGoAheadAndStillRunAtShutdownWhileOthersAreDropped) {
  Journal journal;
  TaskPool pool("Delivery", 1);
  ASSERT_TRUE(pool.Post(journal.Job("running")));
  ASSERT_TRUE(journal.WaitForStarted(1, 5s));
  ASSERT_TRUE(pool.Post(journal.Job("queued")));
  ASSERT_TRUE(pool.PostFirst(journal.Job("first")));
  ASSERT_TRUE(pool.PostFirst(journal.Job("second first")));
  // A dropped job is destroyed, never run: its captures go.
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  ASSERT_TRUE(pool.Post([dropped = std::move(dropped)] { ++*dropped; }));

  auto shutdown = std::async(std::launch::async, [&] { pool.Shutdown(); });
  // The running job may end only once Shutdown has dropped the waiting Post
  // jobs (the dropped job's captures go then): before, the pool's thread
  // would take "queued" after the first jobs, as it does while the pool runs.
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return watch.expired(); }));
  EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout) << "Shutdown waits for the job that runs";
  journal.OpenGate();
  ASSERT_EQ(shutdown.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(journal.Started(), (std::vector<std::string>{"running", "first", "second first"}));
  EXPECT_TRUE(watch.expired());

  // Refused from now on; the job stays with the caller.
  bool ran = false;
  std::function<void()> late = [&] { ran = true; };
  EXPECT_FALSE(pool.Post(std::move(late)));
  EXPECT_FALSE(pool.PostFirst(std::move(late)));
  ASSERT_TRUE(late);
  late();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, AJobThatThrowsDoesNotEndItsThread) {
  TaskPool pool("Delivery", 1);
  pool.Post([] { throw std::runtime_error("broken job"); });
  std::promise<void> next;
  pool.Post([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pool.ThreadCount(), 1u);
}

}  // namespace
}  // namespace sentrova::platform
