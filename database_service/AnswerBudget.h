#pragma once
// What the companion's answers hold, counted as they are written: the size a
// text takes in an answer once JSON has escaped it, and the process's bound on
// the answers being built and sent at once ([Connection] MaxAnswersMB).
//
// An answer counts from its first value read until its last byte has been
// written to its client (or the connection has ended): a client that does not
// read keeps its answer, and so its share, until the server layer drops its
// connection (60 s without progress). The bound is what keeps such clients from
// making the service hold answers without end; the value and row bounds
// (DatabaseCommunication.h) keep one answer within reach of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sentrova::dbsvc {

// [Connection] MaxAnswersMB: the bound, in MiB, and its range. At least one
// answer of the largest row (kMaxRowBytes) with its frame fits.
inline constexpr std::int32_t kDefaultMaxAnswersMB = 64;
inline constexpr std::int32_t kMinMaxAnswersMB = 17;
inline constexpr std::int32_t kMaxMaxAnswersMB = 65536;

// The bytes text takes between the quotes of a JSON string in an answer:
// compact JSON in ASCII, as the JSON library writes it there (a control
// character other than \b \t \n \f \r, and every character beyond ASCII, as a
// six-byte \u escape, one beyond U+FFFF as two; '"' and '\' as two bytes).
// Exact for UTF-8, which every text read from a driver is; text that is not
// UTF-8 is counted at six bytes a byte, the most any byte of it takes.
std::size_t JSONEscapedBytes(std::string_view text);

// The process's bound on answer bytes held: those of the answers being built
// (their values as read, counted as written) and of the answers built and not
// yet written out. Any thread.
class TAnswerBudget {
public:
  explicit TAnswerBudget(std::size_t maxBytes);
  TAnswerBudget(const TAnswerBudget&) = delete;
  TAnswerBudget& operator=(const TAnswerBudget&) = delete;

  // The bound, in bytes; set at start from [Connection] MaxAnswersMB.
  void SetLimit(std::size_t maxBytes) { FLimit.store(maxBytes, std::memory_order_relaxed); }
  std::size_t Limit() const { return FLimit.load(std::memory_order_relaxed); }
  // What the answers hold now (answers within kFreeAnswerBytes included, so
  // this may pass the limit).
  std::size_t HeldBytes() const { return FHeld.load(std::memory_order_relaxed); }

  // Takes as many of bytes as the limit leaves (none when it leaves none);
  // answers how many it took.
  std::size_t TakeUpTo(std::size_t bytes);
  // Takes bytes whatever the limit says: an answer within kFreeAnswerBytes.
  void TakeAlways(std::size_t bytes) { FHeld.fetch_add(bytes, std::memory_order_relaxed); }
  void Give(std::size_t bytes) { FHeld.fetch_sub(bytes, std::memory_order_relaxed); }

  // What an answer may hold whatever the others hold: a plate read's row is a
  // few hundred bytes, and clients that do not read must not be able to take
  // the bound from it. What clients that do not read hold of such answers is
  // bounded per connection by the server layer, which reads a connection's
  // next request only once less than 64 KiB of its answers wait.
  static constexpr std::size_t kFreeAnswerBytes = 64 * 1024;

private:
  std::atomic<std::size_t> FLimit;
  std::atomic<std::size_t> FHeld{0};
};

// The error of a row that does not fit in what the budget leaves.
std::string AnswersPastBoundText(const TAnswerBudget& budget);

// One answer's share of a budget: grown as the answer is built, given back
// when the last holder lets it go (the row, then the server layer once the
// answer has been written). Used by one thread at a time.
class TAnswerReservation {
public:
  explicit TAnswerReservation(std::shared_ptr<TAnswerBudget> budget) : FBudget(std::move(budget)) {}
  ~TAnswerReservation() { FBudget->Give(FHeld); }
  TAnswerReservation(const TAnswerReservation&) = delete;
  TAnswerReservation& operator=(const TAnswerReservation&) = delete;

  // Grows what the answer holds towards bytes: always up to
  // TAnswerBudget::kFreeAnswerBytes, beyond it as far as the budget's limit
  // lets it. Answers what it holds then (never less than before).
  std::size_t HoldUpTo(std::size_t bytes);
  // Makes what the answer holds bytes, whatever the limit says: for a
  // reservation that HoldUpTo gave at least that much, and for the frame
  // around the row (a few dozen bytes).
  void Settle(std::size_t bytes);
  std::size_t Held() const { return FHeld; }
  const TAnswerBudget& Budget() const { return *FBudget; }

private:
  const std::shared_ptr<TAnswerBudget> FBudget;
  std::size_t FHeld = 0;
};

}  // namespace sentrova::dbsvc
