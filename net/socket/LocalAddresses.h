#pragma once
// The machine's own IPv4 addresses, for listeners that join a multicast group
// on every interface. Any thread.

#include <string>
#include <vector>

namespace sentrova::net {

// Dotted-decimal texts of the IPv4 addresses of the interfaces that are up,
// loopback included, in the system's order without repeats; empty when the
// system lists none or the list cannot be read.
std::vector<std::string> LocalIPv4Addresses();

}  // namespace sentrova::net
