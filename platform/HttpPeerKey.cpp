/*
 * Turns an address into the 16-byte key by which senders are shared out: IPv4 goes into its
 * IPv4-mapped form, and IPv6 keeps only its first 8 bytes unless it is itself IPv4-mapped; the
 * text form and the hash read those bytes back.
 */
#include "platform/HttpPeerKey.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>

namespace sentrova::platform {

HttpPeerKey MakeHttpPeerKey(std::span<const unsigned char> address) {
  HttpPeerKey key;
  auto& bytes = key.Bytes;
  if (address.size() == 4) {
    bytes[10] = bytes[11] = 0xff;
    std::copy(address.begin(), address.end(), bytes.begin() + 12);
  } else if (address.size() == 16) {
    const bool mapped = IsIPv4Mapped(address.first<16>());
    // A host is given a /64 and picks its addresses in it as it likes: the
    // prefix is the sender.
    std::copy(address.begin(), address.begin() + (mapped ? 16 : 8), bytes.begin());
  }
  return key;
}

bool IsIPv4Mapped(std::span<const unsigned char, 16> address) {
  return std::all_of(address.begin(), address.begin() + 10, [](unsigned char b) { return b == 0; }) &&
         address[10] == 0xff && address[11] == 0xff;
}

std::string HttpPeerKeyText(const HttpPeerKey& key) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsIPv4Mapped(key.Bytes)) {
    ::inet_ntop(AF_INET, key.Bytes.data() + 12, text, sizeof text);
    return text;
  }
  ::inet_ntop(AF_INET6, key.Bytes.data(), text, sizeof text);
  return std::string(text) + "/64";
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
