#include "platform/IoBuffers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TimedIo.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;

IoChunk::Block MakeBlock(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The queue's front as one text, as a write of at most maxBytes would send it.
std::string Front(const WriteQueue& queue, std::size_t maxParts, std::size_t maxBytes) {
  std::vector<std::string_view> parts(maxParts);
  const std::size_t count = queue.Gather(parts, maxBytes);
  std::string joined;
  for (std::size_t at = 0; at < count; ++at) joined += parts[at];
  return joined;
}

TEST(WriteQueue, GathersOwnedAndSharedChunksInOrderAndTellsEachWhenItHasGoneWhole) {
  WriteQueue queue;
  std::vector<std::string> told;
  const auto tell = [&told](std::string name) {
    return [&told, name](bool ok) { told.push_back(name + (ok ? "+" : "-")); };
  };
  const IoChunk::Block frame = MakeBlock("FRAME");
  queue.Push(IoChunk(std::string("head:")), tell("head"));
  queue.Push(IoChunk(frame), tell("frame"));
  queue.Push(IoChunk(std::string()), tell("empty"));
  queue.Push(IoChunk(std::string("tail")), tell("tail"));
  EXPECT_EQ(queue.Bytes(), 14u);

  // A shared block is written from where it is, never copied.
  std::array<std::string_view, 8> parts;
  ASSERT_EQ(queue.Gather(parts, 1000), 4u);
  EXPECT_EQ(static_cast<const void*>(parts[1].data()), static_cast<const void*>(frame->data()));
  EXPECT_TRUE(parts[2].empty());

  // Bounded by the parts and by the bytes.
  EXPECT_EQ(Front(queue, 2, 1000), "head:FRAME");
  EXPECT_EQ(Front(queue, 8, 7), "head:FR");

  // A write that stops inside a chunk: the next one starts where it stopped;
  // an empty chunk leaves with the one before it.
  std::vector<WriteQueue::Done> done;
  queue.Take(7, done);
  EXPECT_EQ(done.size(), 1u);
  EXPECT_EQ(queue.Bytes(), 7u);
  EXPECT_EQ(Front(queue, 8, 1000), "AMEtail");
  queue.Take(3, done);
  ASSERT_EQ(done.size(), 3u);
  for (auto& each : done) each(true);
  EXPECT_EQ(told, (std::vector<std::string>{"head+", "frame+", "empty+"}));
  EXPECT_EQ(Front(queue, 8, 1000), "tail");

  // What did not go is failed in order by a clear; the queue is empty after.
  queue.Push(IoChunk(std::string("more")), tell("more"));
  std::vector<WriteQueue::Done> failed;
  queue.Clear(failed);
  for (auto& each : failed) each(false);
  EXPECT_EQ(told, (std::vector<std::string>{"head+", "frame+", "empty+", "tail-", "more-"}));
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(WriteQueue, BytesSentPastTheQueueAreNotWrittenAgain) {
  WriteQueue queue;
  queue.Push(IoChunk(std::string("abcdef")), {}, 4);
  EXPECT_EQ(queue.Bytes(), 2u);
  EXPECT_EQ(Front(queue, 4, 100), "ef");
}

TEST(WriteQueue, WaterMarksStopTheProducerAtHighAndLetItGoOnBelowLow) {
  struct Step {
    enum { Push, Take } Kind;
    std::size_t Bytes;
    bool FullAfter;
    bool Resumed;  // Take's answer
  };
  struct Case {
    const char* Name;
    WaterMarks Marks;
    std::vector<Step> Steps;
  };
  const std::vector<Case> cases = {
      {"no marks: never full", {}, {{Step::Push, 1u << 20, false, false}, {Step::Take, 1u << 20, false, false}}},
      {"high 0: full even when empty", {0, 0}, {{Step::Push, 1, true, false}, {Step::Take, 1, true, false}}},
      {"high == low: full exactly while high or more wait",
       {100, 100},
       {{Step::Push, 99, false, false},
        {Step::Push, 1, true, false},
        {Step::Take, 0, true, false},
        {Step::Take, 1, false, true},
        {Step::Push, 500, true, false}}},
      {"low under high: stays full until below low",
       {100, 40},
       {{Step::Push, 150, true, false},
        {Step::Take, 60, true, false},   // 90 wait
        {Step::Take, 50, true, false},   // 40 wait: not below low
        {Step::Take, 1, false, true},    // 39
        {Step::Push, 60, false, false},  // 99: under high again
        {Step::Push, 1, true, false}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    WriteQueue queue(test.Marks);
    std::vector<WriteQueue::Done> done;
    for (const Step& step : test.Steps) {
      bool resumed = false;
      if (step.Kind == Step::Push) {
        queue.Push(IoChunk(std::string(step.Bytes, 'x')));
      } else {
        resumed = queue.Take(step.Bytes, done);
      }
      EXPECT_EQ(queue.Full(), step.FullAfter) << "after " << queue.Bytes() << " bytes";
      EXPECT_EQ(resumed, step.Resumed) << "after " << queue.Bytes() << " bytes";
    }
  }
}

TEST(WriteQueue, HeldBackBytesCountButWaitForTheirReleaseAndJoinAsOneChunk) {
  WriteQueue queue({10, 10});
  queue.Push(IoChunk(std::string("ab")));
  queue.Hold(std::string("cd"));
  queue.Hold(std::string_view("efgh"));
  EXPECT_TRUE(queue.Holding());
  EXPECT_EQ(queue.Bytes(), 8u);
  EXPECT_EQ(Front(queue, 8, 100), "ab");
  queue.Hold(std::string_view("ij"));
  EXPECT_TRUE(queue.Full()) << "held bytes count toward the marks";

  queue.ReleaseHeld();
  EXPECT_FALSE(queue.Holding());
  std::array<std::string_view, 8> parts;
  ASSERT_EQ(queue.Gather(parts, 100), 2u);
  EXPECT_EQ(parts[1], "cdefghij");

  // Holding back nothing still holds (the gather time runs); releasing it adds no chunk.
  std::vector<WriteQueue::Done> done;
  queue.Take(10, done);
  queue.Hold(std::string());
  EXPECT_TRUE(queue.Holding());
  queue.ReleaseHeld();
  EXPECT_TRUE(queue.Empty());
}

// A range of a shared block is written from inside the block; a write that
// ends inside it, or runs past its end into what follows, goes on exactly
// where it stopped.
TEST(WriteQueue, ARangeOfASharedBlockIsWrittenInPlaceAcrossPartialWrites) {
  const IoChunk::Block block = MakeBlock("0123456789");
  WriteQueue queue;
  queue.Push(IoChunk(std::string("<")));
  queue.Push(IoChunk(block, 3, 4));
  queue.Push(IoChunk(std::string(">")));
  queue.Push(IoChunk(block, 8, 100));  // cut at the block's end: "89"
  EXPECT_EQ(queue.Bytes(), 8u);

  std::array<std::string_view, 8> parts;
  ASSERT_EQ(queue.Gather(parts, 100), 4u);
  EXPECT_EQ(static_cast<const void*>(parts[1].data()), static_cast<const void*>(block->data() + 3));
  EXPECT_EQ(parts[1], "3456");
  EXPECT_EQ(parts[3], "89");

  struct Step {
    std::size_t Taken;
    const char* Left;
  };
  const Step steps[] = {
      {2, "456>89"},  // into the range
      {2, "6>89"},    // still inside it
      {2, "89"},      // past its end, through the next chunk whole
      {1, "9"},       // into the range cut at the block's end
      {1, ""},
  };
  std::vector<WriteQueue::Done> done;
  for (const Step& step : steps) {
    queue.Take(step.Taken, done);
    EXPECT_EQ(Front(queue, 8, 100), step.Left) << "after " << step.Taken;
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(block.use_count(), 1) << "written ranges let their block go";

  // Ranges that do not fit the block are cut at its end; none holds no bytes.
  EXPECT_EQ(IoChunk(block, 20, 5).Size(), 0u);
  EXPECT_EQ(IoChunk(block, 9, std::string_view::npos).Bytes(), "9");
  EXPECT_EQ(IoChunk(IoChunk::Block(), 0, 5).Size(), 0u);
}

// What a write under way reads (gathered under its owner's lock, written
// outside it) stays in place while more is queued behind it, short owned
// chunks included.
TEST(WriteQueue, GatheredBytesStayInPlaceWhileMoreIsQueued) {
  WriteQueue queue;
  queue.Push(IoChunk(std::string("short")));
  std::array<std::string_view, 1> gathered;
  ASSERT_EQ(queue.Gather(gathered, 100), 1u);
  for (int more = 0; more < 1000; ++more) queue.Push(IoChunk(std::string("x")));
  std::array<std::string_view, 1> again;
  ASSERT_EQ(queue.Gather(again, 100), 1u);
  EXPECT_EQ(static_cast<const void*>(again[0].data()), static_cast<const void*>(gathered[0].data()));
  EXPECT_EQ(gathered[0], "short");
}

// A queue written on a real socket: one system call takes its chunks
// together, and what the socket did not take goes next.
TEST(WriteQueue, SendGatheredWritesTheFrontChunksInOneCallAndResumesAfterAShortWrite) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  WriteQueue queue;
  const std::string large(4 << 20, 'L');  // more than the socket takes at once
  queue.Push(IoChunk(std::string("one,")));
  queue.Push(IoChunk(MakeBlock("two,")));
  queue.Push(IoChunk(std::string("three,")));
  queue.Push(IoChunk(std::string(large)));

  EXPECT_EQ(SendGathered(ends[0], queue, 3, 1000), 14) << "three chunks, one call";
  std::vector<WriteQueue::Done> done;
  queue.Take(14, done);
  std::string received(14, '\0');
  ASSERT_EQ(::recv(ends[1], received.data(), received.size(), 0), 14);
  EXPECT_EQ(received, "one,two,three,");

  std::string rest;
  std::vector<char> buffer(1 << 16);
  while (!queue.Empty()) {
    const ssize_t wrote = SendGathered(ends[0], queue, 16, queue.Bytes());
    if (wrote > 0) queue.Take(static_cast<std::size_t>(wrote), done);
    ssize_t read;
    while ((read = ::recv(ends[1], buffer.data(), buffer.size(), 0)) > 0) rest.append(buffer.data(), static_cast<std::size_t>(read));
  }
  EXPECT_EQ(rest.size(), large.size());
  EXPECT_EQ(rest, large);
  EXPECT_EQ(SendGathered(ends[0], queue, 16, 100), 0) << "nothing to write";
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(ReadBuffer, KeepsUnusedBytesInOrderThroughReuseAndGrowth) {
  ReadBuffer buffer;
  std::string expected;
  const auto read = [&](std::string_view bytes, std::size_t room) {
    auto space = buffer.Prepare(room);
    ASSERT_GE(space.size(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), space.begin());
    buffer.Commit(bytes.size());
    expected += bytes;
  };
  read("0123456789", 16);
  EXPECT_EQ(buffer.Capacity(), 16u);
  buffer.Consume(8);
  expected.erase(0, 8);
  read("abcdefghijkl", 12);  // fits once the two bytes left move to the front
  EXPECT_EQ(buffer.Capacity(), 16u);
  EXPECT_EQ(buffer.Data(), expected);
  read("XYZ", 30);  // grows, keeping what it holds
  EXPECT_EQ(buffer.Capacity(), 44u);
  EXPECT_EQ(buffer.Data(), expected);

  buffer.Consume(buffer.Size());
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), 44u) << "used up: its room is reused";
  buffer.Release();
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_TRUE(buffer.Data().empty());
}

TEST(ReadBuffer, WaterMarksSayWhenReadingPausesAndResumes) {
  ReadBuffer buffer({64, 16});
  buffer.Prepare(100);
  buffer.Commit(63);
  EXPECT_FALSE(buffer.Full());
  buffer.Prepare(1);
  buffer.Commit(1);
  EXPECT_TRUE(buffer.Full());
  buffer.Consume(48);
  EXPECT_TRUE(buffer.Full()) << "16 held: not below low";
  buffer.Consume(1);
  EXPECT_FALSE(buffer.Full());

  ReadBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.Size(), 15u);
  EXPECT_EQ(buffer.Size(), 0u);
}

// An absolute deadline fires when it comes (at once when past); arming again
// replaces the earlier one, and a disarmed one never fires.
TEST(OperationTimeout, ArmAtFiresAtItsDeadlineAndOnlyTheLastArmingCounts) {
  boost::asio::io_context loop;
  std::vector<std::string> fired;
  OperationTimeout past(loop.get_executor());
  OperationTimeout replaced(loop.get_executor());
  OperationTimeout disarmed(loop.get_executor());
  const auto start = OperationTimeout::Clock::now();
  past.ArmAt(start - 1h, [&] { fired.push_back("past"); });
  replaced.ArmAt(start + 1h, [&] { fired.push_back("replaced: late"); });
  replaced.ArmAt(start + 20ms, [&] { fired.push_back("replaced"); });
  disarmed.ArmAt(start + 10ms, [&] { fired.push_back("disarmed"); });
  disarmed.Disarm();
  loop.run_for(2s);
  EXPECT_EQ(fired, (std::vector<std::string>{"past", "replaced"}));
  EXPECT_GE(OperationTimeout::Clock::now() - start, 20ms);
}

}  // namespace
}  // namespace sentrova::platform
