/*
 * Implements the shared helpers on a few private routines: a hand-written Base64 encoder and
 * decoder, a one-shot zlib deflate wrapper, and a capped, chunked inflate loop. The public Base64
 * and compression functions are thin wrappers that route through these and turn any exception into
 * the empty result. TryDecompressBytes and TryDecompressText call InflateInto directly, so they
 * can report a damaged value apart from an empty one. Text comparisons go to the locale helpers,
 * and line and name-value parsing work on views of the caller's bytes. No state is kept between
 * calls.
 */
#include "core/GeneralHelpers.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/LocaleText.h"
#include "core/StringHelpers.h"
#include "core/Utf16.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/TickCount.h"

namespace sentrova::core {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// Splits the file-name component (after the last '/') at its last '.'.
void SplitFileName(std::string_view path, std::string_view& name, std::string_view& ext) {
  // A path without '/' is its own component, and the dot search runs only inside the component, so
  // "a.b/c" gives name "c" and an empty extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot decides: "x.tar.gz" gives name "x.tar" and extension "gz"; a leading dot gives an
  // empty name, a trailing dot an empty extension.
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos) {
    name = component;
    ext = {};
  } else {
    name = component.substr(0, dot);
    ext = component.substr(dot + 1);
  }
}

// Only a whole "*" is a wildcard; an empty mask part matches only an empty file part, so mask "*."
// matches names with no extension.
bool PartMatches(std::string_view part, std::string_view maskPart) {
  return maskPart == "*" || TextEquals(part, maskPart);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Reserves the exact output length: every started group of three bytes gives four characters,
  // e.g. 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Packs three bytes big-endian into 24 bits, then takes four 6-bit indices from the top down;
    // the bytes promote to int, so the shift by 16 stays in range.
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += kBase64Alphabet[v & 0x3F];
  }
  // A tail of one byte gives two characters plus "==", a tail of two bytes three plus "="; the
  // zero bits shifted in fill the unused low bits of the last character.
  if (size - i == 1) {
    const std::uint32_t v = data[i] << 16;
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += "==";
  } else if (size - i == 2) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

// Yields -1 for '=', line breaks and anything else outside the alphabet, which the decoder treats
// as the end of the data.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whole groups of four only; a padded group ends the data and an invalid
// character ends decoding at the group that holds it (see the header).
std::string DecodeBase64(std::string_view text) {
  // Narrowing first makes each character one position in the groups of four; a non-ASCII character
  // then fails Base64Value instead of shifting the grouping.
  const std::string ansi = platform::Utf8ToWindows1252(text);
  std::string out;
  out.reserve(ansi.size() / 4 * 3);
  // Only complete groups are read: a 10-character text decodes two groups and drops the last two
  // characters.
  for (std::size_t i = 0; i + 4 <= ansi.size(); i += 4) {
    const int a = Base64Value(ansi[i]);
    const int b = Base64Value(ansi[i + 1]);
    if (a < 0 || b < 0) break;
    const std::uint32_t head = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12);
    // A group "xy==" carries one byte, the top 8 of the 12 bits from a and b; "xy=z" is misplaced
    // padding and adds nothing. Either way decoding stops here.
    if (ansi[i + 2] == '=') {
      if (ansi[i + 3] == '=') out += static_cast<char>(head >> 16);
      break;
    }
    const int c = Base64Value(ansi[i + 2]);
    if (c < 0) break;
    const std::uint32_t three = head | (static_cast<std::uint32_t>(c) << 6);
    // A group "xyz=" carries two bytes from its 18 bits; the low 2 bits of c are padding and are
    // dropped.
    if (ansi[i + 3] == '=') {
      out += static_cast<char>(three >> 16);
      out += static_cast<char>((three >> 8) & 0xFF);
      break;
    }
    const int d = Base64Value(ansi[i + 3]);
    if (d < 0) break;
    const std::uint32_t v = three | static_cast<std::uint32_t>(d);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  return out;
}

TBytes Deflate(const std::uint8_t* data, std::size_t size) {
  // Null or empty input gives an empty result rather than the short stream zlib would write for no
  // data.
  if (data == nullptr || size == 0) return {};
  try {
    // compressBound is zlib's worst-case stream size, so one compress2 call has room; the buffer
    // is then cut to the length compress2 reports.
    uLongf outSize = compressBound(static_cast<uLong>(size));
    TBytes out(outSize);
    if (compress2(out.data(), &outSize, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) != Z_OK)
      return {};
    out.resize(outSize);
    return out;
  } catch (...) {
    return {};
  }
}

// Inflates one whole zlib stream into at most maxSize bytes. The output grows a
// chunk at a time and is never sized from anything the stream claims. False
// (out emptied) for a stream that is damaged, ends early or would pass the cap;
// empty input is an empty result, not a failure.
bool InflateInto(const std::uint8_t* data, std::size_t size, std::size_t maxSize, TBytes& out) {
  // Cleared first, so that each return, the early success on empty input included, leaves only
  // this call's bytes in out.
  out.clear();
  if (data == nullptr || size == 0) return true;
  constexpr std::size_t kChunk = 64 * 1024;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  // The guard runs inflateEnd on every exit, the exceptions a resize may throw included, so zlib's
  // stream state is always released.
  struct StreamEnd {
    z_stream& stream;
    ~StreamEnd() { inflateEnd(&stream); }
  } streamEnd{zs};
  // fail also frees the capacity, since a rejected stream may have grown out to the cap plus one
  // byte.
  const auto fail = [&out] {
    out.clear();
    out.shrink_to_fit();
    return false;
  };
  try {
    // One byte beyond the cap is allowed so that "more than maxSize" shows.
    const std::size_t limit = maxSize == SIZE_MAX ? maxSize : maxSize + 1;
    const std::uint8_t* nextIn = data;
    std::size_t remainingIn = size;
    for (;;) {
      // avail_in is a uInt, so input goes in slices of at most UINT_MAX bytes; the next slice is
      // handed over only once zlib has consumed the last.
      if (zs.avail_in == 0 && remainingIn > 0) {
        const std::size_t take = std::min<std::size_t>(remainingIn, UINT_MAX);
        zs.next_in = const_cast<Bytef*>(nextIn);
        zs.avail_in = static_cast<uInt>(take);
        nextIn += take;
        remainingIn -= take;
      }
      // Room is offered in chunks of at most 64 KiB and never past limit: with maxSize 100000 the
      // first chunk is 65536 and the second at most 34465.
      const std::size_t room = limit - out.size();
      if (room == 0) return fail();
      const std::size_t chunk = std::min(kChunk, room);
      const std::size_t before = out.size();
      out.resize(before + chunk);
      zs.next_out = out.data() + before;
      zs.avail_out = static_cast<uInt>(chunk);
      const int rc = inflate(&zs, Z_NO_FLUSH);
      // Trimmed to what inflate actually wrote, so out never holds unwritten bytes past the data.
      out.resize(before + chunk - zs.avail_out);
      // Tested before the end-of-stream result, so a stream that ends with maxSize + 1 bytes of
      // output still fails.
      if (out.size() > maxSize) return fail();
      // Z_STREAM_END comes only after the Adler-32 checksum matched; input after the stream's end
      // is left unread.
      if (rc == Z_STREAM_END) return true;
      // Z_BUF_ERROR here means the input ran out before the stream's end:
      // output room was always offered and input refilled while any was left.
      if (rc != Z_OK) return fail();
    }
  } catch (...) {
    return fail();
  }
}

TBytes Inflate(const std::uint8_t* data, std::size_t size, std::size_t maxSize) {
  TBytes out;
  // The answer is dropped; InflateInto has emptied out on failure, so failure and empty input both
  // return empty here.
  InflateInto(data, size, maxSize, out);
  return out;
}

// Views the text's chars as bytes in place; the pointer is valid only while the viewed text lives.
const std::uint8_t* AsBytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison and ticks

bool SameDateTimeToSecond(TDateTime a, TDateTime b) {
  // Decoded calendar fields are compared, so 12:00:00.100 and 12:00:00.900 are equal while
  // 12:00:00.999 and 12:00:01.000 are not.
  const TDateTimeParts x = DecodeDateTime(a);
  const TDateTimeParts y = DecodeDateTime(b);
  return x.Year == y.Year && x.Month == y.Month && x.Day == y.Day && x.Hour == y.Hour &&
         x.Minute == y.Minute && x.Second == y.Second;
}

bool TextEquals(std::string_view a, std::string_view b) { return SameTextLocale(a, b); }

bool TextContains(std::string_view text, std::string_view subText) {
  // Rejected before searching, since find would report an empty subText at offset 0.
  if (subText.empty()) return false;
  return UpperCaseLocale(text).find(UpperCaseLocale(subText)) != std::string::npos;
}

bool SameRawString(std::string_view a, std::string_view b) { return a == b; }

bool SameBytes(const void* p1, const void* p2, int count) {
  // With count zero or below, memcmp is never called and neither pointer is read.
  if (count <= 0) return true;
  return std::memcmp(p1, p2, static_cast<std::size_t>(count)) == 0;
}

void MoveBytes(void* dest, const void* source, int count) {
  if (count <= 0) return;
  std::memmove(dest, source, static_cast<std::size_t>(count));
}

void FillBytes(void* p, int count, std::uint8_t value) {
  if (count <= 0) return;
  std::memset(p, value, static_cast<std::size_t>(count));
}

std::uint32_t GetTicks() { return platform::GetTickCount(); }

std::uint32_t TickDifference(std::uint32_t start, std::uint32_t now) {
  if (now >= start) return now - start;
  // Example: start 0xFFFFFFF0 and now 0x10 give 16 + 15 = 31, one less than the 32 ticks that
  // passed.
  return now + (UINT32_MAX - start);
}

std::uint32_t GetElapsedTicks(std::uint32_t start) { return TickDifference(start, GetTicks()); }

// ---------------------------------------------------------------------------
// Paths

std::string IncludePathDelimiter(std::string_view text) {
  const std::string_view trimmed = platform::TrimBlanks(text);
  // A blank text comes back as given, its blanks included, not as the trimmed empty view.
  if (trimmed.empty()) return std::string(text);
  std::string result(trimmed);
  if (result.back() != '/') result += '/';
  return result;
}

bool MatchesFileMask(std::string_view fileName, std::string_view mask) {
  // A shortcut only: the split rule would give two "*" parts for "*.*", which match any name too.
  if (mask == "*.*") return true;
  std::string_view fileBase, fileExt, maskBase, maskExt;
  SplitFileName(fileName, fileBase, fileExt);
  SplitFileName(mask, maskBase, maskExt);
  return PartMatches(fileBase, maskBase) && PartMatches(fileExt, maskExt);
}

bool ExtractDriveRoot(std::string_view path, std::string& root) {
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  // Only a letter, ':' and a backslash count; "C:/x" and a bare "C:" give false.
  if (letter && path.size() >= 3 && path[1] == ':' && path[2] == '\\') {
    root.assign(path.substr(0, 3));
    return true;
  }
  root.clear();
  return false;
}

bool HasDriveRoot(std::string_view path) {
  std::string root;
  return ExtractDriveRoot(path, root);
}

// ---------------------------------------------------------------------------
// Lines and name-value items

std::string URLDecode(std::string_view text) {
  using platform::HexDigitValue;
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size checks that both hex digits exist. Decoding to bytes first and converting the
    // whole run afterwards lets a multi-byte UTF-8 character written as several escapes come out
    // as one character.
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return platform::DecodeTextBytes(bytes);
}

std::string RemoveLineBreaks(std::string_view text) {
  std::string result(text);
  std::replace_if(result.begin(), result.end(), [](char c) { return c == kCR || c == kLF; }, ' ');
  return result;
}

int ExtractLine(const void* buffer, int len, std::string& line, bool requireLineEnd) {
  // Cleared on entry, so every -1 return leaves line empty.
  line.clear();
  if (buffer == nullptr || len <= 0) return -1;
  const std::string_view bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(len));
  // The line ends at its first CR or LF; a CR directly followed by LF is taken as one line end, so
  // "ab\r\ncd" returns 4 with line "ab".
  const std::size_t end = bytes.find_first_of("\r\n");
  if (end == std::string_view::npos) {
    if (requireLineEnd) return -1;
    line = platform::Windows1252ToUtf8(bytes);
    return len;
  }
  line = platform::Windows1252ToUtf8(bytes.substr(0, end));
  std::size_t next = end;
  if (bytes[next] == kCR) ++next;
  // The bound test matters when the buffer ends right after a CR: "ab\r" returns 3 without reading
  // past len.
  if (next < bytes.size() && bytes[next] == kLF) ++next;
  return static_cast<int>(next);
}

int PosInBuffer(const void* buffer, int len, std::string_view pattern) {
  if (buffer == nullptr || len <= 0 || pattern.empty() || pattern.size() > static_cast<std::size_t>(len))
    return -1;
  const std::string_view bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(len));
  const std::size_t pos = bytes.find(pattern);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool SplitNameValue(std::string_view text, char separator, std::string& name, std::string& value) {
  // Only the first separator splits, so "a=b=c" gives name "a" and value "b=c".
  const std::size_t pos = text.find(separator);
  if (pos == std::string_view::npos) {
    name.clear();
    value.clear();
    return false;
  }
  name = platform::TrimBlanksCopy(text.substr(0, pos));
  value = platform::TrimBlanksCopy(text.substr(pos + 1));
  return true;
}

bool FindNameValueInItems(const std::vector<std::string>& items, char separator,
                          std::string_view name, std::string& value) {
  std::string itemName, itemValue;
  for (const std::string& item : items) {
    // Items without the separator are skipped, and the first matching item wins over later ones of
    // the same name.
    if (SplitNameValue(item, separator, itemName, itemValue) && TextEquals(itemName, name)) {
      value = std::move(itemValue);
      return true;
    }
  }
  value.clear();
  return false;
}

bool FindNameValue(std::string_view text, char itemSeparator, char separator,
                   std::string_view name, std::string& value) {
  return FindNameValueInItems(SplitText(text, itemSeparator), separator, name, value);
}

// ---------------------------------------------------------------------------
// Base64 and zlib

std::string RawStringToBase64(std::string_view bytes) {
  // Each wrapper catches all exceptions, so an empty result is the only sign of failure, not to be
  // told from empty input.
  try {
    return EncodeBase64(AsBytes(bytes), bytes.size());
  } catch (...) {
    return {};
  }
}

std::string StringToBase64(std::string_view text) {
  try {
    // Narrowing comes before encoding, so the Base64 carries one byte per character the code page
    // holds.
    return RawStringToBase64(platform::Utf8ToWindows1252(text));
  } catch (...) {
    return {};
  }
}

std::string BytesToBase64(const TBytes& bytes) {
  try {
    return EncodeBase64(bytes.data(), bytes.size());
  } catch (...) {
    return {};
  }
}

std::string Base64ToRawString(std::string_view base64) {
  try {
    return DecodeBase64(base64);
  } catch (...) {
    return {};
  }
}

TBytes Base64ToBytes(std::string_view base64) {
  try {
    const std::string raw = DecodeBase64(base64);
    return TBytes(raw.begin(), raw.end());
  } catch (...) {
    return {};
  }
}

TBytes RawStringToBytes(std::string_view bytes) {
  try {
    return TBytes(bytes.begin(), bytes.end());
  } catch (...) {
    return {};
  }
}

TBytes CompressBuffer(const void* data, int len) {
  // len is an int; values below 1 never reach Deflate, so a negative length cannot turn into a
  // huge size_t.
  if (len < 1) return {};
  return Deflate(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len));
}

TBytes CompressBytes(const TBytes& bytes) { return Deflate(bytes.data(), bytes.size()); }

TBytes DecompressBuffer(const void* data, int len, std::size_t maxSize) {
  if (len < 1) return {};
  return Inflate(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len), maxSize);
}

TBytes DecompressBytes(const TBytes& bytes, std::size_t maxSize) {
  return Inflate(bytes.data(), bytes.size(), maxSize);
}

bool TryDecompressBytes(const TBytes& Data, TBytes& Output, std::size_t MaxSize) {
  return InflateInto(Data.data(), Data.size(), MaxSize, Output);
}

bool TryDecompressText(std::string_view Base64, std::string& Text, std::size_t MaxSize) {
  Text.clear();
  try {
    // An empty result has two causes: an empty Base64, which succeeds with an empty Text, or a
    // first group that is invalid or incomplete, which fails.
    const std::string packed = DecodeBase64(Base64);
    // A text that decodes to nothing is damaged, not empty.
    if (packed.empty()) return Base64.empty();
    TBytes plain;
    if (!InflateInto(AsBytes(packed), packed.size(), MaxSize, plain)) return false;
    // Text is set only once a whole stream has inflated within MaxSize, so on any false return it
    // stays as cleared on entry.
    Text = platform::ReadUtf8Lenient(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    return true;
  } catch (...) {
    Text.clear();
    return false;
  }
}

std::string CompressText(std::string_view text) {
  if (text.empty()) return {};
  const TBytes packed = Deflate(AsBytes(text), text.size());
  // A Deflate failure gives "" rather than the Base64 of nothing, the same result as an empty
  // text.
  return packed.empty() ? std::string() : BytesToBase64(packed);
}

std::string DecompressText(std::string_view base64, std::size_t maxSize) {
  if (base64.empty()) return {};
  try {
    // Unlike TryDecompressText, malformed Base64 and a failed inflate both give "" here, just as
    // an empty text does.
    const std::string packed = DecodeBase64(base64);
    const TBytes plain = Inflate(AsBytes(packed), packed.size(), maxSize);
    return platform::ReadUtf8Lenient(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------------------------
// Dictionary support

std::int32_t HashTextIgnoreCase(std::string_view text) {
  // Every index hashes its keys through here; keys are nearly always ASCII, and
  // then the bytes are the UTF-16 code units, so the conversion is skipped.
  const auto hashUnits = [](const auto& units, std::size_t count) {
    // Example: "Ab" and "aB" both start from 2, then fold to 97 and 98, each XORed in and
    // multiplied by 16777619, so they hash alike.
    std::uint32_t hash = static_cast<std::uint32_t>(count);
    for (const auto unit : units) {
      // Going through uint16 makes a char below 0x80 its own code unit, so both paths hash an
      // ASCII text alike.
      std::uint32_t code = static_cast<std::uint16_t>(unit);
      if (code >= 'A' && code <= 'Z') code += 32;
      hash ^= code;
      hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
  };
  // A single non-ASCII byte sends the whole text through UTF-16, so the seed counts code units: a
  // text of one 4-byte UTF-8 character seeds with 2.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return hashUnits(text, text.size());
  const std::u16string units = Utf8ToUtf16(text);
  return hashUnits(units, units.size());
}

}  // namespace sentrova::core
