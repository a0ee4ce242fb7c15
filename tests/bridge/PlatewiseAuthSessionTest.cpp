#include "bridge/PlatewiseAuthSessionList.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/FuncoesCrypt.h"
#include "core/JSONText.h"
#include "platform/AsciiText.h"
#include "platform/HttpServer.h"
#include "tests/support/NullHttpConnection.h"
#include "platform/ProgramFolder.h"
#include "platform/TickCount.h"
#include "tests/support/TempFolder.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::TempFolder;
using sentrova::testing::WriteWholeFile;

constexpr const char* knownNonce = "0123456789ABCDEF0123456789ABCDEF";
// MD5(nonce + ":XPAAE:" + MD5("xpaae")), worked out independently.
constexpr const char* knownDigest = "ECDC98B17029FAEA91AE3A4B6153D4AF";

std::atomic<std::uint32_t> ticks{1000};
std::uint32_t AuthFakeTicks() { return ticks.load(); }

using NullConnection = sentrova::testing::NullHttpConnection;

class AuthSessionTest : public ::testing::Test {
protected:
  // The list reads its settings when it is made: the program folder must be
  // the temporary one by then.
  struct ProgramFolderScope {
    explicit ProgramFolderScope(const TempFolder& home) { platform::SetProgramFolder(home.Path.string()); }
    ~ProgramFolderScope() { platform::ResetProgramFolder(); }
  };

  // Runs the check on a request with the given query and body.
  std::pair<bool, platform::HttpResponse> Check(const std::string& query, const std::string& body = "") {
    return CheckIn(Sessions, query, body);
  }
  static std::pair<bool, platform::HttpResponse> CheckIn(TPlatewiseAuthSessionList& sessions,
                                                         const std::string& query, const std::string& body = "") {
    platform::HttpRequest request;
    request.Query = query;
    request.Body = body;
    platform::HttpResponse response;
    NullConnection connection;
    TPlatewiseRequestContext context{request, response, connection};
    const bool passed = TPlatewiseUserAuthentication::UserAuthenticationRequired(context, sessions);
    return {passed, response};
  }

  // A kept session whose nonce the test knows, so that digests can be pinned.
  std::int32_t SessionWithKnownNonce() { return Sessions.AddSessionForTesting(knownNonce); }

  TempFolder Home;
  ProgramFolderScope Folder{Home};
  platform::ScopedTickSource Clock{&AuthFakeTicks};
  bool TicksReset = (ticks = 1000, true);
  TPlatewiseAuthSessionList Sessions;
};

// The id given out after id, as the ids run (to 1 after the largest).
std::int32_t IdAfter(std::int32_t id) { return id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1; }

TEST_F(AuthSessionTest, SessionsGetRisingIdsAndDistinctNoncesAndAreNotKeptUntilTheyPass) {
  const auto first = Sessions.NewSession().ToJSON();
  const auto second = Sessions.NewSession().ToJSON();
  const std::int32_t firstId = first["id"].get<std::int32_t>();
  const std::int32_t secondId = second["id"].get<std::int32_t>();
  EXPECT_GE(firstId, 1);
  EXPECT_EQ(secondId, IdAfter(firstId));
  EXPECT_NE(first["nOnce"], second["nOnce"]);
  EXPECT_TRUE(std::regex_match(first["nOnce"].get<std::string>(), std::regex("[0-9A-F]{32}")));
  EXPECT_EQ(first.dump(), R"({"id":)" + std::to_string(firstId) + R"(,"nOnce":)" + first["nOnce"].dump() +
                              R"(,"lastUpdate":1000,"sessionTimeout":60000,"authData":""})");
  // Nothing of them is kept; the list still knows their nonces from their ids.
  EXPECT_EQ(Sessions.Count(), 0u);
  EXPECT_EQ(Sessions.LocateSession(firstId), nullptr);
  EXPECT_EQ(Sessions.NOnceOf(firstId), first["nOnce"]);
  EXPECT_EQ(Sessions.NOnceOf(secondId), second["nOnce"]);
  EXPECT_EQ(Sessions.NOnceOf(IdAfter(secondId)), "") << "never given out";
  // Another list (a bridge started again) has another secret.
  TPlatewiseAuthSessionList other;
  EXPECT_NE(other.NewSession().NOnce, first["nOnce"]);
}

TEST_F(AuthSessionTest, DigestIsCheckedExactlyAgainstTheAccount) {
  EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData(knownDigest, knownNonce));
  EXPECT_FALSE(TPlatewiseUserAuthentication::CheckAuthData("ecdc98b17029faea91ae3a4b6153d4af", knownNonce));
  EXPECT_FALSE(TPlatewiseUserAuthentication::CheckAuthData("", knownNonce));

  // The account is a setting; the built-in one applies only while it is absent.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nUserName=operador\nPassword=sénha\n");
  EXPECT_FALSE(TPlatewiseUserAuthentication::CheckAuthData(knownDigest, knownNonce));
  EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData("76F44C5E12F9D27B72A528E8D17AA69A", knownNonce));
}

TEST_F(AuthSessionTest, KeysThatVanishWhileRunningKeepTheConfiguredAccount) {
  constexpr const char* configuredDigest = "76F44C5E12F9D27B72A528E8D17AA69A";  // operador / sénha
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nUserName=operador\nPassword=sénha\n");
  EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData(configuredDigest, knownNonce));

  // Either key gone from a file that is still there: the built-in account
  // stays shut and the configured one keeps working.
  for (const char* file : {"[LOG]\nLogActivated=0\n", "[Authentication]\nUserName=operador\n",
                           "[Authentication]\nPassword=other\n"}) {
    WriteWholeFile(Home.Path / "Platewise.ini", file);
    EXPECT_FALSE(TPlatewiseUserAuthentication::CheckAuthData(knownDigest, knownNonce)) << file;
    EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData(configuredDigest, knownNonce)) << file;
  }

  // Keys that come back are taken as they are.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nUserName=XPAAE\nPassword=xpaae\n");
  EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData(knownDigest, knownNonce));

  // A start without keys is the one case that opens the built-in account.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nUserName=operador\nPassword=sénha\n");
  EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData(configuredDigest, knownNonce));
  WriteWholeFile(Home.Path / "Platewise.ini", "[LOG]\nLogActivated=0\n");
  TPlatewiseUserAuthentication::ReadAccount();
  EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData(knownDigest, knownNonce));

  // A start with keys knows the account before any check has read it: keys
  // that go before the first login keep it too.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nUserName=operador\nPassword=sénha\n");
  TPlatewiseUserAuthentication::ReadAccount();
  WriteWholeFile(Home.Path / "Platewise.ini", "[LOG]\nLogActivated=0\n");
  EXPECT_FALSE(TPlatewiseUserAuthentication::CheckAuthData(knownDigest, knownNonce));
  EXPECT_TRUE(TPlatewiseUserAuthentication::CheckAuthData(configuredDigest, knownNonce));
}

TEST_F(AuthSessionTest, CheckAnswersEachFailureWithItsOwnBody) {
  const auto id = std::to_string(SessionWithKnownNonce());
  struct Case {
    std::string query;
    std::string body;
    bool passed;
    const char* answer;  // the 400 body, when it failed
  };
  const std::vector<Case> cases = {
      {"AuthSession=" + id + "&AuthData=" + knownDigest, "", true, ""},
      {"AuthSession=" + id + "&AuthData=ecdc98b17029faea91ae3a4b6153d4af", "", false, R"({"Response":"wrInvalidSession"})"},
      {"AuthSession=" + id, "", false, R"({"Response":"wrInvalidSession"})"},
      {"AuthSession=abc&AuthData=X", "", false, R"({"Response":"wrMissingParameters"})"},
      {"AuthSession=999&AuthData=X", "", false, R"({"Response":"wrSessionNotExist"})"},
      {"", "", false, R"({"Response":"wrMissingParameters"})"},
      // Credentials in a JSON body: names without regard to case, the id as text.
      {"", R"({"ID":")" + id + R"(","AuthData":")" + knownDigest + "\"}", true, ""},
      {"", R"({"id":-1,"authData":")" + std::string(knownDigest) + "\"}", false, R"({"Response":"wrMissingParameters"})"},
      {"", "not json", false, R"({"Response":"wrMissingParameters"})"},
  };
  for (const auto& c : cases) {
    const auto [passed, response] = Check(c.query, c.body);
    EXPECT_EQ(passed, c.passed) << c.query << " " << c.body;
    if (!c.passed) {
      EXPECT_EQ(response.Status, 400) << c.query << " " << c.body;
      EXPECT_EQ(response.Body, c.answer) << c.query << " " << c.body;
      EXPECT_EQ(response.ContentType, "application/json");
    }
  }
}

TEST_F(AuthSessionTest, UseKeepsASessionAliveAndIdlenessEndsIt) {
  const auto used = SessionWithKnownNonce();
  const auto idle = SessionWithKnownNonce();
  const std::string query = "AuthSession=" + std::to_string(used) + "&AuthData=" + knownDigest;

  for (int i = 0; i < 3; ++i) {
    ticks += 50000;
    ASSERT_TRUE(Check(query).first);
    Sessions.RemoveTimedOutSessions();
  }
  // 150 s have passed: the used session lives, the idle one went at the second sweep.
  EXPECT_NE(Sessions.LocateSession(used), nullptr);
  EXPECT_EQ(Sessions.LocateSession(idle), nullptr);

  ticks += 60000;
  Sessions.RemoveTimedOutSessions();
  EXPECT_NE(Sessions.LocateSession(used), nullptr) << "exactly the time-out is not yet too long";
  ticks += 1;
  Sessions.RemoveTimedOutSessions();
  EXPECT_EQ(Sessions.Count(), 0u);
}

TEST_F(AuthSessionTest, ANewSessionTakesTheTimeOutSetWhileTheListLives) {
  // The fixture's list was made with the default; the setting then changes
  // as a deployer changes it, with the bridge running.
  const TPlatewiseAuthSessionData before = Sessions.NewSession();
  EXPECT_EQ(before.SessionTimeout, 60000u);
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nSessionTimeout=120000\n");
  const TPlatewiseAuthSessionData after = Sessions.NewSession();
  EXPECT_EQ(after.SessionTimeout, 120000u);
  EXPECT_EQ(after.ToJSON()["sessionTimeout"], 120000);
  // Each session keeps the value it was made with, kept or not: idle 90 s,
  // only the new one lives.
  const std::int32_t keptBefore = Sessions.AddSessionForTesting(knownNonce);
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nSessionTimeout=60000\n");
  const std::int32_t keptAfter = Sessions.AddSessionForTesting(knownNonce);
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nSessionTimeout=120000\n");
  ticks += 90000;
  Sessions.RemoveTimedOutSessions();
  EXPECT_EQ(Sessions.NOnceOf(before.Id), "");
  EXPECT_EQ(Sessions.NOnceOf(after.Id), after.NOnce);
  EXPECT_NE(Sessions.LocateSession(keptBefore), nullptr) << "made with 120000";
  EXPECT_EQ(Sessions.LocateSession(keptAfter), nullptr) << "made with 60000";
}

TEST_F(AuthSessionTest, ASessionNotPassedLivesItsTimeOutAndNoLonger) {
  // Given out at 1000 and 1200 (one stretch of ids, a quarter second):
  // neither is gone before its time-out, both are once a stretch more has
  // passed.
  const TPlatewiseAuthSessionData first = Sessions.NewSession();
  ticks += 200;
  const TPlatewiseAuthSessionData second = Sessions.NewSession();
  EXPECT_EQ(Sessions.IssuedStretchCount(), 1u);
  ticks = 1200 + 60000;
  EXPECT_EQ(Sessions.NOnceOf(first.Id), first.NOnce);
  EXPECT_EQ(Sessions.NOnceOf(second.Id), second.NOnce);
  ticks = 1000 + 60000 + 250 + 1;
  EXPECT_EQ(Sessions.NOnceOf(first.Id), "");
  EXPECT_EQ(Sessions.NOnceOf(second.Id), "");
  const auto [passed, response] =
      Check("AuthSession=" + std::to_string(second.Id) + "&AuthData=" + std::string(knownDigest));
  EXPECT_FALSE(passed);
  EXPECT_EQ(response.Body, R"({"Response":"wrSessionNotExist"})");
  // The sweep forgets the stretches whose time-out has passed.
  Sessions.RemoveTimedOutSessions();
  EXPECT_EQ(Sessions.IssuedStretchCount(), 0u);
}

// Passes a session's credentials (the built-in account's, or those of
// password) through the check, as a client's request from peer does; the
// answer when it did not pass.
std::optional<platform::HttpResponse> LogIn(TPlatewiseAuthSessionList& sessions, std::int32_t id,
                                            const std::string& peer, const std::string& password = "xpaae") {
  const auto md5 = [](const std::string& text) { return core::TCrypt::Hash(text, core::chMD5, core::teUTF8); };
  std::string nonce = sessions.NOnceOf(id);
  if (nonce.empty()) nonce = "0";  // a session gone: its digest is never looked at
  platform::HttpRequest request;
  request.PeerAddress = peer;
  request.Query = "AuthSession=" + std::to_string(id) + "&AuthData=" + md5(nonce + ":XPAAE:" + md5(password));
  platform::HttpResponse response;
  NullConnection connection;
  TPlatewiseRequestContext context{request, response, connection};
  if (TPlatewiseUserAuthentication::UserAuthenticationRequired(context, sessions)) return std::nullopt;
  return response;
}

bool PassCredentials(TPlatewiseAuthSessionList& sessions, std::int32_t id, const std::string& peer = "127.0.0.1") {
  return !LogIn(sessions, id, peer).has_value();
}

TEST_F(AuthSessionTest, SessionsMadeWithoutEndCostNothingAndTakeNoClientsLogIn) {
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=64\n");
  TPlatewiseAuthSessionList sessions;
  sessions.SetLastSessionIdForTesting(0);  // no wrap, which starts a stretch, among the ids below
  const std::int32_t loggedIn = sessions.NewSession().Id;
  ASSERT_TRUE(PassCredentials(sessions, loggedIn));

  // Sessions asked for without end, as from any number of addresses; a new
  // client's session made first passes only at the end of it.
  const std::int32_t newcomer = sessions.NewSession().Id;
  std::int32_t last = 0;
  for (int i = 0; i < 100000; ++i) last = sessions.NewSession().Id;
  EXPECT_EQ(sessions.Count(), 1u) << "only the one that passed is kept";
  EXPECT_EQ(sessions.IssuedStretchCount(), 1u) << "a stretch of ids, not an entry a session";
  EXPECT_TRUE(PassCredentials(sessions, newcomer, "127.0.0.3"));
  EXPECT_TRUE(PassCredentials(sessions, loggedIn));
  EXPECT_TRUE(PassCredentials(sessions, last, "127.0.0.2"));
  EXPECT_EQ(sessions.Count(), 3u);
}

TEST_F(AuthSessionTest, FloodsOnHandlerThreadsNeverRemoveAWorkingClientsSession) {
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=100\n");
  TPlatewiseAuthSessionList sessions;
  const std::int32_t loggedIn = sessions.NewSession().Id;
  ASSERT_TRUE(PassCredentials(sessions, loggedIn, "127.0.0.1"));
  // Its client listens on its stream (asked under the list's lock, from
  // every thread below).
  sessions.SetStreamQuery([loggedIn](std::int32_t id) { return id == loggedIn; });
  std::atomic<bool> flooding{true};
  std::vector<std::thread> floods;
  for (int t = 0; t < 4; ++t) {
    floods.emplace_back([&sessions, t] {
      const std::string peer = "127.0.0." + std::to_string(2 + t);
      for (int i = 0; i < 2000; ++i) {
        const std::int32_t id = sessions.NewSession().Id;
        if (i % 10 == 0) {
          PassCredentials(sessions, id, peer);  // a client with the account logs in without end
          ticks += 50;  // so that its sessions fall out of use as it goes on (40 s in all)
        }
      }
    });
  }
  std::thread sweep([&] {
    while (flooding) sessions.RemoveTimedOutSessions();
  });
  for (auto& flood : floods) flood.join();
  flooding = false;
  sweep.join();
  EXPECT_TRUE(PassCredentials(sessions, loggedIn));
  EXPECT_EQ(sessions.Count(), sessions.MaxSessionCount());
}

// Sessions of a list as clients hold them: each made and passed at a time
// and from an address, then refreshed or streaming as the test says.
struct RoomClients {
  TPlatewiseAuthSessionList& Sessions;
  std::set<std::int32_t> Streaming;  // the sessions whose monitoring stream is open

  explicit RoomClients(TPlatewiseAuthSessionList& sessions) : Sessions(sessions) {
    Sessions.SetStreamQuery([this](std::int32_t id) { return Streaming.contains(id); });
  }
  ~RoomClients() { Sessions.SetStreamQuery(nullptr); }
  // A log-in from peer at the clock's time; its id, or 0 when it was refused.
  std::int32_t LogInFrom(const std::string& peer) {
    const std::int32_t id = Sessions.NewSession().Id;
    return PassCredentials(Sessions, id, peer) ? id : 0;
  }
  bool Kept(std::int32_t id) { return Sessions.LocateSession(id) != nullptr; }
};

TEST_F(AuthSessionTest, LogInsNeverUsedGoFirstThenTheIdlestSessionWhateverItsAddress) {
  // A site of four operators behind 10.0.0.1 that refresh every 10 s
  // without a stream (each is not in use for half of it), and two that
  // stream; log-ins with the account from 40 other addresses for two
  // minutes. The site's address holds the most sessions not in use, but no
  // operator loses its session, and every log-in passes:
  //  - log-ins never used again go first, however young, from the address
  //    holding the most of them: at 6 a second from 3 addresses each lives
  //    some 6 s, less than an operator's idle time (and less than the
  //    site's own log-ins wait for their first refresh), and still goes
  //    before it;
  //  - log-ins each used once more after it, at one a second, live some
  //    34 s and are idler than the operators when they go.
  struct Flood {
    std::uint32_t PerSecond;
    std::uint32_t Addresses;
    bool UsedOnce;
  };
  for (const Flood flood : {Flood{1, 40, false}, Flood{6, 3, false}, Flood{1, 40, true}}) {
    SCOPED_TRACE(std::to_string(flood.PerSecond) + " a second from " + std::to_string(flood.Addresses) +
                 (flood.UsedOnce ? ", used once" : ""));
    WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=40\n");
    TPlatewiseAuthSessionList sessions;
    RoomClients clients(sessions);
    std::vector<std::int32_t> refreshing;
    std::vector<std::int32_t> streaming;
    for (int i = 0; i < 6; ++i) {
      ticks += 2500;
      const std::int32_t id = clients.LogInFrom("10.0.0.1");
      ASSERT_NE(id, 0);
      if (i < 4) {
        refreshing.push_back(id);
      } else {
        streaming.push_back(id);
        clients.Streaming.insert(id);
      }
    }
    const std::uint32_t start = ticks;
    std::int32_t firstOfFlood = 0;
    for (std::uint32_t step = 1; step <= 120 * flood.PerSecond; ++step) {
      ticks = start + step * 1000 / flood.PerSecond;
      const std::string peer = "127.0.1." + std::to_string(1 + step % flood.Addresses);
      const std::int32_t id = clients.LogInFrom(peer);
      ASSERT_NE(id, 0) << step;
      if (!firstOfFlood) firstOfFlood = id;
      if (flood.UsedOnce) {
        ticks += 100;
        ASSERT_TRUE(PassCredentials(sessions, id, peer)) << step;
      }
      if (step % flood.PerSecond != 0) continue;
      const std::uint32_t second = step / flood.PerSecond;
      for (std::size_t i = 0; i < refreshing.size(); ++i) {
        if (second % 10 == i * 2) {
          ASSERT_TRUE(PassCredentials(sessions, refreshing[i], "10.0.0.1")) << second << " " << i;
        }
      }
      // The listeners refresh within the time-out, as a stream must.
      if (second % 30 == 0) {
        for (const std::int32_t listener : streaming) {
          ASSERT_TRUE(PassCredentials(sessions, listener, "10.0.0.1")) << second;
        }
      }
      if (second % 5 == 0) sessions.RemoveTimedOutSessions();
    }
    for (const std::int32_t id : streaming) EXPECT_TRUE(clients.Kept(id)) << id;
    EXPECT_EQ(sessions.Count(), 40u);

    // A session removed does not pass again, though its nonce would.
    ASSERT_FALSE(clients.Kept(firstOfFlood));
    const auto removed = LogIn(sessions, firstOfFlood, "127.0.1.2");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->Body, R"({"Response":"wrSessionNotExist"})");
  }
}

TEST_F(AuthSessionTest, WhenAllAreInUseAddressesBeyondTheirShareGiveRoomDownToAnEighth) {
  // Every session is held in use, by one address or by two at exactly half
  // each (half of each holder's sessions with a stream, half checked every
  // 2 s). Others' log-ins pass, each with its stream, each taking the room
  // of the session used the longest ago of the address that holds the most,
  // as long as it holds more than its share: MaxSessions among the addresses
  // holding sessions and the newcomer's, never less than an eighth. Then the
  // next is refused, and nobody else's session in use goes.
  for (const std::vector<std::string>& holders :
       {std::vector<std::string>{"10.0.0.2"}, std::vector<std::string>{"10.0.0.2", "10.0.0.3"}}) {
    SCOPED_TRACE(std::to_string(holders.size()) + " holders");
    WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=16\n");
    TPlatewiseAuthSessionList sessions;
    RoomClients clients(sessions);
    std::map<std::int32_t, std::string> held;
    for (const std::string& holder : holders) {
      for (std::size_t i = 0; i < 16 / holders.size(); ++i) {
        ticks += 100;
        const std::int32_t id = clients.LogInFrom(holder);
        ASSERT_NE(id, 0);
        held[id] = holder;
        if (i % 2 == 0) clients.Streaming.insert(id);
      }
    }
    const auto checkAll = [&] {
      ticks += 2000;
      for (const auto& [id, holder] : held) {
        if (!clients.Streaming.contains(id) && clients.Kept(id)) {
          ASSERT_TRUE(PassCredentials(sessions, id, holder));
        }
      }
    };
    checkAll();
    const std::size_t room = 16 - 2 * holders.size();
    std::vector<std::int32_t> others;
    for (std::size_t i = 0; i < room; ++i) {
      others.push_back(clients.LogInFrom("127.0.3." + std::to_string(1 + i)));
      ASSERT_NE(others.back(), 0) << i;
      clients.Streaming.insert(others.back());
      checkAll();
    }
    EXPECT_FALSE(clients.Kept(held.begin()->first)) << "its stream's session, used the longest ago";
    EXPECT_EQ(clients.LogInFrom("127.0.4.1"), 0) << "every holder within an eighth";
    for (const std::string& holder : holders) {
      std::size_t kept = 0;
      for (const auto& [id, by] : held) kept += by == holder && clients.Kept(id);
      EXPECT_EQ(kept, 2u) << holder;
    }
    for (const std::int32_t id : others) EXPECT_TRUE(clients.Kept(id)) << id;
    EXPECT_EQ(sessions.Count(), 16u);
  }
}

TEST_F(AuthSessionTest, AnAddressBeyondHalfTheSessionsGivesRoomFromItsOwnInUseOrNot) {
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=10\n");
  TPlatewiseAuthSessionList sessions;
  RoomClients clients(sessions);
  // 10.0.0.2 holds six sessions, checked every 2 s; four other addresses
  // one each, with its stream open: every session is in use.
  std::vector<std::int32_t> working;
  for (int i = 0; i < 6; ++i) {
    ticks += 200;
    working.push_back(clients.LogInFrom("10.0.0.2"));
    ASSERT_NE(working.back(), 0);
  }
  std::vector<std::int32_t> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(clients.LogInFrom("10.0.0." + std::to_string(3 + i)));
    ASSERT_NE(others.back(), 0);
    clients.Streaming.insert(others.back());
  }
  ticks += 2000;
  for (const std::int32_t id : working) ASSERT_TRUE(PassCredentials(sessions, id, "10.0.0.2"));

  // The holder logs in again and again: beyond half with each, it gives its
  // own, so one address logging in without end removes only its own
  // sessions: its one used the longest ago, in use, and from then on its
  // log-ins never used since, before the sessions its clients use.
  for (int i = 0; i < 20; ++i) {
    ticks += 100;
    EXPECT_NE(clients.LogInFrom("10.0.0.2"), 0) << i;
  }
  for (const std::int32_t id : others) EXPECT_TRUE(clients.Kept(id)) << id;
  EXPECT_FALSE(clients.Kept(working[0]));
  for (std::size_t i = 1; i < working.size(); ++i) EXPECT_TRUE(clients.Kept(working[i])) << i;

  // Beyond half, its sessions in use give room only when no other session
  // is out of use: a log-in never used since goes first, wherever it is.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=4\n");
  TPlatewiseAuthSessionList small;
  RoomClients few(small);
  std::vector<std::int32_t> holder;
  for (int i = 0; i < 3; ++i) holder.push_back(few.LogInFrom("10.0.0.2"));
  const std::int32_t stale = few.LogInFrom("10.0.0.3");
  ticks += TPlatewiseAuthSessionList::kLogInInUseMs + 1;
  for (const std::int32_t id : holder) ASSERT_TRUE(PassCredentials(small, id, "10.0.0.2"));
  const std::int32_t fresh = few.LogInFrom("10.0.0.4");
  ASSERT_NE(fresh, 0);
  EXPECT_FALSE(few.Kept(stale));
  for (const std::int32_t id : holder) EXPECT_TRUE(few.Kept(id)) << id;
  EXPECT_NE(few.LogInFrom("10.0.0.5"), 0);
  EXPECT_TRUE(few.Kept(fresh)) << "in use: a second after its log-in";
  EXPECT_FALSE(few.Kept(holder[0]));

  // An IPv6 address counts by its /64: two of one /64 are one holder.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=3\n");
  TPlatewiseAuthSessionList even;
  RoomClients sixes(even);
  const std::int32_t a = sixes.LogInFrom("2001:db8::1");
  const std::int32_t b = sixes.LogInFrom("10.0.0.2");
  const std::int32_t c = sixes.LogInFrom("2001:db8::2");
  const std::int32_t d = sixes.LogInFrom("10.0.0.3");
  ASSERT_NE(d, 0);
  EXPECT_FALSE(sixes.Kept(a)) << "the /64 holds two of three, all in use";
  EXPECT_TRUE(sixes.Kept(b));
  EXPECT_TRUE(sixes.Kept(c));
}

TEST_F(AuthSessionTest, ASessionInUseWithinAnEighthIsNeverRemovedForRoom) {
  // The README's site: operators behind 10.0.0.1 with their streams open,
  // refreshing every 2 s, the most sessions of any address but no more
  // than an eighth; log-ins from 50 other addresses, 5 a second, never used
  // again.
  // None of the site's sessions goes, and its new operators log in amid
  // the flood: its log-ins, not used after a second, give room.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=48\n");
  TPlatewiseAuthSessionList sessions;
  RoomClients clients(sessions);
  std::vector<std::int32_t> site;
  const auto join = [&] {
    const std::int32_t id = clients.LogInFrom("10.0.0.1");
    if (id) {
      site.push_back(id);
      clients.Streaming.insert(id);
    }
    return id;
  };
  for (int i = 0; i < 3; ++i) ASSERT_NE(join(), 0);
  for (int step = 1; step <= 150; ++step) {
    ticks += 200;
    ASSERT_NE(clients.LogInFrom("127.0.1." + std::to_string(1 + step % 50)), 0) << step;
    if (step % 10 == 0) {
      for (const std::int32_t id : site) ASSERT_TRUE(PassCredentials(sessions, id, "10.0.0.1")) << step;
    }
    if (step % 25 == 0) sessions.RemoveTimedOutSessions();
    if (step % 50 == 0) {
      ASSERT_NE(join(), 0) << step;
    }
  }
  ASSERT_EQ(site.size(), 6u);

  // Log-ins at once beyond the room of those not in use: the flood's in
  // use (within a second of their log-in) are not taken either, and the
  // log-ins beyond are refused.
  ticks += 400;
  int refused = 0;
  for (int i = 0; i < 60; ++i) refused += clients.LogInFrom("127.0.2." + std::to_string(1 + i)) == 0;
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 60);
  for (const std::int32_t id : site) EXPECT_TRUE(clients.Kept(id)) << id;
  EXPECT_EQ(sessions.Count(), 48u);
}

TEST_F(AuthSessionTest, LogInsThatFailCostTheirSendersAddressAndNoOneElse) {
  // Kept before the guessing starts, at the guesser's address and another.
  const std::int32_t site = Sessions.NewSession().Id;
  ASSERT_TRUE(PassCredentials(Sessions, site, "10.0.0.2"));
  const std::int32_t other = Sessions.NewSession().Id;
  ASSERT_TRUE(PassCredentials(Sessions, other, "10.0.0.3"));

  // Sessions given to a client at 10.0.0.4, and wrong digests for their ids
  // (and those around them) from four other addresses before its check: each
  // is answered as a wrong digest, costs its sender, and the client's
  // log-ins pass.
  std::uint32_t failedAt2 = 0;
  for (int client = 0; client < 3; ++client) {
    const std::int32_t given = Sessions.NewSession().Id;
    for (const char* sprayer : {"10.0.0.2", "10.0.0.5", "10.0.0.6", "10.0.0.7"}) {
      for (const std::int32_t id : {given - 1, given, given, given, IdAfter(given)}) {
        const auto answer = LogIn(Sessions, id, sprayer, "guess");
        ASSERT_TRUE(answer.has_value());
        // Only the id given out and not passed yet is checked: the one
        // before it is kept (its nonce is nobody else's), the one after it
        // not given out yet.
        failedAt2 += std::string(sprayer) == "10.0.0.2" && id == given;
      }
    }
    EXPECT_TRUE(PassCredentials(Sessions, given, "10.0.0.4")) << client;
  }

  // The address has a budget of failures; past it its log-ins are refused
  // without a look, the right password among them.
  while (failedAt2 < TFailedLogIns::kBurst) {
    ASSERT_TRUE(LogIn(Sessions, Sessions.NewSession().Id, "10.0.0.2", "guess").has_value());
    ++failedAt2;
  }
  const std::int32_t late = Sessions.NewSession().Id;
  const auto refused = LogIn(Sessions, late, "10.0.0.2");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Body, R"({"Response":"wrInvalidSession"})");
  EXPECT_EQ(Sessions.LocateSession(late), nullptr);

  // Nobody else pays: the kept sessions of that address and of others pass,
  // and so does a log-in from another address; failures against a kept
  // session (whose nonce a guesser does not have) cost nothing.
  EXPECT_TRUE(PassCredentials(Sessions, site, "10.0.0.2"));
  EXPECT_TRUE(PassCredentials(Sessions, other, "10.0.0.3"));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(LogIn(Sessions, other, "10.0.0.4", "guess").has_value());
  EXPECT_TRUE(PassCredentials(Sessions, other, "10.0.0.4"));
  EXPECT_TRUE(PassCredentials(Sessions, Sessions.NewSession().Id, "10.0.0.4"));

  // The budget refills at its rate: one more check every 60 s / kPerMinute.
  ticks += 60000 / TFailedLogIns::kPerMinute;
  EXPECT_TRUE(PassCredentials(Sessions, late, "10.0.0.2"));
  EXPECT_TRUE(LogIn(Sessions, Sessions.NewSession().Id, "10.0.0.2", "guess").has_value());
  EXPECT_TRUE(LogIn(Sessions, Sessions.NewSession().Id, "10.0.0.2").has_value()) << "spent again";

  // Only addresses that fail are remembered, and boundedly many.
  const std::size_t before = Sessions.FailingAddressCount();
  EXPECT_TRUE(PassCredentials(Sessions, Sessions.NewSession().Id, "10.0.0.5"));
  EXPECT_EQ(Sessions.FailingAddressCount(), before);
  for (std::size_t i = 0; i < TFailedLogIns::kMaxAddresses + 100; ++i) {
    const std::string peer = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    ASSERT_TRUE(LogIn(Sessions, Sessions.NewSession().Id, peer, "guess").has_value());
  }
  EXPECT_EQ(Sessions.FailingAddressCount(), TFailedLogIns::kMaxAddresses);
}

TEST_F(AuthSessionTest, AnAddressesBudgetHoldsAgainstLogInsSentAtOnce) {
  // Log-ins of one address checked on many handler threads at once, all
  // failing (the clock stands still: nothing refills): no more are checked
  // than the budget, and another address still has its own.
  TFailedLogIns budgets;
  std::atomic<std::uint32_t> checked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (budgets.Take("10.0.0.2")) ++checked;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(checked.load(), TFailedLogIns::kBurst);
  EXPECT_TRUE(budgets.Take("10.0.0.3"));
  budgets.GiveBack("10.0.0.3");
  EXPECT_EQ(budgets.AddressCount(), 1u) << "an address back at its whole budget is forgotten";
}

TEST_F(AuthSessionTest, EachStartDrawsItsFirstIdSoTheIdsOfTheStartBeforeCostNothing) {
  // Each list is a start of the bridge: their first ids differ (a draw from
  // over two thousand million; they were all 1).
  std::set<std::int32_t> firsts;
  for (int i = 0; i < 16; ++i) firsts.insert(TPlatewiseAuthSessionList().NewSession().Id);
  EXPECT_EQ(firsts.size(), 16u);

  // A site at 10.0.0.2 logged in 40 times before this start; since it, an
  // outsider has made a thousand sessions. The site's clients check their
  // old sessions: no such session, and no failed log-in of the address.
  std::vector<TPlatewiseAuthSessionData> site;
  {
    TPlatewiseAuthSessionList before;
    for (int i = 0; i < 40; ++i) {
      site.push_back(before.NewSession());
      ASSERT_TRUE(PassCredentials(before, site.back().Id, "10.0.0.2")) << i;
    }
  }
  for (int i = 0; i < 1000; ++i) Sessions.NewSession();
  const auto md5 = [](const std::string& text) { return core::TCrypt::Hash(text, core::chMD5, core::teUTF8); };
  for (const TPlatewiseAuthSessionData& old : site) {
    platform::HttpRequest request;
    request.PeerAddress = "10.0.0.2";
    request.Query = "AuthSession=" + std::to_string(old.Id) + "&AuthData=" + md5(old.NOnce + ":XPAAE:" + md5("xpaae"));
    platform::HttpResponse response;
    NullConnection connection;
    TPlatewiseRequestContext context{request, response, connection};
    EXPECT_FALSE(TPlatewiseUserAuthentication::UserAuthenticationRequired(context, Sessions));
    EXPECT_EQ(response.Body, R"({"Response":"wrSessionNotExist"})") << old.Id;
  }
  EXPECT_EQ(Sessions.FailingAddressCount(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(PassCredentials(Sessions, Sessions.NewSession().Id, "10.0.0.2")) << i;
}

TEST_F(AuthSessionTest, WhatIsRememberedOfIdsThatPassedIsBoundedByMaxSessions) {
  // A client with the account logs in without end within one time-out (an
  // hour); each log-in is removed again, once out of use, to make room for
  // the next.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=64\nSessionTimeout=3600000\n");
  TPlatewiseAuthSessionList sessions;
  const std::int32_t first = sessions.NewSession().Id;
  ASSERT_TRUE(PassCredentials(sessions, first, "10.0.0.1"));
  for (int i = 0; i < 5000; ++i) {
    ticks += 200;  // 1,000 s in all
    ASSERT_TRUE(PassCredentials(sessions, sessions.NewSession().Id, "10.0.0.1")) << i;
  }
  EXPECT_EQ(sessions.Count(), 64u);
  EXPECT_LE(sessions.RememberedIdCount(), TPlatewiseAuthSessionList::kMinIdsRemembered);
  EXPECT_EQ(sessions.LocateSession(first), nullptr);
  EXPECT_FALSE(PassCredentials(sessions, first, "10.0.0.1")) << "removed long ago: it does not pass again";
  // The sweep forgets them with their stretches.
  ticks += 3700000;
  sessions.RemoveTimedOutSessions();
  EXPECT_EQ(sessions.RememberedIdCount(), 0u);
}

TEST_F(AuthSessionTest, IdsWrapToOneAndPassOverIdsInUse) {
  Sessions.SetLastSessionIdForTesting(0);  // from 1, where the list drew its first
  EXPECT_EQ(Sessions.AddSessionForTesting(knownNonce), 1);
  EXPECT_EQ(Sessions.AddSessionForTesting(knownNonce), 2);
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  Sessions.SetLastSessionIdForTesting(max - 1);
  const TPlatewiseAuthSessionData last = Sessions.NewSession();
  EXPECT_EQ(last.Id, max);
  const TPlatewiseAuthSessionData wrapped = Sessions.NewSession();
  EXPECT_EQ(wrapped.Id, 3) << "1 and 2 are still in use";
  EXPECT_EQ(Sessions.Count(), 2u);

  // A refresh finds a session by its id and its nonce, so an id given anew
  // never refreshes the session it now names for a check of the old one.
  EXPECT_FALSE(Sessions.RefreshSession(max, knownNonce));
  EXPECT_TRUE(Sessions.RefreshSession(max, last.NOnce));
  EXPECT_FALSE(Sessions.RefreshSession(max, knownNonce));
  EXPECT_FALSE(Sessions.RefreshSession(3, last.NOnce));
  EXPECT_EQ(Sessions.Count(), 3u);

  // Given out again once the ids have wrapped again, an id has another
  // nonce, and the one it had passes no more.
  Sessions.SetLastSessionIdForTesting(max - 1);
  const TPlatewiseAuthSessionData again = Sessions.NewSession();
  ASSERT_EQ(again.Id, 3) << "the wrap passes over the kept ones";
  EXPECT_NE(again.NOnce, wrapped.NOnce);
  EXPECT_EQ(Sessions.NOnceOf(3), again.NOnce);
  EXPECT_FALSE(Sessions.RefreshSession(3, wrapped.NOnce));
  EXPECT_TRUE(Sessions.RefreshSession(3, again.NOnce));
}

TEST_F(AuthSessionTest, TheStartWarningNamesTheAccountInEffect) {
  const std::string file = (Home.Path / "Platewise.ini").string();
  const std::string builtIn =
      "the built-in account (XPAAE / xpaae) is in effect, so anyone who knows it can post events and read their "
      "answers; set [Authentication] UserName and Password in " + file;
  const std::string builtInPassword =
      "the account in effect is the user \"operador\" with the built-in password (xpaae), so anyone who knows "
      "that user name can post events and read their answers; set a password of your own as [Authentication] "
      "Password in " + file;
  const std::string builtInUserName =
      "[Authentication] UserName is missing, so the account in effect is the built-in user name XPAAE with the "
      "configured password; set [Authentication] UserName in " + file;
  struct Case {
    const char* file;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"[LOG]\nLogActivated=0\n", builtIn},
      {"[Authentication]\nUserName=XPAAE\nPassword=xpaae\n", builtIn},
      {"[Authentication]\nUserName=XPAAE\n", builtIn},
      {"[Authentication]\nUserName=operador\n", builtInPassword},
      {"[Authentication]\nUserName=operador\nPassword=xpaae\n", builtInPassword},
      {"[Authentication]\nPassword=s3nha\n", builtInUserName},
      {"[authentication]\nusername=operador\npassword=s3nha\n", ""},
      {"[Authentication]\nUserName=XPAAE\nPassword=s3nha\n", ""},
  };
  for (const auto& c : cases) {
    WriteWholeFile(Home.Path / "Platewise.ini", c.file);
    TPlatewiseUserAuthentication::ReadAccount();  // as a start does
    const std::string warning = TPlatewiseUserAuthentication::AccountWarning();
    EXPECT_EQ(warning, c.warning) << c.file;
    EXPECT_EQ(warning.find("s3nha"), std::string::npos) << c.file;
  }
}

TEST_F(AuthSessionTest, FromJSONNeedsAnIdAndAuthData) {
  struct Case {
    const char* json;
    bool read;
  };
  std::vector<Case> cases = {
      {R"({"id":3,"authData":"X"})", true},        {R"({"Id":"3","AUTHDATA":"X"})", true},
      {R"({"id":0,"authData":"X"})", true},        {R"({"id":-1,"authData":"X"})", false},
      {R"({"id":3,"authData":""})", false},        {R"({"id":"three","authData":"X"})", false},
      {R"({"authData":"X"})", false},              {R"([1])", false},
      {R"({"id":1,"id":4,"authData":"X"})", true},
      // As a parsed object holds them: a name given again keeps its first
      // place with the later value, so "ID" (no integer) comes last here.
      {R"({"id":4,"ID":"x","id":5,"authData":"X"})", false},
      {R"({"ID":"x","id":4,"authData":"X"})", true},
      // Any value of authdata but "" counts; an id that is no integer does not.
      {R"({"id":3,"authData":["X"]})", true},      {R"({"id":3,"authData":null})", true},
      {R"({"id":{"v":3},"authData":"X"})", false}, {R"({"id":3.0,"authData":"X"})", false},
      {R"({"nested":{"id":3,"authData":"X"}})", false},
  };
  // A body beyond the bounds of outside JSON holds no credentials.
  std::string crowded = R"({"id":3,"authData":"X")";
  for (std::size_t i = 0; i < core::kMaxJSONObjectMembers; ++i) crowded += ",\"m" + std::to_string(i) + "\":0";
  crowded += "}";
  cases.push_back({crowded.c_str(), false});
  for (const auto& c : cases) {
    TPlatewiseAuthSessionData session;
    EXPECT_EQ(session.FromJSON(c.json), c.read) << c.json;
    if (!c.read) {
      EXPECT_EQ(session.AuthData, "") << c.json;
    }
  }
}

}  // namespace
}  // namespace sentrova::bridge
