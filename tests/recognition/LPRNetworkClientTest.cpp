// The plate-recognition network client against the fake processing server
// on loopback: the login digest (known answers), the version check, the
// health poll, silence, reconnection, pings and temporary disabling.

#include "recognition/processing/LPRNetworkClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/GeneralHelpers.h"
#include "platform/TickCount.h"
#include "tests/recognition/LPRNetworkTestSupport.h"
#include "core/Version.h"
#include "tests/support/RawBlock.h"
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

// A listening socket on a free loopback port that never answers by itself:
// the test's thread accepts on it and decides what the peer does.
int ListenOnLoopback(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

class LPRNetworkClientTest : public testing::LPRNetworkFixture {
protected:
  std::unique_ptr<TCustomLPRNetworkClient> MakeClient(FakeLPRServerPeer& server, const std::string& key,
                                                      const TLPRNetworkTimings& timings = ShortTimings()) {
    auto client = std::make_unique<TCustomLPRNetworkClient>(timings);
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

// The tick counter of the test below, which only the test moves.
std::atomic<std::uint32_t> lprClientTestTicks{0};

TEST_F(LPRNetworkClientTest, LogsInPollsHealthAndAnswersPings) {
  // With the counter held, no time-out can pass while the machine is slow;
  // moved half a health time-out at a time, each move brings one poll, and
  // only its answer keeps the link past the next move.
  lprClientTestTicks = platform::GetTickCount();
  platform::ScopedTickSource held([] { return lprClientTestTicks.load(); });
  FakeLPRServerPeer server(OurServer("key-1", 42.5));
  TLPRNetworkTimings timings = ShortTimings();
  timings.HealthTimeout = testing::kQuickTimeout;
  auto client = MakeClient(server, "key-1", timings);
  const auto pollOnce = [&] {
    lprClientTestTicks += timings.HealthTimeout / 2;
    return PumpUntil([&] { return Disconnected > 0 || client->LastHealthTick() == lprClientTestTicks.load(); });
  };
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

  // The poll goes on for three health time-outs, its answers keep the link,
  // and a new load is taken up.
  server.SetLoad(91);
  const int asked = server.HealthRequests();
  for (int poll = 0; poll < 6; ++poll) ASSERT_TRUE(pollOnce()) << "poll " << poll;
  EXPECT_GE(server.HealthRequests(), asked + 6);
  EXPECT_EQ(client->ServerHealth().AverageGlobalCPUUsage, 91);

  server.SendPing();
  ASSERT_TRUE(PumpUntil([&] { return server.Pongs() == 1; }));
  EXPECT_EQ(Initialized, 1);
  EXPECT_EQ(Disconnected, 0);
  client.reset();  // before the real counter comes back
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
  TLPRNetworkTimings timings = ShortTimings();
  timings.HealthTimeout = testing::kQuickTimeout;
  auto client = MakeClient(server, "key-1", timings);
  client->Connect();
  ASSERT_TRUE(PumpUntil([&] { return client->Initialized(); }));
  server.SetSilent(true);
  ASSERT_TRUE(PumpUntil([&] { return Disconnected == 1; }));
  // Closed no sooner than the health time-out after the last report.
  EXPECT_GE(core::GetElapsedTicks(client->LastHealthTick()), timings.HealthTimeout);
  EXPECT_FALSE(client->IsConnected());
  server.SetSilent(false);
  ASSERT_TRUE(PumpUntil([&] { return Initialized == 2; }));  // a new link initializes again
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(LPRNetworkClientTest, AServerThatNeverSpeaksIsDroppedAndRetried) {
  // Accepts and never sends its login challenge: the link was held for ever.
  std::uint16_t port = 0;
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  std::atomic<int> accepted{0};
  std::vector<int> held;
  std::thread acceptor([&] {
    for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;) {
      held.push_back(fd);
      ++accepted;
    }
  });

  TLPRNetworkTimings timings = ShortTimings();
  timings.LoginTimeout = testing::kQuickTimeout;
  auto client = std::make_unique<TCustomLPRNetworkClient>(timings);
  client->SetHost("127.0.0.1");
  client->SetPort(port);
  client->OnDisconnected = [this](TCustomSentrovaProtocolClient*) { ++Disconnected; };
  const std::uint32_t started = core::GetTicks();
  client->Connect();
  ASSERT_TRUE(PumpUntil([&] { return Disconnected == 1; }));
  EXPECT_GE(core::GetElapsedTicks(started), timings.LoginTimeout - 20);
  EXPECT_TRUE(client->ReconnectArmed());
  ASSERT_TRUE(PumpUntil([&] { return accepted.load() == 2; }));  // retried after the delay
  EXPECT_FALSE(client->Initialized());
  client.reset();

  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  acceptor.join();
  for (const int fd : held) ::close(fd);
}

TEST_F(LPRNetworkClientTest, AServerThatAsksAndNeverReadsIsDroppedNotHoarded) {
  // Floods login challenges and never reads an answer: the answers waiting to
  // be sent grew without limit (+100 MB in 15 s).
  using namespace testing::raw_block;
  const auto challenge = testing::FakeCommandFrame(
      "TCommCommandLPRLoginRequired",
      RawBlock({{"NOnce", kRawString, Text("0123456789ABCDEF0123456789ABCDEF")},
                {"Version", kRawString, Text(core::GetVersionText())}}));
  std::vector<std::uint8_t> flood;
  for (int i = 0; i < 4096; ++i) flood.insert(flood.end(), challenge.begin(), challenge.end());

  std::uint16_t port = 0;
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  std::atomic<bool> dropped{false};
  std::atomic<std::size_t> sent{0};
  std::thread server([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // At most 1 GiB of challenges; the client's drop ends it long before.
    while (sent.load() < (std::size_t{1} << 30)) {
      const ssize_t n = ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    dropped = true;
    ::close(fd);
  });

  auto timings = ShortTimings();
  timings.LoginTimeout = 60000;  // the login is never answered: the queue's bound must act first
  auto client = std::make_unique<TCustomLPRNetworkClient>(timings);
  client->SetHost("127.0.0.1");
  client->SetPort(port);
  client->OnDisconnected = [this](TCustomSentrovaProtocolClient*) { ++Disconnected; };
  std::string error;
  client->OnError = [&](TCustomSentrovaProtocolClient*, int, const std::string& text) { error = text; };
  client->Connect();
  ASSERT_TRUE(PumpUntil([&] { return Disconnected == 1; }, std::chrono::seconds(60)));
  EXPECT_NE(error.find("does not read what is sent to it"), std::string::npos) << error;
  EXPECT_TRUE(client->ReconnectArmed());
  client.reset();

  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  EXPECT_TRUE(dropped.load());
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
  TLPRNetworkTimings timings = ShortTimings();
  timings.DisablePeriod = testing::kQuickTimeout;
  auto client = MakeClient(server, "key-1", timings);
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
