#include "core/ArabicIndicDigits.h"

#include <gtest/gtest.h>

namespace sentrova::core {
namespace {

TEST(ArabicIndicDigits, MapsTheTenDigitsAndNothingElse) {
  for (char16_t digit = 0; digit < 10; ++digit) {
    char16_t latin = u'x';
    EXPECT_TRUE(ArabicIndicDigitToLatin(static_cast<char16_t>(0x0660 + digit), latin));
    EXPECT_EQ(latin, static_cast<char16_t>(u'0' + digit));
  }
  // Neighbours of the range, Persian digits, Latin digits, letters and the
  // ends of the code-unit range are left alone, and so is the output.
  for (const char16_t other : {u'\u065F', u'\u066A', u'\u06F5', u'\u06F0', u'7', u'A', u'\u0627',
                               char16_t{0x0000}, char16_t{0xFFFF}}) {
    char16_t latin = u'x';
    EXPECT_FALSE(ArabicIndicDigitToLatin(other, latin)) << static_cast<unsigned>(other);
    EXPECT_EQ(latin, u'x');
  }
}

}  // namespace
}  // namespace sentrova::core
