#pragma once
// A first-in first-out queue of media frames (video, audio, metadata) that
// keeps every frame's bytes in one contiguous store and one descriptor per
// frame beside it. It refuses video until a key frame arrives (a new buffer
// too: it starts unsynced, so its first video frame is a key frame; audio and
// metadata always pass the gate) and can cap how
// many seconds of media it holds (time groups: runs of queued frames whose
// timestamps are equal to the second). The recognition sessions use it as
// their send queue and the recognition drivers as their input buffers.
//
// A frame that holds its bytes by reference (core::TMediaFrame::Block, Data
// inside it) is queued by reference: the buffer keeps the block, never copies
// it, and hands it on with the frame (GetFrame, GetFrames, Assign). Only
// frames without a block are copied into the store.
//
// Bounds of our own: a buffer without a time-group limit still holds at most
// MaxBytes bytes and MaxFrames frames (kDefaultMediaFrameBufferMaxBytes and
// kDefaultMediaFrameBufferMaxFrames unless its owner sets others); a frame
// that would pass either is refused like a frame beyond the time-group limit
// (Synced cleared, so the next video frame must be a key frame). Negative
// lengths, and a length without data, are refused.
//
// Threads: every operation that changes the buffer, GetFrame with a buffer,
// and Assign take the buffer's own re-entrant lock. GetFrames, GetCount and
// GetFrameInfo do not: the caller brackets them with Lock and Unlock. GetFrame
// without a buffer answers a pointer into the store, so it answers false
// unless the calling thread holds the lock (the pointer is valid only until
// that thread unlocks or the frame is deleted). Assign holds its own lock
// first, then the source's: callers assign in one direction only.
//
// The cadenced-buffer scheduler: one process-wide TWorkerThreadsScheduler
// ("System Thread", one thread per processor), made on first use through
// TCadencedBufferSchedulerLazyFactory and released by media's shutdown routine.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "core/LazyInitialization.h"
#include "core/ListsLibrary.h"
#include "core/Threads.h"
#include "core/Types.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {
class TBuffer;
}

namespace sentrova::media {

using TMediaFrameList = core::TSimpleDataList<core::TMediaFrame>;

inline constexpr std::int64_t kDefaultMediaFrameBufferMaxBytes = 64 * 1024 * 1024;
inline constexpr int kDefaultMediaFrameBufferMaxFrames = 8192;

class TMediaFrameBuffer {
public:
  // Empty, not yet synced, without a time-group limit.
  TMediaFrameBuffer();
  ~TMediaFrameBuffer();
  TMediaFrameBuffer(const TMediaFrameBuffer&) = delete;
  TMediaFrameBuffer& operator=(const TMediaFrameBuffer&) = delete;

  void Lock() ACQUIRE(FCriticalSection);
  void Unlock() RELEASE(FCriticalSection);
  // Whether the calling thread holds the lock now.
  bool LockedByCurrentThread() const;

  // Queues the frame's block, or a copy of its bytes when it has none; false
  // when refused (see the top of this file). Any thread.
  bool AddFrame(const core::TMediaFrame& MediaFrame);
  // The oldest frame, left queued; false when the queue is empty. A frame
  // queued by reference comes with its block and Data inside it, for any
  // caller, Buffer untouched. Otherwise, with a Buffer, its bytes are appended
  // to Buffer (cleared first unless AppendBuffer) and MediaFrame.Data points
  // at them there; without one, MediaFrame.Data points into the store: only
  // for a caller holding the lock (false otherwise).
  bool GetFrame(core::TMediaFrame& MediaFrame, core::TBuffer* Buffer, bool AppendBuffer);
  // Every queued descriptor, oldest first, each pointing into the store or
  // its own block. Caller holds the lock.
  void GetFrames(TMediaFrameList& MediaFrames);
  // Caller holds the lock.
  int GetCount() const;
  // The descriptor at Index with Data nil, Len 0 and no block; a cleared descriptor for
  // an index outside 0..count-1. Caller holds the lock.
  core::TMediaFrame GetFrameInfo(int Index) const;
  void DeleteOneFrame();
  // Synced keeps its value.
  void DeleteAllFrames();
  // Copies Source's frames (the blocks by reference), TimeGroupCount and
  // Synced (not the limits).
  void Assign(TMediaFrameBuffer& Source);

  // Owner's settings and readings; read under the lock where they must agree
  // with the queue.
  int TimeGroupCount() const { return FTimeGroupCount.load(); }
  bool Synced() const { return FSynced.load(); }
  int TimeGroupLimit() const { return FTimeGroupLimit.load(); }
  // -1: no limit.
  void SetTimeGroupLimit(int value) { FTimeGroupLimit.store(value); }
  std::int64_t MaxBytes() const { return FMaxBytes.load(); }
  void SetMaxBytes(std::int64_t value) { FMaxBytes.store(value); }
  int MaxFrames() const { return FMaxFrames.load(); }
  void SetMaxFrames(int value) { FMaxFrames.store(value); }
  // Bytes queued now, those held by reference included.
  std::int64_t StoredBytes() const { return FStoredBytes.load(); }

private:
  class TGuard;

  // Bytes the store holds for a descriptor: none for one held by reference.
  static std::size_t StoreLength(const core::TMediaFrame& frame) {
    return frame.Block ? 0 : static_cast<std::size_t>(frame.Len);
  }
  // The store's bytes of the oldest frame start at FHead.
  const std::uint8_t* HeadBytes() const { return FStore.data() + FHead; }
  void RemoveOldest();
  void Clear();

  // The store: bytes before FHead are already deleted; they are dropped when
  // they outweigh what is left, so deleting the oldest frame is cheap.
  std::vector<std::uint8_t> FStore;
  std::size_t FHead = 0;
  std::deque<core::TMediaFrame> FFrames;
  std::atomic<int> FTimeGroupCount{0};
  std::atomic<bool> FSynced{false};
  // Not annotated: the lock is re-entrant by design (Lock / Unlock bracket
  // operations that take it again), which the analysis cannot follow.
  mutable platform::TRecursiveMutex FCriticalSection;
  std::atomic<std::thread::id> FLockOwner{};
  int FLockDepth = 0;  // touched by the owner only
  std::atomic<int> FTimeGroupLimit{-1};
  std::atomic<std::int64_t> FMaxBytes{kDefaultMediaFrameBufferMaxBytes};
  std::atomic<int> FMaxFrames{kDefaultMediaFrameBufferMaxFrames};
  std::atomic<std::int64_t> FStoredBytes{0};
};

// The process-wide scheduler of cadenced buffers: "System Thread", one thread
// per processor, normal priority, no COM, no per-thread procedures.
class TCadencedBufferSchedulerLazyFactory
    : public core::TSingletonLazyFactory<core::TWorkerThreadsScheduler, TCadencedBufferSchedulerLazyFactory> {
public:
  static std::unique_ptr<core::TWorkerThreadsScheduler> CreateInstance();
};

// media's shutdown routine: releases the scheduler when one was made.
void ReleaseCadencedBufferScheduler();

}  // namespace sentrova::media
