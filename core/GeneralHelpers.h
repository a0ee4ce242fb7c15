#pragma once
// Small stateless routines the whole code base shares: comparisons of dates,
// texts and byte blocks; wrap-safe tick arithmetic; path and file-mask helpers;
// line and name-value parsing of protocol texts; Base64 and zlib forms of texts
// and byte blocks; the case-insensitive hash and equality behind the
// string-indexed dictionaries. All are reentrant; any thread may call them.
//
// Texts are UTF-8 std::string; "8-bit strings" are std::string holding raw
// bytes, used as they are. Where characters are counted, they are UTF-16 code
// units (core/Utf16.h).
//
// None of the conversions throws: errors give the empty result (see each one).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/DateTime.h"
#include "platform/AsciiText.h"

namespace sentrova::core {

// ---------------------------------------------------------------------------
// Comparison and ticks

// Equal to the second: year, month, day, hour, minute and second agree; the
// milliseconds are ignored (each value is first rounded to the millisecond).
bool SameDateTimeToSecond(TDateTime a, TDateTime b);

// Equal ignoring letter case, by the system's locale-aware comparison.
bool TextEquals(std::string_view a, std::string_view b);

// SubText occurs in Text ignoring letter case (both upper-cased by the locale,
// then searched). An empty SubText is found nowhere, the same rule PosInBuffer
// applies to an empty pattern.
bool TextContains(std::string_view text, std::string_view subText);

// Same length and same bytes.
bool SameRawString(std::string_view a, std::string_view b);

// The first count bytes are equal; true when count <= 0.
bool SameBytes(const void* p1, const void* p2, int count);

// Copies count bytes, destination first; the blocks may overlap. Nothing
// happens when count <= 0.
void MoveBytes(void* dest, const void* source, int count);

// Sets count bytes to value; nothing happens when count <= 0.
void FillBytes(void* p, int count, std::uint8_t value);

// The platform's 32-bit millisecond tick counter.
std::uint32_t GetTicks();

// now - start when now >= start; after a wrap (start > now) one millisecond
// less than the modular difference: now + (2^32 - 1 - start). Stored elapsed
// times and time-outs across the system were measured this way, so the
// off-by-one is kept on purpose.
std::uint32_t TickDifference(std::uint32_t start, std::uint32_t now);

// TickDifference(start, GetTicks()).
std::uint32_t GetElapsedTicks(std::uint32_t start);

// ---------------------------------------------------------------------------
// Paths

// The trimmed text with a trailing '/' (none added when it already ends with
// one). A text that is empty or blank is returned unchanged, so that "no folder"
// never turns into the root folder.
std::string IncludePathDelimiter(std::string_view text);

// "*.*" matches everything. Otherwise the file-name components (after the last
// '/') are split at their last '.' into name and extension; each part of the
// mask matches when it is "*" or equals the file's part ignoring case. No other
// wildcard exists: "ab*.txt" matches only the name "ab*.txt".
bool MatchesFileMask(std::string_view fileName, std::string_view mask);

// True, with root = the first three characters, when path begins with an ASCII
// letter, ':' and '\'. Stored paths may come from Windows clients, hence the
// backslash even on this system. False (root cleared) otherwise.
bool ExtractDriveRoot(std::string_view path, std::string& root);
bool HasDriveRoot(std::string_view path);

// ---------------------------------------------------------------------------
// Lines and name-value items

// A copy with every CR and LF replaced by a blank.
std::string RemoveLineBreaks(std::string_view text);

// Decodes every %XX escape of a URL path; "+" and malformed escapes stay as
// they are. The decoded bytes are read as UTF-8 when valid, else as Windows-1252.
std::string URLDecode(std::string_view text);

// Reads the first line of a byte buffer. Returns the offset just after the line
// and its line end (CR LF, CR or LF; LF CR is an LF followed by the next line's
// CR), or -1 when buffer is null, len <= 0, or no line end is found and
// requireLineEnd is set. Without a line end and without requireLineEnd the
// whole buffer is the line and the result is len. The line's bytes are read as
// Windows-1252 into line (UTF-8); line is cleared when the result is -1.
int ExtractLine(const void* buffer, int len, std::string& line, bool requireLineEnd);

// The 0-based offset of the first occurrence of pattern in the len bytes of
// buffer, or -1 (also for a null buffer, an empty pattern or one longer than len).
int PosInBuffer(const void* buffer, int len, std::string_view pattern);

// False (name and value cleared) when separator does not occur in text; else
// true with name = the trimmed text before its first occurrence and value = the
// trimmed text after it.
bool SplitNameValue(std::string_view text, char separator, std::string& name, std::string& value);

// The value of the first item that splits at separator and whose name equals
// name by TextEquals; false (value cleared) when none does.
bool FindNameValueInItems(const std::vector<std::string>& items, char separator,
                          std::string_view name, std::string& value);

// FindNameValueInItems over SplitText(text, itemSeparator): header parameters
// such as the boundary of a multipart content type (';', '=', "boundary") or
// the fields of a digest authentication header.
bool FindNameValue(std::string_view text, char itemSeparator, char separator,
                   std::string_view name, std::string& value);

// ---------------------------------------------------------------------------
// Base64 (standard alphabet, '=' padding, no line breaks) and zlib

// Base64 of the raw bytes.
std::string RawStringToBase64(std::string_view bytes);
// Base64 of the text's bytes in Windows-1252 (the system's ANSI code page);
// characters that code page cannot hold become '?'.
std::string StringToBase64(std::string_view text);
std::string BytesToBase64(const TBytes& bytes);

// The decoders first take the text to Windows-1252, then decode whole groups of
// four characters and ignore what follows the last complete group. A group with
// '=' padding ends the data. A group holding a character outside the alphabet
// (or misplaced padding) ends decoding as well: the result is what the complete
// valid groups before it decode to, so a damaged value gives a clean prefix and
// never bytes made up from garbage.
std::string Base64ToRawString(std::string_view base64);
TBytes Base64ToBytes(std::string_view base64);

TBytes RawStringToBytes(std::string_view bytes);

// The largest output the decompressors produce unless told otherwise. Data to
// inflate comes from outside; a small stream must not be able to claim memory
// without bound.
inline constexpr std::size_t kMaxDecompressedSize = 64u * 1024u * 1024u;

// A zlib stream (RFC 1950) at the library's default level; empty for len < 1
// or on any error.
TBytes CompressBuffer(const void* data, int len);
TBytes CompressBytes(const TBytes& bytes);

// The inflated bytes of one whole zlib stream; bytes after the stream's end are
// ignored (its Adler-32 has already been checked). Empty for empty input, on
// any error, for a stream that ends early, and when the output would exceed
// maxSize. The input's own size claims are never trusted: output grows chunk by
// chunk up to the cap.
TBytes DecompressBuffer(const void* data, int len, std::size_t maxSize = kMaxDecompressedSize);
TBytes DecompressBytes(const TBytes& bytes, std::size_t maxSize = kMaxDecompressedSize);

// The one inflate routine for values that come from outside, with the cap its
// caller names for that kind of value (a camera list, a timeline). Unlike
// DecompressBytes it tells an empty value from a bad one: true with Output the
// inflated bytes (empty for empty Data); false, Output empty, when Data is not
// one whole zlib stream or would inflate to more than MaxSize bytes (the
// output holds at most MaxSize + 1 bytes while that is found out).
bool TryDecompressBytes(const TBytes& Data, TBytes& Output, std::size_t MaxSize);

// Base64 of the zlib stream of the text's UTF-8 bytes; "" for an empty text or
// on any error.
std::string CompressText(std::string_view text);
// The inflated bytes of Base64 text, read as UTF-8 (byte sequences that are not
// UTF-8 become U+FFFD); "" for an empty text, on any error or beyond maxSize.
std::string DecompressText(std::string_view base64, std::size_t maxSize = kMaxDecompressedSize);
// DecompressText with TryDecompressBytes' answer: true with Text for an empty
// text or a whole stream within MaxSize; false, Text empty, otherwise.
bool TryDecompressText(std::string_view Base64, std::string& Text, std::size_t MaxSize);

// ---------------------------------------------------------------------------
// Dictionary support

// Equal ignoring the case of ASCII letters A-Z only.
using platform::SameTextAscii;

// The hash that goes with SameTextAscii: seeded with the length in UTF-16 code
// units; for each code unit, A-Z folded to lower case, XOR into the hash, then
// multiply by 16777619 modulo 2^32. Read as signed. Texts SameTextAscii calls
// equal always hash alike; capitals outside A-Z are not folded.
std::int32_t HashTextIgnoreCase(std::string_view text);

}  // namespace sentrova::core
