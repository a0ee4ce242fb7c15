#include "platform/IoContexts.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/TaskPool.h"
#include "platform/ThreadName.h"
#include "tests/support/ThreadNice.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs job on loop index and waits for its answer.
template <class Job>
auto RunOn(IoContexts& loops, std::size_t index, Job job) {
  std::packaged_task<decltype(job())()> task(std::move(job));
  auto answer = task.get_future();
  asio::post(loops.At(index), [&task] { task(); });
  if (answer.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the loop never ran the job");
  return answer.get();
}

TEST(IoContexts, EachLoopRunsOnANamedThreadOfItsOwnAndOutlivesAThrowingCompletion) {
  std::mutex lock;
  std::vector<std::string> failures;
  IoContexts loops("Test I/O", 3, [&](const std::string& what) {
    std::lock_guard guard(lock);
    failures.push_back(what);
  });
  ASSERT_EQ(loops.Size(), 3u);
  loops.Start();

  std::set<std::thread::id> threads;
  for (std::size_t i = 0; i < loops.Size(); ++i) {
    const auto [id, name, own, other] = RunOn(loops, i, [&loops, i] {
      return std::tuple(std::this_thread::get_id(), GetCurrentThreadName(), loops.RunsOnThisThread(i),
                        loops.RunsOnThisThread((i + 1) % loops.Size()));
    });
    EXPECT_EQ(name, "Test I/O");
    EXPECT_TRUE(own);
    EXPECT_FALSE(other);
    EXPECT_NE(id, std::this_thread::get_id());
    threads.insert(id);
  }
  EXPECT_EQ(threads.size(), 3u) << "one thread per loop";
  EXPECT_FALSE(loops.RunsOnThisThread(0)) << "the owner's thread runs no loop";

  // A completion that throws is reported; its loop goes on with the next one,
  // on the same thread.
  const auto before = RunOn(loops, 1, [] { return std::this_thread::get_id(); });
  asio::post(loops.At(1), [] { throw std::runtime_error("broken completion"); });
  EXPECT_EQ(RunOn(loops, 1, [] { return std::this_thread::get_id(); }), before);
  {
    std::lock_guard guard(lock);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("broken completion"), std::string::npos) << failures[0];
  }

  // New work goes to the loops in turn.
  std::vector<std::size_t> turns;
  for (int i = 0; i < 6; ++i) turns.push_back(loops.NextIndex());
  for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_EQ(turns[i], (turns[i - 1] + 1) % 3);
}

// A thread starts with the nice value of the one that made it: the loop and
// pool threads set theirs at their start, so one made by a lowered thread runs
// at normal where the process may raise a thread's priority (root in CI), or
// at the offset its loops were given.
TEST(IoContexts, LoopAndPoolThreadsRunAtTheirOwnPriorityNotTheirCreators) {
  if (!sentrova::testing::NiceOffsetShows(5)) {
    GTEST_SKIP() << "the process started at nice " << sentrova::testing::ProcessStartNice()
                 << ", the lowest there is: neither a lowered creator nor a lowered loop can be told from normal";
  }
  struct Nices {
    int Loop = 1000;
    int LowLoop = 1000;
    int Pool = 1000;
  };
  const auto madeAt = [](int creatorOffset) {
    Nices nices;
    std::thread creator([&] {
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), sentrova::testing::NiceAtOffset(creatorOffset));
      IoContexts loops("Nice I/O", 1);
      loops.Start();
      nices.Loop = RunOn(loops, 0, [] { return sentrova::testing::OwnThreadNice(); });
      IoContexts lowLoops("Low I/O", 1);
      lowLoops.SetThreadNiceOffset(5);
      lowLoops.Start();
      nices.LowLoop = RunOn(lowLoops, 0, [] { return sentrova::testing::OwnThreadNice(); });
      TaskPool pool("Nice Pool", 1);
      std::promise<int> nice;
      pool.Post([&] { nice.set_value(sentrova::testing::OwnThreadNice()); });
      nices.Pool = nice.get_future().get();
    });
    creator.join();
    return nices;
  };
  const Nices normal = madeAt(0);
  EXPECT_EQ(normal.Loop, sentrova::testing::NiceAtOffset(0));
  EXPECT_EQ(normal.LowLoop, sentrova::testing::NiceAtOffset(5));
  EXPECT_EQ(normal.Pool, sentrova::testing::NiceAtOffset(0));
  const bool mayRise = sentrova::testing::CanRaiseThreadNice();
  const Nices lowered = madeAt(10);
  EXPECT_EQ(lowered.Loop, sentrova::testing::NiceAtOffset(mayRise ? 0 : 10));
  EXPECT_EQ(lowered.LowLoop, sentrova::testing::NiceAtOffset(mayRise ? 5 : 10));
  EXPECT_EQ(lowered.Pool, sentrova::testing::NiceAtOffset(mayRise ? 0 : 10));
}

TEST(IoContexts, StopEndsIdleThreadsAndDropsWhatIsStillQueued) {
  IoContexts loops("Test I/O", 2);
  loops.Start();
  // The work guards keep idle loops waiting rather than returning.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(RunOn(loops, 0, [] { return 7; }), 7);

  // Work queued behind a completion that is still running when the set stops
  // is not run.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool lateRan = false;
  asio::post(loops.At(0), [&] {
    entered.set_value();
    released.wait();
  });
  entered.get_future().wait();
  asio::post(loops.At(0), [&] { lateRan = true; });
  loops.Stop();
  release.set_value();
  loops.Join();
  EXPECT_FALSE(lateRan);
}

}  // namespace
}  // namespace sentrova::platform
