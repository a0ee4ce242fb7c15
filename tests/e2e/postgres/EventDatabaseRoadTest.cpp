// The road of a plate read to a real database and back: a client posts an
// event naming a database service to a running platewise, which asks the
// running platewise-database, which reads PostgreSQL (the fixture's server,
// data source "PlatewisePG"); the row comes back in the combined answer on
// the client's monitoring stream.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/MonitoringStream.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/e2e/RunningPlatewise.h"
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

}  // namespace
