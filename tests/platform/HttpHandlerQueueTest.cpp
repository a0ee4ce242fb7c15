// The handler threads shared by who sends: the queue alone, and the server
// with a client from 127.0.0.2 that sends more than its share while another
// from 127.0.0.1 is served, and clients that go while their requests wait.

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

TEST(HttpHandlerQueue, AFreedThreadGoesToTheWaitingSenderThatRunsTheFewestAndOnlyAllThatWaitIsBounded) {
  HttpHandlerQueue queue("queue test", {.ThreadsPerPeer = 2, .SpareThreads = 0, .Queued = 5});
  const HttpPeerKey a = HandlerQueueTestKey("10.0.0.1");
  const HttpPeerKey b = HandlerQueueTestKey("10.0.0.2");
  const HttpPeerKey c = HandlerQueueTestKey("10.0.0.3");
  const HttpPeerKey d = HandlerQueueTestKey("10.0.0.4");
  std::mutex mutex;
  std::vector<std::string> ended;
  std::promise<void> releaseA1;
  std::promise<void> releaseA2;
  const auto job = [&](std::string name, std::promise<void>* hold = nullptr) {
    std::shared_future<void> released;
    if (hold) released = hold->get_future().share();
    return std::function<void()>([&, name, released] {
      if (released.valid()) released.wait();
      std::lock_guard lock(mutex);
      ended.push_back(name);
    });
  };
  HttpHandlerQueue::Ticket ticket = 0;
  HttpHandlerQueue::Ticket a4 = 0;
  // One sender alone takes every thread its share allows; what it sends
  // beyond waits, never refused for its sender.
  EXPECT_EQ(queue.Post(a, job("a1", &releaseA1), ticket), HttpHandlerAdmission::Started);
  EXPECT_EQ(queue.Post(a, job("a2", &releaseA2), ticket), HttpHandlerAdmission::Started);
  EXPECT_EQ(queue.Post(a, job("a3"), ticket), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.Post(a, job("a4"), a4), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.Post(b, job("b1"), ticket), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.Post(b, job("b2"), ticket), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.Post(c, job("c1"), ticket), HttpHandlerAdmission::Queued);
  // Beyond what all may wait together: refused at once.
  std::function<void()> refused = job("d1");
  EXPECT_EQ(queue.Post(d, std::move(refused), ticket), HttpHandlerAdmission::QueueFull);
  // A request taken out leaves its place to the next.
  EXPECT_TRUE(queue.Withdraw(a, a4));
  EXPECT_FALSE(queue.Withdraw(a, a4));
  EXPECT_EQ(queue.Post(d, std::move(refused), ticket), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.WaitingCount(), 5u);

  // The thread a1 frees serves the others first, those that run nothing in
  // turn (b before its second, which waits behind c and d), and a3 last: its
  // sender still runs a2.
  releaseA1.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.WaitingCount() == 0 && queue.RunningCount() == 1; }, 10s));
  releaseA2.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.RunningCount() == 0; }, 10s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ended, (std::vector<std::string>{"a1", "b1", "c1", "d1", "b2", "a3", "a2"}));
  EXPECT_EQ(queue.ThreadCount(), 2u);
}

// Room at the connection cap from the queue: each refusal takes the newest
// waiting job of the sender with the most waiting (of those with as many,
// the one that came to that count first), never one that runs; the refused
// never run, and each refusal is told while its job still exists.
TEST(HttpHandlerQueue, RoomIsMadeFromTheNewestWaitingJobOfTheSenderWithTheMostWaiting) {
  HttpHandlerQueue queue("queue test", {.ThreadsPerPeer = 1, .SpareThreads = 0, .Queued = 10});
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::string> refused;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  HttpHandlerQueue::Ticket ticket = 0;
  const auto post = [&](const char* address, std::string name) {
    auto alive = std::make_shared<int>(0);
    return queue.Post(
        HandlerQueueTestKey(address),
        [&, name, alive] {
          if (name == "a1") released.wait();
          std::lock_guard lock(mutex);
          ran.push_back(name);
        },
        ticket,
        [&, name, kept = std::weak_ptr<int>(alive)] {
          std::lock_guard lock(mutex);
          refused.push_back(name + (kept.expired() ? " (job gone)" : ""));
          return name != "c1";  // the owner of c1 has gone meanwhile
        });
  };
  EXPECT_EQ(post("10.0.0.1", "a1"), HttpHandlerAdmission::Started);
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.RunningCount() == 1; }, 10s));
  for (const auto& [address, name] : std::vector<std::pair<const char*, std::string>>{
           {"10.0.0.1", "a2"}, {"10.0.0.2", "b1"}, {"10.0.0.2", "b2"}, {"10.0.0.3", "c1"}, {"10.0.0.2", "b3"}}) {
    EXPECT_EQ(post(address, name), HttpHandlerAdmission::Queued) << name;
  }
  // b holds three, then two; then a, c and b one each, in the order they
  // came to one (b last, having come down to it).
  const std::vector<std::optional<bool>> answers = {true, true, true, false, true, std::nullopt};
  for (std::size_t at = 0; at < answers.size(); ++at) EXPECT_EQ(queue.RefuseForRoom(), answers[at]) << at;
  EXPECT_EQ(queue.WaitingCount(), 0u);
  release.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.RunningCount() == 0; }, 10s));
  // The freed places take new jobs, which run.
  EXPECT_EQ(post("10.0.0.2", "b4"), HttpHandlerAdmission::Started);
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.RunningCount() == 0; }, 10s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(refused, (std::vector<std::string>{"b3", "b2", "a2", "c1", "b1"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b4"}));
}

// A sender's jobs wait for a thread or, parked, for their class: room at the
// cap takes its newest first, whichever way that one waits.
TEST(HttpHandlerQueue, RoomTakesTheSendersNewestJobWhetherItWaitsForAThreadOrForItsClass) {
  HttpHandlerQueue queue("queue test",
                         {.ThreadsPerPeer = 1, .SpareThreads = 0, .Queued = 10, .ClassJobs = 1, .SpareClassJobs = 0});
  const HttpPeerKey a = HandlerQueueTestKey("10.0.0.1");
  std::mutex mutex;
  std::vector<std::string> refused;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  HttpHandlerQueue::Ticket ticket = 0;
  const auto post = [&](std::string name, std::string jobClass) {
    return queue.Post(
        a, [released] { released.wait(); }, ticket,
        [&, name] {
          std::lock_guard lock(mutex);
          refused.push_back(name);
          return true;
        },
        std::move(jobClass));
  };
  // x1 holds a's thread and class x's place: q1 and q2 (no class) wait for
  // the thread, p1 and p2 (class x) are parked, in this order of coming.
  EXPECT_EQ(post("x1", "x"), HttpHandlerAdmission::Started);
  EXPECT_EQ(post("q1", ""), HttpHandlerAdmission::Queued);
  EXPECT_EQ(post("p1", "x"), HttpHandlerAdmission::Queued);
  EXPECT_EQ(post("q2", ""), HttpHandlerAdmission::Queued);
  EXPECT_EQ(post("p2", "x"), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.ParkedCount("x"), 2u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(queue.RefuseForRoom(), std::optional<bool>(true)) << i;
  EXPECT_EQ(queue.RefuseForRoom(), std::nullopt);
  release.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.RunningCount() == 0; }, 10s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(refused, (std::vector<std::string>{"p2", "q2", "p1", "q1"}));
}

// A class admits as many jobs at once as it has places, and a spare one
// for a sender that holds none; the others are parked without a thread or
// a place in their sender's share, so that the sender's other jobs start;
// a freed place goes to the parked sender that holds the fewest of the
// class, and the cap's room and a client that goes reach a parked job.
TEST(HttpHandlerQueue, AJobWhoseClassIsFullWaitsWithoutAThreadAndAFreedPlaceGoesToTheSenderHoldingFewest) {
  HttpHandlerQueue queue("queue test",
                         {.ThreadsPerPeer = 3, .SpareThreads = 0, .Queued = 10, .ClassJobs = 2, .SpareClassJobs = 1});
  const HttpPeerKey a = HandlerQueueTestKey("10.0.0.1");
  const HttpPeerKey b = HandlerQueueTestKey("10.0.0.2");
  std::mutex mutex;
  std::vector<std::string> ended;
  std::vector<std::string> refused;
  std::promise<void> releaseX1;
  std::promise<void> releaseX2;
  std::promise<void> releaseX4;
  HttpHandlerQueue::Ticket ticket = 0;
  const auto post = [&](const HttpPeerKey& sender, std::string name, std::string jobClass,
                        std::promise<void>* hold = nullptr, HttpHandlerQueue::Ticket* named = nullptr) {
    std::shared_future<void> released;
    if (hold) released = hold->get_future().share();
    return queue.Post(
        sender,
        [&, name, released] {
          if (released.valid()) released.wait();
          std::lock_guard lock(mutex);
          ended.push_back(name);
        },
        named ? *named : ticket,
        [&, name] {
          std::lock_guard lock(mutex);
          refused.push_back(name);
          return true;
        },
        std::move(jobClass));
  };
  const auto endedNow = [&] {
    std::lock_guard lock(mutex);
    return ended;
  };
  EXPECT_EQ(post(a, "x1", "x", &releaseX1), HttpHandlerAdmission::Started);
  EXPECT_EQ(post(a, "x2", "x", &releaseX2), HttpHandlerAdmission::Started);
  EXPECT_EQ(post(a, "x3", "x"), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.ParkedCount("x"), 1u);
  // Parked, x3 takes no thread of a's share: a's job of another class runs.
  EXPECT_EQ(post(a, "y1", "y"), HttpHandlerAdmission::Started);
  ASSERT_TRUE(testing::WaitUntil([&] { return endedNow() == std::vector<std::string>{"y1"}; }, 10s));
  // b holds none of the class: the spare place is its at once; its next waits.
  EXPECT_EQ(post(b, "x4", "x", &releaseX4), HttpHandlerAdmission::Started);
  EXPECT_EQ(post(b, "x5", "x"), HttpHandlerAdmission::Queued);
  HttpHandlerQueue::Ticket x6 = 0;
  EXPECT_EQ(post(a, "x6", "x", nullptr, &x6), HttpHandlerAdmission::Queued);
  EXPECT_EQ(post(a, "x7", "x"), HttpHandlerAdmission::Queued);
  EXPECT_EQ(queue.WaitingCount(), 4u);
  // Room at the cap takes a's newest parked job; its client's end takes the next.
  EXPECT_EQ(queue.RefuseForRoom(), std::optional<bool>(true));
  EXPECT_TRUE(queue.Withdraw(a, x6));
  EXPECT_EQ(queue.ParkedCount("x"), 2u);
  EXPECT_EQ(queue.AdmittedCount("x"), 3u);

  // The spare place that frees goes to no one who holds some already.
  releaseX1.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.AdmittedCount("x") == 2; }, 10s));
  EXPECT_EQ(queue.ParkedCount("x"), 2u);
  // Within the bound, to b, which holds fewer, though a's job waited longer;
  // once x5 has ended, to a.
  releaseX4.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return endedNow().size() == 5; }, 10s));
  releaseX2.set_value();
  ASSERT_TRUE(testing::WaitUntil([&] { return queue.RunningCount() == 0 && queue.WaitingCount() == 0; }, 10s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ended, (std::vector<std::string>{"y1", "x1", "x4", "x5", "x3", "x2"}));
  EXPECT_EQ(refused, (std::vector<std::string>{"x7"}));
  EXPECT_EQ(queue.AdmittedCount("x"), 0u);
}

TEST(HttpHandlerQueue, OneAddressSendingFourTimesItsShareIsAnsweredWholeWhileAnotherIsServedAtOnce) {
  // 256 held requests from 127.0.0.2 with the default 64 threads an address:
  // 64 run, the others wait their turn (none is refused), and 127.0.0.1's
  // look-ups find a spare thread meanwhile.
  constexpr int kHeld = 256;
  HttpServerConfig config;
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
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < kHeld; ++i) {
    busy.push_back(std::make_unique<Client>(port, "127.0.0.2"));
    ASSERT_TRUE(busy.back()->Connected());
    ASSERT_TRUE(busy.back()->Send(HandlerQueueTestGet("/hold")));
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return held == 64; }, 20s));
  ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kHeld; }, 20s));
  for (int round = 0; round < 3; ++round) {
    Client other(port);
    ASSERT_TRUE(other.Send(HandlerQueueTestGet("/look")));
    const std::string answer = other.ReadToEnd(10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << "round " << round << ": " << answer;
    EXPECT_TRUE(answer.ends_with("/look from 127.0.0.1")) << answer;
  }
  EXPECT_EQ(held, 64);

  gate.Open();
  int served = 0;
  for (auto& client : busy) {
    const std::string answer = client->ReadToEnd(20s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    served += answer.ends_with("/hold from 127.0.0.2") ? 1 : 0;
  }
  EXPECT_EQ(served, kHeld);
}

// A client whose connection is reset while its request waits is taken out:
// its handler never runs, and its place in the queue is the next request's
// (the only place here, QueuedRequests being 1).
TEST(HttpHandlerQueue, AQueuedRequestWhoseClientWentIsNeverRunAndFreesItsPlace) {
  HttpServerConfig config;
  config.HandlerThreads = 1;
  config.SpareHandlerThreads = 0;
  config.QueuedRequests = 1;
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
    ASSERT_TRUE(testing::WaitUntil([&] { return server->WaitingRequestCount() == 1; }, 10s));
    // The queue is full: one more is refused at once.
    Client refused(port, "127.0.0.3");
    ASSERT_TRUE(refused.Send(HandlerQueueTestGet("/refused")));
    const std::string answer = refused.ReadToEnd(10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_TRUE(answer.ends_with("The server is busy: 1 requests wait for a handler already; try again later.\n"))
        << answer;
    gone.ResetNow();
  }
  // The server lets its connection go while its request still waits.
  ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == 1; }, 10s));
  EXPECT_EQ(server->WaitingRequestCount(), 0u);
  // Its place takes the next request, which waits instead of being refused.
  Client after(port, "127.0.0.3");
  ASSERT_TRUE(after.Send(HandlerQueueTestGet("/after")));
  ASSERT_TRUE(testing::WaitUntil([&] { return server->WaitingRequestCount() == 1; }, 10s));
  gate.Open();
  EXPECT_TRUE(holding.ReadToEnd(10s).ends_with("/hold"));
  const std::string answer = after.ReadToEnd(10s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(answer.ends_with("/after")) << answer;
  EXPECT_EQ(counted, 0);
}

TEST(HttpHandlerQueue, AHandlerIsToldWhenItsConnectionIsResetButNotWhenItsClientSendsItsNextRequest) {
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
      // Told last: the test reads what the handler saw once it has been told.
      if (!connection.IsOpen()) ++closedAfter;
      if (stop.stop_requested()) ++told;
    }
    response.Body = request.Document;
  });
  const std::uint16_t port = server->BoundPorts()[0];
  {
    Client leaving(port);
    ASSERT_TRUE(leaving.Send(HandlerQueueTestGet("/wait")));
    ASSERT_TRUE(testing::WaitUntil([&] { return started == 1; }, 10s));
    leaving.ResetNow();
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
  EXPECT_TRUE(testing::StaysIdle(::getpid())) << "the server spins while a held request's client has bytes waiting";
  gate.Open();
  EXPECT_TRUE(staying.ReadAnswer(10s).ends_with("/wait"));
  EXPECT_TRUE(staying.ReadAnswer(10s).ends_with("/next"));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(closedAfter, 1);
}

}  // namespace
}  // namespace sentrova::platform
