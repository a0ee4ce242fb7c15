#pragma once
// The system's one choice for "locale-aware" text comparisons.
//
// Equality: CompareTextLocale and SameTextLocale ignore letter case beyond
// ASCII (Á equals á, Ç equals ç): each character is folded to lower case by
// the Unicode simple case mapping (the C.UTF-8 locale's towlower, whatever the
// machine's own locale is) and the folded texts must have the same code
// points. CompareStrLocale calls only identical texts equal.
//
// Order: by language rules, ICU's root collation (platform/Collation.h), so
// accented names sort with their base letters (Ábaco, abd, Zebra) and digits
// before letters. CompareTextLocale orders the folded texts without regard to
// case; CompareStrLocale orders by letters, then accents, then case with
// lower case first at equal letters (a, A, á, b). Where the collation sees no
// order between two texts that are not equal (canonically equivalent forms,
// characters it ignores), code point order decides, so every comparison is a
// strict total order on the equality above: sorts and binary searches over
// either are sound.
//
// Invalid UTF-8 is read as Windows-1252, like any text of unknown encoding.
// Any thread may call these.

#include <string>
#include <string_view>

namespace sentrova::core {

// Negative, zero or positive as a goes before, equals or goes after b, ignoring case.
int CompareTextLocale(std::string_view a, std::string_view b);
bool SameTextLocale(std::string_view a, std::string_view b);

// Negative, zero or positive as a goes before, equals or goes after b, with
// regard to case: zero only for the same bytes.
int CompareStrLocale(std::string_view a, std::string_view b);

std::string UpperCaseLocale(std::string_view text);
std::string LowerCaseLocale(std::string_view text);

}  // namespace sentrova::core
