// The database driver against a fake PlatewiseDatabase on loopback (HTTPS,
// certificates of a throwaway CA): what it sends, how it reads the companion's
// answers, and what the connection test returns for every kind of reply or
// its absence. The real companion is exercised in tests/e2e.

#include "bridge/drivers/RequestBridgeDatabase.h"
#include "bridge/drivers/DatabaseCallTurns.h"
#include "bridge/drivers/DatabaseCompanionKeys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bridge/BridgeRequestManager.h"
#include "bridge/shared/Service.h"
#include "tests/bridge/DriverAnswers.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "platform/HostAddresses.h"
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

// The turns' key of a companion on this host at port, however its host is
// spelled.
std::string LoopbackCompanion(std::uint16_t port) {
  return TCompanionKeys::Key(TCompanionKeys::kLoopback, std::to_string(port));
}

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
  const std::string companion = LoopbackCompanion(silent.Port());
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

// The calls of a turns test: who was handed a turn (or told why it has
// none), in order, and the turns handed on, held by their calls until
// ReleaseKept.
class TToldCalls {
public:
  // What the call named name does with what it is handed.
  auto Call(std::string name) {
    return [this, name = std::move(name)](TDatabaseCallTurns::TTurn turn, const TDatabaseCallTurns::TNoTurn& why) {
      platform::TMutexLock guard(Lock);
      ToldNames.push_back(name + (turn ? "" : WhyText(why)));
      ToldAddresses.push_back(TDatabaseCallTurns::AddressesOf(turn));
      if (turn) Kept.push_back(std::move(turn));
    };
  }
  std::vector<std::string> Told() {
    platform::TMutexLock guard(Lock);
    return ToldNames;
  }
  static std::string WhyText(const TDatabaseCallTurns::TNoTurn& why) {
    using TWhy = TDatabaseCallTurns::TNoTurn::TWhy;
    switch (why.Why) {
      case TWhy::LookupTimedOut:
        return " ran out";
      case TWhy::CompanionFull:
        return " gave way at " + std::to_string(why.Waiting);
      case TWhy::AllFull:
        return " gave way in all at " + std::to_string(why.Waiting);
      case TWhy::AllFullQueued:
        return " gave way in all, queued, at " + std::to_string(why.Waiting);
      case TWhy::NotResolved:
        break;
    }
    return " not found: " + why.Reason;
  }
  // The addresses that came with each turn told (TDatabaseCallTurns::AddressesOf).
  std::vector<TDatabaseCallTurns::TAddresses> Addresses() {
    platform::TMutexLock guard(Lock);
    return ToldAddresses;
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
  std::vector<TDatabaseCallTurns::TAddresses> ToldAddresses;
  std::vector<TDatabaseCallTurns::TTurn> Kept;
};

// The turns of the calls to one companion: the bound in all, shared by who
// waits (the address that holds the fewest, then its session that holds the
// fewest), and a call taken out while it waits.
TEST(DatabaseCallTurns, TurnsGoToWhoHoldsTheFewest) {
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
  // Three in all; the bound of one name is not met here.
  const TDatabaseCallTurns::TBounds bounds{.Calls = 3, .PerName = 8};

  // One caller alone takes every turn of the companion; another companion
  // is not held by them.
  std::vector<TDatabaseCallTurns::TTurn> first;
  for (int i = 0; i < 3; ++i) first.push_back(turns.Take("db:1", "lpr", bounds, one, call("unused"), ticket));
  ASSERT_TRUE(first[0] && first[1] && first[2]);
  EXPECT_EQ(turns.Held("db:1"), 3u);
  EXPECT_TRUE(turns.Take("db:2", "lpr", bounds, one, call("unused"), ticket));

  // Beyond the bound they wait: s1 first, then s2 of the same address. An
  // address that holds none takes a spare turn at once (an eighth of the
  // bound, at least one); its next call waits too.
  EXPECT_FALSE(turns.Take("db:1", "lpr", bounds, one, call("s1 a"), ticket));
  EXPECT_FALSE(turns.Take("db:1", "lpr", bounds, one, call("s1 b"), ticket));
  EXPECT_FALSE(turns.Take("db:1", "lpr", bounds, oneOther, call("s2 a"), ticket));
  TDatabaseCallTurns::TTicket cancelled = 0;
  EXPECT_FALSE(turns.Take("db:1", "lpr", bounds, oneOther, call("s2 cancelled"), cancelled));
  TDatabaseCallTurns::TTurn spare = turns.Take("db:1", "lpr", bounds, two, call("unused"), ticket);
  ASSERT_TRUE(spare);
  EXPECT_EQ(turns.Held("db:1"), 4u);
  EXPECT_FALSE(turns.Take("db:1", "lpr", bounds, two, call("t1 a"), ticket));
  EXPECT_FALSE(turns.Take("db:1", "lpr", bounds, two, call("t1 b"), ticket));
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
  EXPECT_EQ(turns.Waiting("db:1"), 2u);

  // The turns still waiting come as the held ones go; then nothing is left.
  calls.ReleaseKept();
  EXPECT_EQ(toldNow(), (Told{"s2 a", "t1 a", "s1 a", "t1 b", "s1 b"}));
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
  const TDatabaseCallTurns::TBounds bounds{.Calls = 2, .PerName = 2};

  // Each session's first call ("a" names a's pool) holds one of the two turns.
  TDatabaseCallTurns::TTurn first = turns.Take("db:1", "a", bounds, one, call("unused"), ticket);
  TDatabaseCallTurns::TTurn second = turns.Take("db:1", "a", bounds, two, call("unused"), ticket);
  ASSERT_TRUE(first && second);
  for (const auto* caller : {&one, &two}) {
    const std::string session = caller->Session;
    EXPECT_FALSE(turns.Take("db:1", "a", bounds, *caller, call(session + " a"), ticket));
    EXPECT_FALSE(turns.Take("db:1", "b", bounds, *caller, call(session + " b"), ticket));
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


// The bound of one connection name (the companion's pool of it runs no more
// at once: a call beyond would wait there while its time-out runs), an
// address's part of both bounds while another address holds or waits (all
// but an eighth: however many sessions it uses, it leaves the rest to other
// addresses) and a session's part of its address's (all but an eighth of
// that: it leaves some to its address's other sessions). A call held back by
// any waits here, and no call of another name, session or address waits
// behind it.
TEST(DatabaseCallTurns, ACallWaitsHereBeyondItsNamesBoundOrItsAddresssOrSessionsPart) {
  TDatabaseCallTurns turns;
  const auto caller = [](unsigned char last, std::string session) {
    const unsigned char bytes[4] = {127, 0, 0, last};
    return TDatabaseCallTurns::TCaller{platform::MakeHttpPeerKey(bytes), std::move(session)};
  };
  using Told = std::vector<std::string>;
  TDatabaseCallTurns::TTicket ticket = 0;
  std::vector<TDatabaseCallTurns::TTurn> held;
  TToldCalls* told = nullptr;
  const auto take = [&](const std::string& pool, const TDatabaseCallTurns::TCaller& who,
                        const TDatabaseCallTurns::TBounds& bounds, const std::string& name) {
    TDatabaseCallTurns::TTurn turn = turns.Take("db:1", pool, bounds, who, told->Call(name), ticket);
    if (turn) held.push_back(turn);
    return turn != nullptr;
  };

  // 16 in all, 8 of one name. Callers of one call each, from addresses of
  // their own, fill name "a" to its bound, with turns left in all: the next
  // call of "a" waits, one of "b" goes, and so does none of "a" from an
  // address that holds none.
  {
    TToldCalls calls;
    told = &calls;
    const TDatabaseCallTurns::TBounds bounds{.Calls = 16, .PerName = 8};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(take("a", caller(10 + i, "s"), bounds, "unused")) << i;
    EXPECT_FALSE(take("a", caller(1, "late"), bounds, "late a"));
    EXPECT_TRUE(take("b", caller(1, "late"), bounds, "unused"));
    EXPECT_FALSE(take("a", caller(2, "t1"), bounds, "t1 a"));
    EXPECT_EQ(turns.Held("db:1"), 9u);
    EXPECT_EQ(turns.Waiting("db:1"), 2u);
    // A turn of "a" that frees goes to a call of "a"; one of "b" to none.
    held.back().reset();
    held.pop_back();
    EXPECT_EQ(calls.Told(), Told{});
    held.front().reset();
    EXPECT_EQ(calls.Told(), Told{"late a"});
    calls.ReleaseKept();
    EXPECT_EQ(calls.Told(), (Told{"late a", "t1 a"}));
    calls.ReleaseKept();
    held.clear();
    ASSERT_EQ(turns.Held("db:1"), 0u);
  }

  // The parts while another address holds a turn, of one name's bound and
  // of the bound in all alike: with 16, an address holds at most 14 and a
  // session 13. A session takes its 13 and no more; another session of its
  // address takes the address's last one; a third session of it waits
  // though the bound has room; another address goes at once. The address's
  // turns that end go to its own waiting sessions, each within its part.
  struct Case {
    const char* name;
    TDatabaseCallTurns::TBounds bounds;
    bool onePool;  // every call on name "a", or each on a name of its own
  };
  const std::vector<Case> cases = {
      {"of one name", {.Calls = 64, .PerName = 16}, true},
      {"in all", {.Calls = 16, .PerName = 16}, false},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TToldCalls calls;
    told = &calls;
    int next = 0;
    const auto pool = [&] { return testCase.onePool ? std::string("a") : "n" + std::to_string(next++); };
    ASSERT_TRUE(take(pool(), caller(2, "other"), testCase.bounds, "unused"));
    const TDatabaseCallTurns::TTurn other = held.back();
    held.pop_back();
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(take(pool(), caller(1, "event"), testCase.bounds, "unused")) << i;
    EXPECT_FALSE(take(pool(), caller(1, "event"), testCase.bounds, "event"));
    ASSERT_TRUE(take(pool(), caller(1, "look-up"), testCase.bounds, "unused"));
    TDatabaseCallTurns::TTurn lookUp = held.back();
    held.pop_back();
    EXPECT_FALSE(take(pool(), caller(1, "late"), testCase.bounds, "late"));
    EXPECT_TRUE(take(pool(), caller(3, "third"), testCase.bounds, "unused"));
    EXPECT_EQ(turns.Held("db:1"), 16u);
    EXPECT_EQ(turns.Waiting("db:1"), 2u);
    // The look-up's turn goes to the late session (the event is at its
    // part), one of the event's to the event.
    lookUp.reset();
    EXPECT_EQ(calls.Told(), Told{"late"});
    held.front().reset();
    EXPECT_EQ(calls.Told(), (Told{"late", "event"}));
    calls.ReleaseKept();
    held.clear();
    EXPECT_EQ(turns.Held("db:1"), 1u);
    EXPECT_EQ(turns.Waiting("db:1"), 0u);
  }

  // A bound below 8 leaves no part aside: one session may take all of it.
  TToldCalls small;
  told = &small;
  const TDatabaseCallTurns::TBounds four{.Calls = 4, .PerName = 4};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(take("a", caller(1, "alone"), four, "unused")) << i;
  held.clear();
}

// Nothing of an address's part is lent to it while it is alone: a lone
// address holds all but an eighth of each bound, of one name's as of the
// bound in all (its sessions each all but an eighth of that), so that
// another address's look-up that comes while the address's slow statements
// run takes a turn at once; the lone address's calls beyond wait for its
// own turns and take them as they end, the session that holds the fewest
// first.
TEST(DatabaseCallTurns, ALoneAddressLeavesAnEighthOfEachBoundToTheAddressesThatCome) {
  struct Case {
    const char* name;
    TDatabaseCallTurns::TBounds bounds;
    bool onePool;  // every call on name "a", or each on a name of its own
  };
  const std::vector<Case> cases = {
      {"of one name", {.Calls = 64, .PerName = 16}, true},
      {"in all", {.Calls = 16, .PerName = 16}, false},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TDatabaseCallTurns turns;
    TToldCalls calls;
    TDatabaseCallTurns::TTicket ticket = 0;
    int next = 0;
    const auto pool = [&] { return testCase.onePool ? std::string("a") : "n" + std::to_string(next++); };
    const auto caller = [](unsigned char last, std::string session) {
      const unsigned char bytes[4] = {127, 0, 0, last};
      return TDatabaseCallTurns::TCaller{platform::MakeHttpPeerKey(bytes), std::move(session)};
    };
    const auto take = [&](const TDatabaseCallTurns::TCaller& who, const std::string& name) {
      return turns.Take("db:1", pool(), testCase.bounds, who, calls.Call(name), ticket);
    };
    // Two sessions of 127.0.0.1, alone: 13 (all but an eighth of 14) and 1.
    std::vector<TDatabaseCallTurns::TTurn> site;
    while (auto turn = take(caller(1, "one"), "one")) site.push_back(std::move(turn));
    EXPECT_EQ(site.size(), 13u);
    while (auto turn = take(caller(1, "two"), "two")) site.push_back(std::move(turn));
    EXPECT_EQ(site.size(), 14u);
    EXPECT_EQ(turns.Waiting("db:1"), 2u);
    // Another address's look-up goes at once, within the bound.
    TDatabaseCallTurns::TTurn lookUp = take(caller(2, "look-up"), "look-up");
    EXPECT_TRUE(lookUp);
    lookUp.reset();
    EXPECT_TRUE(calls.Told().empty());
    // The site's waiting calls go as its own turns end, the session that
    // holds the fewest first.
    site.front().reset();
    EXPECT_EQ(calls.Told(), std::vector<std::string>{"two"});
    site.back().reset();
    EXPECT_EQ(calls.Told(), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(turns.Held("db:1"), 14u);
    calls.ReleaseKept();
  }
}

// A companion is the address its host reaches, as libcurl reads the URL:
// every spelling of one address, every address of this host and the names
// libcurl answers itself are one; other addresses and ports are not.
TEST(DatabaseCallTurns, ACompanionIsTheAddressItsHostReachesHoweverItIsSpelled) {
  TDatabaseCallTurns turns;
  struct Case {
    const char* host;
    std::string companion;
  };
  const std::string loopback = LoopbackCompanion(5443);
  const std::vector<Case> cases = {
      {"127.0.0.1", loopback},
      {"localhost", loopback},
      {"LOCALHOST", loopback},
      {"localhost.", loopback},
      {"db.localhost", loopback},
      {"%6cocalhost", loopback},
      {"127.1", loopback},
      {"0x7f000001", loopback},
      {"2130706433", loopback},
      {"0177.0.0.1", loopback},
      {"127.0.0.2", loopback},
      {"127.255.255.254", loopback},
      {"[::1]", loopback},
      {"[::ffff:127.0.0.1]", loopback},
      {"0.0.0.0", loopback},
      {"[::]", loopback},
      {"10.0.0.1", "10.0.0.1:5443"},
      {"0x0a000001", "10.0.0.1:5443"},
      {"[2001:DB8::1]", "[2001:db8::1]:5443"},
      {"[2001:db8:0::1]", "[2001:db8::1]:5443"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.host);
    EXPECT_EQ(turns.CompanionOf("https://" + std::string(testCase.host) + ":5443/PlatewiseDatabase/QueryLPR"),
              testCase.companion);
  }
  EXPECT_EQ(turns.CompanionOf("https://127.0.0.1:5444/"), LoopbackCompanion(5444));
}

// A host name that must be looked up: its first call waits for the answer
// (as for a turn, without a thread), then takes the turns of the address
// it reaches, which its spelling by address shares; its turns carry the
// addresses found, for the call to connect to. The machine's own name
// stands for any name the resolver knows.
TEST(DatabaseCallTurns, ANamesCallsWaitForItsLookupAndShareTheTurnsOfItsAddress) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::vector<platform::AddressBytes> addresses = platform::HostAddresses(name, false);
  if (addresses.empty()) GTEST_SKIP() << "this machine's name " << name << " does not resolve";
  const bool local = std::any_of(addresses.begin(), addresses.end(), platform::ReachesThisHost);
  const std::string address = local ? "127.0.0.1" : platform::AddressText(addresses.front());

  TDatabaseCallTurns turns;
  const unsigned char bytes[4] = {127, 0, 0, 1};
  TToldCalls calls;
  TDatabaseCallTurns::TTicket ticket = 0;
  const TDatabaseCallTurns::TBounds one{.Calls = 1, .PerName = 1};
  const auto take = [&](const std::string& host, const std::string& session) {
    return turns.TakeAt("https://" + host + ":5443/PlatewiseDatabase/QueryLPR", "a", one,
                        {platform::MakeHttpPeerKey(bytes), session}, 1h, calls.Call(session), ticket);
  };
  // Before its first lookup the name is not known; its call waits for it.
  ASSERT_FALSE(turns.CompanionOf("https://" + std::string(name) + ":5443/"));
  EXPECT_FALSE(take(name, "by name"));
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return calls.Told().size() == 1; }));
  EXPECT_EQ(calls.Told(), std::vector<std::string>{"by name"});
  const std::string companion = *turns.CompanionOf("https://" + address + ":5443/");
  EXPECT_EQ(turns.CompanionOf("https://" + std::string(name) + ":5443/"), companion);
  EXPECT_EQ(turns.Held(companion), 1u);
  // Its address's call waits for the name's turn; then a call by name,
  // answered from what was looked up, waits for that one.
  EXPECT_FALSE(take(address, "by address"));
  EXPECT_FALSE(take(name, "by name again"));
  EXPECT_EQ(turns.Waiting(companion), 2u);
  calls.ReleaseKept();
  EXPECT_EQ(calls.Told(), (std::vector<std::string>{"by name", "by address"}));
  calls.ReleaseKept();
  EXPECT_EQ(calls.Told(), (std::vector<std::string>{"by name", "by address", "by name again"}));
  calls.ReleaseKept();
  EXPECT_EQ(turns.Held(companion), 0u);
  const auto told = calls.Addresses();
  ASSERT_EQ(told.size(), 3u);
  ASSERT_TRUE(told[0]);
  EXPECT_EQ(*told[0], addresses);
  EXPECT_FALSE(told[1]) << "an address is read without a name server";
  EXPECT_EQ(told[2], told[0]);
}

// Turns handed on several at once: a bound raised while calls wait frees
// several turns, which go to the waiting calls in their order of turn; and
// calls that let their turn go at once when handed it (a connection
// refused) hand it on to the next from the same thread, one after another,
// never nested inside each other however many wait.
TEST(DatabaseCallTurns, SeveralTurnsFreedAtOnceGoToTheWaitingCallsOneAfterAnother) {
  TDatabaseCallTurns turns;
  const unsigned char bytes[4] = {127, 0, 0, 1};
  const auto caller = [&](std::string session) {
    return TDatabaseCallTurns::TCaller{platform::MakeHttpPeerKey(bytes), std::move(session)};
  };
  TToldCalls calls;
  using Told = std::vector<std::string>;
  TDatabaseCallTurns::TTicket ticket = 0;
  const TDatabaseCallTurns::TBounds one{.Calls = 1, .PerName = 1};
  TDatabaseCallTurns::TTurn first = turns.Take("db:1", "a", one, caller("s0"), calls.Call("unused"), ticket);
  ASSERT_TRUE(first);
  for (const char* session : {"s1", "s2", "s3", "s4"}) {
    EXPECT_FALSE(turns.Take("db:1", "a", one, caller(session), calls.Call(session), ticket));
  }
  // Raised to 3: two turns are free at once; s1 and s2 take them before the
  // call that raised it (of s5, which then waits behind s3 and s4).
  const TDatabaseCallTurns::TBounds three{.Calls = 3, .PerName = 3};
  EXPECT_FALSE(turns.Take("db:1", "a", three, caller("s5"), calls.Call("s5"), ticket));
  EXPECT_EQ(calls.Told(), (Told{"s1", "s2"}));
  EXPECT_EQ(turns.Held("db:1"), 3u);
  EXPECT_EQ(turns.Waiting("db:1"), 3u);
  first.reset();
  calls.ReleaseKept();
  EXPECT_EQ(calls.Told(), (Told{"s1", "s2", "s3", "s4", "s5"}));
  calls.ReleaseKept();
  ASSERT_EQ(turns.Held("db:1"), 0u);

  // As many calls as may wait for one turn, each letting it go in the call
  // that hands it over: each is told on this thread, none inside another.
  constexpr int kWaiting = static_cast<int>(TDatabaseCallTurns::kWaitingPerTurn);
  TDatabaseCallTurns::TTurn holder = turns.Take("db:1", "a", one, caller("holder"), calls.Call("unused"), ticket);
  ASSERT_TRUE(holder);
  const std::thread::id here = std::this_thread::get_id();
  int depth = 0;
  int deepest = 0;
  int told = 0;
  bool elsewhere = false;
  for (int i = 0; i < kWaiting; ++i) {
    EXPECT_FALSE(turns.Take("db:1", "a", one, caller("w" + std::to_string(i)),
                            [&](TDatabaseCallTurns::TTurn turn, const TDatabaseCallTurns::TNoTurn&) {
                              ++depth;
                              deepest = std::max(deepest, depth);
                              ++told;
                              elsewhere = elsewhere || std::this_thread::get_id() != here || !turn;
                              turn.reset();  // as a call whose connection is refused at once
                              --depth;
                            },
                            ticket));
  }
  holder.reset();
  EXPECT_EQ(told, kWaiting);
  EXPECT_EQ(deepest, 1) << "a turn handed on inside the call that let it go";
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(turns.Held("db:1"), 0u);
  EXPECT_EQ(turns.Waiting("db:1"), 0u);
}

// What may wait for a companion's turns is bounded, and the client that
// passes the bound pays: with two turns, 128 calls may wait; past that the
// newest waiting call of the address with the most waiting gives way at
// once (the new call itself when it is that address's), so a flood sheds
// its own calls while another address's keep their place and get their
// turns. Between addresses with as many waiting, the one whose newest came
// last gives way.
TEST(DatabaseCallTurns, PastWhatMayWaitTheNewestOfTheAddressWithTheMostWaitingGivesWay) {
  TDatabaseCallTurns turns;
  TToldCalls calls;
  using Told = std::vector<std::string>;
  TDatabaseCallTurns::TTicket ticket = 0;
  const auto caller = [](unsigned char last) {
    const unsigned char bytes[4] = {127, 0, 0, last};
    return TDatabaseCallTurns::TCaller{platform::MakeHttpPeerKey(bytes), "s" + std::to_string(last)};
  };
  const TDatabaseCallTurns::TCaller flood = caller(1);
  const TDatabaseCallTurns::TCaller other = caller(2);
  // Two turns in all; the bound of one name, met by the spare turn, is not
  // what is tested here.
  const TDatabaseCallTurns::TBounds two{.Calls = 2, .PerName = 8};
  ASSERT_EQ(2 * TDatabaseCallTurns::kWaitingPerTurn, 128u);
  const auto take = [&](const std::string& companion, const TDatabaseCallTurns::TBounds& bounds,
                        const TDatabaseCallTurns::TCaller& who, const std::string& name) {
    return turns.Take(companion, "a", bounds, who, calls.Call(name), ticket);
  };
  const auto named = [](const char* who, int i) { return std::string(who) + " " + std::to_string(i); };

  // The flood holds both turns, the other address the spare one; 3 of the
  // other's calls wait, and 125 of the flood's: 128.
  std::vector<TDatabaseCallTurns::TTurn> held;
  for (const auto* who : {&flood, &flood, &other}) held.push_back(take("db:1", two, *who, "unused"));
  ASSERT_TRUE(held[0] && held[1] && held[2]);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(take("db:1", two, other, named("other", i)));
  for (int i = 0; i < 125; ++i) EXPECT_FALSE(take("db:1", two, flood, named("flood", i)));
  EXPECT_EQ(turns.Waiting("db:1"), 128u);
  EXPECT_EQ(calls.Told(), Told{});
  // The flood's next call is its address's newest: it gives way at once.
  EXPECT_FALSE(take("db:1", two, flood, "flood 125"));
  EXPECT_EQ(calls.Told(), Told{"flood 125 gave way at 128"});
  // The other address's next call keeps its place: the flood, which has the
  // most waiting, sheds its newest.
  EXPECT_FALSE(take("db:1", two, other, "other 3"));
  EXPECT_EQ(calls.Told(), (Told{"flood 125 gave way at 128", "flood 124 gave way at 128"}));
  EXPECT_EQ(turns.Waiting("db:1"), 128u);
  EXPECT_EQ(turns.WaitingInAll(), 128u);

  // As turns end, every waiting call gets its turn, the other address's
  // among the first (it holds no more than the flood).
  held.clear();
  while (turns.Waiting("db:1") > 0) calls.ReleaseKept();
  calls.ReleaseKept();
  const Told told = calls.Told();
  ASSERT_EQ(told.size(), 2u + 124u + 4u);
  for (int i = 0; i < 4; ++i) {
    const auto at = std::find(told.begin(), told.end(), named("other", i));
    ASSERT_NE(at, told.end()) << "other " << i << " had no turn";
    EXPECT_LT(at - told.begin(), 2 + 10) << "other " << i << " waited behind the flood";
  }
  for (int i = 0; i < 124; ++i) {
    EXPECT_NE(std::find(told.begin(), told.end(), named("flood", i)), told.end()) << "flood " << i << " had no turn";
  }
  EXPECT_EQ(turns.Held("db:1"), 0u);

  // Equally many waiting: the address whose newest came last gives way;
  // then the one with the most. One turn, so 64 may wait: a holds it, b
  // the spare, and 32 of each wait, b's last.
  TToldCalls ties;
  const TDatabaseCallTurns::TBounds one{.Calls = 1, .PerName = 2};
  const TDatabaseCallTurns::TCaller a = caller(10);
  const TDatabaseCallTurns::TCaller b = caller(11);
  const TDatabaseCallTurns::TCaller c = caller(12);
  const auto tie = [&](const TDatabaseCallTurns::TCaller& who, const std::string& name) {
    return turns.Take("db:2", "a", one, who, ties.Call(name), ticket);
  };
  held.push_back(tie(a, "unused"));
  held.push_back(tie(b, "unused"));
  ASSERT_TRUE(held[0] && held[1]);
  for (int i = 0; i < 32; ++i) {
    EXPECT_FALSE(tie(a, named("a", i)));
    EXPECT_FALSE(tie(b, named("b", i)));
  }
  EXPECT_FALSE(tie(c, "c 0"));
  EXPECT_EQ(ties.Told(), Told{"b 31 gave way at 64"});
  EXPECT_FALSE(tie(c, "c 1"));
  EXPECT_EQ(ties.Told(), (Told{"b 31 gave way at 64", "a 31 gave way at 64"}));
  EXPECT_EQ(turns.Waiting("db:2"), 64u);
  held.clear();
  while (turns.Waiting("db:2") > 0) ties.ReleaseKept();
  ties.ReleaseKept();
  const Told served = ties.Told();
  for (const char* name : {"c 0", "c 1"}) {
    EXPECT_NE(std::find(served.begin(), served.end(), name), served.end()) << name << " had no turn";
  }
  EXPECT_EQ(served.size(), 2u + 62u + 2u);
}

// The companions are what the clients' services name, so a flood may spread
// over many: the calls waiting at every companion together are bounded too
// (kWaitingInAll), and past it the address with the most waiting anywhere
// sheds its newest, wherever it waits.
TEST(DatabaseCallTurns, PastWhatMayWaitInAllTheAddressWithTheMostWaitingAnywhereGivesWay) {
  TDatabaseCallTurns turns;
  TToldCalls calls;
  using Told = std::vector<std::string>;
  TDatabaseCallTurns::TTicket ticket = 0;
  const auto caller = [](unsigned char last) {
    const unsigned char bytes[4] = {127, 0, 0, last};
    return TDatabaseCallTurns::TCaller{platform::MakeHttpPeerKey(bytes), "s" + std::to_string(last)};
  };
  const TDatabaseCallTurns::TCaller holder = caller(1);
  const TDatabaseCallTurns::TCaller flood = caller(2);
  const TDatabaseCallTurns::TCaller other = caller(3);
  // One turn a companion (held by holder, the spare by the flood): 64 may
  // wait at each, and the flood fills as many companions as the bound in all
  // takes.
  const TDatabaseCallTurns::TBounds one{.Calls = 1, .PerName = 2};
  const std::size_t perCompanion = TDatabaseCallTurns::kWaitingPerTurn;
  const std::size_t companions = TDatabaseCallTurns::kWaitingInAll / perCompanion;
  std::vector<TDatabaseCallTurns::TTurn> held;
  const auto fill = [&](const std::string& companion, const TDatabaseCallTurns::TCaller& waiter) {
    held.push_back(turns.Take(companion, "a", one, holder, calls.Call("unused"), ticket));
    held.push_back(turns.Take(companion, "a", one, waiter, calls.Call("unused"), ticket));
    return held[held.size() - 2] && held.back();
  };
  for (std::size_t i = 0; i < companions; ++i) {
    const std::string companion = "db:" + std::to_string(i);
    ASSERT_TRUE(fill(companion, flood));
    for (std::size_t j = 0; j < perCompanion; ++j) {
      ASSERT_FALSE(turns.Take(companion, "a", one, flood, calls.Call("flood " + companion), ticket));
    }
  }
  EXPECT_EQ(turns.WaitingInAll(), TDatabaseCallTurns::kWaitingInAll);
  EXPECT_EQ(calls.Told(), Told{});
  // Another address's call at a companion of its own keeps its place: the
  // flood's newest, at the last companion it filled, gives way.
  ASSERT_TRUE(fill("db:other", other));
  EXPECT_FALSE(turns.Take("db:other", "a", one, other, calls.Call("other"), ticket));
  const std::string last = "db:" + std::to_string(companions - 1);
  EXPECT_EQ(calls.Told(), Told{"flood " + last + " gave way in all at 16384"});
  EXPECT_EQ(turns.Waiting(last), perCompanion - 1);
  EXPECT_EQ(turns.Waiting("db:other"), 1u);
  // The flood's call at yet another companion is its newest: it gives way.
  ASSERT_TRUE(fill("db:more", flood));
  EXPECT_FALSE(turns.Take("db:more", "a", one, flood, calls.Call("flood db:more"), ticket));
  EXPECT_EQ(calls.Told(),
            (Told{"flood " + last + " gave way in all at 16384", "flood db:more gave way in all at 16384"}));
  EXPECT_EQ(turns.WaitingInAll(), TDatabaseCallTurns::kWaitingInAll);

  // The other's call gets its turn when the one it waits for ends.
  held.clear();
  const Told told = calls.Told();
  EXPECT_NE(std::find(told.begin(), told.end(), "other"), told.end());
  while (turns.WaitingInAll() > 0) calls.ReleaseKept();
  calls.ReleaseKept();
  EXPECT_EQ(calls.Told().size(), 2u + TDatabaseCallTurns::kWaitingInAll);
}

// Names the companion takes for one pool share one name's turns; others
// do not.
TEST(DatabaseCallTurns, ConnectionNamesShareTurnsAsTheCompanionSharesItsPools) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool shared;
  };
  const std::vector<Case> cases = {
      {"ASCII case", "LprCams", "lPRcAMS", true},
      {"another name", "lpr", "lpr2", false},
      {"a space more", "lpr", "lpr ", false},
      // The companion reads a byte beyond ASCII that is not UTF-8 as
      // Windows-1252, and the same character's two UTF-8 bytes as UTF-8:
      // one name to it.
      {"one character, read either way", "caf\u00e9", "caf\u00c3\u00a9", true},
      {"a character the code page lacks is '?'", "lpr-\u4e2d", "lpr-?", true},
      {"letters beyond ASCII in different places", "\u00e9lpr", "lpr\u00e9", false},
      {"ASCII around them", "\u00c9A-1", "\u00e9a-1", true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(TRequestBridgeDatabase::PoolKeyOf(testCase.first) == TRequestBridgeDatabase::PoolKeyOf(testCase.second),
              testCase.shared);
  }
}

// A delivery past what may wait at its companion fails at once, and the
// event's entry for it says why, naming the companion and the bound; so does
// a connection test. With one turn, held by a call whose TLS handshake never
// ends, 64 calls may wait.
TEST_F(TRequestBridgeDatabaseTest, ACallPastWhatMayWaitGivesWayAndItsEntrySaysWhy) {
  RequestsTimeout = 60000;
  WriteRequests("CaFile=" + TestCertificates::Shared().CaFile + "\nDatabaseConnections=1\n");
  SilentPeer silent;
  const std::string companion = LoopbackCompanion(silent.Port());
  auto& turns = TDatabaseCallTurns::Instance();
  const auto pool = std::make_shared<TDeliveryPool>(2);
  std::vector<std::shared_ptr<TRequestBridgeDatabase>> drivers;
  std::vector<std::unique_ptr<testing::ReportRecorder>> reports;
  const auto send = [&] {
    drivers.push_back(MakeDriver({.Port = silent.Port()}));
    reports.push_back(std::make_unique<testing::ReportRecorder>());
    reports.back()->Attach(*drivers.back());
    drivers.back()->SetExecutor(pool);
    drivers.back()->SendRequest();
  };
  send();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return turns.Held(companion) == 1; }));
  for (std::size_t i = 0; i < TDatabaseCallTurns::kWaitingPerTurn; ++i) send();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return turns.Waiting(companion) == 64; }));

  send();
  ASSERT_TRUE(reports.back()->WaitForReport(10s));
  const std::string why = "PlatewiseDatabase at 127.0.0.1:" + std::to_string(silent.Port()) +
                          " has 64 calls waiting for their turn (64 times [Requests] DatabaseConnections); this "
                          "client address had the most waiting, and its newest gave way";
  const TBridgeRequestResult gaveWay = reports.back()->Only();
  EXPECT_FALSE(gaveWay.Success);
  EXPECT_EQ(gaveWay.Reason, why);
  TRequestResponseData answer;
  answer.AppendServiceResponse(drivers.back()->GetService(), gaveWay.Success, gaveWay.ResponseData, gaveWay.Reason,
                               gaveWay.DataIsJSON);
  EXPECT_EQ(answer.ToText(), R"({"Services":[{"ServiceType":"stDatabase","ServiceName":"Plates DB","Error":")" + why +
                                 R"("}]})");
  const auto tested = MakeDriver({.Port = silent.Port()})->TestConnection();
  ASSERT_NE(tested, nullptr);
  EXPECT_EQ(*tested, (Json{{"Result", why}}));
  EXPECT_EQ(turns.Waiting(companion), 64u);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_TRUE(reports[i]->All().empty()) << i;

  // Cancelled, the others leave; the holder gives its turn back.
  for (const auto& driver : drivers) driver->Cancel();
  for (const auto& recorder : reports) ASSERT_TRUE(recorder->WaitForReport(10s));
  EXPECT_TRUE(
      sentrova::testing::WaitUntil([&] { return turns.Held(companion) == 0 && turns.Waiting(companion) == 0; }));
  EXPECT_TRUE(pool->Stop(5s)) << "the continuations did not end";
  for (const auto& driver : drivers) driver->ClearOnResponse();
}

// A fake companion that holds the queries whose text is "hold" until they
// are let go, counting them by connection name, and answers the others with
// a row at once.
class THoldingCompanion {
public:
  THoldingCompanion() {
    Peer.Respond([state = State](const sentrova::testing::RecordedRequest& request) { return state->Answer(request); });
  }
  // Lets the held queries go before the peer stops.
  ~THoldingCompanion() { LetGo(); }
  THoldingCompanion(const THoldingCompanion&) = delete;
  THoldingCompanion& operator=(const THoldingCompanion&) = delete;

  std::uint16_t Port() const { return Peer.Port(); }
  std::size_t Holding() const {
    std::lock_guard guard(State->Lock);
    return State->Holding;
  }
  // The most held at once, in all and on one name.
  std::size_t Most() const {
    std::lock_guard guard(State->Lock);
    return State->Most;
  }
  std::size_t MostOnOneName() const {
    std::lock_guard guard(State->Lock);
    return State->MostOnOneName;
  }
  // Answers count of the queries held now (those held longest first); the
  // ones that come later are held again.
  void Release(std::size_t count) {
    {
      std::lock_guard guard(State->Lock);
      State->Released += count;
    }
    State->Changed.notify_all();
  }
  // Answers every query held, now and from now on.
  void LetGo() {
    {
      std::lock_guard guard(State->Lock);
      State->LetGo = true;
    }
    State->Changed.notify_all();
  }

private:
  struct TState {
    PeerAnswer Answer(const sentrova::testing::RecordedRequest& request) {
      const Json body = Json::parse(request.Body, nullptr, false);
      const PeerAnswer row{.ContentType = "application/json",
                           .Body = R"({"Result":"lrSuccess","Data":{"plate":"ABC1234"}})"};
      if (!body.is_object() || body.value("query", "") != "hold") return row;
      const std::string name = body.value("connectionName", "");
      std::unique_lock guard(Lock);
      const std::uint64_t ticket = NextTicket++;
      Held.insert(ticket);
      ++Holding;
      Most = std::max(Most, Holding);
      MostOnOneName = std::max(MostOnOneName, ++ByName[name]);
      // Bounded, so that a test that fails cannot hang here.
      Changed.wait_for(guard, 120s, [&] { return LetGo || (Released > 0 && *Held.begin() == ticket); });
      if (!LetGo && Released > 0 && *Held.begin() == ticket) --Released;
      Held.erase(ticket);
      Changed.notify_all();  // the next held one may be released now
      --ByName[name];
      --Holding;
      return row;
    }

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::map<std::string, std::size_t> ByName;
    std::set<std::uint64_t> Held;  // in the order they came
    std::uint64_t NextTicket = 0;
    std::size_t Holding = 0;
    std::size_t Most = 0;
    std::size_t MostOnOneName = 0;
    std::size_t Released = 0;
    bool LetGo = false;
  };
  std::shared_ptr<TState> State = std::make_shared<TState>();
  FakeHttpPeer Peer{{.Tls = true}};
};

// Deliveries sent as the request manager sends them, for callers at
// 127.0.0.x, with their reports.
class TDeliveries {
public:
  explicit TDeliveries(std::function<std::shared_ptr<TRequestBridgeDatabase>()> make) : Make(std::move(make)) {}
  ~TDeliveries() {
    Pool->Stop(30s);
    for (const auto& driver : Drivers) driver->ClearOnResponse();
  }
  void Send(unsigned char address, const std::string& session) {
    auto driver = Make();
    const unsigned char bytes[4] = {127, 0, 0, address};
    driver->SetClientAddress(platform::MakeHttpPeerKey(bytes));
    driver->SetClientSession(session);
    Recorders.push_back(std::make_unique<testing::ReportRecorder>());
    Recorders.back()->Attach(*driver);
    driver->SetExecutor(Pool);
    Drivers.push_back(driver);
    driver->SendRequest();
  }
  // The reports so far of the deliveries sent [from, to) in order: how
  // many, and how many with the row (the reasons of the others into failures).
  std::size_t Reports(std::size_t from, std::size_t to) const {
    std::size_t reported = 0;
    for (std::size_t i = from; i < to && i < Recorders.size(); ++i) reported += Recorders[i]->All().size();
    return reported;
  }
  std::size_t WithTheRow(std::size_t from, std::size_t to, std::string& failures) const {
    std::size_t rows = 0;
    for (std::size_t i = from; i < to && i < Recorders.size(); ++i) {
      for (const auto& report : Recorders[i]->All()) {
        if (report.Success && report.ResponseData.find("ABC1234") != std::string::npos) {
          ++rows;
        } else {
          failures += report.Reason + "\n";
        }
      }
    }
    return rows;
  }

private:
  std::function<std::shared_ptr<TRequestBridgeDatabase>()> Make;
  std::shared_ptr<TDeliveryPool> Pool = std::make_shared<TDeliveryPool>(4);
  std::vector<std::shared_ptr<TRequestBridgeDatabase>> Drivers;
  std::vector<std::unique_ptr<testing::ReportRecorder>> Recorders;
};

// At the defaults, 8 sessions' events of 8 statements on one connection
// name: the companion runs 50 of one name at once, so the bridge sends no
// more; the others wait for a turn here, their time-out not started, and
// every one is answered with its row once the statements end.
TEST_F(TRequestBridgeDatabaseTest, AtTheDefaultsNoMoreCallsOfOneNameReachTheCompanionThanItsPoolRuns) {
  RequestsTimeout = 60000;
  THoldingCompanion companion;
  const std::string name = LoopbackCompanion(companion.Port());
  TDeliveries deliveries([&] { return MakeDriver({.Port = companion.Port(), .Query = "hold"}); });
  // Each session from an address of its own: no address's part holds it back.
  for (int i = 0; i < 64; ++i) deliveries.Send(static_cast<unsigned char>(1 + i / 8), "s" + std::to_string(i / 8));
  auto& turns = TDatabaseCallTurns::Instance();
  // Every call asked, and every one that holds a turn at the companion.
  ASSERT_TRUE(sentrova::testing::WaitUntil(
      [&] { return turns.Held(name) + turns.Waiting(name) == 64 && companion.Holding() == turns.Held(name); }, 60s))
      << turns.Held(name) << " held, " << turns.Waiting(name) << " waiting, " << companion.Holding() << " there";
  EXPECT_EQ(companion.Holding(), 50u);
  EXPECT_EQ(turns.Waiting(name), 14u);
  companion.LetGo();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(0, 64) == 64; }, 60s));
  std::string failures;
  EXPECT_EQ(deliveries.WithTheRow(0, 64, failures), 64u) << failures;
  EXPECT_EQ(companion.MostOnOneName(), 50u);
}

// Services that spell the companion's host in different ways reach one
// companion, and take its turns together: at the defaults the bridge still
// sends it no more calls of one name than its pool runs, however many
// spellings the calls use, and every call is answered with its row.
TEST_F(TRequestBridgeDatabaseTest, EverySpellingOfTheCompanionsHostTakesItsTurns) {
  RequestsTimeout = 60000;
  THoldingCompanion companion;
  const std::string name = LoopbackCompanion(companion.Port());
  std::string host;
  TDeliveries deliveries([&] { return MakeDriver({.Address = host, .Port = companion.Port(), .Query = "hold"}); });
  const std::vector<std::string> spellings = {"127.0.0.1", "localhost", "LOCALHOST", "127.1", "0x7f000001", "2130706433"};
  // 15 calls of each, each spelling from an address of its own: none is
  // held back by its address's part.
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    host = spellings[i];
    for (int j = 0; j < 15; ++j) deliveries.Send(static_cast<unsigned char>(1 + i), "s" + std::to_string(i));
  }
  const std::size_t calls = 15 * spellings.size();
  auto& turns = TDatabaseCallTurns::Instance();
  ASSERT_TRUE(sentrova::testing::WaitUntil(
      [&] { return turns.Held(name) + turns.Waiting(name) == calls && companion.Holding() == turns.Held(name); },
      30s))
      << turns.Held(name) << " held, " << turns.Waiting(name) << " waiting, " << companion.Holding() << " there";
  EXPECT_EQ(companion.Holding(), 50u);
  companion.LetGo();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(0, calls) == calls; }, 60s));
  std::string failures;
  EXPECT_EQ(deliveries.WithTheRow(0, calls, failures), calls) << failures;
  EXPECT_EQ(companion.MostOnOneName(), 50u);
}

// One address's 64 slow statements on one name, from one session's event or
// from the events of two sessions, beside other sessions' look-ups on the
// same name: a session leaves some of the name's turns to its address's
// other sessions, and an address, however many sessions it uses and even
// while nobody else asks, some to other addresses (what is kept of a name is
// not lent: the look-ups that come go to the names slow events use), so that
// the look-ups are answered while the statements run. Every statement is
// answered, those beyond the parts once the first end.
TEST_F(TRequestBridgeDatabaseTest, OneAddresssSlowStatementsLeaveTurnsForOtherSessions) {
  RequestsTimeout = 60000;
  struct Case {
    const char* name;
    int sessions;                                // of address 127.0.0.1, sharing the 64 statements
    std::vector<unsigned char> lookUpAddresses;  // the look-ups' addresses, in turn
    std::size_t held;                            // the statements that run at once
  };
  const std::vector<Case> cases = {
      // A session's part of its address's part of the name: 39 of 44.
      {"one session's event, look-ups of its address and another", 1, {1, 2}, 39},
      // The address's part of the name, 44 of 50, alone as beside others.
      {"two sessions' events, look-ups of other addresses", 2, {2, 3}, 44},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    THoldingCompanion companion;
    const std::string name = LoopbackCompanion(companion.Port());
    std::string query = "hold";
    TDeliveries deliveries([&] { return MakeDriver({.Port = companion.Port(), .Query = query}); });
    for (int i = 0; i < 64; ++i) deliveries.Send(1, "event " + std::to_string(i % testCase.sessions));
    auto& turns = TDatabaseCallTurns::Instance();
    ASSERT_TRUE(sentrova::testing::WaitUntil(
        [&] { return turns.Held(name) + turns.Waiting(name) == 64 && companion.Holding() == turns.Held(name); }, 60s))
        << turns.Held(name) << " held, " << turns.Waiting(name) << " waiting, " << companion.Holding() << " there";
    EXPECT_EQ(companion.Holding(), testCase.held);

    query = "SELECT plate FROM plates";
    for (int i = 0; i < 8; ++i) {
      deliveries.Send(testCase.lookUpAddresses[i % testCase.lookUpAddresses.size()], "look-up " + std::to_string(i));
    }
    ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(64, 72) == 8; }))
        << "the look-ups waited behind the statements";
    std::string failures;
    EXPECT_EQ(deliveries.WithTheRow(64, 72, failures), 8u) << failures;
    EXPECT_EQ(deliveries.Reports(0, 64), 0u) << "the statements still run";

    companion.LetGo();
    ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(0, 64) == 64; }, 60s));
    EXPECT_EQ(deliveries.WithTheRow(0, 64, failures), 64u) << failures;
  }
}

// A site behind one address whose sessions' events fill the road twice over
// (16 sessions, each one event of 8 services over 4 connection names): alone
// as beside others, it holds all but an eighth of the bound, so that its 128
// calls go in three waves (56, 56 and 16), each call once one before it
// ends, and every one is answered with its row.
TEST_F(TRequestBridgeDatabaseTest, ALoneSitesCallsBeyondItsPartWaitForItsOwnTurnsAndLoseNothing) {
  RequestsTimeout = 60000;
  THoldingCompanion companion;
  const std::string name = LoopbackCompanion(companion.Port());
  std::string connectionName;
  TDeliveries deliveries(
      [&] { return MakeDriver({.Port = companion.Port(), .ConnectionName = connectionName, .Query = "hold"}); });
  for (int session = 0; session < 16; ++session) {
    for (int service = 0; service < 8; ++service) {
      connectionName = "lpr-" + std::to_string(service / 2);
      deliveries.Send(1, "s" + std::to_string(session));
    }
  }
  auto& turns = TDatabaseCallTurns::Instance();
  const auto wave = [&](std::size_t answered, std::size_t running) {
    return sentrova::testing::WaitUntil(
        [&] {
          return deliveries.Reports(0, 128) == answered && turns.Held(name) == running &&
                 companion.Holding() == running && turns.Waiting(name) == 128 - answered - running;
        },
        60s);
  };
  ASSERT_TRUE(wave(0, 56)) << turns.Held(name) << " held, " << turns.Waiting(name) << " waiting, "
                           << companion.Holding() << " at the companion";
  companion.Release(56);
  ASSERT_TRUE(wave(56, 56)) << turns.Held(name) << " held, " << turns.Waiting(name) << " waiting, "
                            << companion.Holding() << " at the companion";
  companion.Release(56);
  ASSERT_TRUE(wave(112, 16)) << turns.Held(name) << " held, " << turns.Waiting(name) << " waiting, "
                             << companion.Holding() << " at the companion";
  companion.LetGo();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(0, 128) == 128; }, 60s));
  std::string failures;
  EXPECT_EQ(deliveries.WithTheRow(0, 128, failures), 128u) << failures;
  EXPECT_EQ(companion.Most(), 56u);
  EXPECT_EQ(turns.Held(name), 0u);
}

// The wait for a turn has no limit of its own: [Requests] Timeout is for the
// companion's answer once the call is sent. With one turn, the third call
// of a session waits behind two calls of the session that each take most of
// the time-out, longer than the time-out in all, and is then answered.
TEST_F(TRequestBridgeDatabaseTest, ACallWaitsForItsTurnLongerThanItsTimeout) {
  RequestsTimeout = 3000;
  WriteRequests("CaFile=" + TestCertificates::Shared().CaFile + "\nDatabaseConnections=1\n");
  THoldingCompanion companion;
  const std::string name = LoopbackCompanion(companion.Port());
  TDeliveries deliveries([&] { return MakeDriver({.Port = companion.Port(), .Query = "hold"}); });
  auto& turns = TDatabaseCallTurns::Instance();
  for (int i = 0; i < 3; ++i) deliveries.Send(1, "s");
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return companion.Holding() == 1 && turns.Waiting(name) == 2; }));
  const auto queued = std::chrono::steady_clock::now();
  // Each held call is answered well within its 3000 ms; the third call
  // waits for both of them, past its time-out.
  const auto waited = [&](std::chrono::milliseconds span) {
    return sentrova::testing::WaitUntil([&] { return std::chrono::steady_clock::now() - queued > span; });
  };
  ASSERT_TRUE(waited(1500ms));
  companion.Release(1);
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(0, 3) == 1 && companion.Holding() == 1; }));
  ASSERT_TRUE(waited(3300ms));
  EXPECT_EQ(turns.Waiting(name), 1u) << "the third call left its queue";
  companion.Release(1);
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(0, 3) == 2 && companion.Holding() == 1; }));
  companion.LetGo();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return deliveries.Reports(0, 3) == 3; }));
  std::string failures;
  EXPECT_EQ(deliveries.WithTheRow(0, 3, failures), 3u) << failures;
}

}  // namespace
}  // namespace sentrova::bridge
