// The size of a text as the companion's answers write it, against what the JSON
// library writes, and the process's bound on the answers held.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "database_service/AnswerBudget.h"
#include "tests/support/Waiting.h"

namespace sentrova::dbsvc {
namespace {

TEST(AnswerBudget, EscapedSizeIsWhatTheJSONLibraryWritesInTheAnswers) {
  // Every class of character the library writes in its own way, alone and
  // mixed; the answers are written compact, in ASCII, with replacement.
  std::string allBytes;
  for (int byte = 0; byte < 0x80; ++byte) allBytes += static_cast<char>(byte);
  const std::vector<std::string> texts = {
      "",
      "ABC1234",
      allBytes,
      std::string(1000, '\x01'),
      "\b\t\n\f\r\"\\/\x7f",
      "\xc3\xa3o Paulo",               // U+00E3, two bytes
      "\xe2\x82\xac 10",               // U+20AC, three bytes
      "\xef\xbf\xbd",                  // U+FFFD, the largest of one escape
      "\xf0\x9f\x9a\x97 plate",        // U+1F697: a surrogate pair
      "\xf4\x8f\xbf\xbf",              // U+10FFFF
      std::string("a\0b", 3),
      // Not UTF-8 (no driver's text is): at most six bytes a byte.
      "\xff\xfe plate",
      "\xc3",
  };
  for (const auto& text : texts) {
    const std::string written = nlohmann::ordered_json(text).dump(-1, ' ', true,
                                                                  nlohmann::ordered_json::error_handler_t::replace);
    const bool utf8 = text != "\xff\xfe plate" && text != "\xc3";
    if (utf8) {
      EXPECT_EQ(JSONEscapedBytes(text), written.size() - 2) << written;
    } else {
      EXPECT_GE(JSONEscapedBytes(text), written.size() - 2) << written;
      EXPECT_EQ(JSONEscapedBytes(text), text.size() * 6) << written;
    }
  }
}

TEST(AnswerBudget, AnAnswerGrowsAsFarAsTheBoundLetsItAndSmallAnswersAlwaysPass) {
  constexpr std::size_t kFree = TAnswerBudget::kFreeAnswerBytes;
  auto budget = std::make_shared<TAnswerBudget>(5 * kFree);
  {
    TAnswerReservation large(budget);
    EXPECT_EQ(large.HoldUpTo(3 * kFree), 3 * kFree);
    TAnswerReservation other(budget);
    // What is left (its first kFree whatever is left), not what was asked for.
    EXPECT_EQ(other.HoldUpTo(4 * kFree), 2 * kFree);
    EXPECT_EQ(budget->HeldBytes(), 5 * kFree);
    // The bound is taken: a small answer still passes, beyond it, and grows
    // no further than that.
    TAnswerReservation small(budget);
    EXPECT_EQ(small.HoldUpTo(kFree / 2), kFree / 2);
    EXPECT_EQ(small.HoldUpTo(kFree), kFree);
    EXPECT_EQ(small.HoldUpTo(kFree + 1), kFree);
    EXPECT_EQ(budget->HeldBytes(), 6 * kFree);
    // Settled at its size: the rest goes back, and another answer may take it
    // as far as the bound.
    large.Settle(kFree);
    EXPECT_EQ(budget->HeldBytes(), 4 * kFree);
    EXPECT_EQ(other.HoldUpTo(4 * kFree), 3 * kFree);
  }
  EXPECT_EQ(budget->HeldBytes(), 0u) << "each answer gives back what it held when it goes";
}

platform::HttpPeerKey AnswerBudgetTestKey(const char* address) {
  unsigned char bytes[4];
  EXPECT_EQ(::inet_pton(AF_INET, address, bytes), 1) << address;
  return platform::MakeHttpPeerKey(std::span<const unsigned char>(bytes, 4));
}

// The large rows' turns, shared by sender: a free one is taken at once, one
// that frees goes to the waiting sender that holds the fewest (the one that
// waited longest among those), and a wait ends at its deadline or stop.
TEST(AnswerBudget, ALargeRowsTurnThatFreesGoesToTheWaitingSenderThatHoldsTheFewest) {
  using namespace std::chrono_literals;
  TAnswerBudget budget(64u << 20);
  EXPECT_TRUE(budget.TakeLargeRowTurn(AnswerBudgetTestKey("10.0.0.1"))) << "none counted: never waits";
  budget.SetLargeRowTurns(2);
  const platform::HttpPeerKey a = AnswerBudgetTestKey("10.0.0.1");
  const platform::HttpPeerKey b = AnswerBudgetTestKey("10.0.0.2");
  const platform::HttpPeerKey c = AnswerBudgetTestKey("10.0.0.3");
  // One sender alone takes every turn.
  ASSERT_TRUE(budget.TakeLargeRowTurn(a));
  ASSERT_TRUE(budget.TakeLargeRowTurn(a));
  EXPECT_EQ(budget.LargeRowTurnsHeldBy(a), 2u);

  std::mutex mutex;
  std::vector<std::string> granted;
  std::vector<std::future<bool>> waits;
  // A check that fails ends the waits that are left, rather than their deadline.
  std::stop_source ending;
  const std::shared_ptr<void> endWaits(nullptr, [&](void*) { ending.request_stop(); });
  const auto wait = [&](const platform::HttpPeerKey& sender, std::string name) {
    const std::size_t before = budget.LargeRowTurnWaiters();
    waits.push_back(std::async(std::launch::async, [&, sender, name] {
      const bool got = budget.TakeLargeRowTurn(sender, std::chrono::steady_clock::now() + 60s, ending.get_token());
      std::lock_guard lock(mutex);
      if (got) granted.push_back(name);
      return got;
    }));
    // Each waits before the next comes.
    ASSERT_TRUE(testing::WaitUntil([&] { return budget.LargeRowTurnWaiters() == before + 1; }));
  };
  const auto grantedNow = [&] {
    std::lock_guard lock(mutex);
    return granted;
  };
  wait(a, "a3");
  wait(a, "a4");
  wait(b, "b1");
  wait(c, "c1");
  // A turn that frees goes past a's older waiters to b and c, which hold
  // none; then, all holding as many, to the one that waited longest.
  const std::vector<std::vector<std::string>> after = {
      {"b1"}, {"b1", "c1"}, {"b1", "c1", "a3"}, {"b1", "c1", "a3", "a4"}};
  const std::vector<platform::HttpPeerKey> givers = {a, b, c, a};
  for (std::size_t i = 0; i < givers.size(); ++i) {
    budget.GiveLargeRowTurn(givers[i]);
    ASSERT_TRUE(testing::WaitUntil([&] { return grantedNow() == after[i]; })) << i;
  }
  for (auto& waited : waits) EXPECT_TRUE(waited.get());
  EXPECT_EQ(budget.LargeRowTurnWaiters(), 0u);
  EXPECT_EQ(budget.LargeRowTurnsHeldBy(a), 2u);
  EXPECT_EQ(budget.LargeRowTurnsHeldBy(b), 0u);
  EXPECT_EQ(budget.LargeRowTurnsHeldBy(c), 0u);

  // Both held: a wait ends at its deadline, or at its stop, with none.
  EXPECT_FALSE(budget.TakeLargeRowTurn(c, std::chrono::steady_clock::now() + 50ms));
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] { return budget.TakeLargeRowTurn(c, std::nullopt, stop.get_token()); });
  ASSERT_TRUE(testing::WaitUntil([&] { return budget.LargeRowTurnWaiters() == 1; }));
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
  EXPECT_EQ(budget.LargeRowTurnWaiters(), 0u);
  // What was held goes back whole: both turns are free again.
  budget.GiveLargeRowTurn(a);
  budget.GiveLargeRowTurn(a);
  EXPECT_TRUE(budget.TakeLargeRowTurn(c, std::chrono::steady_clock::now()));
  EXPECT_TRUE(budget.TakeLargeRowTurn(c, std::chrono::steady_clock::now()));
  EXPECT_EQ(budget.LargeRowTurnsHeldBy(c), 2u);
}

// A turn taken before its statement runs is held while the statement sleeps
// or waits for a lock and cannot be taken back: one sender holds at most all
// but one of the turns so (one of one), its further such requests waiting
// holding nothing while a turn is free, which goes to the other senders'
// rows. A sender's rows read once their statement has run (a row in hand,
// PostgreSQL's held road) are not limited so. A turn that frees passes over
// a waiter whose sender is at its limit, and among senders that hold as few
// goes to another than the one that gave it back: another address waits for
// the first turn that frees, however many requests the one holding the
// turns has waiting, and so with two such senders.
TEST(AnswerBudget, OneSenderHoldsAtMostAllButOneTurnWhileItsStatementsRun) {
  using namespace std::chrono_literals;
  using enum TLargeRowHold;
  const platform::HttpPeerKey hog = AnswerBudgetTestKey("10.0.0.1");
  const platform::HttpPeerKey other = AnswerBudgetTestKey("10.0.0.2");
  const platform::HttpPeerKey second = AnswerBudgetTestKey("10.0.0.3");  // a second hog, where a turn is left
  struct Case {
    std::size_t Turns;
    std::size_t Limit;  // the statement turns one sender may hold
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{4, 3}}) {
    SCOPED_TRACE(c.Turns);
    auto budget = std::make_shared<TAnswerBudget>(64u << 20);
    budget->SetLargeRowTurns(c.Turns);
    EXPECT_EQ(budget->StatementTurnLimit(), c.Limit);
    std::stop_source ending;
    std::future<bool> hogWaits;
    std::future<bool> otherWaits;
    // A check that fails ends the waits that are left, rather than their deadline.
    const std::shared_ptr<void> endWaits(nullptr, [&](void*) { ending.request_stop(); });
    const auto waitFor = [&](const platform::HttpPeerKey& sender, std::future<bool>& waited) {
      const std::size_t before = budget->LargeRowTurnWaiters();
      waited = std::async(std::launch::async, [&, sender] {
        return budget->TakeLargeRowTurn(sender, std::chrono::steady_clock::now() + 60s, ending.get_token(), Statement);
      });
      return testing::WaitUntil([&] { return budget->LargeRowTurnWaiters() == before + 1; });
    };
    for (std::size_t i = 0; i < c.Limit; ++i) ASSERT_TRUE(budget->TakeLargeRowTurn(hog, std::nullopt, {}, Statement));
    EXPECT_EQ(budget->StatementTurnsHeldBy(hog), c.Limit);
    // Past its limit: waits, a turn free or not.
    ASSERT_TRUE(waitFor(hog, hogWaits)) << "the hog's request past its limit took a turn";
    if (c.Turns > c.Limit) {
      // The turn left is the others' at once, and the hog's rows read once
      // their statement has run take it too; given back, it stays free.
      EXPECT_TRUE(budget->TakeLargeRowTurn(other, std::chrono::steady_clock::now(), {}, Statement));
      budget->GiveLargeRowTurn(other, Statement);
      EXPECT_TRUE(budget->TryTakeLargeRowTurn(hog));
      budget->GiveLargeRowTurn(hog);
      EXPECT_TRUE(budget->TakeLargeRowTurn(hog, std::chrono::steady_clock::now()));
      budget->GiveLargeRowTurn(hog);
      EXPECT_EQ(budget->LargeRowTurnWaiters(), 1u) << "the hog's request past its limit took the turn left";
      ASSERT_TRUE(budget->TakeLargeRowTurn(second, std::chrono::steady_clock::now(), {}, Statement));
    }
    // Every turn held: the other address waits behind the hog's older
    // request, and takes the first turn that frees.
    ASSERT_TRUE(waitFor(other, otherWaits));
    budget->GiveLargeRowTurn(hog, Statement);
    ASSERT_EQ(otherWaits.wait_for(10s), std::future_status::ready) << "the freed turn went past the other address";
    EXPECT_TRUE(otherWaits.get());
    EXPECT_EQ(hogWaits.wait_for(0s), std::future_status::timeout);
    // The next turn that frees goes to the hog's request, below its limit.
    if (c.Turns > c.Limit) {
      budget->GiveLargeRowTurn(second, Statement);
    } else {
      budget->GiveLargeRowTurn(other, Statement);
    }
    ASSERT_EQ(hogWaits.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(hogWaits.get());
    EXPECT_EQ(budget->StatementTurnsHeldBy(hog), c.Limit);
    for (std::size_t i = 0; i < c.Limit; ++i) budget->GiveLargeRowTurn(hog, Statement);
    if (c.Turns > c.Limit) budget->GiveLargeRowTurn(other, Statement);
    EXPECT_EQ(budget->LargeRowTurnsHeldBy(hog) + budget->LargeRowTurnsHeldBy(other) +
                  budget->LargeRowTurnsHeldBy(second), 0u);

    // A reservation gives its turn back as it took it.
    {
      TAnswerReservation reservation(budget);
      reservation.SetTurnWait(hog, std::chrono::steady_clock::now() + 60s, ending.get_token());
      ASSERT_TRUE(reservation.TakeLargeRowTurn(Statement));
      EXPECT_EQ(budget->StatementTurnsHeldBy(hog), 1u);
    }
    EXPECT_EQ(budget->StatementTurnsHeldBy(hog), 0u);
    EXPECT_EQ(budget->LargeRowTurnsHeldBy(hog), 0u);
  }
}

// Each sender learns its own large texts: a text noted for one is not known
// for another, nor for another connection name.
TEST(AnswerBudget, ATextNotedLargeForOneSenderIsNotKnownForAnother) {
  TAnswerBudget budget(64u << 20);
  budget.SetLargeRowTurns(2);
  const platform::HttpPeerKey a = AnswerBudgetTestKey("10.0.0.1");
  const platform::HttpPeerKey b = AnswerBudgetTestKey("10.0.0.2");
  const std::string text = "SELECT plate FROM plates WHERE id = 1";
  budget.NoteRow(LargeRowKey(a, "pg", text), true);
  EXPECT_TRUE(budget.KnownLarge(LargeRowKey(a, "pg", text)));
  EXPECT_FALSE(budget.KnownLarge(LargeRowKey(b, "pg", text)));
  EXPECT_FALSE(budget.KnownLarge(LargeRowKey(platform::HttpPeerKey{}, "pg", text)));
  EXPECT_FALSE(budget.KnownLarge(LargeRowKey(a, "pg2", text)));
  // The parts stay apart: moving a byte from the name to the text is
  // another key.
  EXPECT_NE(LargeRowKey(a, "pgS", "ELECT 1"), LargeRowKey(a, "pg", "SELECT 1"));
  budget.NoteRow(LargeRowKey(b, "pg", text), false);
  EXPECT_TRUE(budget.KnownLarge(LargeRowKey(a, "pg", text))) << "another sender's small row cleared the note";
}

// A row in hand holds what its driver keeps of it: it takes a turn that is
// free or is refused at once, never waiting, and a turn that frees goes to a
// row that waits before it is received. The refusal is final, and the row
// counts as large, so that its text's next request waits instead.
TEST(AnswerBudget, ARowInHandTakesAFreeTurnOrIsRefusedAtOnceAndFreedTurnsGoToThoseWaiting) {
  using namespace std::chrono_literals;
  auto budget = std::make_shared<TAnswerBudget>(64u << 20);
  budget->SetLargeRowTurns(1);
  const platform::HttpPeerKey a = AnswerBudgetTestKey("10.0.0.1");
  const platform::HttpPeerKey b = AnswerBudgetTestKey("10.0.0.2");
  const platform::HttpPeerKey c = AnswerBudgetTestKey("10.0.0.3");
  constexpr std::size_t kLarge = 2 * TAnswerBudget::kLargeRowBytes;
  std::stop_source ending;
  const auto reservationOf = [&](const platform::HttpPeerKey& sender) {
    auto reservation = std::make_unique<TAnswerReservation>(budget);
    reservation->SetTurnWait(sender, std::chrono::steady_clock::now() + 60s, ending.get_token());
    return reservation;
  };
  auto waiting = reservationOf(b);
  auto inHand = reservationOf(c);
  std::future<bool> waited;
  std::future<std::size_t> refused;
  // A check that fails ends the waits that are left, rather than their deadline.
  const std::shared_ptr<void> endWaits(nullptr, [&](void*) { ending.request_stop(); });
  ASSERT_TRUE(budget->TakeLargeRowTurn(a));
  // b's row, known to be large, waits for the turn before it is received.
  waited = std::async(std::launch::async, [&] { return waiting->TakeLargeRowTurn(TLargeRowHold::Row); });
  ASSERT_TRUE(testing::WaitUntil([&] { return budget->LargeRowTurnWaiters() == 1; }));

  // c's row in hand finds no turn: refused at once, even with a deadline a
  // minute away, holding no more than it did.
  refused = std::async(std::launch::async, [&] { return inHand->HoldUpTo(kLarge); });
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready) << "the row in hand waited for a turn";
  EXPECT_LT(refused.get(), kLarge);
  EXPECT_TRUE(inHand->RefusedForTurn());
  EXPECT_TRUE(inHand->MetLargeRow());
  EXPECT_FALSE(inHand->HoldsLargeRowTurn());
  EXPECT_EQ(budget->LargeRowTurnWaiters(), 1u);

  // The turn a gives back goes to b's waiting row, never to c's next value,
  // which stays refused.
  budget->GiveLargeRowTurn(a);
  ASSERT_TRUE(waited.get());
  EXPECT_EQ(budget->LargeRowTurnsHeldBy(b), 1u);
  EXPECT_EQ(waiting->HoldUpTo(kLarge), kLarge) << "the turn it waited for lets its row in";
  EXPECT_LT(inHand->HoldUpTo(kLarge), kLarge);
  inHand.reset();
  EXPECT_EQ(budget->LargeRowTurnsHeldBy(c), 0u) << "a refused row holds no turn";

  // Once b's answer has gone, a row in hand takes the free turn at once.
  waiting.reset();
  auto next = reservationOf(c);
  EXPECT_EQ(next->HoldUpTo(kLarge), kLarge);
  EXPECT_TRUE(next->HoldsLargeRowTurn());
  EXPECT_EQ(budget->LargeRowTurnsHeldBy(c), 1u);
  next.reset();
  EXPECT_EQ(budget->HeldBytes(), 0u);
}

}  // namespace
}  // namespace sentrova::dbsvc
