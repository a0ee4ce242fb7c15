#include "media/MediaBuffers.h"

#include <algorithm>
#include <cstring>

#include "core/Buffer.h"
#include "core/GeneralHelpers.h"

namespace sentrova::media {

// Takes the buffer's lock through Lock / Unlock, so that the owner record
// GetFrame consults stays right.
class TMediaFrameBuffer::TGuard {
public:
  explicit TGuard(TMediaFrameBuffer& buffer) : Buffer(buffer) { Buffer.Lock(); }
  ~TGuard() { Buffer.Unlock(); }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;

private:
  TMediaFrameBuffer& Buffer;
};

TMediaFrameBuffer::TMediaFrameBuffer() = default;

TMediaFrameBuffer::~TMediaFrameBuffer() = default;

// The owner record is written only by the thread that holds the lock; other
// threads read it to learn that they are not that thread.
void TMediaFrameBuffer::Lock() {
  FCriticalSection.lock();
  if (FLockDepth++ == 0) FLockOwner.store(std::this_thread::get_id());
}

void TMediaFrameBuffer::Unlock() {
  if (--FLockDepth == 0) FLockOwner.store(std::thread::id());
  FCriticalSection.unlock();
}

bool TMediaFrameBuffer::LockedByCurrentThread() const { return FLockOwner.load() == std::this_thread::get_id(); }

namespace {

// A block that really holds the frame's bytes: anything else is copied.
bool HeldByReference(const core::TMediaFrame& frame) {
  if (!frame.Block || frame.Len <= 0) return false;
  const auto* begin = frame.Block->data();
  const auto* data = static_cast<const std::uint8_t*>(frame.Data);
  return data >= begin && static_cast<std::size_t>(frame.Len) <= frame.Block->size() &&
         static_cast<std::size_t>(data - begin) <= frame.Block->size() - static_cast<std::size_t>(frame.Len);
}

}  // namespace

bool TMediaFrameBuffer::AddFrame(const core::TMediaFrame& MediaFrame) {
  if (MediaFrame.Len < 0 || (MediaFrame.Len > 0 && MediaFrame.Data == nullptr)) return false;
  TGuard guard(*this);
  const int limit = FTimeGroupLimit.load();
  int groups = FTimeGroupCount.load();
  if (limit >= 0 && limit < groups) {
    FSynced.store(false);
    return false;
  }
  // Our own bounds, whatever the time-group limit: refused like a full buffer.
  const std::int64_t stored = FStoredBytes.load();
  if (static_cast<std::int64_t>(FFrames.size()) >= FMaxFrames.load() || stored + MediaFrame.Len > FMaxBytes.load()) {
    FSynced.store(false);
    return false;
  }
  const bool video = MediaFrame.MediaKind == core::TMediaKind::mkVideo;
  if (!FSynced.load() && video && !core::IsVideoKeyFrame(MediaFrame.VideoFrameType())) return false;
  if (video) FSynced.store(true);
  if (FFrames.empty()) {
    groups = 1;
  } else if (!core::SameDateTimeToSecond(MediaFrame.Timestamp, FFrames.back().Timestamp)) {
    if (limit >= 0 && limit < groups + 1) {
      FSynced.store(false);
      return false;
    }
    ++groups;
  }
  FTimeGroupCount.store(groups);
  core::TMediaFrame descriptor = MediaFrame;
  if (HeldByReference(MediaFrame)) {
    FFrames.push_back(std::move(descriptor));
  } else {
    if (MediaFrame.Len > 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(MediaFrame.Data);
      FStore.insert(FStore.end(), bytes, bytes + MediaFrame.Len);
    }
    descriptor.Data = nullptr;  // positions in the store follow from the lengths
    descriptor.Block.reset();
    FFrames.push_back(std::move(descriptor));
  }
  FStoredBytes.store(stored + MediaFrame.Len);
  return true;
}

bool TMediaFrameBuffer::GetFrame(core::TMediaFrame& MediaFrame, core::TBuffer* Buffer, bool AppendBuffer) {
  TGuard guard(*this);
  if (FFrames.empty()) return false;
  const core::TMediaFrame& oldest = FFrames.front();
  if (oldest.Block) {
    MediaFrame = oldest;
    return true;
  }
  if (Buffer != nullptr) {
    if (!AppendBuffer) Buffer->ClearBuffer(false);
    Buffer->Lock();
    Buffer->AppendBuffer(HeadBytes(), oldest.Len);
    MediaFrame = oldest;
    MediaFrame.Data = oldest.Len > 0 ? Buffer->Data() + (Buffer->Size() - oldest.Len) : nullptr;
    Buffer->Unlock();
    return true;
  }
  // The guard above is this thread's inner hold: the caller must hold the
  // lock around it for the pointer to outlive this call.
  if (FLockDepth < 2) return false;
  MediaFrame = oldest;
  MediaFrame.Data = oldest.Len > 0 ? HeadBytes() : nullptr;
  return true;
}

void TMediaFrameBuffer::GetFrames(TMediaFrameList& MediaFrames) {
  MediaFrames.Clear();
  std::size_t offset = FHead;
  for (const core::TMediaFrame& frame : FFrames) {
    if (frame.Block) {
      MediaFrames.Add(frame);
      continue;
    }
    core::TMediaFrame item = frame;
    item.Data = frame.Len > 0 ? FStore.data() + offset : nullptr;
    MediaFrames.Add(item);
    offset += static_cast<std::size_t>(frame.Len);
  }
}

int TMediaFrameBuffer::GetCount() const { return static_cast<int>(FFrames.size()); }

core::TMediaFrame TMediaFrameBuffer::GetFrameInfo(int Index) const {
  core::TMediaFrame info;
  if (Index < 0 || Index >= static_cast<int>(FFrames.size())) {
    info.Clear();
    return info;
  }
  info = FFrames[static_cast<std::size_t>(Index)];
  info.Data = nullptr;
  info.Len = 0;
  info.Block.reset();
  return info;
}

void TMediaFrameBuffer::RemoveOldest() {
  const core::TMediaFrame removed = FFrames.front();
  FFrames.pop_front();
  FHead += StoreLength(removed);
  FStoredBytes.store(FStoredBytes.load() - removed.Len);
  if (FFrames.empty()) {
    FStore.clear();
    FHead = 0;
    FTimeGroupCount.store(0);
    return;
  }
  // Drop the deleted front once it outweighs what is left: each byte moves
  // at most about once, however many frames leave one by one.
  if (FHead > FStore.size() - FHead) {
    FStore.erase(FStore.begin(), FStore.begin() + static_cast<std::ptrdiff_t>(FHead));
    FHead = 0;
  }
  if (!core::SameDateTimeToSecond(FFrames.front().Timestamp, removed.Timestamp)) {
    FTimeGroupCount.store(std::max(0, FTimeGroupCount.load() - 1));
  }
}

void TMediaFrameBuffer::DeleteOneFrame() {
  TGuard guard(*this);
  if (!FFrames.empty()) RemoveOldest();
}

void TMediaFrameBuffer::Clear() {
  FStore.clear();
  FHead = 0;
  FFrames.clear();
  FStoredBytes.store(0);
  FTimeGroupCount.store(0);
}

void TMediaFrameBuffer::DeleteAllFrames() {
  TGuard guard(*this);
  Clear();
  // A store grown for a burst is not kept for ever.
  if (FStore.capacity() > 1024 * 1024) std::vector<std::uint8_t>().swap(FStore);
}

void TMediaFrameBuffer::Assign(TMediaFrameBuffer& Source) {
  if (&Source == this) return;
  TGuard own(*this);
  TGuard source(Source);
  FStore.assign(Source.FStore.begin() + static_cast<std::ptrdiff_t>(Source.FHead), Source.FStore.end());
  FHead = 0;
  FFrames = Source.FFrames;
  FStoredBytes.store(Source.FStoredBytes.load());
  FTimeGroupCount.store(Source.FTimeGroupCount.load());
  FSynced.store(Source.FSynced.load());
}

std::unique_ptr<core::TWorkerThreadsScheduler> TCadencedBufferSchedulerLazyFactory::CreateInstance() {
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::make_unique<core::TWorkerThreadsScheduler>(processors, core::TThreadPriority::tpNormal, "System Thread",
                                                         false);
}

void ReleaseCadencedBufferScheduler() { TCadencedBufferSchedulerLazyFactory::ReleaseObj(); }

}  // namespace sentrova::media
