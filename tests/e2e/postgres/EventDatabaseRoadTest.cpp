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
  HttpClientRequest request;
  request.Method = "POST";
  request.Url = "https://127.0.0.1:" + std::to_string(companion.Port) + "/PlatewiseDatabase/QueryLPR";
  request.ContentType = "application/json";
  request.CaFile = companion.RootCertificate().string();
  request.ResponseTimeout = 20s;
  request.Body = Json{{"databaseType", "ODBC"},
                      {"connectionName", "e2e-count"},
                      {"sourceName", "PlatewisePG"},
                      {"username", "reader@host"},
                      {"password", "names-pw"},
                      {"query", "SELECT count(*) AS n FROM pg_stat_activity WHERE usename = current_user AND "
                                "wait_event = 'PgSleep' AND query LIKE '%AS " + alias + "%'"}}
                     .dump();
  const auto answer = SendHttpRequest(request);
  if (!answer.Ok() || answer.Status != 200) return {};
  const Json body = Json::parse(answer.Body, nullptr, false);
  return body.is_object() && body.contains("Data") ? body["Data"]["n"].get<std::string>() : std::string();
}

TEST(EventRoadThroughPostgres, OneSessionsEventOfManyStatementsHoldsNotAnotherSessionsDatabaseTestOff) {
  // Scaled: the companion serves three requests of the bridge's address at
  // once, and a session's calls take two of them at most.
  RunningCompanion companion({}, PostgresDataSource("PlatewisePG", PostgresFixturePort()), "HandlerThreads=3\n");
  RunningPlatewise platewise("[Requests]\nCaFile=" + companion.RootCertificate().string() +
                             "\nTimeout=60000\nDatabaseCallsPerSession=2\n");
  ClientSession hostile(platewise);
  ClientSession other(platewise);

  const std::string alias = SleeperAlias("event");
  Json services = Json::array();
  for (int i = 0; i < 8; ++i) {
    Json service = PlateQueryService(companion.Port, "");
    service["ServiceName"] = "Sleeper " + std::to_string(i);
    service["Fields"]["ftUsername"] = "reader@host";
    service["Fields"]["ftPassword"] = "names-pw";
    service["Fields"]["ftDatabaseQuery"] = "SELECT pg_sleep(600) AS " + alias;
    services.push_back(service);
  }
  const Json post = {{"Services", services}, {"Event", {{"licensePlate", "ABC1234"}, {"cameraName", "Gate 1"}}}};
  const auto accepted = platewise.Post("/Interfaces/Event?" + hostile.Query(), post.dump());
  ASSERT_EQ(accepted.Status, 200) << accepted.Error;
  ASSERT_TRUE(WaitFor([&] { return SleepingStatements(companion, alias) == "2"; }, 30s)) << SleepingStatements(companion, alias);

  // The other session's tests are answered while the event's statements sleep.
  Json test = PlateQueryService(companion.Port, "");
  test["Fields"]["ftDatabaseQuery"] = "SELECT 1";
  for (int round = 0; round < 3; ++round) {
    HttpClientRequest request;
    request.Method = "POST";
    request.Url = "http://127.0.0.1:" + std::to_string(platewise.Home.HttpPort) +
                  "/Interfaces/ServicesData/TestDatabaseConnection?" + other.Query();
    request.ContentType = "application/json";
    request.Body = test.dump();
    request.ResponseTimeout = 20s;  // generous for a busy machine: unbounded, the test waited for a minute
    const auto answer = SendHttpRequest(request);
    ASSERT_TRUE(answer.Ok()) << "round " << round << ": " << answer.Error;
    EXPECT_EQ(answer.Body, R"({"Result":"Connected"})") << "round " << round;
  }
  // The event's other statements wait in the bridge, not in the companion.
  EXPECT_EQ(SleepingStatements(companion, alias), "2");
  // The bridge stops: its transfers end with a reset, and the companion,
  // left without the clients of its statements, cancels them.
  platewise.Run.Signal(SIGTERM);
  platewise.Run.WaitForExit();
  EXPECT_TRUE(WaitFor([&] { return SleepingStatements(companion, alias) == "0"; }, 30s)) << SleepingStatements(companion, alias);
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
