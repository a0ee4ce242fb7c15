#pragma once
// The byte block type used wherever the system passes raw bytes (message
// blocks, ciphers, key stores, file contents).

#include <cstdint>
#include <vector>

namespace sentrova::core {

using TBytes = std::vector<std::uint8_t>;

}  // namespace sentrova::core
