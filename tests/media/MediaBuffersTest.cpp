// The media frame buffer: the key-frame gate, time groups and their limit,
// our own bounds, frames handed out by copy or under the lock, and the
// cadenced-buffer scheduler.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/Buffer.h"
#include "core/DateTime.h"
#include "media/MediaBuffers.h"

namespace sentrova::media {
namespace {

using core::TMediaFrame;
using core::TMediaKind;

// 2024-05-06 hh:mm:ss.zzz as a date-time value.
core::TDateTime At(int hour, int minute, int second, int millisecond) {
  return core::EncodeDateTime(2024, 5, 6, hour, minute, second, millisecond);
}

TMediaFrame Frame(const std::vector<std::uint8_t>& bytes, std::uint16_t type, core::TDateTime time,
                  TMediaKind kind = TMediaKind::mkVideo) {
  TMediaFrame frame;
  frame.Data = bytes.data();
  frame.Len = static_cast<int>(bytes.size());
  frame.Timestamp = time;
  frame.MediaKind = kind;
  frame.RawFrameType = type;
  return frame;
}

struct Locked {
  explicit Locked(TMediaFrameBuffer& b) : Buffer(b) { Buffer.Lock(); }
  ~Locked() { Buffer.Unlock(); }
  TMediaFrameBuffer& Buffer;
};

TEST(MediaFrameBufferTest, VideoWaitsForAKeyFrameAudioDoesNot) {
  TMediaFrameBuffer buffer;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(buffer.AddFrame(Frame(bytes, 301, At(10, 0, 1, 0))));
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 2, At(10, 0, 1, 0), TMediaKind::mkAudio)));
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 0, At(10, 0, 1, 0), TMediaKind::mkMetadata)));
  EXPECT_FALSE(buffer.Synced());
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 300, At(10, 0, 1, 0))));
  EXPECT_TRUE(buffer.Synced());
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 301, At(10, 0, 1, 40))));
  {
    Locked lock(buffer);
    EXPECT_EQ(buffer.GetCount(), 4);
  }
  // Emptying keeps the gate open.
  buffer.DeleteAllFrames();
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 301, At(10, 0, 2, 0))));
}

TEST(MediaFrameBufferTest, TimeGroupLimitRefusesTheThirdSecondAndClosesTheGate) {
  TMediaFrameBuffer buffer;
  buffer.SetTimeGroupLimit(2);
  const std::vector<std::uint8_t> bytes{9};
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 300, At(10, 0, 0, 100))));
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 301, At(10, 0, 0, 900))));
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 301, At(10, 0, 1, 200))));
  EXPECT_EQ(buffer.TimeGroupCount(), 2);
  EXPECT_FALSE(buffer.AddFrame(Frame(bytes, 301, At(10, 0, 2, 0))));
  EXPECT_FALSE(buffer.Synced());
  // The second is one already queued, but the gate now wants a key frame.
  EXPECT_FALSE(buffer.AddFrame(Frame(bytes, 301, At(10, 0, 1, 500))));
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 300, At(10, 0, 1, 600))));
}

TEST(MediaFrameBufferTest, DeletingTheOldestKeepsTheGroupsRight) {
  TMediaFrameBuffer buffer;
  const std::vector<std::uint8_t> a{1, 1}, b{2, 2, 2}, c{3};
  ASSERT_TRUE(buffer.AddFrame(Frame(a, 300, At(10, 0, 0, 100))));
  ASSERT_TRUE(buffer.AddFrame(Frame(b, 301, At(10, 0, 0, 500))));
  ASSERT_TRUE(buffer.AddFrame(Frame(c, 301, At(10, 0, 1, 0))));
  EXPECT_EQ(buffer.TimeGroupCount(), 2);
  buffer.DeleteOneFrame();  // same second as the next: still two groups
  EXPECT_EQ(buffer.TimeGroupCount(), 2);
  buffer.DeleteOneFrame();
  EXPECT_EQ(buffer.TimeGroupCount(), 1);
  core::TBuffer out;
  TMediaFrame frame;
  ASSERT_TRUE(buffer.GetFrame(frame, &out, false));
  EXPECT_EQ(frame.Len, 1);
  EXPECT_EQ(*static_cast<const std::uint8_t*>(frame.Data), 3);
  buffer.DeleteOneFrame();
  EXPECT_EQ(buffer.TimeGroupCount(), 0);
  EXPECT_EQ(buffer.StoredBytes(), 0);
  EXPECT_FALSE(buffer.GetFrame(frame, &out, false));
}

TEST(MediaFrameBufferTest, GetFrameAppendsOrHandsOutTheStoreOnlyUnderTheLock) {
  TMediaFrameBuffer buffer;
  const std::vector<std::uint8_t> first{10, 11, 12}, second{20};
  ASSERT_TRUE(buffer.AddFrame(Frame(first, 300, At(9, 0, 0, 0))));
  ASSERT_TRUE(buffer.AddFrame(Frame(second, 301, At(9, 0, 0, 40))));
  core::TBuffer out;
  const std::uint8_t earlier[] = {0xEE, 0xEF};
  out.AppendBuffer(earlier, 2);
  TMediaFrame frame;
  ASSERT_TRUE(buffer.GetFrame(frame, &out, true));
  ASSERT_EQ(out.Size(), 5);
  EXPECT_EQ(out.Data()[0], 0xEE);
  EXPECT_EQ(frame.Data, out.Data() + 2);
  EXPECT_EQ(frame.Len, 3);
  EXPECT_EQ(frame.RawFrameType, 300u);
  // Without a buffer: refused unless this thread holds the lock.
  EXPECT_FALSE(buffer.GetFrame(frame, nullptr, false));
  {
    Locked lock(buffer);
    ASSERT_TRUE(buffer.GetFrame(frame, nullptr, false));
    EXPECT_EQ(static_cast<const std::uint8_t*>(frame.Data)[2], 12);
    TMediaFrameList list;
    buffer.GetFrames(list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(list.GetItem(1).Data), 20);
    EXPECT_DOUBLE_EQ(buffer.GetFrameInfo(-1).Timestamp, -1.0);
    EXPECT_EQ(buffer.GetFrameInfo(2).Len, 0);
    const TMediaFrame info = buffer.GetFrameInfo(1);
    EXPECT_EQ(info.Data, nullptr);
    EXPECT_EQ(info.Len, 0);
    EXPECT_EQ(info.RawFrameType, 301u);
  }
}

TEST(MediaFrameBufferTest, BadLengthsAndOurBoundsAreRefused) {
  TMediaFrameBuffer buffer;
  const std::vector<std::uint8_t> bytes(100, 7);
  TMediaFrame negative = Frame(bytes, 300, At(8, 0, 0, 0));
  negative.Len = -5;
  EXPECT_FALSE(buffer.AddFrame(negative));
  TMediaFrame noData = Frame(bytes, 300, At(8, 0, 0, 0));
  noData.Data = nullptr;
  EXPECT_FALSE(buffer.AddFrame(noData));
  // A data-less item (a control item) is fine.
  noData.Len = 0;
  noData.MediaKind = TMediaKind::mkMetadata;
  EXPECT_TRUE(buffer.AddFrame(noData));

  buffer.SetMaxBytes(250);
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 300, At(8, 0, 0, 0))));
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 301, At(8, 0, 0, 0))));
  EXPECT_FALSE(buffer.AddFrame(Frame(bytes, 301, At(8, 0, 0, 0))));
  EXPECT_FALSE(buffer.Synced());
  EXPECT_EQ(buffer.StoredBytes(), 200);
  buffer.SetMaxBytes(kDefaultMediaFrameBufferMaxBytes);
  buffer.SetMaxFrames(4);
  EXPECT_TRUE(buffer.AddFrame(Frame(bytes, 300, At(8, 0, 0, 0))));
  EXPECT_TRUE(buffer.Synced());
  EXPECT_FALSE(buffer.AddFrame(Frame(bytes, 300, At(8, 0, 0, 0))));
}

TEST(MediaFrameBufferTest, AssignCopiesFramesAndStateButNotTheLimit) {
  TMediaFrameBuffer source, target;
  target.SetTimeGroupLimit(5);
  const std::vector<std::uint8_t> a{1, 2}, b{3, 4, 5};
  ASSERT_TRUE(source.AddFrame(Frame(a, 300, At(7, 0, 0, 0))));
  ASSERT_TRUE(source.AddFrame(Frame(b, 301, At(7, 0, 1, 0))));
  source.DeleteOneFrame();  // the copy starts at the store's new front
  target.Assign(source);
  EXPECT_EQ(target.TimeGroupLimit(), 5);
  EXPECT_EQ(target.TimeGroupCount(), 1);
  Locked lock(target);
  TMediaFrameList list;
  target.GetFrames(list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(static_cast<const std::uint8_t*>(list.GetItem(0).Data)[2], 5);
}

// Frames that hold a shared block are queued by reference, between frames
// copied into the store: each comes back with its own bytes, in order, the
// shared ones as the very block given (also through Assign and without the
// lock), and the buffer lets the blocks go with the frames. A block that does
// not hold the frame's bytes is not trusted: those bytes are copied.
TEST(MediaFrameBufferTest, SharedBlocksAreQueuedByReference) {
  TMediaFrameBuffer buffer, work;
  const core::TSharedBytes shared = core::MakeSharedBytes(core::TBytes{7, 8, 9, 10});
  const std::vector<std::uint8_t> copied{1, 2}, other{5, 6, 4};
  TMediaFrame byReference = Frame(*shared, 300, At(8, 0, 0, 0));
  byReference.Block = shared;
  TMediaFrame stray = Frame(other, 301, At(8, 0, 0, 80));
  stray.Block = shared;  // not where its bytes are
  ASSERT_TRUE(buffer.AddFrame(Frame(copied, 300, At(8, 0, 0, 0))));
  ASSERT_TRUE(buffer.AddFrame(byReference));
  ASSERT_TRUE(buffer.AddFrame(stray));
  ASSERT_TRUE(buffer.AddFrame(Frame(copied, 301, At(8, 0, 0, 120))));
  EXPECT_EQ(buffer.StoredBytes(), 11);
  EXPECT_EQ(shared.use_count(), 4);  // ours, the two frames given, the queued one

  work.Assign(buffer);
  buffer.DeleteAllFrames();
  {
    Locked lock(work);
    TMediaFrameList list;
    work.GetFrames(list);
    ASSERT_EQ(list.Count(), 4);
    const std::vector<std::vector<std::uint8_t>> expected{copied, *shared, other, copied};
    for (int i = 0; i < 4; ++i) {
      const TMediaFrame& item = list.GetItem(i);
      const auto* data = static_cast<const std::uint8_t*>(item.Data);
      EXPECT_EQ(std::vector<std::uint8_t>(data, data + item.Len), expected[static_cast<std::size_t>(i)]) << i;
      EXPECT_EQ(item.Block != nullptr, i == 1) << i;
    }
    EXPECT_EQ(list.GetItem(1).Data, shared->data());
  }
  work.DeleteOneFrame();
  TMediaFrame head;
  ASSERT_TRUE(work.GetFrame(head, nullptr, false));  // a block needs no lock
  EXPECT_EQ(head.Block, shared);
  EXPECT_EQ(head.Data, shared->data());
  head = TMediaFrame();
  work.DeleteAllFrames();
  byReference = TMediaFrame();
  stray = TMediaFrame();
  EXPECT_EQ(shared.use_count(), 1);
}

// Frames added on several threads while one drains them with the drain of
// the recognition drivers (Assign, then DeleteAllFrames under the lock): every
// frame is seen once and each thread's frames keep their order.
TEST(MediaFrameBufferTest, ConcurrentAddersAndOneDrainer) {
  TMediaFrameBuffer input, work;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::atomic<int> finished{0};
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i),
                                              static_cast<std::uint8_t>(i >> 8)};
        while (!input.AddFrame(Frame(bytes, 300, At(6, 0, 0, 0)))) std::this_thread::yield();
      }
      ++finished;
    });
  }
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  while (seen < kThreads * kPerThread) {
    input.Lock();
    work.Assign(input);
    input.DeleteAllFrames();
    input.Unlock();
    work.Lock();
    TMediaFrameList list;
    work.GetFrames(list);
    for (int i = 0; i < list.Count(); ++i) {
      const auto* p = static_cast<const std::uint8_t*>(list.GetItem(i).Data);
      const int index = p[1] | (p[2] << 8);
      EXPECT_EQ(index, next[p[0]]) << "thread " << int(p[0]);  // no early return: the lock is held
      next[p[0]] = index + 1;
      ++seen;
    }
    work.Unlock();
    work.DeleteAllFrames();
    if (finished.load() < kThreads) std::this_thread::yield();
  }
  for (auto& adder : adders) adder.join();
  EXPECT_EQ(seen, kThreads * kPerThread);
}

TEST(MediaFrameBufferTest, CadencedSchedulerIsOneSystemThreadPerProcessor) {
  core::TWorkerThreadsScheduler* scheduler = TCadencedBufferSchedulerLazyFactory::Singleton();
  ASSERT_NE(scheduler, nullptr);
  EXPECT_EQ(scheduler->SystemThreadDebugName(), "System Thread");
  EXPECT_EQ(scheduler->SystemThreads(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_EQ(scheduler->SystemThreadCount(), 0);  // made on the first job only
  ReleaseCadencedBufferScheduler();
  EXPECT_FALSE(TCadencedBufferSchedulerLazyFactory::Assigned());
  ReleaseCadencedBufferScheduler();  // twice is harmless
}

}  // namespace
}  // namespace sentrova::media
