// The road of a plate read to a real database and back: a client posts an
// event naming a database service to a running platewise, which asks the
// running platewise-database, which reads PostgreSQL (the fixture's server,
// data source "PlatewisePG"); the row comes back in the combined answer on
// the client's monitoring stream.

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/MonitoringStream.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/e2e/RunningPlatewise.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PostgresFixture.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;

// The driver sends its SQL text as configured, nothing of the event goes into
// it: the client writes the plate of each event into the service it posts.
Json PlateQueryService(std::uint16_t companionPort, const std::string& plate) {
  return {{"ServiceType", "stDatabase"},
          {"ServiceName", "Placas"},
          {"Fields",
           {{"ftHost", "127.0.0.1"},
            {"ftPort", companionPort},
            {"ftDatabaseType", "ODBC"},
            {"ftConnectionName", "e2e-pg"},
            {"ftSourceName", "PlatewisePG"},
            {"ftUsername", "platewise_bob"},
            {"ftPassword", "bob-pw"},
            {"ftDatabaseQuery", "SELECT id, plate, seen, note FROM plates WHERE plate = '" + plate + "'"}}}};
}

TEST(EventRoadThroughPostgres, TheRowOfThePlateArrivesInTheCombinedAnswer) {
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() + "\n");
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());

  struct Case {
    std::string plate;
    std::string entry;  // the one entry of "Services" in the answer
  };
  const std::vector<Case> cases = {
      // Every value as text, NULL as "", the columns in the order selected.
      {"ABC1234",
       R"({"ServiceType":"stDatabase","ServiceName":"Placas","Data":[{"Key":"id","Value":"1"},)"
       R"({"Key":"plate","Value":"ABC1234"},{"Key":"seen","Value":"3"},{"Key":"note","Value":""}]})"},
      {"DEF5678",
       R"({"ServiceType":"stDatabase","ServiceName":"Placas","Data":[{"Key":"id","Value":"2"},)"
       R"({"Key":"plate","Value":"DEF5678"},{"Key":"seen","Value":"1"},{"Key":"note","Value":"second"}]})"},
      // No row: the companion's lrNotFound is a success without data, not an error.
      {"XYZ9876", R"({"ServiceType":"stDatabase","ServiceName":"Placas"})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].plate);
    const Json post = {{"Services", {PlateQueryService(companion.Port, cases[i].plate)}},
                       {"Event", {{"licensePlate", cases[i].plate}, {"cameraName", "Gate 1"}}},
                       {"CustomData", {{"plate", cases[i].plate}}}};
    const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
    ASSERT_EQ(accepted.Status, 200) << accepted.Error;
    EXPECT_EQ(accepted.Body, R"({"Response":"wrOk"})");

    ASSERT_TRUE(WaitFor([&] { return stream.Answers().size() == i + 1; }, 15s)) << "no answer on the stream";
    const Json answer = stream.Answers().back();
    EXPECT_EQ(answer["CustomData"]["plate"], cases[i].plate) << answer.dump();
    ASSERT_EQ(answer["Services"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["Services"][0].dump(), cases[i].entry);
  }
}

TEST(EventRoadThroughPostgres, AUserNameWithODBCsQuotingCharactersLogsInAsItself) {
  // The bridge's database driver hands the service's user to the companion,
  // which writes it for psqlODBC: without the braces that driver would keep.
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() + "\n");
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());

  struct Case {
    std::string user;
    std::string entry;  // the one entry of "Services" in the answer; a prefix when it does not end with '}'
  };
  const std::vector<Case> cases = {
      {"reader@host", R"({"ServiceType":"stDatabase","ServiceName":"Placas","Data":[{"Key":"u","Value":"<reader@host>"}]})"},
      {" padded ", R"({"ServiceType":"stDatabase","ServiceName":"Placas","Data":[{"Key":"u","Value":"< padded >"}]})"},
      {"{braced}", R"({"ServiceType":"stDatabase","ServiceName":"Placas","Error":"The value of UID cannot be placed)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].user);
    Json service = PlateQueryService(companion.Port, "");
    service["Fields"]["ftUsername"] = cases[i].user;
    service["Fields"]["ftPassword"] = "names-pw";
    service["Fields"]["ftDatabaseQuery"] = "SELECT '<' || current_user || '>' AS u";
    const Json post = {{"Services", {service}}, {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
    const auto accepted = platewise.Post("/Interfaces/Event?" + session.Query(), post.dump());
    ASSERT_EQ(accepted.Status, 200) << accepted.Error;
    ASSERT_TRUE(WaitFor([&] { return stream.Answers().size() == i + 1; }, 15s)) << "no answer on the stream";
    const std::string entry = stream.Answers().back()["Services"][0].dump();
    if (cases[i].entry.ends_with('}')) {
      EXPECT_EQ(entry, cases[i].entry);
    } else {
      EXPECT_TRUE(entry.starts_with(cases[i].entry)) << entry;
    }
  }
}

// The statements of the role "reader@host" that sleep in PostgreSQL now
// (only the role itself sees what its sessions wait for), asked of the
// companion straight: its answer's one value, empty when it did not answer.
// The alias that marks one test's sleeping statements among those of every
// test that shares the PostgreSQL server (several test processes at once).
std::string SleeperAlias(std::string_view test) {
  return "sleeper_" + std::string(test) + "_" + std::to_string(::getpid());
}

// The statements that sleep now under the alias.
std::string SleepingStatements(const RunningCompanion& companion, const std::string& alias) {
  const auto answer = SendHttpRequest(companion.QueryLPRRequest(
      Json{{"databaseType", "ODBC"},
           {"connectionName", "e2e-count"},
           {"sourceName", "PlatewisePG"},
           {"username", "reader@host"},
           {"password", "names-pw"},
           {"query", "SELECT count(*) AS n FROM pg_stat_activity WHERE usename = current_user AND "
                     "wait_event = 'PgSleep' AND query LIKE '%AS " + alias + "%'"}}
          .dump(),
      20s));
  if (!answer.Ok() || answer.Status != 200) return {};
  const Json body = Json::parse(answer.Body, nullptr, false);
  return body.is_object() && body.contains("Data") ? body["Data"]["n"].get<std::string>() : std::string();
}

// A database service whose statement sleeps for seconds, then answers a
// row with the plate (as the role that SleepingStatements sees).
Json SleepingPlateService(std::uint16_t companionPort, int index, const std::string& seconds,
                          const std::string& alias) {
  Json service = PlateQueryService(companionPort, "ABC1234");
  service["ServiceName"] = "Sleeper " + std::to_string(index);
  service["Fields"]["ftUsername"] = "reader@host";
  service["Fields"]["ftPassword"] = "names-pw";
  service["Fields"]["ftDatabaseQuery"] = "SELECT 'ABC1234' AS plate, pg_sleep(" + seconds + ")::text AS " + alias;
  return service;
}

// How many entries of the answers carry the plate's row; the first few
// others written into failed, one line each.
std::size_t EntriesWithTheRow(const std::vector<Json>& answers, std::string& failed) {
  std::size_t rows = 0;
  std::size_t others = 0;
  for (const auto& answer : answers) {
    for (const auto& entry : answer["Services"]) {
      if (entry.contains("Data") && entry["Data"].dump().find(R"("Value":"ABC1234")") != std::string::npos) {
        ++rows;
      } else if (++others <= 5) {
        failed += entry.dump() + "\n";
      }
    }
  }
  return rows;
}

TEST(EventRoadThroughPostgres, ManySessionsEventsOfSlowStatementsAreAnsweredWithEveryRow) {
  // The bridge's calls come from one address, whose share of the companion
  // its calls in all stay within (its own bound, below the companion's
  // threads and pooled connections for one address), so that none is
  // refused, whatever each session asks: 50 sessions of one event of 8
  // statements of 0.5 s, and one event of 64 of 1.5 s. A refusal that was
  // written as a plate without a row shows here as an entry without Data.
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  // Time enough for the last turns on a busy machine: the test is about
  // what is lost, not how fast.
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() + "\nTimeout=30000\n");
  const std::string alias = SleeperAlias("many");
  struct Case {
    const char* name;
    int sessions;
    int services;
    const char* seconds;
  };
  const Case loads[] = {{"50 sessions x 8 x 0.5 s", 50, 8, "0.5"}, {"1 session x 64 x 1.5 s", 1, 64, "1.5"}};
  for (const Case& load : loads) {
    SCOPED_TRACE(load.name);
    std::vector<std::unique_ptr<ClientSession>> sessions;
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < load.sessions; ++i) {
      sessions.push_back(std::make_unique<ClientSession>(platewise));
      streams.push_back(std::make_unique<Stream>(platewise, *sessions.back()));
    }
    for (auto& stream : streams) ASSERT_TRUE(stream->WaitUntilOpen());
    Json services = Json::array();
    for (int i = 0; i < load.services; ++i) {
      services.push_back(SleepingPlateService(companion.Port, i, load.seconds, alias));
    }
    const Json post = {{"Services", services}, {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
    for (const auto& session : sessions) {
      const auto accepted = platewise.Post("/Interfaces/Event?" + session->Query(), post.dump());
      ASSERT_EQ(accepted.Status, 200) << accepted.Error;
    }
    std::vector<Json> answers;
    for (auto& stream : streams) {
      ASSERT_TRUE(WaitFor([&] { return !stream->Answers().empty(); }, 90s)) << "an event was not answered";
      answers.push_back(stream->Answers().front());
    }
    std::string failed;
    EXPECT_EQ(EntriesWithTheRow(answers, failed), static_cast<std::size_t>(load.sessions * load.services)) << failed;
  }
}

// A session of the built-in account made from the loopback address from,
// which posts body as its event from there; the event's acceptance.
void PostEventFrom(RunningPlatewise& platewise, const char* from, const std::string& body) {
  Client create(platewise.Home.HttpPort, from);
  ASSERT_TRUE(create.Connected()) << from;
  ASSERT_TRUE(create.Send("GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string made = create.ReadAnswer();
  const auto madeBody = made.find("\r\n\r\n");
  ASSERT_NE(madeBody, std::string::npos) << made;
  const Json session = Json::parse(made.substr(madeBody + 4), nullptr, false);
  ASSERT_TRUE(session.is_object()) << made;
  const std::string query =
      "AuthSession=" + std::to_string(session["id"].get<int>()) + "&AuthData=" + Digest(session["nOnce"]);
  Client post(platewise.Home.HttpPort, from);
  ASSERT_TRUE(post.Send("POST /Interfaces/Event?" + query +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
  const std::string accepted = post.ReadAnswer();
  EXPECT_EQ(accepted.rfind("HTTP/1.1 200", 0), 0u) << from << ": " << accepted.substr(0, 200);
}

TEST(EventRoadThroughPostgres, AtItsDefaultsTheBridgeRunsAsManyStatementsAsTheCompanionServesItsAddress) {
  // Every call of the bridge reaches the companion from one address, which
  // the companion serves its HandlerThreads (64) at once: at the defaults of
  // both, clients whose events ask for more keep that many statements
  // running, over the companion's pools of four connection names (clients
  // of four addresses: one address holds at most all but an eighth). Only
  // the time-out is longer, so that a busy machine may open the database
  // connections slowly: the test is about how many run at once.
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  // Asked how many sleep: the busy one would serve this test's address (the
  // bridge's too) only once a statement ends.
  RunningCompanion counter({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() + "\nTimeout=90000\n");
  const std::string alias = SleeperAlias("width");
  Json services = Json::array();
  for (int i = 0; i < 20; ++i) {
    Json service = SleepingPlateService(companion.Port, i, "80", alias);
    service["Fields"]["ftConnectionName"] = "e2e-width-" + std::to_string(i % 4);
    services.push_back(service);
  }
  const Json post = {{"Services", services}, {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    ASSERT_NO_FATAL_FAILURE(PostEventFrom(platewise, from, post.dump()));
  }
  std::string sleeping;
  EXPECT_TRUE(WaitFor([&] { return (sleeping = SleepingStatements(counter, alias)) == "64"; }, 75s))
      << sleeping << " statements ran at once";
  // The bridge's calls end with it (their connections reset), and the
  // companion cancels their statements.
}

TEST(EventRoadThroughPostgres, AnotherSessionsCallTakesTheNextTurnAheadOfAnEventOfManyStatements) {
  // Scaled: the bridge runs two calls to the companion at once. One
  // session's event of 8 statements of 3 s takes both; a connection test of
  // another session takes the next turn that frees, before the event's
  // statements that wait, and both ends get every answer.
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() +
                             "\nTimeout=60000\nDatabaseConnections=2\n");
  ClientSession hostile(platewise);
  Stream hostileStream(platewise, hostile);
  ASSERT_TRUE(hostileStream.WaitUntilOpen());
  ClientSession other(platewise);

  const std::string alias = SleeperAlias("turns");
  Json services = Json::array();
  for (int i = 0; i < 8; ++i) services.push_back(SleepingPlateService(companion.Port, i, "3", alias));
  const Json post = {{"Services", services}, {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + hostile.Query(), post.dump());
  ASSERT_EQ(accepted.Status, 200) << accepted.Error;
  ASSERT_TRUE(WaitFor([&] { return SleepingStatements(companion, alias) == "2"; }, 30s)) << SleepingStatements(companion, alias);

  Json test = PlateQueryService(companion.Port, "");
  test["Fields"]["ftDatabaseQuery"] = "SELECT 1";
  for (int round = 0; round < 2; ++round) {
    HttpClientRequest request;
    request.Method = "POST";
    request.Url = "http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) +
                  "/Interfaces/ServicesData/TestDatabaseConnection?" + other.Query();
    request.ContentType = "application/json";
    request.Body = test.dump();
    request.ResponseTimeout = 50s;
    const auto answer = SendHttpRequest(request);
    ASSERT_TRUE(answer.Ok()) << "round " << round << ": " << answer.Error;
    EXPECT_EQ(answer.Body, R"({"Result":"Connected"})") << "round " << round;
    EXPECT_TRUE(hostileStream.Answers().empty()) << "round " << round << ": the test waited behind the whole event";
  }
  // Never more than the bridge's two at the companion.
  EXPECT_LE(std::stoi("0" + SleepingStatements(companion, alias)), 2);
  ASSERT_TRUE(WaitFor([&] { return !hostileStream.Answers().empty(); }, 60s));
  std::string failed;
  EXPECT_EQ(EntriesWithTheRow(hostileStream.Answers(), failed), 8u) << failed;
}

// A connection test that waits for its turn and whose client goes leaves
// the queue at once and frees its API thread: with one handler thread for
// the client's address, the address's next request is served while the
// statement that holds the one turn still sleeps.
TEST(EventRoadThroughPostgres, ADatabaseTestWhoseClientGoesWhileItWaitsForItsTurnFreesItsThread) {
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() +
                                 "\nTimeout=60000\nDatabaseConnections=1\n[LOG]\nLogActivated=1\n",
                             "HandlerThreads=1\n");
  ClientSession session(platewise);
  const std::string alias = SleeperAlias("leaving");
  const Json post = {{"Services", {SleepingPlateService(companion.Port, 0, "600", alias)}},
                     {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), post.dump()).Status, 200);
  ASSERT_TRUE(WaitFor([&] { return SleepingStatements(companion, alias) == "1"; }, 30s)) << SleepingStatements(companion, alias);

  Json test = PlateQueryService(companion.Port, "");
  test["Fields"]["ftDatabaseQuery"] = "SELECT 1";
  const std::string body = test.dump();
  const auto databaseLog = [&] {
    std::string text;
    for (const auto& entry : fs::directory_iterator(platewise.Home.Folder.Path)) {
      if (entry.path().filename().string().starts_with("Platewise_ServerDB_")) text += ReadWholeFile(entry.path());
    }
    return text;
  };
  {
    Client leaving(platewise.Home.HttpPort);
    ASSERT_TRUE(leaving.Send("POST /Interfaces/ServicesData/TestDatabaseConnection?" + session.Query() +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    ASSERT_TRUE(WaitFor([&] { return databaseLog().find("Waits for a connection") != std::string::npos; }, 30s))
        << "the test never waited for its turn";
    // Gone for certain: a reset (a close alone might be a half-close).
    leaving.ResetNow();
  }
  // The address's one thread is free again: a test of another companion
  // (none listens there: its answer is the refused connection) is served.
  Json elsewhere = test;
  elsewhere["Fields"]["ftPort"] = FreeTcpPort();
  HttpClientRequest request;
  request.Method = "POST";
  request.Url = "http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) +
                "/Interfaces/ServicesData/TestDatabaseConnection?" + session.Query();
  request.ContentType = "application/json";
  request.Body = elsewhere.dump();
  request.ResponseTimeout = 30s;  // half the minute the gone client's test would hold the thread
  const auto answer = SendHttpRequest(request);
  ASSERT_TRUE(answer.Ok()) << answer.Error;
  EXPECT_NE(answer.Body.find("Connection refused"), std::string::npos) << answer.Body;
  EXPECT_EQ(SleepingStatements(companion, alias), "1") << "the turn's holder still runs";
}

TEST(EventRoadThroughPostgres, ADatabaseTestWhoseClientGoesEndsItsStatement) {
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()));
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() + "\nTimeout=60000\n");
  ClientSession session(platewise);
  Json test = PlateQueryService(companion.Port, "");
  test["Fields"]["ftUsername"] = "reader@host";
  test["Fields"]["ftPassword"] = "names-pw";
  const std::string alias = SleeperAlias("test");
  test["Fields"]["ftDatabaseQuery"] = "SELECT pg_sleep(600) AS " + alias;
  const std::string body = test.dump();
  {
    Client leaving(platewise.Home.HttpPort);
    ASSERT_TRUE(leaving.Send("POST /Interfaces/ServicesData/TestDatabaseConnection?" + session.Query() +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    ASSERT_TRUE(WaitFor([&] { return SleepingStatements(companion, alias) == "1"; }, 30s)) << SleepingStatements(companion, alias);
    leaving.ResetNow();
  }
  // Gone long before the bridge's minute (its connection reset): the bridge
  // ends the test's transfer, with a reset too, and the companion its
  // statement.
  EXPECT_TRUE(WaitFor([&] { return SleepingStatements(companion, alias) == "0"; }, 30s)) << SleepingStatements(companion, alias);
}

}  // namespace
