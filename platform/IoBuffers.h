#pragma once
// The buffers of a connection engine, without its socket: the write queue
// (what still has to go out, in order, written by gathered writes) and the
// read buffer (what came in and was not used yet). Both tell their producer,
// by water marks, when to stop and when it may go on. The HTTP server's
// connections, the loop HTTP client and the network layer's sockets keep
// their bytes in them; the engine does the system calls (SendGathered for a
// plain descriptor).
//
// No Asio here: an engine turns the gathered parts into its own buffers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace sentrova::platform {

// When a producer stops and when it may go on: full once the bytes held
// reach High, until they fall below Low again. Low == High (the default):
// full exactly while High or more are held. High 0: always full.
struct WaterMarks {
  std::size_t High = std::numeric_limits<std::size_t>::max();  // the default: never full
  std::size_t Low = std::numeric_limits<std::size_t>::max();
};

// Bytes handed to a write queue: owned by the chunk, or a range of a block
// shared with others (a large body, a frame that goes to many peers), queued
// without a copy and held until it has been written.
class IoChunk {
public:
  using Block = std::shared_ptr<const std::vector<std::uint8_t>>;

  IoChunk() = default;
  IoChunk(std::string bytes) : Owned(std::move(bytes)) {}
  // The whole block.
  IoChunk(Block block) : Shared(std::move(block)), Length(Shared ? Shared->size() : 0) {}
  // length bytes of block from offset; a range that runs past the block's end
  // is cut at it.
  IoChunk(Block block, std::size_t offset, std::size_t length) : Shared(std::move(block)) {
    const std::size_t size = Shared ? Shared->size() : 0;
    Offset = std::min(offset, size);
    Length = std::min(length, size - Offset);
  }

  std::string_view Bytes() const {
    if (!Shared) return Owned;
    return {reinterpret_cast<const char*>(Shared->data()) + Offset, Length};
  }
  std::size_t Size() const { return Shared ? Length : Owned.size(); }

private:
  std::string Owned;
  Block Shared;
  std::size_t Offset = 0;
  std::size_t Length = 0;
};

// What one connection still has to write, in order. A writer queues chunks
// (with a completion told whether each went out), the engine gathers the
// front chunks into one write and takes off what the write took; bytes held
// back (a stream's small writes gathered over a short time) count as queued
// and join the queue as one chunk when released. Not locked: its owner
// guards it. A chunk never moves while it waits, so the bytes of a gathered
// write stay where they are while its owner queues more behind them (a write
// under way outside the owner's lock).
class WriteQueue {
public:
  // Told true once the chunk has gone out whole, false when the queue is
  // cleared before that. Never under the queue's use: the engine tells it.
  using Done = std::function<void(bool)>;

  explicit WriteQueue(WaterMarks marks = {}) : Marks(marks), AboveMarks(marks.High == 0) {}

  // Queues chunk after what waits; its first sent bytes went out already
  // (written past the queue), so only the rest is written and counted.
  void Push(IoChunk chunk, Done done = {}, std::size_t sent = 0);

  // Holds bytes back after those held already (Holding from then on, even
  // for none), counted in Bytes but not written until ReleaseHeld.
  void Hold(std::string_view bytes);
  void Hold(std::string&& bytes);
  bool Holding() const { return HoldingBack; }
  // The bytes held back join the queue as one chunk (none: no chunk).
  void ReleaseHeld();

  // No chunk waits to be written (bytes may be held back).
  bool Empty() const { return Entries.empty(); }
  // The bytes not written yet, those held back included.
  std::size_t Bytes() const { return Queued; }
  // The producer should stop queueing (see WaterMarks).
  bool Full() const { return AboveMarks; }

  // The unwritten bytes of the front chunks, one part each (an empty chunk
  // gives an empty part), at most parts.size() chunks and maxBytes in all;
  // answers how many parts it filled. The bytes stay in place until Take
  // has taken them.
  std::size_t Gather(std::span<std::string_view> parts, std::size_t maxBytes) const;

  // A write took bytes off the front: chunks written whole leave (an empty
  // one at the front too), their completions go to done, in order. True when
  // the queue was full and no longer is (its producer may go on).
  bool Take(std::size_t bytes, std::vector<Done>& done);

  // Empties the queue and drops what is held back; the completions of the
  // chunks that did not go out go to failed, in order.
  void Clear(std::vector<Done>& failed);

private:
  struct Entry {
    IoChunk Chunk;
    std::size_t Written = 0;
    Done Told;
  };

  void Counted(std::size_t added);

  const WaterMarks Marks;
  // The chunks that wait, oldest first: a deque, so that queueing more moves
  // none of them (an owned chunk's short bytes live inside it).
  std::deque<Entry> Entries;
  std::size_t Queued = 0;
  bool AboveMarks = false;
  bool HoldingBack = false;
  std::string Held;
};

// Writes the front of queue on a plain non-blocking descriptor in one system
// call (up to maxChunks chunks, maxBytes bytes), without taking it off the
// queue: the result of sendmsg (bytes written, or -1 with errno). flags are
// added to MSG_NOSIGNAL. A queue with nothing to write answers 0.
ssize_t SendGathered(int fd, const WriteQueue& queue, std::size_t maxChunks, std::size_t maxBytes, int flags = 0);

// Bytes read and not used yet, in one piece: an engine prepares room, reads
// into it, commits what came and consumes what its parser used. Memory is
// reused: used bytes free their room, the rest moves to the front when room
// is needed, and the buffer grows (at least doubling) only when what it holds
// leaves no room. Full (see WaterMarks) says when reading should pause.
class ReadBuffer {
public:
  explicit ReadBuffer(WaterMarks marks = {}) : Marks(marks), AboveMarks(marks.High == 0) {}
  ReadBuffer(ReadBuffer&& other) noexcept { *this = std::move(other); }
  ReadBuffer& operator=(ReadBuffer&& other) noexcept;

  // Room for at least size more bytes after those held; valid until the
  // next call that changes the buffer.
  std::span<char> Prepare(std::size_t size);
  // size bytes were read into the room prepared (at most its size).
  void Commit(std::size_t size);
  // The bytes held, oldest first.
  std::string_view Data() const { return {Storage.get() + Start, End - Start}; }
  std::size_t Size() const { return End - Start; }
  std::size_t Capacity() const { return Allocated; }
  // size bytes (at most those held) were used.
  void Consume(std::size_t size);
  // Drops what is held and gives the memory back.
  void Release();
  // Reading should pause until enough is consumed.
  bool Full() const { return AboveMarks; }

private:
  void Judge();

  WaterMarks Marks;
  std::unique_ptr<char[]> Storage;
  std::size_t Allocated = 0;
  std::size_t Start = 0;
  std::size_t End = 0;
  bool AboveMarks = false;
};

}  // namespace sentrova::platform
