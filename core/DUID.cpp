#include "core/DUID.h"

#include <algorithm>
#include <iterator>

#include "core/CommParams.h"
#include "core/Utf16.h"
#include "platform/AsciiText.h"

namespace sentrova::core {

namespace {

constexpr std::size_t kTextLength = 36;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Where each byte's pair of digits stands in the text, in text order. The
// first three groups are little-endian numbers written most significant
// first, hence the reversed byte indexes.
struct TDigitPair {
  std::size_t Position;
  std::size_t ByteIndex;
};

constexpr TDigitPair kPairs[16] = {
    {0, 3},   {2, 2},   {4, 1},   {6, 0},                                   // 32-bit value
    {9, 5},   {11, 4},                                                      // first 16-bit value
    {14, 7},  {16, 6},                                                      // second 16-bit value
    {19, 8},  {21, 9},                                                      // bytes 8..9
    {24, 10}, {26, 11}, {28, 12}, {30, 13}, {32, 14}, {34, 15},             // bytes 10..15
};

// After the pairs that end the first four groups, the text must hold a dash.
bool DashFollows(std::size_t pairIndex, std::size_t& dashPosition) {
  switch (pairIndex) {
    case 3: dashPosition = 8; return true;
    case 5: dashPosition = 13; return true;
    case 7: dashPosition = 18; return true;
    case 9: dashPosition = 23; return true;
    default: return false;
  }
}

}  // namespace

TDUID TDUID::CreateNew(std::string_view duid) {
  TDUID result;
  result.FromString(duid);
  return result;
}

bool TDUID::IsEmpty() const {
  for (const std::uint8_t b : Bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string TDUID::ToString() const {
  std::string text(kTextLength, '-');
  for (const TDigitPair& pair : kPairs) {
    const std::uint8_t b = Bytes[pair.ByteIndex];
    text[pair.Position] = kHexDigits[b >> 4];
    text[pair.Position + 1] = kHexDigits[b & 0x0F];
  }
  return text;
}

bool TDUID::FromString(std::string_view duid) {
  Clear();
  // The length is counted in UTF-16 code units. Every character that can be
  // decoded is ASCII, so up to the first bad character byte positions and
  // code-unit positions agree and the bytes can be walked directly.
  // A UTF-8 text never has fewer bytes than code units, nor more than three
  // bytes per code unit.
  if (duid.size() < kTextLength || duid.size() > 3 * kTextLength) return false;
  if (Utf16Length(duid) != kTextLength) return false;
  for (std::size_t i = 0; i < std::size(kPairs); ++i) {
    const TDigitPair& pair = kPairs[i];
    const int high = platform::HexDigitValue(duid[pair.Position]);
    if (high < 0) return false;
    const int low = platform::HexDigitValue(duid[pair.Position + 1]);
    if (low < 0) return false;
    Bytes[pair.ByteIndex] = static_cast<std::uint8_t>((high << 4) | low);
    std::size_t dashPosition = 0;
    if (DashFollows(i, dashPosition) && duid[dashPosition] != '-') return false;
  }
  return true;
}

TBytes TDUID::ToBytes() const { return TBytes(Bytes.begin(), Bytes.end()); }

bool TDUID::FromBytes(const TBytes& bytes) {
  Clear();
  if (bytes.size() != Bytes.size()) return false;
  std::copy(bytes.begin(), bytes.end(), Bytes.begin());
  return true;
}

void TScale::SaveParams(TCommParams& params, std::string_view prefix) const {
  std::string p(prefix);
  params.DottedParamPrefix(p);
  params.CreateIntegerParam(p + "Min", Min);
  params.CreateIntegerParam(p + "Max", Max);
}

void TScale::ReadParams(TCommParams& params, std::string_view prefix) {
  std::string p(prefix);
  params.DottedParamPrefix(p);
  Min = params.ReadIntegerParam(p + "Min", true, Min);
  Max = params.ReadIntegerParam(p + "Max", true, Max);
}

void TVirtualIOData::SaveParams(TCommParams& params, std::string_view prefix) const {
  std::string p(prefix);
  params.DottedParamPrefix(p);
  params.CreateIntegerParam(p + "DigitalPortCount", DigitalPortCount);
  params.CreateIntegerParam(p + "DigitalPortState", static_cast<std::int32_t>(DigitalPortState));
}

void TVirtualIOData::ReadParams(TCommParams& params, std::string_view prefix) {
  std::string p(prefix);
  params.DottedParamPrefix(p);
  DigitalPortCount = params.ReadIntegerParam(p + "DigitalPortCount", true, 0);
  const std::int32_t state = params.ReadIntegerParam(p + "DigitalPortState", true, 1);
  DigitalPortState = static_cast<std::int8_t>(static_cast<std::uint8_t>(state & 0xFF));
}

}  // namespace sentrova::core
