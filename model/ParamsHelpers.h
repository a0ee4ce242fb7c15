#pragma once
// Small pieces that the command units of the object model share when they
// write and read their own params: identifiers held as 16 bytes, list blocks
// carried zlib-compressed, and the required / optional reads of the hand-written
// loaders. Plain functions without state; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DUID.h"

namespace sentrova::model {

// Bytes Name = the identifier's 16 bytes.
void SaveDUIDParam(core::TCommParams& Params, std::string_view Name, const core::TDUID& Value);
// A required identifier: false unless Name is Bytes of exactly 16 (Value is
// then the empty identifier, or unchanged when Name is missing or mistyped).
bool ReadExactDUIDParam(core::TCommParams& Params, std::string_view Name, core::TDUID& Value);
// An optional identifier: the empty one when Name is missing, mistyped or not
// 16 bytes long.
core::TDUID ReadOptionalDUIDParam(core::TCommParams& Params, std::string_view Name);

// Bytes Name = the zlib stream of Block (the compressed list forms).
void SaveCompressedParam(core::TCommParams& Params, std::string_view Name, const core::TBytes& Block);
// The inflated bytes of Bytes Name; empty when it is missing, mistyped or does
// not inflate (a block read from them is then an empty one), and when the
// block they hold is beyond core::InflatedBlockBounds of core's default cap.
core::TBytes ReadCompressedParam(core::TCommParams& Params, std::string_view Name);

// A compressed value from a peer, inflated through core's capped routine:
// true with Block empty when Name is missing or not Bytes (an empty list);
// true with the inflated bytes; false, Block empty, when the value is there but
// is not a whole zlib stream, would inflate to more than MaxSize bytes, or
// holds a block beyond core::InflatedBlockBounds(MaxSize) (more values, or
// values taking more memory, than a list of that size may make: checked
// before any of them is made).
bool ReadCompressedBlock(core::TCommParams& Params, std::string_view Name, core::TBytes& Block, std::size_t MaxSize);

// A required Integer: false, Value unchanged, when Name is missing or mistyped.
bool ReadRequiredInteger(core::TCommParams& Params, std::string_view Name, std::int32_t& Value);

// A required String: false, Value unchanged, when Name is missing or mistyped.
bool ReadRequiredString(core::TCommParams& Params, std::string_view Name, std::string& Value);

// A required enumeration held as its ordinal: the low byte(s) of the Integer.
template <class E>
bool ReadRequiredOrdinal(core::TCommParams& Params, std::string_view Name, E& Value) {
  std::int32_t ordinal = 0;
  if (!ReadRequiredInteger(Params, Name, ordinal)) return false;
  Value = static_cast<E>(static_cast<std::underlying_type_t<E>>(ordinal));
  return true;
}

}  // namespace sentrova::model
