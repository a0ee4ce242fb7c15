#include "core/LocaleText.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <string>

#include "core/Utf16.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/Collation.h"

namespace sentrova::core {

namespace {

// Made once; the C.UTF-8 locale is built into the C library, so it exists on
// every machine whatever locales are installed. Falls back to the C locale,
// which still folds ASCII.
locale_t CaseLocale() {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return made ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

char32_t Fold(char32_t c) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), CaseLocale())); }

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text folded to lower case, as valid UTF-8. Two texts are equal without
// regard to case exactly when their folded forms are the same bytes, and the
// bytes of valid UTF-8 compare in code point order.
std::string Folded(std::string_view text) {
  if (IsAscii(text)) return platform::ToLowerAscii(text);
  std::u32string chars = Utf8ToCodePoints(text);
  for (char32_t& c : chars) c = Fold(c);
  return CodePointsToUtf8(chars);
}

int Sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

int CompareTextLocale(std::string_view a, std::string_view b) {
  const std::string left = Folded(a);
  const std::string right = Folded(b);
  if (left == right) return 0;
  // The folded forms are collated, not the texts, so that texts equal here are
  // alike for the collation too (İ folds to i, the Kelvin sign to k) and the
  // order stays consistent with the equality.
  const int order = platform::CollateUtf8(left, right, platform::TCollationCase::IgnoreCase);
  return order != 0 ? order : Sign(left.compare(right));
}

bool SameTextLocale(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

int CompareStrLocale(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // Text that is not UTF-8 is collated as the Windows-1252 text it is read as.
  std::string leftDecoded;
  std::string rightDecoded;
  std::string_view left = a;
  std::string_view right = b;
  if (!IsAscii(a) && !platform::IsValidUtf8(a)) left = leftDecoded = platform::Windows1252ToUtf8(a);
  if (!IsAscii(b) && !platform::IsValidUtf8(b)) right = rightDecoded = platform::Windows1252ToUtf8(b);
  const int order = platform::CollateUtf8(left, right, platform::TCollationCase::LowerFirst);
  return order != 0 ? order : Sign(a.compare(b));
}

std::string UpperCaseLocale(std::string_view text) {
  std::u32string chars = Utf8ToCodePoints(text);
  for (char32_t& c : chars) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), CaseLocale()));
  return CodePointsToUtf8(chars);
}

std::string LowerCaseLocale(std::string_view text) {
  std::u32string chars = Utf8ToCodePoints(text);
  for (char32_t& c : chars) c = Fold(c);
  return CodePointsToUtf8(chars);
}

}  // namespace sentrova::core
