#include "core/CommParams.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/ListsLibrary.h"
#include "core/Utf16.h"
#include "platform/Ansi.h"

namespace sentrova::core {

// The index of a set: never owns the parameters, which FList owns.
class TCommParamsDictionary : public TStringIndexedObjectDictionary<TCommParam> {
public:
  TCommParamsDictionary() : TStringIndexedObjectDictionary<TCommParam>(false) {}
};

namespace {

constexpr std::uint8_t kBlockVersion = 1;
constexpr std::size_t kHeaderSize = 5;  // version byte + 32-bit count

// Little-endian access spelled out byte by byte, so the block is the same on
// any host.
std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t GetU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(GetU32(p)) | (static_cast<std::uint64_t>(GetU32(p + 4)) << 32);
}

void PutU32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

void PutU64(std::uint8_t* p, std::uint64_t value) {
  PutU32(p, static_cast<std::uint32_t>(value));
  PutU32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

const std::uint8_t* AsBytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
std::uint8_t* AsBytes(void* p) { return static_cast<std::uint8_t*>(p); }

// Shared body of the fixed-size WriteData/ReadData pairs.
bool WriteFixed32(void* dest, std::size_t len, std::uint32_t bits) {
  if (dest == nullptr || len < 4) return false;
  PutU32(AsBytes(dest), bits);
  return true;
}

bool WriteFixed64(void* dest, std::size_t len, std::uint64_t bits) {
  if (dest == nullptr || len < 8) return false;
  PutU64(AsBytes(dest), bits);
  return true;
}

bool ReadFixed32(const void* source, std::size_t len, std::uint32_t& bits) {
  if (source == nullptr || len < 4) return false;
  bits = GetU32(AsBytes(source));
  return true;
}

bool ReadFixed64(const void* source, std::size_t len, std::uint64_t& bits) {
  if (source == nullptr || len < 8) return false;
  bits = GetU64(AsBytes(source));
  return true;
}

bool WriteRaw(void* dest, std::size_t len, const void* data, std::size_t size) {
  if (len < size || (dest == nullptr && size > 0)) return false;
  if (size > 0) std::memcpy(dest, data, size);
  return true;
}

// A name cut to its first 255 UTF-16 code units. A name of at most 255 bytes
// cannot be longer, so the common case costs nothing.
std::string CutName(std::string_view name) {
  if (name.size() <= kMaxCommParamNameLength || Utf16Length(name) <= kMaxCommParamNameLength) {
    return std::string(name);
  }
  return Utf16Copy(name, 0, kMaxCommParamNameLength);
}

// The name as written to the block. A name of 255 code units never gives more
// than 255 Windows-1252 bytes (each code point becomes one byte, a surrogate
// pair one '?'); the cut below only guards the one-byte length field.
std::string AnsiName(const TCommParam& param) {
  std::string ansi = platform::Utf8ToWindows1252(param.Name());
  if (ansi.size() > kMaxCommParamNameLength) ansi.resize(kMaxCommParamNameLength);
  return ansi;
}

// An empty parameter of the wire type code, ready for ReadData; nullptr for a
// code outside 1..10.
std::unique_ptr<TCommParam> NewParamOfType(std::uint8_t typeCode, std::string_view name) {
  switch (typeCode) {
    case ptInteger:
      return std::make_unique<TCommParamInteger>(name, 0);
    case ptCardinal:
      return std::make_unique<TCommParamCardinal>(name, 0u);
    case ptInt64:
      return std::make_unique<TCommParamInt64>(name, 0);
    case ptDouble:
      return std::make_unique<TCommParamDouble>(name, 0.0);
    case ptDateTime:
      return std::make_unique<TCommParamDateTime>(name, 0.0);
    case ptBoolean:
      return std::make_unique<TCommParamBoolean>(name, false);
    case ptAnsiString:
      return std::make_unique<TCommParamAnsiString>(name, std::string_view());
    case ptString:
      return std::make_unique<TCommParamString>(name, std::string_view());
    case ptBytes:
      return std::make_unique<TCommParamBytes>(name, TBytes());
    case ptSingle:
      return std::make_unique<TCommParamSingle>(name, 0.0f);
    default:
      return nullptr;
  }
}

// The data bytes a value of the type needs to read (ReadData's checks);
// SIZE_MAX for a code outside 1..10, which ends the reading of a block.
std::size_t MinDataLength(std::uint8_t typeCode) {
  switch (typeCode) {
    case ptInteger:
    case ptCardinal:
    case ptSingle:
      return 4;
    case ptInt64:
    case ptDouble:
    case ptDateTime:
      return 8;
    case ptBoolean:
      return 1;
    case ptAnsiString:
    case ptString:
    case ptBytes:
      return 0;
    default:
      return SIZE_MAX;
  }
}

// One readable value where it stands in a block.
struct TRawValue {
  std::string_view Name;  // Windows-1252 bytes
  std::uint8_t Type = 0;
  const std::uint8_t* Data = nullptr;
  std::size_t Length = 0;
};

// Walks the values of a block in order as Deserialize reads them, handing
// each readable one to visit, and stops at the first that does not read.
// The header's count, or -1 when the data is not a block (shorter than the
// header or of another version). Every length is checked against the bytes
// left before it is used.
template <class F>
std::int64_t WalkBlock(const std::uint8_t* data, std::size_t len, F&& visit) {
  if (data == nullptr || len < kHeaderSize || data[0] != kBlockVersion) return -1;
  const auto headerCount = static_cast<std::int32_t>(GetU32(data + 1));
  std::size_t pos = kHeaderSize;
  while (pos < len) {
    const std::size_t nameLength = data[pos++];
    if (nameLength > len - pos) break;
    TRawValue value;
    value.Name = std::string_view(reinterpret_cast<const char*>(data + pos), nameLength);
    pos += nameLength;
    if (pos >= len) break;
    value.Type = data[pos++];
    if (len - pos < 4) break;
    const std::uint32_t dataLength = GetU32(data + pos);
    pos += 4;
    if (dataLength > len - pos) break;
    if (dataLength < MinDataLength(value.Type)) break;  // also an unknown type
    value.Data = data + pos;
    value.Length = dataLength;
    visit(value);
    pos += dataLength;
  }
  return headerCount;
}

constexpr int kMeasuredLevels = 16;

std::size_t SaturatingAdd(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The memory a value takes once made: see TCommParamsFootprint.
std::size_t ValueMemory(const TRawValue& value) {
  const std::size_t data = value.Type == ptString ? 3 * value.Length : value.Length;
  return kCommParamMemoryPerValue + 3 * value.Name.size() + data;
}

TCommParamsFootprint Measure(const std::uint8_t* data, std::size_t len, int level) {
  TCommParamsFootprint footprint;
  if (level >= kMeasuredLevels) {
    // Too deep to walk: the most any block of these bytes could make (each
    // value takes at least six bytes).
    footprint.Values = len / 6;
    footprint.Memory = SaturatingAdd(footprint.Values * kCommParamMemoryPerValue, 3 * len);
    footprint.Peak = footprint.Memory;
    footprint.MostValues = footprint.Values;
    return footprint;
  }
  std::size_t nestedPeak = 0;
  std::size_t mostValues = 0;
  const std::int64_t headerCount = WalkBlock(data, len, [&](const TRawValue& value) {
    ++footprint.Values;
    footprint.Memory = SaturatingAdd(footprint.Memory, ValueMemory(value));
    // A Bytes value that reads as a block is deserialised by its reader while
    // this block is held; the readers take one at a time.
    if (value.Type == ptBytes && value.Length >= kHeaderSize && value.Data[0] == kBlockVersion) {
      const TCommParamsFootprint nested = Measure(value.Data, value.Length, level + 1);
      nestedPeak = std::max(nestedPeak, nested.Peak);
      mostValues = std::max(mostValues, nested.MostValues);
    }
  });
  // Deserialize refuses such a block before it makes anything.
  if (headerCount < 0 || footprint.Values != static_cast<std::uint64_t>(headerCount)) return {};
  footprint.Peak = SaturatingAdd(footprint.Memory, nestedPeak);
  footprint.MostValues = std::max(mostValues, footprint.Values);
  return footprint;
}

}  // namespace

TCommParamsBounds InflatedBlockBounds(std::size_t maxInflated) {
  const std::size_t data = maxInflated > SIZE_MAX / 4 ? SIZE_MAX / 2 : 2 * maxInflated;
  return TCommParamsBounds{kMaxInflatedBlockValues, data + kMaxInflatedBlockValues * kCommParamMemoryPerValue};
}

TCommParamsFootprint MeasureCommParams(const void* data, std::size_t len) {
  return Measure(AsBytes(data), data == nullptr ? 0 : len, 0);
}

bool CommParamsWithinBounds(const TBytes& block, const TCommParamsBounds& bounds) {
  const TCommParamsFootprint footprint = MeasureCommParams(block.data(), block.size());
  return footprint.MostValues <= bounds.MaxValues && footprint.Peak <= bounds.MaxMemory;
}

// ---------------------------------------------------------------------------
// Parameters

TCommParam::TCommParam(std::string_view name) : FName(CutName(name)) {}

TCommParam::~TCommParam() = default;

bool TCommParamInteger::WriteData(void* dest, std::size_t len) const {
  return WriteFixed32(dest, len, static_cast<std::uint32_t>(FValue));
}

bool TCommParamInteger::ReadData(const void* source, std::size_t len) {
  std::uint32_t bits = 0;
  if (!ReadFixed32(source, len, bits)) return false;
  FValue = static_cast<std::int32_t>(bits);
  return true;
}

bool TCommParamCardinal::WriteData(void* dest, std::size_t len) const { return WriteFixed32(dest, len, FValue); }

bool TCommParamCardinal::ReadData(const void* source, std::size_t len) { return ReadFixed32(source, len, FValue); }

bool TCommParamInt64::WriteData(void* dest, std::size_t len) const {
  return WriteFixed64(dest, len, static_cast<std::uint64_t>(FValue));
}

bool TCommParamInt64::ReadData(const void* source, std::size_t len) {
  std::uint64_t bits = 0;
  if (!ReadFixed64(source, len, bits)) return false;
  FValue = static_cast<std::int64_t>(bits);
  return true;
}

bool TCommParamSingle::WriteData(void* dest, std::size_t len) const {
  return WriteFixed32(dest, len, std::bit_cast<std::uint32_t>(FValue));
}

bool TCommParamSingle::ReadData(const void* source, std::size_t len) {
  std::uint32_t bits = 0;
  if (!ReadFixed32(source, len, bits)) return false;
  FValue = std::bit_cast<float>(bits);
  return true;
}

bool TCommParamDouble::WriteData(void* dest, std::size_t len) const {
  return WriteFixed64(dest, len, std::bit_cast<std::uint64_t>(FValue));
}

bool TCommParamDouble::ReadData(const void* source, std::size_t len) {
  std::uint64_t bits = 0;
  if (!ReadFixed64(source, len, bits)) return false;
  FValue = std::bit_cast<double>(bits);
  return true;
}

bool TCommParamDateTime::WriteData(void* dest, std::size_t len) const {
  return WriteFixed64(dest, len, std::bit_cast<std::uint64_t>(FValue));
}

bool TCommParamDateTime::ReadData(const void* source, std::size_t len) {
  std::uint64_t bits = 0;
  if (!ReadFixed64(source, len, bits)) return false;
  FValue = std::bit_cast<TDateTime>(bits);
  return true;
}

bool TCommParamBoolean::WriteData(void* dest, std::size_t len) const {
  if (dest == nullptr || len < 1) return false;
  *AsBytes(dest) = FValue ? 1 : 0;
  return true;
}

bool TCommParamBoolean::ReadData(const void* source, std::size_t len) {
  if (source == nullptr || len < 1) return false;
  FValue = *AsBytes(source) == 1;
  return true;
}

TCommParamAnsiString::TCommParamAnsiString(std::string_view name, std::string_view data)
    : TCommParam(name), FAnsi(platform::Utf8ToWindows1252(data)) {}

std::string TCommParamAnsiString::Value() const { return platform::Windows1252ToUtf8(FAnsi); }

bool TCommParamAnsiString::WriteData(void* dest, std::size_t len) const {
  return WriteRaw(dest, len, FAnsi.data(), FAnsi.size());
}

bool TCommParamAnsiString::ReadData(const void* source, std::size_t len) {
  if (source == nullptr || len == 0) {
    FAnsi.clear();
  } else {
    FAnsi.assign(static_cast<const char*>(source), len);
  }
  return true;
}

TCommParamString::TCommParamString(std::string_view name, std::string_view data)
    : TCommParam(name), FUtf8(platform::ReadUtf8Lenient(data)) {}

bool TCommParamString::WriteData(void* dest, std::size_t len) const {
  return WriteRaw(dest, len, FUtf8.data(), FUtf8.size());
}

bool TCommParamString::ReadData(const void* source, std::size_t len) {
  if (source == nullptr || len == 0) {
    FUtf8.clear();
  } else {
    FUtf8 = platform::ReadUtf8Lenient(std::string_view(static_cast<const char*>(source), len));
  }
  return true;
}

bool TCommParamBytes::WriteData(void* dest, std::size_t len) const {
  return WriteRaw(dest, len, FValue.data(), FValue.size());
}

bool TCommParamBytes::ReadData(const void* source, std::size_t len) {
  if (source == nullptr || len == 0) {
    FValue.clear();
  } else {
    FValue.assign(AsBytes(source), AsBytes(source) + len);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The set

TCommParams::TCommParams() : FIndex(std::make_unique<TCommParamsDictionary>()) {}

TCommParams::~TCommParams() = default;

void TCommParams::ClearParams() {
  // The index points into the list: empty it first.
  FIndex->Clear();
  FList.clear();
  FIndexValid = true;
  FData.clear();
}

void TCommParams::AddParam(std::unique_ptr<TCommParam> param) {
  FList.push_back(std::move(param));
  FIndexValid = false;
  FData.clear();
}

TCommParam* TCommParams::FindParam(std::string_view name) {
  if (!FIndexValid) {
    // A duplicate name throws out of Add; the flag stays false, so the next
    // lookup rebuilds and fails the same way.
    FIndex->Clear();
    for (const std::unique_ptr<TCommParam>& param : FList) FIndex->Add(param->Name(), param.get());
    FIndexValid = true;
  }
  return FIndex->GetValue(name);
}

bool TCommParams::ParamExists(std::string_view name) { return FindParam(name) != nullptr; }

TCommParamType TCommParams::ParamType(std::string_view name) {
  const TCommParam* param = FindParam(name);
  return param == nullptr ? ptInvalid : param->GetParamType();
}

void TCommParams::CreateIntegerParam(std::string_view name, std::int32_t value) {
  AddParam(std::make_unique<TCommParamInteger>(name, value));
}

void TCommParams::CreateCardinalParam(std::string_view name, std::uint32_t value) {
  AddParam(std::make_unique<TCommParamCardinal>(name, value));
}

void TCommParams::CreateInt64Param(std::string_view name, std::int64_t value) {
  AddParam(std::make_unique<TCommParamInt64>(name, value));
}

void TCommParams::CreateSingleParam(std::string_view name, float value) {
  AddParam(std::make_unique<TCommParamSingle>(name, value));
}

void TCommParams::CreateDoubleParam(std::string_view name, double value) {
  AddParam(std::make_unique<TCommParamDouble>(name, value));
}

void TCommParams::CreateDateTimeParam(std::string_view name, TDateTime value) {
  AddParam(std::make_unique<TCommParamDateTime>(name, value));
}

void TCommParams::CreateBooleanParam(std::string_view name, bool value) {
  AddParam(std::make_unique<TCommParamBoolean>(name, value));
}

void TCommParams::CreateAnsiStringParam(std::string_view name, std::string_view value) {
  AddParam(std::make_unique<TCommParamAnsiString>(name, value));
}

void TCommParams::CreateStringParam(std::string_view name, std::string_view value) {
  AddParam(std::make_unique<TCommParamString>(name, value));
}

void TCommParams::CreateBytesParam(std::string_view name, const TBytes& value) {
  AddParam(std::make_unique<TCommParamBytes>(name, value));
}

template <class P>
const P* TCommParams::FindTyped(std::string_view name, bool useDefaultOnException) {
  const TCommParam* param = FindParam(name);
  if (param == nullptr) {
    if (useDefaultOnException) return nullptr;
    throw EParamNotFound("Parameter not found");
  }
  // The parameter classes are final, so this is a test for exactly class P.
  const P* typed = dynamic_cast<const P*>(param);
  if (typed == nullptr) {
    if (useDefaultOnException) return nullptr;
    throw EInvalidParamType("Invalid parameter type");
  }
  return typed;
}

std::int32_t TCommParams::ReadIntegerParam(std::string_view name, bool useDefaultOnException,
                                           std::int32_t defaultValue) {
  const auto* param = FindTyped<TCommParamInteger>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

std::uint32_t TCommParams::ReadCardinalParam(std::string_view name, bool useDefaultOnException,
                                             std::uint32_t defaultValue) {
  const auto* param = FindTyped<TCommParamCardinal>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

std::int64_t TCommParams::ReadInt64Param(std::string_view name, bool useDefaultOnException,
                                         std::int64_t defaultValue) {
  const auto* param = FindTyped<TCommParamInt64>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

float TCommParams::ReadSingleParam(std::string_view name, bool useDefaultOnException, float defaultValue) {
  const auto* param = FindTyped<TCommParamSingle>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

double TCommParams::ReadDoubleParam(std::string_view name, bool useDefaultOnException, double defaultValue) {
  const auto* param = FindTyped<TCommParamDouble>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

TDateTime TCommParams::ReadDateTimeParam(std::string_view name, bool useDefaultOnException,
                                         TDateTime defaultValue) {
  const auto* param = FindTyped<TCommParamDateTime>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

bool TCommParams::ReadBooleanParam(std::string_view name, bool useDefaultOnException, bool defaultValue) {
  const auto* param = FindTyped<TCommParamBoolean>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

std::string TCommParams::ReadAnsiStringParam(std::string_view name, bool useDefaultOnException,
                                             std::string_view defaultValue) {
  const auto* param = FindTyped<TCommParamAnsiString>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : std::string(defaultValue);
}

std::string TCommParams::ReadStringParam(std::string_view name, bool useDefaultOnException,
                                         std::string_view defaultValue) {
  const auto* param = FindTyped<TCommParamString>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : std::string(defaultValue);
}

TBytes TCommParams::ReadBytesParam(std::string_view name, bool useDefaultOnException, const TBytes& defaultValue) {
  const auto* param = FindTyped<TCommParamBytes>(name, useDefaultOnException);
  return param != nullptr ? param->Value() : defaultValue;
}

const TBytes& TCommParams::Serialize() {
  if (!FData.empty()) return FData;

  constexpr auto kMaxField = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (FList.size() > kMaxField) throw std::length_error("Too many parameters for one block");

  // Names are converted once; the sizes give the exact buffer.
  std::vector<std::string> names;
  names.reserve(FList.size());
  std::size_t total = kHeaderSize;
  for (const std::unique_ptr<TCommParam>& param : FList) {
    names.push_back(AnsiName(*param));
    const std::size_t dataSize = param->GetDataSize();
    if (dataSize > kMaxField) throw std::length_error("Parameter data too large for one block");
    total += 1 + names.back().size() + 1 + 4 + dataSize;
  }

  TBytes block(total);
  std::uint8_t* out = block.data();
  out[0] = kBlockVersion;
  PutU32(out + 1, static_cast<std::uint32_t>(FList.size()));
  std::size_t pos = kHeaderSize;
  for (std::size_t i = 0; i < FList.size(); ++i) {
    const TCommParam& param = *FList[i];
    const std::string& name = names[i];
    const std::size_t dataSize = param.GetDataSize();
    out[pos++] = static_cast<std::uint8_t>(name.size());
    if (!name.empty()) std::memcpy(out + pos, name.data(), name.size());
    pos += name.size();
    out[pos++] = static_cast<std::uint8_t>(param.GetParamType());
    PutU32(out + pos, static_cast<std::uint32_t>(dataSize));
    pos += 4;
    // The buffer was sized from GetDataSize, so this cannot refuse; a refusal
    // would mean a parameter class breaking its own contract.
    if (!param.WriteData(out + pos, dataSize)) throw std::logic_error("Parameter refused to write its data");
    pos += dataSize;
  }
  FData = std::move(block);
  return FData;
}

bool TCommParams::Deserialize(const void* data, int len) {
  if (len < 0) len = 0;
  return DeserializeBytes(AsBytes(data), data == nullptr ? 0 : static_cast<std::size_t>(len));
}

bool TCommParams::Deserialize(const TBytes& data) { return DeserializeBytes(data.data(), data.size()); }

bool TCommParams::DeserializeBytes(const std::uint8_t* data, std::size_t len) {
  // The input may be this set's own cached block (Deserialize(Serialize())).
  // ClearParams drops that block, so keep its buffer alive until the end.
  TBytes keepAlive;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const auto cacheStart = reinterpret_cast<std::uintptr_t>(FData.data());
  if (data != nullptr && !FData.empty() && address >= cacheStart && address - cacheStart < FData.size()) {
    keepAlive = std::move(FData);
  }
  ClearParams();

  try {
    // Counted first: a block that does not hold exactly the values its header
    // announces is refused before anything is made for it.
    std::size_t readable = 0;
    const std::int64_t headerCount = WalkBlock(data, len, [&readable](const TRawValue&) { ++readable; });
    if (headerCount < 0 || readable != static_cast<std::uint64_t>(headerCount)) return false;
    FList.reserve(readable);
    WalkBlock(data, len, [this](const TRawValue& value) {
      std::unique_ptr<TCommParam> param = NewParamOfType(value.Type, platform::Windows1252ToUtf8(value.Name));
      if (param == nullptr || !param->ReadData(value.Data, value.Length)) {
        throw std::logic_error("A value that was counted did not read");
      }
      AddParam(std::move(param));
    });
    return true;
  } catch (...) {
    // Only an allocation failure can get here; a loader answers false, never throws.
  }
  ClearParams();
  return false;
}

}  // namespace sentrova::core
