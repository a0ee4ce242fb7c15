// The look at a TLS connection's first record (see HttpServerTransport.h).

#include "platform/HttpServerTransport.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace sentrova::platform::http_server {

std::size_t FirstTlsRecordWanted(int fd) {
  constexpr unsigned char kHandshakeRecord = 0x16;
  constexpr std::size_t kHeader = 5;
  // The largest record a hello may come in (TLS's bound on a record's plain
  // text, with room for what a compressed one may add).
  constexpr std::size_t kLargestRecord = 16384 + 2048;
  unsigned char header[kHeader];
  const ssize_t got = ::recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 1 : 0;
  if (got == 0 || header[0] != kHandshakeRecord) return 0;
  std::size_t wanted = kHeader;
  if (got == static_cast<ssize_t>(sizeof header)) {
    const std::size_t length = (std::size_t{header[3]} << 8) | header[4];
    if (length > kLargestRecord) return 0;
    wanted += length;
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0 || static_cast<std::size_t>(available) >= wanted) return 0;
  }
  // A client that has closed its side sends no more: its end goes to the
  // handshake now rather than at the head's deadline.
  return ClientHasClosed(fd) ? 0 : wanted;
}

void SetReadLowWater(int fd, std::size_t bytes) {
  const int value = static_cast<int>(bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

bool ConnectionBroken(int fd) {
  pollfd look{fd, 0, 0};
  return ::poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLERR)) != 0;
}

bool ClientHasClosed(int fd) {
  pollfd look{fd, POLLRDHUP, 0};
  return ::poll(&look, 1, 0) > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace sentrova::platform::http_server
