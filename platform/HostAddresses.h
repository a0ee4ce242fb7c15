#pragma once
// The addresses a host name or address text resolves to, as a client that
// connects by name reads them (getaddrinfo).

#include <array>
#include <string>
#include <vector>

namespace sentrova::platform {

// An address as 16 bytes of IPv6, an IPv4 one mapped (::ffff:a.b.c.d).
using AddressBytes = std::array<unsigned char, 16>;

// Every address host resolves to for TCP, in the order the resolver gives
// them (the order a client connecting by name tries them). numericOnly reads
// host only as an address, in every form the resolver reads one (IPv4 in
// inet_aton's forms: 127.1, 0x7f000001, 2130706433; IPv6 text without
// brackets), and never asks a name server, so that it never blocks. Empty
// when host does not resolve; failure, when given, then says why in the
// resolver's words (gai_strerror's: "Name or service not known", "Temporary
// failure in name resolution"). Blocks unless numericOnly; any thread.
std::vector<AddressBytes> HostAddresses(const std::string& host, bool numericOnly, std::string* failure = nullptr);

// Whether a connection to address reaches this host whatever listens where:
// a loopback address (127.0.0.0/8, ::1), or an unspecified one (0.0.0.0,
// ::, which Linux connects to the host itself).
bool ReachesThisHost(const AddressBytes& address);

// address as text: IPv4 dotted, IPv6 in brackets ("[2001:db8::1]").
std::string AddressText(const AddressBytes& address);

}  // namespace sentrova::platform
