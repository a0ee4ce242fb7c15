#pragma once
// Record forms: the key table of a hand-keyed record block, written once as
// data and read by one routine that both writes and reads the block.
//
// Many records of the surveillance protocol do not travel field by field under
// their field names (that is the record serialiser's form, core/
// RecordSerialization.h, which a plain described record keeps): they carry short
// keys ("GNO", "EFFT"), typed parameters (a Boolean as a Boolean, an identifier
// as its 16 bytes), keys marked required or optional with a default, keys read
// in another order than they are written, sub-records written under a key
// prefix, and parts written only in some serialisation modes. A record of that
// kind declares its form once, one line per key:
//
//   const TRecordForm<TIODeviceDataGeneral>& GeneralForm() {
//     static const TRecordForm<TIODeviceDataGeneral> form{
//         Field<&TIODeviceDataGeneral::Name>("GNO", fkString),
//         Field<&TIODeviceDataGeneral::InputPorts>("GNE", fkInteger, kRequired),
//         Field<&TIODeviceDataGeneral::Activate>("GAT", fkBoolean).ReadAfter("GLO"),
//     };
//     return form;
//   }
//
// and its Serialize and Deserialize are Form().Serialize(*this) and
// Form().Deserialize(*this, Data).
//
// Columns of a line: the member (a pointer to member: it names the field and
// its type), the key, the kind (below), the rule (kOptional, the default, or
// kRequired) and the default. Modifiers after the line: ReadAfter(key) defers
// the read of this key until just after the named key of the same form (the
// writer keeps table order); Modes(mask) and When(test) limit the modes a key
// is written in; WriteOnly() writes a key that the reader skips; Checked()
// makes a nested block whose own reader answers false fail this read;
// CurrentAsFallback() gives an fkBlock line whose key is missing or of another
// type the bytes the field writes now (its serialised current value) to read,
// for a sub-record whose own reader refuses an empty block.
//
// Kinds and their parameters (the member types each accepts):
//   fkInteger     Integer          32-bit integers, one-byte codes, enumerations (ordinal)
//   fkCardinal    Cardinal         unsigned 32-bit integers
//   fkInt64       Int64            64-bit integers
//   fkBoolean     Boolean          bool
//   fkSingle      Single           float, TLatLngValue
//   fkDouble      Double           double
//   fkDateTime    DateTime         TDateTime
//   fkString      String           std::string
//   fkEnciphered  String           TSafeString (or std::string): the configuration
//                                  cipher's "EV1:" text; read back through its
//                                  decipher, which passes a plain text unchanged
//   fkBytes       Bytes            TBytes
//   fkDUIDBytes   Bytes            TDUID as its 16 bytes; any other length reads as
//                                  the empty identifier
//   fkBlock       Bytes            a record with its own Serialize / Deserialize
//   fkPrefixed    (its own keys)   a value with SaveParams(Params, Prefix) and
//                                  ReadParams(Params, Prefix): its keys go under
//                                  the form's prefix followed by this key
// and, by their own helpers:
//   Record<&C::Member, &SubForm>(segment)    a sub-record whose keys go under the
//                                            prefix followed by segment, in this block
//   Nested<&C::Member, &SubForm>(key)        a sub-record in a block of its own, held
//                                            as Bytes under key
//   Custom<&C::Member, &Save, &Load>(key)    a value written and read by two routines
//                                            of its own (older forms, arrays)
//
// Reading: a key of the right type gives the value. A key that is missing or
// of another type fails the read when required (the read stops there and
// answers false: the fields read before it keep what they read, the rest keep
// what they held); when optional it gives the default: the kind's empty value
// unless the line names one, a number, a text, a routine giving a text (a
// localised default) or kKeepValue (the field keeps what it held). Reading does
// not reset the record first; SetDefaults applies every default of the form
// (an fkPrefixed value without SetDefaults of its own takes what it reads from
// a block without its keys).
//
// Prefixes: a non-empty prefix is passed through the block's DottedParamPrefix
// before keys are composed, so keys are the prefix followed by the key. A
// sub-record's prefix is its parent's prefix followed by its segment. A form
// composes the keys of all its lines once for each prefix it is used at, not
// per value written or read.
//
// Modes: Save takes a context whose Mode (an ordinal of the record's own
// serialisation-mode enumeration) and Flags the lines test: Modes(mask) keeps a
// key to the modes in its mask (FormMode(ordinal) | ...), When(test) adds a test
// of the context. Every key is read whatever mode wrote the block.
//
// Forms are built on first use (function-local statics) and then only read,
// but for the keys they compose for a new prefix, which are added under a
// lock: any thread may use them. Load throws what the block's lookups throw (a name
// held twice); Deserialize catches everything and answers false.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/DateTime.h"
#include "core/FuncoesCrypt.h"
#include "core/SafeString.h"
#include "platform/ThreadSafety.h"

namespace sentrova::model {

enum class TFormKind : std::uint8_t {
  Integer,
  Cardinal,
  Int64,
  Boolean,
  Single,
  Double,
  DateTime,
  String,
  Enciphered,
  Bytes,
  DUIDBytes,
  Block,
  Prefixed,
  Record,
  Nested,
  Custom,
};

template <TFormKind K>
struct TFormKindTag {
  static constexpr TFormKind Kind = K;
};

inline constexpr TFormKindTag<TFormKind::Integer> fkInteger{};
inline constexpr TFormKindTag<TFormKind::Cardinal> fkCardinal{};
inline constexpr TFormKindTag<TFormKind::Int64> fkInt64{};
inline constexpr TFormKindTag<TFormKind::Boolean> fkBoolean{};
inline constexpr TFormKindTag<TFormKind::Single> fkSingle{};
inline constexpr TFormKindTag<TFormKind::Double> fkDouble{};
inline constexpr TFormKindTag<TFormKind::DateTime> fkDateTime{};
inline constexpr TFormKindTag<TFormKind::String> fkString{};
inline constexpr TFormKindTag<TFormKind::Enciphered> fkEnciphered{};
inline constexpr TFormKindTag<TFormKind::Bytes> fkBytes{};
inline constexpr TFormKindTag<TFormKind::DUIDBytes> fkDUIDBytes{};
inline constexpr TFormKindTag<TFormKind::Block> fkBlock{};
inline constexpr TFormKindTag<TFormKind::Prefixed> fkPrefixed{};

enum TFormRule : std::uint8_t { kOptional, kRequired };

// The serialisation modes a key is written in: bit k for mode ordinal k.
using TFormModes = std::uint32_t;
inline constexpr TFormModes kAllFormModes = ~TFormModes{0};
constexpr TFormModes FormMode(int ordinal) { return TFormModes{1} << ordinal; }

// What a writer passes down to every line: the record's serialisation mode and
// flags of its own (a camera's relay switch, say).
struct TFormContext {
  std::int32_t Mode = 0;
  std::uint32_t Flags = 0;
};

// The default of an optional key (see the top of this file).
class TFormDefault {
public:
  enum class TSource : std::uint8_t { Empty, Keep, Number, Text, TextRoutine };

  constexpr TFormDefault() = default;
  constexpr TFormDefault(int value) : Source(TSource::Number), Int(value), Real(value) {}
  constexpr TFormDefault(bool value) : Source(TSource::Number), Int(value ? 1 : 0), Real(value ? 1 : 0) {}
  constexpr TFormDefault(double value) : Source(TSource::Number), Int(static_cast<std::int64_t>(value)), Real(value) {}
  template <class E>
    requires std::is_enum_v<E>
  constexpr TFormDefault(E value) : TFormDefault(static_cast<int>(value)) {}
  constexpr TFormDefault(const char* text) : Source(TSource::Text), Text(text) {}
  constexpr TFormDefault(std::string (*routine)()) : Source(TSource::TextRoutine), Routine(routine) {}

  static constexpr TFormDefault Keep() {
    TFormDefault keep;
    keep.Source = TSource::Keep;
    return keep;
  }

  TSource Source = TSource::Empty;
  std::int64_t Int = 0;
  double Real = 0;
  std::string_view Text;
  std::string (*Routine)() = nullptr;
};

// The field keeps the value it held when its key is missing.
inline constexpr TFormDefault kKeepValue = TFormDefault::Keep();

// The keys of a line under one prefix: the composed key, the composed older
// key (empty when the line names none) and the line's rule. What a custom
// routine writes or reads under; a form composes them once per prefix it is
// used at (see TRecordForm::KeysAt).
struct TFormKeys {
  std::string Key;
  std::string Legacy;
  TFormRule Rule = kOptional;
};

template <class T>
class TRecordForm;

// One line of a form. Made by Field, Record, Nested and Custom below.
template <class T>
struct TFormField {
  // Each is handed the line's keys composed under the form's prefix.
  using TSaveRoutine = void (*)(const TFormField&, const T&, core::TCommParams&, const TFormKeys& keys,
                                const TFormContext&);
  using TLoadRoutine = bool (*)(const TFormField&, T&, core::TCommParams&, const TFormKeys& keys);
  using TDefaultRoutine = void (*)(const TFormField&, T&);

  std::string_view Key;
  TFormKind Kind = TFormKind::Integer;
  TFormRule Rule = kOptional;
  TFormDefault Default;
  TFormModes ModeMask = kAllFormModes;
  bool (*WriteTest)(const TFormContext&) = nullptr;
  std::string_view After;
  std::string_view LegacyKey;
  bool IsWriteOnly = false;
  bool IsChecked = false;
  bool IsCurrentFallback = false;
  TSaveRoutine SaveRoutine = nullptr;
  TLoadRoutine LoadRoutine = nullptr;
  TDefaultRoutine DefaultRoutine = nullptr;

  TFormField ReadAfter(std::string_view key) const {
    TFormField copy = *this;
    copy.After = key;
    return copy;
  }
  TFormField Modes(TFormModes mask) const {
    TFormField copy = *this;
    copy.ModeMask = mask;
    return copy;
  }
  TFormField When(bool (*test)(const TFormContext&)) const {
    TFormField copy = *this;
    copy.WriteTest = test;
    return copy;
  }
  TFormField WriteOnly() const {
    TFormField copy = *this;
    copy.IsWriteOnly = true;
    return copy;
  }
  TFormField Checked() const {
    TFormField copy = *this;
    copy.IsChecked = true;
    return copy;
  }
  TFormField CurrentAsFallback() const {
    TFormField copy = *this;
    copy.IsCurrentFallback = true;
    return copy;
  }
  TFormField Legacy(std::string_view key) const {
    TFormField copy = *this;
    copy.LegacyKey = key;
    return copy;
  }

  bool WrittenIn(const TFormContext& context) const {
    if (context.Mode < 0 || context.Mode >= 32 || (ModeMask & FormMode(context.Mode)) == 0) return false;
    return WriteTest == nullptr || WriteTest(context);
  }
};

namespace form_detail {

template <class M>
struct TMemberTraits;
template <class C, class V>
struct TMemberTraits<V C::*> {
  using Owner = C;
  using Value = V;
};

template <auto M>
using TOwnerOf = typename TMemberTraits<decltype(M)>::Owner;
template <auto M>
using TValueOf = std::remove_cvref_t<typename TMemberTraits<decltype(M)>::Value>;

template <class V>
inline constexpr bool kIsIntegerLike =
    (std::is_integral_v<V> && !std::is_same_v<V, bool> && sizeof(V) <= 4) || std::is_enum_v<V>;

template <class V>
concept SelfBlock = requires(V& v, const V& c, const core::TBytes& data) {
  { c.Serialize() } -> std::convertible_to<core::TBytes>;
  { v.Deserialize(data) } -> std::convertible_to<bool>;
};

template <class V>
concept SelfPrefixed = requires(V& v, const V& c, core::TCommParams& params, const std::string& prefix) {
  c.SaveParams(params, prefix);
  v.ReadParams(params, prefix);
};

template <class V>
concept HasSetDefaults = requires(V& v) { v.SetDefaults(); };

template <TFormKind K, class V>
constexpr bool KindFits() {
  switch (K) {
    case TFormKind::Integer: return kIsIntegerLike<V>;
    case TFormKind::Cardinal: return std::is_same_v<V, std::uint32_t>;
    case TFormKind::Int64: return std::is_integral_v<V> && sizeof(V) == 8;
    case TFormKind::Boolean: return std::is_same_v<V, bool>;
    case TFormKind::Single: return std::is_same_v<V, float> || std::is_same_v<V, core::TLatLngValue>;
    case TFormKind::Double:
    case TFormKind::DateTime: return std::is_same_v<V, double>;
    case TFormKind::String: return std::is_same_v<V, std::string>;
    case TFormKind::Enciphered: return std::is_same_v<V, core::TSafeString> || std::is_same_v<V, std::string>;
    case TFormKind::Bytes: return std::is_same_v<V, core::TBytes>;
    case TFormKind::DUIDBytes: return std::is_same_v<V, core::TDUID>;
    case TFormKind::Block: return SelfBlock<V>;
    case TFormKind::Prefixed: return SelfPrefixed<V>;
    default: return false;
  }
}

constexpr core::TCommParamType WireType(TFormKind kind) {
  switch (kind) {
    case TFormKind::Integer: return core::ptInteger;
    case TFormKind::Cardinal: return core::ptCardinal;
    case TFormKind::Int64: return core::ptInt64;
    case TFormKind::Boolean: return core::ptBoolean;
    case TFormKind::Single: return core::ptSingle;
    case TFormKind::Double: return core::ptDouble;
    case TFormKind::DateTime: return core::ptDateTime;
    case TFormKind::String:
    case TFormKind::Enciphered: return core::ptString;
    case TFormKind::Bytes:
    case TFormKind::DUIDBytes:
    case TFormKind::Block:
    case TFormKind::Nested: return core::ptBytes;
    default: return core::ptInvalid;
  }
}

inline std::string ComposeKey(const std::string& prefix, std::string_view key) {
  std::string composed = prefix;
  composed += key;
  return composed;
}

// The default of a line applied to a value of kind K.
template <TFormKind K, class V>
void ApplyDefault(const TFormDefault& d, V& value) {
  using TSource = TFormDefault::TSource;
  if (d.Source == TSource::Keep) return;
  if constexpr (K == TFormKind::Integer) {
    if constexpr (std::is_enum_v<V>) {
      value = d.Source == TSource::Number ? static_cast<V>(static_cast<std::underlying_type_t<V>>(d.Int)) : V{};
    } else {
      value = d.Source == TSource::Number ? static_cast<V>(d.Int) : V{};
    }
  } else if constexpr (K == TFormKind::Int64 || K == TFormKind::Cardinal) {
    value = d.Source == TSource::Number ? static_cast<V>(d.Int) : V{};
  } else if constexpr (K == TFormKind::Boolean) {
    value = d.Source == TSource::Number && d.Int != 0;
  } else if constexpr (K == TFormKind::Single) {
    value = d.Source == TSource::Number ? static_cast<float>(d.Real) : 0.0f;
  } else if constexpr (K == TFormKind::Double || K == TFormKind::DateTime) {
    value = d.Source == TSource::Number ? d.Real : 0.0;
  } else if constexpr (K == TFormKind::String || K == TFormKind::Enciphered) {
    if (d.Source == TSource::Text) {
      value = std::string(d.Text);
    } else if (d.Source == TSource::TextRoutine && d.Routine != nullptr) {
      value = d.Routine();
    } else {
      value = std::string();
    }
  } else if constexpr (K == TFormKind::Bytes || K == TFormKind::DUIDBytes) {
    value = V{};
  } else if constexpr (K == TFormKind::Block) {
    if constexpr (HasSetDefaults<V>) {
      value.SetDefaults();
    } else {
      value = V{};
    }
  } else if constexpr (K == TFormKind::Prefixed) {
    if constexpr (HasSetDefaults<V>) {
      value.SetDefaults();
    } else {
      // What the value reads from a block without its keys (a TScale keeps
      // what it holds, a TVirtualIOData takes 0 and 1).
      core::TCommParams empty;
      value.ReadParams(empty, std::string());
    }
  }
}

template <auto M, TFormKind K>
void SaveValue(const TFormField<TOwnerOf<M>>&, const TOwnerOf<M>& record, core::TCommParams& params,
               const TFormKeys& keys, const TFormContext&) {
  using V = TValueOf<M>;
  const V& value = record.*M;
  if constexpr (K == TFormKind::Prefixed) {
    value.SaveParams(params, keys.Key);
    return;
  }
  const std::string_view key = keys.Key;
  if constexpr (K == TFormKind::Integer) {
    if constexpr (std::is_enum_v<V>) {
      params.CreateIntegerParam(key, static_cast<std::int32_t>(static_cast<std::underlying_type_t<V>>(value)));
    } else {
      params.CreateIntegerParam(key, static_cast<std::int32_t>(value));
    }
  } else if constexpr (K == TFormKind::Cardinal) {
    params.CreateCardinalParam(key, value);
  } else if constexpr (K == TFormKind::Int64) {
    params.CreateInt64Param(key, static_cast<std::int64_t>(value));
  } else if constexpr (K == TFormKind::Boolean) {
    params.CreateBooleanParam(key, value);
  } else if constexpr (K == TFormKind::Single) {
    params.CreateSingleParam(key, static_cast<float>(value));
  } else if constexpr (K == TFormKind::Double) {
    params.CreateDoubleParam(key, value);
  } else if constexpr (K == TFormKind::DateTime) {
    params.CreateDateTimeParam(key, value);
  } else if constexpr (K == TFormKind::String) {
    params.CreateStringParam(key, value);
  } else if constexpr (K == TFormKind::Enciphered) {
    if constexpr (std::is_same_v<V, core::TSafeString>) {
      params.CreateStringParam(key, core::TSimpleConfigCrypt::EncryptValue(value.AsString()));
    } else {
      params.CreateStringParam(key, core::TSimpleConfigCrypt::EncryptValue(value));
    }
  } else if constexpr (K == TFormKind::Bytes) {
    params.CreateBytesParam(key, value);
  } else if constexpr (K == TFormKind::DUIDBytes) {
    params.CreateBytesParam(key, value.ToBytes());
  } else if constexpr (K == TFormKind::Block) {
    params.CreateBytesParam(key, value.Serialize());
  }
}

// The kinds an optional key reads in one lookup (see LoadValue).
template <TFormKind K>
inline constexpr bool kOneLookup = K == TFormKind::Integer || K == TFormKind::Cardinal || K == TFormKind::Int64 ||
                                   K == TFormKind::Boolean || K == TFormKind::Single || K == TFormKind::Double ||
                                   K == TFormKind::DateTime || K == TFormKind::String || K == TFormKind::Bytes ||
                                   K == TFormKind::DUIDBytes;

// An optional value of kind K: the value of Key, or the line's default (the
// value held, for kKeepValue) when Key is missing or of another type. The
// same outcome as testing the key's type and then applying ApplyDefault.
template <TFormKind K, class V>
void ReadOptional(const TFormDefault& d, V& value, core::TCommParams& params, std::string_view key) {
  using TSource = TFormDefault::TSource;
  const bool keep = d.Source == TSource::Keep;
  const bool number = d.Source == TSource::Number;
  if constexpr (K == TFormKind::Integer) {
    std::int32_t fallback = number ? static_cast<std::int32_t>(d.Int) : 0;
    if (keep) {
      if constexpr (std::is_enum_v<V>) {
        fallback = static_cast<std::int32_t>(static_cast<std::underlying_type_t<V>>(value));
      } else {
        fallback = static_cast<std::int32_t>(value);
      }
    }
    const std::int32_t read = params.ReadIntegerParam(key, true, fallback);
    if constexpr (std::is_enum_v<V>) {
      value = static_cast<V>(static_cast<std::underlying_type_t<V>>(read));
    } else {
      value = static_cast<V>(read);
    }
  } else if constexpr (K == TFormKind::Cardinal) {
    value = params.ReadCardinalParam(key, true, keep ? value : number ? static_cast<std::uint32_t>(d.Int) : 0u);
  } else if constexpr (K == TFormKind::Int64) {
    value = static_cast<V>(
        params.ReadInt64Param(key, true, keep ? static_cast<std::int64_t>(value) : number ? d.Int : 0));
  } else if constexpr (K == TFormKind::Boolean) {
    value = params.ReadBooleanParam(key, true, keep ? value : number && d.Int != 0);
  } else if constexpr (K == TFormKind::Single) {
    value = params.ReadSingleParam(key, true, keep ? static_cast<float>(value) : number ? static_cast<float>(d.Real) : 0.0f);
  } else if constexpr (K == TFormKind::Double) {
    value = params.ReadDoubleParam(key, true, keep ? value : number ? d.Real : 0.0);
  } else if constexpr (K == TFormKind::DateTime) {
    value = params.ReadDateTimeParam(key, true, keep ? value : number ? d.Real : 0.0);
  } else if constexpr (K == TFormKind::String) {
    if (keep) {
      value = params.ReadStringParam(key, true, value);
    } else {
      value = params.ReadStringParam(key, true, d.Source == TSource::Text ? d.Text : std::string_view());
    }
  } else if constexpr (K == TFormKind::Bytes) {
    value = params.ReadBytesParam(key, true, keep ? value : core::TBytes());
  } else if constexpr (K == TFormKind::DUIDBytes) {
    // Another length, or no value, reads as the empty identifier.
    value.FromBytes(params.ReadBytesParam(key, true, keep ? value.ToBytes() : core::TBytes()));
  }
}

template <auto M, TFormKind K>
bool LoadValue(const TFormField<TOwnerOf<M>>& f, TOwnerOf<M>& record, core::TCommParams& params,
               const TFormKeys& keys) {
  using V = TValueOf<M>;
  V& value = record.*M;
  if constexpr (K == TFormKind::Prefixed) {
    const std::string& key = keys.Key;
    if constexpr (std::is_same_v<decltype(value.ReadParams(params, key)), bool>) {
      return value.ReadParams(params, key);
    } else {
      value.ReadParams(params, key);
      return true;
    }
  } else {
    const std::string_view key = keys.Key;
    if constexpr (kOneLookup<K>) {
      // An optional key whose default is at hand reads in one lookup: the
      // block's typed read answers the default for a missing or mistyped value.
      if (f.Rule == kOptional && f.Default.Source != TFormDefault::TSource::TextRoutine) {
        ReadOptional<K>(f.Default, value, params, key);
        return true;
      }
    }
    const bool present = params.ParamType(key) == WireType(K);
    if constexpr (K == TFormKind::Block) {
      if (!present && f.Rule == kRequired) return false;
      core::TBytes data;
      if (present) {
        data = params.ReadBytesParam(key, false, {});
      } else if (f.IsCurrentFallback) {
        data = value.Serialize();
      }
      const bool loaded = value.Deserialize(data);
      return loaded || !f.IsChecked;
    } else {
      if (!present) {
        if (f.Rule == kRequired) return false;
        ApplyDefault<K>(f.Default, value);
        return true;
      }
      if constexpr (K == TFormKind::Integer) {
        const std::int32_t read = params.ReadIntegerParam(key, false, 0);
        if constexpr (std::is_enum_v<V>) {
          // An enumeration keeps the low byte(s) its own width holds.
          value = static_cast<V>(static_cast<std::underlying_type_t<V>>(read));
        } else {
          value = static_cast<V>(read);
        }
      } else if constexpr (K == TFormKind::Cardinal) {
        value = params.ReadCardinalParam(key, false, 0);
      } else if constexpr (K == TFormKind::Int64) {
        value = static_cast<V>(params.ReadInt64Param(key, false, 0));
      } else if constexpr (K == TFormKind::Boolean) {
        value = params.ReadBooleanParam(key, false, false);
      } else if constexpr (K == TFormKind::Single) {
        value = params.ReadSingleParam(key, false, 0.0f);
      } else if constexpr (K == TFormKind::Double) {
        value = params.ReadDoubleParam(key, false, 0.0);
      } else if constexpr (K == TFormKind::DateTime) {
        value = params.ReadDateTimeParam(key, false, 0.0);
      } else if constexpr (K == TFormKind::String) {
        value = params.ReadStringParam(key, false, "");
      } else if constexpr (K == TFormKind::Enciphered) {
        value = V(core::TSimpleConfigCrypt::DecryptValue(params.ReadStringParam(key, false, "")));
      } else if constexpr (K == TFormKind::Bytes) {
        value = params.ReadBytesParam(key, false, {});
      } else if constexpr (K == TFormKind::DUIDBytes) {
        value.FromBytes(params.ReadBytesParam(key, false, {}));  // another length: the empty identifier
      }
      return true;
    }
  }
}

template <auto M, TFormKind K>
void DefaultValue(const TFormField<TOwnerOf<M>>& f, TOwnerOf<M>& record) {
  ApplyDefault<K>(f.Default, record.*M);
}

template <auto M, auto Form>
void SaveRecord(const TFormField<TOwnerOf<M>>&, const TOwnerOf<M>& record, core::TCommParams& params,
                const TFormKeys& keys, const TFormContext& context) {
  Form().Save(record.*M, params, keys.Key, context);
}

template <auto M, auto Form>
bool LoadRecord(const TFormField<TOwnerOf<M>>&, TOwnerOf<M>& record, core::TCommParams& params,
                const TFormKeys& keys) {
  return Form().Load(record.*M, params, keys.Key);
}

template <auto M, auto Form>
void DefaultRecord(const TFormField<TOwnerOf<M>>&, TOwnerOf<M>& record) {
  Form().SetDefaults(record.*M);
}

template <auto M, auto Form>
void SaveNested(const TFormField<TOwnerOf<M>>&, const TOwnerOf<M>& record, core::TCommParams& params,
                const TFormKeys& keys, const TFormContext& context) {
  // Saved into a set of its own and appended from there, without a copy of
  // the nested block in between.
  core::TCommParams nested;
  Form().Save(record.*M, nested, "", context);
  params.CreateBytesParam(keys.Key, nested.Serialize());
}

template <auto M, auto Form>
bool LoadNested(const TFormField<TOwnerOf<M>>& f, TOwnerOf<M>& record, core::TCommParams& params,
                const TFormKeys& keys) {
  const std::string_view key = keys.Key;
  const bool present = params.ParamType(key) == core::ptBytes;
  if (!present && f.Rule == kRequired) return false;
  // Parsed where the outer set holds it; a value's length field is 32-bit,
  // so one beyond int's range takes the copying road.
  core::TCommParams nested;
  const std::span<const std::uint8_t> data = params.ReadBytesParamView(key);
  if (data.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    nested.Deserialize(data.data(), static_cast<int>(data.size()));
  } else {
    nested.Deserialize(params.ReadBytesParam(key, false, {}));
  }
  const bool loaded = Form().Load(record.*M, nested, "");
  return loaded || !f.IsChecked;
}

template <auto M, auto SaveRoutine>
void SaveCustom(const TFormField<TOwnerOf<M>>&, const TOwnerOf<M>& record, core::TCommParams& params,
                const TFormKeys& keys, const TFormContext&) {
  if constexpr (std::is_invocable_v<decltype(SaveRoutine), const TValueOf<M>&, core::TCommParams&, const TFormKeys&>) {
    SaveRoutine(record.*M, params, keys);
  } else {
    SaveRoutine(record.*M, params, keys.Key);
  }
}

template <auto M, auto LoadRoutine>
bool LoadCustom(const TFormField<TOwnerOf<M>>&, TOwnerOf<M>& record, core::TCommParams& params,
                const TFormKeys& keys) {
  if constexpr (std::is_invocable_v<decltype(LoadRoutine), TValueOf<M>&, core::TCommParams&, const TFormKeys&>) {
    using R = decltype(LoadRoutine(record.*M, params, keys));
    if constexpr (std::is_same_v<R, bool>) {
      return LoadRoutine(record.*M, params, keys);
    } else {
      LoadRoutine(record.*M, params, keys);
      return true;
    }
  } else {
    using R = decltype(LoadRoutine(record.*M, params, keys.Key));
    if constexpr (std::is_same_v<R, bool>) {
      return LoadRoutine(record.*M, params, keys.Key);
    } else {
      LoadRoutine(record.*M, params, keys.Key);
      return true;
    }
  }
}

}  // namespace form_detail

// A value line: member, key, kind, rule, default.
template <auto M, TFormKind K>
TFormField<form_detail::TOwnerOf<M>> Field(std::string_view key, TFormKindTag<K>, TFormRule rule = kOptional,
                                           TFormDefault defaultValue = {}) {
  static_assert(form_detail::KindFits<K, form_detail::TValueOf<M>>(), "the kind does not fit the member's type");
  TFormField<form_detail::TOwnerOf<M>> f;
  f.Key = key;
  f.Kind = K;
  f.Rule = rule;
  f.Default = defaultValue;
  f.SaveRoutine = &form_detail::SaveValue<M, K>;
  f.LoadRoutine = &form_detail::LoadValue<M, K>;
  f.DefaultRoutine = &form_detail::DefaultValue<M, K>;
  return f;
}

// A value line with the default and the optional rule.
template <auto M, TFormKind K>
TFormField<form_detail::TOwnerOf<M>> Field(std::string_view key, TFormKindTag<K> kind, TFormDefault defaultValue) {
  return Field<M>(key, kind, kOptional, defaultValue);
}

// A sub-record whose keys go under the prefix followed by segment.
template <auto M, auto Form>
TFormField<form_detail::TOwnerOf<M>> Record(std::string_view segment) {
  TFormField<form_detail::TOwnerOf<M>> f;
  f.Key = segment;
  f.Kind = TFormKind::Record;
  f.SaveRoutine = &form_detail::SaveRecord<M, Form>;
  f.LoadRoutine = &form_detail::LoadRecord<M, Form>;
  f.DefaultRoutine = &form_detail::DefaultRecord<M, Form>;
  return f;
}

// A sub-record in a block of its own, held as Bytes under key. Optional: a
// missing block reads as an empty one (every key of the sub-form at its default).
template <auto M, auto Form>
TFormField<form_detail::TOwnerOf<M>> Nested(std::string_view key, TFormRule rule = kOptional) {
  TFormField<form_detail::TOwnerOf<M>> f;
  f.Key = key;
  f.Kind = TFormKind::Nested;
  f.Rule = rule;
  f.SaveRoutine = &form_detail::SaveNested<M, Form>;
  f.LoadRoutine = &form_detail::LoadNested<M, Form>;
  f.DefaultRoutine = &form_detail::DefaultRecord<M, Form>;
  return f;
}

// A value written by Save (value, Params, key or TFormKeys) and read by Load
// (value, Params, key or TFormKeys), which answers bool (false fails the read)
// or nothing. SetDefaults leaves the value alone.
template <auto M, auto Save, auto Load>
TFormField<form_detail::TOwnerOf<M>> Custom(std::string_view key, TFormRule rule = kOptional) {
  TFormField<form_detail::TOwnerOf<M>> f;
  f.Key = key;
  f.Kind = TFormKind::Custom;
  f.Rule = rule;
  f.SaveRoutine = &form_detail::SaveCustom<M, Save>;
  f.LoadRoutine = &form_detail::LoadCustom<M, Load>;
  return f;
}

template <class T>
class TRecordForm {
public:
  // Checks the table once: every ReadAfter names a key of this form. Throws
  // std::logic_error for a table that breaks that (a programming error).
  TRecordForm(std::initializer_list<TFormField<T>> fields) : FFields(fields) { BuildReadOrder(); }
  TRecordForm(const TRecordForm&) = delete;
  TRecordForm& operator=(const TRecordForm&) = delete;
  ~TRecordForm() {
    for (const TKeyTable* table = FKeyTables.load(std::memory_order_acquire); table != nullptr;) {
      const TKeyTable* next = table->Next;
      delete table;
      table = next;
    }
  }

  const std::vector<TFormField<T>>& Fields() const { return FFields; }
  // The lines in the order the reader takes them.
  const std::vector<std::size_t>& ReadOrder() const { return FReadOrder; }

  // Appends the keys of Record written in Context's mode, in table order.
  void Save(const T& Record, core::TCommParams& Params, const std::string& Prefix,
            const TFormContext& Context = {}) const {
    std::unique_ptr<const TKeyTable> unkept;
    const TKeyTable& keys = KeysAt(Prefix, Params, unkept);
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      const TFormField<T>& f = FFields[i];
      if (f.WrittenIn(Context)) f.SaveRoutine(f, Record, Params, keys.Keys[i], Context);
    }
  }

  // Reads every key in read order; false at the first required key that is
  // missing or of another type (and at a checked nested block that does not
  // load). Throws what the block's lookups throw.
  bool Load(T& Record, core::TCommParams& Params, const std::string& Prefix) const {
    std::unique_ptr<const TKeyTable> unkept;
    const TKeyTable& keys = KeysAt(Prefix, Params, unkept);
    for (const std::size_t index : FReadOrder) {
      const TFormField<T>& f = FFields[index];
      if (f.IsWriteOnly) continue;
      if (!f.LoadRoutine(f, Record, Params, keys.Keys[index])) return false;
    }
    return true;
  }

  // Every line's default (kKeepValue lines and custom lines keep their value).
  void SetDefaults(T& Record) const {
    for (const TFormField<T>& f : FFields) {
      if (f.DefaultRoutine != nullptr) f.DefaultRoutine(f, Record);
    }
  }

  // The block of a fresh set filled by Save with an empty prefix.
  core::TBytes Serialize(const T& Record, const TFormContext& Context = {}) const {
    const core::TConfigValueKeyScope keyScope;  // one reading of the passphrase for the record's secrets
    core::TCommParams params;
    Save(Record, params, "", Context);
    return params.ReleaseBlock();
  }

  // Load with an empty prefix from the set parsed out of Data (bytes that do
  // not parse read as an empty set); false also when anything throws.
  bool Deserialize(T& Record, const core::TBytes& Data) const {
    try {
      const core::TConfigValueKeyScope keyScope;
      core::TCommParams params;
      params.Deserialize(Data);
      return Load(Record, params, "");
    } catch (const std::exception&) {
      return false;
    }
  }

private:
  // The keys of every line under one prefix, in table order.
  struct TKeyTable {
    std::string Prefix;  // as given to Save and Load
    std::vector<TFormKeys> Keys;
    const TKeyTable* Next = nullptr;
  };

  // The prefixes a form keeps the keys of. A form is met at a few fixed
  // prefixes (a sub-record under its parent's segments: "GeneralConnection",
  // "EventsAudioDetectionHigh"); one met at more (items under their index)
  // composes the keys of the others on each use.
  static constexpr int kMaxKeyTables = 16;

  // The keys of every line under Prefix. A prefix met before finds the
  // table composed then, so that writing and reading compose no key per
  // value; a new one gets its table composed here, kept by the form while
  // there is room for it (tables are only added, and any thread may read
  // them), else handed over in unkept. The prefix goes through the block's
  // DottedParamPrefix once, when its table is composed.
  const TKeyTable& KeysAt(const std::string& Prefix, const core::TCommParams& Params,
                          std::unique_ptr<const TKeyTable>& unkept) const {
    for (const TKeyTable* table = FKeyTables.load(std::memory_order_acquire); table != nullptr; table = table->Next) {
      if (table->Prefix == Prefix) return *table;
    }
    auto made = std::make_unique<TKeyTable>();
    made->Prefix = Prefix;
    std::string dotted = Prefix;
    Params.DottedParamPrefix(dotted);
    made->Keys.reserve(FFields.size());
    for (const TFormField<T>& f : FFields) {
      made->Keys.push_back(TFormKeys{form_detail::ComposeKey(dotted, f.Key),
                                     f.LegacyKey.empty() ? std::string() : form_detail::ComposeKey(dotted, f.LegacyKey),
                                     f.Rule});
    }
    platform::TMutexLock guard(FKeyLock);
    for (const TKeyTable* table = FKeyTables.load(std::memory_order_relaxed); table != nullptr; table = table->Next) {
      if (table->Prefix == Prefix) return *table;  // composed by another thread meanwhile
    }
    if (FKeyTableCount == kMaxKeyTables) {
      unkept = std::move(made);
      return *unkept;
    }
    made->Next = FKeyTables.load(std::memory_order_relaxed);
    const TKeyTable* kept = made.release();
    FKeyTables.store(kept, std::memory_order_release);
    ++FKeyTableCount;
    return *kept;
  }

  void Emit(std::size_t index, std::vector<bool>& emitted) {
    if (emitted[index]) throw std::logic_error("record form: a read order that runs in a circle");
    emitted[index] = true;
    FReadOrder.push_back(index);
    for (std::size_t j = 0; j < FFields.size(); ++j) {
      if (!FFields[j].After.empty() && FFields[j].After == FFields[index].Key && !FFields[index].Key.empty()) {
        Emit(j, emitted);
      }
    }
  }

  void BuildReadOrder() {
    std::vector<bool> emitted(FFields.size(), false);
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      if (FFields[i].After.empty()) Emit(i, emitted);
    }
    if (FReadOrder.size() != FFields.size()) {
      throw std::logic_error("record form: ReadAfter names a key the form does not have");
    }
  }

  std::vector<TFormField<T>> FFields;
  std::vector<std::size_t> FReadOrder;
  // The kept key tables, newest first.
  mutable std::atomic<const TKeyTable*> FKeyTables{nullptr};
  mutable platform::TMutex FKeyLock;
  mutable int FKeyTableCount GUARDED_BY(FKeyLock) = 0;
};

}  // namespace sentrova::model
