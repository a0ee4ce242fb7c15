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
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/HttpPeerKey.h"
#include "platform/ThreadSafety.h"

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

// What a large row's turn is held for: a row's reading and sending (a row in
// hand, or one its server keeps until it is fetched), or that and the
// statement that receives it, the turn taken before the statement runs.
enum class TLargeRowHold { Row, Statement };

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

  // Large rows, in a database worker: a driver receives a row whole before
  // any bound of ours reads it, and keeps it several times over while it is
  // read (the client library's buffer, the driver's copy, its conversion of
  // a value to UTF-16), then the worker holds the row and its frame while it
  // is sent. A dozen 16 MB rows read at once pass the worker's memory share.
  // So a row past kLargeRowBytes as written takes one of a few turns
  // (SetLargeRowTurns; none are counted while it is 0, as in the main
  // process) and holds it until its answer has gone. A row already in hand
  // takes one only when one is free (TryTakeLargeRowTurn): it never waits,
  // for it would wait holding what its driver keeps of it; one that finds
  // none is refused at once, and its text is noted (NoteRow), so that its
  // next requests wait for a turn before their row is received. Those wait
  // (TakeLargeRowTurn) up to their request's deadline or stop, holding
  // nothing large: on PostgreSQL once the statement has run and before its
  // row, kept at its server, is fetched; on the other engines, whose drivers
  // receive the row while the statement runs, before the statement, and the
  // turn is then held while it runs (TLargeRowHold::Statement). Such a turn
  // cannot be taken back while its statement sleeps or waits for a lock, so
  // one sender holds at most all but one of them that way (at least one:
  // StatementTurnLimit) and its further such requests wait, holding
  // nothing, even while a turn is free: the turn left is room for the
  // others. The turns are shared by sender (the pool's key, SenderKeyOf):
  // one that frees goes to the waiting sender that holds the fewest, passing
  // over a waiter whose sender is at its limit of statement turns, and
  // among those that hold as few to another sender than the one that gave
  // it back, then to the one that waited longest; so one sender alone may
  // hold them all while they are only read and sent, but none holds more
  // than its part while another waits. Look-ups, whose rows are small,
  // never take a turn.
  static constexpr std::size_t kLargeRowBytes = 1024 * 1024;
  void SetLargeRowTurns(std::size_t turns) EXCLUDES(FTurnsLock);
  std::size_t LargeRowTurns() const EXCLUDES(FTurnsLock);
  // The turns one sender may hold while their statements run: all but one,
  // at least one (none while none are counted).
  std::size_t StatementTurnLimit() const EXCLUDES(FTurnsLock);
  // Takes a turn for sender when one is free (or none are counted); false
  // when none is: a turn that frees goes to those waiting, never to this.
  // For a row in hand, held while it is read and sent.
  bool TryTakeLargeRowTurn(const platform::HttpPeerKey& sender) EXCLUDES(FTurnsLock);
  // Takes a turn for sender, held as hold says: at once when one is free
  // (or none are counted) and sender may hold it, else when one is granted,
  // until deadline (none: no bound) or stop. False when none came.
  bool TakeLargeRowTurn(const platform::HttpPeerKey& sender,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                        std::stop_token stop = {}, TLargeRowHold hold = TLargeRowHold::Row) EXCLUDES(FTurnsLock);
  // Gives back a turn sender took as hold says.
  void GiveLargeRowTurn(const platform::HttpPeerKey& sender, TLargeRowHold hold = TLargeRowHold::Row)
      EXCLUDES(FTurnsLock);
  // The turns sender holds now (of those, while their statements run), and
  // the requests waiting for one.
  std::size_t LargeRowTurnsHeldBy(const platform::HttpPeerKey& sender) const EXCLUDES(FTurnsLock);
  std::size_t StatementTurnsHeldBy(const platform::HttpPeerKey& sender) const EXCLUDES(FTurnsLock);
  std::size_t LargeRowTurnWaiters() const EXCLUDES(FTurnsLock);
  // Whether the text of key made a large row lately; NoteRow records what
  // its last row was. The keys are kept in kLargeTextsKept slots (by the
  // key's value; a later key takes its slot), by default the budget's own;
  // ShareLargeTexts puts them where every worker, and the one started in
  // the place of one that ended, reads them (DatabaseWorker.h's
  // TWorkerShare), so that a load that ended a worker meets its turns in
  // the next. Lock-free.
  static constexpr std::size_t kLargeTextsKept = 256;
  void ShareLargeTexts(std::atomic<std::uint64_t>* slots) { FLargeTexts = slots; }
  bool KnownLarge(std::uint64_t key) const EXCLUDES(FTurnsLock);
  void NoteRow(std::uint64_t key, bool large) EXCLUDES(FTurnsLock);

private:
  std::atomic<std::size_t> FLimit;
  std::atomic<std::size_t> FHeld{0};

  // A request waiting for a turn; granted by the one that gives a turn back.
  struct TTurnWaiter {
    platform::HttpPeerKey Sender;
    TLargeRowHold Hold = TLargeRowHold::Row;
    bool Granted = false;
    std::condition_variable_any Wake;
  };
  using TTurnCounts = std::unordered_map<platform::HttpPeerKey, std::size_t, platform::HttpPeerKeyHash>;
  static std::size_t CountOf(const TTurnCounts& counts, const platform::HttpPeerKey& sender);
  std::size_t StatementLimit() const REQUIRES(FTurnsLock);
  // Whether sender may take a turn to hold as hold says (one being free).
  bool MayHold(const platform::HttpPeerKey& sender, TLargeRowHold hold) const REQUIRES(FTurnsLock);
  void CountTurnFor(const platform::HttpPeerKey& sender, TLargeRowHold hold) REQUIRES(FTurnsLock);
  void UncountTurnFor(const platform::HttpPeerKey& sender, TLargeRowHold hold) REQUIRES(FTurnsLock);
  // Grants the turns that are free to the waiting senders that hold the
  // fewest and may hold them, among equals to another than giver (the
  // sender that gave a turn back, if any) first.
  void GrantFreeTurns(const platform::HttpPeerKey* giver) REQUIRES(FTurnsLock);

  mutable platform::TMutex FTurnsLock;
  std::size_t FTurns GUARDED_BY(FTurnsLock) = 0;
  std::size_t FTurnsTaken GUARDED_BY(FTurnsLock) = 0;
  TTurnCounts FTurnsHeld GUARDED_BY(FTurnsLock);
  TTurnCounts FStatementTurnsHeld GUARDED_BY(FTurnsLock);
  std::list<TTurnWaiter> FTurnWaiters GUARDED_BY(FTurnsLock);
  std::atomic<std::uint64_t> FOwnLargeTexts[kLargeTextsKept] = {};
  std::atomic<std::uint64_t>* FLargeTexts = FOwnLargeTexts;
};

// The key a text is noted by among the large ones: who sends it (the pool's
// key, SenderKeyOf), its connection name and its text (never 0, an empty
// slot). Each sender learns its own large texts: what one sender's rows were
// (its own log-in's view of a table, a wait of its own that ran out) never
// has another sender's requests wait for a turn.
std::uint64_t LargeRowKey(const platform::HttpPeerKey& sender, std::string_view connectionName,
                          std::string_view text);

// The error of a large row for which no turn came in time (or none was free
// for a row in hand).
std::string LargeRowsBusyText(const TAnswerBudget& budget);

// The error of a row that does not fit in what the budget leaves.
std::string AnswersPastBoundText(const TAnswerBudget& budget);

// One answer's share of a budget: grown as the answer is built, given back
// when the last holder lets it go (the row, then the server layer once the
// answer has been written). Used by one thread at a time.
class TAnswerReservation {
public:
  explicit TAnswerReservation(std::shared_ptr<TAnswerBudget> budget) : FBudget(std::move(budget)) {}
  ~TAnswerReservation() {
    FBudget->Give(FHeld);
    if (FLargeTurn) FBudget->GiveLargeRowTurn(FSender, FLargeTurnHold);
  }
  TAnswerReservation(const TAnswerReservation&) = delete;
  TAnswerReservation& operator=(const TAnswerReservation&) = delete;

  // Who the answer is for and how long it may wait for a large row's turn
  // (TakeLargeRowTurn): by default the key of no address, without a bound.
  void SetTurnWait(const platform::HttpPeerKey& sender,
                   std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop) {
    FSender = sender;
    FTurnDeadline = deadline;
    FTurnStop = std::move(stop);
  }
  // Grows what the answer holds towards bytes: always up to
  // TAnswerBudget::kFreeAnswerBytes, beyond it as far as the budget's limit
  // lets it, and past TAnswerBudget::kLargeRowBytes only with a large row's
  // turn (taken here when it holds none and one is free, never waited for:
  // the row is in hand; RefusedForTurn when none was). Answers what it holds
  // then (never less than before).
  std::size_t HoldUpTo(std::size_t bytes);
  // Takes a large row's turn now, before the row is received, waiting as
  // SetTurnWait says: for a row known to be large, before it is fetched
  // from its server (TLargeRowHold::Row) or before the statement that
  // receives it runs (TLargeRowHold::Statement). False (RefusedForTurn)
  // when none came.
  bool TakeLargeRowTurn(TLargeRowHold hold);
  bool HoldsLargeRowTurn() const { return FLargeTurn; }
  bool RefusedForTurn() const { return FRefusedForTurn; }
  // The row was large: it grew past TAnswerBudget::kLargeRowBytes, or
  // waited for a turn in vain.
  bool MetLargeRow() const { return FRefusedForTurn || FLargeInHand || FHeld > TAnswerBudget::kLargeRowBytes; }
  // The row's text made a large row lately (TAnswerBudget::KnownLarge), so
  // that its turn is waited for before its row is received (RunQuery).
  void ExpectLargeRow() { FExpectsLarge = true; }
  bool ExpectsLargeRow() const { return FExpectsLarge; }
  // Makes what the answer holds bytes, whatever the limit says: for a
  // reservation that HoldUpTo gave at least that much, and for the frame
  // around the row (a few dozen bytes).
  void Settle(std::size_t bytes);
  std::size_t Held() const { return FHeld; }
  const TAnswerBudget& Budget() const { return *FBudget; }

private:
  const std::shared_ptr<TAnswerBudget> FBudget;
  std::size_t FHeld = 0;
  platform::HttpPeerKey FSender;
  std::optional<std::chrono::steady_clock::time_point> FTurnDeadline;
  std::stop_token FTurnStop;
  bool FLargeTurn = false;
  TLargeRowHold FLargeTurnHold = TLargeRowHold::Row;
  bool FLargeInHand = false;  // a value in hand passed kLargeRowBytes
  bool FRefusedForTurn = false;
  bool FExpectsLarge = false;
};

}  // namespace sentrova::dbsvc
