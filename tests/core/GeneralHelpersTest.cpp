/*
 * Unit tests pin down the behaviour of the core general helpers: wrap-aware tick arithmetic,
 * case-folding text comparison, raw byte-block operations, path and file-mask handling, line and
 * name-value parsing, Base64, zlib compression with an inflation cap, and a case-insensitive text
 * hash. Each test calls the helpers directly with literal inputs and compares against fixed
 * expected values, so a change in any rule shows up as a concrete mismatch. Tests share no state;
 * the one that reads the tick counter swaps in a fixed source through an object scoped to that
 * test. Tables of cases stream the failing input into the assertion message so a failure names its
 * input.
 */
#include "core/GeneralHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "platform/Ansi.h"
#include "platform/TickCount.h"

namespace sentrova::core {
namespace {

// Copies each char of the text into a byte vector, so expected byte results can be written as
// string literals.
TBytes Bytes(std::string_view text) { return TBytes(text.begin(), text.end()); }
// Reverse of Bytes: reads a byte vector back as a std::string for readable comparisons.
std::string Text(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------
// Comparison and ticks

TEST(GeneralHelpersTicks, TickDifferenceIsOneLessAfterAWrap) {
  // Each case is start tick, current tick and the expected difference.
  struct Case {
    std::uint32_t start, now, expected;
  };
  // After a wrap the helper returns one less than unsigned subtraction would: 4294967290 to 5 is
  // 11 steps modulo 2^32, but 10 is expected, and UINT32_MAX to 0 gives 0 rather than 1.
  const Case cases[] = {
      {10, 30, 20},
      {5, 5, 0},
      {4294967290u, 5, 10},  // the modular difference would be 11
      {UINT32_MAX, 0, 0},
      {0, UINT32_MAX, UINT32_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TickDifference(c.start, c.now), c.expected) << c.start << " -> " << c.now;
}

TEST(GeneralHelpersTicks, ElapsedTicksReadThePlatformCounter) {
  // The fake counter always reports 5, so GetElapsedTicks(4294967290) must give the same 10 as the
  // wrapped case in the table above.
  platform::ScopedTickSource clock([]() -> std::uint32_t { return 5; });
  EXPECT_EQ(GetTicks(), 5u);
  EXPECT_EQ(GetElapsedTicks(4294967290u), 10u);
}

// The 900 ms and next-second pair lies only 100 ms apart yet compares unequal, which shows the
// times are cut to whole seconds rather than rounded or compared within a tolerance.
TEST(GeneralHelpersCompare, SameDateTimeToSecondIgnoresMilliseconds) {
  const TDateTime day = EncodeDateTime(2024, 3, 15);
  EXPECT_TRUE(SameDateTimeToSecond(EncodeDateTime(2024, 3, 15, 12, 0, 0, 100),
                                   EncodeDateTime(2024, 3, 15, 12, 0, 0, 900)));
  EXPECT_FALSE(SameDateTimeToSecond(EncodeDateTime(2024, 3, 15, 12, 0, 0, 900),
                                    EncodeDateTime(2024, 3, 15, 12, 0, 1, 0)));
  EXPECT_FALSE(SameDateTimeToSecond(day, day + 1));
}

// TextEquals and TextContains fold case across Unicode, while SameTextAscii folds only A-Z; both
// compare whole values, so a longer string never equals a shorter one.
TEST(GeneralHelpersCompare, TextEqualsAndContainsFoldCaseBeyondAscii) {
  EXPECT_TRUE(TextEquals("São Paulo", "SÃO PAULO"));
  EXPECT_FALSE(SameTextAscii("São Paulo", "SÃO PAULO"));  // the dictionary rule stays ASCII-only
  EXPECT_TRUE(SameTextAscii("Content-Type", "CONTENT-TYPE"));
  EXPECT_FALSE(TextEquals("abc", "abcd"));

  EXPECT_TRUE(TextContains("Content-Type: Multipart/Form-Data", "multipart/form"));
  EXPECT_TRUE(TextContains("AÇÃO", "ção"));
  EXPECT_FALSE(TextContains("text/plain", "json"));
  // An empty needle counts as not found, not as found at the start.
  EXPECT_FALSE(TextContains("text/plain", ""));
}

TEST(GeneralHelpersCompare, ByteBlocks) {
  using namespace std::string_literals;
  // The std::string literals keep the embedded NUL, so the comparison must cover every byte and
  // the length, not stop at the first zero.
  EXPECT_TRUE(SameRawString("a\0b"s, "a\0b"s));
  EXPECT_FALSE(SameRawString("a\0b"s, "a\0c"s));
  // The right side has one more byte, a NUL, so differing lengths alone make the strings unequal.
  EXPECT_FALSE(SameRawString("ab", "ab\0"s));

  EXPECT_TRUE(SameBytes("abcX", "abcY", 3));
  EXPECT_FALSE(SameBytes("abcX", "abcY", 4));
  // A count of zero or less compares nothing and reports a match.
  EXPECT_TRUE(SameBytes("a", "b", 0));
  EXPECT_TRUE(SameBytes("a", "b", -1));

  // Destination first, and overlap must not smear the source.
  char buffer[] = "123456";
  // Copying "1234" forward by two positions with memmove semantics gives "12" followed by "1234";
  // a naive forward byte copy would repeat "12" and give "121212".
  MoveBytes(buffer + 2, buffer, 4);
  EXPECT_STREQ(buffer, "121234");
  // A negative count leaves the buffer untouched.
  MoveBytes(buffer, buffer + 1, -3);
  EXPECT_STREQ(buffer, "121234");

  FillBytes(buffer + 1, 3, 'x');
  EXPECT_STREQ(buffer, "1xxx34");
  // A zero count writes nothing.
  FillBytes(buffer, 0, 'y');
  EXPECT_STREQ(buffer, "1xxx34");
}

// ---------------------------------------------------------------------------
// Paths

TEST(GeneralHelpersPaths, IncludePathDelimiter) {
  // Surrounding spaces are trimmed and a slash is added only when missing, but a blank or empty
  // input comes back as given, spaces included.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  /var/log  ", "/var/log/"},
      {"/var/log/", "/var/log/"},
      {"data", "data/"},
      {"   ", "   "},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(IncludePathDelimiter(in), out) << '"' << in << '"';
}

TEST(GeneralHelpersPaths, MatchesFileMaskUnderstandsOnlyWholeStars) {
  // Case is file name, mask and whether it should match.
  struct Case {
    std::string_view file, mask;
    bool matches;
  };
  // The name part is everything before the last dot of the final path component and the extension
  // everything after it; a mask part that is exactly "*" matches anything, any other part, even
  // one containing a star, is compared literally and case-insensitively. "README" has an empty
  // extension, which "*.*" accepts, while a mask with no dot demands an empty extension.
  const Case cases[] = {
      {"A.TXT", "*.txt", true},
      {"LOG.1", "log.*", true},
      {"README", "*.*", true},
      {"ab*.txt", "ab*.txt", true},
      {"abc.txt", "ab*.txt", false},
      {"A.TXT", "*.log", false},
      {"notes", "*", true},        // "*" is a name part with no extension
      {"notes.txt", "*", false},
      {"/var/log/app.log", "*.log", true},
      {"/var/log/app.log", "app.log", true},
      {"archive.tar.gz", "*.gz", true},
      {"archive.tar.gz", "archive.*", false},  // the name part is "archive.tar"
      {"/srv/conf.d/settings", "*.d", false},  // a dot in a folder is no extension
      {"Relatório.PDF", "relatório.pdf", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesFileMask(c.file, c.mask), c.matches) << c.file << " vs " << c.mask;
}

TEST(GeneralHelpersPaths, ExtractDriveRootKeepsTheWindowsRule) {
  // Case is path, whether a drive root is present, and the root expected.
  struct Case {
    std::string_view path;
    bool found;
    std::string_view root;
  };
  // Only an ASCII letter, a colon and a backslash form a root; forward slashes, digits, UNC
  // prefixes and a bare "C:" are all rejected.
  const Case cases[] = {
      {"C:\\Images\\plate.jpeg", true, "C:\\"},
      {"z:\\", true, "z:\\"},
      {"1:\\data", false, ""},
      {"\\\\server\\share", false, ""},
      {"C:/data", false, ""},
      {"C:", false, ""},
      {"/var/lib", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Seeded with a non-empty value to prove a failed extraction clears the output.
    std::string root = "stale";
    EXPECT_EQ(ExtractDriveRoot(c.path, root), c.found) << c.path;
    EXPECT_EQ(root, c.root) << c.path;
    EXPECT_EQ(HasDriveRoot(c.path), c.found) << c.path;
  }
}

// ---------------------------------------------------------------------------
// Lines and name-value items

TEST(GeneralHelpersLines, RemoveLineBreaks) {
  // Each CR and each LF becomes one space, so a CRLF pair becomes two spaces and the result keeps
  // the input's length.
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\rc\nd"), "a  b c d");
}

TEST(GeneralHelpersLines, ExtractLineEndVariants) {
  // Case is input bytes, whether a line end is required, the expected return value and the line
  // text.
  struct Case {
    std::string_view bytes;
    bool requireLineEnd;
    int expected;
    std::string_view line;
  };
  // The return value counts the bytes consumed including the line end, so the caller can step to
  // the next line; CRLF is one two-byte end, while a lone CR or LF is one byte.
  const Case cases[] = {
      {"ab\r\ncd", true, 4, "ab"},
      {"ab\rcd", true, 3, "ab"},
      {"ab\ncd", true, 3, "ab"},
      {"ab\n\rcd", true, 3, "ab"},  // LF CR: the CR starts the next line
      {"ab\r", true, 3, "ab"},
      {"\r\n", true, 2, ""},
      {"abc", true, -1, ""},
      {"abc", false, 3, "abc"},
      {"caf\xE9\r\n", true, 6, "café"},  // the line's bytes are Windows-1252
  };
  for (const Case& c : cases) {
    // A failed read must clear the stale line, as the "abc" case expects an empty string.
    std::string line = "stale";
    EXPECT_EQ(ExtractLine(c.bytes.data(), static_cast<int>(c.bytes.size()), line, c.requireLineEnd),
              c.expected)
        << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(line, c.line) << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(GeneralHelpersLines, ExtractLineStaysWithinLenAndReadsSuccessiveLines) {
  std::string line;
  // Only the first Len bytes are searched, so the LF at offset 2 is not seen.
  EXPECT_EQ(ExtractLine("ab\ncd", 2, line, true), -1);  // the LF lies beyond Len
  EXPECT_EQ(ExtractLine("ab\ncd", 2, line, false), 2);
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(ExtractLine("ab", 0, line, false), -1);
  EXPECT_EQ(ExtractLine("ab", -5, line, false), -1);
  // A null pointer or a length of zero or less returns -1 instead of reading.
  EXPECT_EQ(ExtractLine(nullptr, 5, line, false), -1);

  const std::string_view data = "a\n\rb";
  std::vector<std::string> lines;
  // Reads "a\n\rb" line by line: the LF ends "a" after two bytes, the CR ends an empty line after
  // one byte, and "b" is taken without an end because requireLineEnd is false.
  for (std::size_t pos = 0; pos < data.size();) {
    const int next = ExtractLine(data.data() + pos, static_cast<int>(data.size() - pos), line, false);
    // Each step must consume at least one byte, otherwise the loop would never advance.
    ASSERT_GT(next, 0);
    lines.push_back(line);
    pos += static_cast<std::size_t>(next);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
}

TEST(GeneralHelpersLines, PosInBuffer) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL, so offsets run "--xyz" at 0 to 4, CR at 5, LF at 6, NUL at 7 and
  // "body" from 8.
  const std::string buffer = "--xyz\r\n\0body--xyz"s;
  const int len = static_cast<int>(buffer.size());
  struct Case {
    std::string pattern;
    int expected;
  };
  // The search is byte-wise through NULs and returns the first offset; an empty pattern or one
  // longer than the buffer gives -1.
  const Case cases[] = {
      {"--xyz", 0},
      {"body--xyz", 8},  // ends at the very end
      {"\0body"s, 7},
      {buffer, 0},
      {buffer + "!", -1},  // one byte longer than the buffer
      {"", -1},
      {"zzz", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PosInBuffer(buffer.data(), len, c.pattern), c.expected) << ::testing::PrintToString(c.pattern);
  // "xyz" starts at offset 2 but needs bytes 2 to 4, past the four-byte limit.
  EXPECT_EQ(PosInBuffer(buffer.data(), 4, "xyz"), -1);  // the match would run past Len
  EXPECT_EQ(PosInBuffer(nullptr, 4, "x"), -1);
}

TEST(GeneralHelpersNameValue, SplitAtTheFirstSeparator) {
  std::string name, value;
  // The split happens at the first separator only, both parts are trimmed, and quotes stay in the
  // value.
  EXPECT_TRUE(SplitNameValue("  nonce = \"a=b\"  ", '=', name, value));
  EXPECT_EQ(name, "nonce");
  EXPECT_EQ(value, "\"a=b\"");

  // On failure both outputs are cleared, not left as they were.
  name = value = "stale";
  EXPECT_FALSE(SplitNameValue("no separator", '=', name, value));
  EXPECT_EQ(name, "");
  EXPECT_EQ(value, "");
}

TEST(GeneralHelpersNameValue, FindNameValue) {
  std::string value;
  // Items are split on the item separator, each item on the name-value separator, and names
  // compare ignoring case with spaces trimmed.
  EXPECT_TRUE(FindNameValue("multipart/x-mixed-replace; charset=utf-8 ; boundary = xyz", ';', '=',
                            "BOUNDARY", value));
  EXPECT_EQ(value, "xyz");

  EXPECT_TRUE(FindNameValue("Digest realm=\"bridge\", nonce=\"abc\", qop=auth", ',', '=', "nonce", value));
  EXPECT_EQ(value, "\"abc\"");

  EXPECT_TRUE(FindNameValueInItems({"plain", "a=1", "A=2"}, '=', "a", value));
  EXPECT_EQ(value, "1");  // the first match wins; items without the separator are skipped

  // A name that is absent clears the value as well as returning false.
  value = "stale";
  EXPECT_FALSE(FindNameValue("text/plain; charset=utf-8", ';', '=', "boundary", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(FindNameValue("", ';', '=', "boundary", value));
}

// ---------------------------------------------------------------------------
// Base64

TEST(GeneralHelpersBase64, StandardVectorsBothWays) {
  // One input byte encodes to two characters plus "==", two bytes to three plus "=", and three
  // bytes to four with no padding.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  // The string and byte forms must agree in both directions.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(RawStringToBase64(plain), encoded);
    EXPECT_EQ(BytesToBase64(RawStringToBytes(plain)), encoded);
    EXPECT_EQ(Base64ToRawString(encoded), plain);
    EXPECT_EQ(Base64ToBytes(encoded), Bytes(plain));
  }
}

TEST(GeneralHelpersBase64, EveryByteValueRoundTrips) {
  TBytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  const std::string encoded = BytesToBase64(all);
  // Every output character is in the standard alphabet, with no line breaks and no URL-safe
  // substitutes.
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(Base64ToBytes(encoded), all);
}

TEST(GeneralHelpersBase64, StringToBase64EncodesWindows1252) {
  // "café €" is 63 61 66 E9 20 80 in Windows-1252, not its seven UTF-8 bytes.
  EXPECT_EQ(StringToBase64("café €"), "Y2Fm6SCA");
  EXPECT_EQ(platform::Windows1252ToUtf8(Base64ToRawString("Y2Fm6SCA")), "café €");
  EXPECT_EQ(StringToBase64("snow ☃"), RawStringToBase64("snow ?"));  // not in the code page
}

TEST(GeneralHelpersBase64, MalformedInputDecodesTheCompleteValidGroups) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9vYmFyZg", "foobar"},   // an incomplete trailing group is ignored
      {"Zm9v\r\n", "foo"},        // so is a trailing line end
      {"Zm9v!m9vYmFy", "foo"},    // an invalid character ends decoding at its group
      {"Zm9vYé==", "foo"},        // non-ASCII is never part of the alphabet
      {"Zg==Zm9v", "f"},          // padding ends the data
      {"Zm=v", ""},               // misplaced padding
      {"Z===", ""},
      {"====", ""},
      {"not base64 at all", ""},
  };
  // Both decoders share the rule: decoding stops at the first bad or padded group and returns the
  // complete groups before it.
  for (const auto& [encoded, plain] : cases) {
    EXPECT_EQ(Base64ToRawString(encoded), plain) << encoded;
    EXPECT_EQ(Base64ToBytes(encoded), Bytes(plain)) << encoded;
  }
}

// ---------------------------------------------------------------------------
// zlib

TEST(GeneralHelpersZlib, WritesAndReadsStandardZlibStreams) {
  // zlib.compress(b"hello") of any standard zlib at the default level.
  const TBytes hello = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x06, 0x2c, 0x02, 0x15};
  // The buffer and vector forms must give byte-identical streams, pinned to the standard
  // default-level output.
  EXPECT_EQ(CompressBytes(Bytes("hello")), hello);
  EXPECT_EQ(CompressBuffer("hello", 5), hello);
  EXPECT_EQ(Text(DecompressBytes(hello)), "hello");
  EXPECT_EQ(Text(DecompressBuffer(hello.data(), static_cast<int>(hello.size()))), "hello");

  // Bytes after the stream's end are ignored.
  TBytes trailing = hello;
  trailing.push_back(0xAB);
  EXPECT_EQ(Text(DecompressBytes(trailing)), "hello");
}

TEST(GeneralHelpersZlib, TextRoundTripKeepsUtf8) {
  const std::string text = "Olá, São Paulo — ☃ 😀\r\nplate ABC1D23";
  // CompressText returns Base64 of the zlib stream of the text's UTF-8 bytes, which is why
  // DecompressText below is fed BytesToBase64 output.
  const std::string packed = CompressText(text);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(DecompressText(packed), text);
  EXPECT_EQ(DecompressText("eJzzzzm8EAAEqwIg"), "Olá");  // written by another zlib

  // Inflated bytes that are not UTF-8 are read as UTF-8 all the same.
  EXPECT_EQ(DecompressText(BytesToBase64(CompressBytes(Bytes("caf\xE9")))), "caf\uFFFD");
}

TEST(GeneralHelpersZlib, BadOrEmptyInputGivesTheEmptyResult) {
  EXPECT_EQ(CompressText(""), "");
  EXPECT_EQ(DecompressText(""), "");
  EXPECT_EQ(DecompressText("not base64 of zlib"), "");
  EXPECT_EQ(DecompressText(RawStringToBase64("plain bytes, no zlib header")), "");
  // A length of zero or less produces nothing, even when the pointer is valid.
  EXPECT_TRUE(CompressBuffer("abc", 0).empty());
  EXPECT_TRUE(CompressBuffer("abc", -1).empty());
  EXPECT_TRUE(CompressBytes({}).empty());
  EXPECT_TRUE(DecompressBuffer("abc", 0).empty());
  EXPECT_TRUE(DecompressBytes({}).empty());

  const TBytes packed = CompressBytes(Bytes("a text long enough to span a few deflate codes"));
  // Dropping three bytes cuts into the stream's trailing checksum, and a flipped bit in the last
  // byte breaks that checksum; each fails the whole result.
  TBytes truncated(packed.begin(), packed.end() - 3);
  EXPECT_TRUE(DecompressBytes(truncated).empty());
  TBytes badChecksum = packed;
  badChecksum.back() ^= 0x01;
  EXPECT_TRUE(DecompressBytes(badChecksum).empty());
}

TEST(GeneralHelpersZlib, InflationStopsAtTheCap) {
  constexpr std::size_t kSize = 1024 * 1024;
  // A mebibyte of zeros compresses to a few kilobytes, a small input that inflates to a large
  // output.
  const TBytes bomb = CompressBytes(TBytes(kSize, 0));
  ASSERT_LT(bomb.size(), 8 * 1024u);

  EXPECT_EQ(DecompressBytes(bomb, kSize).size(), kSize);  // exactly at the cap is fine
  // The cap is inclusive: output of exactly the cap is returned, while one byte over discards the
  // whole result rather than truncating it.
  EXPECT_TRUE(DecompressBytes(bomb, kSize - 1).empty());
  EXPECT_TRUE(DecompressBytes(bomb, 4096).empty());
  EXPECT_TRUE(DecompressBuffer(bomb.data(), static_cast<int>(bomb.size()), 4096).empty());
  EXPECT_TRUE(DecompressText(BytesToBase64(bomb), 4096).empty());
  // A cap of zero rejects any non-empty output.
  EXPECT_TRUE(DecompressBytes(bomb, 0).empty());
}

TEST(GeneralHelpersZlib, TryDecompressTellsAnEmptyValueFromABadOne) {
  constexpr std::size_t kSize = 64 * 1024;
  const TBytes bomb = CompressBytes(TBytes(kSize, 7));
  const TBytes packed = CompressBytes(Bytes("a text long enough to span a few deflate codes"));
  struct Case {
    const char* What;
    TBytes Data;
    std::size_t Cap;
    bool Result;
    std::size_t Size;
  };
  // TryDecompress returns true for an empty input with empty output, unlike the plain forms where
  // empty also means failure; the 46 is the length of the sample sentence.
  for (const Case& c : std::vector<Case>{
           {"empty value", {}, 16, true, 0},
           {"a whole stream", packed, 1024, true, 46},
           {"exactly at the cap", bomb, kSize, true, kSize},
           {"one byte over the cap", bomb, kSize - 1, false, 0},
           {"a small cap", bomb, 100, false, 0},
           {"not zlib", Bytes("plain bytes"), 1024, false, 0},
           {"truncated", TBytes(packed.begin(), packed.end() - 3), 1024, false, 0},
       }) {
    // Both outputs start as "stale", so a size of 0 on failure proves they are cleared.
    TBytes out = Bytes("stale");
    EXPECT_EQ(TryDecompressBytes(c.Data, out, c.Cap), c.Result) << c.What;
    EXPECT_EQ(out.size(), c.Size) << c.What;
    std::string text = "stale";
    // The bomb inflates to bytes of value 7, valid one-byte UTF-8, so the text length equals the
    // byte count.
    EXPECT_EQ(TryDecompressText(BytesToBase64(c.Data), text, c.Cap), c.Result) << c.What;
    EXPECT_EQ(text.size(), c.Size) << c.What;
  }
  std::string text;
  EXPECT_FALSE(TryDecompressText("not base64 of zlib", text, 1024));
  EXPECT_TRUE(TryDecompressText("eJzzzzm8EAAEqwIg", text, 1024));
  EXPECT_EQ(text, "Olá");
}

TEST(GeneralHelpersZlib, TheDefaultCapHolds) {
  // One byte over the default limit, so the call with no cap argument must reject it.
  const TBytes bomb = CompressBytes(TBytes(kMaxDecompressedSize + 1, 0));
  ASSERT_FALSE(bomb.empty());
  EXPECT_TRUE(DecompressBytes(bomb).empty());
}

// ---------------------------------------------------------------------------
// Dictionary support

TEST(GeneralHelpersHash, HashTextIgnoreCaseValues) {
  // Counted and hashed over UTF-16 code units, so non-ASCII text pins the
  // conversion as well as the arithmetic.
  const std::pair<std::string_view, std::int32_t> cases[] = {
      {"abc", 721197021},  {"ABC", 721197021},        {"", 0},
      {"a", 1610651424},   {"Content-Type", 305813524},
      {"é", -402559688},   {"É", -939443496},          // capitals outside A-Z are not folded
      {"😀", 1918449111},  // two code units: seed 2
  };
  // Only ASCII letters are folded, so "abc" and "ABC" share a value while "é" and "É" do not.
  for (const auto& [text, hash] : cases) EXPECT_EQ(HashTextIgnoreCase(text), hash) << text;
}

TEST(GeneralHelpersHash, TextsEqualBySameTextAsciiHashAlike) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"Content-Type", "CONTENT-TYPE"},
      {"PlateImageBase64", "plateimagebase64"},
      {"São Paulo", "SãO PAULO"},
      {"[Z]@`z{", "[z]@`Z{"},  // neighbours of A-Z and a-z
  };
  for (const auto& [a, b] : pairs) {
    ASSERT_TRUE(SameTextAscii(a, b)) << a;
    EXPECT_EQ(HashTextIgnoreCase(a), HashTextIgnoreCase(b)) << a;
  }
  // '@' and '`', like '[' and '{', differ by the same 0x20 bit as an upper and lower case letter
  // but are not letters, so folding must leave them distinct.
  EXPECT_NE(HashTextIgnoreCase("@"), HashTextIgnoreCase("`"));
  EXPECT_NE(HashTextIgnoreCase("["), HashTextIgnoreCase("{"));
}

}  // namespace
}  // namespace sentrova::core
