#pragma once
// One immutable byte block shared by reference: a video frame travels as one
// from the driver's input to the socket's write queue, each holder keeping it
// alive, none copying it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Bytes.h"

namespace sentrova::core {

using TSharedBytes = std::shared_ptr<const TBytes>;

// A block holding a copy of len bytes at data (an empty block for none).
inline TSharedBytes MakeSharedBytes(const void* data, std::size_t len) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::make_shared<const TBytes>(bytes, bytes + (data == nullptr ? 0 : len));
}

inline TSharedBytes MakeSharedBytes(TBytes bytes) { return std::make_shared<const TBytes>(std::move(bytes)); }

}  // namespace sentrova::core
