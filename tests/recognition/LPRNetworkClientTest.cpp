// The plate-recognition network client against the fake processing server
// on loopback: the login digest (known answers), the version check, the
// health poll, silence, reconnection, pings and temporary disabling.

#include "recognition/LPRNetworkClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "tests/support/Waiting.h"

namespace sentrova::recognition {
namespace {

using testing::FakeLPRServerPeer;
using testing::OurServer;
using testing::PumpUntil;
using testing::ShortTimings;

TEST(LPRNetworkClientAuth, KnownAnswers) {
  struct Case {
    const char* Key;
    const char* NOnce;
    const char* CNOnce;
    const char* Auth;
  };
  // MD5(key + "::" + MD5(nonce + cnonce)), worked out independently.
  const Case cases[] = {
      {"key", "N1", "C1", "7283AE04163ABEC5AA0F5A40F2B2A202"},
      {"", "N1", "C1", "DBC9B8F8B11F43D40EBF8B75FE8BB5CC"},  // an empty key still gives a digest
      {"chave-\xC3\xA7", "ABCDEF0123456789ABCDEF0123456789", "00112233445566778899AABBCCDDEEFF",
       "FD4AB72C999EBD3B9FECF1049A1BF99C"},  // UTF-8 bytes of a non-ASCII key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TCustomLPRNetworkClient::LoginAuth(c.Key, c.NOnce, c.CNOnce), c.Auth) << c.Key;
  }
}

class LPRNetworkClientTest : public testing::LPRNetworkFixture {
protected:
  std::unique_ptr<TCustomLPRNetworkClient> MakeClient(FakeLPRServerPeer& server, const std::string& key) {
    auto client = std::make_unique<TCustomLPRNetworkClient>(ShortTimings());
    client->SetHost("127.0.0.1");
    client->SetPort(server.Port());
    client->SetAPIKey(key);
    client->OnInitialized = [this](TCustomLPRNetworkClient*) { ++Initialized; };
    client->OnDisconnected = [this](TCustomSentrovaProtocolClient*) { ++Disconnected; };
    return client;
  }
  int Initialized = 0;
  int Disconnected = 0;
};

TEST_F(LPRNetworkClientTest, LogsInPollsHealthAndAnswersPings) {
  FakeLPRServerPeer server(OurServer("key-1", 42.5));
  auto client = MakeClient(server, "key-1");
  client->Connect();
  ASSERT_TRUE(PumpUntil([&] { return client->Initialized(); }));
  EXPECT_EQ(Initialized, 1);
  EXPECT_EQ(server.GoodLogins(), 1);
  EXPECT_EQ(server.BadLogins(), 0);
  EXPECT_EQ(client->ServerHealth().AverageGlobalCPUUsage, 42.5);
  const testing::FakeValues login = server.LastLogin();
  EXPECT_EQ(testing::FakeText(login, "Admin"), "False");
  EXPECT_EQ(testing::FakeText(login, "Username"), "");
  EXPECT_EQ(testing::FakeText(login, "Version"), core::GetVersionText());
  EXPECT_EQ(testing::FakeText(login, "CNOnce").size(), 32u);
  EXPECT_EQ(client->NOnce().size(), 32u);

  // The poll goes on, and a new load is taken up.
  server.SetLoad(91);
  const int asked = server.HealthRequests();
  ASSERT_TRUE(PumpUntil([&] { return server.HealthRequests() >= asked + 3; }));
  ASSERT_TRUE(PumpUntil([&] { return client->ServerHealth().AverageGlobalCPUUsage == 91; }));

  server.SendPing();
  ASSERT_TRUE(PumpUntil([&] { return server.Pongs() == 1; }));
  EXPECT_EQ(Initialized, 1);
  EXPECT_EQ(Disconnected, 0);
}

TEST_F(LPRNetworkClientTest, ARefusedLoginStillAsksForHealth) {
  testing::FakeLPRServerOptions options = OurServer("key-1");
  options.RefuseLogin = true;
  FakeLPRServerPeer server(options);
  auto client = MakeClient(server, "wrong key");
  client->Connect();
  // The fake answers health whatever the login was: the client is ready.
  ASSERT_TRUE(PumpUntil([&] { return client->Initialized(); }));
  EXPECT_EQ(server.BadLogins(), 1);
  EXPECT_GE(server.HealthRequests(), 1);
}

TEST_F(LPRNetworkClientTest, AnotherVersionIsNotLoggedIntoAndIsRetriedLater) {
  testing::FakeLPRServerOptions options = OurServer();
  options.Version = "SENTROVA 1.0.0 Final";
  FakeLPRServerPeer server(options);
  auto client = MakeClient(server, "key-1");
  client->Connect();
  ASSERT_TRUE(PumpUntil([&] { return Disconnected == 1; }));
  EXPECT_TRUE(client->ReconnectArmed());
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 2; }));
  EXPECT_EQ(server.GoodLogins() + server.BadLogins(), 0);
  EXPECT_FALSE(client->Initialized());
}

TEST_F(LPRNetworkClientTest, SilenceClosesTheLinkAndItIsRebuiltLater) {
  FakeLPRServerPeer server(OurServer());
  auto client = MakeClient(server, "key-1");
  client->Connect();
  ASSERT_TRUE(PumpUntil([&] { return client->Initialized(); }));
  server.SetSilent(true);
  ASSERT_TRUE(PumpUntil([&] { return Disconnected == 1; }));
  // Closed no sooner than the health time-out after the last report.
  EXPECT_GE(core::GetElapsedTicks(client->LastHealthTick()), ShortTimings().HealthTimeout);
  EXPECT_FALSE(client->IsConnected());
  server.SetSilent(false);
  ASSERT_TRUE(PumpUntil([&] { return Initialized == 2; }));  // a new link initializes again
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(LPRNetworkClientTest, APeerCloseIsRetriedAfterTheDelay) {
  FakeLPRServerPeer server(OurServer());
  auto client = MakeClient(server, "key-1");
  client->Connect();
  ASSERT_TRUE(PumpUntil([&] { return client->Initialized(); }));
  const std::uint32_t closed = core::GetTicks();
  server.CloseConnections();
  ASSERT_TRUE(PumpUntil([&] { return Disconnected == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return Initialized == 2; }));
  EXPECT_GE(core::GetElapsedTicks(closed), ShortTimings().ReconnectDelay - 20);
}

TEST_F(LPRNetworkClientTest, TemporaryDisablingStartsOncePerPeriodAndEnds) {
  FakeLPRServerPeer server(OurServer());
  auto client = MakeClient(server, "key-1");
  int disabled = 0;
  int enabled = 0;
  client->OnTemporaryDisabled = [&](TCustomLPRNetworkClient*) { ++disabled; };
  client->OnTemporaryEnabled = [&](TCustomLPRNetworkClient*) { ++enabled; };
  client->SetTemporaryDisabled(true);
  client->SetTemporaryDisabled(true);
  EXPECT_EQ(disabled, 1);
  EXPECT_TRUE(client->TemporaryDisabled());
  ASSERT_TRUE(PumpUntil([&] { return enabled == 1; }));
  EXPECT_FALSE(client->TemporaryDisabled());
  client->SetTemporaryDisabled(true);
  client->SetTemporaryDisabled(false);  // ended by the owner: enabled at once
  EXPECT_EQ(disabled, 2);
  EXPECT_EQ(enabled, 2);
}

}  // namespace
}  // namespace sentrova::recognition
