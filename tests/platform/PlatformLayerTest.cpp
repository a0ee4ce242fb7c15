#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/ProgramFolder.h"
#include "platform/ThreadName.h"
#include "platform/TickCount.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;

std::atomic<std::uint32_t> fakeTicks{0};
std::uint32_t FakeTicks() { return fakeTicks.load(); }

TEST(TickCount, TestsCanSubstituteTheClock) {
  {
    ScopedTickSource substitute(&FakeTicks);
    fakeTicks = 0xFFFFFF9Cu;  // 100 below the wrap
    EXPECT_EQ(GetTickCount(), 0xFFFFFF9Cu);
    fakeTicks += 200;
    EXPECT_EQ(GetTickCount(), 100u);
  }
  // Back on the monotonic clock, which moves forward.
  const auto first = GetTickCount();
  std::this_thread::sleep_for(5ms);
  EXPECT_GE(static_cast<std::uint32_t>(GetTickCount() - first), 4u);
}

TEST(ThreadName, KernelNameIsCutTo15BytesWithoutSplittingACharacter) {
  struct Case {
    const char* name;
    const char* kernel;
  };
  const std::vector<Case> cases = {
      {"Main thread", "Main thread"},
      {"HTTP Request thread", "HTTP Request th"},
      {"Requisição HTTP #1", "Requisição HT"},  // 'ç' and 'ã' take two bytes each
      {"12345678901234é", "12345678901234"},     // the two-byte 'é' would straddle byte 15
  };
  for (const auto& c : cases) EXPECT_EQ(KernelThreadName(c.name), c.kernel) << c.name;

  std::thread([] {
    SetCurrentThreadName("HTTP Request thread");
    EXPECT_EQ(GetCurrentThreadName(), "HTTP Request thread");
    char kernelName[16] = {};
    pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
    EXPECT_STREQ(kernelName, "HTTP Request th");
  }).join();
}

TEST(ThreadName, TheMainThreadKeepsTheProgramsNameForTheKernel) {
  // The main thread's kernel name is what ps, pgrep -x and systemd show for
  // the whole process; the full name is still kept for the program's own use.
  ASSERT_EQ(gettid(), getpid()) << "the tests run on the main thread";
  char before[16] = {};
  pthread_getname_np(pthread_self(), before, sizeof before);
  SetCurrentThreadName("Main thread");
  EXPECT_EQ(GetCurrentThreadName(), "Main thread");
  char after[16] = {};
  pthread_getname_np(pthread_self(), after, sizeof after);
  EXPECT_STREQ(after, before);
  SetCurrentThreadName("");
}

TEST(ProgramFolder, HomeReplacesTheExecutableFolder) {
  const auto executableFolder = std::filesystem::path(GetProgramFile()).parent_path().string() + "/";
  EXPECT_EQ(GetProgramFolder(), executableFolder);

  const auto home = std::filesystem::temp_directory_path();
  SetProgramFolder(home.string());
  EXPECT_EQ(GetProgramFolder(), home.string() + "/");
  EXPECT_THROW(SetProgramFolder("/nonexistent/platewise-home"), std::runtime_error);
  EXPECT_EQ(GetProgramFolder(), home.string() + "/");  // a failed change keeps the old folder
  ResetProgramFolder();
  EXPECT_EQ(GetProgramFolder(), executableFolder);
}

// A wait's time-out far beyond any wake-up on a loaded machine: a wait that
// lasts all of it was not woken.
constexpr auto kLongWait = 10s;

TEST(MessageQueue, MessagesRunInOrderOnTheThreadThatMadeTheHandle) {
  std::vector<std::uint32_t> received;
  std::thread::id handlerThread;
  std::promise<MessageHandle> made;
  std::thread owner([&] {
    OwnedMessageHandle handle([&](const Message& message) {
      handlerThread = std::this_thread::get_id();
      received.push_back(message.Msg);
      if (message.Msg == 3) ThreadMessageQueue::Current()->Quit();
    });
    made.set_value(handle.Get());
    ThreadMessageQueue::Current()->Run();
  });
  const MessageHandle handle = made.get_future().get();
  for (std::uint32_t msg : {1u, 2u, 3u}) EXPECT_TRUE(PostMessageTo(handle, msg, msg * 10, -1));
  const auto ownerId = owner.get_id();
  owner.join();

  EXPECT_EQ(received, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(handlerThread, ownerId);
  // The thread has ended: its handles are gone.
  EXPECT_FALSE(PostMessageTo(handle, 4));
}

TEST(MessageQueue, AFreedHandleRunsNothingEvenForQueuedMessages) {
  int runs = 0;
  const MessageHandle handle = AllocateMessageHandle([&](const Message&) { ++runs; });
  EXPECT_TRUE(PostMessageTo(handle, 1));
  EXPECT_TRUE(PostProcedureTo(handle, [&] { ++runs; }));
  DeallocateMessageHandle(handle);
  EXPECT_TRUE(ThreadMessageQueue::Current()->ProcessMessages());
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(PostMessageTo(handle, 1));
  DeallocateMessageHandle(handle);  // a second free is harmless
}

TEST(MessageQueue, AThrowingHandlerDoesNotStopTheLoop) {
  std::vector<std::uint32_t> received;
  OwnedMessageHandle handle([&](const Message& message) {
    received.push_back(message.Msg);
    if (message.Msg == 1) throw std::runtime_error("handler failed");
  });
  PostMessageTo(handle.Get(), 1);
  PostMessageTo(handle.Get(), 2);
  EXPECT_TRUE(ThreadMessageQueue::Current()->ProcessMessages());
  EXPECT_EQ(received, (std::vector<std::uint32_t>{1, 2}));
}

TEST(MessageQueue, QuitKeepsTheRestOfTheQueueForTheNextRun) {
  auto queue = ThreadMessageQueue::Current();
  std::vector<std::uint32_t> received;
  OwnedMessageHandle handle([&](const Message& message) {
    received.push_back(message.Msg);
    if (message.Msg == 1) queue->Quit();
  });
  for (std::uint32_t msg : {1u, 2u, 3u}) PostMessageTo(handle.Get(), msg);
  EXPECT_FALSE(queue->ProcessMessages());
  EXPECT_EQ(received, (std::vector<std::uint32_t>{1}));
  queue->ResetQuit();
  EXPECT_TRUE(queue->ProcessMessages());
  EXPECT_EQ(received, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(MessageQueue, WaitReturnsAsSoonAsAMessageArrives) {
  auto queue = ThreadMessageQueue::Current();
  std::atomic<bool> ran{false};
  OwnedMessageHandle handle([&](const Message&) { ran = true; });
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    PostMessageTo(handle.Get(), 1);
  });
  // A wait that the post failed to wake would still run the message, at the
  // end of its time-out: only the time the wait took tells the two apart.
  const auto start = std::chrono::steady_clock::now();
  queue->WaitAndProcess(kLongWait);
  const auto took = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(took, kLongWait);
}

TEST(MessageQueue, AWatchedDescriptorWakesItsThreadOnceUntilRearmedAndNotAfterItsEnd) {
  auto queue = ThreadMessageQueue::Current();
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::vector<short> seen;
  std::thread::id handlerThread;
  OwnedMessageHandle handle([](const Message&) {});
  auto watch = WatchDescriptor(handle.Get(), pair[0], POLLIN, [&](short revents) {
    handlerThread = std::this_thread::get_id();
    seen.push_back(revents);
  });
  ASSERT_TRUE(watch);
  const auto waitForCalls = [&](std::size_t calls) {
    for (int i = 0; i < 20 && seen.size() < calls; ++i) queue->WaitAndProcess(10s);
  };

  // The peer's byte wakes the waiting thread, which runs the handler itself.
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  waitForCalls(1);
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0] & POLLIN, 0);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());

  // Disarmed: the byte still waiting fires nothing, and a post from another
  // thread still wakes the thread waiting on its descriptors.
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    PostProcedureTo(handle.Get(), [&] { posted = true; });
  });
  const auto postStart = std::chrono::steady_clock::now();
  queue->WaitAndProcess(kLongWait);
  const auto postTook = std::chrono::steady_clock::now() - postStart;
  poster.join();
  EXPECT_TRUE(posted);
  EXPECT_LT(postTook, kLongWait);  // woken by the post, not at the end of the wait
  EXPECT_EQ(seen.size(), 1u);

  // Re-armed (here from another thread), the waiting byte fires it again.
  std::thread rearmer([&] { RearmDescriptorWatch(watch); });
  rearmer.join();
  waitForCalls(2);
  EXPECT_EQ(seen.size(), 2u);

  // Ended, it never runs again, whatever arrives.
  RearmDescriptorWatch(watch);
  EndDescriptorWatch(watch);
  ASSERT_EQ(::write(pair[1], "y", 1), 1);
  queue->WaitAndProcess(50ms);
  EXPECT_EQ(seen.size(), 2u);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace sentrova::platform
