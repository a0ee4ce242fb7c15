// The network layer's HTTP client and pooled sockets under load, for
// bench/http-client.sh (which puts each figure beside nginx's and wrk's):
//
//   http-client-bench get URL SECONDS MODE
//       GETs of URL over one Keep-Alive connection, one after the other, each
//       sent from the previous one's response, for SECONDS; MODE "normal"
//       (stand-alone socket) or "threaded" (socket thread on the pool).
//       Prints "requests N seconds S rps R".
//   http-client-bench idle HOST PORT COUNT
//       COUNT pooled TCP sockets (the "Socket Pool TCP" pool) connected to
//       HOST:PORT and left idle; prints the process's resident memory and
//       thread count before and after: "before rss_kib A threads T after
//       rss_kib B threads U sockets COUNT".

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http/HTTPProtocol.h"
#include "net/exec/SharedTimer.h"
#include "net/socket/Sockets.h"
#include "net/socket/TCPSocketThread.h"
#include "platform/MessageQueue.h"

using namespace sentrova;

namespace {

long StatusValue(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

int Get(const std::string& url, int seconds, bool threaded) {
  net::THTTPProtocol client(threaded ? net::hsThreaded : net::hsNormal);
  client.SetConnectionMode(1);
  // hsThreaded: the events run on the "Socket Thread" scheduler; done hands
  // the counts over to this thread.
  long requests = 0;
  long failures = 0;
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  client.OnResponse = [&](net::THTTPProtocol* sender, const net::THTTPMessage& message, const net::THTTPResponseData&,
                          int kind) {
    if (kind == 0 || message.StatusCode() != 200) ++failures;
    ++requests;
    if (std::chrono::steady_clock::now() >= end) {
      done = true;
      return;
    }
    sender->Get(url);
  };
  client.Get(url);
  const auto queue = platform::ThreadMessageQueue::Current();
  while (!done) queue->WaitAndProcess(std::chrono::milliseconds(100));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("requests %ld seconds %.2f rps %.0f failures %ld\n", requests, elapsed, requests / elapsed, failures);
  return failures == 0 ? 0 : 1;
}

int Idle(const std::string& host, const std::string& port, int count) {
  net::TThreadedSocketPool* pool = net::GetTCPSocketPool();
  // Warm up what one socket needs once per process (the pool's loop, OpenSSL
  // and the allocator's arenas), so that the figures are per socket.
  std::atomic<int> connected{0};
  std::atomic<int> failed{0};
  auto make = [&] {
    auto socket = std::make_unique<net::TTCPSocket>(pool);
    socket->OnConnected = [&](net::TBaseSocket*, std::uint16_t error) { ++(error == 0 ? connected : failed); };
    socket->SetAddr(host);
    socket->SetPort(port);
    socket->Connect();
    return socket;
  };
  std::vector<std::unique_ptr<net::TTCPSocket>> sockets;
  sockets.push_back(make());
  while (connected + failed < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rssBefore = StatusValue("VmRSS");
  const long threadsBefore = StatusValue("Threads");
  for (int i = 0; i < count; ++i) sockets.push_back(make());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (connected + failed < count + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // idle
  const long rssAfter = StatusValue("VmRSS");
  const long threadsAfter = StatusValue("Threads");
  std::printf("before rss_kib %ld threads %ld after rss_kib %ld threads %ld sockets %d failed %d\n", rssBefore,
              threadsBefore, rssAfter, threadsAfter, connected.load() - 1, failed.load());
  sockets.clear();
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const std::string command = argc > 1 ? argv[1] : "";
  net::CreateSocketPoolGlobals();
  net::CreateSharedTimerGlobals();
  int result = 2;
  if (command == "get" && argc == 5) {
    result = Get(argv[2], std::stoi(argv[3]), std::string(argv[4]) == "threaded");
  } else if (command == "idle" && argc == 5) {
    result = Idle(argv[2], argv[3], std::stoi(argv[4]));
  } else {
    std::fprintf(stderr, "usage: http-client-bench get URL SECONDS normal|threaded | idle HOST PORT COUNT\n");
  }
  net::FreeSharedTimerGlobals();
  net::FreeSocketPoolGlobals();
  return result;
}
