// The database driver against a fake PlatewiseDatabase on loopback (HTTPS,
// certificates of a throwaway CA): what it sends, how it reads the companion's
// answers, and what the connection test returns for every kind of reply or
// its absence. The real companion is exercised in tests/e2e.

#include "bridge/drivers/RequestBridgeDatabase.h"
#include "bridge/drivers/DatabaseCallTurns.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shared/Service.h"
#include "tests/bridge/DriverAnswers.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/support/Waiting.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::SilentPeer;
using sentrova::testing::TestCertificates;
using sentrova::testing::UnusedLoopbackPort;
using testing::DriverTest;
using testing::kResultFalse;
using testing::kResultTrue;
using testing::SendAndReport;
using Json = nlohmann::ordered_json;

struct DatabaseFields {
  std::string Address = "127.0.0.1";
  int Port = 0;
  std::string DatabaseType = "ODBC";
  std::string ConnectionName = "lpr";
  std::string SourceName = "PlatewiseLPR";
  std::string Advanced{};
  std::string Username = "reader";
  std::string Password = "pw-\"quoted\"-secret";
  std::string Query = "SELECT plate FROM plates WHERE plate = 'ABC1234'";
};

class TRequestBridgeDatabaseTest : public DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    TrustPeers();
  }

  // Platewise.ini whose [Requests] trusts the fake peers' CA.
  void TrustPeers() { WriteRequests("CaFile=" + TestCertificates::Shared().CaFile + "\n"); }
  void WriteRequests(const std::string& lines) {
    sentrova::testing::WriteWholeFile(Home.Path / "Platewise.ini", "[Requests]\nTimeout=10000\n" + lines);
  }

  // The driver the factory makes for a database service as a client posts it.
  std::shared_ptr<TRequestBridgeDatabase> MakeDriver(const DatabaseFields& fields) {
    const Json values = {{"ServiceType", "stDatabase"},
                         {"ServiceName", "Plates DB"},
                         {"Fields",
                          {{"ftHost", fields.Address},
                           {"ftPort", fields.Port},
                           {"ftDatabaseType", fields.DatabaseType},
                           {"ftConnectionName", fields.ConnectionName},
                           {"ftSourceName", fields.SourceName},
                           {"ftAdvancedParameters", fields.Advanced},
                           {"ftUsername", fields.Username},
                           {"ftPassword", fields.Password},
                           {"ftDatabaseQuery", fields.Query}}}};
    auto service = Catalogue.FromJSONValue(values);
    EXPECT_NE(service, nullptr);
    auto driver = std::dynamic_pointer_cast<TRequestBridgeDatabase>(
        TBridgeRequestFactory::CreateRequest(std::move(service), nullptr));
    EXPECT_NE(driver, nullptr) << "stDatabase is served by the database driver";
    return driver;
  }

  // The body both calls send for fields, member by member.
  static std::string ExpectedBody(const DatabaseFields& fields) {
    return Json{{"address", fields.Address},
                {"port", fields.Port},
                {"databaseType", fields.DatabaseType},
                {"connectionName", fields.ConnectionName},
                {"sourceName", fields.SourceName},
                {"advanced", fields.Advanced},
                {"username", fields.Username},
                {"password", fields.Password},
                {"query", fields.Query}}
        .dump();
  }

  TServicesManager Catalogue;
};

TEST_F(TRequestBridgeDatabaseTest, PostsTheNineMembersOverHttpsWithThePasswordMaskedInTheLog) {
  FakeHttpPeer peer({.Tls = true});
  peer.Reply({.ContentType = "application/json", .Body = R"({"Result":"lrNotFound","Motive":"Query response is empty"})"});
  const std::string port = std::to_string(peer.Port());
  struct Case {
    const char* name;
    std::string address;
  };
  // A full URL contributes only its host; a bare host is read as https.
  const std::vector<Case> cases = {
      {"bare host", "127.0.0.1"},
      {"URL with scheme, port and path", "http://127.0.0.1:1/elsewhere/db?x=1"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ClearRequests();
    DatabaseFields fields{.Address = testCase.address, .Port = peer.Port()};
    const auto result = SendAndReport(MakeDriver(fields));
    EXPECT_TRUE(result.Success) << result.Reason;
    ASSERT_EQ(peer.RequestCount(), 1u);
    const auto& request = peer.LastRequest();
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Target, "/PlatewiseDatabase/QueryLPR");
    EXPECT_EQ(request.Headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(request.Body, ExpectedBody(fields)) << "all nine members, empty ones too, the password in clear";
  }
  // Empty members and a port of 0 are sent as they are.
  peer.ClearRequests();
  const DatabaseFields empty{.Port = peer.Port(), .DatabaseType = "", .ConnectionName = "", .SourceName = "",
                             .Username = "", .Password = "", .Query = ""};
  SendAndReport(MakeDriver(empty));
  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_EQ(peer.LastRequest().Body, ExpectedBody(empty));

  const std::string log = LogOf(TRequestBridgeDatabase::LogSource);
  EXPECT_NE(log.find("Platewise DB - https://127.0.0.1:" + port + "/PlatewiseDatabase/QueryLPR"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(HTTPPOSTData - {"address":"127.0.0.1","port":)" + port), std::string::npos) << log;
  EXPECT_NE(log.find(R"("password":"***")"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << "the password never reaches the log";
  EXPECT_EQ(LogOf("Plates DB").find("secret"), std::string::npos);
}

// A companion that serves only clients with a certificate of its CA: the
// driver presents the one the settings name, to queries and connection tests.
TEST_F(TRequestBridgeDatabaseTest, PresentsTheConfiguredClientCertificateToTheCompanion) {
  const auto& certificates = TestCertificates::Shared();
  FakeHttpPeer peer({.Tls = true, .ClientCertificates = sentrova::testing::PeerClientCertificates::Required});
  peer.Reply({.ContentType = "application/json", .Body = R"({"Result":"lrNotFound","Motive":"Query response is empty"})"});
  // The key as an operator keeps it next to the program: not encrypted, its
  // path relative to the program folder.
  const std::string command = "openssl pkey -in '" + certificates.ClientKeyFile + "' -passin 'pass:" +
                              certificates.ClientPassphrase + "' -out '" + (Home.Path / "client.key").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const DatabaseFields fields{.Port = peer.Port()};

  const auto refused = SendAndReport(MakeDriver(fields));
  EXPECT_FALSE(refused.Success) << "no certificate configured";
  EXPECT_EQ(peer.RequestCount(), 0u);

  WriteRequests("CaFile=" + certificates.CaFile + "\nDatabaseClientCertificate=" + certificates.ClientCertificateFile +
                "\nDatabaseClientKey=client.key\n");
  const auto served = SendAndReport(MakeDriver(fields));
  EXPECT_TRUE(served.Success) << served.Reason;
  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_EQ(peer.LastRequest().ClientCertificateSubject, certificates.ClientSubject);

  peer.Reply({.ContentType = "application/json", .Body = R"({"Result":"Connected"})"});
  const auto driver = MakeDriver(fields);
  const auto tested = driver->TestConnection();
  ASSERT_NE(tested, nullptr);
  EXPECT_EQ(tested->dump(), R"({"Result":"Connected"})");
}

// The companion's answer decides the one report.
class DatabaseAnswers : public TRequestBridgeDatabaseTest {
public:
  static constexpr const char* kServiceName = "Plates DB";
  static std::vector<DriverAnswerRow> AnswerRows() {
    return {
        {"a row, Result in capitals", {.Body = R"({"Result":"LRSUCCESS","Data":{"C":"V"}})"}, true, "",
         R"([{"Key":"C","Value":"V"}])"},
        {"columns in order",
         {.Body = R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"2"},"Motive":"Success"})"}, true, "",
         R"([{"Key":"plate","Value":"ABC1234"},{"Key":"seen","Value":"2"}])"},
        {"a column value is not flattened", {.Body = R"({"Result":"lrSuccess","Data":{"a":{"b":"1"}}})"}, true, "",
         R"([{"Key":"a","Value":{"b":"1"}}])"},
        {"no row", {.Body = R"({"Result":"lrNotFound","Motive":"Query response is empty"})"}, true, "", ""},
        {"Data that is no object", {.Body = R"({"Result":"lrSuccess","Data":"row"})"}, true, "", ""},
        {"engine error", {.Body = R"({"Result":"lrError","Motive":"EFDDBEngineException"})"}, false,
         "EFDDBEngineException", ""},
        // A failure always has its reason: only lrNotFound is written
        // without data and without one.
        {"an error keeps no data", {.Body = R"({"Result":"lrError","Data":{"c":"v"}})"}, false,
         "PlatewiseDatabase answered lrError without a motive", ""},
        {"no Result", {.Body = R"({"Motive":"odd"})"}, false, "odd", ""},
        {"no Result, no Motive", {.Body = R"({"Data":{"c":"v"}})"}, false,
         "The answer of PlatewiseDatabase has no Result", ""},
        {"Result of another type", {.Body = R"({"Result":["lrSuccess"],"Motive":7})"}, false, "7", ""},
        {"2xx that is not JSON", {.Body = "done"}, true, "", kResultTrue},
        {"empty 2xx", {.Status = 204}, true, "", kResultTrue},
        // A refusal names its status and the companion's words for it.
        {"the companion could not read the body",
         {.Status = 400, .ContentType = "application/json", .Body = "There is no content available."}, false,
         "HTTP 400: There is no content available.", kResultFalse},
        {"a full queue",
         {.Status = 503, .ContentType = "text/plain; charset=utf-8",
          .Body = "The server is busy: 64 requests from this address wait for a handler already; try again later.\n"},
         false,
         "HTTP 503: The server is busy: 64 requests from this address wait for a handler already; try again "
         "later.",
         kResultFalse},
        {"a refusal in the companion's JSON", {.Status = 400, .Body = R"({"Error":"no \"query\""})"}, false,
         R"(HTTP 400: no "query")", kResultFalse},
        {"a refusal without a body", {.Status = 502}, false, "HTTP 502: Bad Gateway", kResultFalse},
        {"a long page on one line",
         {.Status = 503, .Body = "<html>\r\n" + std::string(1000, 'x') + "</html>"}, false,
         "HTTP 503: <html>  " + std::string(292, 'x') + "...", kResultFalse},
        {"server error", {.Status = 500, .Body = R"({"Result":"lrSuccess"})"}, false,
         R"(HTTP 500: {"Result":"lrSuccess"})", kResultFalse},
        // JSON that is not an object is no result either way.
        {"JSON that is no object", {.Body = R"(["lrSuccess"])"}, false, SomeText(), ""},
    };
  }
  void GiveAnswer(const PeerAnswer& answer) { Peer.ReplyOnce(answer); }
  std::shared_ptr<TBridgeRequest> DriverToPeer() { return MakeDriver({.Port = Peer.Port()}); }

  FakeHttpPeer Peer{{.Tls = true}};
};
INSTANTIATE_TYPED_TEST_SUITE_P(DatabaseAnswers, DriverAnswers, DatabaseAnswers);

TEST_F(TRequestBridgeDatabaseTest, AQueryWithoutAUsableConnectionFailsInTime) {
  // Every case must end before the slow peer's answer, which a query not
  // held to the 400 ms time-out would wait for (and the silent one for ever).
  constexpr auto kLateAnswer = 5s;
  RequestsTimeout = 400;
  SilentPeer silent;
  FakeHttpPeer slow({.Tls = true});
  slow.Reply({.Body = R"({"Result":"lrSuccess"})", .Delay = kLateAnswer});
  FakeHttpPeer strangerPeer({.Tls = true});
  struct Case {
    const char* name;
    std::uint16_t port;
    bool trustPeers;
  };
  const std::vector<Case> cases = {
      {"refused", UnusedLoopbackPort(), true},
      {"no TLS handshake", silent.Port(), true},
      {"answer too late", slow.Port(), true},
      {"certificate of an unknown CA", strangerPeer.Port(), false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    if (testCase.trustPeers) {
      TrustPeers();
    } else {
      WriteRequests("");
    }
    const auto started = std::chrono::steady_clock::now();
    const auto result = SendAndReport(MakeDriver({.Port = testCase.port}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLateAnswer);
    EXPECT_FALSE(result.Success);
    EXPECT_NE(result.Reason, "") << "the client's reason is reported";
    EXPECT_EQ(result.ResponseData, "");
  }
}

TEST_F(TRequestBridgeDatabaseTest, TestConnectionReturnsTheCompanionsObjectWhateverItsStatus) {
  FakeHttpPeer peer({.Tls = true});
  struct Case {
    const char* name;
    PeerAnswer answer;
    std::optional<std::string> result;  // unset: no object
  };
  const std::vector<Case> cases = {
      {"connected", {.Status = 200, .Body = R"({"Result":"Connected"})"}, R"({"Result":"Connected"})"},
      {"refused by the database", {.Status = 400, .Body = R"({"Error":"[unixODBC] Data source not found"})"},
       R"({"Error":"[unixODBC] Data source not found"})"},
      {"not opened", {.Status = 400, .Body = R"({"Error":""})"}, R"({"Error":""})"},
      {"body not readable by the companion", {.Status = 400, .Body = "There is no content available."}, std::nullopt},
      {"JSON that is not an object", {.Status = 200, .Body = R"(["Connected"])"}, std::nullopt},
      {"empty answer", {.Status = 200}, std::nullopt},
      {"a page of something else", {.Status = 404, .Body = "<html>nothing here</html>"}, std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ClearRequests();
    peer.ReplyOnce(testCase.answer);
    const DatabaseFields fields{.Port = peer.Port()};
    const auto driver = MakeDriver(fields);
    const auto result = driver->TestConnection();
    if (testCase.result) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->dump(), *testCase.result);
    } else {
      EXPECT_EQ(result, nullptr);
    }
    ASSERT_EQ(peer.RequestCount(), 1u);
    EXPECT_EQ(peer.LastRequest().Method, "POST");
    EXPECT_EQ(peer.LastRequest().Target, "/PlatewiseDatabase/TestConnection");
    EXPECT_EQ(peer.LastRequest().Headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(peer.LastRequest().Body, ExpectedBody(fields));
    EXPECT_FALSE(driver->Responded()) << "a connection test reports no delivery result";
  }
  EXPECT_EQ(LogOf(TRequestBridgeDatabase::LogSource).find("secret"), std::string::npos);
}

TEST_F(TRequestBridgeDatabaseTest, TestConnectionWithoutAnAnswerGivesTheReasonAsResult) {
  // As above: the cases that end at the time-out must end before the slow
  // peer's answer. The others have a time-out that a busy machine's TLS
  // handshake never reaches, so that their own reason is the one given.
  constexpr auto kLateAnswer = 5s;
  constexpr std::int32_t kShortTimeout = 400;
  constexpr std::int32_t kAmpleTimeout = 30000;
  SilentPeer silent;
  FakeHttpPeer slow({.Tls = true});
  slow.Reply({.Body = R"({"Result":"Connected"})", .Delay = kLateAnswer});
  FakeHttpPeer peer({.Tls = true});
  peer.Reply({.Body = R"({"Result":"Connected"})"});
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string requests;  // [Requests] lines besides Timeout
    std::string result;    // "Connected", or a part of the client's reason
    bool endsAtTheTimeout = false;
  };
  const std::string trusted = "CaFile=" + TestCertificates::Shared().CaFile + "\n";
  const std::vector<Case> cases = {
      {"refused", UnusedLoopbackPort(), trusted, "Connection refused"},
      {"no TLS handshake", silent.Port(), trusted, "within 400 ms", true},
      {"answer too late", slow.Port(), trusted, "within 400 ms", true},
      {"certificate of an unknown CA", peer.Port(), "", "could not be verified"},
      // The client's text quotes the file name: the object must still be valid.
      {"CA file missing", peer.Port(), "CaFile=missing-ca.pem\n", "Could not load the CA file \""},
      {"CA file relative to the program folder", peer.Port(), "CaFile=ca.pem\n", "Connected"},
      {"verification switched off", peer.Port(), "VerifyServerCertificate=0\n", "Connected"},
  };
  std::filesystem::copy_file(TestCertificates::Shared().CaFile, Home.Path / "ca.pem");
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    RequestsTimeout = testCase.endsAtTheTimeout ? kShortTimeout : kAmpleTimeout;
    WriteRequests(testCase.requests);
    const auto driver = MakeDriver({.Port = testCase.port});
    const auto started = std::chrono::steady_clock::now();
    const auto result = driver->TestConnection();
    if (testCase.endsAtTheTimeout) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, kLateAnswer);
    }
    ASSERT_NE(result, nullptr) << "a failure answer, never nothing";
    ASSERT_TRUE(result->is_object());
    EXPECT_EQ(result->size(), 1u) << result->dump();
    const std::string text = result->value("Result", "");
    if (testCase.result == "Connected") {
      EXPECT_EQ(text, "Connected");
    } else {
      EXPECT_NE(text.find(testCase.result), std::string::npos) << text;
    }
  }
}

TEST_F(TRequestBridgeDatabaseTest, CancelEndsAConnectionTestInProgress) {
  SilentPeer silent;
  const auto driver = MakeDriver({.Port = silent.Port()});
  auto test = std::async(std::launch::async, [&] { return driver->TestConnection(); });
  std::this_thread::sleep_for(200ms);
  driver->Cancel();
  ASSERT_EQ(test.wait_for(2s), std::future_status::ready) << "the 5000 ms time-out was not waited for";
  const auto result = test.get();
  ASSERT_NE(result, nullptr);
  EXPECT_NE((*result)["Result"].get<std::string>(), "");
}

// A call that waits for its turn is taken out the moment it is cancelled
// (the manager's stop, the client of a connection test gone): a delivery
// reports its failure and a connection test returns, long before the
// minute they would otherwise wait, and neither keeps a place in the queue.
TEST_F(TRequestBridgeDatabaseTest, ACallCancelledWhileItWaitsForItsTurnLeavesAtOnce) {
  RequestsTimeout = 60000;
  WriteRequests("CaFile=" + TestCertificates::Shared().CaFile + "\nDatabaseConnections=1\n");
  SilentPeer silent;  // its TLS handshake never ends: the one turn stays held
  const std::string companion = "127.0.0.1:" + std::to_string(silent.Port());
  auto& turns = TDatabaseCallTurns::Instance();
  const auto pool = std::make_shared<TDeliveryPool>(2);
  const auto send = [&](const std::shared_ptr<TRequestBridgeDatabase>& driver, testing::ReportRecorder& reports) {
    reports.Attach(*driver);
    driver->SetExecutor(pool);
    driver->SendRequest();
  };
  testing::ReportRecorder holderReports;
  const auto holder = MakeDriver({.Port = silent.Port()});
  send(holder, holderReports);
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return turns.Held(companion) == 1; }));

  testing::ReportRecorder waiterReports;
  const auto waiter = MakeDriver({.Port = silent.Port()});
  send(waiter, waiterReports);
  EXPECT_EQ(turns.Waiting(companion), 1u);
  waiter->Cancel();
  ASSERT_TRUE(waiterReports.WaitForReport(10s));
  EXPECT_EQ(turns.Waiting(companion), 0u);
  const TBridgeRequestResult cancelled = waiterReports.Only();
  EXPECT_FALSE(cancelled.Success);
  EXPECT_EQ(cancelled.Reason, "The delivery was cancelled while it waited for its turn");

  const auto tester = MakeDriver({.Port = silent.Port()});
  auto test = std::async(std::launch::async, [&] { return tester->TestConnection(); });
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return turns.Waiting(companion) == 1; }));
  tester->Cancel();
  ASSERT_EQ(test.wait_for(10s), std::future_status::ready);
  const auto tested = test.get();
  ASSERT_NE(tested, nullptr);
  EXPECT_EQ(tested->dump(), R"({"Result":"The connection test was cancelled"})");
  EXPECT_EQ(turns.Waiting(companion), 0u);

  // The holder, cancelled too, gives its turn back.
  holder->Cancel();
  ASSERT_TRUE(holderReports.WaitForReport(10s));
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return turns.Held(companion) == 0; }));
  // Its continuations end on the pool's threads before the pool goes, as the
  // request manager stops its own.
  EXPECT_TRUE(pool->Stop(5s)) << "the continuations did not end";
  holder->ClearOnResponse();
  waiter->ClearOnResponse();
}

// The calls of a turns test: who was handed a turn (or told its wait ran
// out), in order, and the turns handed on, held by their calls until
// ReleaseKept.
class TToldCalls {
public:
  // What the call named name does with what it is handed.
  auto Call(std::string name) {
    return [this, name = std::move(name)](TDatabaseCallTurns::TTurn turn) {
      platform::TMutexLock guard(Lock);
      ToldNames.push_back(name + (turn ? "" : " ran out"));
      if (turn) Kept.push_back(std::move(turn));
    };
  }
  std::vector<std::string> Told() {
    platform::TMutexLock guard(Lock);
    return ToldNames;
  }
  // The kept turns go, outside the lock: those they hand on come here.
  void ReleaseKept() {
    std::vector<TDatabaseCallTurns::TTurn> held;
    {
      platform::TMutexLock guard(Lock);
      held.swap(Kept);
    }
  }

private:
  platform::TMutex Lock;
  std::vector<std::string> ToldNames;
  std::vector<TDatabaseCallTurns::TTurn> Kept;
};

// The turns of the calls to one companion: the bound in all, shared by who
// waits (the address that holds the fewest, then its session that holds the
// fewest), a wait that runs out and a call taken out while it waits.
TEST(DatabaseCallTurns, TurnsGoToWhoHoldsTheFewestAndNoCallWaitsBeyondItsLimit) {
  TDatabaseCallTurns turns;
  const auto address = [](unsigned char last) {
    const unsigned char bytes[4] = {127, 0, 0, last};
    return platform::MakeHttpPeerKey(bytes);
  };
  const TDatabaseCallTurns::TCaller one{address(1), "s1"};
  const TDatabaseCallTurns::TCaller oneOther{address(1), "s2"};
  const TDatabaseCallTurns::TCaller two{address(2), "t1"};
  TToldCalls calls;
  const auto call = [&](std::string name) { return calls.Call(std::move(name)); };
  const auto toldNow = [&] { return calls.Told(); };
  using Told = std::vector<std::string>;
  TDatabaseCallTurns::TTicket ticket = 0;
  const auto later = TDatabaseCallTurns::Clock::now() + 1h;

  // One caller alone takes every turn of the companion; another companion
  // is not held by them.
  std::vector<TDatabaseCallTurns::TTurn> first;
  for (int i = 0; i < 3; ++i) first.push_back(turns.Take("db:1", "lpr", 3, one, later, call("unused"), ticket));
  ASSERT_TRUE(first[0] && first[1] && first[2]);
  EXPECT_EQ(turns.Held("db:1"), 3u);
  EXPECT_TRUE(turns.Take("db:2", "lpr", 3, one, later, call("unused"), ticket));

  // Beyond the bound they wait: s1 first, then s2 of the same address. An
  // address that holds none takes a spare turn at once (an eighth of the
  // bound, at least one); its next call waits too.
  EXPECT_FALSE(turns.Take("db:1", "lpr", 3, one, later, call("s1 a"), ticket));
  EXPECT_FALSE(turns.Take("db:1", "lpr", 3, one, later, call("s1 b"), ticket));
  EXPECT_FALSE(turns.Take("db:1", "lpr", 3, oneOther, later, call("s2 a"), ticket));
  TDatabaseCallTurns::TTicket cancelled = 0;
  EXPECT_FALSE(turns.Take("db:1", "lpr", 3, oneOther, later, call("s2 cancelled"), cancelled));
  TDatabaseCallTurns::TTurn spare = turns.Take("db:1", "lpr", 3, two, later, call("unused"), ticket);
  ASSERT_TRUE(spare);
  EXPECT_EQ(turns.Held("db:1"), 4u);
  EXPECT_FALSE(turns.Take("db:1", "lpr", 3, two, later, call("t1 a"), ticket));
  EXPECT_FALSE(turns.Take("db:1", "lpr", 3, two, later, call("t1 b"), ticket));
  EXPECT_EQ(turns.Waiting("db:1"), 6u);
  // Taken out, it leaves at once and is never handed a turn.
  EXPECT_TRUE(turns.Withdraw(cancelled));
  EXPECT_FALSE(turns.Withdraw(cancelled));
  EXPECT_EQ(turns.Waiting("db:1"), 5u);

  // A turn that frees while the spare one is held leaves the bound full.
  first[0].reset();
  EXPECT_EQ(toldNow(), Told{});
  // Then each goes to the address that holds the fewest (127.0.0.1 and
  // 127.0.0.2 hold one each: the one served longer ago), and within it to
  // the session that holds the fewest (s2 holds none).
  first[1].reset();
  EXPECT_EQ(toldNow(), (Told{"s2 a"}));
  first[2].reset();
  EXPECT_EQ(toldNow(), (Told{"s2 a", "t1 a"}));
  spare.reset();
  EXPECT_EQ(toldNow(), (Told{"s2 a", "t1 a", "s1 a"}));
  EXPECT_EQ(turns.Held("db:1"), 3u);

  // A call whose limit passes is told so then, without a turn coming free.
  const auto soon = TDatabaseCallTurns::Clock::now() + 50ms;
  EXPECT_FALSE(turns.Take("db:1", "lpr", 3, two, soon, call("t1 short"), ticket));
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return toldNow().size() == 4; }));
  EXPECT_EQ(toldNow().back(), "t1 short ran out");
  EXPECT_EQ(turns.Waiting("db:1"), 2u);

  // The turns still waiting come as the held ones go; then nothing is left.
  calls.ReleaseKept();
  EXPECT_EQ(toldNow(), (Told{"s2 a", "t1 a", "s1 a", "t1 short ran out", "t1 b", "s1 b"}));
  calls.ReleaseKept();
  EXPECT_EQ(turns.Held("db:1"), 0u);
  EXPECT_EQ(turns.Waiting("db:1"), 0u);
}

// Sessions that list the same services in the same order: a turn that frees
// goes to the waiting call (of the session whose turn it is) whose
// connection name holds the fewest turns, so that the turns spread over the
// companion's pools instead of queueing there for one name's connections
// while the other names' calls wait here.
TEST(DatabaseCallTurns, ASessionsNextTurnGoesToTheConnectionNameThatHoldsTheFewest) {
  TDatabaseCallTurns turns;
  const unsigned char bytes[4] = {127, 0, 0, 1};
  const TDatabaseCallTurns::TCaller one{platform::MakeHttpPeerKey(bytes), "s1"};
  const TDatabaseCallTurns::TCaller two{platform::MakeHttpPeerKey(bytes), "s2"};
  TToldCalls calls;
  const auto call = [&](std::string name) { return calls.Call(std::move(name)); };
  const auto toldNow = [&] { return calls.Told(); };
  using Told = std::vector<std::string>;
  TDatabaseCallTurns::TTicket ticket = 0;
  const auto later = TDatabaseCallTurns::Clock::now() + 1h;

  // Each session's first call ("a" names a's pool) holds one of the two turns.
  TDatabaseCallTurns::TTurn first = turns.Take("db:1", "a", 2, one, later, call("unused"), ticket);
  TDatabaseCallTurns::TTurn second = turns.Take("db:1", "a", 2, two, later, call("unused"), ticket);
  ASSERT_TRUE(first && second);
  for (const auto* caller : {&one, &two}) {
    const std::string session = caller->Session;
    EXPECT_FALSE(turns.Take("db:1", "a", 2, *caller, later, call(session + " a"), ticket));
    EXPECT_FALSE(turns.Take("db:1", "b", 2, *caller, later, call(session + " b"), ticket));
  }
  // s1's turn frees while "a" holds the other: s1's call of "b" goes first.
  first.reset();
  EXPECT_EQ(toldNow(), (Told{"s1 b"}));
  // s2's frees: "a" holds none now, "b" one.
  second.reset();
  EXPECT_EQ(toldNow(), (Told{"s1 b", "s2 a"}));
  calls.ReleaseKept();
  EXPECT_EQ(toldNow(), (Told{"s1 b", "s2 a", "s1 a", "s2 b"}));
  calls.ReleaseKept();
  EXPECT_EQ(turns.Held("db:1"), 0u);
  EXPECT_EQ(turns.Waiting("db:1"), 0u);
}

}  // namespace
}  // namespace sentrova::bridge
