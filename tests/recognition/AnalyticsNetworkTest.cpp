// The analytics network client, session and clients manager against the fake
// processing server in its analytics mode: the keyless login, one frame in
// flight and its counters, the key frame that drops a queue, the watchdog,
// counters set once synced, the recreate after a start time-out, and the
// manager passing on the current server's reports.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "recognition/processing/AnalyticsClient.h"
#include "recognition/processing/AnalyticsClientsManager.h"
#include "recognition/records/AnalyticsEngineVCA.h"
#include "recognition/processing/AnalyticsNetworkSession.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeLPRServerOptions;
using testing::FakeLPRServerPeer;
using testing::PumpUntil;
using testing::ShortTimings;

struct TestFrame {
  std::vector<std::uint8_t> Bytes;
  core::TVideoFrame Frame;
  TestFrame(std::uint16_t type, double second, std::uint8_t fill) : Bytes(64, fill) {
    Frame.Data = Bytes.data();
    Frame.Len = static_cast<int>(Bytes.size());
    Frame.FrameType = type;
    Frame.Timestamp = 46000.0 + second / 86400.0;
  }
};

FakeLPRServerOptions AnalyticsServer(double load = 10) {
  FakeLPRServerOptions options = testing::OurServer("", load);
  options.Analytics = true;
  return options;
}

class AnalyticsNetworkFixture : public testing::LPRNetworkFixture {
protected:
  void SetUp() override {
    LPRNetworkFixture::SetUp();
    testing::EnsureAnalyticsNetworkCommandsRegistered();
    Engine.Width = 640;
    Engine.Height = 360;
  }
  std::unique_ptr<TAnalyticsNetworkSession> Open(FakeLPRServerPeer& server, bool create = true,
                                                 const TAnalyticsNetworkTimings& timings = ShortTimings()) {
    auto session = std::make_unique<TAnalyticsNetworkSession>(atVCA, "cam-1", &Engine, timings);
    session->SetHost("127.0.0.1");
    session->SetPort(server.Port());
    session->Connect();
    EXPECT_TRUE(PumpUntil([&] { return session->Initialized(); }));
    if (create) {
      session->CreateSession();
      EXPECT_TRUE(PumpUntil([&] { return session->Created(); }));
    }
    return session;
  }
  TAnalyticsEngineConfigurationDataVCA Engine;
};

class AnalyticsNetworkClientTest : public AnalyticsNetworkFixture {};
class AnalyticsNetworkSessionTest : public AnalyticsNetworkFixture {};
class AnalyticsClientsManagerTest : public AnalyticsNetworkFixture {};

TEST_F(AnalyticsNetworkClientTest, LogsInWithoutAKeyPollsHealthAndCreatesByTheDataEngine) {
  // The digest is the plate-recognition one with an empty key, checked
  // against the fake's own MD5.
  EXPECT_EQ(TCustomAnalyticsNetworkClient::LoginAuth("", "N1", "C1"), testing::FakeMD5("::" + testing::FakeMD5("N1C1")));
  EXPECT_EQ(TCustomAnalyticsNetworkClient::LoginAuth("", "N1", "C1"), TCustomLPRNetworkClient::LoginAuth("", "N1", "C1"));

  FakeLPRServerPeer server(AnalyticsServer(37.5));
  auto session = Open(server, false);
  EXPECT_EQ(server.GoodLogins(), 1);
  EXPECT_EQ(server.BadLogins(), 0);
  EXPECT_EQ(session->ServerHealth().AverageGlobalCPUUsage, 37.5);
  std::vector<std::string> ready;
  session->OnSessionReady = [&](TCustomAnalyticsNetworkClient*, const std::string& name) { ready.push_back(name); };
  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return !ready.empty(); }));
  EXPECT_TRUE(session->Created());
  EXPECT_EQ(ready, std::vector<std::string>{"cam-1"});
  server.SendPing();
  ASSERT_TRUE(PumpUntil([&] { return server.Pongs() == 1; }));
}

TEST_F(AnalyticsNetworkSessionTest, OneFrameInFlightEachAnswerReleasesOne) {
  FakeLPRServerPeer server(AnalyticsServer());
  auto session = Open(server);
  TestFrame delta0(301, 0, 9), key(300, 0.1, 1), d1(301, 0.2, 2), d2(301, 0.3, 3);
  session->InputVideoFrame(delta0.Frame);  // before the first key frame
  EXPECT_EQ(session->IgnoredFrames(), 1);
  EXPECT_FALSE(session->Synced());
  session->SetCounter(7, 40);  // not synced: dropped

  session->InputVideoFrame(key.Frame);  // sent at once
  EXPECT_TRUE(session->AwaitingAnswer());
  EXPECT_TRUE(session->WatchdogRunning());
  session->InputVideoFrame(d1.Frame);
  session->InputVideoFrame(d2.Frame);
  EXPECT_EQ(session->QueuedFrames(), 2);
  session->SetCounter(8, 41);
  ASSERT_TRUE(PumpUntil([&] { return session->ProcessedFrames() == 3; }));
  EXPECT_EQ(session->QueuedFrames(), 0);
  EXPECT_FALSE(session->AwaitingAnswer());
  EXPECT_FALSE(session->WatchdogRunning());
  EXPECT_EQ(session->ErrorFrames(), 0);
  const auto frames = server.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Data, key.Bytes);
  EXPECT_EQ(frames[1].Data, d1.Bytes);
  EXPECT_EQ(frames[2].Data, d2.Bytes);
  ASSERT_TRUE(PumpUntil([&] { return server.CounterValues().size() == 1; }));
  EXPECT_EQ(server.CounterValues()[0], std::make_pair(8, 41));

  // Answers that are not OK count as processed and as errors; sending goes on.
  server.SetFrameAnswer("sidErrorSessionError");
  TestFrame d3(301, 0.4, 4), d4(301, 0.5, 5);
  session->InputVideoFrame(d3.Frame);
  session->InputVideoFrame(d4.Frame);
  ASSERT_TRUE(PumpUntil([&] { return session->ProcessedFrames() == 5; }));
  EXPECT_EQ(session->ErrorFrames(), 2);
}

TEST_F(AnalyticsNetworkSessionTest, AKeyFrameDropsTheQueueAndAnUnansweredFrameRebuildsTheLink) {
  FakeLPRServerPeer server(AnalyticsServer());
  server.SetFrameAnswer("sidOK", false);
  TAnalyticsNetworkTimings timings = ShortTimings();
  timings.InputDataTimeout = testing::kQuickTimeout;
  auto session = Open(server, true, timings);
  int timeouts = 0;
  session->OnInputDataTimeout = [&](TCustomAnalyticsNetworkClient*) { ++timeouts; };
  TestFrame key(300, 0, 1), d1(301, 0.1, 2), d2(301, 0.2, 3), key2(300, 0.3, 4);
  session->InputVideoFrame(key.Frame);
  session->InputVideoFrame(d1.Frame);
  session->InputVideoFrame(d2.Frame);
  session->InputVideoFrame(key2.Frame);  // behind the frame still awaiting its answer
  EXPECT_EQ(session->LostFrames(), 2);
  EXPECT_EQ(session->QueuedFrames(), 1);
  EXPECT_TRUE(session->AwaitingAnswer());

  // No answer within the watchdog's time: the event, then a new connection,
  // which resets the session but keeps the queue.
  ASSERT_TRUE(PumpUntil([&] { return timeouts == 1 && server.Connections() == 2 && session->Initialized(); }));
  EXPECT_FALSE(session->Created());
  EXPECT_FALSE(session->AwaitingAnswer());
  EXPECT_EQ(session->LostFrames(), 0);
  EXPECT_EQ(session->QueuedFrames(), 1);
  EXPECT_EQ(server.FrameCount(), 1);
}

// Frames still queued when the server drops the link stay queued through the
// reset and the reconnect, but none of them is sent on the new link: they
// belong to the old session, so the first key frame after the session is
// created again drops them (counted as lost) and leaves at once itself.
TEST_F(AnalyticsNetworkSessionTest, FramesQueuedWhenTheLinkIsLostAreDroppedByTheFirstKeyFrameAfterTheCreate) {
  FakeLPRServerPeer server(AnalyticsServer());
  server.SetFrameAnswer("sidOK", false);  // the first frame's answer never comes
  TAnalyticsNetworkTimings timings = ShortTimings();
  timings.HealthTimeout = 5000;     // only the server's close ends the link
  timings.InputDataTimeout = 5000;  // and not the watchdog
  auto session = Open(server, true, timings);
  TestFrame key(300, 0, 1), d1(301, 0.1, 2), d2(301, 0.2, 3);
  session->InputVideoFrame(key.Frame);
  session->InputVideoFrame(d1.Frame);
  session->InputVideoFrame(d2.Frame);
  ASSERT_TRUE(PumpUntil([&] { return server.FrameCount() == 1; }));
  EXPECT_EQ(session->QueuedFrames(), 2);

  server.CloseConnections();
  server.SetFrameAnswer("sidOK", true);
  ASSERT_TRUE(PumpUntil([&] { return !session->Created(); }));
  EXPECT_FALSE(session->Synced());
  EXPECT_FALSE(session->AwaitingAnswer());
  EXPECT_EQ(session->QueuedFrames(), 2);
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 2 && session->Initialized(); }));
  EXPECT_EQ(session->QueuedFrames(), 2);

  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return session->Created(); }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(session->QueuedFrames(), 2);  // nothing sends them on its own
  TestFrame delta(301, 1.0, 4), key2(300, 1.1, 5), d3(301, 1.2, 6);
  session->InputVideoFrame(delta.Frame);  // not synced on the new session
  EXPECT_EQ(session->IgnoredFrames(), 1);
  session->InputVideoFrame(key2.Frame);
  EXPECT_EQ(session->LostFrames(), 2);
  session->InputVideoFrame(d3.Frame);
  ASSERT_TRUE(PumpUntil([&] { return session->ProcessedFrames() == 2; }));
  EXPECT_EQ(session->QueuedFrames(), 0);
  std::vector<std::vector<std::uint8_t>> second;
  for (const auto& frame : server.Frames()) {
    if (frame.Connection == 2) second.push_back(frame.Data);
  }
  EXPECT_EQ(second, (std::vector<std::vector<std::uint8_t>>{key2.Bytes, d3.Bytes}));
}

TEST_F(AnalyticsNetworkSessionTest, AStartTimeOutDeletesAndCreatesTheSessionAgain) {
  FakeLPRServerOptions options = AnalyticsServer();
  options.StartTimeouts = 1;
  FakeLPRServerPeer server(options);
  auto session = Open(server, false);
  std::vector<std::string> timedOut;
  session->OnSessionStartTimeout = [&](TCustomAnalyticsNetworkClient*, const std::string& name) {
    timedOut.push_back(name);
  };
  session->CreateSession();
  ASSERT_TRUE(PumpUntil([&] { return server.SessionsCreated() == 2 && session->Created(); }));
  EXPECT_EQ(timedOut, std::vector<std::string>{"cam-1"});
  EXPECT_EQ(server.SessionsDeleted(), 1);
  EXPECT_FALSE(session->RecreatePending());
  // A recreate of a session that is not there does nothing.
  auto fresh = Open(server, false);
  fresh->RecreateSession();
  EXPECT_FALSE(fresh->RecreatePending());
}

TEST_F(AnalyticsClientsManagerTest, TheCurrentServersReportsPassOnNamedAfterTheManager) {
  TAnalyticsObjectsList objects;
  auto object = std::make_unique<TAnalyticsObject>();
  object->ID = "obj-11";
  objects.AddItem(std::move(object));
  TAnalyticsCounterList counters;
  auto counter = std::make_unique<TAnalyticsCounter>();
  counter->ID = 3;
  counter->Value = 5;
  counters.AddItem(std::move(counter));
  const std::unique_ptr<TAnalyticsEvent> event = CreateAnalyticsEvent(aeEnter);
  FakeLPRServerOptions options = AnalyticsServer(90);
  options.ObjectsBlob = objects.Serialize();
  options.CountersBlob = counters.Serialize();
  options.EventType = aeEnter;
  options.EventBlob = event->Serialize();
  FakeLPRServerPeer busy(options);
  options.Load = 10;
  FakeLPRServerPeer light(options);

  TAnalyticsClientsManager manager(atVCA, "door", &Engine, ShortTimings());
  std::vector<std::string> names;
  int objectReports = 0, counterValue = 0, events = 0;
  manager.OnObjectsList = [&](TAnalyticsClientsManager*, const std::string& name, TAnalyticsObjectsList* list) {
    names.push_back(name);
    if (list->Count() == 1 && list->Items(0)->ID == "obj-11") ++objectReports;
  };
  manager.OnCounterList = [&](TAnalyticsClientsManager*, const std::string&, TAnalyticsCounterList* list) {
    if (list->Count() == 1) counterValue = list->Items(0)->Value;
  };
  manager.OnEvent = [&](TAnalyticsClientsManager*, const std::string&, TAnalyticsEvent* e) {
    if (e->EventType() == aeEnter) ++events;
  };
  TAnalyticsServerStatus status;
  manager.GetCurrentServerStatus(status);
  EXPECT_EQ(status.Address, "");
  TestFrame lost(300, 0, 1);
  manager.AnalyticsInputVideoFrame(lost.Frame);  // no current server yet
  EXPECT_EQ(manager.LostFrames(), 1);

  manager.AddHost("127.0.0.1", busy.Port(), false);
  manager.AddHost("localhost", light.Port(), false);
  manager.AddHost("LOCALHOST", light.Port(), false);  // the same server
  EXPECT_EQ(manager.Count(), 2);
  ASSERT_TRUE(PumpUntil([&] { return manager.Session(0)->Initialized() && manager.Session(1)->Initialized(); }));
  // The first server initialized may have become the candidate meanwhile:
  // the choice runs again once no move is under way.
  ASSERT_TRUE(PumpUntil([&] {
    if (manager.NewServer() == nullptr) manager.ManageSession(true);
    return manager.CurrentServer() == manager.Session(1);
  }));

  TestFrame key(300, 1, 2), delta(301, 1.1, 3);
  manager.AnalyticsInputVideoFrame(key.Frame);
  manager.AnalyticsInputVideoFrame(delta.Frame);
  manager.AnalyticsSetCounter(3, 9);
  ASSERT_TRUE(PumpUntil([&] { return objectReports == 2 && events == 1 && counterValue == 5; }));
  EXPECT_EQ(names.front(), "door");
  ASSERT_TRUE(PumpUntil([&] { return light.CounterValues().size() == 1; }));
  EXPECT_EQ(busy.FrameCount(), 0);
  EXPECT_EQ(busy.CounterValues().size(), 0u);
  manager.GetCurrentServerStatus(status);
  EXPECT_EQ(status.Address, "localhost");
  EXPECT_EQ(status.ProcessedFrames, 2);
}

class AnalyticsClientTest : public AnalyticsNetworkFixture {
protected:
  static TAnalyticsClientOptions LoopbackOptions() {
    TAnalyticsClientOptions options;
    options.Timings = ShortTimings();
    options.Listen.Address = "127.0.0.1";
    options.Listen.Port = 0;
    options.Listen.JoinGroup = false;
    return options;
  }
};

TEST_F(AnalyticsClientTest, ManualEntriesTakeTheAnalyticsPortsAndAnnouncedServersFeedTheManager) {
  struct Case {
    const char* Network;
    bool SSL;
    int Port;
  };
  for (const Case& c : {Case{"IP:10.1.1.1", true, 8410}, Case{"IP:10.1.1.1", false, 8610},
                        Case{"IP:10.1.1.1:9000", true, 9000}}) {
    TAnalyticsClient client(atVCA, std::make_unique<TAnalyticsEngineConfigurationDataVCA>(), "door", LoopbackOptions());
    client.UseSSL = c.SSL;
    client.SetNetwork(c.Network);
    client.SetActive(true);
    ASSERT_EQ(client.Manager().Count(), 1) << c.Network;
    EXPECT_EQ(client.Manager().Session(0)->Host(), "10.1.1.1");
    EXPECT_EQ(client.Manager().Session(0)->Port(), c.Port) << c.Network;
    EXPECT_EQ(client.Manager().Session(0)->UseSSL(), c.SSL);
  }

  // An announced analytics server on the named network is used; the session
  // carries the client's engine data, which the client owns.
  FakeLPRServerPeer server(AnalyticsServer());
  TAnalyticsClient client(atVCA, std::make_unique<TAnalyticsEngineConfigurationDataVCA>(), "door", LoopbackOptions());
  int changes = 0;
  client.OnServerChanged = [&](TAnalyticsClient*) { ++changes; };
  client.SetNetwork("lan");
  client.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return !client.Announcements().BoundPort().empty() && client.Announcements().BoundPort() != "0"; }));
  const auto port = static_cast<std::uint16_t>(std::stoi(client.Announcements().BoundPort()));
  ASSERT_TRUE(server.Announce(port, "lan", "Sentrova LPR Distributed Processing Service"));  // another service
  ASSERT_TRUE(server.Announce(port, "lan", kAnalyticsDistributedProcessingService));
  ASSERT_TRUE(PumpUntil([&] { return client.Manager().CurrentServer() != nullptr; }));
  EXPECT_EQ(client.Manager().Count(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(client.GetOperationStatus().Address, "127.0.0.1");
}

}  // namespace
}  // namespace sentrova::recognition
