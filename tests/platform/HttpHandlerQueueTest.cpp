// The handler threads shared by who sends: the queue alone, and the server
// with a client from 127.0.0.2 that sends more than its share while another
// from 127.0.0.1 is served.

#include "platform/HttpHandlerQueue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/HttpServer.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/Waiting.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::Client;

HttpPeerKey HandlerQueueTestKey(const char* address) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, address, bytes) == 1) return MakeHttpPeerKey(std::span<const unsigned char>(bytes, 4));
  EXPECT_EQ(::inet_pton(AF_INET6, address, bytes), 1) << address;
  return MakeHttpPeerKey(bytes);
}

// Held requests wait until the test opens the gate, or the server stops (so
// that a failed check ends the test instead of hanging it), or their own
// request's stop comes.
class HandlerQueueTestGate {
public:
  void Wait(const std::stop_token& stop) {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, stop, [this] { return Opened; });
  }
  void Open() {
    {
      std::lock_guard lock(Mutex);
      Opened = true;
    }
    Changed.notify_all();
  }

private:
  std::mutex Mutex;
  std::condition_variable_any Changed;
  bool Opened = false;
};

std::unique_ptr<HttpServer> HandlerQueueTestServer(HttpServerConfig config, HttpHandler handler) {
  config.Bindings.push_back({.Port = 0, .Tls = false, .Address = "127.0.0.1"});
  auto server = std::make_unique<HttpServer>(std::move(config), std::move(handler));
  server->Start();
  return server;
}

std::string HandlerQueueTestGet(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

TEST(HttpHandlerQueue, SendersKeyByAddressAndIPv6ByItsPrefix) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"127.0.0.2", "::ffff:127.0.0.2", true},  // an IPv4 client on a dual-stack socket
      {"127.0.0.1", "127.0.0.2", false},
      {"2001:db8::1", "2001:db8::ffff:1:2", true},  // one /64: one host
      {"2001:db8::1", "2001:db8:0:1::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HandlerQueueTestKey(c.a) == HandlerQueueTestKey(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(HttpHandlerQueue, SendersTakeTurnsWithinTheirShareAndWhatWaitsIsBounded) {
  HttpHandlerQueue queue("queue test", {.ThreadsPerPeer = 1, .SpareThreads = 0, .QueuedPerPeer = 2, .Queued = 3});
  const HttpPeerKey a = HandlerQueueTestKey("10.0.0.1");
  const HttpPeerKey b = HandlerQueueTestKey("10.0.0.2");
  const HttpPeerKey c = HandlerQueueTestKey("10.0.0.3");
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto job = [&](std::string name, bool hold = false) {
    return std::function<void()>([&, name, hold] {
      if (hold) released.wait();
      std::lock_guard lock(mutex);
      ran.push_back(name);
    });
  };
  HttpHandlerQueue::Ticket ticket = 0;
  HttpHandlerQueue::Ticket a3 = 0;
  EXPECT_EQ(queue.Post(a, job("a1", true), ticket), HttpHandlerAdmission::Started);
  EXPECT_EQ(queue.Post(a, job("a2"), ticket), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.Post(a, job("a3"), a3), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.Post(a, job("a4"), ticket), HttpHandlerAdmission::PeerQueueFull);
  EXPECT_EQ(queue.Post(b, job("b1"), ticket), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.Post(c, job("c1"), ticket), HttpHandlerAdmission::QueueFull);
  EXPECT_TRUE(queue.Withdraw(a, a3));
  EXPECT_FALSE(queue.Withdraw(a, a3));
  EXPECT_EQ(queue.WaitingCount(), 2u);
  release.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.RunningCount() == 0 && queue.WaitingCount() == 0; }, 10s));
  // The thread a1 freed went to the sender whose turn it was, not to a1's.
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1", "a2"}));
  EXPECT_EQ(queue.ThreadCount(), 1u);
}

TEST(HttpHandlerQueue, AnotherAddressIsAnsweredWhileOneSendsMoreThanItsShare) {
  // Two threads a sender, one spare, two of its requests waiting: of six
  // held requests from 127.0.0.2, two run, two wait and two are refused.
  HttpServerConfig config;
  config.HandlerThreads = 2;
  HandlerQueueTestGate gate;
  std::atomic<int> held{0};
  auto server = HandlerQueueTestServer(config, [&](const HttpRequest& request, HttpResponse& response,
                                                   HttpConnection& connection) {
    if (request.Document == "/hold") {
      ++held;
      gate.Wait(connection.StopToken());
    }
    response.Body = request.Document + " from " + request.PeerAddress;
  });
  const std::uint16_t port = server->BoundPorts()[0];
  std::vector<std::unique_ptr<Client>> hostile;
  for (int i = 0; i < 6; ++i) {
    hostile.push_back(std::make_unique<Client>(port, "127.0.0.2"));
    ASSERT_TRUE(hostile.back()->Connected());
    ASSERT_TRUE(hostile.back()->Send(HandlerQueueTestGet("/hold")));
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return held == 2; }, 10s));
  const auto answered = [&] {
    int count = 0;
    for (auto& client : hostile) count += client->Readable() ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(testing::WaitUntil([&] { return answered() == 2; }, 10s)) << answered() << " answered";
  for (auto& client : hostile) {
    if (!client->Readable()) continue;
    const std::string answer = client->ReadToEnd();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_NE(answer.find("The server is busy: 2 requests from this address wait for a handler already"),
              std::string::npos)
        << answer;
  }

  for (int round = 0; round < 3; ++round) {
    Client other(port);
    ASSERT_TRUE(other.Send(HandlerQueueTestGet("/look")));
    const std::string answer = other.ReadToEnd(10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << "round " << round << ": " << answer;
    EXPECT_TRUE(answer.ends_with("/look from 127.0.0.1")) << answer;
  }
  EXPECT_EQ(held, 2);

  gate.Open();
  int served = 0;
  for (auto& client : hostile) {
    if (!client->Closed()) served += client->ReadToEnd(10s).ends_with("/hold from 127.0.0.2") ? 1 : 0;
  }
  EXPECT_EQ(served, 4);
}

TEST(HttpHandlerQueue, AQueuedRequestWhoseClientWentIsNeverRun) {
  HttpServerConfig config;
  config.HandlerThreads = 1;
  config.SpareHandlerThreads = 0;
  HandlerQueueTestGate gate;
  std::atomic<int> held{0};
  std::atomic<int> counted{0};
  auto server = HandlerQueueTestServer(config, [&](const HttpRequest& request, HttpResponse& response,
                                                   HttpConnection& connection) {
    if (request.Document == "/hold") {
      ++held;
      gate.Wait(connection.StopToken());
    }
    if (request.Document == "/count") ++counted;
    response.Body = request.Document;
  });
  const std::uint16_t port = server->BoundPorts()[0];
  Client holding(port, "127.0.0.2");
  ASSERT_TRUE(holding.Send(HandlerQueueTestGet("/hold")));
  ASSERT_TRUE(testing::WaitUntil([&] { return held == 1; }, 10s));
  {
    Client gone(port, "127.0.0.2");
    ASSERT_TRUE(gone.Send(HandlerQueueTestGet("/count")));
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == 2; }, 10s));
  }
  // The server lets its connection go while its request still waits.
  ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == 1; }, 10s));
  gate.Open();
  EXPECT_TRUE(holding.ReadToEnd(10s).ends_with("/hold"));
  // The sender's requests run in order: the one gone would have come first.
  Client after(port, "127.0.0.2");
  ASSERT_TRUE(after.Send(HandlerQueueTestGet("/after")));
  EXPECT_TRUE(after.ReadToEnd(10s).ends_with("/after"));
  EXPECT_EQ(counted, 0);
}

TEST(HttpHandlerQueue, AHandlerIsToldWhenItsClientGoesButNotWhenItSendsItsNextRequest) {
  HttpServerConfig config;
  config.HandlerThreads = 2;
  config.KeepAlive = true;
  config.IoThreads = 1;  // one loop: what a client sent before another's request is seen first
  HandlerQueueTestGate gate;
  std::atomic<int> started{0};
  std::atomic<int> told{0};
  std::atomic<int> closedAfter{0};
  auto server = HandlerQueueTestServer(config, [&](const HttpRequest& request, HttpResponse& response,
                                                   HttpConnection& connection) {
    if (request.Document == "/wait") {
      ++started;
      const std::stop_token stop = connection.StopToken();
      gate.Wait(stop);
      if (stop.stop_requested()) ++told;
      if (!connection.IsOpen()) ++closedAfter;
    }
    response.Body = request.Document;
  });
  const std::uint16_t port = server->BoundPorts()[0];
  {
    Client leaving(port);
    ASSERT_TRUE(leaving.Send(HandlerQueueTestGet("/wait")));
    ASSERT_TRUE(testing::WaitUntil([&] { return started == 1; }, 10s));
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return told == 1; }, 10s)) << "the handler was not told";
  EXPECT_EQ(closedAfter, 1);

  // A kept client's next request, sent while the first is handled, waits in
  // the socket and is served after it.
  Client staying(port);
  ASSERT_TRUE(staying.Send(HandlerQueueTestGet("/wait")));
  ASSERT_TRUE(testing::WaitUntil([&] { return started == 2; }, 10s));
  ASSERT_TRUE(staying.Send(HandlerQueueTestGet("/next")));
  {
    Client other(port);
    ASSERT_TRUE(other.Send(HandlerQueueTestGet("/look")));
    EXPECT_TRUE(other.ReadAnswer(10s).ends_with("/look"));
  }
  // Its waiting bytes keep the socket readable while the handler is held:
  // the watch for the client's end must not turn the loop on them without
  // pause (it took a whole core until the handler returned).
  const auto cpuBefore = testing::ProcessCpuTime(::getpid());
  EXPECT_FALSE(testing::WaitUntil(
      [&] { return testing::ProcessCpuTime(::getpid()) - cpuBefore > 300ms; }, 1s))
      << "the server spins while a held request's client has bytes waiting";
  gate.Open();
  EXPECT_TRUE(staying.ReadAnswer(10s).ends_with("/wait"));
  EXPECT_TRUE(staying.ReadAnswer(10s).ends_with("/next"));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(closedAfter, 1);
}

}  // namespace
}  // namespace sentrova::platform
