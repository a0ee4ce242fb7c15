/*
 * Converts between UTF-8 and UTF-16 or code-point strings, and measures and slices UTF-8 text by
 * UTF-16 code units. Decoding goes through Utf8ToCodePoints, which first rewrites invalid UTF-8 as
 * Windows-1252, and encoding goes through AppendUtf8. Utf16Copy converts to UTF-16, cuts, and
 * converts back.
 */
#include "core/Utf16.h"

#include "platform/Ansi.h"

namespace sentrova::core {

namespace {

// Decodes one UTF-8 sequence at pos; advances pos. The input is known valid.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The lead byte's prefix sets how many continuation bytes follow and how many of its bits are
  // payload: 0xC3 gives extra 1 and mask 0x1F, so C3 A9 decodes to (0x03 << 6) | 0x29 = 0xE9.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t value = lead & (0x3F >> extra);
  ++pos;
  while (extra-- > 0 && pos < text.size()) value = (value << 6) | (byte(pos++) & 0x3F);
  return value;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string Utf8ToCodePoints(std::string_view utf8) {
  if (!platform::IsValidUtf8(utf8)) return Utf8ToCodePoints(platform::Windows1252ToUtf8(utf8));
  std::u32string result;
  // At most one code point per byte, so the byte count bounds the result.
  result.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) result += NextCodePoint(utf8, pos);
  return result;
}

std::string CodePointsToUtf8(std::u32string_view codePoints) {
  std::string result;
  result.reserve(codePoints.size());
  for (char32_t c : codePoints) AppendUtf8(result, c);
  return result;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string result;
  result.reserve(utf8.size());
  for (const char32_t c : Utf8ToCodePoints(utf8)) {
    if (c >= 0x10000) {
      // Beyond U+FFFF a pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and
      // 0xDC00 + 0x200 = 0xDE00.
      result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      result += static_cast<char16_t>(c);
    }
  }
  return result;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string result;
  result.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // A high surrogate combines only with a low one right after it, and the two are consumed
    // together.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      AppendUtf8(result, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(result, 0xFFFD);
    } else {
      AppendUtf8(result, unit);
    }
  }
  return result;
}

std::size_t Utf16Length(std::string_view utf8) {
  if (!platform::IsValidUtf8(utf8)) return Utf16Length(platform::Windows1252ToUtf8(utf8));
  std::size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // count lead bytes; 4-byte sequences need a pair
  }
  return units;
}

std::string Utf16Copy(std::string_view utf8, std::size_t start, std::size_t count) {
  const std::u16string units = Utf8ToUtf16(utf8);
  // A start at or past the end gives empty; substr clamps count to what remains, and a lone half
  // of a cut pair becomes U+FFFD in Utf16ToUtf8.
  if (start >= units.size()) return {};
  return Utf16ToUtf8(std::u16string_view(units).substr(start, count));
}

}  // namespace sentrova::core
