#pragma once
// Who sends, as the HTTP server layer shares out what its clients hold (the
// slots at its connection cap, HttpServerWaiters; the handler threads,
// HttpHandlerQueue): an IPv4 address whole, an IPv6 one by its /64 prefix
// (the network one host is given, whose every address it may use at will),
// as 16 bytes of IPv6 (an IPv4 address mapped).

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace sentrova::platform {

struct HttpPeerKey {
  std::array<unsigned char, 16> Bytes{};
  bool operator==(const HttpPeerKey&) const = default;
};

// The key of an address given by its bytes in network order: 4 for IPv4, 16
// for IPv6 (an IPv4-mapped one counts as its IPv4 address). Other sizes give
// the key of no address (all zero).
HttpPeerKey MakeHttpPeerKey(std::span<const unsigned char> address);

// Whether 16 bytes of IPv6 hold an IPv4 address mapped (::ffff:a.b.c.d).
bool IsIPv4Mapped(std::span<const unsigned char, 16> address);

// The sender a key names, as text: an IPv4 address dotted ("192.0.2.7"), an
// IPv6 one by its /64 ("2001:db8:1:2::/64").
std::string HttpPeerKeyText(const HttpPeerKey& key);

// FNV-1a over the 16 bytes: the maps hold the senders of the moment, and a
// sender cannot choose its address freely enough to aim at one bucket beyond
// what its share already bounds.
struct HttpPeerKeyHash {
  std::size_t operator()(const HttpPeerKey& key) const noexcept;
};

}  // namespace sentrova::platform
