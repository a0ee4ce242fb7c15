// Starts the real platewise-database in a temporary home, asks it over TLS on
// loopback (behind it a SQLite data source of that home) and stops it the way
// a service manager does.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/e2e/ProgramRunner.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace sentrova::testing;
using sentrova::platform::HttpClientRequest;
using sentrova::platform::HttpClientResult;
using sentrova::platform::SendHttpRequest;

const std::string kDatabaseProgram = SiblingProgram("platewise-database");

// A home for the program: its own ODBC data source file and registry folder
// (handed down through the environment), and a development certificate.
struct DatabaseHome {
  DatabaseHome() {
    const std::string command = std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" +
                                Folder.Path.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("dev-cert.sh failed");
    WriteWholeFile(Folder.Path / "odbc.ini",
                   "[E2ELite]\nDriver=SQLite3\nDatabase=" + (Folder.Path / "lpr.db").string() + "\n");
    fs::create_directory(Folder.Path / "registry");
    SetEnvironment("ODBCINI", (Folder.Path / "odbc.ini").string());
    SetEnvironment("SENTROVA_REGISTRY_DIR", (Folder.Path / "registry").string());
  }
  // The other tests of this executable run with the environment they had.
  ~DatabaseHome() {
    for (const auto& [name, value] : SavedEnvironment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void SetEnvironment(const std::string& name, const std::string& value) {
    const char* previous = std::getenv(name.c_str());
    SavedEnvironment.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // moreSettings: further lines of [Connection].
  void WritePort(const std::string& moreSettings = "") {
    WriteWholeFile(Folder.Path / "PlatewiseDatabase.ini",
                   "[Connection]\nListenPort=" + std::to_string(Port) + "\n" + moreSettings);
  }
  std::vector<std::string> Arguments() const { return {"--home", Folder.Path.string()}; }

  // The fields of a request to the data source E2ELite.
  static nlohmann::ordered_json Fields(const std::string& query) {
    return {{"databaseType", "ODBC"}, {"connectionName", "e2e"},  {"sourceName", "E2ELite"},
            {"username", "operator"}, {"password", "e2e-secret"}, {"query", query}};
  }

  // clientCertificates: a folder whose SSLCert and SSLKey the client presents; empty for none.
  HttpClientResult Post(const std::string& endpoint, const std::string& query, const std::string& scheme = "https",
                        const fs::path& clientCertificates = {}, const std::string& connectionName = "e2e") {
    nlohmann::ordered_json fields = Fields(query);
    fields["connectionName"] = connectionName;
    return PostBody(endpoint, fields.dump(), scheme, clientCertificates);
  }
  HttpClientResult PostBody(const std::string& endpoint, const std::string& body, const std::string& scheme = "https",
                            const fs::path& clientCertificates = {}) {
    HttpClientRequest request;
    if (!clientCertificates.empty()) {
      request.ClientCertificate = sentrova::platform::HttpClientCertificate{
          .File = (clientCertificates / "SSLCert").string(), .KeyFile = (clientCertificates / "SSLKey").string()};
    }
    request.Method = "POST";
    request.Url = scheme + "://127.0.0.1:" + std::to_string(Port) + "/PlatewiseDatabase/" + endpoint;
    request.ContentType = "application/json";
    request.Body = body;
    request.CaFile = (Folder.Path / "SSLRootCert").string();
    request.ResponseTimeout = ResponseTimeout;
    return SendHttpRequest(request);
  }
  // How long a post waits for its answer; more where a busy machine
  // stretches what the test's statements take.
  std::chrono::milliseconds ResponseTimeout = 20s;

  std::string Log() const {
    for (const auto& entry : fs::directory_iterator(Folder.Path)) {
      if (entry.path().filename().string().starts_with("Platewise_Database_")) return ReadWholeFile(entry.path());
    }
    return {};
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> SavedEnvironment;
  TempHome Folder;
  std::uint16_t Port = FreeTcpPort();
};

TEST(PlatewiseDatabaseProgram, FirstStartWritesItsPortFileAndTheLogSettings) {
  // The default port may be busy on this machine, so only the files are checked.
  DatabaseHome home;
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  const fs::path portFile = home.Folder.Path / "PlatewiseDatabase.ini";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(portFile) && fs::exists(home.Folder.Path / "Platewise.ini"); }))
      << run.Stderr();
  EXPECT_EQ(ReadWholeFile(portFile), "[Connection]\nListenPort=8633\n");
  EXPECT_NE(ReadWholeFile(home.Folder.Path / "Platewise.ini").find("[LOG]\nLogActivated=0\n"), std::string::npos);
  run.Signal(SIGTERM);
  run.WaitForExit();
}

TEST(PlatewiseDatabaseProgram, ServesQueriesOverTlsOnlyLogsAndStopsCleanly) {
  DatabaseHome home;
  home.WritePort();
  WriteWholeFile(home.Folder.Path / "Platewise.ini", "[LOG]\nLogActivated=1\n");
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();

  struct Step {
    const char* endpoint;
    const char* query;
    int status;
    const char* body;
  };
  const std::vector<Step> steps = {
      {"QueryLPR", "CREATE TABLE plates (plate text, seen integer)", 200,
       R"({"Result":"lrNotFound","Motive":"Query response is empty"})"},
      {"QueryLPR", "INSERT INTO plates VALUES ('ABC1234', 2)", 200,
       R"({"Result":"lrNotFound","Motive":"Query response is empty"})"},
      {"QueryLPR", "SELECT plate, seen FROM plates", 200,
       R"({"Result":"lrSuccess","Data":{"plate":"ABC1234","seen":"2"},"Motive":"Success"})"},
      {"TestConnection", "SELECT 1", 200, R"({"Result":"Connected"})"},
  };
  for (const auto& step : steps) {
    const auto answer = home.Post(step.endpoint, step.query);
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_EQ(answer.Status, step.status) << step.query;
    EXPECT_EQ(answer.Body, step.body) << step.query;
  }
  const auto plain = home.Post("QueryLPR", "SELECT 1", "http");
  EXPECT_FALSE(plain.Ok() && plain.Status != 0) << "the port speaks TLS only";

  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
  const std::string log = home.Log();
  EXPECT_NE(log.find(": Actived REST Communication Server..." + std::to_string(home.Port) + "\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(": ConnectionName:e2e / DatabaseName: E2ELite / User: operator / Pass: *****\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("e2e-secret"), std::string::npos) << "passwords never reach the log";
}

TEST(PlatewiseDatabaseProgram, ConnectionValuesTheDriverManagerNarrowsAreRefusedWithoutASideEffect) {
  // A client straight to the port: unixODBC, and the SQLite driver behind the
  // data source, read each UTF-16 unit of the connection string cut to its low
  // byte, so U+013B would end a value and U+013D start one.
  DatabaseHome home;
  home.WritePort();
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();

  const std::string trace = (home.Folder.Path / "trace.txt").string();
  const std::string other = (home.Folder.Path / "other.db").string();
  struct Case {
    const char* field;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"password", "x\u013BTracefile\u013D" + trace},
      {"username", "x\u013BDatabase\u013D" + other},
      {"sourceName", "E2ELite\u013BTracefile\u013D" + trace},
      {"password", "x\u033BDatabase\u0A3D" + other},   // ';' and '=' from other pages
      {"password", "x\uFF1BTracefile=" + trace},       // fullwidth ';'
      {"username", "x\U0001F33BDatabase=" + other},    // a surrogate's low byte is ';'
      {"password", "x\u0100Tracefile=" + trace},       // the cut copy ends here
  };
  const std::string refusal = "cannot be placed in an ODBC connection string";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto fields = DatabaseHome::Fields("SELECT 1 AS n");
    fields[c.field] = c.value;
    // As UTF-8, and every other one written with \u escapes.
    const std::string body = fields.dump(-1, ' ', i % 2 == 1);
    const auto query = home.PostBody("QueryLPR", body);
    ASSERT_TRUE(query.Ok()) << query.Error;
    EXPECT_EQ(query.Status, 200);
    const auto answer = nlohmann::json::parse(query.Body);
    EXPECT_EQ(answer.value("Result", ""), "lrError") << query.Body;
    EXPECT_NE(answer.value("Motive", "").find(refusal), std::string::npos) << c.field << ": " << query.Body;

    const auto test = home.PostBody("TestConnection", body);
    ASSERT_TRUE(test.Ok()) << test.Error;
    EXPECT_EQ(test.Status, 400);
    EXPECT_NE(test.Body.find(refusal), std::string::npos) << c.field << ": " << test.Body;
  }
  EXPECT_FALSE(fs::exists(trace)) << "the driver wrote a trace where a client said";
  EXPECT_FALSE(fs::exists(other)) << "the driver made another database where a client said";

  const auto sound = home.Post("QueryLPR", "SELECT 1 AS n");
  EXPECT_EQ(sound.Body, R"({"Result":"lrSuccess","Data":{"n":"1"},"Motive":"Success"})");
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

TEST(PlatewiseDatabaseProgram, ABusyPortFailsTheStartWithTheReason) {
  // The blocker takes a port the system chose, which no other test can take
  // between a look for a free port and the bind; the program is given that one.
  DatabaseHome home;
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  home.Port = ntohs(address.sin_port);
  home.WritePort();

  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.WaitForExit(), 1);
  ::close(blocker);
  EXPECT_NE(run.Stderr().find("start failed"), std::string::npos) << run.Stderr();
}

TEST(PlatewiseDatabaseProgram, SQLTextOverItsLimitIsRefusedBeforeItCostsMemory) {
  DatabaseHome home;
  home.WritePort();
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();

  // The default limit, 1 MiB: a text of that size runs, one byte more does not.
  constexpr std::size_t kLimit = 1024 * 1024;
  const std::string fits = "SELECT length('" + std::string(kLimit - 22, 'x') + "') AS n";
  const auto served = home.Post("QueryLPR", fits);
  ASSERT_TRUE(served.Ok()) << served.Error;
  EXPECT_EQ(served.Body, R"({"Result":"lrSuccess","Data":{"n":"1048554"},"Motive":"Success"})");
  const auto over = home.Post("QueryLPR", fits + " ");
  ASSERT_TRUE(over.Ok()) << over.Error;
  EXPECT_EQ(over.Status, 200);
  EXPECT_EQ(over.Body,
            R"({"Result":"lrError","Motive":"The SQL text is larger than 1048576 bytes, the most a request may carry"})");

  // 40 MiB of SQL on both endpoints. Taken whole, it cost the service about
  // 490 MB; refused from its size, the body the server layer read is most of it.
  const std::string huge = "SELECT '" + std::string(40u * 1024 * 1024, 'x') + "'";
  const std::string tooLarge = "The request is larger than 6356992 bytes, more than a request with an SQL text of at "
                               "most 1048576 bytes takes";
  const auto query = home.Post("QueryLPR", huge);
  ASSERT_TRUE(query.Ok()) << query.Error;
  EXPECT_EQ(query.Status, 200);
  EXPECT_EQ(query.Body, R"({"Result":"lrError","Motive":")" + tooLarge + R"("})");
  const auto test = home.Post("TestConnection", huge);
  ASSERT_TRUE(test.Ok()) << test.Error;
  EXPECT_EQ(test.Status, 400);
  EXPECT_EQ(test.Body, R"({"Error":")" + tooLarge + R"("})");
  const std::size_t peak = ServicePeakResidentBytes(run.ProcessId());
  std::printf("platewise-database peak resident memory after 2 x 40 MiB of SQL: %.1f MB\n", peak / 1e6);
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 250u * 1000 * 1000);

  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

TEST(PlatewiseDatabaseProgram, ASQLiteSourceBuildsNeitherAValueBeyondItsBoundNorRowsBeyondTheFirst) {
  // A short statement time-out: a statement that is not bounded otherwise ends
  // after 5 s, at a few hundred MB, not after the default 60 s at gigabytes.
  DatabaseHome home;
  home.WritePort("StatementTimeout=5000\n");
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();
  // The driver loaded and one SQLite connection made and pooled: what the
  // service holds at rest before the hostile queries.
  const auto warm = home.Post("QueryLPR", "SELECT 1 AS n");
  ASSERT_TRUE(warm.Ok()) << warm.Error;
  ASSERT_EQ(warm.Body, R"({"Result":"lrSuccess","Data":{"n":"1"},"Motive":"Success"})");
  const std::size_t rest = ServicePeakResidentBytes(run.ProcessId());

  const std::string tooBig = R"({"Result":"lrError","Motive":"The statement makes a value larger than 4194304 bytes, )"
                             R"(the most a value may hold on a SQLite data source"})";
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  struct Case {
    std::string query;
    std::string body;
  };
  const std::vector<Case> cases = {
      // The driver made the whole value, as text of hexadecimal digits, before
      // the value bound was looked at (1.7 GB).
      {"SELECT zeroblob(300000000) AS v", tooBig},
      // Nor one the statement only works with (300 MB).
      {"SELECT length(randomblob(300000000)) AS n", tooBig},
      // Endless rows: the driver gathered every row until the statement was
      // stopped (60 to 75 MB/s) instead of handing over the first.
      {"SELECT x FROM (" + endless + "SELECT x, printf('%0200d', x) AS padding FROM c)",
       R"({"Result":"lrSuccess","Data":{"x":"1"},"Motive":"Success"})"},
      // Not opened as a data set (it does not start with "Select"): run, and no
      // row of it made.
      {endless + "SELECT x, printf('%0200d', x) AS padding FROM c",
       R"({"Result":"lrNotFound","Motive":"Query response is empty"})"},
      // The data source still serves.
      {"SELECT 7 AS n", R"({"Result":"lrSuccess","Data":{"n":"7"},"Motive":"Success"})"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = home.Post("QueryLPR", c.query);
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_EQ(answer.Body, c.body) << c.query;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.query << ": answered before the time-out";
  }
  // Two at once, as two clients would (3.5 GB together before).
  std::optional<HttpClientResult> second;
  std::thread other([&] { second = home.Post("QueryLPR", "SELECT zeroblob(300000000) AS v"); });
  const auto first = home.Post("QueryLPR", "SELECT zeroblob(300000000) AS v");
  other.join();
  EXPECT_EQ(first.Body, tooBig);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Body, tooBig);

  const std::size_t peak = ServicePeakResidentBytes(run.ProcessId());
  std::printf("platewise-database peak resident memory: %.1f MB at rest, %.1f MB after the hostile SQLite queries\n",
              rest / 1e6, peak / 1e6);
  ASSERT_GT(rest, 0u);
  EXPECT_LT(peak, rest + 64u * 1024 * 1024);

  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

TEST(PlatewiseDatabaseProgram, ASQLiteRowOfManyLargeColumnsIsNotBuiltAndOtherConnectionsAreStillServed) {
  // The statement time-out at its default (60 s): the answers below come
  // from the bounds, never from the time-out. Before the bound, the driver
  // built the whole row within 5 s (+763 MB for the constant blobs); with a
  // time-out of 5 s, a busy machine's refusal came after it.
  DatabaseHome home;
  home.WritePort();
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();
  for (const char* sql : {"CREATE TABLE sizes (n integer)", "INSERT INTO sizes VALUES (4194304)"}) {
    const auto made = home.Post("QueryLPR", sql);
    ASSERT_TRUE(made.Ok()) << made.Error;
    ASSERT_EQ(made.Body, R"({"Result":"lrNotFound","Motive":"Query response is empty"})") << sql;
  }
  // A sound query of its own connection: two values of 4 MB, an answer of 8 MB.
  const std::string sound = "SELECT hex(zeroblob(2000000)) AS a, hex(zeroblob(2000000)) AS b";
  const auto soundAnswered = [&] {
    const auto answer = home.Post("QueryLPR", sound, "https", {}, "other");
    const bool ok = answer.Ok() && answer.Body.size() > 8000000 && answer.Body.starts_with(R"({"Result":"lrSuccess")");
    if (!ok) std::printf("the sound query failed: %s %s\n", answer.Error.c_str(), answer.Body.substr(0, 300).c_str());
    return ok;
  };
  ASSERT_TRUE(soundAnswered());
  const auto warm = home.Post("QueryLPR", "SELECT 1 AS n");
  ASSERT_EQ(warm.Body, R"({"Result":"lrSuccess","Data":{"n":"1"},"Motive":"Success"})");
  const std::size_t rest = ServicePeakResidentBytes(run.ProcessId());

  const auto columns = [](const std::string& value, const std::string& from) {
    std::string sql = "SELECT ";
    for (int column = 0; column < 60; ++column) {
      sql += (column == 0 ? "" : ", ") + value + " AS c" + std::to_string(column);
    }
    return sql + from;
  };
  struct Case {
    std::string query;
    std::string body;
  };
  const std::vector<Case> cases = {
      // SQLite makes each value of the row as it steps, before the row exists.
      {columns("zeroblob(4194304)", ""),
       R"({"Result":"lrError","Motive":"The statement needs more than 67108864 bytes of memory, the most one )"
       R"(statement may take on a SQLite data source"})"},
      // SQLite keeps each value as a count of zero bytes; the driver made them
      // as it copied the row, each as text of hexadecimal digits too.
      {columns("zeroblob(n)", " FROM sizes"),
       R"({"Result":"lrError","Motive":"The row takes more than 16777216 bytes as written (JSON escapes included), )"
       R"(the most a query may answer with"})"},
  };
  // Meanwhile another connection's sound query is answered, again and again.
  std::atomic<bool> hostileDone{false};
  std::atomic<int> soundServed{0};
  std::atomic<int> soundFailed{0};
  std::thread other([&] {
    while (!hostileDone) {
      if (soundAnswered()) {
        ++soundServed;
      } else {
        ++soundFailed;
      }
    }
  });
  for (const auto& c : cases) {
    const auto answer = home.Post("QueryLPR", c.query);
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_EQ(answer.Body, c.body) << c.query.substr(0, 60);
  }
  hostileDone = true;
  other.join();
  EXPECT_GT(soundServed.load(), 0);
  EXPECT_EQ(soundFailed.load(), 0);
  const auto after = home.Post("QueryLPR", "SELECT 7 AS n");
  EXPECT_EQ(after.Body, R"({"Result":"lrSuccess","Data":{"n":"7"},"Motive":"Success"})") << "the connection serves on";

  const std::size_t peak = ServicePeakResidentBytes(run.ProcessId());
  std::printf("platewise-database peak resident memory: %.1f MB at rest, %.1f MB after the rows of 60 columns\n",
              rest / 1e6, peak / 1e6);
  ASSERT_GT(rest, 0u);
  EXPECT_LT(peak, rest + 256u * 1000 * 1000);

  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

TEST(PlatewiseDatabaseProgram, AnswersThatClientsDoNotReadAreBoundedAsWrittenAndTogether) {
  DatabaseHome home;
  home.WritePort();  // [Connection] MaxAnswersMB at its default, 64
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();
  const auto warm = home.Post("QueryLPR", "SELECT 1 AS n");
  ASSERT_TRUE(warm.Ok()) << warm.Error;
  ASSERT_EQ(warm.Body, R"({"Result":"lrSuccess","Data":{"n":"1"},"Motive":"Success"})");
  const std::size_t rest = ServicePeakResidentBytes(run.ProcessId());

  const auto fourValues = [](int length) {
    const std::string value = "printf('%.*c', " + std::to_string(length) + ", char(1))";
    return "SELECT " + value + " AS c0, " + value + " AS c1, " + value + " AS c2, " + value + " AS c3";
  };
  // 110 bytes of SQL, 16.8 MB of UTF-8, an answer of 100 MB as written.
  const std::string escaped = fourValues(4190000);
  // Within the value and row bounds as written: an answer of 16560082 bytes.
  const std::string large = fourValues(690000);
  constexpr std::size_t kLargeAnswer = 16560082;
  const std::string valueTooLarge =
      R"({"Result":"lrError","Motive":"The value of column \"c0\" takes more than 4194304 bytes as written (JSON )"
      R"(escapes included), the most a query may answer with per value"})";
  const std::string answersFull =
      R"({"Result":"lrError","Motive":"The answers being built and sent would hold more than 67108864 bytes with )"
      R"(this row, the most [Connection] MaxAnswersMB lets them hold together"})";
  // A body as the test shows it: a large one by its size and beginning.
  const auto shown = [](const HttpClientResult& answer) {
    if (!answer.Ok()) return "<" + answer.Error + ">";
    if (answer.Body.size() <= 1000) return answer.Body;
    return std::to_string(answer.Body.size()) + " bytes: " + answer.Body.substr(0, 60) + "...";
  };

  // Refused as soon as its first value is read, as written.
  EXPECT_EQ(shown(home.Post("QueryLPR", escaped)), valueTooLarge);

  // Clients that send one query each and read nothing, one after the other
  // (each once its answer has begun): three of the 100 MB answer, six of the
  // 16.6 MB one, of which four fit in the bound together. (Sixteen such
  // clients, six and ten, took the companion past CTest's 120 s on a busy
  // machine; three of 100 MB held whole are still 263 MB, beyond the bound
  // below.)
  constexpr int kEscapedClients = 3;
  constexpr int kStalledClients = kEscapedClients + 6;
  const auto tls = MakeClientContext();
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < kStalledClients; ++i) {
    const std::string body =
        nlohmann::ordered_json{{"databaseType", "ODBC"}, {"connectionName", "e2e"}, {"sourceName", "E2ELite"},
                               {"query", i < kEscapedClients ? escaped : large}}
            .dump();
    auto client = std::make_unique<Client>(home.Port);
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(client->StartTls(tls.get()));
    ASSERT_TRUE(client->Send("POST /PlatewiseDatabase/QueryLPR HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    ASSERT_TRUE(WaitFor([&] { return client->Readable(); }, 60s)) << "client " << i << ": no answer began";
    stalled.push_back(std::move(client));
  }

  // While they hold what they may, a plate read's row is answered, and a
  // large row is refused from the bound they fill.
  EXPECT_EQ(shown(home.Post("QueryLPR", "SELECT 7 AS n")),
            R"({"Result":"lrSuccess","Data":{"n":"7"},"Motive":"Success"})");
  EXPECT_EQ(shown(home.Post("QueryLPR", large)), answersFull);

  // Before: each 100 MB answer made whole and held for its client, 526 MB
  // for six (263 MB for these three), and the large ones on top.
  const std::size_t peak = ServicePeakResidentBytes(run.ProcessId());
  std::printf("platewise-database peak resident memory: %.1f MB at rest, %.1f MB with %d clients that do not read\n",
              rest / 1e6, peak / 1e6, kStalledClients);
  ASSERT_GT(rest, 0u);
  EXPECT_LT(peak, rest + 200u * 1000 * 1000);

  // Once they go, what their answers held is given back: the large row is
  // answered whole.
  stalled.clear();
  std::string last;
  EXPECT_TRUE(WaitFor([&] {
    const auto answer = home.Post("QueryLPR", large);
    last = shown(answer);
    return answer.Ok() && answer.Body.size() == kLargeAnswer;
  })) << last;

  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

TEST(PlatewiseDatabaseProgram, SQLiteStatementsOfManyClientsHoldNoMoreThanTheirBoundTogetherRoundAfterRound) {
  // Each statement within its own bound: ten values of 4 MB, held while the
  // last column runs. Together they passed any bound (40 clients: +2.3 GB);
  // and what each handler thread freed stayed in its allocator's heap, so
  // that round after round the threads' largest statements added up.
  DatabaseHome home;
  home.WritePort("HandlerThreads=8\nMaxSQLiteStatementsMB=128\n");
  // Seven such statements at once took more than 20 s on a busy machine.
  home.ResponseTimeout = 60s;
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();
  const std::string lookUp = "SELECT 7 AS n";
  const std::string lookUpAnswer = R"({"Result":"lrSuccess","Data":{"n":"7"},"Motive":"Success"})";
  ASSERT_EQ(home.Post("QueryLPR", lookUp, "https", {}, "lookup").Body, lookUpAnswer);
  const std::size_t rest = ServicePeakResidentBytes(run.ProcessId());

  std::string hostile = "SELECT ";
  for (int column = 0; column < 10; ++column) hostile += "randomblob(4000000) AS c" + std::to_string(column) + ", ";
  hostile += "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) "
             "SELECT count(*) FROM c) AS tail";
  const std::string together = R"({"Result":"lrError","Motive":"The statements running on SQLite data sources would )"
                               R"(take more than 134217728 bytes of memory together with this one)";
  const std::string rowTooLarge = R"({"Result":"lrError","Motive":"The row takes more than 16777216 bytes)";
  int refusedTogether = 0;
  int lookUps = 0;
  // The service's statements run in several processes (its database
  // workers): its memory is theirs added up at each moment, sampled.
  std::atomic<bool> rounds{true};
  std::size_t peak = 0;
  std::thread sampler([&] {
    while (rounds) {
      peak = std::max(peak, ServiceResidentBytes(run.ProcessId()));
      WaitFor([&] { return !rounds; }, 5ms);
    }
  });
  // Ended whichever way the rounds end.
  struct TSamplerEnd {
    std::atomic<bool>& Rounds;
    std::thread& Sampler;
    ~TSamplerEnd() {
      Rounds = false;
      if (Sampler.joinable()) Sampler.join();
    }
  } samplerEnd{rounds, sampler};
  for (int round = 0; round < 4; ++round) {
    // Seven clients at once (one handler thread is left for the look-ups).
    std::vector<std::optional<HttpClientResult>> answers(7);
    std::atomic<int> running{static_cast<int>(answers.size())};
    std::vector<std::thread> clients;
    for (std::size_t client = 0; client < answers.size(); ++client) {
      clients.emplace_back([&, client] {
        answers[client] = home.Post("QueryLPR", hostile, "https", {}, "hostile" + std::to_string(client % 3));
        --running;
      });
    }
    // A look-up is a connection of its own: one every 20 ms at most, not as
    // fast as they come, which left tens of thousands of closed connections
    // behind until the system had no local port left for the next ("Cannot
    // assign requested address"), a look-up's or a client's.
    while (running > 0) {
      const auto answer = home.Post("QueryLPR", lookUp, "https", {}, "lookup");
      EXPECT_EQ(answer.Body, lookUpAnswer) << "round " << round << ": " << answer.Error;
      ++lookUps;
      WaitFor([&] { return running == 0; }, 20ms);
    }
    for (auto& client : clients) client.join();
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer && answer->Ok()) << "round " << round << ": " << (answer ? answer->Error : "no answer");
      refusedTogether += answer->Body.starts_with(together) ? 1 : 0;
      EXPECT_TRUE(answer->Body.starts_with(together) || answer->Body.starts_with(rowTooLarge)) << answer->Body;
    }
  }
  rounds = false;
  sampler.join();
  EXPECT_GT(refusedTogether, 0);
  EXPECT_GT(lookUps, 0);
  std::printf("platewise-database peak resident memory: %.1f MB at rest, %.1f MB after 4 rounds of 7 clients\n",
              rest / 1e6, peak / 1e6);
  ASSERT_GT(rest, 0u);
  EXPECT_LT(peak, rest + 200u * 1000 * 1000);

  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

TEST(PlatewiseDatabaseProgram, SigtermEndsItWhileAStatementRunsForEver) {
  DatabaseHome home;
  home.WritePort();
  WriteWholeFile(home.Folder.Path / "Platewise.ini", "[LOG]\nLogActivated=1\n");
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();

  // The SQLite driver ignores its query time-out; this would run for ever.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";
  std::optional<HttpClientResult> answer;
  std::thread client([&] { answer = home.Post("QueryLPR", endless); });
  EXPECT_TRUE(WaitFor([&] { return home.Log().find(": " + endless + "\r\n") != std::string::npos; }));
  // Inside the statement once the program has spent CPU time on it since its log line.
  const auto logged = ServiceCpuTime(run.ProcessId());
  EXPECT_TRUE(WaitFor([&] { return ServiceCpuTime(run.ProcessId()) - logged > 200ms; }));

  const auto stopping = std::chrono::steady_clock::now();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(10s), 0) << "the stop must not wait for the statement; " << run.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
  client.join();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->Ok() && answer->Body.find("lrSuccess") != std::string::npos) << answer->Body;
}

TEST(PlatewiseDatabaseProgram, ServesOnlyClientsWithACertificateOfItsClientCaOnItsListenAddress) {
  DatabaseHome home;
  for (const char* folder : {"clients", "strangers"}) {
    const std::string command = std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" +
                                (home.Folder.Path / folder).string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  home.WritePort("ListenAddress=127.0.0.1\nClientCaFile=clients/SSLRootCert\n");
  ProgramRun run(home.Arguments(), home.Folder.Path, kDatabaseProgram);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.Port); })) << run.Stderr();

  const auto served = home.Post("TestConnection", "SELECT 1", "https", home.Folder.Path / "clients");
  ASSERT_TRUE(served.Ok()) << served.Error;
  EXPECT_EQ(served.Body, R"({"Result":"Connected"})");
  for (const fs::path& certificates : {fs::path(), home.Folder.Path / "strangers"}) {
    const auto refused = home.Post("QueryLPR", "SELECT 1", "https", certificates);
    EXPECT_FALSE(refused.Ok() && refused.Status != 0) << certificates << ": " << refused.Body;
  }

  // Not on the other loopback addresses.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(home.Port);
  ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(probe);

  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

}  // namespace
