// The REST server in process, on a loopback TLS port, asked by the project's
// own HTTP client; the database behind it is the SQLite data source.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/Odbc.h"
#include "database_service/RESTCommunicationServer.h"
#include "database_service/SQLiteBounds.h"
#include "platform/HttpClient.h"
#include "platform/HttpServerTypes.h"
#include "platform/ProgramFolder.h"
#include "tests/database_service/DatabaseTestSupport.h"
#include "tests/support/FreePort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::dbsvc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sentrova::testing::ReadWholeFile;
using sentrova::testing::TempFolder;
using sentrova::testing::WriteWholeFile;

// A QueryLPR body with its own credentials on the SQLite source, ordered by id. Several tests
// expect its answer to be the row ABC1234/3/"" as Data. Its password must never appear in the log
// (see LogsTheRequestRoadWithThePasswordMasked).
constexpr const char* kLiteBody =
    R"({"databaseType":"ODBC","connectionName":"lite","sourceName":"PlatewiseLite","username":"u",)"
    R"("password":"s3cret-pw","query":"SELECT plate, seen, note FROM plates ORDER BY id"})";

std::string Body(const std::string& query, const std::string& source = dbtest::kLiteSource) {
  return R"({"databaseType":"ODBC","connectionName":"c-)" + source + R"(","sourceName":")" + source +
         R"(","address":"10.0.0.1","port":5432,"advancedParameters":[],"query":")" + query + "\"}";
}

// A TCP connection to host:port can be made.
bool Reachable(const char* host, std::uint16_t port) {
  // A fresh socket per probe, closed after the attempt, so probing a port leaves nothing open that
  // would hold a connection slot of the server.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &address.sin_addr);
  // connect returns 0 only once the TCP handshake completes. A port with no listener on that
  // address, or a server bound to another address, gives -1 and so false.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class RESTServer : public ::testing::Test {
protected:
  // The order matters: the folder, certificates and ini must exist before the server's constructor
  // reads them, and the log and database physics before anything logs or queries.
  void SetUp() override {
    dbtest::DataSources();
    // The program folder is Home, so the server reads its ini and certificates from there and
    // resolves relative paths such as ClientCaFile=clients/SSLRootCert against it.
    platform::SetProgramFolder(Home.Path.string());
    // The script writes a certificate set into Home; its SSLRootCert is also the CA file Send
    // gives the client, so the server's certificate is trusted only through it.
    const std::string command =
        std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" + Home.Path.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The port must be in the ini before the constructor runs, which reads it then; a later
    // WritePort affects only the next server made.
    WritePort(sentrova::testing::FreeTcpPort());

    bridge::InitFormatSettings();
    // Activated set to 1 turns logging on, and the log path is Home with a trailing slash, where
    // Log() looks for the Platewise_Database_ file.
    bridge::TPlatewiseLogSettings log;
    log.Activated = 1;
    log.LogPath = Home.WithSlash();
    bridge::TPlatewiseLog::Create(std::move(log));
    // Created before the server and freed after it in TearDown, since tests reach the same physics
    // through DatabasePhysics() while the server runs.
    CreateDatabasePhysics();
    Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  }
  // Tears down in the reverse order of SetUp: the server stops before the physics, log and format
  // settings it uses are released.
  void TearDown() override {
    Server.reset();
    FreeDatabasePhysics();
    bridge::TPlatewiseLog::Free();
    bridge::ReleaseFormatSettings();
    platform::ResetProgramFolder();
  }

  // Overwrites the whole ini, so any other key a test wrote before is dropped.
  void WritePort(std::uint16_t port) {
    WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", "[Connection]\nListenPort=" + std::to_string(port) + "\n");
  }

  // A development certificate set of its own (its certificate is its own CA).
  fs::path MakeCertificates(const std::string& folder) {
    // A certificate set in a subfolder of Home, as for clients or strangers. The server trusts it
    // only where ClientCaFile names its SSLRootCert.
    const fs::path path = Home.Path / folder;
    const std::string command =
        std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" + path.string() + "' >/dev/null";
    // EXPECT rather than ASSERT so the path is still returned; a failed script then shows up as
    // failed TLS later in the test.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }

  // Sends one HTTPS request to the running server through the project's client, trusting Home's
  // CA. Defaults make a JSON POST; scheme "http" is used to reach the TLS port in plain text, and
  // a non-empty clientCertificates folder presents that set's SSLCert and SSLKey.
  platform::HttpClientResult Send(const std::string& path, const std::string& body,
                                  const std::string& contentType = "application/json",
                                  const std::string& method = "POST", const std::string& scheme = "https",
                                  const fs::path& clientCertificates = {}) {
    platform::HttpClientRequest request;
    if (!clientCertificates.empty()) {
      request.ClientCertificate = platform::HttpClientCertificate{.File = (clientCertificates / "SSLCert").string(),
                                                                  .KeyFile = (clientCertificates / "SSLKey").string()};
    }
    request.Method = method;
    request.Url = scheme + "://127.0.0.1:" + std::to_string(Server->Port()) + path;
    request.ContentType = contentType;
    request.Body = body;
    request.CaFile = (Home.Path / "SSLRootCert").string();
    // Ten seconds to connect and sixty to answer leave room for the largest answer and the slow
    // statements some tests run.
    request.ConnectTimeout = std::chrono::seconds(10);
    request.ResponseTimeout = std::chrono::seconds(60);
    return platform::SendHttpRequest(request);
  }
  platform::HttpClientResult Query(const std::string& body) { return Send("/PlatewiseDatabase/QueryLPR", body); }
  platform::HttpClientResult Test(const std::string& body) { return Send("/PlatewiseDatabase/TestConnection", body); }

  // The whole "Database" log of the day.
  std::string Log() const {
    // Flushed first so lines written by the server's threads are in the file before it is read.
    // Tests take Log().substr(before.size()) to see only what a step added.
    bridge::TPlatewiseLog::Flush();
    // The first file in Home whose name starts with the log's prefix is read whole; an empty text
    // means no log file exists yet.
    for (const auto& entry : fs::directory_iterator(Home.Path)) {
      if (entry.path().filename().string().starts_with("Platewise_Database_")) return ReadWholeFile(entry.path());
    }
    return {};
  }

  // Declared before Server, so even without TearDown the server would be destroyed before its
  // folder.
  TempFolder Home;
  std::unique_ptr<TRESTCommunicationServer> Server;
};

// Status 200 or 400 with an empty reason and a JSON content type, as every
// answer of the two endpoints carries.
void ExpectAnswer(const platform::HttpClientResult& answer, int status, const std::string& body) {
  // An ASSERT inside a void helper ends only this helper, not the test; the remaining checks are
  // skipped for that answer alone.
  ASSERT_TRUE(answer.Ok()) << answer.Error;
  EXPECT_EQ(answer.Status, status) << answer.Body;
  // The two endpoints answer with an empty reason phrase, unlike the default answer's "OK", so the
  // status line is "HTTP/1.1 200 " with a trailing space.
  EXPECT_EQ(answer.Reason, "");
  EXPECT_EQ(answer.ContentType, "application/json");
  EXPECT_EQ(answer.Body, body);
}

// Each case is a whole body and the exact answer text expected, so a change of key order, spacing
// or escaping in the JSON writer fails it.
TEST_F(RESTServer, QueryLPRAnswersByteForByte) {
  struct Case {
    std::string body;
    std::string answer;
  };
  // Covers a found row, no row, an UPDATE that returns no rows (also lrNotFound), an engine error
  // with its diagnostic, an unknown data source, and a value with quotes, a backslash and a
  // non-ASCII character.
  const std::vector<Case> cases = {
      {kLiteBody, R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"3","note":""},"Motive":"Success"})"},
      {Body("SELECT plate FROM plates WHERE id = 99"), R"({"Result":"lrNotFound","Motive":"Query response is empty"})"},
      {Body("UPDATE plates SET seen = seen WHERE id = 2"),
       R"({"Result":"lrNotFound","Motive":"Query response is empty"})"},
      // The motive names the class of an engine error; the driver's text follows it.
      {Body("SELECT plate FROM no_such_table"),
       R"json({"Result":"lrError","Motive":"EFDDBEngineException",)json"
       R"json("Diagnostic":"[SQLite]no such table: no_such_table (1)"})json"},
      {Body("SELECT 1", "NoSuchSource"),
       R"({"Result":"lrError","Motive":"[unixODBC][Driver Manager]Data source name not found and no default driver specified"})"},
      // Quotes, backslashes and characters beyond ASCII are escaped by the JSON writer.
      {Body(R"(SELECT 'S\u00e3o \"x\" \\' AS v)"),
       R"({"Result":"lrSuccess","Data":{"v":"S\u00e3o \"x\" \\"},"Motive":"Success"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectAnswer(Query(c.body), 200, c.answer);
  }
}

TEST_F(RESTServer, TestConnectionAnswersByteForByteWithEscapedErrors) {
  // The two outcomes of TestConnection: 200 with Result Connected, or 400 with an Error key
  // carrying the driver manager's text.
  ExpectAnswer(Test(Body("SELECT 1")), 200, R"({"Result":"Connected"})");
  ExpectAnswer(Test(Body("SELECT 1", "NoSuchSource")), 400,
               R"({"Error":"[unixODBC][Driver Manager]Data source name not found and no default driver specified"})");

  // The engine's text holds double quotes: the answer must still be one JSON object.
  const auto answer = Test(Body(R"(SELECT \"x)"));
  ASSERT_TRUE(answer.Ok()) << answer.Error;
  EXPECT_EQ(answer.Status, 400);
  // Parsed without exceptions, a malformed body gives a discarded value rather than throwing, so
  // the object check below fails with the body printed.
  const auto parsed = nlohmann::json::parse(answer.Body, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << answer.Body;
  // Exactly one key: the error text, quotes and all, went into the Error value rather than
  // breaking out of it.
  ASSERT_EQ(parsed.size(), 1u) << answer.Body;
  const std::string error = parsed.at("Error").get<std::string>();
  EXPECT_NE(error.find("unrecognized token"), std::string::npos) << error;
  // The double quote survives as a character in the decoded value, so it was escaped and not
  // removed.
  EXPECT_NE(error.find('"'), std::string::npos) << error;
}

// The password reaches the engine's error only because the SQL names it as a table. Both endpoints
// replace it with ***** in the diagnostic.
TEST_F(RESTServer, ErrorTextsCarryTheDriversDiagnosticsWithTheRequestsPasswordMasked) {
  // The SQL text names the password, and the engine's error repeats it.
  const std::string body = R"({"databaseType":"ODBC","connectionName":"masked","sourceName":"PlatewiseLite",)"
                           R"("username":"u","password":"hunter22pw","query":"SELECT plate FROM hunter22pw"})";
  ExpectAnswer(Query(body), 200,
               R"json({"Result":"lrError","Motive":"EFDDBEngineException",)json"
               R"json("Diagnostic":"[SQLite]no such table: ***** (1)"})json");
  ExpectAnswer(Test(body), 400, R"json({"Error":"[SQLite]no such table: ***** (1)"})json");

  // Failures outside the engine carry their text in the motive, masked the same way.
  const std::string missing = R"({"databaseType":"ODBC","connectionName":"gone","sourceName":"hunter22pw",)"
                              R"("username":"u","password":"hunter22pw","query":"SELECT 1"})";
  // The source name is the password here, so the driver manager's failure could repeat it; the
  // check is that the answer holds it nowhere, wherever the text lands.
  const auto answer = Query(missing);
  ASSERT_TRUE(answer.Ok()) << answer.Error;
  EXPECT_EQ(answer.Body.find("hunter22pw"), std::string::npos) << answer.Body;
}

TEST_F(RESTServer, UnusableBodiesAreRefusedOnBothEndpoints) {
  struct Case {
    const char* what;
    std::string contentType;
    std::string body;
  };
  // Each refusal gives 400 with the same fixed text on both endpoints, sent with a JSON content
  // type though the text itself is not JSON.
  const std::vector<Case> refused = {
      {"text content type", "text/plain", kLiteBody},
      {"no content type", "", kLiteBody},
      {"empty body", "application/json", ""},
      {"not JSON", "application/json", "{\"query\": "},
      {"a key of the wrong type", "application/json", R"({"sourceName":"PlatewiseLite","query":5})"},
  };
  for (const char* path : {"/PlatewiseDatabase/QueryLPR", "/PlatewiseDatabase/TestConnection"}) {
    for (const auto& c : refused) {
      SCOPED_TRACE(std::string(path) + ": " + c.what);
      // The content type is taken from the case, so an empty one means the request carries no
      // usable JSON type.
      ExpectAnswer(Send(path, c.body, c.contentType), 400, "There is no content available.");
    }
    // A JSON value that is not an object fails the handler: a 500 with a
    // fixed text, the exception's own only in the log.
    const auto array = Send(path, "[1,2]");
    // A top-level array passes the content-type and body checks but fails in the handler. That
    // yields 500 with reason "Internal Server Error" and a plain-text fixed message, unlike the
    // handled refusals above.
    EXPECT_EQ(array.Status, 500) << path;
    EXPECT_EQ(array.Reason, "Internal Server Error") << path;
    EXPECT_EQ(array.ContentType, "text/plain") << path;
    EXPECT_EQ(array.Body, "The request could not be answered.") << path;
    // "json" anywhere in the content type, in any case, with parameters.
    EXPECT_EQ(Send(path, kLiteBody, "Application/JSON; charset=UTF-8").Status, 200) << path;
  }
  // Every refusal kind above leaves its own log line. The 500's exception text appears only here,
  // as "The request failed: ..." naming the class typecast.
  const std::string log = Log();
  EXPECT_NE(log.find(": Platewise - No JSON Content Type\r\n"), std::string::npos);
  EXPECT_NE(log.find(": Platewise - No JSON body\r\n"), std::string::npos);
  EXPECT_NE(log.find(": Platewise - DB error 400\r\n"), std::string::npos);
  EXPECT_NE(log.find(": Platewise - The request failed: Invalid class typecast: the JSON body is not an object\r\n"),
            std::string::npos)
      << log;
}

// Speaks raw HTTP/1.1 over one TLS connection, so keep-alive and pipelining are tested byte for
// byte, headers included, without the HTTP client's reading.
TEST_F(RESTServer, AConnectionServesItsClientsNextRequests) {
  const auto tls = sentrova::testing::MakeClientContext();
  sentrova::testing::Client client(Server->Port());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.StartTls(tls.get()));
  // Content-Length is the body's byte size; the server needs it to find where one pipelined
  // request ends and the next begins.
  const auto post = [](const char* path, const std::string& body) {
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The endpoints' answer as raw bytes: status, empty reason, JSON content type and exact length.
  const auto answer = [](const std::string& body, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " \r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string row = R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"3","note":""},"Motive":"Success"})";
  // One after the other.
  ASSERT_TRUE(client.Send(post("/PlatewiseDatabase/QueryLPR", kLiteBody)));
  // After each request the connection stays open and serves the next; a closed connection would
  // make ReadAnswer return something else.
  EXPECT_EQ(client.ReadAnswer(), answer(row));
  ASSERT_TRUE(client.Send(post("/PlatewiseDatabase/TestConnection", Body("SELECT 1"))));
  EXPECT_EQ(client.ReadAnswer(), answer(R"({"Result":"Connected"})"));
  // Sent together, a failing one among them: answered in order, and the
  // connection goes on after the 500.
  ASSERT_TRUE(client.Send(post("/PlatewiseDatabase/QueryLPR", "[1]") + post("/PlatewiseDatabase/Other", "{}") +
                          post("/PlatewiseDatabase/TestConnection", "not json")));
  // 34 is the length of "The request could not be answered.".
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                                 "Content-Length: 34\r\n\r\nThe request could not be answered.");
  // The unknown path gets the default HTML answer of 39 bytes with reason "OK", even inside a
  // pipelined batch.
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 39\r\n\r\n"
                                 "<HTML><BODY><B>200 OK</B></BODY></HTML>");
  EXPECT_EQ(client.ReadAnswer(), answer("There is no content available.", 400));
  ASSERT_TRUE(client.Send(post("/PlatewiseDatabase/QueryLPR", kLiteBody)));
  EXPECT_EQ(client.ReadAnswer(), answer(row));
  // The 500 did not close the connection: the query after it was answered on the same socket.
  EXPECT_FALSE(client.Closed());
}

TEST_F(RESTServer, AQueryHoldsItsPooledConnectionForTheAddressThatSentIt) {
  // The statement waits for a lock the test holds; meanwhile its connection
  // is counted for the client's address, by which a name's connections are shared.
  OdbcConnection holder("DSN=" + std::string(dbtest::kPostgresSource) + ";UID=platewise_alice;PWD={alice-pw}");
  OdbcStatement(holder).ExecDirect("SELECT pg_advisory_lock(7303)");
  platform::HttpClientResult answer;
  // The shared lock on 7303 cannot be granted while the exclusive one is held, so this request
  // stays inside its statement until the unlock below. It runs on a thread because Query blocks.
  std::thread client([&] {
    answer = Query(R"({"databaseType":"ODBC","connectionName":"by-peer","sourceName":")" +
                   std::string(dbtest::kPostgresSource) +
                   R"j(","username":"platewise_alice","password":"alice-pw","query":"SELECT pg_advisory_lock_shared(7303)"})j");
  });
  EXPECT_TRUE(sentrova::testing::WaitUntil([] {
    const auto definition = DatabasePhysics().FindConnectionDef("by-peer");
    return definition && definition->InUseCount(SenderKeyOf("127.0.0.1")) == 1;
  }));
  // Unlocked even if the wait above failed, so the statement can finish and join cannot hang.
  OdbcStatement(holder).ExecDirect("SELECT pg_advisory_unlock(7303)");
  // Joined before the answer is read, since the thread writes it.
  client.join();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_NE(answer.Body.find("lrSuccess"), std::string::npos) << answer.Body;
}

// At its connection cap the companion makes room from the address that
// holds the most: heads that announce a query and never send it, from one
// address, keep no other client out. (No head shows who sends a body, whose
// credentials come in it: before, such heads kept their slots for the body's
// grace, 10 s, and a new client waited in the backlog behind them.)
TEST_F(RESTServer, HeadsWhoseBodiesNeverComeFromOneAddressKeepNoOtherClientOut) {
  // A low MaxConnections so six held connections reach the cap.
  constexpr int kCap = 6;
  // The running server is stopped first: the new ini with MaxConnections is read only by the next
  // constructor.
  Server.reset();
  const std::uint16_t port = sentrova::testing::FreeTcpPort();
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini",
                 "[Connection]\nListenPort=" + std::to_string(port) + "\nMaxConnections=" + std::to_string(kCap) + "\n");
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  const auto tls = sentrova::testing::MakeClientContext();
  std::vector<std::unique_ptr<sentrova::testing::Client>> hostile;
  const auto holdASlot = [&] {
    auto& client = hostile.emplace_back(std::make_unique<sentrova::testing::Client>(port, "127.0.0.2"));
    return client->StartTls(tls.get()) &&
           client->Send("POST /PlatewiseDatabase/QueryLPR HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                        "Content-Length: 400\r\n\r\n");
  };
  // Far sooner than the body's grace would free a slot.
  const auto query = [&] {
    platform::HttpClientRequest request;
    request.Method = "POST";
    request.Url = "https://127.0.0.1:" + std::to_string(port) + "/PlatewiseDatabase/QueryLPR";
    request.ContentType = "application/json";
    request.Body = kLiteBody;
    request.CaFile = (Home.Path / "SSLRootCert").string();
    request.ConnectTimeout = std::chrono::seconds(5);
    request.ResponseTimeout = std::chrono::seconds(5);
    return platform::SendHttpRequest(request);
  };
  const std::string row = R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"3","note":""},"Motive":"Success"})";
  // The second round adds six more slot holders while the first six are still open, so the
  // eviction must work again, not just once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < kCap; ++i) ASSERT_TRUE(holdASlot()) << i;
    ExpectAnswer(query(), 200, row);
  }
}

TEST_F(RESTServer, AnswersHoldTheirShareOfMaxAnswersMBUntilWrittenAndRowsBeyondItAreRefused) {
  // The least bound, 17 MiB: one answer of the largest row fits, two do not.
  Server.reset();
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", "[Connection]\nListenPort=" +
                                                          std::to_string(sentrova::testing::FreeTcpPort()) +
                                                          "\nMaxAnswersMB=17\n");
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  // 17 MiB is 17825792 bytes, the number the refusal below names; the server and the shared
  // answers account agree on it.
  ASSERT_EQ(Server->MaxAnswerBytes(), 17u * 1024 * 1024);
  const auto& answers = DatabasePhysics().Answers();
  ASSERT_EQ(answers->Limit(), 17u * 1024 * 1024);
  // Four values of 690000 control characters: 4.14 MB each as written, an
  // answer of 16560082 bytes.
  std::string large = "SELECT printf('%.*c', 690000, char(1)) AS c0";
  for (const char* name : {"c1", "c2", "c3"}) large += std::string(", printf('%.*c', 690000, char(1)) AS ") + name;
  // Two such answers, 33120164 bytes, pass the 17825792 bound; one fits.
  constexpr std::size_t kLargeAnswer = 16560082;

  // A client that sends the query and reads nothing: the server layer holds
  // its answer, and the answer its share, until it has been written.
  const auto tls = sentrova::testing::MakeClientContext();
  // A raw client that sends the large query and never reads, so the answer cannot be written out
  // in full and its share stays held.
  sentrova::testing::Client stalled(Server->Port());
  ASSERT_TRUE(stalled.Connected());
  ASSERT_TRUE(stalled.StartTls(tls.get()));
  const std::string body = Body(large);
  ASSERT_TRUE(stalled.Send("POST /PlatewiseDatabase/QueryLPR HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body));
  // Readable means the answer's first bytes have arrived: it was built and its writing began.
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return stalled.Readable(); }, 60s)) << "its answer has begun";
  // The held share is exactly the answer's written size, not the size of the rows before JSON
  // escaping.
  EXPECT_EQ(answers->HeldBytes(), kLargeAnswer) << "the answer holds its size as written";

  // A plate read's row is answered all the same; another large row is
  // refused, the moment it would pass the bound.
  ExpectAnswer(Query(kLiteBody), 200,
               R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"3","note":""},"Motive":"Success"})");
  // A second large row would bring the total past 17825792, so it is refused in a 200 lrError
  // answer, before it is built in full.
  ExpectAnswer(Query(Body(large)), 200,
               R"({"Result":"lrError","Motive":"The answers being built and sent would hold more than 17825792 )"
               R"(bytes with this row, the most [Connection] MaxAnswersMB lets them hold together"})");
  // The refused answer left no share behind; only the stalled one is still counted.
  EXPECT_EQ(answers->HeldBytes(), kLargeAnswer);

  // The client goes: what its answer held is given back, and the row is
  // answered whole to a client that reads.
  stalled.CloseNow();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return answers->HeldBytes() == 0; }));
  const auto whole = Query(Body(large));
  ASSERT_TRUE(whole.Ok()) << whole.Error;
  EXPECT_EQ(whole.Body.size(), kLargeAnswer);
  // The answer begins with the success envelope and the escaped control characters, as written to
  // a reading client.
  EXPECT_TRUE(whole.Body.starts_with(R"({"Result":"lrSuccess","Data":{"c0":"\u0001\u0001)")) << whole.Body.substr(0, 80);
  // Once written, an answer's share is released too, so the account returns to zero.
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return answers->HeldBytes() == 0; })) << answers->HeldBytes();
}

TEST_F(RESTServer, SQLTextIsBoundedByItsSettingOnBothEndpoints) {
  // Below its least value the setting counts as 1024 bytes.
  Server.reset();
  // MaxQueryBytes=10 is below its range, so 1024 is used; the refusal text names 1024.
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", "[Connection]\nListenPort=" +
                                                          std::to_string(sentrova::testing::FreeTcpPort()) +
                                                          "\nMaxQueryBytes=10\n");
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);

  // "SELECT length('" is 15 bytes and "') AS n" is 7, so 1002 characters inside make a 1024-byte
  // text and 1003 make 1025.
  const auto lengthOf = [](const std::string& text) { return "SELECT length('" + text + "') AS n"; };
  // 501 two-byte characters make 1002 UTF-8 bytes, a 1024-byte text, yet the JSON carries 501 × 6
  // + 22 = 3028 bytes. The bound counts the decoded text, not the JSON.
  std::string escaped;  // 501 characters of two bytes each, written as six-byte escapes
  for (int i = 0; i < 501; ++i) escaped += R"(\u00e3)";
  const std::string textTooLong = "The SQL text is larger than 1024 bytes, the most a request may carry";
  // 71680 bytes is 70 KiB. The last case pads a body whose text is small with 72 KiB of JSON
  // whitespace after its opening brace, so only the body's size refuses it.
  const std::string bodyTooLarge =
      "The request is larger than 71680 bytes, more than a request with an SQL text of at most 1024 bytes takes";
  struct Case {
    const char* what;
    std::string body;
    const char* data;     // the row's n when it runs
    std::string refusal;  // the motive when it is refused
  };
  const std::vector<Case> cases = {
      {"1024 bytes", Body(lengthOf(std::string(1002, 'x'))), "1002", ""},
      {"1024 bytes of UTF-8 in 3028 of JSON", Body(lengthOf(escaped)), "501", ""},
      {"1025 bytes", Body(lengthOf(std::string(1003, 'x'))), nullptr, textTooLong},
      {"a body too large for any text within the limit",
       Body("SELECT 1").insert(1, std::string(72 * 1024, ' ')), nullptr, bodyTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same body goes to both endpoints. A refusal is a 200 lrError on QueryLPR but a 400 Error
    // on TestConnection, with the same motive text.
    if (c.data != nullptr) {
      ExpectAnswer(Query(c.body), 200, std::string(R"({"Result":"lrSuccess","Data":{"n":")") + c.data +
                                           R"("},"Motive":"Success"})");
      ExpectAnswer(Test(c.body), 200, R"({"Result":"Connected"})");
    } else {
      ExpectAnswer(Query(c.body), 200, R"({"Result":"lrError","Motive":")" + c.refusal + R"("})");
      ExpectAnswer(Test(c.body), 400, R"({"Error":")" + c.refusal + R"("})");
    }
  }
  // The text refusal is also logged as its own line.
  EXPECT_NE(Log().find(": Platewise - " + textTooLong + "\r\n"), std::string::npos);
}

TEST_F(RESTServer, NumericSettingsThatMakeNoSenseFailTheStartAndOthersOutOfRangeAreMovedWithAWarning) {
  Server.reset();
  const std::string file = (Home.Path / "PlatewiseDatabase.ini").string();
  struct Case {
    std::string line;
    std::string refusal;  // the start fails with this message
    std::string warning;  // or goes on with this warning
    // Defaults when a case names no other: a 60000 ms statement timeout, 64 MiB of answers and 256
    // MiB for SQLite statements.
    std::chrono::milliseconds statementTimeout{60000};
    std::size_t maxAnswerBytes = 64u * 1024 * 1024;
    std::size_t maxSQLiteStatementBytes = 256u * 1024 * 1024;
  };
  constexpr std::size_t kMiB = 1024 * 1024;
  // Each case is one ini line. A refusal means the constructor throws that exact message.
  // Otherwise any warning names the key, its value and the file, and states what is used instead
  // or that the key is no longer read.
  const std::vector<Case> cases = {
      {"MaxConnections=0",
       "[Connection] MaxConnections=0 in " + file +
           " is refused: the service would take no connection (1 to 1000000)", ""},
      {"HandlerThreads=-3",
       "[Connection] HandlerThreads=-3 in " + file + " is refused: no request would ever be served (1 to 1024)", ""},
      {"MaxQueryBytes=0",
       "[Connection] MaxQueryBytes=0 in " + file + " is refused: every query would be refused (1024 to 8388608)", ""},
      {"MaxBodiesMB=0",
       "[Connection] MaxBodiesMB=0 in " + file + " is refused: no request with a body would be read (8 to 65536)", ""},
      {"MaxAnswersMB=0",
       "[Connection] MaxAnswersMB=0 in " + file +
           " is refused: no answer larger than 64 KiB would be sent (17 to 65536)", ""},
      {"StatementTimeout=-1",
       "[Connection] StatementTimeout=-1 in " + file +
           " is refused: a time cannot be negative (0 for none, or 1000 to 86400000)", ""},
      {"ListenPort=70000", "[Connection] ListenPort=70000 in " + file + " is not a TCP port (1 to 65535)", ""},
      {"SpareHandlerThreads=-1",
       "[Connection] SpareHandlerThreads=-1 in " + file +
           " is refused: a count of threads cannot be negative (0 to 1024)", ""},
      {"QueuedRequestsPerAddress=64", "",
       "[Connection] QueuedRequestsPerAddress=64 in " + file +
           " is no longer read: a request waits for a handler thread until its turn comes, never refused for its "
           "address (the waiting ones hold connections, which MaxConnections bounds)"},
      {"QueuedRequests=256", "",
       "[Connection] QueuedRequests=256 in " + file +
           " is no longer read: a request waits for a handler thread until its turn comes, never refused for its "
           "address (the waiting ones hold connections, which MaxConnections bounds)"},
      {"MemoryCeilingMB=1792", "",
       "[Connection] MemoryCeilingMB=1792 in " + file +
           " is no longer read: the drivers run in the database workers, each within [Connection] WorkerMemoryMB, "
           "which the system holds"},
      {"HandlerThreads=99999", "",
       "[Connection] HandlerThreads=99999 in " + file + " is above its range (1 to 1024); 1024 is used"},
      {"MaxConnections=2000000", "",
       "[Connection] MaxConnections=2000000 in " + file + " is above its range (1 to 1000000); 1000000 is used"},
      {"MaxConnections=lots", "",
       "[Connection] MaxConnections=lots in " + file + " is not an integer; the default 10000 is used"},
      {"MaxQueryBytes=10", "",
       "[Connection] MaxQueryBytes=10 in " + file + " is below its range (1024 to 8388608); 1024 is used"},
      {"MaxQueryBytes=99999999", "",
       "[Connection] MaxQueryBytes=99999999 in " + file + " is above its range (1024 to 8388608); 8388608 is used"},
      {"MaxBodiesMB=2", "", "[Connection] MaxBodiesMB=2 in " + file + " is below its range (8 to 65536); 8 is used"},
      {"StatementTimeout=10", "",
       "[Connection] StatementTimeout=10 in " + file +
           " is below its range (0 for none, or 1000 to 86400000); 1000 is used",
       std::chrono::milliseconds(1000)},
      {"StatementTimeout=999999999", "",
       "[Connection] StatementTimeout=999999999 in " + file +
           " is above its range (0 for none, or 1000 to 86400000); 86400000 is used",
       std::chrono::milliseconds(86400000)},
      {"MaxAnswersMB=4", "", "[Connection] MaxAnswersMB=4 in " + file + " is below its range (17 to 65536); 17 is used",
       std::chrono::milliseconds(60000), 17 * kMiB},
      {"MaxAnswersMB=100000", "",
       "[Connection] MaxAnswersMB=100000 in " + file + " is above its range (17 to 65536); 65536 is used",
       std::chrono::milliseconds(60000), 65536 * kMiB},
      {"MaxAnswersMB=256", "", "", std::chrono::milliseconds(60000), 256 * kMiB},
      {"MaxSQLiteStatementsMB=0",
       "[Connection] MaxSQLiteStatementsMB=0 in " + file +
           " is refused: no statement on a SQLite data source could take more than 1 MiB (128 to 65536)",
       ""},
      {"MaxSQLiteStatementsMB=64", "",
       "[Connection] MaxSQLiteStatementsMB=64 in " + file + " is below its range (128 to 65536); 128 is used",
       std::chrono::milliseconds(60000), 64 * kMiB, 128 * kMiB},
      {"MaxSQLiteStatementsMB=100000", "",
       "[Connection] MaxSQLiteStatementsMB=100000 in " + file + " is above its range (128 to 65536); 65536 is used",
       std::chrono::milliseconds(60000), 64 * kMiB, 65536 * kMiB},
      {"MaxSQLiteStatementsMB=512", "", "", std::chrono::milliseconds(60000), 64 * kMiB, 512 * kMiB},
      {"Workers=0", "[Connection] Workers=0 in " + file + " is refused: no request would reach a database (1 to 64)",
       ""},
      {"WorkerMemoryMB=64", "",
       "[Connection] WorkerMemoryMB=64 in " + file + " is below its range (0 for none, or 128 to 1048576); 128 is used"},
      {"StatementTimeout=0", "", "", std::chrono::milliseconds(0)},
      {"StatementTimeout=2500", "", "", std::chrono::milliseconds(2500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new free port each case, so a refused start can be checked as leaving no listener on it.
    const std::uint16_t port = sentrova::testing::FreeTcpPort();
    // A ListenPort line of the case comes first, so it wins over the free port.
    WriteWholeFile(file, "[Connection]\n" + c.line + "\nListenPort=" + std::to_string(port) + "\n");
    // The log length before the start lets only this start's lines be searched.
    const std::string before = Log();
    ::testing::internal::CaptureStderr();
    std::string thrown;
    try {
      // make_unique throws before assigning, so after a refused start Server stays empty from the
      // previous case's reset.
      Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    const std::string added = Log().substr(before.size());
    // A refused start throws, leaves no server and no listener, and logs the message after "Error
    // activating REST Communication Server: ".
    if (!c.refusal.empty()) {
      EXPECT_EQ(thrown, c.refusal);
      EXPECT_FALSE(Server);
      EXPECT_FALSE(Reachable("127.0.0.1", port));
      EXPECT_NE(added.find(": Error activating REST Communication Server: " + c.refusal + "\r\n"), std::string::npos)
          << added;
      // Skips the checks below that need a running server; Server is already empty for the next
      // case.
      continue;
    }
    ASSERT_EQ(thrown, "");
    ASSERT_TRUE(Server);
    if (c.warning.empty()) {
      // Without a warning, no "[Connection]" line reaches the log or standard error, so an
      // accepted value such as MaxAnswersMB=256 is taken silently.
      EXPECT_EQ(added.find(": Warning: [Connection]"), std::string::npos) << added;
      EXPECT_EQ(standardError.find("[Connection]"), std::string::npos) << standardError;
    } else {
      EXPECT_NE(added.find(": Warning: " + c.warning + "\r\n"), std::string::npos) << added;
      EXPECT_NE(standardError.find("platewise-database: warning: " + c.warning + "\n"), std::string::npos)
          << standardError;
    }
    // Each setting is checked both on the server and on the shared objects that apply it (the
    // watchdog, the answers account and the SQLite statement memory), so a start must push its
    // values into them.
    EXPECT_EQ(Server->StatementTimeout(), c.statementTimeout);
    EXPECT_EQ(DatabasePhysics().Watchdog().Timeout(), c.statementTimeout);
    EXPECT_EQ(Server->MaxAnswerBytes(), c.maxAnswerBytes);
    EXPECT_EQ(DatabasePhysics().Answers()->Limit(), c.maxAnswerBytes);
    EXPECT_EQ(Server->MaxSQLiteStatementBytes(), c.maxSQLiteStatementBytes);
    EXPECT_EQ(SQLiteStatementsMemory(), c.maxSQLiteStatementBytes);
    // Every accepted case must still answer, the moved values included.
    ExpectAnswer(Test(Body("SELECT 1")), 200, R"({"Result":"Connected"})");
    // Reset before the next case so its ini is read by a new constructor and its port freed.
    Server.reset();
  }
}

TEST_F(RESTServer, StatementsRunAsLongAsTheStatementTimeOutSetting) {
  // A body on the PostgreSQL source with its credentials, for statements that can sleep.
  const auto postgres = [](const std::string& query) {
    return R"({"databaseType":"ODBC","connectionName":"pg","sourceName":")" + std::string(dbtest::kPostgresSource) +
           R"(","username":"platewise_alice","password":"alice-pw","query":")" + query + "\"}";
  };
  // Stops the server, writes an ini with a new free port plus the given lines, and starts a new
  // one.
  const auto restart = [&](const std::string& setting) {
    Server.reset();
    WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", "[Connection]\nListenPort=" +
                                                            std::to_string(sentrova::testing::FreeTcpPort()) + "\n" +
                                                            setting);
    Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  };
  restart("StatementTimeout=1000\n");
  // pg_sleep(30) is stopped at the 1000 ms timeout. The 10 s bound shows it did not run its 30 s.
  const auto started = std::chrono::steady_clock::now();
  ExpectAnswer(Query(postgres("SELECT pg_sleep(30)")), 200,
               R"({"Result":"lrError","Motive":"The statement was stopped: it ran longer than 1000 ms"})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // TestConnection runs the same statement and reports the stop as a 400 Error.
  ExpectAnswer(Test(postgres("SELECT pg_sleep(30)")), 400,
               R"({"Error":"The statement was stopped: it ran longer than 1000 ms"})");

  // None: a statement longer than any deadline the manager had runs to its end.
  Server.reset();
  // The physics is rebuilt with its own 300 ms timeout. The ini's StatementTimeout=0 must replace
  // it, since the 1.5 s statement then succeeds.
  FreeDatabasePhysics();
  CreateDatabasePhysics({.StatementTimeout = std::chrono::milliseconds(300)});
  restart("StatementTimeout=0\n");
  ExpectAnswer(Query(postgres("SELECT 1 AS one FROM pg_sleep(1.5)")), 200,
               R"({"Result":"lrSuccess","Data":{"one":"1"},"Motive":"Success"})");
  // Without the key: the default minute.
  restart("");
  EXPECT_EQ(DatabasePhysics().Watchdog().Timeout(), std::chrono::milliseconds(60000));
}

// A client from 127.0.0.2 that posts a PostgreSQL statement that sleeps, on
// a connection of its own, and can go away while it runs.
class SleepingStatementClient {
public:
  SleepingStatementClient(std::uint16_t port, SSL_CTX* tls) : Connection(port, "127.0.0.2") {
    const std::string body = R"({"databaseType":"ODBC","connectionName":"sleepers","sourceName":")" +
                             std::string(dbtest::kPostgresSource) +
                             R"(","username":"platewise_bob","password":"bob-pw","query":"SELECT pg_sleep(600) AS s"})";
    Sent = Connection.Connected() && Connection.StartTls(tls) &&
           Connection.Send("POST /PlatewiseDatabase/QueryLPR HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Kept so a test can read the answer, check whether one has come, or reset the connection while
  // the statement runs.
  sentrova::testing::Client Connection;
  bool Sent = false;
};

TEST_F(RESTServer, AnotherAddressIsAnsweredWhileOneAddressesStatementsSleep) {
  // Two threads an address and one spare: of five statements of 127.0.0.2,
  // two sleep and three wait their turn (none is refused).
  Server.reset();
  // Two handler threads per address and one spare thread.
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", "[Connection]\nListenPort=" +
                                                          std::to_string(sentrova::testing::FreeTcpPort()) +
                                                          "\nHandlerThreads=2\nSpareHandlerThreads=1\n");
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  const auto tls = sentrova::testing::MakeClientContext();
  std::vector<std::unique_ptr<SleepingStatementClient>> sleepers;
  // Five statements from one address: two run, three wait in line, none is refused.
  for (int i = 0; i < 5; ++i) {
    sleepers.push_back(std::make_unique<SleepingStatementClient>(Server->Port(), tls.get()));
    ASSERT_TRUE(sleepers.back()->Sent);
  }
  TStatementWatchdog& watchdog = DatabasePhysics().Watchdog();
  // Exactly two statements are watched, so the spare thread was not given to a third one from
  // 127.0.0.2.
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return watchdog.WatchedCount() == 2; }, 30s));

  // 127.0.0.1's look-ups are answered while they sleep (the bound is
  // generous for a busy machine: unshared, they waited for a statement).
  for (int round = 0; round < 3; ++round) {
    platform::HttpClientRequest request;
    request.Method = "POST";
    request.Url = "https://127.0.0.1:" + std::to_string(Server->Port()) + "/PlatewiseDatabase/QueryLPR";
    request.ContentType = "application/json";
    request.Body = kLiteBody;
    request.CaFile = (Home.Path / "SSLRootCert").string();
    request.ConnectTimeout = 20s;
    request.ResponseTimeout = 20s;
    ExpectAnswer(platform::SendHttpRequest(request), 200,
                 R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"3","note":""},"Motive":"Success"})");
  }
  // The look-ups started no more sleeping statements: still exactly the two.
  EXPECT_EQ(watchdog.WatchedCount(), 2u);
  EXPECT_EQ(std::ranges::count_if(sleepers, [](const auto& sleeper) { return sleeper->Connection.Readable(); }), 0)
      << "a statement of 127.0.0.2 was answered (refused?) while it should wait its turn";

  // Their clients go (their connections reset): the waiting ones are
  // dropped, the sleeping ones cancelled, long before their statements' minute.
  for (auto& sleeper : sleepers) sleeper->Connection.ResetNow();
  // Both running statements end well inside 30 s, though each sleeps 600 s.
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return watchdog.WatchedCount() == 0; }, 30s));
  // The cancellation is logged with why the statement stopped.
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] {
    return Log().find(": The statement was stopped: its client has gone\r\n") != std::string::npos;
  }, 10s));
}

TEST_F(RESTServer, RequestsRunningWhenTheServiceStopsAreAnsweredThatItStops) {
  // Each client reads why its statement ended, rather than a connection
  // closed without an answer.
  const auto tls = sentrova::testing::MakeClientContext();
  std::vector<std::unique_ptr<SleepingStatementClient>> sleepers;
  // Six sleeping statements of one address run at once under the fixture's settings, as the wait
  // for six watched statements shows.
  for (int i = 0; i < 6; ++i) {
    sleepers.push_back(std::make_unique<SleepingStatementClient>(Server->Port(), tls.get()));
    ASSERT_TRUE(sleepers.back()->Sent);
  }
  TStatementWatchdog& watchdog = DatabasePhysics().Watchdog();
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return watchdog.WatchedCount() == 6; }, 30s));
  // Destroying the server is the stop; each running statement must then be answered before its
  // connection closes.
  Server.reset();
  for (auto& sleeper : sleepers) {
    // Each client gets an answer within 10 s, ending with the lrError body that names the stop.
    const std::string answer = sleeper->Connection.ReadAnswer(10s);
    EXPECT_TRUE(
        answer.ends_with(R"({"Result":"lrError","Motive":"The statement was stopped: the service is stopping"})"))
        << "answered: \"" << answer << "\"";
  }
}

TEST_F(RESTServer, AStatementWhoseClientWentIsCancelledAndItsThreadServesTheNext) {
  // One thread in all: the next request is served only once it is freed.
  Server.reset();
  // One handler thread and no spare, so nothing else is served while the sleeper runs.
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", "[Connection]\nListenPort=" +
                                                          std::to_string(sentrova::testing::FreeTcpPort()) +
                                                          "\nHandlerThreads=1\nSpareHandlerThreads=0\n");
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  const auto tls = sentrova::testing::MakeClientContext();
  TStatementWatchdog& watchdog = DatabasePhysics().Watchdog();
  {
    SleepingStatementClient sleeper(Server->Port(), tls.get());
    ASSERT_TRUE(sleeper.Sent);
    ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return watchdog.WatchedCount() == 1; }, 30s));
    sleeper.Connection.ResetNow();
  }
  // The statement was cancelled after its client went, freeing the only thread.
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return watchdog.WatchedCount() == 0; }, 30s))
      << "the statement still runs";
  // The only thread now serves a new request; a statement still running would leave it unanswered.
  ExpectAnswer(Query(kLiteBody), 200,
               R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"3","note":""},"Motive":"Success"})");
}

TEST_F(RESTServer, RoutesByTheDecodedPathIgnoringCaseAndGivesTheDefaultAnswerElsewhere) {
  // The path matches without regard to case, after %2F is decoded, and with its query string
  // ignored.
  for (const char* path : {"/platewisedatabase/testconnection", "/PlatewiseDatabase%2FTestConnection",
                           "/PlatewiseDatabase/TestConnection?x=1"}) {
    ExpectAnswer(Send(path, Body("SELECT 1")), 200, R"({"Result":"Connected"})");
  }
  // The method is not looked at among GET, HEAD and POST.
  EXPECT_EQ(Send("/PlatewiseDatabase/QueryLPR", kLiteBody, "application/json", "GET").Body,
            R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"3","note":""},"Motive":"Success"})");

  const std::string before = Log();
  // An unknown path, and known paths with PUT or DELETE, all get the default HTML answer with
  // reason "OK".
  for (const auto& [path, method] : std::vector<std::pair<std::string, std::string>>{
           {"/PlatewiseDatabase/Other", "POST"}, {"/PlatewiseDatabase/QueryLPR", "PUT"}, {"/", "DELETE"}}) {
    const auto answer = Send(path, kLiteBody, "application/json", method);
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_EQ(answer.Status, 200) << method << " " << path;
    EXPECT_EQ(answer.Reason, "OK");
    EXPECT_EQ(answer.ContentType, "text/html");
    EXPECT_EQ(answer.Body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
  }
  const std::string added = Log().substr(before.size());
  // Of the three requests exactly one logs NewCommand, the unknown path. None logs a "Platewise -
  // DB" line, so no endpoint handler ran.
  EXPECT_NE(added.find("PlatewiseDB - NewCommand"), std::string::npos);
  EXPECT_EQ(added.find("Platewise - DB"), std::string::npos) << added;
  EXPECT_EQ(added.find("NewCommand", added.find("NewCommand") + 1), std::string::npos)
      << "only the unknown path reaches the router: " << added;
}

// A query's class among the handler threads is the key its name's pools go
// by (connection names match without regard to ASCII case), read from the
// body as its handler reads it; what has no name a pool would take has none.
TEST(RESTServerClass, AQuerysClassIsItsConnectionNameAsThePoolsKeyIt) {
  // Path, content type and method default to a JSON POST to QueryLPR; cases change one to show
  // that only then a name is read.
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
    std::string document = "/PlatewiseDatabase/QueryLPR";
    std::string contentType = "application/json";
    std::string method = "POST";
  };
  // The name is lowercased in ASCII only, read after JSON escapes are decoded, and taken from the
  // last duplicate key. A null or non-string name, another endpoint, a non-JSON type, a GET, or a
  // body past 64 KiB all give the empty class.
  const std::vector<Case> cases = {
      {"a name", R"({"connectionName":"Plates","query":"SELECT 1"})", "plates"},
      {"another spelling of it", R"({"query":"SELECT 1","connectionName":"PLATES"})", "plates"},
      {"escaped", R"({"connectionName":"\u0050lAtEs"})", "plates"},
      {"the last one given", R"({"connectionName":"Other","connectionName":"pLaTeS"})", "plates"},
      {"not ASCII: as the pools compare it", "{\"connectionName\":\"\xC3\x84rea\"}", "\xC3\x84rea"},
      {"the path spelt otherwise", R"({"connectionName":"Plates"})", "plates", "/platewisedatabase%2Fquerylpr"},
      {"a null name", R"({"connectionName":null})", ""},
      {"a name that is no text", R"({"connectionName":7})", ""},
      {"another endpoint", R"({"connectionName":"Plates"})", "", "/PlatewiseDatabase/TestConnection"},
      {"not JSON", R"({"connectionName":"Plates"})", "", "/PlatewiseDatabase/QueryLPR", "text/plain"},
      {"not a POST", R"({"connectionName":"Plates"})", "", "/PlatewiseDatabase/QueryLPR", "application/json", "GET"},
      {"past 64 KiB", R"({"connectionName":"Plates","query":")" + std::string(64 * 1024, 'x') + R"("})", ""},
  };
  for (const Case& c : cases) {
    // Built in memory and passed straight to ConnectionClassOf, so no server is needed for this
    // test.
    platform::HttpRequest request;
    request.Method = c.method;
    request.Document = c.document;
    request.Headers.Add("Content-Type", c.contentType);
    request.Body = c.body;
    EXPECT_EQ(ConnectionClassOf(request), c.expected) << c.what;
  }
}

TEST_F(RESTServer, PlainHttpFailsAtTheTlsLayer) {
  // Plain HTTP on the TLS port either fails outright or gets no status, and nothing reaches the
  // router's log.
  const auto answer = Send("/PlatewiseDatabase/QueryLPR", kLiteBody, "application/json", "POST", "http");
  EXPECT_FALSE(answer.Ok() && answer.Status != 0) << answer.Status << " " << answer.Body;
  EXPECT_EQ(Log().find("NewCommand"), std::string::npos);
}

TEST_F(RESTServer, LogsTheRequestRoadWithThePasswordMasked) {
  ASSERT_EQ(Query(kLiteBody).Status, 200);
  const std::string port = std::to_string(Server->Port());
  // The lines expected on a query's road, in order, each searched from where the previous one was
  // found. The password shows as *****.
  const std::vector<std::string> lines = {
      "Try to active REST Communication Server..." + port,
      "Actived REST Communication Server..." + port,
      "PlatewiseDB - NewCommand",
      "Platewise - DB New query",
      "TD_DatabaseCommunication.DoQueryLPR",
      "ConnectionName:lite / DatabaseName: PlatewiseLite / User: u / Pass: *****",
      "TDatabasePhysics.AddConnectionDefODBC",
      "SELECT plate, seen, note FROM plates ORDER BY id",
      "Connection OK",
  };
  const std::string log = Log();
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = log.find(": " + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found;
  }
  // The request's password appears nowhere in the log.
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
}

TEST_F(RESTServer, EveryLineOfEveryRequestIsWrittenCertificateOrNot) {
  // Counts occurrences, restarting one character after each match, so a line written twice is
  // counted twice.
  const auto count = [](const std::string& text, const std::string& line) {
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
  };
  // A client that shows no certificate (the bridge, by default): each of 20
  // look-ups leaves its SQL text and the lines of its road, and so does each
  // refused test.
  for (int i = 0; i < 20; ++i) {
    ExpectAnswer(Query(Body("SELECT plate FROM plates WHERE id = " + std::to_string(1000 + i))), 200,
                 R"({"Result":"lrNotFound","Motive":"Query response is empty"})");
    ASSERT_EQ(Test("not json").Status, 400);
  }
  std::string log = Log();
  for (int i = 0; i < 20; ++i) {
    // Each look-up's SQL text is logged exactly once.
    EXPECT_EQ(count(log, ": SELECT plate FROM plates WHERE id = " + std::to_string(1000 + i) + "\r\n"), 1u) << i;
  }
  for (const char* line : {": PlatewiseDB - NewCommand\r\n", ": Platewise - DB New query\r\n",
                           ": TD_DatabaseCommunication.DoQueryLPR\r\n", ": Connection OK\r\n",
                           ": Platewise - DB Test connection\r\n", ": Platewise - No JSON body\r\n",
                           ": Platewise - DB error 400\r\n"}) {
    // NewCommand is logged for each of the 40 requests; each other line belongs to one kind of
    // request and appears 20 times.
    EXPECT_EQ(count(log, line), std::string_view(line).find("NewCommand") != std::string_view::npos ? 40u : 20u)
        << line;
  }

  // Clients with a certificate of the client CA: the same.
  Server.reset();
  const fs::path clients = MakeCertificates("clients");
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", "[Connection]\nListenPort=" +
                                                          std::to_string(sentrova::testing::FreeTcpPort()) +
                                                          "\nClientCaFile=clients/SSLRootCert\n");
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  const std::string before = Log();
  for (int i = 0; i < 3; ++i) {
    ExpectAnswer(
        Send("/PlatewiseDatabase/TestConnection", Body("SELECT 1"), "application/json", "POST", "https", clients), 200,
        R"({"Result":"Connected"})");
  }
  log = Log().substr(before.size());
  // Requests with a client certificate log the same lines, checked here for three tests.
  EXPECT_EQ(count(log, ": Platewise - DB Test connection\r\n"), 3u) << log;
  EXPECT_EQ(count(log, ": Response: Success\r\n"), 3u) << log;
}

TEST_F(RESTServer, StopThenStartReadsThePortAgain) {
  const std::uint16_t first = Server->Port();
  Server.reset();
  // A new free port for the rewritten ini. The new server listening on it shows the constructor
  // reads the port again.
  const std::uint16_t second = sentrova::testing::FreeTcpPort();
  WritePort(second);
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  EXPECT_EQ(Server->Port(), second);
  ExpectAnswer(Test(Body("SELECT 1")), 200, R"({"Result":"Connected"})");
  EXPECT_NE(first, second);
}

TEST_F(RESTServer, ListensOnEveryAddressWithoutClientCertificatesUnlessTold) {
  // The default: every address, no client certificate asked for, and the log says what that means.
  EXPECT_TRUE(Reachable("127.0.0.2", Server->Port()));
  ExpectAnswer(Test(Body("SELECT 1")), 200, R"({"Result":"Connected"})");
  // That default is logged as a warning naming the port.
  EXPECT_NE(Log().find(": Warning: anyone who reaches port " + std::to_string(Server->Port()) +
                       " runs SQL with the data sources' stored log-ins"),
            std::string::npos);

  // Told: one address, and only clients with a certificate of the client CA
  // (a path relative to the program folder).
  Server.reset();
  const fs::path clients = MakeCertificates("clients");
  // A second set whose CA the server does not trust, to show that any certificate is not enough.
  const fs::path strangers = MakeCertificates("strangers");
  const std::uint16_t port = sentrova::testing::FreeTcpPort();
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini",
                 "[Connection]\nListenPort=" + std::to_string(port) +
                     "\nListenAddress=127.0.0.1\nClientCaFile=clients/SSLRootCert\n");
  const std::string before = Log();
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  EXPECT_TRUE(Reachable("127.0.0.1", port));
  EXPECT_FALSE(Reachable("127.0.0.2", port));

  ExpectAnswer(
      Send("/PlatewiseDatabase/TestConnection", Body("SELECT 1"), "application/json", "POST", "https", clients), 200,
      R"({"Result":"Connected"})");
  // No certificate, or one from the strangers' CA, fails at the TLS layer, before any handler
  // runs.
  for (const fs::path& certificates : {fs::path(), strangers}) {
    const auto refused =
        Send("/PlatewiseDatabase/QueryLPR", kLiteBody, "application/json", "POST", "https", certificates);
    EXPECT_FALSE(refused.Ok() && refused.Status != 0) << certificates << ": " << refused.Status << " " << refused.Body;
  }
  const std::string added = Log().substr(before.size());
  EXPECT_EQ(added.find("Platewise - DB New query"), std::string::npos) << "no handler ran for them: " << added;
  // The start logs the address it listens on and the client CA's full path, and no warning.
  EXPECT_NE(added.find("listens on 127.0.0.1, serves only clients with a certificate from the CA in " +
                       (clients / "SSLRootCert").string()),
            std::string::npos)
      << added;
  EXPECT_EQ(added.find("Warning"), std::string::npos) << added;

  // A client CA file that cannot be read fails the start: never a server open to all by mistake.
  Server.reset();
  // A ClientCaFile that cannot be read makes the constructor throw, leaving nothing listening on
  // the port.
  WriteWholeFile(Home.Path / "PlatewiseDatabase.ini",
                 "[Connection]\nListenPort=" + std::to_string(port) + "\nClientCaFile=missing.pem\n");
  EXPECT_THROW(TRESTCommunicationServer{TDatabaseRoad::InProcess}, std::exception);
  EXPECT_FALSE(Reachable("127.0.0.1", port));
}

TEST_F(RESTServer, AStartThatCannotListenThrowsAndIsLogged) {
  Server.reset();
  // 70000 is not a TCP port and 0 is refused too; both make the constructor throw.
  for (const char* port : {"70000", "0"}) {
    WriteWholeFile(Home.Path / "PlatewiseDatabase.ini", std::string("[Connection]\nListenPort=") + port + "\n");
    EXPECT_THROW(TRESTCommunicationServer{TDatabaseRoad::InProcess}, std::exception) << port;
  }
  // A port that another listener holds.
  WritePort(sentrova::testing::FreeTcpPort());
  Server = std::make_unique<TRESTCommunicationServer>(TDatabaseRoad::InProcess);
  // A second server on the port the first holds cannot listen, so its constructor throws and logs
  // the failure.
  EXPECT_THROW(TRESTCommunicationServer{TDatabaseRoad::InProcess}, std::exception);
  EXPECT_NE(Log().find(": Error activating REST Communication Server: "), std::string::npos);
}

}  // namespace
}  // namespace sentrova::dbsvc
