#include "bridge/BridgeRequestManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shared/Service.h"
#include "bridge/drivers/BridgeRequest.h"
#include "platform/AsyncHttpClient.h"
#include "platform/HttpClient.h"
#include "platform/IoContexts.h"
#include "platform/ThreadName.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/Waiting.h"

namespace sentrova::bridge {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::SilentPeer;

using sentrova::testing::ProcessThreads;
using sentrova::testing::kWaitLimit;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The threads that LaterDriver starts to report from. Each test joins them,
// so no report outlives the test; a test may hold them back until it opens
// the gate (reports that come long after their owner has gone).
class LateReporters {
public:
  void Start(std::function<void()> report) {
    std::lock_guard guard(Lock);
    Threads.emplace_back([gate = Gate, report = std::move(report)] {
      gate.wait();
      report();
    });
  }
  void HoldBack() {
    std::lock_guard guard(Lock);
    Release = std::promise<void>();
    Gate = Release.get_future().share();
  }
  void Open() { Release.set_value(); }
  void JoinAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard guard(Lock);
      threads.swap(Threads);
    }
    for (auto& thread : threads) thread.join();
  }

private:
  std::mutex Lock;
  std::vector<std::thread> Threads;
  std::promise<void> Release;
  std::shared_future<void> Gate = [] {
    std::promise<void> open;
    open.set_value();
    return open.get_future().share();
  }();
};

LateReporters Reporters;

// Reports at once, on the delivery's own thread.
class DirectDriver : public TBridgeRequest {
public:
  DirectDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void DoSendRequest() override { Respond(true, "", R"([{"Key":"placa","Value":"ABC1D23"}])"); }
};

// Returns after sending and reports later from another thread, twice: the
// second report must change nothing.
class LaterDriver : public TBridgeRequest {
public:
  LaterDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void DoSendRequest() override {
    DeferResponse();
    Reporters.Start([self = shared_from_this()] {
      thread_local std::minstd_rand random(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      self->Respond(false, "Tempo esgotado", "");
      self->Respond(true, "", "late");
    });
  }
};

// Finished while it is being made, before its owner listens, as a parked
// driver can be when its callback or time-out comes at once.
class EarlyDriver : public TBridgeRequest {
public:
  EarlyDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void Initialize() override {
    TBridgeRequest::Initialize();
    Respond(true, "", "early");
  }
  void DoSendRequest() override {}
};

// Where one delivery ran: the thread that sent it and the one that read the
// answer of its transfer.
struct TDeliveryThreads {
  std::thread::id SentOn;
  std::string SentOnName, AnswerReadOnName;
};
std::mutex ThreadsSeenLock;
std::vector<TDeliveryThreads> ThreadsSeen;
std::string TransferUrl;

// Sends one real GET to TransferUrl and notes its threads.
class TransferringDriver : public TBridgeRequest {
public:
  TransferringDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void DoSendRequest() override {
    platform::HttpClientRequest request;
    request.Url = TransferUrl;
    request.ResponseTimeout = 5s;
    TDeliveryThreads seen{std::this_thread::get_id(), platform::GetCurrentThreadName(), {}};
    Transfer(request, [this, seen](const platform::HttpClientResult& answer) mutable {
      seen.AnswerReadOnName = platform::GetCurrentThreadName();
      {
        std::lock_guard guard(ThreadsSeenLock);
        ThreadsSeen.push_back(seen);
      }
      Respond(answer.Status == 200, "", R"(["read"])");
    });
  }
};

// The driver tests' program folder and log, the built-in drivers (the real
// HTTP driver among them) and three test drivers.
class RequestManagerTest : public testing::DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    PreviousDirect = TBridgeRequestFactory::RegisterRequestClass(TServiceType::stCortex,
                                                                 &TBridgeRequestFactory::Create<DirectDriver>);
    PreviousLater = TBridgeRequestFactory::RegisterRequestClass(TServiceType::stMuralhaPaulista,
                                                                &TBridgeRequestFactory::Create<LaterDriver>);
  }
  void TearDown() override {
    Reporters.JoinAll();
    TBridgeRequestFactory::RegisterRequestClass(TServiceType::stCortex, PreviousDirect);
    TBridgeRequestFactory::RegisterRequestClass(TServiceType::stMuralhaPaulista, PreviousLater);
    DriverTest::TearDown();
  }

  std::vector<std::unique_ptr<TService>> Services(std::initializer_list<const char*> types) {
    std::vector<std::unique_ptr<TService>> services;
    for (const char* type : types) {
      services.push_back(Catalogue.FromJSONValue(Json{{"ServiceType", type}, {"ServiceName", std::string(type) + " 1"}}));
    }
    return services;
  }

  // count generic HTTP services that GET url.
  std::vector<std::unique_ptr<TService>> HttpServices(const std::string& url, int count) {
    std::vector<std::unique_ptr<TService>> services;
    for (int i = 0; i < count; ++i) {
      services.push_back(Catalogue.FromJSONValue(Json{{"ServiceType", "stHTTPRequest"},
                                                      {"ServiceName", "Hook " + std::to_string(i)},
                                                      {"Fields", {{"ftURL", url}, {"ftHTTPMethod", "GET"}}}}));
    }
    return services;
  }

  TServicesManager Catalogue;
  TBridgeRequestCreator PreviousDirect, PreviousLater;
};

TEST_F(RequestManagerTest, EveryEventIsAnsweredExactlyOnceUnderLoad) {
  // More deliveries at once than delivery threads: three per event, one of
  // them a real HTTP delivery, sent on the posting thread and read on the
  // HTTP client's.
  constexpr int events = 200;
  constexpr int deliveryThreads = 4;
  FakeHttpPeer peer;
  peer.Reply({.ContentType = "application/json", .Body = R"({"situacao":"ok"})"});
  TBridgeRequestManager manager(deliveryThreads);
  std::vector<std::shared_ptr<TBridgeRequestMonitorNode>> nodes;
  for (int i = 0; i < events; ++i) nodes.push_back(manager.RequestMonitor().AddNode("session " + std::to_string(i)));

  std::vector<std::thread> posters;
  std::atomic<int> next{0};
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&] {
      for (int i = next++; i < events; i = next++) {
        auto services = Services({"stCortex", "stMuralhaPaulista"});
        services.push_back(std::move(HttpServices(peer.Url("/consulta"), 1).front()));
        manager.NewRequest("session " + std::to_string(i), std::move(services), std::nullopt,
                           std::make_unique<TLPREventRequest>());
      }
    });
  }
  for (auto& poster : posters) poster.join();

  for (int i = 0; i < events; ++i) {
    const auto answer = nodes[i]->GetQueuedData(20s);
    ASSERT_TRUE(answer) << "event " << i << " got no answer";
    const Json parsed = Json::parse(*answer);
    ASSERT_EQ(parsed["Services"].size(), 3u) << *answer;
    for (const auto& entry : parsed["Services"]) {
      if (entry["ServiceType"] == "stCortex") {
        EXPECT_EQ(entry["Data"][0]["Value"], "ABC1D23");
      } else if (entry["ServiceType"] == "stHTTPRequest") {
        EXPECT_EQ(entry["Data"][0]["Value"], "ok") << *answer;
      } else {
        EXPECT_EQ(entry["Error"], "Tempo esgotado") << "the first report wins";
      }
    }
  }
  EXPECT_EQ(peer.RequestCount(), static_cast<std::size_t>(events));
  EXPECT_LE(manager.DeliveryThreadCount(), static_cast<std::size_t>(deliveryThreads));

  // Freed as they complete, without a sweep of anyone's.
  EXPECT_TRUE(WaitFor([&] { return manager.RunningCount() == 0 && manager.CompletedCount() == 0; }, kWaitLimit))
      << manager.RunningCount() << " running, " << manager.CompletedCount() << " completed";
  Reporters.JoinAll();  // every second report has been made (and ignored)
  for (int i = 0; i < events; ++i) EXPECT_FALSE(nodes[i]->GetQueuedData()) << "event " << i << " answered twice";
}

TEST_F(RequestManagerTest, DriversThatNeverBlockSkipThePoolAtBothEnds) {
  // The same driver class registered both ways. One that never blocks is
  // sent before NewRequest returns, on the caller's thread, and reads its
  // answer on the HTTP client's thread; one that may block does both on a
  // delivery thread.
  FakeHttpPeer peer;
  peer.Reply({.ContentType = "text/plain", .Body = "ok"});
  TransferUrl = peer.Url("/hook");
  struct Case {
    TDriverSending Sending;
    bool SentOnCaller;
    const char* SentOnName;
    const char* AnswerReadOnName;
  };
  for (const Case& c : {Case{TDriverSending::NeverBlocks, true, "", "HTTP client"},
                        Case{TDriverSending::MayBlock, false, "Delivery", "Delivery"}}) {
    SCOPED_TRACE(c.SentOnName);
    const auto previous = TBridgeRequestFactory::RegisterRequestClass(
        TServiceType::stAlertaBrasil, &TBridgeRequestFactory::Create<TransferringDriver>, c.Sending);
    EXPECT_EQ(TBridgeRequestFactory::Sending(TServiceType::stAlertaBrasil), c.Sending);
    {
      std::lock_guard guard(ThreadsSeenLock);
      ThreadsSeen.clear();
    }
    platform::SetCurrentThreadName("");
    TBridgeRequestManager manager(2);
    auto node = manager.RequestMonitor().AddNode("S");
    manager.NewRequest("S", Services({"stAlertaBrasil", "stAlertaBrasil"}), std::nullopt,
                       std::make_unique<TLPREventRequest>());
    const auto answer = node->GetQueuedData(5s);
    TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil, previous);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, R"({"Services":[{"ServiceType":"stAlertaBrasil","ServiceName":"stAlertaBrasil 1","Data":["read"]},)"
                       R"({"ServiceType":"stAlertaBrasil","ServiceName":"stAlertaBrasil 1","Data":["read"]}]})");
    std::lock_guard guard(ThreadsSeenLock);
    ASSERT_EQ(ThreadsSeen.size(), 2u);
    for (const auto& seen : ThreadsSeen) {
      EXPECT_EQ(seen.SentOn == std::this_thread::get_id(), c.SentOnCaller);
      EXPECT_EQ(seen.SentOnName, c.SentOnName);
      EXPECT_EQ(seen.AnswerReadOnName, c.AnswerReadOnName);
    }
  }
  // A type whose driver is removed no longer counts as one that never blocks.
  const auto previous = TBridgeRequestFactory::RegisterRequestClass(
      TServiceType::stAlertaBrasil, &TBridgeRequestFactory::Create<TransferringDriver>, TDriverSending::NeverBlocks);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil, {}, TDriverSending::NeverBlocks);
  EXPECT_EQ(TBridgeRequestFactory::Sending(TServiceType::stAlertaBrasil), TDriverSending::MayBlock);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil, previous);
}

TEST_F(RequestManagerTest, AnEventReceivedOnAnIoLoopStaysOnThatThreadFromSendToAnswer) {
  // As the server's inline handler does: the event is taken on an I/O loop's
  // thread, and its drivers that never block send there, read their answers
  // there (the plain-HTTP transfer ran on that loop), and the controller is
  // freed there once the answer has gone to the node.
  FakeHttpPeer peer;
  peer.Reply({.ContentType = "text/plain", .Body = "ok"});
  TransferUrl = peer.Url("/hook");
  const auto previous = TBridgeRequestFactory::RegisterRequestClass(
      TServiceType::stAlertaBrasil, &TBridgeRequestFactory::Create<TransferringDriver>, TDriverSending::NeverBlocks);
  {
    std::lock_guard guard(ThreadsSeenLock);
    ThreadsSeen.clear();
  }
  platform::IoContexts loop("Test I/O", 1);
  loop.Start();
  {
    TBridgeRequestManager manager(2);
    auto node = manager.RequestMonitor().AddNode("S");
    std::promise<std::thread::id> receivedOn;
    boost::asio::post(loop.At(0), [&] {
      manager.NewRequest("S", Services({"stAlertaBrasil", "stAlertaBrasil"}), std::nullopt,
                         std::make_unique<TLPREventRequest>());
      receivedOn.set_value(std::this_thread::get_id());
    });
    const std::thread::id loopThread = receivedOn.get_future().get();
    ASSERT_TRUE(node->GetQueuedData(5s));
    EXPECT_TRUE(WaitFor([&] { return manager.RunningCount() == 0 && manager.CompletedCount() == 0; }, kWaitLimit));
    std::lock_guard guard(ThreadsSeenLock);
    ASSERT_EQ(ThreadsSeen.size(), 2u);
    for (const auto& seen : ThreadsSeen) {
      EXPECT_EQ(seen.SentOn, loopThread);
      EXPECT_EQ(seen.SentOnName, "Test I/O");
      EXPECT_EQ(seen.AnswerReadOnName, "Test I/O");
    }
    EXPECT_EQ(manager.DeliveryThreadCount(), 0u) << "the pool was never needed";
  }
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil, previous);
}

TEST_F(RequestManagerTest, DeliveriesToSilentPeersHoldNoThreads) {
  // 200 deliveries wait for peers that never answer: they hold sockets, not
  // threads, and all end with the request time-out. The time-out is long
  // enough that a busy machine has started all 200 before the first ends.
  constexpr int events = 20;
  constexpr int servicesPerEvent = 10;
  constexpr int deliveryThreads = 8;
  constexpr auto timeout = 3000ms;
  RequestsTimeout = static_cast<int>(timeout.count());
  SilentPeer silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/consulta";
  TBridgeRequestManager manager(deliveryThreads);
  std::vector<std::shared_ptr<TBridgeRequestMonitorNode>> nodes;
  for (int i = 0; i < events; ++i) nodes.push_back(manager.RequestMonitor().AddNode("silent " + std::to_string(i)));
  const int threadsBefore = ProcessThreads();
  const std::size_t transfersBefore = platform::HttpClientTransfersInFlight();

  const auto posted = std::chrono::steady_clock::now();
  for (int i = 0; i < events; ++i) {
    manager.NewRequest("silent " + std::to_string(i), HttpServices(url, servicesPerEvent), std::nullopt,
                       std::make_unique<TLPREventRequest>());
  }
  ASSERT_TRUE(WaitFor(
      [&] { return platform::HttpClientTransfersInFlight() >= transfersBefore + events * servicesPerEvent; }, timeout))
      << "every delivery's transfer should be under way at once";
  const int threadsWhileWaiting = ProcessThreads();
  // The pool's threads and the HTTP client's one, with a little room for the
  // threads of other parts of the process; nowhere near one per delivery.
  EXPECT_LE(threadsWhileWaiting - threadsBefore, deliveryThreads + 4)
      << threadsBefore << " threads before, " << threadsWhileWaiting << " with the deliveries waiting";
  EXPECT_LE(manager.DeliveryThreadCount(), static_cast<std::size_t>(deliveryThreads));

  for (int i = 0; i < events; ++i) {
    const auto answer = nodes[i]->GetQueuedData(30s);
    ASSERT_TRUE(answer) << "event " << i << " got no answer";
    const Json parsed = Json::parse(*answer);
    ASSERT_EQ(parsed["Services"].size(), static_cast<std::size_t>(servicesPerEvent)) << *answer;
    for (const auto& entry : parsed["Services"]) {
      EXPECT_FALSE(entry.contains("Data"));
      EXPECT_NE(entry.value("Error", "").find("within 3000 ms"), std::string::npos) << entry.dump();
    }
  }
  // Side by side they all end about one time-out after the posting; one at a
  // time on each of the pool's threads they would take 25 time-outs.
  EXPECT_LT(std::chrono::steady_clock::now() - posted, 4 * timeout) << "the deliveries wait side by side, not in turn";
  EXPECT_TRUE(WaitFor([&] { return manager.RunningCount() == 0 && manager.CompletedCount() == 0; }, kWaitLimit));
  EXPECT_TRUE(WaitFor([&] { return platform::HttpClientTransfersInFlight() == transfersBefore; }, kWaitLimit));
}

TEST_F(RequestManagerTest, AnswerShapes) {
  TBridgeRequestManager manager(4);
  auto node = manager.RequestMonitor().AddNode("S");
  auto other = manager.RequestMonitor().AddNode("s");  // routing is case-sensitive

  // A type without a driver: the answer completes without an entry.
  const auto previous = TBridgeRequestFactory::RegisterRequestClass(TServiceType::stReceitaFederal, {});
  manager.NewRequest("S", Services({"stReceitaFederal"}), Json{{"RecordNumber", 7}},
                     std::make_unique<TLPREventRequest>());
  const auto answer = node->GetQueuedData(5s);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stReceitaFederal, previous);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"Services":[],"CustomData":{"RecordNumber":7}})");
  EXPECT_FALSE(other->GetQueuedData(100ms));

  // No service at all: nothing to answer, nothing kept.
  manager.NewRequest("S", {}, std::nullopt, std::make_unique<TLPREventRequest>());
  EXPECT_FALSE(node->GetQueuedData(100ms));
  EXPECT_EQ(manager.RunningCount(), 0u);

  TRequestResponseData data;
  const auto service = Catalogue.FromJSONValue(Json{{"ServiceType", "stHTTPRequest"}, {"ServiceName", "Hook"}});
  data.AppendServiceResponse(*service, true, R"([1,2])", "");
  data.AppendServiceResponse(*service, true, "not json", "");
  data.AppendServiceResponse(*service, true, "", "");
  data.AppendServiceResponse(*service, false, "", "falhou");
  data.AppendServiceResponse(*service, false, "ignored", "");
  data.SetCustomData("texto");
  EXPECT_EQ(data.ToText(),
            R"({"Services":[{"ServiceType":"stHTTPRequest","ServiceName":"Hook","Data":[1,2]},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook","Data":"not json"},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook"},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook","Error":"falhou"},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook"}],"CustomData":"texto"})");
}

// What one service contributes is bounded as written: a value larger than
// the bound (here 20 bytes) becomes an error that says so.
TEST_F(RequestManagerTest, AnEntryLargerThanItsBoundIsAnErrorThatSaysSo) {
  const auto service = Catalogue.FromJSONValue(Json{{"ServiceType", "stHTTPRequest"}, {"ServiceName", "Hook"}});
  struct Case {
    const char* Name;
    bool Success;
    std::string Data, Reason;
    std::string Member;  // "Data" or "Error": what the entry carries
    std::string Value;   // its JSON text; empty: the bound's error
  };
  const std::string twenty = R"(["1234567890123456"])";
  const std::string eighteen(18, 'x');
  for (const Case& c : {Case{"JSON at the bound", true, twenty, "", "Data", twenty},
                        Case{"JSON over the bound", true, twenty + " ", "", "Data", ""},
                        Case{"text quoted to the bound", true, eighteen, "", "Data", '"' + eighteen + '"'},
                        Case{"text quoted beyond the bound", true, std::string(10, '"'), "", "Data", ""},
                        Case{"reason at the bound", false, "", eighteen, "Error", '"' + eighteen + '"'},
                        Case{"reason quoted beyond the bound", false, "", std::string(4, '\x01'), "Error", ""},
                        Case{"reason over the bound", false, "", std::string(1000, 'r'), "Error", ""}}) {
    SCOPED_TRACE(c.Name);
    TRequestResponseData data;
    data.SetMaxEntryBytes(20);
    data.AppendServiceResponse(*service, c.Success, c.Data, c.Reason);
    const Json entry = Json::parse(data.ToText())["Services"][0];
    if (!c.Value.empty()) {
      EXPECT_EQ(entry[c.Member].dump(), c.Value);
      continue;
    }
    EXPECT_FALSE(entry.contains("Data"));
    const std::string error = entry.value("Error", "");
    EXPECT_EQ(error.rfind(kEntryTooLarge, 0), 0u) << error;
    EXPECT_NE(error.find("more than [Requests] MaxAnswerBytes (20)"), std::string::npos) << error;
  }
}

TEST_F(RequestManagerTest, AResultReportedBeforeTheOwnerListensStillCounts) {
  const auto previous = TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil,
                                                                    &TBridgeRequestFactory::Create<EarlyDriver>);
  TBridgeRequestManager manager(4);
  auto node = manager.RequestMonitor().AddNode("S");
  manager.NewRequest("S", Services({"stAlertaBrasil"}), std::nullopt, std::make_unique<TLPREventRequest>());
  const auto answer = node->GetQueuedData(5s);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil, previous);
  ASSERT_TRUE(answer) << "the event must complete";
  EXPECT_EQ(Json::parse(*answer)["Services"][0]["Data"], "early");
}

TEST_F(RequestManagerTest, AFullStreamQueueDropsItsOldestText) {
  TBridgeRequestMonitorNode node("S");
  for (int i = 0; i < 12; ++i) node.Push(std::to_string(i));
  EXPECT_EQ(node.GetQueuedData(), "2");
  node.ShutDown();
  EXPECT_FALSE(node.GetQueuedData(1s));
}

// Answers of many threads meet at one stream's sink: it is called by one
// thread at a time, sees every answer once and each thread's in the order
// pushed, gets what piled up during a slow write as one batch, and the node's
// shut-down waits for a call under way (the sink's stream goes after it).
TEST_F(RequestManagerTest, AStreamSinkTakesAnswersOfManyThreadsOneCallAtATime) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  TBridgeRequestMonitorNode node("S");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::vector<int>> seen(kThreads);  // only the sink's caller touches it
  std::size_t calls = 0;
  std::size_t largest = 0;
  node.Push("0:-1");  // queued before the sink: handed over first
  node.Attach([&](std::span<const std::string> texts) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    ++calls;
    largest = std::max(largest, texts.size());
    for (const std::string& text : texts) {
      const auto colon = text.find(':');
      seen[std::stoi(text.substr(0, colon))].push_back(std::stoi(text.substr(colon + 1)));
    }
    if (calls == 2) std::this_thread::sleep_for(50ms);  // a slow first write: the others pile up
    inside.fetch_sub(1);
  });
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&node, t] {
      for (int i = 0; i < kEach; ++i) node.Push(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& pusher : pushers) pusher.join();
  EXPECT_FALSE(overlapped) << "the sink was called from two threads at once";
  EXPECT_EQ(seen[0].front(), -1) << "what was queued before the sink goes first";
  seen[0].erase(seen[0].begin());
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected(kEach);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
  EXPECT_LT(calls, static_cast<std::size_t>(kThreads * kEach)) << "answers that piled up go out together";
  EXPECT_GT(largest, 1u);

  // A shut-down while the sink writes returns only after the write.
  TBridgeRequestMonitorNode slow("S");
  std::promise<void> entered;
  std::atomic<bool> writing{false};
  slow.Attach([&](std::span<const std::string>) {
    writing = true;
    entered.set_value();
    std::this_thread::sleep_for(100ms);
    writing = false;
  });
  std::thread pusher([&slow] { slow.Push("x"); });
  entered.get_future().wait();
  slow.ShutDown();
  EXPECT_FALSE(writing) << "the shut-down returned while the sink still wrote";
  pusher.join();
  slow.Push("after");  // dropped: no call after the shut-down
}

TEST_F(RequestManagerTest, StoppingWithDeliveriesUnderWayIsSafe) {
  // At the stop: drivers whose reports come long after the manager is gone,
  // transfers waiting for a silent peer, and tasks still queued behind the
  // two delivery threads. The stop takes none of the 30 s request time-out,
  // answers nothing, and leaves no transfer behind.
  constexpr auto timeout = 30s;
  RequestsTimeout = static_cast<int>(std::chrono::milliseconds(timeout).count());
  SilentPeer silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  const std::size_t transfersBefore = platform::HttpClientTransfersInFlight();
  Reporters.HoldBack();
  auto manager = std::make_unique<TBridgeRequestManager>(2);
  auto node = manager->RequestMonitor().AddNode("S");
  for (int i = 0; i < 20; ++i) {
    manager->NewRequest("S", Services({"stMuralhaPaulista", "stMuralhaPaulista"}), std::nullopt,
                        std::make_unique<TLPREventRequest>());
    manager->NewRequest("S", HttpServices(url, 3), std::nullopt, std::make_unique<TLPREventRequest>());
  }
  ASSERT_TRUE(WaitFor([&] { return platform::HttpClientTransfersInFlight() > transfersBefore; }, kWaitLimit));

  const auto stopping = std::chrono::steady_clock::now();
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, timeout / 3);
  // The client thread may still be letting go of the last transfer it
  // completed; one that outlived the manager would run into its time-out,
  // which is further away than the wait.
  EXPECT_TRUE(WaitFor([&] { return platform::HttpClientTransfersInFlight() == transfersBefore; }, kWaitLimit))
      << "a transfer outlived the manager";
  EXPECT_FALSE(node->GetQueuedData()) << "a stopping manager answers nothing";

  Reporters.Open();  // the late reports reach nobody
  Reporters.JoinAll();
}

}  // namespace
}  // namespace sentrova::bridge
