#pragma once
// Record and class serialisation: a record or an object is written into a
// TCommParams block one parameter per field, named exactly like the field, and
// read back by name, without code of its own.
//
// Field descriptions are Boost.Describe's. A record is described on one line
// beside it, in its own namespace:
//
//   struct TBookmarkDBData { std::string HashCode; std::int32_t Color = 0; ... };
//   BOOST_DESCRIBE_STRUCT(TBookmarkDBData, (), (HashCode, Color, ...))
//
// a class with public fields inside its body (only the public list is used):
//
//   BOOST_DESCRIBE_CLASS(TMyObject, (TMyBase), (Field1, Field2), (), ())
//
// and an enumeration with BOOST_DESCRIBE_ENUM. Enumerations have a signed
// underlying type (`enum TKind : std::int8_t`), because a name that matches no
// member loads as the ordinal -1. An enumeration with more members than
// Boost.Describe carries (52) gives its names through a table instead: declare
// `std::span<const core::TEnumMember<E>> SentrovaEnumTable(E*)` in its namespace.
// The audit text of the record diff shows TDateTime fields (doubles to C++) as
// dates; a record names them on a second line:
//
//   SENTROVA_DATETIME_FIELDS(TBookmarkDBData, StartDate, EndDate)
//
// Field kinds, by the C++ type of the field (record serialiser; the class
// serialiser differs only for TSafeString and object fields):
//   integers up to 32 bits          Integer (the value as 32 bits); read strictly
//   64-bit integers                 Int64; read strictly
//   float, double (TDateTime), long double   Double; read strictly
//   bool                            String "True"/"False"; read by name ignoring
//                                   case, any other text (or none) loads false
//   described enumeration           String: the member's name; read by name
//                                   ignoring case, no match gives the ordinal -1
//   TEnumSet<E, N>                  Bytes: the set's raw bytes
//   char (single-byte character)    AnsiString of the one character
//   char16_t (wide character)       String of the one character
//   TAnsiString                     AnsiString
//   std::string                     String
//   TDUID                           String: its 36-character text
//   TLatLngValue                    Single; read strictly
//   TSafeString                     String: TSimpleConfigCrypt::EncryptValue of the
//                                   text (class serialiser: the text in plain)
//   TBytes                          Bytes
//   TStringArray                    Bytes: the string-array blob
//   TSerializableStringArray        Bytes: the string-array blob
//   TIntegerArray                   String: the integer-array text ("1,2,3")
//   any other described struct      Bytes: its own block, same callback
//   object (pointer or unique_ptr to a class with Serialize and Deserialize),
//   class serialiser only           Bytes: Serialize of the object; loading passes
//                                   the bytes to Deserialize; a null pointer fails
//   anything else                   the callback, or skipped when there is none
// Strict reads need a parameter of that name and exactly that type; every other
// kind reads with an empty default. A strict read that fails stops the load,
// which answers false: the fields before keep what they loaded, the rest keep
// their values. A nested block, array text or identifier text that does not
// parse loads what it can without failing the outer load.
//
// Nothing here raises to its caller: every exception becomes a false answer.
// No shared state: any thread may serialise its own values at any time.

#include <boost/describe/bases.hpp>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/FuncoesCrypt.h"
#include "core/SafeString.h"
#include "core/SerializableStringArray.h"
#include "core/StringHelpers.h"

namespace sentrova::core {

// Called for a field the serialisers cannot handle, by the writer and by the
// loader alike, with the field's name and the set being written or read.
using TUnsupportedFieldTypeProc = std::function<void(const std::string& FieldName, TCommParams& Params)>;

// Text held as UTF-8 that travels in the ANSI code page (Windows-1252).
struct TAnsiString : std::string {
  using std::string::string;
  TAnsiString() = default;
  TAnsiString(std::string text) : std::string(std::move(text)) {}  // NOLINT: implicit by design
};

// A set of members of E, stored like the platform's sets: bit k of byte k / 8
// for the member of ordinal k; SizeInBytes is the set's size on the wire.
template <class E, std::size_t SizeInBytes = 1>
struct TEnumSet {
  std::array<std::uint8_t, SizeInBytes> Raw{};

  bool Contains(E member) const {
    const auto k = static_cast<std::size_t>(member);
    return k < SizeInBytes * 8 && (Raw[k / 8] & (1u << (k % 8))) != 0;
  }
  void Include(E member) {
    const auto k = static_cast<std::size_t>(member);
    if (k < SizeInBytes * 8) Raw[k / 8] = static_cast<std::uint8_t>(Raw[k / 8] | (1u << (k % 8)));
  }
  void Exclude(E member) {
    const auto k = static_cast<std::size_t>(member);
    if (k < SizeInBytes * 8) Raw[k / 8] = static_cast<std::uint8_t>(Raw[k / 8] & ~(1u << (k % 8)));
  }
  friend bool operator==(const TEnumSet&, const TEnumSet&) = default;
};

// One entry of an enumeration's name table (see the top of this file).
template <class E>
struct TEnumMember {
  E Value;
  std::string_view Name;
};

// Names the TDateTime fields of a record for the audit text of the record
// diff. Used at namespace scope beside the record's description.
#define SENTROVA_DATETIME_FIELDS(T, ...)                                                                \
  [[maybe_unused]] inline constexpr std::string_view SentrovaDateTimeFields(const T*) { \
    return #__VA_ARGS__;                                                                \
  }

// Fallback of the hook above: no TDateTime fields.
constexpr std::string_view SentrovaDateTimeFields(const void*) { return {}; }

namespace detail {

template <class T>
struct TIsUniquePtr : std::false_type {};
template <class T>
struct TIsUniquePtr<std::unique_ptr<T>> : std::true_type {
  using Element = T;
};

template <class T>
struct TIsEnumSet : std::false_type {};
template <class E, std::size_t N>
struct TIsEnumSet<TEnumSet<E, N>> : std::true_type {};

template <class E>
concept HasEnumTable = requires(E* e) { SentrovaEnumTable(e); };

template <class T>
inline constexpr bool kIsDescribedEnum =
    std::is_enum_v<T> && (boost::describe::has_describe_enumerators<T>::value || HasEnumTable<T>);

template <class T>
inline constexpr bool kIsDescribedRecord = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

template <class T>
inline constexpr bool kIsPlainInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t>;

// Objects the class serialiser stores through their own Serialize and Deserialize.
template <class O>
concept SelfSerializing = requires(O& o, const TBytes& data) {
  { o.Serialize() } -> std::convertible_to<TBytes>;
  { o.Deserialize(data) } -> std::convertible_to<bool>;
};

// Calls f(descriptor) for the public fields of T itself in declaration order,
// then for those of each described base, nearest first.
template <class T, class F>
void ForEachOwnThenInherited(F& f) {
  namespace bd = boost::describe;
  if constexpr (bd::has_describe_members<T>::value) {
    boost::mp11::mp_for_each<bd::describe_members<T, bd::mod_public>>([&](auto D) { f(D); });
  }
  if constexpr (bd::has_describe_bases<T>::value) {
    boost::mp11::mp_for_each<bd::describe_bases<T, bd::mod_public>>([&](auto B) {
      ForEachOwnThenInherited<typename decltype(B)::type>(f);
    });
  }
}

// Whether name occurs in the comma-separated list of names.
bool NameInList(std::string_view list, std::string_view name);

// The texts of bool and char fields, and the checks that need no template.
std::string AnsiCharToText(char c);
char TextToAnsiChar(const std::string& text);
std::string WideCharToText(char16_t c);
char16_t TextToWideChar(const std::string& text);
std::string EncryptSafeString(const TSafeString& value);
TSafeString DecryptSafeString(const std::string& text);
bool SameMemberName(std::string_view a, std::string_view b);
[[noreturn]] void RaiseNoObject(const std::string& fieldName);

}  // namespace detail

// The member name of value; empty when value is no member.
template <class E>
std::string_view EnumMemberName(E value) {
  static_assert(detail::kIsDescribedEnum<E>, "describe the enumeration with BOOST_DESCRIBE_ENUM or a name table");
  std::string_view name;
  if constexpr (boost::describe::has_describe_enumerators<E>::value) {
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto D) {
      if (name.empty() && D.value == value) name = D.name;
    });
  } else {
    for (const TEnumMember<E>& member : SentrovaEnumTable(static_cast<E*>(nullptr))) {
      if (member.Value == value) return member.Name;
    }
  }
  return name;
}

// The member whose name equals text ignoring case; the ordinal -1 when none does.
template <class E>
E EnumMemberFromName(std::string_view text) {
  static_assert(detail::kIsDescribedEnum<E>, "describe the enumeration with BOOST_DESCRIBE_ENUM or a name table");
  static_assert(std::is_signed_v<std::underlying_type_t<E>>,
                "a serialised enumeration needs a signed underlying type: an unknown name loads as -1");
  bool found = false;
  E result = static_cast<E>(-1);
  if constexpr (boost::describe::has_describe_enumerators<E>::value) {
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto D) {
      if (!found && detail::SameMemberName(D.name, text)) {
        result = D.value;
        found = true;
      }
    });
  } else {
    for (const TEnumMember<E>& member : SentrovaEnumTable(static_cast<E*>(nullptr))) {
      if (detail::SameMemberName(member.Name, text)) return member.Value;
    }
  }
  return result;
}

// Calls f(descriptor) for every described public field of T: T's own in
// declaration order, then each described base's, nearest first. The
// descriptor has .name and .pointer (a pointer to member).
template <class T, class F>
void ForEachDescribedField(F&& f) {
  detail::ForEachOwnThenInherited<T>(f);
}

// Whether the field of T named name holds a TDateTime.
template <class T>
bool IsDateTimeField(std::string_view name) {
  return detail::NameInList(SentrovaDateTimeFields(static_cast<const T*>(nullptr)), name);
}

enum class TSerializerStyle : std::uint8_t { Record, Class };

namespace detail {

template <class T>
void SaveFields(const T& data, TCommParams& params, const TUnsupportedFieldTypeProc& proc, TSerializerStyle style);
template <class T>
void LoadFields(T& data, TCommParams& params, const TUnsupportedFieldTypeProc& proc, TSerializerStyle style);

template <class T>
TBytes SerializeRecordBlock(const T& data, const TUnsupportedFieldTypeProc& proc) {
  const TConfigValueKeyScope keyScope;  // one reading of the passphrase for the record's secrets
  TCommParams params;
  try {
    SaveFields(data, params, proc, TSerializerStyle::Record);
  } catch (const std::exception&) {
    // What was written before the failure stays in the block.
  }
  return params.ReleaseBlock();
}

template <class T>
bool DeserializeRecordBlock(T& data, const TBytes& bytes, const TUnsupportedFieldTypeProc& proc) {
  try {
    const TConfigValueKeyScope keyScope;
    TCommParams params;
    params.Deserialize(bytes);  // a block that does not parse loads as an empty set
    LoadFields(data, params, proc, TSerializerStyle::Record);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

inline void Unsupported(const std::string& name, TCommParams& params, const TUnsupportedFieldTypeProc& proc) {
  if (proc) proc(name, params);
}

template <class V>
void SaveField(TCommParams& params, const std::string& name, const V& value, const TUnsupportedFieldTypeProc& proc,
               TSerializerStyle style) {
  if constexpr (std::is_same_v<V, bool>) {
    params.CreateStringParam(name, value ? "True" : "False");
  } else if constexpr (std::is_same_v<V, char>) {
    params.CreateAnsiStringParam(name, AnsiCharToText(value));
  } else if constexpr (std::is_same_v<V, char16_t>) {
    params.CreateStringParam(name, WideCharToText(value));
  } else if constexpr (kIsPlainInteger<V> && sizeof(V) <= 4) {
    params.CreateIntegerParam(name, static_cast<std::int32_t>(value));
  } else if constexpr (kIsPlainInteger<V> && sizeof(V) == 8) {
    params.CreateInt64Param(name, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    params.CreateDoubleParam(name, static_cast<double>(value));
  } else if constexpr (std::is_enum_v<V>) {
    params.CreateStringParam(name, EnumMemberName(value));
  } else if constexpr (std::is_same_v<V, TAnsiString>) {
    params.CreateAnsiStringParam(name, value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    params.CreateStringParam(name, value);
  } else if constexpr (std::is_same_v<V, TDUID>) {
    params.CreateStringParam(name, value.ToString());
  } else if constexpr (std::is_same_v<V, TLatLngValue>) {
    params.CreateSingleParam(name, value.AsSingle());
  } else if constexpr (std::is_same_v<V, TSafeString>) {
    if (style == TSerializerStyle::Record) {
      params.CreateStringParam(name, EncryptSafeString(value));
    } else {
      params.CreateStringParam(name, value.AsString());
    }
  } else if constexpr (std::is_same_v<V, TBytes>) {
    params.CreateBytesParam(name, value);
  } else if constexpr (std::is_same_v<V, TStringArray>) {
    params.CreateBytesParam(name, SerializeStringArray(value));
  } else if constexpr (std::is_same_v<V, TSerializableStringArray>) {
    params.CreateBytesParam(name, value.Serialize());
  } else if constexpr (std::is_same_v<V, TIntegerArray>) {
    params.CreateStringParam(name, IntegerArrayToString(value));
  } else if constexpr (TIsEnumSet<V>::value) {
    params.CreateBytesParam(name, TBytes(value.Raw.begin(), value.Raw.end()));
  } else if constexpr (kIsDescribedRecord<V> && !std::is_polymorphic_v<V>) {
    params.CreateBytesParam(name, SerializeRecordBlock(value, proc));
  } else if constexpr (std::is_pointer_v<V> || TIsUniquePtr<V>::value) {
    using O = std::remove_cvref_t<decltype(*value)>;
    if constexpr (SelfSerializing<O>) {
      if (style != TSerializerStyle::Class) {
        Unsupported(name, params, proc);
      } else {
        if (!value) RaiseNoObject(name);
        params.CreateBytesParam(name, value->Serialize());
      }
    } else {
      Unsupported(name, params, proc);
    }
  } else {
    Unsupported(name, params, proc);
  }
}

template <class V>
void LoadField(TCommParams& params, const std::string& name, V& value, const TUnsupportedFieldTypeProc& proc,
               TSerializerStyle style) {
  if constexpr (std::is_same_v<V, bool>) {
    value = SameMemberName(params.ReadStringParam(name, true, ""), "True");
  } else if constexpr (std::is_same_v<V, char>) {
    value = TextToAnsiChar(params.ReadAnsiStringParam(name, true, ""));
  } else if constexpr (std::is_same_v<V, char16_t>) {
    value = TextToWideChar(params.ReadStringParam(name, true, ""));
  } else if constexpr (kIsPlainInteger<V> && sizeof(V) <= 4) {
    value = static_cast<V>(params.ReadIntegerParam(name, false, 0));
  } else if constexpr (kIsPlainInteger<V> && sizeof(V) == 8) {
    value = static_cast<V>(params.ReadInt64Param(name, false, 0));
  } else if constexpr (std::is_floating_point_v<V>) {
    value = static_cast<V>(params.ReadDoubleParam(name, false, 0));
  } else if constexpr (std::is_enum_v<V>) {
    value = EnumMemberFromName<V>(params.ReadStringParam(name, true, ""));
  } else if constexpr (std::is_same_v<V, TAnsiString>) {
    value = params.ReadAnsiStringParam(name, true, "");
  } else if constexpr (std::is_same_v<V, std::string>) {
    value = params.ReadStringParam(name, true, "");
  } else if constexpr (std::is_same_v<V, TDUID>) {
    value.FromString(params.ReadStringParam(name, true, ""));  // bad text loads the empty identifier
  } else if constexpr (std::is_same_v<V, TLatLngValue>) {
    value = params.ReadSingleParam(name, false, 0.0f);
  } else if constexpr (std::is_same_v<V, TSafeString>) {
    const std::string text = params.ReadStringParam(name, true, "");
    value = style == TSerializerStyle::Record ? DecryptSafeString(text) : TSafeString(text);
  } else if constexpr (std::is_same_v<V, TBytes>) {
    value = params.ReadBytesParam(name, true, {});
  } else if constexpr (std::is_same_v<V, TStringArray>) {
    DeserializeStringArray(value, params.ReadBytesParam(name, true, {}));
  } else if constexpr (std::is_same_v<V, TSerializableStringArray>) {
    value.Deserialize(params.ReadBytesParam(name, true, {}));
  } else if constexpr (std::is_same_v<V, TIntegerArray>) {
    StringToIntegerArray(value, params.ReadStringParam(name, true, ""));
  } else if constexpr (TIsEnumSet<V>::value) {
    // The bytes there are, the rest of the set empty; extra bytes are ignored.
    const TBytes raw = params.ReadBytesParam(name, true, {});
    value.Raw.fill(0);
    for (std::size_t i = 0; i < raw.size() && i < value.Raw.size(); ++i) value.Raw[i] = raw[i];
  } else if constexpr (kIsDescribedRecord<V> && !std::is_polymorphic_v<V>) {
    DeserializeRecordBlock(value, params.ReadBytesParam(name, true, {}), proc);
  } else if constexpr (std::is_pointer_v<V> || TIsUniquePtr<V>::value) {
    using O = std::remove_cvref_t<decltype(*value)>;
    if constexpr (SelfSerializing<O>) {
      if (style != TSerializerStyle::Class) {
        Unsupported(name, params, proc);
      } else {
        if (!value) RaiseNoObject(name);
        value->Deserialize(params.ReadBytesParam(name, true, {}));
      }
    } else {
      Unsupported(name, params, proc);
    }
  } else {
    Unsupported(name, params, proc);
  }
}

template <class T>
void SaveFields(const T& data, TCommParams& params, const TUnsupportedFieldTypeProc& proc, TSerializerStyle style) {
  ForEachDescribedField<T>([&](auto D) {
    using V = std::remove_cvref_t<decltype(data.*D.pointer)>;
    SaveField<V>(params, D.name, data.*D.pointer, proc, style);
  });
}

template <class T>
void LoadFields(T& data, TCommParams& params, const TUnsupportedFieldTypeProc& proc, TSerializerStyle style) {
  ForEachDescribedField<T>([&](auto D) {
    using V = std::remove_cvref_t<decltype(data.*D.pointer)>;
    LoadField<V>(params, D.name, data.*D.pointer, proc, style);
  });
}

}  // namespace detail

// TRecordSerialization<> holds the operations for any described record type;
// TRecordSerialization<T> adds Serialize and Deserialize bound to T.
template <class T = void>
class TRecordSerialization;

template <>
class TRecordSerialization<void> {
public:
  TRecordSerialization() = delete;

  // Appends one parameter per field; false when something raised (the
  // parameters appended before it stay).
  template <class T>
  static bool SaveRecordParams(const T& RecordData, TCommParams& Params,
                               const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    static_assert(detail::kIsDescribedRecord<T>, "describe the record with BOOST_DESCRIBE_STRUCT");
    try {
      detail::SaveFields(RecordData, Params, UnsupportedFieldTypeProc, TSerializerStyle::Record);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Reads every field by name; false at the first strict read that fails.
  template <class T>
  static bool LoadRecordParams(T& RecordData, TCommParams& Params,
                               const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    static_assert(detail::kIsDescribedRecord<T>, "describe the record with BOOST_DESCRIBE_STRUCT");
    try {
      detail::LoadFields(RecordData, Params, UnsupportedFieldTypeProc, TSerializerStyle::Record);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // The block of a fresh set filled by SaveRecordParams.
  template <class T>
  static TBytes SerializeRecord(const T& RecordData, const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    static_assert(detail::kIsDescribedRecord<T>, "describe the record with BOOST_DESCRIBE_STRUCT");
    try {
      return detail::SerializeRecordBlock(RecordData, UnsupportedFieldTypeProc);
    } catch (const std::exception&) {
      return {};
    }
  }

  // LoadRecordParams from the set parsed out of Data; bytes that do not parse
  // load as an empty set.
  template <class T>
  static bool DeserializeRecord(T& RecordData, const TBytes& Data,
                                const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    static_assert(detail::kIsDescribedRecord<T>, "describe the record with BOOST_DESCRIBE_STRUCT");
    return detail::DeserializeRecordBlock(RecordData, Data, UnsupportedFieldTypeProc);
  }
};

template <class T>
class TRecordSerialization : public TRecordSerialization<void> {
public:
  static TBytes Serialize(const T& DataRecord, const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    return SerializeRecord(DataRecord, UnsupportedFieldTypeProc);
  }
  static bool Deserialize(T& DataRecord, const TBytes& Data,
                          const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    return DeserializeRecord(DataRecord, Data, UnsupportedFieldTypeProc);
  }
};

// The Serialize and Deserialize of a described record T through
// TRecordSerialization<T>, written once in T's unit (in T's namespace), with
// the two members declared in T's body. Defining them in the header would
// instantiate the serialisers over T's fields again in every includer.
#define SENTROVA_RECORD_BLOCK_FORMS(T)                                                                         \
  ::sentrova::core::TBytes T::Serialize() const {                                                             \
    return ::sentrova::core::TRecordSerialization<T>::Serialize(*this);                                       \
  }                                                                                                            \
  bool T::Deserialize(const ::sentrova::core::TBytes& Data) {                                                 \
    return ::sentrova::core::TRecordSerialization<T>::Deserialize(*this, Data);                               \
  }

// The public fields of an object: its own class's first, then each ancestor's,
// nearest first. TSafeString fields travel in plain; object fields through the
// object's own Serialize and Deserialize (the loader creates no object).
class TClassSerialization {
public:
  TClassSerialization() = delete;

  template <class C>
  static bool SaveClassParams(const C& ClassData, TCommParams& Params,
                              const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    try {
      detail::SaveFields(ClassData, Params, UnsupportedFieldTypeProc, TSerializerStyle::Class);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  template <class C>
  static bool LoadClassParams(C& ClassData, TCommParams& Params,
                              const TUnsupportedFieldTypeProc& UnsupportedFieldTypeProc = {}) {
    try {
      detail::LoadFields(ClassData, Params, UnsupportedFieldTypeProc, TSerializerStyle::Class);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

// The C++ class name without its namespaces ("TCommCommandOK").
std::string UnqualifiedClassName(const std::type_info& type);

// Base of objects that store themselves as one block. SaveParams and
// LoadParams answer false here; descendants override them.
class TSerializableObject {
public:
  TSerializableObject() = default;
  TSerializableObject(const TSerializableObject&) = default;
  TSerializableObject& operator=(const TSerializableObject&) = default;
  virtual ~TSerializableObject() = default;

  virtual bool SaveParams(TCommParams& Params) { return false; }
  virtual bool LoadParams(TCommParams& Params) { return false; }
  // The block of a fresh set filled by SaveParams (its answer not examined).
  virtual TBytes Serialize();
  // LoadParams from the set parsed out of Data, whether Data parses or not.
  virtual bool Deserialize(const TBytes& Data);

  // The name object lists store beside the item's block.
  virtual std::string ClassName() const { return UnqualifiedClassName(typeid(*this)); }
};

}  // namespace sentrova::core
