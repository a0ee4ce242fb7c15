// The size of a text as the companion's answers write it, against what the JSON
// library writes, and the process's bound on the answers held.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database_service/AnswerBudget.h"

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

}  // namespace
}  // namespace sentrova::dbsvc
