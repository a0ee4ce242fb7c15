/*
 * Serves a fake FTP control connection, one client at a time, on a single thread. Run accepts
 * connections and Serve sends a greeting and splits the input into lines. Each line is recorded
 * under Lock and answered by FtpAnswerTo from its verb. The destructor sets Stopping and shuts
 * down the listener. Serve polls every 100 ms and Run checks Stopping after a failed accept, so
 * both notice the stop.
 */
#include "tests/peers/FtpCommandPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/AsciiText.h"
#include "tests/peers/LoopbackListener.h"

namespace sentrova::testing {

namespace {

// The answer to one command line: its verb decides.
std::string FtpAnswerTo(std::string_view line) {
  // The verb is the text before the first space, or the whole line when there is none, so "PWD"
  // and "pwd" both give "pwd".
  const std::string verb = platform::ToLowerAscii(line.substr(0, line.find(' ')));
  if (verb == "user") return "331 Password required.\r\n";
  if (verb == "pass") return "230 Logged in.\r\n";
  if (verb == "pwd") return "257 \"/\" is the current folder.\r\n";
  if (verb == "cwd") return "250 Folder changed.\r\n";
  if (verb == "type") return "200 Type set.\r\n";
  if (verb == "quit") return "221 Goodbye.\r\n";
  return "502 Command not implemented.\r\n";
}

}  // namespace

struct FtpCommandPeer::Impl {
  int Listener = -1;
  std::uint16_t BoundPort = 0;
  std::thread Server;

  mutable std::mutex Lock;
  std::vector<std::string> Seen;
  std::size_t Accepted = 0;
  bool Stopping = false;

  bool Stopped() const {
    std::lock_guard guard(Lock);
    return Stopping;
  }

  bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a closed client into an error instead of SIGPIPE. A failed or zero-byte
      // send ends the connection.
      const ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }

  void Serve(int fd) {
    std::string pending;
    bool open = SendAll(fd, "220 Command peer ready.\r\n");
    char buffer[4096];
    while (open && !Stopped()) {
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled < 0 && errno != EINTR) break;
      if (polled <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      // CR and LF each end a line; the empty line between the two of a CR LF
      // is no command.
      for (std::size_t end; open && (end = pending.find_first_of("\r\n")) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.empty()) continue;
        {
          std::lock_guard guard(Lock);
          Seen.push_back(line);
        }
        // The connection closes after answering a line that matches QUIT exactly by SameTextAscii.
        // A failed send also closes it.
        open = SendAll(fd, FtpAnswerTo(line)) && !platform::SameTextAscii(line, "QUIT");
      }
    }
    ::close(fd);
  }

  void Run() {
    for (;;) {
      const int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // After the destructor's shutdown, accept fails, and Stopping separates that from an
        // ordinary error.
        if (Stopped()) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      {
        std::lock_guard guard(Lock);
        ++Accepted;
      }
      // Serving inline is what makes connections go one at a time. A second client waits in the
      // backlog.
      Serve(fd);
    }
  }
};

FtpCommandPeer::FtpCommandPeer() : State(std::make_unique<Impl>()) {
  State->Listener = ListenLoopback(State->BoundPort);
  // A raw Impl pointer is enough, because State outlives the thread, which is joined in the
  // destructor.
  State->Server = std::thread([state = State.get()] { state->Run(); });
}

FtpCommandPeer::~FtpCommandPeer() {
  {
    std::lock_guard guard(State->Lock);
    State->Stopping = true;
  }
  ::shutdown(State->Listener, SHUT_RDWR);  // wakes the accept
  // The join comes before the close, so the descriptor cannot be reused while the thread still
  // uses it.
  State->Server.join();
  ::close(State->Listener);
}

std::uint16_t FtpCommandPeer::Port() const { return State->BoundPort; }

std::vector<std::string> FtpCommandPeer::Commands() const {
  std::lock_guard guard(State->Lock);
  return State->Seen;
}

std::size_t FtpCommandPeer::Connections() const {
  std::lock_guard guard(State->Lock);
  return State->Accepted;
}

}  // namespace sentrova::testing
