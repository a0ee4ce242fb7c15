#pragma once
// Parameter blocks written by hand, byte by byte, from the block rules: the
// independent writer that golden-block tests compare our serialisers against.
//
// It must stay independent of the code under test: it includes nothing of
// ours and calls no writer or reader of TCommParams, so that a fault in those
// cannot hide by agreeing with itself. The type codes below are written out
// here for the same reason rather than taken from core's enumeration.
//
// A block is
//   version    1 byte, always 1
//   count      4 bytes, little-endian
//   then per parameter, in the order given:
//     name length  1 byte
//     name         the name's bytes, no terminator
//     type code    1 byte (below)
//     data length  4 bytes, little-endian
//     data         the value's bytes (LE32, LE64, DoubleBytes, Text, {1}/{0}
//                  for a Boolean, or a nested RawBlock for Bytes)
//
// For example, a record with an Integer and a String:
//   RawBlock({{"Id", kRawInteger, LE32(7)}, {"Name", kRawString, Text("abc")}})
// Any number fits in Type, so a test can write a code no writer would.
//
// A test takes the whole vocabulary with one line:
//   using namespace sentrova::testing::raw_block;

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::testing::raw_block {

inline constexpr std::uint8_t kRawInteger = 1;     // int32, LE32
inline constexpr std::uint8_t kRawCardinal = 2;    // uint32, LE32
inline constexpr std::uint8_t kRawInt64 = 3;       // int64, LE64
inline constexpr std::uint8_t kRawDouble = 4;      // IEEE double, DoubleBytes
inline constexpr std::uint8_t kRawDateTime = 5;    // days since 1899-12-30 as a double, DoubleBytes
inline constexpr std::uint8_t kRawBoolean = 6;     // one byte, 1 or 0
inline constexpr std::uint8_t kRawAnsiString = 7;  // Windows-1252 bytes
inline constexpr std::uint8_t kRawString = 8;      // UTF-8 bytes, Text
inline constexpr std::uint8_t kRawBytes = 9;       // the bytes as they are (a nested block, say)
inline constexpr std::uint8_t kRawSingle = 10;     // IEEE single, 4 bytes

struct RawParam {
  std::string Name;
  std::uint8_t Type;
  std::vector<std::uint8_t> Data;
};

inline std::vector<std::uint8_t> LE32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline std::vector<std::uint8_t> LE64(std::uint64_t value) {
  std::vector<std::uint8_t> bytes = LE32(static_cast<std::uint32_t>(value));
  const std::vector<std::uint8_t> high = LE32(static_cast<std::uint32_t>(value >> 32));
  bytes.insert(bytes.end(), high.begin(), high.end());
  return bytes;
}

// The IEEE bits of value, little-endian.
inline std::vector<std::uint8_t> DoubleBytes(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return LE64(bits);
}

inline std::vector<std::uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> RawBlock(const std::vector<RawParam>& params) {
  std::vector<std::uint8_t> out{1};
  const std::vector<std::uint8_t> count = LE32(static_cast<std::uint32_t>(params.size()));
  out.insert(out.end(), count.begin(), count.end());
  for (const RawParam& param : params) {
    // One byte holds the name's length: a longer name would write a block
    // that says something else than the test meant.
    if (param.Name.size() > 255) throw std::length_error("RawBlock: a name is at most 255 bytes");
    out.push_back(static_cast<std::uint8_t>(param.Name.size()));
    out.insert(out.end(), param.Name.begin(), param.Name.end());
    out.push_back(param.Type);
    const std::vector<std::uint8_t> length = LE32(static_cast<std::uint32_t>(param.Data.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), param.Data.begin(), param.Data.end());
  }
  return out;
}

}  // namespace sentrova::testing::raw_block
