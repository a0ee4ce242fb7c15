// The plate-recognition client (manual hosts, announced hosts filtered by
// network and secure tag) and the driver base (its status machine, the data
// time-out, edge classes, thread counts), then the remote driver's input
// buffer and its single-frame copy.

#include "recognition/processing/LPRClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/http/HTTPProtocol.h"
#include "platform/TickCount.h"
#include "recognition/drivers/LPRDriver.h"
#include "recognition/drivers/LPRDriverFactories.h"
#include "recognition/drivers/LPRDriversSentrova.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeLPRServerPeer;
using testing::OurServer;
using testing::PumpUntil;
using testing::ShortTimings;
using testing::WaitUntil;

TLPRClientOptions LoopbackOptions() {
  TLPRClientOptions options;
  options.Timings = ShortTimings();
  options.Listen.Address = "127.0.0.1";
  options.Listen.Port = 0;
  options.Listen.JoinGroup = false;
  return options;
}

// Remote drivers made on a factory thread of the test's.
using TTestLPRDriverFactory =
    testing::TestDriverFactory<TLPRDriver, TLPRConfigurationData, TLPRDriverSentrova1, TLPRClientOptions>;

// A remote driver's configuration whose manual server never answers.
TLPRConfigurationData UnreachableConfiguration(const std::string& name) {
  TLPRConfigurationData configuration;
  configuration.Name = name;
  configuration.ServerData.Engine = lprCarmen;
  configuration.ServerData.Network = "IP:127.0.0.1:1";  // nothing listens there
  return configuration;
}

class LPRClientTest : public testing::LPRNetworkFixture {
protected:
  std::unique_ptr<TLPRConfigurationEngineData> Engine = TLPRConfigurationEngineData::Create(lprCarmen);
};

TEST_F(LPRClientTest, ManualHostEntries) {
  struct Case {
    const char* Network;
    bool SSL;
    const char* Host;
    int Port;  // -1: no manual host
  };
  const Case cases[] = {
      {"IP: 10.0.0.5", false, "10.0.0.5", 8611},  {"IP:10.0.0.5", true, "10.0.0.5", 8411},
      {"ip:10.0.0.5:9000", false, "10.0.0.5", 9000}, {" Ip : 10.0.0.5 : 9001 ", false, "10.0.0.5", 9001},
      {"IP:10.0.0.5:x", false, "", -1},            {"lan", false, "", -1},
      {"HOST:10.0.0.5", false, "", -1},
      // The port is integer text as the platform reads it: a sign, "$" or
      // "0x" hexadecimal; anything else is no port.
      {"IP:10.0.0.5:+9000", false, "10.0.0.5", 9000}, {"IP:10.0.0.5:$2328", true, "10.0.0.5", 9000},
      {"IP:10.0.0.5:0x2329", false, "10.0.0.5", 9001}, {"IP:10.0.0.5:9000x", false, "", -1},
      {"IP:10.0.0.5:", false, "", -1},                {"IP:10.0.0.5:99999999999", false, "", -1},
  };
  for (const Case& c : cases) {
    TLPRClient client("cam-1", lprCarmen, Engine.get(), LoopbackOptions());
    client.UseSSL = c.SSL;
    client.SetNetwork(c.Network);
    EXPECT_EQ(client.Manager().Count(), 0) << c.Network;  // inactive: no host
    client.SetActive(true);
    if (c.Port < 0) {
      EXPECT_EQ(client.Manager().Count(), 0) << c.Network;
    } else {
      ASSERT_EQ(client.Manager().Count(), 1) << c.Network;
      EXPECT_EQ(client.Manager().Session(0)->Host(), c.Host) << c.Network;
      EXPECT_EQ(client.Manager().Session(0)->Port(), c.Port) << c.Network;
      EXPECT_EQ(client.Manager().Session(0)->UseSSL(), c.SSL) << c.Network;
    }
    client.SetActive(false);
    EXPECT_EQ(client.Manager().Count(), 0) << c.Network;
  }
}

TEST_F(LPRClientTest, AnnouncedHostsOfItsNetworkWithTheMatchingTag) {
  FakeLPRServerPeer plain(OurServer()), secure(OurServer()), elsewhere(OurServer());
  TLPRClient client("cam-1", lprCarmen, Engine.get(), LoopbackOptions());
  ASSERT_TRUE(PumpUntil([&] { return client.Announcements().BoundPort() != "0" && !client.Announcements().BoundPort().empty(); }));
  const auto port = static_cast<std::uint16_t>(std::stoi(client.Announcements().BoundPort()));
  client.SetAPIKey("key-1");
  client.SetNetwork("LAN");
  // Heard before the client is active: listed, not used.
  ASSERT_TRUE(plain.Announce(port, "lan", kLPRDistributedProcessingService));
  ASSERT_TRUE(PumpUntil([&] { return client.Announcements().Count() == 1; }));
  EXPECT_EQ(client.Manager().Count(), 0);
  client.SetActive(true);
  ASSERT_EQ(client.Manager().Count(), 1);
  EXPECT_EQ(client.Manager().Session(0)->Port(), plain.Port());
  // Heard while active: the plain one of its network only.
  ASSERT_TRUE(secure.Announce(port, "lan", std::string(kLPRDistributedProcessingService) + "@SECURE"));
  ASSERT_TRUE(elsewhere.Announce(port, "branch", kLPRDistributedProcessingService));
  ASSERT_TRUE(PumpUntil([&] { return client.Announcements().Count() == 3; }));
  EXPECT_EQ(client.Manager().Count(), 1);
  // A server change is reported with the client's state.
  int changes = 0;
  client.OnServerChanged = [&](TLPRClient*) { ++changes; };
  ASSERT_TRUE(PumpUntil([&] { return changes == 1; }));
  EXPECT_EQ(client.GetOperationStatus().Address, "127.0.0.1");
  // Withdrawn: removed.
  ASSERT_TRUE(plain.Announce(port, "lan", kLPRDistributedProcessingService, 2));
  ASSERT_TRUE(PumpUntil([&] { return client.Manager().Count() == 0; }));
  // With TLS wanted, a rebuild lists the secure one.
  client.UseSSL = true;
  client.SetActive(true);
  ASSERT_EQ(client.Manager().Count(), 1);
  EXPECT_EQ(client.Manager().Session(0)->Port(), secure.Port());
  EXPECT_TRUE(client.Manager().Session(0)->UseSSL());
}

std::atomic<std::uint32_t> gNow{100000};
std::uint32_t FakeNow() { return gNow.load(); }

TEST(LPRDriverBase, StatusMachineAndDataTimeOut) {
  platform::ScopedTickSource clock(&FakeNow);
  gNow = 100000;
  model::TLPRConnectionData data;
  data.Address = "::1";
  data.Port = 80;
  TLPRDriver driver(data);
  int changes = 0;
  driver.OnStatusChange = [&](TLPRDriver*) { ++changes; };
  EXPECT_EQ(driver.GetHostAddress(), "[::1]");
  EXPECT_EQ(driver.GetOperationStatus().Address, "[::1]");
  EXPECT_TRUE(driver.TimedOut());  // state 0
  EXPECT_EQ(driver.TimedOutTime(), 0u);

  driver.SetStatusConnecting();
  EXPECT_EQ(driver.StatusText(), "Conexão: Procurando servidor de LPR...");
  gNow += 500;
  EXPECT_EQ(driver.TimedOutTime(), 500u);  // connecting: since the note

  driver.SetStatusWorking();
  EXPECT_EQ(driver.StatusText(), "Dados: Processando...");
  gNow += 14999;
  EXPECT_FALSE(driver.TimedOut());
  EXPECT_EQ(driver.TimedOutTime(), 0u);
  gNow += 1;
  EXPECT_TRUE(driver.TimedOut());
  EXPECT_EQ(driver.TimedOutTime(), 0u);
  gNow += 250;
  EXPECT_EQ(driver.TimedOutTime(), 250u);

  driver.SetStatus(3, "cable");
  EXPECT_EQ(driver.StatusText(), "Erro: cable");
  const std::uint32_t entered = driver.LastDataTick();
  gNow += 100;
  driver.SetStatus(3, "still");  // the tick of entering the error stays
  EXPECT_EQ(driver.LastDataTick(), entered);
  driver.Start();
  driver.Stop();  // an error is not cleared by a plain state
  EXPECT_EQ(driver.Status(), 3);
  EXPECT_EQ(driver.StatusText(), "Erro: still");
  EXPECT_FALSE(driver.Started());
  EXPECT_EQ(changes, 4);  // the refused plain state fires nothing

  net::TTCPSocket* socket = driver.CreateTCPSocket();
  EXPECT_EQ(driver.SocketCount(), 1);
  driver.FreeTCPSocket(socket);
  EXPECT_EQ(driver.SocketCount(), 0);
  driver.CreateTCPSocket();  // freed with the driver
}

// The driver's HTTP client speaks to the connection's address with its
// credentials, in the connection mode it was asked for (whether the client
// reuses a kept-alive connection is the HTTP client's own test, against nginx;
// this peer closes after every answer).
TEST_F(LPRClientTest, TheDriversHttpClientUsesTheConnectionData) {
  testing::FakeHttpPeer peer;
  peer.RequireAuthentication({.Scheme = testing::PeerAuthScheme::Digest, .User = "ana", .Password = "s3cret"});
  model::TLPRConnectionData data;
  data.Address = "127.0.0.1";
  data.Port = peer.Port();
  data.User = "ana";
  data.Password = "s3cret";
  TLPRDriver driver(data);
  for (const bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive ? "keep-alive" : "close");
    peer.ClearRequests();
    std::unique_ptr<net::THTTPProtocol> http = driver.CreateHTTPProtocol(keepAlive);
    std::vector<int> statuses;
    http->OnResponse = [&](net::THTTPProtocol*, const net::THTTPMessage& message, const net::THTTPResponseData&,
                           int) { statuses.push_back(message.StatusCode()); };
    http->Get("/first");
    ASSERT_TRUE(PumpUntil([&] { return statuses.size() == 1; }));
    http->Get("/second");
    ASSERT_TRUE(PumpUntil([&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    // The first request is challenged, then sent with the driver's
    // credentials; the second follows it, also authorised.
    const auto requests = peer.Requests();
    ASSERT_GE(requests.size(), 3u);
    for (const auto& request : requests)
      EXPECT_EQ(request.Headers.Get("Connection"), keepAlive ? "Keep-Alive" : "Close") << request.Target;
    const auto& first = requests[requests.size() - 2];
    const auto& second = requests.back();
    EXPECT_EQ(requests[0].Headers.Get("Authorization"), "");
    EXPECT_EQ(first.Target, "/first");
    EXPECT_EQ(second.Target, "/second");
    EXPECT_NE(second.Headers.Get("Authorization").find("Digest username=\"ana\""), std::string::npos);
  }
}

TEST(LPRDriverBase, ThreadCountsAndEdgeClasses) {
  const std::pair<std::int64_t, int> counts[] = {{0, 1}, {-3, 1}, {1, 1}, {4, 4}, {64, 64}, {65, 64}, {1 << 30, 64}};
  for (const auto& [value, expected] : counts) EXPECT_EQ(ClampLPRDriverThreads(value), expected) << value;

  model::TLPRConnectionData server;
  server.ProcessingType = lpServer;
  EXPECT_EQ(FindEdgeLPRDriverClass(server), nullptr);
  model::TLPRConnectionData unknown;
  unknown.ProcessingType = lpEdge;
  unknown.Model = "no such model";
  EXPECT_EQ(FindEdgeLPRDriverClass(unknown), nullptr);
  unknown.ProcessingType = lpEdgeServer;
  EXPECT_EQ(FindEdgeLPRDriverClass(unknown), nullptr);

  RegisterLPRDriverClass({"TLPRDriverTestEdge", [](const model::TLPRConnectionData& data) {
                            return std::make_unique<TLPRDriver>(data);
                          }});
  ASSERT_NE(LocateLPRDriverClass("tlprdrivertestedge"), nullptr);
  ClearLPRDriverClasses();
  EXPECT_EQ(LocateLPRDriverClass("TLPRDriverTestEdge"), nullptr);
}

TEST(LPRDriverFactories, TheLazyFactoriesMakeTheirThreads) {
  ASSERT_EQ(SentrovaLPRDriverThreads(), 4);
  ASSERT_NE(TSentrovaLPRDriverMultiThreadedLazyFactory::Singleton(), nullptr);
  EXPECT_EQ(TSentrovaLPRDriverMultiThreadedLazyFactory::Singleton()->FactoryCount(), 4);
  EXPECT_EQ(TEdgeLPRDriverMultiThreadedLazyFactory::Singleton()->FactoryCount(), 4);
  // The edge factory makes nothing for connection data it cannot resolve.
  model::TLPRConnectionData data;
  data.ProcessingType = lpServer;
  EXPECT_EQ(TEdgeLPRDriverMultiThreadedLazyFactory::Singleton()->CreateObj(data, false), nullptr);
  ReleaseLPRDriverFactories();
  EXPECT_FALSE(TSentrovaLPRDriverMultiThreadedLazyFactory::Assigned());
  EXPECT_FALSE(TEdgeLPRDriverMultiThreadedLazyFactory::Assigned());
}

TEST_F(LPRClientTest, TheRemoteDriverBuffersFramesAndCopiesSingleFrames) {
  TLPRConfigurationData configuration;
  configuration.Name = "cam-1";
  configuration.ServerData.Engine = lprOpenALPR;
  configuration.ServerData.Network = "IP:127.0.0.1:1";  // nothing listens there
  auto driver = std::make_unique<TLPRDriverSentrova1>(configuration, LoopbackOptions());
  EXPECT_EQ(driver->ConnectionState(), 0);
  // Posted even on the driver's own thread: the step runs when it pumps.
  driver->Start();
  EXPECT_EQ(driver->ConnectionState(), 0);
  ASSERT_TRUE(PumpUntil([&] { return driver->ConnectionState() == 1; }));
  EXPECT_TRUE(driver->TimedOut());
  EXPECT_EQ(driver->TimedOutTime(), 0u);
  EXPECT_EQ(driver->StatusDetail(), "Procurando servidor de LPR...");
  ASSERT_TRUE(PumpUntil([&] { return driver->Client().Manager().Count() == 1; }));

  // Frames from another thread reach the client in order; without a current
  // server they are counted as lost there. A delta frame before any key
  // frame is refused by the input buffer.
  std::vector<std::uint8_t> bytes(100, 3);
  std::thread feeder([&] {
    core::TVideoFrame delta{bytes.data(), 100, 46000.0, 301};
    driver->InputVideoFrame(delta);
    for (int i = 0; i < 100; ++i) {
      core::TVideoFrame frame{bytes.data(), 100, 46000.0, static_cast<std::uint16_t>(i == 0 ? 300 : 301)};
      driver->InputVideoFrame(frame);
    }
  });
  feeder.join();
  ASSERT_TRUE(PumpUntil([&] { return driver->GetLostFramesCount() == 100; }));
  EXPECT_EQ(driver->RefusedFrames(), 1);

  // A single frame is answered at once without a server, from the bytes
  // given at the call even when the caller reuses its buffer.
  std::vector<TLPRSessionError> answers;
  driver->OnProcessSingleFrameResult = [&](TLPRDriver*, const core::TDUID&, TLPRSessionError error,
                                           TLPRLicensePlateDataList*) { answers.push_back(error); };
  auto single = std::make_unique<std::vector<std::uint8_t>>(64, 9);
  driver->LPRProcessSingleFrame(core::TDUID{}, core::TVideoFrame{single->data(), 64, 46000.0, 300});
  single.reset();
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], lsNotInitialized);

  driver->Stop();
  ASSERT_TRUE(PumpUntil([&] { return driver->ConnectionState() == 0; }));
  EXPECT_EQ(driver->Status(), 0);
  // Procedures posted and not yet run are dropped with the driver.
  driver->LPRRecognizeLicensePlate();
  driver->InputVideoFrame(core::TVideoFrame{bytes.data(), 100, 46000.0, 300});
  driver.reset();
  PumpUntil([] { return false; }, std::chrono::milliseconds(20));
}

TEST_F(LPRClientTest, RemoteStartAndStopReturnAtOnceWhileTheDriversThreadIsBusy) {
  TTestLPRDriverFactory factory("Sentrova LPR Driver Threaded Factory", LoopbackOptions());
  auto* driver = static_cast<TLPRDriverSentrova1*>(factory.CreateObj(UnreachableConfiguration("cam-1"), true));
  ASSERT_NE(driver, nullptr);
  // The factory thread is held by other work (another driver's, say) until
  // the test lets it go, or for 5 s at most.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(factory.DeferredExecute([released] { released.wait_for(std::chrono::seconds(5)); },
                                      platform::DeferredMode::Post));
  const auto before = std::chrono::steady_clock::now();
  driver->Start();
  driver->Stop();
  driver->Start();
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(driver->ConnectionState(), 0);  // nothing has run yet
  release.set_value();
  // The steps run in their order once the thread is free: started last.
  ASSERT_TRUE(WaitUntil([&] { return driver->ConnectionState() == 1; }));
  std::string detail;
  bool started = false;
  factory.On([&] {
    detail = driver->StatusDetail();
    started = driver->Started();
  });
  EXPECT_EQ(detail, "Procurando servidor de LPR...");
  EXPECT_TRUE(started);
  driver->Stop();
  ASSERT_TRUE(WaitUntil([&] { return driver->ConnectionState() == 0; }));
  EXPECT_TRUE(factory.DestroyObj(driver, false));
}

// Two drivers on different factory threads, each starting the other from its
// status handler: neither thread waits for the other.
TEST_F(LPRClientTest, RemoteDriversStartingEachOtherFromTheirHandlersOnTwoThreads) {
  TTestLPRDriverFactory first("Sentrova LPR Driver Threaded Factory", LoopbackOptions());
  TTestLPRDriverFactory second("Sentrova LPR Driver Threaded Factory", LoopbackOptions());
  auto* a = static_cast<TLPRDriverSentrova1*>(first.CreateObj(UnreachableConfiguration("cam-a"), true));
  auto* b = static_cast<TLPRDriverSentrova1*>(second.CreateObj(UnreachableConfiguration("cam-b"), true));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::atomic<bool> aStartedB{false}, bStartedA{false};
  std::atomic<int> aChanges{0}, bChanges{0};
  // What each handler read of its own driver's state when it was told: the
  // state is set before the event fires.
  std::atomic<int> aStateTold{-1}, bStateTold{-1};
  first.On([&] {
    a->OnStatusChange = [&](TLPRDriver*) {
      aStateTold = a->ConnectionState();
      ++aChanges;
      if (!aStartedB.exchange(true)) b->Start();
    };
  });
  second.On([&] {
    b->OnStatusChange = [&](TLPRDriver*) {
      bStateTold = b->ConnectionState();
      ++bChanges;
      if (!bStartedA.exchange(true)) a->Start();
    };
  });
  a->Start();
  ASSERT_TRUE(WaitUntil([&] { return aStartedB && bStartedA && aChanges == 2 && bChanges == 1; }));
  EXPECT_EQ(aStateTold, 1);
  EXPECT_EQ(bStateTold, 1);
  EXPECT_EQ(a->ConnectionState(), 1);
  EXPECT_EQ(b->ConnectionState(), 1);
  a->Stop();
  b->Stop();
  ASSERT_TRUE(WaitUntil([&] { return a->ConnectionState() == 0 && b->ConnectionState() == 0; }));
  EXPECT_TRUE(first.DestroyObj(a, false));
  EXPECT_TRUE(second.DestroyObj(b, false));
}

}  // namespace
}  // namespace sentrova::recognition
