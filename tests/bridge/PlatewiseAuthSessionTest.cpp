#include "bridge/PlatewiseAuthSessionList.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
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

  // A session whose nonce the test knows, so that digests can be pinned.
  std::int32_t SessionWithKnownNonce() {
    std::lock_guard guard(Sessions);
    auto* session = Sessions.CreateSession();
    session->NOnce = knownNonce;
    return session->Id;
  }

  TempFolder Home;
  ProgramFolderScope Folder{Home};
  platform::ScopedTickSource Clock{&AuthFakeTicks};
  bool TicksReset = (ticks = 1000, true);
  TPlatewiseAuthSessionList Sessions;
};

TEST_F(AuthSessionTest, SessionsGetRisingIdsAndDistinctNonces) {
  std::lock_guard guard(Sessions);
  const auto first = Sessions.CreateSession()->ToJSON();
  const auto second = Sessions.CreateSession()->ToJSON();
  EXPECT_TRUE(Sessions.NOnceExists(first["nOnce"].get<std::string>()));
  EXPECT_TRUE(Sessions.NOnceExists(platform::ToLowerAscii(second["nOnce"].get<std::string>())));
  EXPECT_FALSE(Sessions.NOnceExists(knownNonce));
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(second["id"], 2);
  EXPECT_NE(first["nOnce"], second["nOnce"]);
  EXPECT_TRUE(std::regex_match(first["nOnce"].get<std::string>(), std::regex("[0-9A-F]{32}")));
  EXPECT_EQ(first.dump(), R"({"id":1,"nOnce":)" + first["nOnce"].dump() +
                              R"(,"lastUpdate":1000,"sessionTimeout":60000,"authData":""})");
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
  // Each session keeps the value it was made with: idle 90 s, only the new one lives.
  ticks += 90000;
  Sessions.RemoveTimedOutSessions();
  EXPECT_EQ(Sessions.LocateSession(before.Id), nullptr);
  EXPECT_NE(Sessions.LocateSession(after.Id), nullptr);
}

// Passes a session's credentials (the built-in account's) through the check,
// as a client's request does.
bool PassCredentials(TPlatewiseAuthSessionList& sessions, std::int32_t id) {
  std::string nonce;
  {
    std::lock_guard guard(sessions);
    auto* session = sessions.LocateSession(id);
    if (!session) return false;
    nonce = session->NOnce;
  }
  const auto md5 = [](const std::string& text) { return core::TCrypt::Hash(text, core::chMD5, core::teUTF8); };
  platform::HttpRequest request;
  request.Query = "AuthSession=" + std::to_string(id) + "&AuthData=" + md5(nonce + ":XPAAE:" + md5("xpaae"));
  platform::HttpResponse response;
  NullConnection connection;
  TPlatewiseRequestContext context{request, response, connection};
  return TPlatewiseUserAuthentication::UserAuthenticationRequired(context, sessions);
}

TEST_F(AuthSessionTest, SessionsThatHaveNotPassedNeverTakeThePlaceOfOnesThatHave) {
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=64\n");
  TPlatewiseAuthSessionList sessions;
  ASSERT_EQ(sessions.MaxPendingCount(), 16u) << "a quarter of MaxSessions";
  const std::int32_t loggedIn = sessions.NewSession("127.0.0.1").Id;
  ASSERT_TRUE(PassCredentials(sessions, loggedIn));

  // One address creates sessions without end; a new client at another
  // address creates one in the middle of it and passes only at its end.
  std::vector<std::int32_t> flood;
  std::int32_t newcomer = 0;
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(sessions.NewSession("127.0.0.2").Id);
    if (i == 500) newcomer = sessions.NewSession("127.0.0.3").Id;
  }
  EXPECT_EQ(sessions.PendingCount(), 16u);
  EXPECT_EQ(sessions.Count(), 17u);
  EXPECT_NE(sessions.LocateSession(loggedIn), nullptr);
  EXPECT_TRUE(PassCredentials(sessions, loggedIn));
  // The flood removed its own, oldest first.
  EXPECT_EQ(sessions.LocateSession(flood[984]), nullptr);
  for (std::size_t i = 985; i < flood.size(); ++i) EXPECT_NE(sessions.LocateSession(flood[i]), nullptr) << i;
  ASSERT_TRUE(PassCredentials(sessions, newcomer));

  // A session that passed left the share: the flood goes on without it.
  for (int i = 0; i < 100; ++i) sessions.NewSession("127.0.0.2");
  EXPECT_TRUE(PassCredentials(sessions, newcomer));
  EXPECT_EQ(sessions.PendingCount(), 16u);
  EXPECT_EQ(sessions.Count(), 18u);
}

TEST_F(AuthSessionTest, FloodsOnHandlerThreadsNeverRemoveASessionThatHasPassed) {
  // Room for the logged-in client and the flood's sessions that pass; 25 may
  // wait for their credentials.
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=100\n");
  TPlatewiseAuthSessionList sessions;
  const std::int32_t loggedIn = sessions.NewSession("127.0.0.1").Id;
  ASSERT_TRUE(PassCredentials(sessions, loggedIn));
  std::atomic<bool> flooding{true};
  std::vector<std::thread> floods;
  for (int t = 0; t < 4; ++t) {
    floods.emplace_back([&sessions, t] {
      const std::string peer = "127.0.0." + std::to_string(2 + t);
      for (int i = 0; i < 2000; ++i) {
        const std::int32_t id = sessions.NewSession(peer).Id;
        if (i % 100 == 0) PassCredentials(sessions, id);  // some pass, if still there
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
  EXPECT_LE(sessions.PendingCount(), sessions.MaxPendingCount());
  EXPECT_LE(sessions.Count(), sessions.MaxSessionCount() + sessions.MaxPendingCount());
}

TEST_F(AuthSessionTest, TheShareOfSessionsNotPassedMakesRoomFromTheAddressThatHoldsTheMost) {
  // The default 10000 sessions: 2500 may wait for their credentials.
  ASSERT_EQ(Sessions.MaxPendingCount(), 2500u);
  std::vector<std::int32_t> single;  // one each of 1000 addresses, made first
  for (int i = 0; i < 1000; ++i) {
    single.push_back(Sessions.NewSession("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).Id);
  }
  std::vector<std::int32_t> many;  // of one address
  for (int i = 0; i < 1500; ++i) many.push_back(Sessions.NewSession("10.0.0.1").Id);
  ASSERT_EQ(Sessions.PendingCount(), 2500u);

  // Room comes from the address with 1500, its oldest first, until it holds
  // as few as the others: older sessions of other addresses stay.
  for (int i = 0; i < 1499; ++i) Sessions.NewSession("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  EXPECT_EQ(Sessions.PendingCount(), 2500u);
  EXPECT_EQ(Sessions.LocateSession(many[1498]), nullptr);
  EXPECT_NE(Sessions.LocateSession(many[1499]), nullptr);
  for (std::int32_t id : single) ASSERT_NE(Sessions.LocateSession(id), nullptr);

  // Every address holds one: the oldest goes first.
  Sessions.NewSession("10.3.0.1");
  EXPECT_EQ(Sessions.LocateSession(single[0]), nullptr);
  EXPECT_NE(Sessions.LocateSession(single[1]), nullptr);
  EXPECT_NE(Sessions.LocateSession(many[1499]), nullptr);
}

TEST_F(AuthSessionTest, SessionsThatHavePassedMakeRoomAmongThemselvesIdleTheLongestFirst) {
  WriteWholeFile(Home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=3\n");
  TPlatewiseAuthSessionList sessions;
  ASSERT_EQ(sessions.MaxSessionCount(), 3u);
  // Three pass at 1000, 2000 and 3000; the first is used again at 4000.
  std::vector<std::int32_t> passed;
  for (int i = 0; i < 3; ++i) {
    ticks = 1000 + 1000 * i;
    passed.push_back(sessions.NewSession("127.0.0.1").Id);
    ASSERT_TRUE(PassCredentials(sessions, passed.back()));
  }
  ticks = 4000;
  ASSERT_TRUE(PassCredentials(sessions, passed[0]));

  // MaxSessions have passed: new sessions are still made beside them, and a
  // new client still logs in, in place of the one idle the longest.
  const std::int32_t waiting = sessions.NewSession("127.0.0.2").Id;
  const std::int32_t newcomer = sessions.NewSession("127.0.0.3").Id;
  EXPECT_EQ(sessions.Count(), 5u);
  ASSERT_TRUE(PassCredentials(sessions, newcomer));
  EXPECT_EQ(sessions.Count(), 4u);
  EXPECT_EQ(sessions.LocateSession(passed[1]), nullptr) << "idle since 2000: the longest";
  for (std::int32_t id : {passed[0], passed[2], waiting}) EXPECT_NE(sessions.LocateSession(id), nullptr) << id;
  const auto pushedOut = CheckIn(sessions, "AuthSession=" + std::to_string(passed[1]) + "&AuthData=X");
  EXPECT_EQ(pushedOut.second.Body, R"({"Response":"wrSessionNotExist"})");
}

TEST_F(AuthSessionTest, IdsWrapToOneAndPassOverIdsInUse) {
  std::lock_guard guard(Sessions);
  EXPECT_EQ(Sessions.CreateSession()->Id, 1);
  EXPECT_EQ(Sessions.CreateSession()->Id, 2);
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  Sessions.SetLastSessionIdForTesting(max - 1);
  auto* last = Sessions.CreateSession();
  EXPECT_EQ(last->Id, max);
  const std::string lastNonce = last->NOnce;
  EXPECT_EQ(Sessions.CreateSession()->Id, 3) << "1 and 2 are still in use";
  EXPECT_EQ(Sessions.Count(), 4u);

  // A refresh finds a session by its id and its nonce, so an id given anew
  // never refreshes the session it now names for a check of the old one.
  EXPECT_TRUE(Sessions.RefreshSession(max, lastNonce));
  EXPECT_FALSE(Sessions.RefreshSession(max, knownNonce));
  EXPECT_FALSE(Sessions.RefreshSession(4, lastNonce));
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
