#pragma once
// Plate texts read in Arabic-speaking countries may carry their digits in the
// Arabic-Indic script (U+0660..U+0669). The outside service that needs Latin
// digits walks the plate and maps each such digit here. Any thread; no state.

namespace sentrova::core {

// True when Ch is an Arabic-Indic digit; Latin then holds the Latin digit of
// the same value ('0'..'9'). Every other code unit answers false and leaves
// Latin as it was: the Latin digits themselves, the Extended Arabic-Indic
// (Persian) digits U+06F0..U+06F9 and every letter.
constexpr bool ArabicIndicDigitToLatin(char16_t Ch, char16_t& Latin) {
  // Unsigned: code units below U+0660 wrap around and fall outside too.
  const unsigned offset = static_cast<unsigned>(static_cast<char16_t>(Ch - u'\u0660'));
  if (offset > 9) return false;
  Latin = static_cast<char16_t>(u'0' + offset);
  return true;
}

}  // namespace sentrova::core
