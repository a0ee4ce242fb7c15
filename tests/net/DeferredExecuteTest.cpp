/*
 * Exercises TDeferredExecute, which accepts procedures from any thread and runs them on the thread
 * that created it when that thread pumps its message queue. Its modes are etPost, etSend and
 * etPostWait. It also covers the startup and shutdown globals, and TSharedHandle's registered
 * messages and per-handle message limit. The fixture appends steps to one mutex-guarded list, so
 * posting threads and the owner share a single ordered record. Tests drive the owner's side only
 * through PumpUntil or ProcessMessages on the test thread.
 */
#include "net/exec/DeferredExecute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/exec/SharedHandles.h"
#include "platform/MessageQueue.h"
#include "platform/Registry.h"
#include "platform/ThreadSafety.h"
#include "tests/support/Waiting.h"

namespace sentrova::net {
namespace {

using namespace std::chrono_literals;
using platform::ThreadMessageQueue;

using sentrova::testing::kWaitLimit;
using sentrova::testing::PumpUntil;

// Order of steps, written on the owning thread and read there.
class DeferredExecuteTest : public ::testing::Test {
protected:
  // Draining here runs any procedure still queued while the fixture, which those procedures
  // capture as this, is still alive, so nothing a test posted can run after the fixture is
  // destroyed.
  void TearDown() override { ThreadMessageQueue::Current()->ProcessMessages(); }

  // Held by pointer so that a test, or a queued procedure, can destroy the executor partway
  // through and check what happens to its waiters.
  std::unique_ptr<TDeferredExecute> Executor = std::make_unique<TDeferredExecute>();
  platform::TMutex Lock;
  std::vector<std::string> Steps GUARDED_BY(Lock);

  void Add(const std::string& step) {
    platform::TMutexLock guard(Lock);
    Steps.push_back(step);
  }
  // Returns a copy so that callers compare without holding Lock while other threads may still
  // append.
  std::vector<std::string> Get() {
    platform::TMutexLock guard(Lock);
    return Steps;
  }
};

TEST_F(DeferredExecuteTest, ThreePostsFromAnotherThreadDrainInOrderOnTheOwner) {
  const auto owner = std::this_thread::get_id();
  std::thread poster([&] {
    for (const char* name : {"one", "two", "three"}) {
      Executor->Execute(
          [this, name, owner] {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            Add(name);
          },
          etPost);
    }
  });
  // After the join all three are queued but none can have run, because only the owner thread runs
  // them and it has not pumped yet.
  poster.join();
  EXPECT_TRUE(Get().empty());  // nothing runs until the owner pumps
  // A single poster posted them, so the drain must keep its posting order: one, two, three.
  ASSERT_TRUE(PumpUntil([&] { return Get().size() == 3; }));
  EXPECT_EQ(Get(), (std::vector<std::string>{"one", "two", "three"}));
}

// The first procedure throws. The second must still run in the same drain, and the exception must
// not reach the test thread.
TEST_F(DeferredExecuteTest, ThrowingProcedureDoesNotStopTheDrain) {
  Executor->Execute([] { throw std::runtime_error("dropped"); }, etPost);
  Executor->Execute([this] { Add("after"); }, etPost);
  ASSERT_TRUE(PumpUntil([&] { return !Get().empty(); }));
  EXPECT_EQ(Get(), (std::vector<std::string>{"after"}));
}

// On the owning thread etSend runs the procedure before Execute returns and reports true, with no
// pumping.
TEST_F(DeferredExecuteTest, SendRunsInlineOnTheOwnerAndBlocksElsewhere) {
  EXPECT_TRUE(Executor->Execute([this] { Add("inline"); }, etSend));
  EXPECT_EQ(Get(), (std::vector<std::string>{"inline"}));
  // On the owning thread a post-and-wait cannot wait for itself: it runs inline too.
  EXPECT_TRUE(Executor->Execute([this] { Add("inline wait"); }, etPostWait));
  EXPECT_EQ(Get().size(), 2u);

  std::atomic<bool> returned{false};
  auto sender = std::async(std::launch::async, [&] {
    const bool ran = Executor->Execute([this] { Add("sent"); }, etSend);
    returned = true;
    return ran;
  });
  // A window in which a non-blocking etSend would already have set returned. The owner has not
  // pumped yet, so it must still be false.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());  // blocked until the owner pumps
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  // True means the procedure ran on the owner before the sender was released.
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(Get().back(), "sent");
}

TEST_F(DeferredExecuteTest, DestroyedExecutorReleasesItsWaiters) {
  TDeferredExecute* executor = Executor.get();
  // The waiter thread blocks inside an etPostWait until the owner pumps or the executor goes away.
  auto waiter = std::async(std::launch::async, [&] { return executor->Execute([this] { Add("never"); }, etPostWait); });
  // Queued, and the owner does not pump.
  while (executor->PendingCount() == 0) std::this_thread::sleep_for(1ms);
  // Destroying the executor with a procedure still queued must wake the waiter with false without
  // running it.
  Executor.reset();
  ASSERT_EQ(waiter.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  // Pumping after destruction must not run the orphaned procedure, so Steps stays empty.
  ThreadMessageQueue::Current()->ProcessMessages();
  EXPECT_TRUE(Get().empty());
}

TEST_F(DeferredExecuteTest, ProcedureThatFreesItsExecutorEndsTheDrain) {
  TDeferredExecute* executor = Executor.get();
  executor->Execute(
      [this] {
        Add("frees");
        Executor.reset();
      },
      etPost);
  // This etPostWait is queued behind the procedure that frees the executor, so PendingCount
  // reaches 2.
  auto waiter = std::async(std::launch::async, [&] { return executor->Execute([this] { Add("never"); }, etPostWait); });
  while (executor->PendingCount() < 2) std::this_thread::sleep_for(1ms);
  // The first procedure frees the executor mid-drain. The second is then dropped, and its waiter
  // is released with false instead of hanging.
  ASSERT_TRUE(PumpUntil([&] { return waiter.wait_for(0s) == std::future_status::ready; }));
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(Get(), (std::vector<std::string>{"frees"}));
}

// The owner thread never pumps. Its ending closes its queue, which must release a blocked
// etPostWait with false and make every later post fail at once.
TEST(DeferredExecute, WaiterIsReleasedWhenTheOwningThreadEnds) {
  std::promise<TDeferredExecute*> made;
  std::promise<void> finish;
  std::unique_ptr<TDeferredExecute> executor;
  std::thread owner([&] {
    executor = std::make_unique<TDeferredExecute>();
    made.set_value(executor.get());
    finish.get_future().wait();  // never pumps
  });
  TDeferredExecute* target = made.get_future().get();
  auto waiter = std::async(std::launch::async, [&] { return target->Execute([] {}, etPostWait); });
  while (target->PendingCount() == 0) std::this_thread::sleep_for(1ms);
  finish.set_value();
  owner.join();  // the thread's queue closes with it
  ASSERT_EQ(waiter.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  EXPECT_FALSE(target->Execute([] {}, etPostWait));  // posts fail now
  // The executor is freed on the test thread, after its owning thread has already exited.
  executor.reset();
}

// The globals are absent before CreateDeferredExecuteGlobals and after FreeDeferredExecuteGlobals.
// In between there is one system thread named "System Thread", and a global executor owned by the
// creating thread.
TEST(DeferredExecuteGlobals, MadeByTheStartupRoutineAndFreedByTheShutdownRoutine) {
  EXPECT_EQ(GetSystemThreadScheduler(), nullptr);
  CreateDeferredExecuteGlobals();
  ASSERT_NE(GetSystemThreadScheduler(), nullptr);
  ASSERT_NE(GetGlobalDeferredExecute(), nullptr);
  EXPECT_EQ(GetSystemThreadScheduler()->SystemThreads(), 1);
  EXPECT_EQ(GetSystemThreadScheduler()->SystemThreadDebugName(), "System Thread");
  EXPECT_TRUE(GetGlobalDeferredExecute()->OnOwnerThread());
  FreeDeferredExecuteGlobals();
  EXPECT_EQ(GetSystemThreadScheduler(), nullptr);
  EXPECT_EQ(GetGlobalDeferredExecute(), nullptr);
}

TEST(SharedHandle, RegisteredMessagesReachTheHandlerOnItsThread) {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::vector<std::uint32_t> seen;
  // The constructor registers message ids by writing them into first and second, which must be
  // nonzero and distinct.
  TSharedHandle handle({&first, &second}, [&](TSharedHandle*, platform::Message& message) {
    seen.push_back(message.Msg);
    return true;
  });
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  // A post from another thread is accepted, and is delivered only when this thread pumps.
  std::thread([&] { EXPECT_TRUE(handle.PostMessage(second, 7)); }).join();
  try {
    // Both ids are nonzero, so first + second + 1 differs from each of them. Such an unregistered
    // id throws invalid_argument.
    handle.PostMessage(first + second + 1);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Message not registered");
  }
  ThreadMessageQueue::Current()->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{second}));

  // Release from a thread other than the creator throws logic_error and leaves the handle usable.
  std::thread([&] {
    try {
      handle.Release();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Handle must be destroyed from the same thread that has created it");
    }
  }).join();
  EXPECT_TRUE(handle.PostMessage(first));  // still in place
  // After Release further posts return false. The message posted just before it is also not
  // delivered, so seen keeps its single entry.
  handle.Release();
  EXPECT_FALSE(handle.PostMessage(first));
  ThreadMessageQueue::Current()->ProcessMessages();
  EXPECT_EQ(seen.size(), 1u);
}

TEST(SharedHandle, MessageLimitIsReadAndClamped) {
  struct Case {
    std::optional<std::int32_t> stored;
    int expected;
  };
  // With no stored value the limit is 400. Stored values are clamped to between 50 and 1000, for
  // example 20 becomes 50, 5000 becomes 1000 and -5 becomes 50.
  const Case cases[] = {{std::nullopt, 400}, {20, 50}, {5000, 1000}, {50, 50}, {1000, 1000}, {-5, 50}, {700, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "missing");
    auto store = std::make_shared<platform::MemoryRegistryStore>();
    // Each case gets a fresh in-memory registry store, so a value written for one case cannot leak
    // into the next.
    platform::ScopedRegistryStore scope(store);
    if (c.stored) {
      store->WriteValue(platform::RegistryHive::LocalMachine, kHandlesRegistryKey, "MaxMsgPerHandle",
                        platform::RegistryValue::FromDWord(*c.stored));
    }
    ApplyHandleMessageLimit();
    EXPECT_EQ(GetMaxMsgPerHandle(), c.expected);
  }
}

}  // namespace
}  // namespace sentrova::net
