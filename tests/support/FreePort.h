#pragma once
// A TCP port for a test's server to listen on.
//
// Tests run side by side in many processes, all opening connections, so a port
// picked by binding port 0 and releasing it can be taken again at once as the
// local port of someone's outgoing connection. Ports are therefore taken outside
// the range the kernel hands to outgoing connections (ip_local_port_range), are
// reserved among test processes by a lock on a file that this process holds until
// it ends, and are checked free with a bind like the servers' own.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace sentrova::testing {

namespace free_port_detail {

// Whether a listening socket could bind the port on every address right now.
inline bool Bindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Takes the port's lock for the rest of this process; false when another process
// (or an earlier call here) holds it. The descriptor stays open on purpose.
inline bool Reserve(const std::filesystem::path& folder, std::uint16_t port) {
  const std::string file = (folder / std::to_string(port)).string();
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

// The ports to choose from: below the outgoing range when there is room there,
// above it otherwise.
inline std::pair<std::uint16_t, std::uint16_t> Candidates() {
  unsigned low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  if (low > 12000) return {10000, static_cast<std::uint16_t>(low - 1)};
  if (high < 63000) return {static_cast<std::uint16_t>(high + 1), 65535};
  throw std::runtime_error("no port range outside the outgoing connections' range");
}

}  // namespace free_port_detail

inline std::uint16_t FreeTcpPort() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("sentrova-test-ports-" + std::to_string(::getuid()));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const auto [first, last] = free_port_detail::Candidates();
  const unsigned count = last - first + 1u;
  std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const unsigned start = random() % count;
  for (unsigned i = 0; i < count; ++i) {
    const auto port = static_cast<std::uint16_t>(first + (start + i) % count);
    if (free_port_detail::Reserve(folder, port) && free_port_detail::Bindable(port)) return port;
  }
  throw std::runtime_error("no free TCP port");
}

}  // namespace sentrova::testing
