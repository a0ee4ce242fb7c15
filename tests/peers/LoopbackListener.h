#pragma once
// Loopback sockets for the tests' own peers: bound to 127.0.0.1 on a free
// port, close-on-exec. Header-only, so benchmarks that compile one peer's
// source alone can use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace sentrova::testing {

// A TCP socket bound to 127.0.0.1 on a free port; its descriptor, the port in
// Port. Throws std::runtime_error when it cannot.
inline int BindLoopback(std::uint16_t& Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to 127.0.0.1 failed");
  }
  Port = ntohs(address.sin_port);
  return fd;
}

// The same socket, listening with the backlog given.
inline int ListenLoopback(std::uint16_t& Port, int backlog = 64) {
  const int fd = BindLoopback(Port);
  if (::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("listen on 127.0.0.1 failed");
  }
  return fd;
}

}  // namespace sentrova::testing
