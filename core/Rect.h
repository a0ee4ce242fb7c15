#pragma once
// TRect, the rectangle of the class library (left, top, right, bottom, each a
// signed 32-bit value), and its stored form: one TCommParams block with the
// Integer values "Left", "Top", "Right" and "Bottom", the way records are
// stored field by field.

#include <boost/describe/class.hpp>

#include <cstdint>

#include "core/Bytes.h"

namespace sentrova::core {

struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  bool operator==(const TRect&) const = default;
};
// Described, so that a record holding a rectangle stores it through the record
// serialiser as the same block SerializeRect writes.
BOOST_DESCRIBE_STRUCT(TRect, (), (Left, Top, Right, Bottom))

// The block of the four fields.
TBytes SerializeRect(const TRect& rect);
// Reads the four fields back. A block that does not parse reads as empty; every
// field is required, so a missing or mistyped one answers false (the fields
// read before it are kept). Never throws.
bool DeserializeRect(TRect& rect, const TBytes& data);

}  // namespace sentrova::core
