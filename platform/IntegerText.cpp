#include "platform/IntegerText.h"

#include "platform/AsciiText.h"

#include <cstdint>

namespace sentrova::platform {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= static_cast<unsigned char>(' ');
}

}  // namespace

bool TryTextToInt(std::string_view text, std::int32_t& value) {
  std::size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) {
    ++pos;
  }

  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }

  bool hex = false;
  if (pos < text.size() && text[pos] == '$') {
    hex = true;
    pos += 1;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    hex = true;
    pos += 2;
  }

  // A sign or prefix with nothing after it is not a number.
  if (pos == text.size()) {
    return false;
  }

  if (hex) {
    // Leading zeros do not count towards the 32 bits, so "$000000001" is still 1.
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
      const int digit = HexDigitValue(text[pos]);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + static_cast<unsigned>(digit);
      if (magnitude > 0xFFFFFFFFull) return false;
    }
    // The bit pattern is the value; a sign negates it in two's complement, so
    // "-$FFFFFFFF" is 1, as the platform's conversion gives.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
  }

  // One beyond INT32_MAX so that "-2147483648" fits before the sign is applied.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

std::int32_t TextToIntDef(std::string_view text, std::int32_t defaultValue) {
  std::int32_t value = 0;
  return TryTextToInt(text, value) ? value : defaultValue;
}

}  // namespace sentrova::platform
