#include "platform/HttpPeerKey.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sentrova::platform {

HttpPeerKey MakeHttpPeerKey(std::span<const unsigned char> address) {
  HttpPeerKey key;
  auto& bytes = key.Bytes;
  if (address.size() == 4) {
    bytes[10] = bytes[11] = 0xff;
    std::copy(address.begin(), address.end(), bytes.begin() + 12);
  } else if (address.size() == 16) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool mapped = std::memcmp(address.data(), kMapped, sizeof kMapped) == 0;
    // A host is given a /64 and picks its addresses in it as it likes: the
    // prefix is the sender.
    std::copy(address.begin(), address.begin() + (mapped ? 16 : 8), bytes.begin());
  }
  return key;
}

std::size_t HttpPeerKeyHash::operator()(const HttpPeerKey& key) const noexcept {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char byte : key.Bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace sentrova::platform
