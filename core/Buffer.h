#pragma once
// The system's growable byte buffer with a lock of its own, and its
// timestamped variant.
//
// A buffer grows geometrically (an empty one to exactly the size asked, a
// full one to twice its capacity or to the size asked, whichever is more), so
// appending n bytes in pieces costs O(n) however small the pieces are. It
// gives memory back only when it has been oversized for more than a minute:
// on a size change more than 60000 ms (tick counter, platform/TickCount.h,
// which tests can substitute) after the last change of the capacity, the
// capacity is cut to the size.
// PutBits appends bit fields, most significant bit first.
//
// Offsets, lengths and bit counts from callers are checked: a position outside
// 0..Size, a bit count outside 1..32, or a size beyond the int range raises
// std::out_of_range and leaves the buffer as it was.
//
// Threads: every write except PutBits holds the buffer's re-entrant lock.
// Data() and Size() are read by the owner, or by code that brackets its reads
// with Lock and Unlock.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/DateTime.h"
#include "core/ListsLibrary.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

class TBuffer {
public:
  TBuffer();
  virtual ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // The bytes in use are Data()[0 .. Size()-1].
  const std::uint8_t* Data() const { return FData.get(); }
  std::uint8_t* Data() { return FData.get(); }
  int Size() const { return FSize; }
  // Bytes allocated (the length of the platform's data array).
  int Capacity() const { return FCapacity; }
  // Bits already used in the last byte by PutBits; 0 when byte-aligned.
  int BitPosition() const { return FBitPosition; }

  // Inserts len bytes at pos (0 <= pos <= Size). Nothing for len <= 0.
  virtual void AddBuffer(const void* data, int pos, int len);
  // Appends bytes. Nothing for len <= 0.
  virtual void AppendBuffer(const void* data, int len);
  void AppendBuffer(const std::vector<std::uint8_t>& data);
  // Appends the other buffer's bytes, read under its lock.
  virtual void AppendFromBuffer(const TBuffer& buffer);
  // Empties the buffer; with releaseMemory the capacity goes to 0 too.
  virtual void ClearBuffer(bool releaseMemory);
  // Removes len bytes from the front; len is clamped to 0..Size.
  virtual void DeleteBuffer(int len);
  // Replaces the content; nothing for len <= 0 (the old content stays).
  virtual void RewriteBuffer(const void* data, int len);
  virtual void RewriteFromBuffer(const TBuffer& buffer);
  // Appends the bitCount (1..32) low bits of value, most significant first.
  // Takes no lock.
  virtual void PutBits(std::uint32_t value, int bitCount);

  void Lock() ACQUIRE(FLock) { FLock.lock(); }
  void Unlock() RELEASE(FLock) { FLock.unlock(); }
  void lock() ACQUIRE(FLock) { Lock(); }
  void unlock() RELEASE(FLock) { Unlock(); }

protected:
  // A snapshot of the bytes in use, taken under the lock.
  std::vector<std::uint8_t> CopyBytes() const;
  // Sets Size, growing the capacity geometrically or trimming it after 60 s.
  void SetSize(std::int64_t size);

  // Not annotated: the lock is re-entrant by design (operations call each
  // other while holding it), which the analysis cannot follow.
  mutable platform::TRecursiveMutex FLock;

private:
  // Moves the bytes to one new allocation of exactly capacity bytes.
  void Reallocate(std::int64_t capacity);

  // FCapacity bytes, of which the first FSize are in use; the rest are
  // not initialised.
  std::unique_ptr<std::uint8_t[]> FData;
  int FCapacity = 0;
  int FSize = 0;
  int FBitPosition = 0;
  std::uint32_t FCapacityTick = 0;
};

class TBufferTimestampData {
public:
  TBufferTimestampData(int position, TDateTime timestamp) : Position(position), Timestamp(timestamp) {}
  int Position = 0;
  TDateTime Timestamp = 0;  // above 0 counts as a timestamp
};

// Timestamp marks, kept in Position order; a mark says that the bytes from
// its Position up to the next mark carry its Timestamp.
class TBufferTimestampDataList : public TSimpleObjectOwnerList<TBufferTimestampData> {
public:
  TBufferTimestampDataList();
  ~TBufferTimestampDataList() override;

  // The list's own Add of a whole mark stays available beside this one.
  using TSimpleObjectOwnerList<TBufferTimestampData>::Add;
  void Add(int position, TDateTime timestamp);
  // Adds amount to the Position of every mark at or after origin.
  void MovePosition(int origin, int amount);
  // Deletes the marks with origin <= Position < origin + amount, in one pass.
  void DeleteTimestamps(int origin, int amount);
  // The Timestamp of the last mark at or before origin; 0 when none. Found by
  // halving, so a buffer holding many marks answers as fast as one with few.
  TDateTime GetTimestamp(int origin) const;

protected:
  int CompareItems(TBufferTimestampData* const& a, TBufferTimestampData* const& b) const override;

private:
  // The number of marks with Position <= origin (they come first).
  int CountAtOrBefore(std::int64_t origin) const;
};

class TTimestampedBuffer : public TBuffer {
public:
  TTimestampedBuffer() = default;
  ~TTimestampedBuffer() override = default;

  using TBuffer::AddBuffer;
  using TBuffer::AppendBuffer;
  // Inserts bytes stamped with timestamp; the bytes behind keep theirs.
  void AddBuffer(const void* data, int pos, int len, TDateTime timestamp);
  void AppendBuffer(const void* data, int len, TDateTime timestamp);
  void ClearBuffer(bool releaseMemory) override;
  void DeleteBuffer(int len) override;
  // Raises std::logic_error "PutBits is not supported in TTimestampedBuffer".
  void PutBits(std::uint32_t value, int bitCount) override;
  // The timestamp of the byte at pos; 0 for pos < 0 or no mark.
  TDateTime GetTimestamp(int pos) const;
  int MarkCount() const;

private:
  TBufferTimestampDataList FMarks;
};

}  // namespace sentrova::core
