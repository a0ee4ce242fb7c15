#pragma once
// Small value records shared across the system: TDUID, the 16-byte identifier
// of every system object with its 36-character text form; TLatLngValue, one
// coordinate; TScale and TVirtualIOData, which write themselves into a
// caller's TCommParams under a key prefix; TLPRValueWithConfidence<T>, a
// recognised value with its confidence.
//
// All are plain values, copied freely; any thread may use its own copies.

#include <boost/describe/class.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/Bytes.h"

namespace sentrova::core {

class TCommParams;

// 16 bytes laid out like a GUID: a 32-bit value in bytes 0..3, two 16-bit
// values in bytes 4..5 and 6..7 (all little-endian), and eight single bytes
// 8..15. The bytes are kept in that storage order whatever the host, so
// ToBytes and FromBytes are plain copies. All zero is the empty identifier.
struct TDUID {
  std::array<std::uint8_t, 16> Bytes{};

  // The identifier FromString makes of the text (all zero for bad text).
  static TDUID CreateNew(std::string_view duid);
  static TDUID Empty() { return TDUID(); }

  void Clear() { Bytes.fill(0); }
  bool IsEmpty() const;

  // 36 characters, upper-case hexadecimal, groups 8-4-4-4-12: the 32-bit value,
  // the two 16-bit values, bytes 8..9, bytes 10..15.
  std::string ToString() const;

  // Parses the text form, digits in either case. Sets all bytes to zero first;
  // false unless the text is exactly 36 characters (UTF-16 code units) with all
  // 32 digits and the 4 dashes in place. Decoding goes pair by pair in text
  // order and stops at the first bad character: the bytes decoded before it
  // keep their values, the rest stay zero.
  bool FromString(std::string_view duid);

  TBytes ToBytes() const;
  // Zeroes the identifier; then copies exactly 16 bytes and answers true, or
  // answers false for any other length.
  bool FromBytes(const TBytes& bytes);

  // Equality is all 16 bytes equal; the order is that of the bytes, which
  // means nothing but lets identifiers key ordered containers.
  friend bool operator==(const TDUID&, const TDUID&) = default;
  friend auto operator<=>(const TDUID&, const TDUID&) = default;
};

// A latitude or a longitude, held as one IEEE single (4 bytes).
class TLatLngValue {
public:
  constexpr TLatLngValue() = default;
  // Implicit both ways: the value is unchanged.
  constexpr TLatLngValue(float value) : FValue(value) {}
  constexpr operator float() const { return FValue; }
  constexpr float AsSingle() const { return FValue; }

  // A floating-point comparison: a NaN is unequal to everything.
  friend constexpr bool operator!=(float a, TLatLngValue b) { return a != b.FValue; }

private:
  float FValue = 0.0f;
};

// Described, so that a record holding a position stores it as a nested block
// of two Singles through the record serialiser.
struct TLatLngValues {
  TLatLngValue Lat;
  TLatLngValue Lng;
};
BOOST_DESCRIBE_STRUCT(TLatLngValues, (), (Lat, Lng))

struct TScale {
  std::int32_t Min = 0;
  std::int32_t Max = 0;

  // Appends Integer parameters prefix + "Min" and prefix + "Max", in this order.
  void SaveParams(TCommParams& params, std::string_view prefix) const;
  // Reads both with the current values as defaults: a missing or differently
  // typed parameter leaves the field as it was. A set holding a name twice
  // (ignoring case) throws its duplicate-name error, as every lookup does.
  void ReadParams(TCommParams& params, std::string_view prefix);
};

struct TVirtualIOData {
  std::int32_t DigitalPortCount = 0;
  std::int8_t DigitalPortState = 0;  // a signed 8-bit state code

  // Appends Integer parameters prefix + "DigitalPortCount" and
  // prefix + "DigitalPortState" (the state code extended with its sign).
  void SaveParams(TCommParams& params, std::string_view prefix) const;
  // prefix + "DigitalPortCount" with the default 0 and prefix +
  // "DigitalPortState" with the default 1, whose low 8 bits become the state
  // code. Duplicate names throw as for TScale.
  void ReadParams(TCommParams& params, std::string_view prefix);
};

// A recognised value with its confidence; used with std::string and with
// std::int32_t values.
template <class T>
struct TLPRValueWithConfidence {
  T Value{};
  float Confidence = 0.0f;

  TLPRValueWithConfidence() = default;
  TLPRValueWithConfidence(T aValue, float aConfidence) : Value(std::move(aValue)), Confidence(aConfidence) {}
  // The record constructor under its own name.
  static TLPRValueWithConfidence Create(T aValue, float aConfidence) {
    return TLPRValueWithConfidence(std::move(aValue), aConfidence);
  }
};

}  // namespace sentrova::core
