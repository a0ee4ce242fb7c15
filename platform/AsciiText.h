#pragma once
// ASCII-only text rules of the platform: its Trim and its case-insensitive
// SameText compare only the ASCII range and leave every other character alone.
// Any thread may call these.

#include <string>
#include <string_view>

namespace sentrova::platform {

// Removes every character at or below the blank (' ', tab, CR, LF and the other
// control characters) from both ends, as the platform's Trim does.
std::string_view TrimBlanks(std::string_view text);
std::string TrimBlanksCopy(std::string_view text);

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);

// Equal when the texts differ at most in the case of ASCII letters.
bool SameTextAscii(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);

}  // namespace sentrova::platform
