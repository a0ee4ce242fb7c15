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

// Rows in hand hold what their drivers keep of them while they wait: as many
// may wait as a turn has room for, and room among them is made from the
// sender that holds the most (its newest) for one that holds fewer by two
// or more; a row not yet received waits whatever waits beside it.
TEST(AnswerBudget, RowsInHandWaitAsFarAsTheirTurnsRoomAndRoomAmongThemGoesToTheSenderHoldingFewer) {
  using namespace std::chrono_literals;
  TAnswerBudget budget(64u << 20);
  budget.SetLargeRowTurns(1);
  constexpr std::size_t kRoom = TAnswerBudget::kRowsInHandPerTurn;
  const platform::HttpPeerKey a = AnswerBudgetTestKey("10.0.0.1");
  const platform::HttpPeerKey b = AnswerBudgetTestKey("10.0.0.2");
  std::stop_source ending;
  const std::shared_ptr<void> endWaits(nullptr, [&](void*) { ending.request_stop(); });
  const auto soon = [] { return std::chrono::steady_clock::now() + 60s; };
  std::mutex mutex;
  std::vector<std::string> granted;
  std::vector<std::string> refused;
  std::vector<std::future<void>> waits;
  // A wait on a thread of its own, once the waiters number waiting.
  const auto wait = [&](const platform::HttpPeerKey& sender, std::string name, bool inHand, std::size_t waiting) {
    waits.push_back(std::async(std::launch::async, [&, sender, name, inHand] {
      const bool got = budget.TakeLargeRowTurn(sender, soon(), ending.get_token(), inHand);
      std::lock_guard lock(mutex);
      (got ? granted : refused).push_back(name);
    }));
    ASSERT_TRUE(testing::WaitUntil([&] { return budget.LargeRowTurnWaiters() == waiting; })) << name;
  };
  const auto now = [&](const std::vector<std::string>& list) {
    std::lock_guard lock(mutex);
    return list;
  };
  ASSERT_TRUE(budget.TakeLargeRowTurn(a, soon(), {}, true));
  for (std::size_t i = 1; i <= kRoom; ++i) wait(a, "a" + std::to_string(i), true, i);
  // No room for another of a's: a is the one that holds the most.
  EXPECT_FALSE(budget.TakeLargeRowTurn(a, soon(), {}, true));
  // b holds none: a's newest gives its room up, then its next; then a holds
  // one more than b, and b's next finds none.
  wait(b, "b1", true, kRoom);
  ASSERT_TRUE(testing::WaitUntil([&] { return now(refused).size() == 1; }));
  wait(b, "b2", true, kRoom);
  ASSERT_TRUE(testing::WaitUntil([&] { return now(refused).size() == 2; }));
  EXPECT_FALSE(budget.TakeLargeRowTurn(b, soon(), {}, true));
  // Rows not yet received wait whatever waits in hand.
  wait(b, "b3", false, kRoom + 1);
  // The one turn, given back by each that held it: to the waiting rows in
  // hand, oldest first (their senders hold none), then the one not received.
  for (std::size_t i = 1; i <= kRoom + 1; ++i) {
    budget.GiveLargeRowTurn(i == 1 || now(granted).back()[0] == 'a' ? a : b);
    ASSERT_TRUE(testing::WaitUntil([&] { return now(granted).size() == i; })) << i;
  }
  for (auto& waited : waits) waited.get();
  EXPECT_EQ(now(refused), (std::vector<std::string>{"a4", "a3"}));
  EXPECT_EQ(now(granted), (std::vector<std::string>{"a1", "a2", "b1", "b2", "b3"}));
  EXPECT_EQ(budget.LargeRowTurnWaiters(), 0u);
}

}  // namespace
}  // namespace sentrova::dbsvc
