/*
 * Counts the bytes that answers take as JSON against a process-wide bound, and rations how many
 * large rows are read and sent at once. FHeld is an atomic shared by every TAnswerReservation:
 * HoldUpTo grows an answer's share, the first kFreeAnswerBytes whatever the limit and the rest as
 * TakeUpTo allows, and Settle fixes it. Large-row turns are counted per sender under FTurnsLock; a
 * row in hand takes a free turn or none, while a request expected to be large waits in
 * FTurnWaiters until GrantFreeTurns hands it one. Texts that made large rows are remembered
 * lock-free in slots keyed by LargeRowKey.
 */
#include "database_service/AnswerBudget.h"

#include <algorithm>
#include <mutex>

#include "platform/Ansi.h"

namespace sentrova::dbsvc {

std::string AnswersPastBoundText(const TAnswerBudget& budget) {
  return "The answers being built and sent would hold more than " + std::to_string(budget.Limit()) +
         " bytes with this row, the most [Connection] MaxAnswersMB lets them hold together";
}

std::size_t JSONEscapedBytes(std::string_view text) {
  if (!platform::IsValidUtf8(text)) return text.size() * 6;
  std::size_t bytes = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Counted by lead byte: a four-byte sequence takes 12 and a two- or three-byte one 6, so "é"
    // (C3 A9) costs 6.
    if (byte >= 0xF0) {
      bytes += 12;  // beyond U+FFFF: a pair of \u escapes
    } else if (byte >= 0xC0) {
      bytes += 6;  // the lead byte of U+0080 to U+FFFF
    } else if (byte >= 0x80) {
      // A continuation byte: counted with its lead byte.
    } else if (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == '"' ||
               byte == '\\') {
      bytes += 2;
    } else if (byte <= 0x1F || byte == 0x7F) {
      bytes += 6;
    } else {
      bytes += 1;
    }
  }
  return bytes;
}

TAnswerBudget::TAnswerBudget(std::size_t maxBytes) : FLimit(maxBytes) {}

std::size_t TAnswerBudget::TakeUpTo(std::size_t bytes) {
  const std::size_t limit = Limit();
  std::size_t held = FHeld.load(std::memory_order_relaxed);
  std::size_t taken = 0;
  do {
    // What the limit leaves, floored at zero because TakeAlways can push held past the limit: with
    // limit 100 and held 90, a request for 30 takes 10.
    taken = std::min(bytes, limit - std::min(held, limit));
    if (taken == 0) return 0;
  } while (!FHeld.compare_exchange_weak(held, held + taken, std::memory_order_relaxed));
  return taken;
}

std::string LargeRowsBusyText(const TAnswerBudget& budget) {
  return "No turn came in time for this row larger than " + std::to_string(TAnswerBudget::kLargeRowBytes) +
         " bytes: the database worker reads and answers as many such rows at once as its memory share ([Connection] "
         "WorkerMemoryMB) holds (" + std::to_string(budget.LargeRowTurns()) +
         "); a row received while none is free is refused at once, and the next requests of its text wait for one "
         "before their row is received, each until its request's time-out ([Connection] StatementTimeout); one "
         "client address holds at most all but one of them while their statements run (" +
         std::to_string(budget.StatementTurnLimit()) + "); the request may be sent again later";
}

std::uint64_t LargeRowKey(const platform::HttpPeerKey& sender, std::string_view connectionName,
                          std::string_view text) {
  // FNV-1a over the sender's 16 bytes, the name and the text, a zero byte
  // after each of the last two.
  std::uint64_t hash = 1469598103934665603ull;
  const auto addByte = [&](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (const unsigned char byte : sender.Bytes) addByte(byte);
  const auto add = [&](std::string_view part) {
    for (const char c : part) addByte(static_cast<unsigned char>(c));
    // The extra multiply acts as a hashed zero byte, so name "ab" with text "c" hashes apart from
    // name "a" with text "bc".
    hash *= 1099511628211ull;
  };
  add(connectionName);
  add(text);
  // Zero marks an empty slot in FLargeTexts, so a hash that lands on it becomes 1.
  return hash == 0 ? 1 : hash;
}

std::size_t TAnswerBudget::CountOf(const TTurnCounts& counts, const platform::HttpPeerKey& sender) {
  const auto held = counts.find(sender);
  return held == counts.end() ? 0 : held->second;
}

// All but one, at least one: 4 turns give 3, 1 gives 1, 0 gives 0.
std::size_t TAnswerBudget::StatementLimit() const { return FTurns <= 1 ? FTurns : FTurns - 1; }

bool TAnswerBudget::MayHold(const platform::HttpPeerKey& sender, TLargeRowHold hold) const {
  return hold == TLargeRowHold::Row || CountOf(FStatementTurnsHeld, sender) < StatementLimit();
}

void TAnswerBudget::CountTurnFor(const platform::HttpPeerKey& sender, TLargeRowHold hold) {
  ++FTurnsTaken;
  ++FTurnsHeld[sender];
  if (hold == TLargeRowHold::Statement) ++FStatementTurnsHeld[sender];
}

void TAnswerBudget::UncountTurnFor(const platform::HttpPeerKey& sender, TLargeRowHold hold) {
  // A sender's entry is erased when its count reaches zero, so the maps hold only current holders.
  if (FTurnsTaken > 0) --FTurnsTaken;
  const auto uncount = [&](TTurnCounts& counts) {
    if (const auto held = counts.find(sender); held != counts.end() && --held->second == 0) counts.erase(held);
  };
  uncount(FTurnsHeld);
  if (hold == TLargeRowHold::Statement) uncount(FStatementTurnsHeld);
}

void TAnswerBudget::GrantFreeTurns(const platform::HttpPeerKey* giver) {
  // With FTurns at 0 each waiter is granted in turn without counting; otherwise grants go on while
  // a turn is free.
  while (FTurns == 0 || FTurnsTaken < FTurns) {
    TTurnWaiter* next = nullptr;
    std::size_t fewest = 0;
    bool nextGave = false;
    // The list runs oldest first: among those that hold as few, another
    // sender than the one that gave the turn back, then the oldest; so a
    // sender with many requests waiting does not take back each turn it
    // gives while another waits. A waiter whose sender holds all the turns
    // it may while statements run is passed over: the turn stays free.
    for (auto& waiter : FTurnWaiters) {
      if (waiter.Granted || (FTurns != 0 && !MayHold(waiter.Sender, waiter.Hold))) continue;
      const std::size_t held = CountOf(FTurnsHeld, waiter.Sender);
      const bool gave = giver != nullptr && waiter.Sender == *giver;
      // Worked case, oldest first: A holds 1, B holds 0 and gave the turn back, C holds 0. B
      // replaces A by holding fewer, then C replaces B by tying without having given it, so C is
      // granted.
      if (next == nullptr || held < fewest || (held == fewest && nextGave && !gave)) {
        next = &waiter;
        fewest = held;
        nextGave = gave;
      }
    }
    if (next == nullptr) return;
    if (FTurns != 0) CountTurnFor(next->Sender, next->Hold);
    next->Granted = true;
    next->Wake.notify_one();
  }
}

void TAnswerBudget::SetLargeRowTurns(std::size_t turns) {
  platform::TMutexLock guard(FTurnsLock);
  FTurns = turns;
  GrantFreeTurns(nullptr);
}

std::size_t TAnswerBudget::LargeRowTurns() const {
  platform::TMutexLock guard(FTurnsLock);
  return FTurns;
}

std::size_t TAnswerBudget::StatementTurnLimit() const {
  platform::TMutexLock guard(FTurnsLock);
  return StatementLimit();
}

bool TAnswerBudget::TryTakeLargeRowTurn(const platform::HttpPeerKey& sender) {
  platform::TMutexLock guard(FTurnsLock);
  // No turns counted: large rows are not limited, and nothing is recorded to give back.
  if (FTurns == 0) return true;
  // A free turn has no one waiting for it who may take it: each is granted
  // as it frees, or as its waiter's sender may hold one again.
  if (FTurnsTaken >= FTurns) return false;
  CountTurnFor(sender, TLargeRowHold::Row);
  return true;
}

bool TAnswerBudget::TakeLargeRowTurn(const platform::HttpPeerKey& sender,
                                     std::optional<std::chrono::steady_clock::time_point> deadline,
                                     std::stop_token stop, TLargeRowHold hold) {
  platform::TUniqueLock guard(FTurnsLock);
  if (FTurns == 0) return true;
  if (FTurnsTaken < FTurns && MayHold(sender, hold)) {
    CountTurnFor(sender, hold);
    return true;
  }
  // A list node keeps its address while others are erased, so GrantFreeTurns may reach this waiter
  // and this call keeps its iterator across the wait.
  const auto waiter = FTurnWaiters.emplace(FTurnWaiters.end());
  waiter->Sender = sender;
  waiter->Hold = hold;
  const auto granted = [&]() REQUIRES(FTurnsLock) { return waiter->Granted; };
  if (deadline) {
    // The wait ends when the predicate holds, the stop is requested or the deadline passes, with
    // the lock held again on return.
    waiter->Wake.wait_until(guard.Native(), stop, *deadline, granted);
  } else {
    waiter->Wake.wait(guard.Native(), stop, granted);
  }
  const bool got = waiter->Granted;
  FTurnWaiters.erase(waiter);
  // The grant already counted the turn for this sender when turns are counted, so it is uncounted
  // before being passed on.
  if (got && stop.stop_requested()) {
    // Nobody reads this row any more: its turn goes to the next.
    if (FTurns != 0) UncountTurnFor(sender, hold);
    GrantFreeTurns(&sender);
    return false;
  }
  return got;
}

void TAnswerBudget::GiveLargeRowTurn(const platform::HttpPeerKey& sender, TLargeRowHold hold) {
  platform::TMutexLock guard(FTurnsLock);
  UncountTurnFor(sender, hold);
  GrantFreeTurns(&sender);
}

std::size_t TAnswerBudget::LargeRowTurnsHeldBy(const platform::HttpPeerKey& sender) const {
  platform::TMutexLock guard(FTurnsLock);
  return CountOf(FTurnsHeld, sender);
}

std::size_t TAnswerBudget::StatementTurnsHeldBy(const platform::HttpPeerKey& sender) const {
  platform::TMutexLock guard(FTurnsLock);
  return CountOf(FStatementTurnsHeld, sender);
}

std::size_t TAnswerBudget::LargeRowTurnWaiters() const {
  platform::TMutexLock guard(FTurnsLock);
  return static_cast<std::size_t>(std::count_if(FTurnWaiters.begin(), FTurnWaiters.end(),
                                                 [](const TTurnWaiter& waiter) { return !waiter.Granted; }));
}

bool TAnswerBudget::KnownLarge(std::uint64_t key) const {
  if (LargeRowTurns() == 0) return false;
  // A key is known only while its slot still holds it; a later key with the same value modulo 256
  // replaces it.
  return FLargeTexts[key % kLargeTextsKept].load(std::memory_order_relaxed) == key;
}

void TAnswerBudget::NoteRow(std::uint64_t key, bool large) {
  if (LargeRowTurns() == 0) return;
  std::atomic<std::uint64_t>& slot = FLargeTexts[key % kLargeTextsKept];
  if (large) {
    slot.store(key, std::memory_order_relaxed);
  } else {
    std::uint64_t expected = key;
    // Clears the slot only while it still holds this key, so a small row never erases another
    // text's note.
    slot.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
  }
}

bool TAnswerReservation::TakeLargeRowTurn(TLargeRowHold hold) {
  if (FLargeTurn) return true;
  if (FRefusedForTurn) return false;  // one wait a row
  if (!FBudget->TakeLargeRowTurn(FSender, FTurnDeadline, FTurnStop, hold)) {
    FRefusedForTurn = true;
    return false;
  }
  // Recorded as held only while turns are counted, so the destructor gives back nothing that was
  // never counted.
  FLargeTurn = FBudget->LargeRowTurns() != 0;
  FLargeTurnHold = hold;
  return true;
}

std::size_t TAnswerReservation::HoldUpTo(std::size_t bytes) {
  // Never shrinks: a smaller request answers what is already held.
  if (bytes <= FHeld) return FHeld;
  if (bytes > TAnswerBudget::kLargeRowBytes) FLargeInHand = true;
  if (bytes > TAnswerBudget::kLargeRowBytes && !FLargeTurn) {
    // The row is in hand: a turn now or none.
    if (FRefusedForTurn || !FBudget->TryTakeLargeRowTurn(FSender)) {
      FRefusedForTurn = true;
      return FHeld;
    }
    FLargeTurn = FBudget->LargeRowTurns() != 0;
  }
  // For 100 KiB with nothing held, 64 KiB is taken whatever the limit and the other 36 KiB only as
  // far as the limit allows.
  const std::size_t free = std::min(bytes, TAnswerBudget::kFreeAnswerBytes);
  if (free > FHeld) {
    FBudget->TakeAlways(free - FHeld);
    FHeld = free;
  }
  if (bytes > FHeld) FHeld += FBudget->TakeUpTo(bytes - FHeld);
  return FHeld;
}

void TAnswerReservation::Settle(std::size_t bytes) {
  if (bytes > FHeld) {
    FBudget->TakeAlways(bytes - FHeld);
  } else {
    FBudget->Give(FHeld - bytes);
  }
  FHeld = bytes;
}

}  // namespace sentrova::dbsvc
