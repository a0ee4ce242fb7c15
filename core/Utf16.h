#pragma once
// Text counted the way the rest of the system counts it: in UTF-16 code units.
// Strings in memory are UTF-8; wherever a length, an index or a cut is defined
// in characters, these helpers translate. Any thread may call them.
//
// Invalid UTF-8 input is read byte by byte as Windows-1252 characters (the same
// rule as text of unknown encoding), so that no input is ever refused here.

#include <cstddef>
#include <string>
#include <string_view>

namespace sentrova::core {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::u32string Utf8ToCodePoints(std::string_view utf8);
std::string CodePointsToUtf8(std::u32string_view codePoints);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends code point c (at most U+10FFFF) to out as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Length in UTF-16 code units.
std::size_t Utf16Length(std::string_view utf8);

// The code units [start, start + count) of text, as UTF-8; start and count are
// clamped to the text (the platform's Copy). A surrogate pair cut in half leaves
// U+FFFD in its place.
std::string Utf16Copy(std::string_view utf8, std::size_t start, std::size_t count);

}  // namespace sentrova::core
