/*
 * Serves one scripted HTTP exchange per connection, one connection at a time. Run accepts and
 * Serve reads a whole request, records it in Seen and plays a copy of the Steps set by Answer.
 * Those steps send bytes, pause, repeat bytes until the client goes, or reset the connection. Lock
 * guards Steps, Seen and Stopping. Changed wakes WaitForRequests when a request is recorded and
 * wakes Pause when the destructor stops the peer. Every blocking wait polls in 100 ms slices, so a
 * stop is seen promptly.
 */
#include "tests/peers/RawHttpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/AsciiText.h"

namespace sentrova::testing {

namespace {

// The Content-Length a request head names; 0 when none.
std::size_t DeclaredLength(std::string_view head) {
  // The scan starts after the first CRLF, so the request line is never taken for a header.
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    const std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        platform::SameTextAscii(platform::TrimBlanks(line.substr(0, colon)), "Content-Length")) {
      // "POST / HTTP/1.1\r\nContent-Length: 5\r\n" yields 5. A value that is not a number yields
      // 0.
      return std::strtoull(std::string(platform::TrimBlanks(line.substr(colon + 1))).c_str(), nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

struct RawHttpPeer::Impl {
  int Listener = -1;
  std::uint16_t BoundPort = 0;
  std::thread Server;

  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  std::vector<RawStep> Steps;
  std::vector<std::string> Seen;
  bool Stopping = false;

  // Waits up to length, or until the peer stops; false when it stops.
  bool Pause(std::chrono::milliseconds length) {
    std::unique_lock guard(Lock);
    return !Changed.wait_for(guard, length, [this] { return Stopping; });
  }

  // Reads one request (head, then the body its length names); false when the
  // client went first or the peer stops.
  bool ReadRequest(int fd, std::string& request) {
    char buffer[16 * 1024];
    // Stays npos until the blank line ending the head arrives, because only then is the total
    // length known.
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || request.size() < wanted) {
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      {
        std::lock_guard guard(Lock);
        if (Stopping) return false;
      }
      if (polled <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      // Bytes already read stay in request, and Serve records them even when the client leaves
      // early.
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
      if (wanted == std::string::npos) {
        const auto end = request.find("\r\n\r\n");
        // If the CRLF CRLF starts at offset 40 and the length is 5, wanted is 40 + 4 + 5 = 49
        // bytes. The head is passed with its final CRLF, so its last header is scanned too.
        if (end != std::string::npos) wanted = end + 4 + DeclaredLength(std::string_view(request).substr(0, end + 2));
      }
    }
    return true;
  }

  // Sends bytes whole; false when the client went first or the peer stops
  // (a client that takes nothing does not hold the peer's stop).
  bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd ready{fd, POLLOUT, 0};
      const int polled = ::poll(&ready, 1, 100);
      {
        std::lock_guard guard(Lock);
        if (Stopping) return false;
      }
      if (polled < 0 && errno != EINTR) return false;
      if (polled <= 0) continue;
      // MSG_DONTWAIT keeps a full socket buffer from blocking, so Stopping is still checked every
      // 100 ms.
      const ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (wrote <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }

  void Serve(int fd) {
    std::string request;
    const bool read = ReadRequest(fd, request);
    std::vector<RawStep> steps;
    {
      std::lock_guard guard(Lock);
      // An incomplete request is recorded as well, but it gets no answer.
      if (!request.empty()) Seen.push_back(request);
      // Steps are copied so that Answer can change them while this connection is served.
      steps = Steps;
    }
    Changed.notify_all();
    bool reset = false;
    if (read) {
      for (const RawStep& step : steps) {
        // A stop during a Pause abandons the remaining steps.
        if (step.What == RawStep::Kind::Pause && !Pause(step.Length)) break;
        if (step.What == RawStep::Kind::Reset) {
          reset = true;
          break;
        }
        if (step.What == RawStep::Kind::Repeat) {
          // Repeat sends its bytes until a send fails. Empty bytes skip it, and either way it is
          // the last step.
          while (!step.Bytes.empty() && SendAll(fd, step.Bytes)) {
          }
          break;  // the client has gone
        }
        // Each step that is neither Reset nor Repeat sends its Bytes here, a Pause after its wait.
        // A failed send does not stop the later steps.
        SendAll(fd, step.Bytes);
      }
    }
    if (reset) {
      // A zero linger time makes the close reset the connection instead of ending it normally.
      const linger abortive{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(fd);
  }

  void Run() {
    for (;;) {
      const int fd = ::accept(Listener, nullptr, nullptr);
      if (fd < 0) {
        std::lock_guard guard(Lock);
        if (Stopping) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Serve(fd);
    }
  }
};

RawHttpPeer::RawHttpPeer() : State(std::make_unique<Impl>()) {
  State->Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (State->Listener < 0 || ::bind(State->Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(State->Listener, 64) != 0 ||
      ::getsockname(State->Listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (State->Listener >= 0) ::close(State->Listener);
    throw std::runtime_error("the raw peer cannot listen");
  }
  State->BoundPort = ntohs(address.sin_port);
  State->Server = std::thread([state = State.get()] { state->Run(); });
}

RawHttpPeer::~RawHttpPeer() {
  {
    std::lock_guard guard(State->Lock);
    // Stopping is set before the notify and the shutdown, so Pause, the poll loops and Run all see
    // it once they wake.
    State->Stopping = true;
  }
  State->Changed.notify_all();
  ::shutdown(State->Listener, SHUT_RDWR);  // wakes the accept
  State->Server.join();
  ::close(State->Listener);
}

std::uint16_t RawHttpPeer::Port() const { return State->BoundPort; }

std::string RawHttpPeer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(State->BoundPort) + std::string(path);
}

void RawHttpPeer::Answer(std::vector<RawStep> steps) {
  std::lock_guard guard(State->Lock);
  State->Steps = std::move(steps);
}

std::vector<std::string> RawHttpPeer::Requests() const {
  std::lock_guard guard(State->Lock);
  return State->Seen;
}

bool RawHttpPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(State->Lock);
  // This counts Seen, so the count starts over after ClearRequests.
  return State->Changed.wait_for(guard, timeout, [&] { return State->Seen.size() >= count; });
}

void RawHttpPeer::ClearRequests() {
  std::lock_guard guard(State->Lock);
  State->Seen.clear();
}

}  // namespace sentrova::testing
