#include "platform/AsciiText.h"

#include <algorithm>

namespace sentrova::platform {

namespace {

// Unsigned compare, so bytes of multi-byte UTF-8 characters (0x80 and up) are
// never mistaken for control characters.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= static_cast<unsigned char>(' ');
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) {
    ++first;
  }
  std::size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) {
    --last;
  }
  return text.substr(first, last - first);
}

std::string TrimBlanksCopy(std::string_view text) {
  return std::string(TrimBlanks(text));
}

// Deliberately not std::tolower: that depends on the C locale and may touch
// bytes above 0x7F, which would damage UTF-8 text.
char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    c = ToLowerAscii(c);
  }
  return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace sentrova::platform
