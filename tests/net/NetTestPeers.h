#pragma once
// Peers and process-wide set-up for the network transport's tests.
//
//   - NetGlobalsScope: the transport's process-wide objects the tests need
//     (the socket pools, the "Socket Thread" and shared-timer schedulers),
//     made and freed around one test.
//   - EchoPeer: a plain TCP server on 127.0.0.1 run by threads of the test
//     (echoes, or answers a fixed text and closes, or stays silent).
//   - ScriptPeer: a Python peer from tests/net/peers, run by /usr/bin/python3;
//     it prints one line "port N [key value ...]" once it listens.
//   - RunSenders: threads that send on one socket at once, each its own
//     letter, and the check that every send arrived in one piece.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Buffer.h"
#include "net/exec/SharedTimer.h"
#include "net/socket/Sockets.h"
#include "net/socket/TCPSocketThread.h"
#include "tests/peers/LoopbackListener.h"

extern char** environ;

namespace sentrova::testing {

// The socket pools, the "Socket Thread" scheduler and the shared-timer
// scheduler for the length of a test, as the start-up and shutdown routines
// make and free them.
class NetGlobalsScope {
public:
  NetGlobalsScope() {
    net::CreateSocketPoolGlobals();
    net::CreateSharedTimerGlobals();
  }
  ~NetGlobalsScope() {
    net::FreeSharedTimerGlobals();
    net::FreeSocketPoolGlobals();
  }
  NetGlobalsScope(const NetGlobalsScope&) = delete;
  NetGlobalsScope& operator=(const NetGlobalsScope&) = delete;
};

enum class EchoMode { Echo, AnswerAndClose, Silent };

class EchoPeer {
public:
  explicit EchoPeer(EchoMode mode = EchoMode::Echo, std::string answer = {}) : Mode(mode), Answer(std::move(answer)) {
    Listener = ListenLoopback(ListenPort, 128);
    Acceptor = std::thread([this] { AcceptLoop(); });
  }
  ~EchoPeer() {
    Stopping = true;
    ::shutdown(Listener, SHUT_RDWR);
    ::close(Listener);
    Acceptor.join();
    {
      std::lock_guard guard(Lock);
      for (int fd : Clients) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : Workers) thread.join();
  }
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  std::uint16_t Port() const { return ListenPort; }
  std::string PortText() const { return std::to_string(ListenPort); }
  int Accepted() const { return AcceptedCount.load(); }
  // The peer's threads that run now: the acceptor and one per client served.
  int RunningThreads() const { return 1 + Serving.load(); }
  std::uint64_t BytesEchoed() const { return Echoed.load(); }

private:
  void AcceptLoop() {
    while (!Stopping) {
      const int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (Stopping) return;
        continue;
      }
      ++AcceptedCount;
      std::lock_guard guard(Lock);
      Clients.push_back(fd);
      Workers.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    ++Serving;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (Mode == EchoMode::AnswerAndClose) {
      ::send(fd, Answer.data(), Answer.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char sink[4096];
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
    } else {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (Mode == EchoMode::Silent) continue;
        ssize_t sent = 0;
        while (sent < n) {
          const ssize_t m = ::send(fd, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
          if (m <= 0) break;
          sent += m;
        }
        Echoed += static_cast<std::uint64_t>(n);
      }
    }
    ::close(fd);
    --Serving;
  }

  const EchoMode Mode;
  const std::string Answer;
  int Listener = -1;
  std::uint16_t ListenPort = 0;
  std::atomic<bool> Stopping{false};
  std::atomic<int> AcceptedCount{0};
  std::atomic<int> Serving{0};
  std::atomic<std::uint64_t> Echoed{0};
  std::thread Acceptor;
  std::mutex Lock;
  std::vector<int> Clients;
  std::vector<std::thread> Workers;
};

// The folder of the Python peers.
inline std::string NetPeersDir() { return std::string(PLATEWISE_NET_TESTS_DIR) + "/peers"; }

class ScriptPeer {
public:
  // Runs /usr/bin/python3 script args...; waits (30 s at most) for its first
  // line, "port N" followed by optional "key value" pairs.
  ScriptPeer(const std::string& script, std::vector<std::string> args) {
    std::vector<std::string> all = {"/usr/bin/python3", NetPeersDir() + "/" + script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    StdinFd = in[1];
    if (spawned != 0) {
      ::close(out[0]);
      Child = -1;
      throw std::runtime_error("cannot start " + script);
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    std::istringstream words(line);
    std::string key, value;
    while (words >> key >> value) Values[key] = value;
    if (Values.count("port") == 0) {
      Stop();
      throw std::runtime_error(script + " did not start");
    }
  }
  ~ScriptPeer() { Stop(); }
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  std::uint16_t Port() const { return static_cast<std::uint16_t>(std::stoi(Values.at("port"))); }
  std::string Value(const std::string& key) const {
    const auto found = Values.find(key);
    return found == Values.end() ? std::string() : found->second;
  }

private:
  void Stop() {
    if (StdinFd >= 0) ::close(StdinFd);
    StdinFd = -1;
    if (Child > 0) {
      ::kill(Child, SIGTERM);
      int status = 0;
      ::waitpid(Child, &status, 0);
      Child = -1;
    }
  }

  pid_t Child = -1;
  int StdinFd = -1;
  std::map<std::string, std::string> Values;
};

// This machine's name when it resolves to a loopback address (a host name
// that reaches a peer on loopback without being "localhost"); empty otherwise.
inline std::string LoopbackHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return {};
  const bool loopback =
      (ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  ::freeaddrinfo(found);
  const std::string text = name;
  if (!loopback || text == "localhost") return {};
  return text;
}

// Sends from several threads at once on one socket: thread t sends `sends`
// runs of ten letters 'A' + t. Joined by Join or the destructor.
class RunSenders {
public:
  RunSenders(net::TBaseSocket& socket, int threads, int sends) {
    for (int t = 0; t < threads; ++t) {
      Threads.emplace_back([&socket, t, sends] {
        const std::string run(10, static_cast<char>('A' + t));
        for (int i = 0; i < sends; ++i) socket.SendStr(run);
      });
    }
  }
  ~RunSenders() { Join(); }
  RunSenders(const RunSenders&) = delete;
  RunSenders& operator=(const RunSenders&) = delete;

  void Join() {
    for (auto& thread : Threads) {
      if (thread.joinable()) thread.join();
    }
  }

  // How many runs of each of threads letters all holds; empty when it is not
  // made of whole runs (a send cut or mixed with another).
  static std::vector<int> Runs(std::string_view all, int threads) {
    std::vector<int> runs(static_cast<std::size_t>(threads), 0);
    if (all.size() % 10 != 0) return {};
    for (std::size_t at = 0; at < all.size(); at += 10) {
      const int letter = all[at] - 'A';
      if (letter < 0 || letter >= threads || all.substr(at, 10) != std::string(10, all[at])) return {};
      ++runs[static_cast<std::size_t>(letter)];
    }
    return runs;
  }

private:
  std::vector<std::thread> Threads;
};

// What a TCP socket receives and how it ends, for the tests of a peer's close:
// every announcement is read into Received, and the close is noted in Events
// as "closed <error> after <bytes received by then>".
struct CloseRecord {
  core::TBuffer Received;
  std::vector<std::string> Events;

  void Hook(net::TTCPSocket& socket) {
    socket.OnDataAvailable = [this](net::TBaseSocket* sender, std::uint16_t) {
      static_cast<net::TTCPSocket*>(sender)->Receive(&Received);
    };
    socket.OnClosed = [this](net::TBaseSocket*, std::uint16_t error) {
      Events.push_back("closed " + std::to_string(error) + " after " + std::to_string(Received.Size()));
    };
  }
};

}  // namespace sentrova::testing
