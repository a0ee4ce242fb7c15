#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Collation.h"

namespace sentrova::platform {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

struct TOrderCase {
  const char* a;
  const char* b;
  int ignoreCase;  // sign of the comparison without regard to case
  int lowerFirst;  // sign of the comparison with lower case first
};

const std::vector<TOrderCase>& OrderCases() {
  static const std::vector<TOrderCase> cases = {
      // Accented letters sort with their base letters, after them at equal letters.
      {"Ábaco", "abd", -1, -1},
      {"abd", "Zebra", -1, -1},
      {"Ábaco", "Zebra", -1, -1},
      {"e", "é", -1, -1},
      {"é", "f", -1, -1},
      {"cote", "côte", -1, -1},
      {"ção", "cao", 1, 1},
      {"ção", "cap", -1, -1},
      // Case: alike without it; lower case first with it, and only after accents.
      {"abc", "ABC", 0, -1},
      {"a", "A", 0, -1},
      {"A", "b", -1, -1},
      {"a", "B", -1, -1},
      {"Ab", "ab", 0, 1},
      {"A", "á", -1, -1},
      {"ÁÉÍ", "áéí", 0, 1},
      {"ΑΒΓ", "αβγ", 0, 1},
      // Digits before letters, digit by digit.
      {"9", "a", -1, -1},
      {"10", "9", -1, -1},
      {"Cam 2", "Cam 10", 1, 1},
      {"x1", "X1", 0, -1},
      // Empty text first; equal texts.
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"", "0", -1, -1},
      {"", " ", -1, -1},
      {"same", "same", 0, 0},
      // A prefix goes first.
      {"ab", "abc", -1, -1},
      {"ab", "AB c", -1, -1},
  };
  return cases;
}

TEST(Collation, OrdersByLanguageRulesWithAndWithoutCase) {
  for (const TOrderCase& c : OrderCases()) {
    EXPECT_EQ(Sign(CollateUtf8(c.a, c.b, TCollationCase::IgnoreCase)), c.ignoreCase) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(CollateUtf8(c.b, c.a, TCollationCase::IgnoreCase)), -c.ignoreCase) << c.b << " / " << c.a;
    EXPECT_EQ(Sign(CollateUtf8(c.a, c.b, TCollationCase::LowerFirst)), c.lowerFirst) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(CollateUtf8(c.b, c.a, TCollationCase::LowerFirst)), -c.lowerFirst) << c.b << " / " << c.a;
  }
}

TEST(Collation, SeesNoOrderBetweenCanonicallyEquivalentOrIgnoredForms) {
  // Callers break these ties themselves: zero is not equality.
  EXPECT_EQ(CollateUtf8("\xC3\x81", "A\xCC\x81", TCollationCase::LowerFirst), 0);  // Á precomposed and decomposed
  EXPECT_EQ(CollateUtf8("ab", "a\xE2\x80\x8B" "b", TCollationCase::LowerFirst), 0);  // a zero-width space between
  // Bytes that are not UTF-8 read as U+FFFD rather than failing.
  EXPECT_EQ(CollateUtf8("\xFF", "\xEF\xBF\xBD", TCollationCase::IgnoreCase), 0);
}

TEST(Collation, ThreadsCompareAtOnce) {
  // Each thread uses collators of its own; a shared one would corrupt its
  // state here (ThreadSanitizer runs this test too).
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 200; ++round) {
        for (const TOrderCase& c : OrderCases()) {
          if (Sign(CollateUtf8(c.a, c.b, TCollationCase::IgnoreCase)) != c.ignoreCase) ++failures[t];
          if (Sign(CollateUtf8(c.a, c.b, TCollationCase::LowerFirst)) != c.lowerFirst) ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace sentrova::platform
