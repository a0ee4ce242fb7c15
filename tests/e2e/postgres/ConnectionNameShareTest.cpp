// The running platewise-database against the real PostgreSQL of the
// fixtures: queries of one connection name beyond what its pooled
// connections serve at once wait for their turn without a handler thread,
// so that the same address's look-ups on its other names are answered
// meanwhile (the bridge is one address for all its services), and the
// burst is still answered whole.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/support/PostgresFixture.h"

namespace {

using namespace sentrova::testing;
using sentrova::platform::HttpClientResult;

nlohmann::json NameShareQuery(const RunningCompanion& companion, const std::string& name, const std::string& query,
                              std::chrono::seconds timeout) {
  const HttpClientResult answer = SendHttpRequest(companion.QueryLPRRequest(
      nlohmann::ordered_json{{"databaseType", "ODBC"},        {"connectionName", name}, {"sourceName", name},
                             {"username", "platewise_alice"}, {"password", "alice-pw"}, {"query", query}}
          .dump(),
      timeout));
  if (!answer.Ok()) return {{"Transport", answer.Error}};
  return nlohmann::json::parse(answer.Body, nullptr, false);
}

TEST(ConnectionNameShare, ABurstBeyondANamesConnectionsLeavesItsAddresssOtherNamesAnsweredAndIsAnsweredWhole) {
  const std::uint16_t port = PostgresFixturePort();
  RunningCompanion companion({}, PostgresDataSource("BurstPG", port) + "\n" + PostgresDataSource("LookUpPG", port));
  const std::string lookUp = "SELECT plate FROM plates WHERE id = 2";
  ASSERT_EQ(NameShareQuery(companion, "LookUpPG", lookUp, 60s).value("Result", ""), "lrSuccess");

  // As many queries on one name as one address has handler threads (the
  // defaults: 64; a name's 50 connections between two workers): 50 hold a
  // connection each, waiting at the server, and 14 wait for their turn.
  std::vector<std::future<nlohmann::json>> burst;
  PostgresAdvisoryLock lock(7700000);
  ASSERT_TRUE(WaitFor([&] { return lock.Held(); }, 30s)) << PostgresFixturePsql("SELECT 1");
  for (int i = 0; i < 64; ++i) {
    burst.push_back(std::async(std::launch::async, [&] {
      return NameShareQuery(companion, "BurstPG", "SELECT 'through' AS x FROM (SELECT " + lock.Call() + ") l", 120s);
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return lock.Waiting() == 50; }, 60s)) << lock.Waiting() << " statements wait";

  // Meanwhile the same address's look-ups on another name are answered,
  // one after the other, while every statement of the burst still waits.
  for (int i = 0; i < 5; ++i) {
    const nlohmann::json answer = NameShareQuery(companion, "LookUpPG", lookUp, 20s);
    ASSERT_EQ(answer.value("Result", ""), "lrSuccess") << "look-up " << i << ": " << answer.dump();
  }
  EXPECT_EQ(lock.Waiting(), 50);

  // Let go, the burst is answered whole, those that waited their turn too.
  lock.Release();
  for (auto& answer : burst) {
    const nlohmann::json value = answer.get();
    ASSERT_EQ(value.value("Result", ""), "lrSuccess") << value.dump();
    EXPECT_EQ(value["Data"].value("x", ""), "through");
  }
}

}  // namespace
