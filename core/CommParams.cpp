#include "core/CommParams.h"

#include <algorithm>
#include <array>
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

// ---------------------------------------------------------------------------
// Names: compared and hashed ignoring ASCII case, eight bytes at a time.

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t LoadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

std::uint32_t LoadHalf(const char* p) {
  std::uint32_t half;
  std::memcpy(&half, p, 4);
  return half;
}

// The count (< 8) bytes at p in one word, every byte in at least one lane and
// no byte after p + count read: two overlapping halves from four bytes up,
// the first, middle and last byte below. The same bytes always give the same
// word, which is all that the comparisons, the hash and the high-bit test
// need; a copy of a variable length here was a library call per name.
std::uint64_t LoadTail(const char* p, std::size_t count) {
  if (count >= 4) return LoadHalf(p) | (static_cast<std::uint64_t>(LoadHalf(p + count - 4)) << 32);
  if (count == 0) return 0;
  const auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
  return byte(0) | (byte(count / 2) << 8) | (byte(count - 1) << 16);
}

// The eight bytes with 'A'..'Z' made 'a'..'z', every other byte as it is.
std::uint64_t LowerAsciiWord(std::uint64_t word) {
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t atLeastA = low7 + 0x3F3F3F3F3F3F3F3Full;  // high bit: low7 >= 'A'
  const std::uint64_t aboveZ = low7 + 0x2525252525252525ull;  // high bit: low7 > 'Z'
  const std::uint64_t upper = atLeastA & ~aboveZ & ~word & kHighBits;
  return word | (upper >> 2);
}

bool IsAscii(std::string_view text) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) bits |= LoadWord(text.data() + i);
  bits |= LoadTail(text.data() + i, text.size() - i);
  return (bits & kHighBits) == 0;
}

// SameTextAscii, a word at a time.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    if (LowerAsciiWord(LoadWord(a.data() + i)) != LowerAsciiWord(LoadWord(b.data() + i))) return false;
  }
  const std::size_t rest = a.size() - i;
  return LowerAsciiWord(LoadTail(a.data() + i, rest)) == LowerAsciiWord(LoadTail(b.data() + i, rest));
}

// Copies size bytes to dest. Names and most values are a few bytes long, and
// copies of a length known only here became a string instruction or a library
// call whose start-up cost more than the copy: short ones go as two
// overlapping fixed-size moves.
void CopyBytes(void* dest, const void* source, std::size_t size) {
  auto* d = static_cast<char*>(dest);
  const auto* s = static_cast<const char*>(source);
  if (size >= 16) {
    std::memcpy(d, s, size);
  } else if (size >= 8) {
    const std::uint64_t head = LoadWord(s);
    const std::uint64_t tail = LoadWord(s + size - 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + size - 8, &tail, 8);
  } else if (size >= 4) {
    const std::uint32_t head = LoadHalf(s);
    const std::uint32_t tail = LoadHalf(s + size - 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + size - 4, &tail, 4);
  } else if (size > 0) {
    const char first = s[0];
    const char middle = s[size / 2];
    const char last = s[size - 1];
    d[0] = first;
    d[size / 2] = middle;
    d[size - 1] = last;
  }
}

// Writes a value's head at out: the name's length byte, the name's wire
// bytes, the type code and the data's length; the data goes right after.
void WriteValueHead(std::uint8_t* out, std::string_view wireName, std::uint8_t type, std::size_t length) {
  out[0] = static_cast<std::uint8_t>(wireName.size());
  CopyBytes(out + 1, wireName.data(), wireName.size());
  out[1 + wireName.size()] = type;
  PutU32(out + 2 + wireName.size(), static_cast<std::uint32_t>(length));
}

// A hash that agrees with SameName: names equal ignoring ASCII case hash alike.
std::uint32_t NameHash(std::string_view name) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = (name.size() + 1) * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    hash = (hash ^ LowerAsciiWord(LoadWord(name.data() + i))) * kMultiplier;
    hash ^= hash >> 29;
  }
  hash = (hash ^ LowerAsciiWord(LoadTail(name.data() + i, name.size() - i))) * kMultiplier;
  return static_cast<std::uint32_t>(hash >> 32);
}

// Whether String data already is what TCommParamString keeps (valid UTF-8).
bool IsValidUtf8Text(std::string_view text) { return IsAscii(text) || platform::IsValidUtf8(text); }

std::string_view AsText(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// Whether a readable value of a block is what its parameter class would keep
// and write back: String data that is UTF-8, a fixed-size value of exactly its
// size (a block may give more data bytes; the reader takes the first ones).
bool KeptAsGiven(const TRawValue& value) {
  switch (value.Type) {
    case ptAnsiString:
    case ptBytes:
      return true;
    case ptString:
      return IsValidUtf8Text(AsText(value.Data, value.Length));
    default:
      return value.Length == MinDataLength(value.Type);
  }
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

namespace {

constexpr std::size_t kMaxField = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// A set that is written to grows its block from here.
constexpr std::size_t kFirstBlockCapacity = 256;
// The least room a block's vector is grown by at a time.
constexpr std::size_t kGrowthStep = 1024;

void ResetToEmptyBlock(TBytes& block) {
  block.assign(kHeaderSize, 0);
  block[0] = kBlockVersion;
}

}  // namespace

namespace {

// The storage of sets that ended on this thread, handed to the next sets made
// here. A record's writer and reader make and drop one set per nested record,
// and growing every block, entry list and index from nothing cost more than
// filling them. At most kSpareSets sets' worth is kept per thread, none larger
// than the caps, so a thread holds at most about 100 KiB this way.
constexpr std::size_t kSpareSets = 4;
constexpr std::size_t kMaxSpareBlock = 16 * 1024;
constexpr std::size_t kMaxSpareValues = 256;

// Set at thread exit, once the spares are gone: a set destroyed after that
// (a thread-local or static one) frees its storage itself.
thread_local bool spareStorageGone = false;

template <class TEntryType>
struct TSpareStorage {
  struct TSet {
    TBytes Data;
    std::vector<TEntryType> Entries;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Slots;
  };
  std::array<TSet, kSpareSets> Sets;
  std::size_t Held = 0;

  ~TSpareStorage() { spareStorageGone = true; }

  void Take(TSet& set) {
    if (Held == 0) return;
    TSet& spare = Sets[--Held];
    set.Data.swap(spare.Data);
    set.Entries.swap(spare.Entries);
    set.Slots.swap(spare.Slots);
  }

  void Give(TSet& set) {
    if (Held == kSpareSets) return;
    TSet& spare = Sets[Held++];
    if (set.Data.capacity() <= kMaxSpareBlock) spare.Data.swap(set.Data);
    if (set.Entries.capacity() <= kMaxSpareValues) spare.Entries.swap(set.Entries);
    if (set.Slots.capacity() <= 2 * kMaxSpareValues) spare.Slots.swap(set.Slots);
    spare.Entries.clear();
    spare.Slots.clear();
  }
};

template <class TEntryType>
thread_local TSpareStorage<TEntryType> spareStorage;

}  // namespace

TCommParams::TCommParams() {
  if (!spareStorageGone) {
    typename TSpareStorage<TEntry>::TSet set;
    spareStorage<TEntry>.Take(set);
    FData.swap(set.Data);
    FEntries.swap(set.Entries);
    FSlots.swap(set.Slots);
  }
  ResetToEmptyBlock(FData);
  FSize = FData.size();
}

TCommParams::~TCommParams() {
  if (spareStorageGone) return;
  typename TSpareStorage<TEntry>::TSet set{std::move(FData), std::move(FEntries), std::move(FSlots)};
  spareStorage<TEntry>.Give(set);
}

void TCommParams::ClearParams() {
  ResetToEmptyBlock(FData);
  FSize = FData.size();
  FEntries.clear();
  FUtf8Names.clear();
  FSlots.clear();
  FIndexed = 0;
  FHashed = 0;
  FDuplicate = false;
  FOversized = false;
  FNext = 0;
}

std::string_view TCommParams::NameOf(const TEntry& entry) const {
  if (entry.Utf8NameLength > 0) return std::string_view(FUtf8Names).substr(entry.Utf8Name, entry.Utf8NameLength);
  return AsText(FData.data() + entry.Name, entry.NameLength);
}

bool TCommParams::InOwnStorage(const void* p) const {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto inside = [address](const void* start, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    return start != nullptr && address >= begin && address - begin < size;
  };
  return inside(FData.data(), FData.capacity()) || inside(FUtf8Names.data(), FUtf8Names.capacity());
}

std::uint8_t* TCommParams::AppendValue(std::string_view name, TCommParamType type, std::size_t length) {
  // An ASCII name of at most 255 bytes is its own wire form and its own UTF-8
  // name (the cut to 255 UTF-16 code units leaves it whole): what every
  // record's keys are, written with no conversion and no string of its own.
  const std::size_t nameLength = name.size();
  const std::size_t data = FSize + 1 + nameLength + 1 + 4;
  if (nameLength <= kMaxCommParamNameLength && length <= kMaxField && data + length <= FData.size() &&
      FEntries.size() < FEntries.capacity() && IsAscii(name)) [[likely]] {
    // With room in the block and the entry list, nothing moves, so a name in
    // this set's own storage (before FSize) stays where it is while the head
    // goes after it.
    std::uint8_t* const block = FData.data();
    WriteValueHead(block + FSize, name, type, length);
    TEntry& entry = FEntries.emplace_back();
    entry.Type = type;
    entry.NameLength = static_cast<std::uint8_t>(nameLength);
    entry.Name = FSize + 1;
    entry.Data = data;
    entry.Length = length;
    FSize = data + length;
    PutU32(block + 1, static_cast<std::uint32_t>(FEntries.size()));
    return block + data;
  }
  if (nameLength <= kMaxCommParamNameLength && IsAscii(name) && !InOwnStorage(name.data())) {
    return AppendHead(name, {}, type, length);
  }
  return AppendOtherName(name, type, length);
}

std::uint8_t* TCommParams::AppendOtherName(std::string_view name, TCommParamType type, std::size_t length) {
  std::string own;
  if (InOwnStorage(name.data())) name = own.assign(name);
  // An ASCII name is its own wire form, and the cut to 255 UTF-16 code units
  // is a cut to 255 bytes; other names go through the code page.
  if (IsAscii(name)) return AppendHead(name.substr(0, kMaxCommParamNameLength), {}, type, length);
  const std::string utf8 = CutName(name);
  std::string ansi = platform::Utf8ToWindows1252(utf8);
  if (ansi.size() > kMaxCommParamNameLength) ansi.resize(kMaxCommParamNameLength);
  return AppendHead(ansi, utf8, type, length);
}

std::uint8_t* TCommParams::AppendHead(std::string_view wireName, std::string_view utf8Name, TCommParamType type,
                                      std::size_t length) {
  TEntry entry;
  entry.Type = type;
  entry.NameLength = static_cast<std::uint8_t>(wireName.size());
  entry.Name = FSize + 1;
  entry.Data = entry.Name + wireName.size() + 1 + 4;
  entry.Length = length;
  // Room first: nothing below fails once the bytes are in.
  if (FEntries.size() == FEntries.capacity()) FEntries.reserve(std::max<std::size_t>(16, 2 * FEntries.size()));
  if (!utf8Name.empty()) {
    entry.Utf8Name = FUtf8Names.size();
    entry.Utf8NameLength = static_cast<std::uint16_t>(utf8Name.size());
    FUtf8Names.reserve(FUtf8Names.size() + utf8Name.size());
  }
  std::uint8_t* const block = GrowTo(entry.Data + length);
  FUtf8Names += utf8Name;
  WriteValueHead(block + entry.Name - 1, wireName, type, length);
  if (length > kMaxField) FOversized = true;  // Serialize refuses the block
  FEntries.push_back(entry);
  PutU32(block + 1, static_cast<std::uint32_t>(FEntries.size()));
  return block + entry.Data;
}

std::uint8_t* TCommParams::GrowTo(std::size_t end) {
  if (FData.size() < end) {
    if (FData.capacity() < end) FData.reserve(std::max({end, 2 * FData.capacity(), kFirstBlockCapacity}));
    FData.resize(std::min(FData.capacity(), std::max(end, FSize + kGrowthStep)));
  }
  FSize = end;
  return FData.data();
}

void TCommParams::AppendBytesValue(std::string_view name, TCommParamType type, std::string_view data) {
  std::string own;
  if (InOwnStorage(data.data())) data = own.assign(data);
  std::uint8_t* out = AppendValue(name, type, data.size());
  CopyBytes(out, data.data(), data.size());
}

void TCommParams::AppendWireValue(std::string_view wireName, TCommParamType type, std::string_view data) {
  // Windows-1252 maps every byte to one character and back, so the wire name
  // is written back unchanged; only a name that is not ASCII keeps a UTF-8 copy.
  TEntry entry;
  entry.Type = type;
  entry.NameLength = static_cast<std::uint8_t>(wireName.size());
  entry.Name = FSize + 1;
  entry.Data = entry.Name + wireName.size() + 1 + 4;
  entry.Length = data.size();
  if (!IsAscii(wireName)) {
    const std::string utf8 = platform::Windows1252ToUtf8(wireName);
    entry.Utf8Name = FUtf8Names.size();
    entry.Utf8NameLength = static_cast<std::uint16_t>(utf8.size());
    FUtf8Names += utf8;
  }
  std::uint8_t* const block = GrowTo(entry.Data + data.size());
  WriteValueHead(block + entry.Name - 1, wireName, type, data.size());
  if (data.size() > kMaxField) FOversized = true;
  CopyBytes(block + entry.Data, data.data(), data.size());
  FEntries.push_back(entry);
  PutU32(block + 1, static_cast<std::uint32_t>(FEntries.size()));
}

void TCommParams::IndexEntry(std::uint32_t position) {
  TEntry& entry = FEntries[position];
  if (position >= FHashed) {  // once per entry; entries are indexed in order
    entry.Hash = NameHash(NameOf(entry));
    FHashed = position + 1;
  }
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t slot = entry.Hash & mask;; slot = (slot + 1) & mask) {
    auto& [held, hash] = FSlots[slot];
    if (held == 0) {
      held = position + 1;
      hash = entry.Hash;
      return;
    }
    if (hash == entry.Hash && SameName(NameOf(FEntries[held - 1]), NameOf(entry))) {
      // Every lookup fails from now until the set is emptied or read again.
      FDuplicate = true;
      detail::RaiseDuplicateKeyError();
    }
  }
}

void TCommParams::UpdateIndex() {
  if (FDuplicate) detail::RaiseDuplicateKeyError();
  if (FIndexed == FEntries.size()) return;
  // At most half the slots are used, so a probe ends soon.
  if (FSlots.size() < 2 * FEntries.size()) {
    std::size_t size = 16;
    while (size < 2 * FEntries.size()) size *= 2;
    FSlots.assign(size, {0, 0});
    for (std::size_t i = 0; i < FIndexed; ++i) IndexEntry(static_cast<std::uint32_t>(i));
  }
  for (; FIndexed < FEntries.size(); ++FIndexed) IndexEntry(static_cast<std::uint32_t>(FIndexed));
}

const TCommParams::TEntry* TCommParams::FindEntry(std::string_view name) {
  UpdateIndex();
  // The index holds no two equal names, so the next entry, when it matches,
  // is the one.
  if (FNext < FEntries.size() && SameName(NameOf(FEntries[FNext]), name)) return &FEntries[FNext++];
  if (FSlots.empty()) return nullptr;
  const std::uint32_t hash = NameHash(name);
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const auto [held, slotHash] = FSlots[slot];
    if (held == 0) return nullptr;
    if (slotHash == hash && SameName(NameOf(FEntries[held - 1]), name)) {
      FNext = held;
      return &FEntries[held - 1];
    }
  }
}

bool TCommParams::ParamExists(std::string_view name) { return FindEntry(name) != nullptr; }

TCommParamType TCommParams::ParamType(std::string_view name) {
  const TEntry* entry = FindEntry(name);
  return entry == nullptr ? ptInvalid : entry->Type;
}

void TCommParams::CreateIntegerParam(std::string_view name, std::int32_t value) {
  PutU32(AppendValue(name, ptInteger, 4), static_cast<std::uint32_t>(value));
}

void TCommParams::CreateCardinalParam(std::string_view name, std::uint32_t value) {
  PutU32(AppendValue(name, ptCardinal, 4), value);
}

void TCommParams::CreateInt64Param(std::string_view name, std::int64_t value) {
  PutU64(AppendValue(name, ptInt64, 8), static_cast<std::uint64_t>(value));
}

void TCommParams::CreateSingleParam(std::string_view name, float value) {
  PutU32(AppendValue(name, ptSingle, 4), std::bit_cast<std::uint32_t>(value));
}

void TCommParams::CreateDoubleParam(std::string_view name, double value) {
  PutU64(AppendValue(name, ptDouble, 8), std::bit_cast<std::uint64_t>(value));
}

void TCommParams::CreateDateTimeParam(std::string_view name, TDateTime value) {
  PutU64(AppendValue(name, ptDateTime, 8), std::bit_cast<std::uint64_t>(value));
}

void TCommParams::CreateBooleanParam(std::string_view name, bool value) {
  *AppendValue(name, ptBoolean, 1) = value ? 1 : 0;
}

void TCommParams::CreateAnsiStringParam(std::string_view name, std::string_view value) {
  if (IsAscii(value)) {
    AppendBytesValue(name, ptAnsiString, value);
  } else {
    AppendBytesValue(name, ptAnsiString, platform::Utf8ToWindows1252(value));
  }
}

void TCommParams::CreateStringParam(std::string_view name, std::string_view value) {
  if (IsValidUtf8Text(value)) {
    AppendBytesValue(name, ptString, value);
  } else {
    AppendBytesValue(name, ptString, platform::ReadUtf8Lenient(value));
  }
}

void TCommParams::CreateBytesParam(std::string_view name, const TBytes& value) {
  AppendBytesValue(name, ptBytes, AsText(value.data(), value.size()));
}

const TCommParams::TEntry* TCommParams::FindTyped(std::string_view name, TCommParamType type,
                                                  bool useDefaultOnException) {
  const TEntry* entry = FindEntry(name);
  if (entry == nullptr) {
    if (useDefaultOnException) return nullptr;
    throw EParamNotFound("Parameter not found");
  }
  if (entry->Type != type) {
    if (useDefaultOnException) return nullptr;
    throw EInvalidParamType("Invalid parameter type");
  }
  return entry;
}

// The block's reader checked every fixed-size value's length against its
// type, and the writers write exactly that many bytes.
std::int32_t TCommParams::ReadIntegerParam(std::string_view name, bool useDefaultOnException,
                                           std::int32_t defaultValue) {
  const TEntry* entry = FindTyped(name, ptInteger, useDefaultOnException);
  return entry != nullptr ? static_cast<std::int32_t>(GetU32(DataOf(*entry))) : defaultValue;
}

std::uint32_t TCommParams::ReadCardinalParam(std::string_view name, bool useDefaultOnException,
                                             std::uint32_t defaultValue) {
  const TEntry* entry = FindTyped(name, ptCardinal, useDefaultOnException);
  return entry != nullptr ? GetU32(DataOf(*entry)) : defaultValue;
}

std::int64_t TCommParams::ReadInt64Param(std::string_view name, bool useDefaultOnException,
                                         std::int64_t defaultValue) {
  const TEntry* entry = FindTyped(name, ptInt64, useDefaultOnException);
  return entry != nullptr ? static_cast<std::int64_t>(GetU64(DataOf(*entry))) : defaultValue;
}

float TCommParams::ReadSingleParam(std::string_view name, bool useDefaultOnException, float defaultValue) {
  const TEntry* entry = FindTyped(name, ptSingle, useDefaultOnException);
  return entry != nullptr ? std::bit_cast<float>(GetU32(DataOf(*entry))) : defaultValue;
}

double TCommParams::ReadDoubleParam(std::string_view name, bool useDefaultOnException, double defaultValue) {
  const TEntry* entry = FindTyped(name, ptDouble, useDefaultOnException);
  return entry != nullptr ? std::bit_cast<double>(GetU64(DataOf(*entry))) : defaultValue;
}

TDateTime TCommParams::ReadDateTimeParam(std::string_view name, bool useDefaultOnException,
                                         TDateTime defaultValue) {
  const TEntry* entry = FindTyped(name, ptDateTime, useDefaultOnException);
  return entry != nullptr ? std::bit_cast<TDateTime>(GetU64(DataOf(*entry))) : defaultValue;
}

bool TCommParams::ReadBooleanParam(std::string_view name, bool useDefaultOnException, bool defaultValue) {
  const TEntry* entry = FindTyped(name, ptBoolean, useDefaultOnException);
  return entry != nullptr ? *DataOf(*entry) == 1 : defaultValue;
}

std::string TCommParams::ReadAnsiStringParam(std::string_view name, bool useDefaultOnException,
                                             std::string_view defaultValue) {
  const TEntry* entry = FindTyped(name, ptAnsiString, useDefaultOnException);
  if (entry == nullptr) return std::string(defaultValue);
  const std::string_view ansi = AsText(DataOf(*entry), entry->Length);
  return IsAscii(ansi) ? std::string(ansi) : platform::Windows1252ToUtf8(ansi);
}

std::string TCommParams::ReadStringParam(std::string_view name, bool useDefaultOnException,
                                         std::string_view defaultValue) {
  // String data in the set is valid UTF-8: the writer and the block's reader
  // both made it so.
  const TEntry* entry = FindTyped(name, ptString, useDefaultOnException);
  return entry != nullptr ? std::string(AsText(DataOf(*entry), entry->Length)) : std::string(defaultValue);
}

TBytes TCommParams::ReadBytesParam(std::string_view name, bool useDefaultOnException, const TBytes& defaultValue) {
  const TEntry* entry = FindTyped(name, ptBytes, useDefaultOnException);
  return entry != nullptr ? TBytes(DataOf(*entry), DataOf(*entry) + entry->Length) : defaultValue;
}

std::span<const std::uint8_t> TCommParams::ReadBytesParamView(std::string_view name) {
  const TEntry* entry = FindTyped(name, ptBytes, true);
  return entry != nullptr ? std::span<const std::uint8_t>(DataOf(*entry), entry->Length) : std::span<const std::uint8_t>();
}

const TBytes& TCommParams::Serialize() {
  if (FEntries.size() > kMaxField) throw std::length_error("Too many parameters for one block");
  if (FOversized) throw std::length_error("Parameter data too large for one block");
  if (FData.size() != FSize) FData.resize(FSize);  // never grows: no allocation
  return FData;
}

TBytes TCommParams::SerializeHead(std::string_view name, std::size_t length) {
  if (FEntries.size() + 1 > kMaxField) throw std::length_error("Too many parameters for one block");
  if (FOversized || length > kMaxField) throw std::length_error("Parameter data too large for one block");
  // The value's own head, written as CreateBytesParam writes it (name cut and
  // converted the same way), with its length set afterwards.
  TCommParams value;
  value.CreateBytesParam(name, {});
  const TBytes& tail = value.Serialize();
  TBytes head;
  head.reserve(FSize + tail.size() - kHeaderSize);
  // FData may hold room past the block's end (FSize).
  head.assign(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FSize));
  head.insert(head.end(), tail.begin() + static_cast<std::ptrdiff_t>(kHeaderSize), tail.end());
  PutU32(head.data() + 1, static_cast<std::uint32_t>(FEntries.size() + 1));
  PutU32(head.data() + head.size() - 4, static_cast<std::uint32_t>(length));
  return head;
}

TBytes TCommParams::ReleaseBlock() {
  Serialize();  // its refusals, before anything moves
  TBytes block = std::move(FData);
  FData = TBytes();
  // The next record written on this thread is likely of about the same size:
  // room for it goes with this set's storage to the set made next (within the
  // cap on what a thread keeps), with an eighth to spare for one a little
  // longer (a longer name or address), which would otherwise move to a block
  // twice the size midway and hand that out.
  FData.reserve(std::clamp(block.size() + block.size() / 8, kFirstBlockCapacity, kMaxSpareBlock));
  ClearParams();
  return block;
}

bool TCommParams::Deserialize(const void* data, int len) {
  if (len < 0) len = 0;
  return DeserializeBytes(AsBytes(data), data == nullptr ? 0 : static_cast<std::size_t>(len));
}

bool TCommParams::Deserialize(const TBytes& data) { return DeserializeBytes(data.data(), data.size()); }

bool TCommParams::DeserializeBytes(const std::uint8_t* data, std::size_t len) {
  // The input may be this set's own block (Deserialize(Serialize())), which
  // ClearParams empties: keep its buffer alive until the end.
  TBytes keepAlive;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const auto blockStart = reinterpret_cast<std::uintptr_t>(FData.data());
  if (data != nullptr && address >= blockStart && address - blockStart < FData.size()) keepAlive = std::move(FData);
  ClearParams();

  try {
    // Counted first: a block that does not hold exactly the values its header
    // announces is refused before anything is made for it.
    std::size_t readable = 0;
    std::size_t end = kHeaderSize;  // after the last readable value
    bool repair = false;  // a value that is not kept as the block gives it
    const std::int64_t headerCount = WalkBlock(data, len, [&](const TRawValue& value) {
      ++readable;
      end = static_cast<std::size_t>(value.Data - data) + value.Length;
      if (!KeptAsGiven(value)) repair = true;
    });
    if (headerCount < 0 || readable != static_cast<std::uint64_t>(headerCount)) return false;
    FEntries.reserve(readable);
    if (!repair) {
      // The block as it is, without the bytes after its last value: the
      // values are read where they stand.
      FData.assign(data, data + end);
      FSize = end;
      WalkBlock(FData.data(), FData.size(), [this](const TRawValue& value) {
        TEntry entry;
        entry.Type = static_cast<TCommParamType>(value.Type);
        entry.NameLength = static_cast<std::uint8_t>(value.Name.size());
        entry.Name = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(value.Name.data()) - FData.data());
        entry.Data = static_cast<std::size_t>(value.Data - FData.data());
        entry.Length = value.Length;
        if (value.Length > kMaxField) FOversized = true;  // as a value written here
        if (IsAscii(value.Name)) {
          entry.Hash = NameHash(value.Name);
        } else {
          const std::string utf8 = platform::Windows1252ToUtf8(value.Name);
          entry.Utf8Name = FUtf8Names.size();
          entry.Utf8NameLength = static_cast<std::uint16_t>(utf8.size());
          entry.Hash = NameHash(utf8);
          FUtf8Names += utf8;
        }
        FEntries.push_back(entry);
      });
      FHashed = FEntries.size();
    } else {
      // Written again value by value, as the parameter classes read them:
      // String data made valid UTF-8, a fixed-size value without the data
      // bytes after its own.
      FData.reserve(end);
      WalkBlock(data, len, [this](const TRawValue& value) {
        const auto type = static_cast<TCommParamType>(value.Type);
        const std::string_view bytes = AsText(value.Data, value.Length);
        if (KeptAsGiven(value)) {
          AppendWireValue(value.Name, type, bytes);
        } else if (type == ptString) {
          AppendWireValue(value.Name, type, platform::ReadUtf8Lenient(bytes));
        } else {
          AppendWireValue(value.Name, type, bytes.substr(0, MinDataLength(type)));
        }
      });
    }
    return true;
  } catch (...) {
    // Only an allocation failure can get here; a loader answers false, never throws.
  }
  ClearParams();
  return false;
}

}  // namespace sentrova::core
