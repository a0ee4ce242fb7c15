#include "core/Buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/TickCount.h"

namespace sentrova::core {

namespace {

constexpr std::uint32_t kTrimAfter = 60000;

void CheckSource(const void* data, int len) {
  if (len > 0 && data == nullptr) throw std::out_of_range("Buffer source is missing");
}

}  // namespace

TBuffer::TBuffer() : FCapacityTick(platform::GetTickCount()) {}

void TBuffer::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  if (size > INT_MAX) throw std::out_of_range("Buffer size out of range");
  const auto capacity = static_cast<std::int64_t>(FCapacity);
  if (capacity < size) {
    // Geometric growth: a buffer filled piece by piece (a receive buffer, a
    // stream parser's) is copied a bounded number of times in all, instead
    // of once per piece. An empty buffer grows to exactly the size asked.
    const std::int64_t grown = std::min<std::int64_t>(2 * capacity, INT_MAX);
    Reallocate(std::max(size, grown));
  } else if (platform::GetTickCount() - FCapacityTick > kTrimAfter) {
    if (capacity > size) {
      Reallocate(size);
    } else {
      FCapacityTick = platform::GetTickCount();
    }
  }
  // Set last, so that a failed allocation leaves the buffer as it was.
  FSize = static_cast<int>(size);
}

void TBuffer::Reallocate(std::int64_t capacity) {
  // One allocation of exactly the new capacity, left uninitialised (the
  // bytes beyond the size are never read); the bytes in use are kept.
  std::unique_ptr<std::uint8_t[]> data(capacity > 0 ? new std::uint8_t[static_cast<std::size_t>(capacity)] : nullptr);
  const std::int64_t keep = std::min<std::int64_t>(FSize, capacity);
  if (keep > 0) std::memcpy(data.get(), FData.get(), static_cast<std::size_t>(keep));
  FData = std::move(data);
  FCapacity = static_cast<int>(capacity);
  FCapacityTick = platform::GetTickCount();
}

std::vector<std::uint8_t> TBuffer::CopyBytes() const {
  platform::TMutexLock guard(FLock);
  return std::vector<std::uint8_t>(FData.get(), FData.get() + FSize);
}

void TBuffer::AddBuffer(const void* data, int pos, int len) {
  if (len <= 0) return;
  CheckSource(data, len);
  platform::TMutexLock guard(FLock);
  if (pos < 0 || pos > FSize) throw std::out_of_range("Buffer position out of range");
  const int oldSize = FSize;
  SetSize(static_cast<std::int64_t>(oldSize) + len);
  std::memmove(FData.get() + pos + len, FData.get() + pos, static_cast<std::size_t>(oldSize - pos));
  std::memmove(FData.get() + pos, data, static_cast<std::size_t>(len));
  FBitPosition = 0;
}

void TBuffer::AppendBuffer(const void* data, int len) {
  if (len <= 0) return;
  CheckSource(data, len);
  platform::TMutexLock guard(FLock);
  const int oldSize = FSize;
  SetSize(static_cast<std::int64_t>(oldSize) + len);
  std::memmove(FData.get() + oldSize, data, static_cast<std::size_t>(len));
  FBitPosition = 0;
}

void TBuffer::AppendBuffer(const std::vector<std::uint8_t>& data) {
  if (data.size() > static_cast<std::size_t>(INT_MAX)) throw std::out_of_range("Buffer size out of range");
  AppendBuffer(data.data(), static_cast<int>(data.size()));
}

void TBuffer::AppendFromBuffer(const TBuffer& buffer) {
  // Copied first, so that no two buffer locks are ever held together.
  const std::vector<std::uint8_t> bytes = buffer.CopyBytes();
  AppendBuffer(bytes);
}

void TBuffer::ClearBuffer(bool releaseMemory) {
  platform::TMutexLock guard(FLock);
  FSize = 0;
  FBitPosition = 0;
  if (releaseMemory) {
    FData.reset();
    FCapacity = 0;
  }
}

void TBuffer::DeleteBuffer(int len) {
  platform::TMutexLock guard(FLock);
  if (len > FSize) len = FSize;
  if (len < 0) len = 0;
  // An empty store has no data pointer to move from, even for zero bytes.
  if (len > 0 && FSize > len) std::memmove(FData.get(), FData.get() + len, static_cast<std::size_t>(FSize - len));
  FSize -= len;
  FBitPosition = 0;
}

void TBuffer::RewriteBuffer(const void* data, int len) {
  if (len <= 0) return;
  CheckSource(data, len);
  platform::TMutexLock guard(FLock);
  SetSize(len);
  std::memmove(FData.get(), data, static_cast<std::size_t>(len));
  FBitPosition = 0;
}

void TBuffer::RewriteFromBuffer(const TBuffer& buffer) {
  const std::vector<std::uint8_t> bytes = buffer.CopyBytes();
  RewriteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void TBuffer::PutBits(std::uint32_t value, int bitCount) {
  if (bitCount < 1 || bitCount > 32) throw std::out_of_range("Bit count out of range");
  const int p = FBitPosition;
  // New bytes: all of them when aligned, else those that do not fit the last byte.
  const int newBytes = p == 0 ? (bitCount + 7) / 8 : (bitCount + p - 8 + 7) / 8;
  const int oldSize = FSize;
  SetSize(static_cast<std::int64_t>(oldSize) + (newBytes > 0 ? newBytes : 0));
  const std::uint32_t v = value << ((32 - bitCount) % 32);
  std::uint8_t* bytes = FData.get();
  if (p == 0) {
    bytes[oldSize] = static_cast<std::uint8_t>(v >> 24);
    if (bitCount > 8) bytes[oldSize + 1] = static_cast<std::uint8_t>(v >> 16);
    if (bitCount > 16) bytes[oldSize + 2] = static_cast<std::uint8_t>(v >> 8);
    if (bitCount > 24) bytes[oldSize + 3] = static_cast<std::uint8_t>(v);
  } else {
    std::uint8_t& last = bytes[oldSize - 1];
    const std::uint8_t keep = static_cast<std::uint8_t>(0xFF << (8 - p));
    last = static_cast<std::uint8_t>((last & keep) | static_cast<std::uint8_t>(v >> (24 + p)));
    const std::uint32_t w = p == 8 ? 0 : v << (8 - p);
    if (bitCount > 8 - p) bytes[oldSize] = static_cast<std::uint8_t>(w >> 24);
    if (bitCount > 16 - p) bytes[oldSize + 1] = static_cast<std::uint8_t>(w >> 16);
    if (bitCount > 24 - p) bytes[oldSize + 2] = static_cast<std::uint8_t>(w >> 8);
    if (bitCount > 32 - p) bytes[oldSize + 3] = static_cast<std::uint8_t>(w);
  }
  FBitPosition = (p + bitCount) % 8;
}

// ---------------------------------------------------------------------------
// Timestamp marks

TBufferTimestampDataList::TBufferTimestampDataList() { SetSorted(true); }

TBufferTimestampDataList::~TBufferTimestampDataList() { Clear(); }

int TBufferTimestampDataList::CompareItems(TBufferTimestampData* const& a, TBufferTimestampData* const& b) const {
  return a->Position < b->Position ? -1 : a->Position > b->Position ? 1 : 0;
}

void TBufferTimestampDataList::Add(int position, TDateTime timestamp) {
  auto mark = std::make_unique<TBufferTimestampData>(position, timestamp);
  TSimpleObjectOwnerList::Add(mark.get());
  mark.release();
}

void TBufferTimestampDataList::MovePosition(int origin, int amount) {
  for (int i = 0; i < Count(); ++i) {
    TBufferTimestampData* mark = GetItem(i);
    if (mark->Position >= origin) mark->Position += amount;
  }
}

int TBufferTimestampDataList::CountAtOrBefore(std::int64_t origin) const {
  // The marks are in Position order: halve to the first one after origin.
  int lo = 0;
  int hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (GetItem(mid)->Position <= origin) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void TBufferTimestampDataList::DeleteTimestamps(int origin, int amount) {
  const std::int64_t end = static_cast<std::int64_t>(origin) + amount;
  const int first = CountAtOrBefore(static_cast<std::int64_t>(origin) - 1);
  const int last = CountAtOrBefore(end - 1);
  const int gone = last - first;
  if (gone <= 0) return;
  // The marks behind the range move down over it and the deleted ones end up
  // at the back, where they are freed without moving the others again: one
  // pass, however many marks go (a buffer fed in small pieces holds many).
  for (int i = first; i + gone < Count(); ++i) Exchange(i, i + gone);
  // Each mark is held once, so no duplicate search (Delete's) is needed.
  for (int i = 0; i < gone; ++i) {
    delete GetItem(Count() - 1);
    DeleteNodeOnly(Count() - 1);
  }
}

TDateTime TBufferTimestampDataList::GetTimestamp(int origin) const {
  const int count = CountAtOrBefore(origin);
  return count > 0 ? GetItem(count - 1)->Timestamp : 0;
}

// ---------------------------------------------------------------------------
// TTimestampedBuffer

TDateTime TTimestampedBuffer::GetTimestamp(int pos) const {
  if (pos < 0) return 0;
  platform::TMutexLock guard(FLock);
  return FMarks.GetTimestamp(pos);
}

int TTimestampedBuffer::MarkCount() const {
  platform::TMutexLock guard(FLock);
  return FMarks.Count();
}

void TTimestampedBuffer::AddBuffer(const void* data, int pos, int len, TDateTime timestamp) {
  if (len <= 0) return;
  CheckSource(data, len);
  platform::TMutexLock guard(FLock);
  if (pos < 0 || pos > Size()) throw std::out_of_range("Buffer position out of range");
  const TDateTime before = FMarks.GetTimestamp(pos);
  FMarks.MovePosition(pos, len);
  FMarks.Add(pos, timestamp);
  // The bytes behind the insertion keep their old timestamp.
  if (before > 0 && FMarks.GetTimestamp(pos + len) != before) FMarks.Add(pos + len, before);
  TBuffer::AddBuffer(data, pos, len);
}

void TTimestampedBuffer::AppendBuffer(const void* data, int len, TDateTime timestamp) {
  if (len <= 0) return;
  CheckSource(data, len);
  platform::TMutexLock guard(FLock);
  FMarks.Add(Size(), timestamp);
  TBuffer::AppendBuffer(data, len);
}

void TTimestampedBuffer::ClearBuffer(bool releaseMemory) {
  platform::TMutexLock guard(FLock);
  FMarks.Clear();
  TBuffer::ClearBuffer(releaseMemory);
}

void TTimestampedBuffer::DeleteBuffer(int len) {
  platform::TMutexLock guard(FLock);
  if (len > Size()) len = Size();
  if (len < 0) len = 0;
  const TDateTime first = FMarks.GetTimestamp(len);  // of the first byte that remains
  FMarks.DeleteTimestamps(0, len);
  FMarks.MovePosition(len, -len);
  if (!(FMarks.GetTimestamp(0) > 0) && first > 0 && Size() - len > 0) FMarks.Add(0, first);
  TBuffer::DeleteBuffer(len);
}

void TTimestampedBuffer::PutBits(std::uint32_t value, int bitCount) {
  throw std::logic_error("PutBits is not supported in TTimestampedBuffer");
}

}  // namespace sentrova::core
