// Pooled connections against the real engines: what one request leaves in
// its session reaches no later request of its connection name, a connection
// whose statement failed is not reused, and the connections of a name are
// shared by who sends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database_service/DatabaseCommunication.h"
#include "database_service/DatabaseCommunicationController.h"
#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/Odbc.h"
#include "platform/ProgramFolder.h"
#include "tests/database_service/DatabaseTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::dbsvc {
namespace {

using sentrova::testing::WaitUntil;

struct PooledAnswer {
  TQueryLPRResult Result = lrError;
  std::string Motive;
  std::string First;  // the first value of the row, when there is one
};

class PooledSessions : public dbtest::ManagerTest {
protected:
  static TDatabaseConnectionParams Alice(std::string query, std::string name = "pg",
                                         std::string source = dbtest::kPostgresSource) {
    return {"ODBC", std::move(name), std::move(source), "", "platewise_alice", "alice-pw", std::move(query)};
  }
  static TDatabaseConnectionParams Lite(std::string query, std::string name = "lite") {
    return {"ODBC", std::move(name), dbtest::kLiteSource, "", "", "", std::move(query)};
  }

  // QueryLPR as the REST road runs it, for a request from peer.
  static PooledAnswer Query(const TDatabaseConnectionParams& params, const std::string& peer = {}) {
    PooledAnswer answer;
    std::string diagnostic;
    TDatabaseController().QueryLPR(
        params, params.Query,
        [&](const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result) {
          answer.Result = result;
          answer.Motive = motive;
          if (dataSet != nullptr && !dataSet->Fields.empty()) answer.First = dataSet->Fields.front().Value;
        },
        &diagnostic, peer);
    if (!diagnostic.empty()) answer.Motive += ": " + diagnostic;
    return answer;
  }

  // Any text on a lease of its own, the connection back to the pool after it
  // as far as its session allows: the first value of the row, "<no row>", or
  // "error: " and the error's text.
  static std::string OnLease(TConnectionDef& definition, const std::string& query) {
    try {
      TPooledConnection lease = definition.Acquire();
      const auto row = TD_DatabaseCommunication::RunQuery(lease.Connection(), query, &DatabasePhysics().Watchdog());
      return row && !row->Fields.empty() ? row->Fields.front().Value : "<no row>";
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
};

TEST_F(PooledSessions, AQueryThatChangesItsPostgreSQLSessionLeavesNothingToTheNextRequest) {
  // A look-up that takes longer than a statement time-out of 1 ms.
  const auto lookUp = Alice("SELECT plate FROM plates, pg_sleep(0.005) WHERE id = 2");
  const PooledAnswer first = Query(lookUp);
  ASSERT_EQ(first.Result, lrSuccess) << first.Motive;

  // Six clients at once shorten the statement time-out of the sessions they run on.
  std::vector<std::thread> clients;
  for (int client = 0; client < 6; ++client) {
    clients.emplace_back(
        [] { Query(Alice("SELECT set_config('statement_timeout', '1', false) AS x, pg_sleep(0.3) AS s")); });
  }
  for (auto& client : clients) client.join();
  clients.clear();
  // Every look-up of every client on that name is answered after them.
  std::atomic<int> answered{0};
  std::mutex failuresLock;
  std::string failures;
  for (int client = 0; client < 6; ++client) {
    clients.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        const PooledAnswer answer = Query(lookUp);
        if (answer.Result == lrSuccess) {
          ++answered;
        } else {
          const std::lock_guard guard(failuresLock);
          failures += answer.Motive + "\n";
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), 18) << failures;
  EXPECT_EQ(DatabasePhysics().FindConnectionDef("pg")->IdleCount(), 6u) << "a reset session is pooled, not closed";

  // A lock a client took is not held by its idle connection afterwards.
  ASSERT_EQ(Query(Alice("SELECT pg_advisory_lock(7301) AS l")).Result, lrSuccess);
  EXPECT_EQ(Query(Alice("SELECT CASE WHEN pg_try_advisory_lock(7301) THEN 'free' ELSE 'held' END", "pg-other")).First,
            "free");

  // What the data source sets as the session opens (ConnSettings) holds again
  // after the reset: a list, and a text with a quote and a backslash.
  const auto settings = Alice("SELECT current_setting('search_path') || ' / ' || current_setting('application_name')",
                              "settings", dbtest::kSettingsPostgresSource);
  ASSERT_EQ(Query(settings).First, "pg_catalog, public / O'Brien\\reader");
  ASSERT_EQ(Query(Alice("SELECT set_config('search_path', 'public', false), "
                        "set_config('application_name', 'changed', false)",
                        "settings", dbtest::kSettingsPostgresSource))
                .Result,
            lrSuccess);
  EXPECT_EQ(Query(settings).First, "pg_catalog, public / O'Brien\\reader");
}

TEST_F(PooledSessions, WhatAStatementChangesOfItsSQLiteConnectionClosesTheConnection) {
  // What a SQLite connection keeps between statements; each probe's answer
  // must be that of a connection fresh from its data source.
  struct Case {
    const char* change;
    const char* probe;
  };
  const std::vector<Case> cases = {
      {"PRAGMA query_only = 1", "SELECT * FROM pragma_query_only"},
      {"PRAGMA cache_size = 7", "SELECT * FROM pragma_cache_size"},
      {"ATTACH ':memory:' AS scratch", "SELECT count(*) FROM pragma_database_list WHERE name = 'scratch'"},
      {"CREATE TEMP TABLE scratch(a)", "SELECT count(*) FROM sqlite_temp_master"},
      {"BEGIN", "BEGIN"},  // a transaction left open fails the next BEGIN
  };
  TPlatewiseDatabaseConnectionParams record;
  record.DatabaseType = dbODBC;
  record.ConnectionName = "lite-kept";
  record.DatabaseName = dbtest::kLiteSource;
  const auto definition = DatabasePhysics().AddConnection(record);
  ASSERT_TRUE(definition);
  for (const auto& c : cases) {
    const std::string fresh = OnLease(*definition, c.probe);
    ASSERT_FALSE(fresh.starts_with("error")) << c.probe << ": " << fresh;
    EXPECT_EQ(OnLease(*definition, c.change), "<no row>") << c.change;
    EXPECT_EQ(OnLease(*definition, c.probe), fresh) << c.change;
  }
  // A look-up changes nothing: its connection waits in the pool for the next.
  EXPECT_EQ(OnLease(*definition, "SELECT plate FROM plates WHERE id = 2"), "DEF5678");
  EXPECT_EQ(definition->IdleCount(), 1u);
}

TEST_F(PooledSessions, AConnectionWhoseStatementFailedIsClosedNotPooled) {
  for (const auto& failing : {Lite("SELECT plate FROM nowhere", "lite-failed"),
                              Alice("SELECT plate FROM nowhere", "pg-failed"), Alice("SELECT 1/0", "pg-failed")}) {
    const PooledAnswer answer = Query(failing);
    EXPECT_EQ(answer.Result, lrError) << failing.Query;
    const auto definition = DatabasePhysics().FindConnectionDef(failing.ConnectionName);
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->IdleCount(), 0u) << failing.SourceName << ": " << failing.Query;
    EXPECT_EQ(definition->InUseCount(), 0);
  }
}

TEST_F(PooledSessions, OneAddressHoldsAtMostItsShareOfANamesConnectionsAndAnotherIsServed) {
  TDatabaseLimits limits;
  limits.MaxConnectionsPerDefinition = 8;  // an address alone may hold 6
  FreeDatabasePhysics();
  CreateDatabasePhysics(limits);
  // The hostile client's statements wait for a lock the test holds.
  OdbcConnection holder("DSN=" + std::string(dbtest::kPostgresSource) + ";UID=platewise_alice;PWD={alice-pw}");
  OdbcStatement(holder).ExecDirect("SELECT pg_advisory_lock(7302)");
  const std::string hostile = "127.0.0.2";
  const auto waiting = Alice("SELECT pg_advisory_lock_shared(7302) AS l", "shared");

  std::vector<PooledAnswer> answers(8);
  std::atomic<int> ended{0};
  std::vector<std::thread> clients;
  for (auto& answer : answers) {
    clients.emplace_back([&] {
      answer = Query(waiting, hostile);
      ++ended;
    });
  }
  // Six wait in their statements, the other two are refused at once.
  const auto held = [&] {
    const auto definition = DatabasePhysics().FindConnectionDef("shared");
    return definition ? definition->InUseCount(hostile) : 0;
  };
  EXPECT_TRUE(WaitUntil([&] { return held() == 6 && ended.load() == 2; }))
      << held() << " held, " << ended.load() << " ended";
  // Another address is served meanwhile.
  const PooledAnswer other = Query(Alice("SELECT plate FROM plates WHERE id = 2", "shared"), "127.0.0.1");
  EXPECT_EQ(other.Result, lrSuccess) << other.Motive;
  EXPECT_EQ(held(), 6);

  OdbcStatement(holder).ExecDirect("SELECT pg_advisory_unlock(7302)");
  for (auto& client : clients) client.join();
  int served = 0;
  for (const auto& answer : answers) {
    if (answer.Result == lrSuccess) {
      ++served;
    } else {
      EXPECT_NE(answer.Motive.find("is shared by who sends: 127.0.0.2 holds 6 of its 8 connections"),
                std::string::npos)
          << answer.Motive;
    }
  }
  EXPECT_EQ(served, 6);
}

}  // namespace
}  // namespace sentrova::dbsvc
