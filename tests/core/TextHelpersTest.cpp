#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LocaleText.h"
#include "core/StringHelpers.h"
#include "core/Utf16.h"

namespace sentrova::core {
namespace {

TEST(SplitText, TrimsAndKeepsInnerEmptyItems) {
  struct Case {
    const char* text;
    TStringArray items;
  };
  const std::vector<Case> cases = {
      {"a,b,c", {"a", "b", "c"}},
      {"  a , b  ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,b,", {"a", "b"}},
      {"", {}},
      {" \t\r\n", {}},
      {"  no separator  ", {"no separator"}},
      {",", {""}},
      {"a , , ", {"a", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitText(c.text, ','), c.items) << '"' << c.text << '"';
    EXPECT_EQ(SplitTextCount(c.text, ','), static_cast<int>(c.items.size())) << '"' << c.text << '"';
  }
}

TEST(SplitText, ValueInListIgnoresCaseBeyondAscii) {
  EXPECT_TRUE(ValueInList("auth, auth-int", "AUTH-INT", ','));
  EXPECT_FALSE(ValueInList("auth", "", ','));
  EXPECT_TRUE(ValueInList("São Paulo; Curitiba", " SÃO PAULO ", ';'));
  EXPECT_FALSE(ValueInArray({}, "x"));
  EXPECT_TRUE(ValueInArray({"", "x"}, " "));  // an empty item equals a blank value
}

TEST(LocaleText, IgnoresCaseBeyondAsciiAndOrdersByLanguageRules) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"abc", "ABC", 0},
      {"ÁÉÍÓÚÇÃ", "áéíóúçã", 0},
      {"ΑΒΓ", "αβγ", 0},
      {"TCommCommand", "tcommcommand", 0},
      {"a", "B", -1},
      {"b", "A", 1},
      {"ab", "AB c", -1},
      {"", "", 0},
      {"", "a", -1},
      // Ordered by language rules: accents after letters, digits before letters.
      {"e", "é", -1},
      {"Ábaco", "abd", -1},
      {"abd", "Zebra", -1},
      {"ção", "cap", -1},
      {"10", "9", -1},
      {"9", "a", -1},
      // Equality stays the simple case folding's: texts the collation calls
      // alike but that fold apart are still two texts, and the other way round.
      {"\xC3\x81", "A\xCC\x81", 1},  // Á precomposed and decomposed
      {"\xCF\x82", "\xCF\x83", -1},  // final and medial sigma
      {"\xE2\x84\xAA", "k", 0},      // the Kelvin sign folds to k
  };
  for (const auto& c : cases) {
    const int result = CompareTextLocale(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
    EXPECT_EQ(SameTextLocale(c.a, c.b), c.sign == 0) << c.a << " / " << c.b;
  }
  EXPECT_EQ(UpperCaseLocale("são paulo"), "SÃO PAULO");
  EXPECT_EQ(LowerCaseLocale("ÇÃO"), "ção");
  // Bytes that are not UTF-8 are read as Windows-1252: 0xC7 is 'Ç'.
  EXPECT_TRUE(SameTextLocale("\xC7", "ç"));
}

TEST(LocaleText, CaseSensitiveCompareOrdersLowerCaseFirstAndEqualsOnlyTheSameBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"a", "A", -1},
      {"alpha", "Alpha", -1},
      {"Alpha", "Ålpha", -1},  // accents count before case
      {"Ålpha", "beta", -1},
      {"beta", "Zulu", -1},
      {"Ábaco", "abd", -1},
      {"Cam 10", "cam 2", -1},
      {"", "", 0},
      {"", "A", -1},
      {"same", "same", 0},
      {"\xC3\x81", "A\xCC\x81", 1},  // canonically equivalent, still two texts
      // 0xC7 is read as Windows-1252 'Ç' for the order, yet is not the same bytes.
      {"\xC7", "\xC3\x87", 1},
      {"\xC7", "D", -1},
  };
  for (const auto& c : cases) {
    const int result = CompareStrLocale(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
    const int back = CompareStrLocale(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
  }
}

TEST(LocaleText, BothComparesAreConsistentOrdersOverTheirEquality) {
  // Sorting and binary searches need a strict weak order: antisymmetric and
  // transitive, with zero exactly for the texts each compare calls equal.
  const std::vector<std::string> texts = {
      "", " ", "-", "0", "10", "9", "a", "A", "á", "Á", "A\xCC\x81", "ab", "aB", "Ab", "AB", "abd", "Ábaco",
      "b", "Zebra", "zebra", "\xCF\x82", "\xCF\x83", "\xCE\xA3", "k", "K", "\xE2\x84\xAA", "\xC4\xB0", "i",
      "I", "\xC7", "ç", "Ç", "a\xE2\x80\x8B" "b", "\xFF",
  };
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const auto& compare : {CompareTextLocale, CompareStrLocale}) {
    const bool ignoresCase = compare == CompareTextLocale;
    for (const std::string& a : texts) {
      for (const std::string& b : texts) {
        const int ab = sign(compare(a, b));
        ASSERT_EQ(ab, -sign(compare(b, a))) << a << " / " << b;
        ASSERT_EQ(ab == 0, ignoresCase ? SameTextLocale(a, b) : a == b) << a << " / " << b;
        for (const std::string& c : texts) {
          const int bc = sign(compare(b, c));
          if (ab <= 0 && bc <= 0) {
            ASSERT_LE(sign(compare(a, c)), 0) << a << " / " << b << " / " << c;
          }
          if (ab == 0 && bc == 0) {
            ASSERT_EQ(sign(compare(a, c)), 0) << a << " / " << b << " / " << c;
          }
        }
      }
    }
  }
}

TEST(Utf16, CountsAndCutsInCodeUnits) {
  struct Case {
    const char* text;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"", 0}, {"abc", 3}, {"ação", 4}, {"€", 1}, {"😀", 2}, {"a😀b", 4}, {"\xE9t\xE9", 3},  // the last is Windows-1252
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
    EXPECT_EQ(Utf8ToUtf16(c.text).size(), c.units) << c.text;
  }
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a😀b€")), "a😀b€");
  EXPECT_EQ(Utf16Copy("ação", 1, 2), "çã");
  EXPECT_EQ(Utf16Copy("ação", 3, 100), "o");
  EXPECT_EQ(Utf16Copy("ação", 9, 1), "");
  EXPECT_EQ(Utf16Copy("a😀b", 1, 1), "\xEF\xBF\xBD");  // half a pair becomes U+FFFD
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace sentrova::core
