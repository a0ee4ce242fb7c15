#pragma once
// TCommParams: the message and blob container of the whole system. An ordered
// set of named, typed values with one little-endian binary block. Every
// protocol command carries its arguments in one, every stored record, object
// and list is one, and blocks arrive from peers, so Deserialize treats its
// input as hostile: it never reads past the given bytes, never allocates from
// a length it has not checked against them, and never throws.
//
// Block (all integers little-endian):
//   01                      version
//   int32                   parameter count
//   per parameter, back to back:
//     uint8  n              length of the name in bytes (0..255)
//     n bytes               the name in Windows-1252 (the system's ANSI code page)
//     uint8  type code      TCommParamType, 1..10
//     uint32 L              length of the data
//     L bytes               the data (see TCommParamType)
// An empty set is the five bytes 01 00 00 00 00.
//
// Texts in memory are UTF-8. Names and AnsiString values go to the wire in
// Windows-1252 (characters it cannot hold become '?') and come back from it
// through the same code page; String values go to the wire as UTF-8.
//
// Names are compared without regard to ASCII case. Appending never looks for an
// existing name, so a set can hold "Id" and "ID"; such a set serialises both,
// but every lookup in it throws EListError "Duplicates not allowed" (the
// index cannot be built), which the loaders above turn into false.
//
// In memory a set is its block: each value is appended in its wire form as it
// is created, a block that is read is copied once, and readers take their
// values from those bytes; an index of the names is built on the first lookup.
//
// Threads: a set has no lock. One thread uses it at a time; a set handed to
// another thread is handed over whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "core/Bytes.h"

namespace sentrova::core {

// The type code written to the wire is the ordinal.
enum TCommParamType : std::uint8_t {
  ptInvalid = 0,  // no parameter: the answer of a lookup that failed; never written
  ptInteger = 1,  // int32, 4 bytes
  ptCardinal = 2,  // uint32, 4 bytes
  ptInt64 = 3,  // int64, 8 bytes
  ptDouble = 4,  // IEEE double, 8 bytes
  ptDateTime = 5,  // TDateTime (double days since 1899-12-30), 8 bytes
  ptBoolean = 6,  // 1 byte: 1 true, 0 false
  ptAnsiString = 7,  // Windows-1252 bytes, no terminator
  ptString = 8,  // UTF-8 bytes, no terminator, no byte-order mark
  ptBytes = 9,  // the bytes as they are
  ptSingle = 10,  // IEEE single, 4 bytes
};

// Raised by a reader when no parameter has the name: "Parameter not found".
class EParamNotFound : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Raised by a reader when the parameter of that name holds another type:
// "Invalid parameter type".
class EInvalidParamType : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Names are cut to this many UTF-16 code units when a parameter is created.
inline constexpr std::size_t kMaxCommParamNameLength = 255;

// One named value on its own. The base class is the "no value" parameter: it
// answers 0 to the size and type and refuses to read or write. Every subclass
// holds a copy of its value. A TCommParams does not keep its values as these
// objects (it keeps them in their wire form, see below), but writes and reads
// every type exactly as they do.
class TCommParam {
public:
  // The name is cut to its first 255 UTF-16 code units.
  explicit TCommParam(std::string_view name);
  TCommParam(const TCommParam&) = delete;
  TCommParam& operator=(const TCommParam&) = delete;
  virtual ~TCommParam();

  const std::string& Name() const { return FName; }

  virtual TCommParamType GetParamType() const { return ptInvalid; }
  // Number of data bytes this parameter puts on the wire.
  virtual std::size_t GetDataSize() const { return 0; }
  // Copies the wire bytes to dest; false, nothing written, when len is smaller
  // than GetDataSize.
  virtual bool WriteData(void* dest, std::size_t len) const { return false; }
  // Takes the value from the len wire bytes at source; false when they cannot
  // hold one (the value is then unchanged).
  virtual bool ReadData(const void* source, std::size_t len) { return false; }

private:
  std::string FName;
};

// The fixed-size types. A block may give more data bytes than the type needs
// (a peer of a later version); ReadData takes the first ones and skips the rest.
class TCommParamInteger final : public TCommParam {
public:
  TCommParamInteger(std::string_view name, std::int32_t data) : TCommParam(name), FValue(data) {}
  std::int32_t Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptInteger; }
  std::size_t GetDataSize() const override { return 4; }
  bool WriteData(void* dest, std::size_t len) const override;
  bool ReadData(const void* source, std::size_t len) override;

private:
  std::int32_t FValue;
};

class TCommParamCardinal final : public TCommParam {
public:
  TCommParamCardinal(std::string_view name, std::uint32_t data) : TCommParam(name), FValue(data) {}
  std::uint32_t Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptCardinal; }
  std::size_t GetDataSize() const override { return 4; }
  bool WriteData(void* dest, std::size_t len) const override;
  bool ReadData(const void* source, std::size_t len) override;

private:
  std::uint32_t FValue;
};

class TCommParamInt64 final : public TCommParam {
public:
  TCommParamInt64(std::string_view name, std::int64_t data) : TCommParam(name), FValue(data) {}
  std::int64_t Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptInt64; }
  std::size_t GetDataSize() const override { return 8; }
  bool WriteData(void* dest, std::size_t len) const override;
  bool ReadData(const void* source, std::size_t len) override;

private:
  std::int64_t FValue;
};

class TCommParamSingle final : public TCommParam {
public:
  TCommParamSingle(std::string_view name, float data) : TCommParam(name), FValue(data) {}
  float Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptSingle; }
  std::size_t GetDataSize() const override { return 4; }
  bool WriteData(void* dest, std::size_t len) const override;
  bool ReadData(const void* source, std::size_t len) override;

private:
  float FValue;
};

class TCommParamDouble final : public TCommParam {
public:
  TCommParamDouble(std::string_view name, double data) : TCommParam(name), FValue(data) {}
  double Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptDouble; }
  std::size_t GetDataSize() const override { return 8; }
  bool WriteData(void* dest, std::size_t len) const override;
  bool ReadData(const void* source, std::size_t len) override;

private:
  double FValue;
};

// A double on the wire like TCommParamDouble, but a type of its own: a
// DateTime parameter read as Double is the wrong type.
class TCommParamDateTime final : public TCommParam {
public:
  TCommParamDateTime(std::string_view name, TDateTime data) : TCommParam(name), FValue(data) {}
  TDateTime Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptDateTime; }
  std::size_t GetDataSize() const override { return 8; }
  bool WriteData(void* dest, std::size_t len) const override;
  bool ReadData(const void* source, std::size_t len) override;

private:
  TDateTime FValue;
};

// Written as 1 or 0; read as true only for the byte 1 (2 reads as false).
class TCommParamBoolean final : public TCommParam {
public:
  TCommParamBoolean(std::string_view name, bool data) : TCommParam(name), FValue(data) {}
  bool Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptBoolean; }
  std::size_t GetDataSize() const override { return 1; }
  bool WriteData(void* dest, std::size_t len) const override;
  bool ReadData(const void* source, std::size_t len) override;

private:
  bool FValue;
};

// An 8-bit string of the ANSI code page. It keeps the Windows-1252 bytes (the
// wire form, and the data size); Value gives them as UTF-8 text. The code page
// maps every byte to one character, so bytes read from a block come back out
// unchanged.
class TCommParamAnsiString final : public TCommParam {
public:
  // data is UTF-8 text; characters the code page cannot hold become '?'.
  TCommParamAnsiString(std::string_view name, std::string_view data);
  // The text as UTF-8.
  std::string Value() const;
  // The Windows-1252 bytes.
  const std::string& AnsiBytes() const { return FAnsi; }
  TCommParamType GetParamType() const override { return ptAnsiString; }
  std::size_t GetDataSize() const override { return FAnsi.size(); }
  bool WriteData(void* dest, std::size_t len) const override;
  // Always accepted.
  bool ReadData(const void* source, std::size_t len) override;

private:
  std::string FAnsi;
};

// Unicode text. In memory the text already is its UTF-8 form, so one string
// serves as both the value and the wire bytes. Bytes that are not UTF-8 (from a
// peer, or from a caller) are read the platform's way: each byte that does not
// start a valid sequence becomes U+FFFD, so Value is always valid UTF-8.
class TCommParamString final : public TCommParam {
public:
  TCommParamString(std::string_view name, std::string_view data);
  const std::string& Value() const { return FUtf8; }
  TCommParamType GetParamType() const override { return ptString; }
  std::size_t GetDataSize() const override { return FUtf8.size(); }
  bool WriteData(void* dest, std::size_t len) const override;
  // Always accepted.
  bool ReadData(const void* source, std::size_t len) override;

private:
  std::string FUtf8;
};

class TCommParamBytes final : public TCommParam {
public:
  TCommParamBytes(std::string_view name, TBytes data) : TCommParam(name), FValue(std::move(data)) {}
  const TBytes& Value() const { return FValue; }
  TCommParamType GetParamType() const override { return ptBytes; }
  std::size_t GetDataSize() const override { return FValue.size(); }
  bool WriteData(void* dest, std::size_t len) const override;
  // Always accepted: a copy of the len bytes.
  bool ReadData(const void* source, std::size_t len) override;

private:
  TBytes FValue;
};

// What deserialising a block would make, found by walking it without making
// anything. Memory counts, for every value, kCommParamMemoryPerValue and the
// bytes of its name and data as the set holds them (a name or String value
// as UTF-8, which may take up to three bytes for each byte on the wire).
struct TCommParamsFootprint {
  std::size_t Values = 0;  // values Deserialize would make
  std::size_t Memory = 0;  // what they take
  // Memory, plus the largest Peak of the Bytes values that are blocks
  // themselves (their readers deserialise them one at a time while this block
  // is held): what reading the block and what it nests may hold at once.
  std::size_t Peak = 0;
  // The most values any one block in it holds, this one included.
  std::size_t MostValues = 0;
};

// The memory counted for one value besides its name and data bytes. A set
// keeps a value in less (its entry and index slot beside the block), and a
// loader's copies of it are counted here too.
inline constexpr std::size_t kCommParamMemoryPerValue = 160;

// Bounds on what a block from outside may make.
struct TCommParamsBounds {
  std::size_t MaxValues = 0;  // in any one block, nested ones included
  std::size_t MaxMemory = 0;  // Peak
};

// The most values one block inflated from a peer may hold: far more than the
// items of any answer (a list is one value an item), far fewer than the
// millions of empty values a few dozen kilobytes of zlib inflate to.
inline constexpr std::size_t kMaxInflatedBlockValues = 262'144;

// The bounds of a block inflated from a zlib value capped at maxInflated
// bytes: at most kMaxInflatedBlockValues values in any one block, and at most
// twice the cap plus the fixed cost of that many values for all it makes
// (Peak).
TCommParamsBounds InflatedBlockBounds(std::size_t maxInflated);

// Walks a block, and the Bytes values in it that are blocks (to 16 levels;
// deeper ones count as the most values their bytes could hold), as
// Deserialize would read them; a block Deserialize refuses makes nothing and
// counts nothing. Never throws, never allocates from the block.
TCommParamsFootprint MeasureCommParams(const void* data, std::size_t len);
// True when the block's footprint is within the bounds.
bool CommParamsWithinBounds(const TBytes& block, const TCommParamsBounds& bounds);

class TCommParams {
public:
  // An empty set with a valid, empty index.
  TCommParams();
  ~TCommParams();
  // A set is a reference object of the platform: hand it over by pointer or
  // reference, never copy it.
  TCommParams(const TCommParams&) = delete;
  TCommParams& operator=(const TCommParams&) = delete;

  // Empties the set: its block becomes the empty block, its index empty.
  void ClearParams();

  // Number of parameters held, duplicates included.
  int Count() const { return static_cast<int>(FEntries.size()); }

  // Lookups. Each may throw EListError "Duplicates not allowed" when two
  // parameters share a name ignoring case.
  bool ParamExists(std::string_view name);
  // The parameter's type code; ptInvalid when absent.
  TCommParamType ParamType(std::string_view name);

  // Writers: each appends one new parameter, without looking for the name.
  void CreateIntegerParam(std::string_view name, std::int32_t value);
  void CreateCardinalParam(std::string_view name, std::uint32_t value);
  void CreateInt64Param(std::string_view name, std::int64_t value);
  void CreateSingleParam(std::string_view name, float value);
  void CreateDoubleParam(std::string_view name, double value);
  void CreateDateTimeParam(std::string_view name, TDateTime value);
  void CreateBooleanParam(std::string_view name, bool value);
  // value is UTF-8 text, stored in Windows-1252.
  void CreateAnsiStringParam(std::string_view name, std::string_view value);
  void CreateStringParam(std::string_view name, std::string_view value);
  void CreateBytesParam(std::string_view name, const TBytes& value);

  // Readers. The value when a parameter of this name holds exactly this type;
  // no reader converts (an Integer read as Int64, a Single or DateTime read as
  // Double, an AnsiString read as String are the wrong type). Otherwise, when
  // useDefaultOnException, defaultValue; else EParamNotFound "Parameter not
  // found" or EInvalidParamType "Invalid parameter type". The duplicate-name
  // error is thrown whatever useDefaultOnException says.
  std::int32_t ReadIntegerParam(std::string_view name, bool useDefaultOnException, std::int32_t defaultValue);
  std::uint32_t ReadCardinalParam(std::string_view name, bool useDefaultOnException, std::uint32_t defaultValue);
  std::int64_t ReadInt64Param(std::string_view name, bool useDefaultOnException, std::int64_t defaultValue);
  float ReadSingleParam(std::string_view name, bool useDefaultOnException, float defaultValue);
  double ReadDoubleParam(std::string_view name, bool useDefaultOnException, double defaultValue);
  TDateTime ReadDateTimeParam(std::string_view name, bool useDefaultOnException, TDateTime defaultValue);
  bool ReadBooleanParam(std::string_view name, bool useDefaultOnException, bool defaultValue);
  // The value as UTF-8 text.
  std::string ReadAnsiStringParam(std::string_view name, bool useDefaultOnException, std::string_view defaultValue);
  std::string ReadStringParam(std::string_view name, bool useDefaultOnException, std::string_view defaultValue);
  TBytes ReadBytesParam(std::string_view name, bool useDefaultOnException, const TBytes& defaultValue);
  // The data of a Bytes parameter where the set holds it, without a copy:
  // empty when the name is absent or holds another type (ReadBytesParam with
  // an empty default). Valid until the next append, ClearParams or
  // Deserialize. Throws the duplicate-name error as the readers do.
  std::span<const std::uint8_t> ReadBytesParamView(std::string_view name);

  // The binary block, as the set keeps it. The reference stays valid as long
  // as the set, but its contents change with the next append, ClearParams or
  // Deserialize, so a caller that keeps the block copies it. Throws
  // std::length_error only for a parameter whose data does not fit the 32-bit
  // length field (more than 2 GiB), which no caller produces.
  const TBytes& Serialize();
  // The block with one more Bytes value, Name, of Length bytes, whose data is
  // left out: the head of the block that the caller completes with exactly
  // those bytes (a large value gathered from where it lies rather than copied
  // in). The set itself does not change. Throws as Serialize does.
  TBytes SerializeHead(std::string_view name, std::size_t length);
  // The block Serialize answers, handed over without a copy: the set is left
  // empty (as after ClearParams), holding room for a block of about that size
  // for the set that takes its storage next. For a writer that returns the
  // block and drops the set. Throws as Serialize does, with the set unchanged.
  TBytes ReleaseBlock();

  // Replaces the contents with the parameters of a block. False, with the set
  // left empty, when the block is shorter than five bytes, does not start with
  // version 1, or does not hold exactly the announced number of readable
  // parameters. Bytes after the last counted parameter that do not make a
  // complete, readable parameter are ignored. Never throws for bad data; a
  // null data pointer is an empty block. The block is walked once before any
  // parameter is made, so a block that is refused makes nothing.
  bool Deserialize(const void* data, int len);
  bool Deserialize(const TBytes& data);

  // The hook through which record writers form their key prefix. It leaves the
  // prefix unchanged: keys are the prefix followed directly by the field key
  // ("Cam" + "Min" = "CamMin").
  void DottedParamPrefix(std::string& prefix) const {}

private:
  // One value where it stands in FData. The name as the set compares it is
  // UTF-8: the wire bytes themselves when they are ASCII, else a copy in
  // FUtf8Names.
  struct TEntry {
    std::size_t Name = 0;  // offset of the name's wire bytes in FData
    std::size_t Data = 0;  // offset of the data bytes in FData
    std::size_t Length = 0;  // data bytes
    std::size_t Utf8Name = 0;  // offset in FUtf8Names when Utf8NameLength > 0
    std::uint32_t Hash = 0;  // of the UTF-8 name ignoring ASCII case, once hashed
    std::uint16_t Utf8NameLength = 0;  // 0: the wire bytes are the UTF-8 name
    std::uint8_t NameLength = 0;  // wire bytes
    TCommParamType Type = ptInvalid;
  };

  // The UTF-8 name of an entry.
  std::string_view NameOf(const TEntry& entry) const;
  // Appends a value's name, type code and length to FData and answers where
  // its length data bytes go. name is UTF-8 text, cut and converted here.
  std::uint8_t* AppendValue(std::string_view name, TCommParamType type, std::size_t length);
  // AppendValue's road for a name that is not ASCII, is longer than 255
  // bytes or lies in this set's own storage.
  std::uint8_t* AppendOtherName(std::string_view name, TCommParamType type, std::size_t length);
  // Appends the head of a value whose name is ready: its wire bytes, and its
  // UTF-8 form when that differs (empty when the wire bytes are the name).
  std::uint8_t* AppendHead(std::string_view wireName, std::string_view utf8Name, TCommParamType type,
                           std::size_t length);
  // Appends a value taken from a block: wire name and data as they are.
  void AppendWireValue(std::string_view wireName, TCommParamType type, std::string_view data);
  void AppendBytesValue(std::string_view name, TCommParamType type, std::string_view data);
  // Whether p points into this set's own storage, which an append may move.
  bool InOwnStorage(const void* p) const;
  // Brings the index up to date with the entries; EListError for a duplicate name.
  void UpdateIndex();
  void IndexEntry(std::uint32_t position);
  // The entry of the name, nullptr when absent. Throws EListError for a duplicate name.
  const TEntry* FindEntry(std::string_view name);
  // The entry of the name holding exactly the type, or nullptr when the
  // reader is to answer its default; throws as the readers describe.
  const TEntry* FindTyped(std::string_view name, TCommParamType type, bool useDefaultOnException);
  const std::uint8_t* DataOf(const TEntry& entry) const { return FData.data() + entry.Data; }
  bool DeserializeBytes(const std::uint8_t* data, std::size_t len);

  // Makes the block's used part end bytes long and answers where it starts.
  std::uint8_t* GrowTo(std::size_t end);

  // The block, complete in its first FSize bytes: the header (its count kept
  // up to date) and every value in insertion order. The vector may run on
  // past them (room grown ahead of the values, zeroed once per step rather
  // than per value); Serialize cuts it to FSize and hands it out as it is.
  TBytes FData;
  std::size_t FSize = 0;
  std::vector<TEntry> FEntries;  // insertion order
  std::string FUtf8Names;  // the UTF-8 names that are not ASCII
  // Open-addressed index over FEntries: entry position + 1 (0 free) and the
  // name's hash. Covers the first FIndexed entries; extended on lookup.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> FSlots;
  std::size_t FIndexed = 0;
  // The first FHashed entries carry their Hash already (a block's reader
  // hashes each name as it passes it).
  std::size_t FHashed = 0;
  bool FDuplicate = false;  // two names equal ignoring case: every lookup throws
  bool FOversized = false;  // a value too large for the 32-bit length field
  // Readers mostly ask for the names in the order they were written: the
  // entry after the last one found is tried before the index.
  std::size_t FNext = 0;
};

}  // namespace sentrova::core
