#pragma once
// What the recognition network tests share: a raw loopback peer that records
// the bytes it receives and sends what the test gives it, the command classes
// a test needs registered, and frame bytes written by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/CommCommand.h"
#include "recognition/commands/AnalyticsNetworkCommands.h"
#include "recognition/commands/LPRNetworkCommands.h"
#include "tests/peers/LoopbackListener.h"

namespace sentrova::testing {

// A probe command of the tests: an Integer "Value" in the class form.
class TCommCommandTestProbe : public core::TCommCommand {
public:
  std::int32_t Value = 0;
  SENTROVA_COMM_COMMAND(TCommCommandTestProbe, (core::TCommCommand), (Value))
};

// Registers the probe (once per process; the command map may have been
// released by another test of the same run).
inline void EnsureProbeRegistered() {
  if (core::LocateCommCommandClass("TCommCommandTestProbe") == nullptr) {
    core::RegisterCommCommand(core::CommandClassOf<TCommCommandTestProbe>());
  }
}

// Registers the plate-recognition network commands unless they are there
// (the command map may have been released by another test of the same run).
inline void EnsureLPRNetworkCommandsRegistered() {
  if (core::LocateCommCommandClass("TCommCommandLPRLoginRequired") == nullptr) {
    recognition::RegisterLPRNetworkCommands();
  }
}

// The same for the analytics network commands.
inline void EnsureAnalyticsNetworkCommandsRegistered() {
  if (core::LocateCommCommandClass("TCommCommandAnalyticsLoginRequired") == nullptr) {
    recognition::RegisterAnalyticsNetworkCommands();
  }
}

// Frame bytes written by hand from the frame's rules (big-endian lengths).
inline std::vector<std::uint8_t> HandFrame(const std::string& name, const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> frame{0xD1, 0x51, 0xF0, 0x27};
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  be32(static_cast<std::uint32_t>(14 + name.size() + block.size() - 8));
  frame.push_back(1);
  frame.push_back(static_cast<std::uint8_t>(name.size()));
  frame.insert(frame.end(), name.begin(), name.end());
  be32(static_cast<std::uint32_t>(block.size()));
  frame.insert(frame.end(), block.begin(), block.end());
  return frame;
}

// The frame our encoder writes for command, to compare with HandFrame.
inline std::vector<std::uint8_t> FrameOf(core::TCommCommand& command) {
  core::TBytes frame;
  core::EncodeCommandFrame(command.ClassName(), &command.GetParams(), frame);
  return frame;
}

// One loopback TCP listener: records every byte its connections send, sends
// bytes to the newest connection, closes connections on request.
class CapturePeer {
public:
  CapturePeer() {
    Listener = ListenLoopback(ListenPort, 16);
    Acceptor = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard guard(Lock);
        Fds.push_back(fd);
        ++Accepted;
        Readers.emplace_back([this, fd] {
          std::uint8_t chunk[4096];
          for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            std::lock_guard guard(Lock);
            Received.insert(Received.end(), chunk, chunk + got);
          }
          ++Ended;
        });
      }
    });
  }
  ~CapturePeer() {
    ::shutdown(Listener, SHUT_RDWR);
    ::close(Listener);
    Acceptor.join();
    CloseAll();
    for (auto& reader : Readers) reader.join();
    for (int fd : Fds) ::close(fd);
  }
  CapturePeer(const CapturePeer&) = delete;
  CapturePeer& operator=(const CapturePeer&) = delete;

  std::uint16_t Port() const { return ListenPort; }
  int AcceptedCount() const { return Accepted.load(); }
  int EndedCount() const { return Ended.load(); }
  std::vector<std::uint8_t> Bytes() const {
    std::lock_guard guard(Lock);
    return Received;
  }
  std::size_t Size() const {
    std::lock_guard guard(Lock);
    return Received.size();
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard guard(Lock);
    if (Fds.empty()) throw std::runtime_error("capture peer: nobody connected");
    ::send(Fds.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void CloseAll() {
    std::lock_guard guard(Lock);
    for (int fd : Fds) ::shutdown(fd, SHUT_RDWR);
  }

private:
  int Listener = -1;
  std::uint16_t ListenPort = 0;
  mutable std::mutex Lock;
  std::vector<int> Fds;
  std::vector<std::thread> Readers;
  std::vector<std::uint8_t> Received;
  std::atomic<int> Accepted{0};
  std::atomic<int> Ended{0};
  std::thread Acceptor;
};

// A loopback port nothing listens on (bound, then closed).
inline std::uint16_t RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace sentrova::testing
