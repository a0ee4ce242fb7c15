#pragma once
// Ordering of texts by language rules rather than by code point: ICU's
// collator with the root collation (CLDR's root order, the one Latin-script
// languages such as English and Portuguese use untailored). Accented letters
// sort beside their base letters (Ábaco, abd, Zebra), digits before letters,
// digit by digit ("10" before "9"), and the empty text first.
//
// The root collation rather than the machine's locale: a list must sort the
// same way on every host the services run on (and in the tests), whatever
// LANG says, and the services' own locale is often plain C.
//
// Any thread may call these: each thread opens its own collators on first use
// (ICU shares the collation data between them; a collator object itself must
// not be used by two threads at once), and frees them when it ends.
//
// Zero means "no order between them", not "the same text": canonically
// equivalent texts, texts that differ only in characters the collation
// ignores (controls, zero-width marks) and, without case, texts that differ in
// case all answer zero. Callers that need equality break the tie themselves.
// Text that is not valid UTF-8 is read with U+FFFD in place of each bad
// sequence; callers that read such text another way convert it first.

#include <cstdint>
#include <string_view>

namespace sentrova::platform {

enum class TCollationCase : std::uint8_t {
  // Letters that differ only in case are alike (accents still count).
  IgnoreCase,
  // Case counts after letters and accents: at otherwise equal letters the
  // lower-case one goes first ("a" < "A" < "á" < "b").
  LowerFirst,
};

// Negative, zero or positive as a goes before, alongside or after b.
int CollateUtf8(std::string_view a, std::string_view b, TCollationCase caseRule);

}  // namespace sentrova::platform
