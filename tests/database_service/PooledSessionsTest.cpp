// Pooled connections against the real engines: what one request leaves in
// its session reaches no later request of its connection name, a connection
// whose statement failed is not reused, the connections of a name are
// shared by who sends, and a session is reset after its request's answer.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database_service/AnswerBudget.h"
#include "database_service/DatabaseCommunication.h"
#include "database_service/DatabaseCommunicationController.h"
#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/Odbc.h"
#include "platform/ProgramFolder.h"
#include "tests/database_service/DatabaseTestSupport.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::dbsvc {
namespace {

using sentrova::testing::WaitUntil;
using namespace std::chrono_literals;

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
  // Their resets end after their answers: every connection is pooled again.
  const auto pg = DatabasePhysics().FindConnectionDef("pg");
  EXPECT_TRUE(WaitUntil([&] { return pg->InUseCount() == 0; }));
  EXPECT_GE(pg->IdleCount(), 6u) << "a reset session is pooled, not closed";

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

TEST_F(PooledSessions, APostgreSQLCustomSettingOrTemporaryTableMadeByAQueryIsGoneForTheNextRequest) {
  // A fresh session knows no custom setting (NULL); one that set it knows
  // its name after DISCARD ALL ('').
  ASSERT_EQ(Query(Alice("SELECT set_config('myapp.tenant', '42', false) AS t", "custom")).First, "42");
  EXPECT_EQ(Query(Alice("SELECT COALESCE(current_setting('myapp.tenant', true), 'unset') AS t", "custom")).First,
            "unset");
  // SELECT ... INTO runs as an executed text (no cursor can hold it): it
  // makes its table and answers no row; the table goes with the reset.
  const PooledAnswer into = Query(Alice("SELECT plate INTO TEMP selected_into FROM plates", "custom"));
  EXPECT_EQ(into.Result, lrNotFound) << into.Motive;
  const PooledAnswer after = Query(Alice("SELECT count(*) FROM selected_into", "custom"));
  EXPECT_EQ(after.Result, lrError) << after.First;
  // A query with the word elsewhere still runs through the cursor, its first row only.
  EXPECT_EQ(Query(Alice("SELECT 'into' AS w, (SELECT count(*) FROM plates) AS n", "custom")).First, "into");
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

// A driver keeps buffers of a row's size for its connection: one that
// carried a row past 1 MiB is closed once its answer is handed on, while one
// of a small row goes back to its pool.
TEST_F(PooledSessions, AConnectionThatCarriedALargeRowIsClosedNotPooled) {
  struct Case {
    TDatabaseConnectionParams Large;
    TDatabaseConnectionParams Small;
  };
  for (const Case& c : {Case{Alice("SELECT repeat('x', 1100000) AS v", "pg-large"),
                             Alice("SELECT plate FROM plates WHERE id = 1", "pg-large")},
                        Case{Lite("SELECT hex(zeroblob(600000)) AS v", "lite-large"),
                             Lite("SELECT plate FROM plates WHERE id = 1", "lite-large")}}) {
    SCOPED_TRACE(c.Large.ConnectionName);
    const PooledAnswer large = Query(c.Large);
    ASSERT_EQ(large.Result, lrSuccess) << large.Motive;
    ASSERT_GT(large.First.size(), 1024u * 1024u);
    const auto definition = DatabasePhysics().FindConnectionDef(c.Large.ConnectionName);
    ASSERT_TRUE(definition);
    ASSERT_TRUE(WaitUntil([&] { return definition->InUseCount() == 0; }, 10s));
    EXPECT_EQ(definition->IdleCount(), 0u);
    const PooledAnswer small = Query(c.Small);
    ASSERT_EQ(small.Result, lrSuccess) << small.Motive;
    ASSERT_TRUE(WaitUntil([&] { return definition->InUseCount() == 0; }, 10s));
    EXPECT_EQ(definition->IdleCount(), 1u);
  }
}

// A PostgreSQL text known to make a large row runs to its first row, which
// its server keeps, and the row is received only once a large row's turn is
// held: while another holds the one turn, the statement has run and the
// request waits without the row's 16 MB in this process.
TEST_F(PooledSessions, APostgreSQLRowKnownToBeLargeIsReceivedOnlyOnceItsTurnIsHeld) {
  const std::shared_ptr<TAnswerBudget>& budget = DatabasePhysics().Answers();
  budget->SetLargeRowTurns(1);
  const std::string text = "SELECT repeat('x', 4000000) AS a, repeat('y', 4000000) AS b, repeat('z', 4000000) AS c, "
                           "repeat('w', 4000000) AS d, " + std::to_string(::getpid()) + " AS mark";
  budget->NoteRow(LargeRowKey(SenderKeyOf("127.0.0.2"), "pg-held", text), true);
  const platform::HttpPeerKey other{};
  ASSERT_TRUE(budget->TakeLargeRowTurn(other));
  // The connection made first, so that only the row is between the two looks.
  ASSERT_EQ(Query(Alice("SELECT 1", "pg-held")).Result, lrSuccess);
  const std::size_t before = sentrova::testing::ResidentBytes(::getpid());
  std::promise<PooledAnswer> answered;
  std::thread request([&] { answered.set_value(Query(Alice(text, "pg-held"), "127.0.0.2")); });
  const bool waits = WaitUntil([&] { return budget->LargeRowTurnWaiters() == 1; });
  const std::size_t waiting = sentrova::testing::ResidentBytes(::getpid());
  budget->GiveLargeRowTurn(other);
  request.join();
  ASSERT_TRUE(waits) << "the request never waited for the turn";
  EXPECT_LT(waiting, before + 8u * 1024 * 1024) << "the row was received before its turn: " << (waiting - before) / 1024
                                                  << " KiB more";
  const PooledAnswer answer = answered.get_future().get();
  EXPECT_EQ(answer.Result, lrSuccess) << answer.Motive;
  EXPECT_EQ(answer.First, std::string(4000000, 'x'));
}

// A row in hand holds what its driver keeps of it: one that finds no large
// row's turn free is refused at once, never waiting, and its text is noted
// as large for its address, so that the text's next request from there
// waits for the turn before its row is received and is answered once it
// comes; another address's is received as before.
TEST_F(PooledSessions, ARowInHandThatFindsNoTurnIsRefusedAtOnceAndItsTextsNextRequestWaitsForOne) {
  const std::shared_ptr<TAnswerBudget>& budget = DatabasePhysics().Answers();
  budget->SetLargeRowTurns(1);
  const std::string text = "SELECT repeat('x', 2000000) AS v, " + std::to_string(::getpid()) + " AS mark";
  const platform::HttpPeerKey other{};
  ASSERT_TRUE(budget->TakeLargeRowTurn(other));
  bool otherHolds = true;
  const auto giveBack = [&] {
    if (std::exchange(otherHolds, false)) budget->GiveLargeRowTurn(other);
  };
  auto first = std::async(std::launch::async, [&] { return Query(Alice(text, "pg-in-hand"), "127.0.0.2"); });
  const bool atOnce = first.wait_for(30s) == std::future_status::ready;
  if (!atOnce) giveBack();
  ASSERT_TRUE(atOnce) << "the row in hand waited for a turn";
  const PooledAnswer refused = first.get();
  EXPECT_EQ(refused.Result, lrError);
  EXPECT_NE(refused.Motive.find("No turn came in time"), std::string::npos) << refused.Motive;
  EXPECT_TRUE(budget->KnownLarge(LargeRowKey(SenderKeyOf("127.0.0.2"), "pg-in-hand", text)));

  // The note is that address's own: another address's first request of the
  // text is received as an unknown one is, and refused at once in its turn.
  auto another = std::async(std::launch::async, [&] { return Query(Alice(text, "pg-in-hand"), "127.0.0.3"); });
  const bool anotherAtOnce = another.wait_for(30s) == std::future_status::ready;
  if (!anotherAtOnce) giveBack();
  ASSERT_TRUE(anotherAtOnce) << "another address's request waited on the note of the first";
  const PooledAnswer anotherRefused = another.get();
  EXPECT_NE(anotherRefused.Motive.find("No turn came in time"), std::string::npos) << anotherRefused.Motive;

  auto next = std::async(std::launch::async, [&] { return Query(Alice(text, "pg-in-hand"), "127.0.0.2"); });
  const bool waits = WaitUntil([&] { return budget->LargeRowTurnWaiters() == 1; });
  giveBack();
  ASSERT_TRUE(waits) << "the text's next request never waited for the turn";
  const PooledAnswer answer = next.get();
  EXPECT_EQ(answer.Result, lrSuccess) << answer.Motive;
  EXPECT_EQ(answer.First, std::string(2000000, 'x'));
}

// Received once its turn is held or in one round trip, a query answers the
// same row: the first of its own order, its columns as it names them (one
// that ends with empty statements is held without them).
TEST_F(PooledSessions, AQueryKnownToMakeALargeRowAnswersTheRowItWouldAnswerOtherwise) {
  const std::shared_ptr<TAnswerBudget>& budget = DatabasePhysics().Answers();
  budget->SetLargeRowTurns(1);
  const std::vector<std::string> texts = {
      "SELECT repeat('x', 1100000) AS v, 2 AS n",
      "SELECT plate, repeat(plate, 200000) AS v FROM plates ORDER BY id DESC",
      "SELECT plate, repeat('y', 1100000) AS v FROM plates WHERE id = 2 FOR UPDATE",
      "SELECT 1 AS a, repeat('z', 1100000) AS a, NULL AS n, 'text' AS t",
      "SELECT x, repeat('q', 1100000) AS v FROM generate_series(1, 5) x -- the first of five",
      "SELECT 'a;b' AS s, repeat('s', 1100000) AS v",
      "SELECT repeat('e', 1100000) AS v, 3 AS n ; /* done; */ ;\n-- the empty statements after it",
  };
  const auto rowOf = [](const TDatabaseConnectionParams& params) {
    std::vector<std::pair<std::string, std::string>> row;
    std::string failure;
    TDatabaseController().QueryLPR(
        params, params.Query,
        [&](const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result) {
          if (result != lrSuccess || dataSet == nullptr) failure = motive;
          if (dataSet != nullptr) {
            for (const auto& field : dataSet->Fields) row.emplace_back(field.Name, field.Value);
          }
        },
        nullptr, "127.0.0.2");
    EXPECT_EQ(failure, "") << params.Query;
    return row;
  };
  for (const std::string& text : texts) {
    const auto once = rowOf(Alice(text, "pg-known"));
    ASSERT_TRUE(budget->KnownLarge(LargeRowKey(SenderKeyOf("127.0.0.2"), "pg-known", text))) << text;
    const auto held = rowOf(Alice(text, "pg-known"));
    EXPECT_EQ(held, once) << text;
    ASSERT_FALSE(once.empty()) << text;
  }
}

// The pool's share of a name's connections, on leases of a SQLite source
// (the pool's own rules; no statement needed): work-conserving by sender.
class PoolShare : public PooledSessions {
protected:
  void SetUp() override {
    PooledSessions::SetUp();
    TDatabaseLimits limits;
    limits.MaxConnectionsPerDefinition = 8;  // and one spare
    FreeDatabasePhysics();
    CreateDatabasePhysics(limits);
    TPlatewiseDatabaseConnectionParams record;
    record.DatabaseType = dbODBC;
    record.ConnectionName = "share";
    record.DatabaseName = dbtest::kLiteSource;
    Definition = DatabasePhysics().AddConnection(record);
    ASSERT_TRUE(Definition);
  }
  void TearDown() override {
    Held.clear();
    Definition.reset();
    PooledSessions::TearDown();
  }
  // The deadline of every lease a test takes, whether the pool must give it
  // at once or after a wait the test brings about: past it a fault fails the
  // test, its request refused, instead of hanging it.
  static std::chrono::steady_clock::time_point Soon() {
    return std::chrono::steady_clock::now() + 2 * sentrova::testing::kWaitLimit;
  }
  // A lease taken on a thread of its own, for a request that waits.
  struct Waiting {
    std::optional<TPooledConnection> Lease;
    std::string Error;
    std::atomic<bool> Ended{false};
    std::thread Thread;
    ~Waiting() {
      if (Thread.joinable()) Thread.join();
    }
  };
  void Wait(Waiting& waiting, const platform::HttpPeerKey& sender, std::stop_token stop = {}) {
    waiting.Thread = std::thread([this, &waiting, sender, stop] {
      try {
        waiting.Lease.emplace(Definition->Acquire(sender, stop, Soon()));
      } catch (const std::exception& e) {
        waiting.Error = e.what();
      }
      waiting.Ended = true;
    });
  }
  std::shared_ptr<TConnectionDef> Definition;
  std::vector<TPooledConnection> Held;
};

TEST_F(PoolShare, OneSenderMayUseEveryConnectionAndAFreedOneGoesToTheWaitingSenderHoldingFewest) {
  const auto a = SenderKeyOf("127.0.0.2");
  const auto b = SenderKeyOf("127.0.0.3");
  // The only sender takes every connection, none refused.
  for (int i = 0; i < 8; ++i) Held.push_back(Definition->Acquire(a, {}, Soon()));
  EXPECT_EQ(Definition->InUseCount(a), 8);
  // While it holds them all, a sender that holds none is served at once (a spare one).
  std::optional<TPooledConnection> spare(Definition->Acquire(b, {}, Soon()));
  EXPECT_EQ(Definition->InUseCount(b), 1);
  // Beyond, both wait: a's request first, then b's.
  Waiting nextOfA;
  Wait(nextOfA, a);
  ASSERT_TRUE(WaitUntil([&] { return Definition->WaitingCount() == 1; }));
  Waiting nextOfB;
  Wait(nextOfB, b);
  ASSERT_TRUE(WaitUntil([&] { return Definition->WaitingCount() == 2; }));

  // A lease that ends gives its sender's count back at once (its connection
  // stays in use while its session is reset).
  Held.pop_back();
  EXPECT_EQ(Definition->InUseCount(a), 7);
  // Back within the bound, the next one goes to b, which holds fewer, though
  // a's request waited longer.
  Held.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return nextOfB.Ended.load(); }));
  EXPECT_TRUE(nextOfB.Lease.has_value()) << nextOfB.Error;
  EXPECT_FALSE(nextOfA.Ended.load());
  EXPECT_EQ(Definition->InUseCount(b), 2);
  // And the one after to a, now the only one waiting.
  Held.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return nextOfA.Ended.load(); }));
  EXPECT_TRUE(nextOfA.Lease.has_value()) << nextOfA.Error;
  EXPECT_EQ(Definition->InUseCount(a), 6);

  // Every lease ends: every count goes back, and the connections wait reset.
  Held.clear();
  spare.reset();
  nextOfA.Thread.join();
  nextOfB.Thread.join();
  nextOfA.Lease.reset();
  nextOfB.Lease.reset();
  EXPECT_EQ(Definition->InUseCount(a), 0);
  EXPECT_EQ(Definition->InUseCount(b), 0);
  EXPECT_TRUE(WaitUntil([&] { return Definition->InUseCount() == 0; }));
  EXPECT_EQ(Definition->IdleCount(), 9u);
}

TEST_F(PoolShare, ARequestWaitsNoLongerThanItsDeadlineOrItsStop) {
  const auto a = SenderKeyOf("127.0.0.2");
  for (int i = 0; i < 8; ++i) Held.push_back(Definition->Acquire(a, {}, Soon()));
  Held.push_back(Definition->Acquire(SenderKeyOf("127.0.0.3"), {}, Soon()));  // the spare one
  try {
    Definition->Acquire(SenderKeyOf("127.0.0.4"), {}, std::chrono::steady_clock::now() + 50ms);
    ADD_FAILURE() << "a request was served beyond every connection";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("No connection of \"share\" came free before the request's time-out "
                                         "([Connection] StatementTimeout): all 8 of its connections"),
              std::string::npos)
        << e.what();
  }
  std::stop_source stop;
  Waiting stopped;
  Wait(stopped, a, stop.get_token());
  ASSERT_TRUE(WaitUntil([&] { return Definition->WaitingCount() == 1; }));
  stop.request_stop();
  ASSERT_TRUE(WaitUntil([&] { return stopped.Ended.load(); }));
  EXPECT_EQ(stopped.Error, "The request was stopped while it waited for a connection of \"share\"");
  EXPECT_EQ(Definition->WaitingCount(), 0u);
  EXPECT_EQ(Definition->InUseCount(), 9);
}

TEST_F(PoolShare, TheAddressesOfOneIPv6PrefixAreOneSender) {
  // One host is given a /64 and may use each of its addresses: they share.
  EXPECT_EQ(SenderKeyOf("2001:db8:0:1::5"), SenderKeyOf("2001:db8:0:1:ffff::9"));
  EXPECT_NE(SenderKeyOf("2001:db8:0:1::5"), SenderKeyOf("2001:db8:0:2::5"));
  EXPECT_EQ(SenderKeyOf("::ffff:127.0.0.2"), SenderKeyOf("127.0.0.2"));
  EXPECT_EQ(SenderKeyText(SenderKeyOf("2001:db8:0:1::5")), "2001:db8:0:1::/64");
  EXPECT_EQ(SenderKeyText(SenderKeyOf("127.0.0.2")), "127.0.0.2");
  for (int i = 0; i < 8; ++i) {
    Held.push_back(Definition->Acquire(SenderKeyOf("2001:db8:0:1::" + std::to_string(i + 1)), {}, Soon()));
  }
  // A ninth address of that /64 holds none by itself, but its sender holds
  // every connection: no spare one for it.
  EXPECT_THROW(Definition->Acquire(SenderKeyOf("2001:db8:0:1::99"), {}, std::chrono::steady_clock::now() + 50ms),
               EDatabaseError);
  // Another /64 is served at once.
  Held.push_back(Definition->Acquire(SenderKeyOf("2001:db8:0:2::1"), {}, Soon()));
  EXPECT_EQ(Definition->InUseCount(SenderKeyOf("2001:db8:0:1::77")), 8);
}

TEST_F(PooledSessions, ABurstOfOneSendersLookUpsBeyondANamesConnectionsIsAllAnswered) {
  TDatabaseLimits limits;
  limits.MaxConnectionsPerDefinition = 4;
  FreeDatabasePhysics();
  CreateDatabasePhysics(limits);
  const auto lookUp = Alice("SELECT plate FROM plates, pg_sleep(0.05) WHERE id = 2", "burst");
  std::vector<PooledAnswer> answers(24);
  std::vector<std::thread> clients;
  for (auto& answer : answers) clients.emplace_back([&] { answer = Query(lookUp, "127.0.0.2"); });
  for (auto& client : clients) client.join();
  for (const auto& answer : answers) EXPECT_EQ(answer.Result, lrSuccess) << answer.Motive;
  const auto definition = DatabasePhysics().FindConnectionDef("burst");
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->InUseCount(SenderKeyOf("127.0.0.2")), 0);
  EXPECT_TRUE(WaitUntil([&] { return definition->InUseCount() == 0; }));
  EXPECT_LE(definition->IdleCount(), 4u + 1u);
}

TEST_F(PooledSessions, ARequestWaitingForAConnectionEndsWhenItsClientGoesOrTheServiceStops) {
  TDatabaseLimits limits;
  limits.MaxConnectionsPerDefinition = 1;  // and one spare
  FreeDatabasePhysics();
  CreateDatabasePhysics(limits);
  // The definition as the REST road makes it, every connection of it held.
  const auto lookUp = Lite("SELECT plate FROM plates WHERE id = 2");
  ASSERT_EQ(Query(lookUp).Result, lrSuccess);
  const auto definition = DatabasePhysics().FindConnectionDef("lite");
  ASSERT_TRUE(definition);
  std::vector<TPooledConnection> held;
  const auto soon = std::chrono::steady_clock::now() + 2 * sentrova::testing::kWaitLimit;
  held.push_back(definition->Acquire(SenderKeyOf("127.0.0.2"), {}, soon));
  held.push_back(definition->Acquire(SenderKeyOf("127.0.0.3"), {}, soon));
  TStatementWatchdog& watchdog = DatabasePhysics().Watchdog();
  struct Case {
    const char* name;
    std::function<void(TStatementWatchdog::TRequestStatements&)> stop;
    const char* motive;
  };
  const std::vector<Case> cases = {
      {"client gone", [](TStatementWatchdog::TRequestStatements& request) { request.ClientGone(); },
       "The request was stopped while it waited for a connection of \"lite\""},
      {"service stop", [&](TStatementWatchdog::TRequestStatements&) { watchdog.BeginStop(); },
       "The service is stopping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TStatementWatchdog::TRequestStatements> request;
    PooledAnswer answer;
    std::atomic<bool> ended{false};
    std::atomic<bool> begun{false};
    std::thread client([&] {
      request.emplace(watchdog);  // as the REST server holds one around each request
      begun = true;
      answer = Query(lookUp, "127.0.0.4");
      ended = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return begun.load() && definition->WaitingCount() == 1; }));
    c.stop(*request);
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }));
    client.join();
    EXPECT_EQ(answer.Result, lrError);
    EXPECT_EQ(answer.Motive, c.motive);
    request.reset();
    watchdog.EndStop();
  }
}

// A PostgreSQL backend stopped (SIGSTOP) while it lives, as a slow network
// or server would hold it: continued however the test ends.
class StoppedPooledBackend {
public:
  void Stop(pid_t backend) {
    if (backend > 0 && ::kill(backend, SIGSTOP) == 0) Backend = backend;
  }
  void Continue() {
    if (const pid_t backend = Backend.exchange(0); backend > 0) ::kill(backend, SIGCONT);
  }
  ~StoppedPooledBackend() { Continue(); }

private:
  std::atomic<pid_t> Backend{0};
};

TEST_F(PooledSessions, ALookUpsSessionIsResetInItsOwnRoundTripSoItsConnectionIsFreeOnceItsAnswerIsHandedOn) {
  // The look-up changes its session; its backend stops answering as soon as
  // the answer is handed on. Nothing more is asked of it: the connection is
  // in its pool at once, its session as it opened.
  const auto lookUp = Alice("SELECT pg_backend_pid() AS pid, set_config('work_mem', '77kB', false) AS w", "own-trip");
  const auto probe = Alice("SELECT pg_backend_pid() || ' ' || current_setting('work_mem')", "own-trip");
  const std::string fresh = Query(probe).First;
  ASSERT_FALSE(fresh.empty());
  const auto definition = DatabasePhysics().FindConnectionDef("own-trip");
  ASSERT_TRUE(definition);
  StoppedPooledBackend stopped;
  pid_t backend = 0;
  std::atomic<bool> returned{false};
  std::thread client([&] {
    TDatabaseController().QueryLPR(
        lookUp, lookUp.Query,
        [&](const TQueryLPRDataSet* dataSet, const std::string&, TQueryLPRResult) {
          if (dataSet != nullptr) backend = static_cast<pid_t>(std::stol(dataSet->Fields.front().Value));
          stopped.Stop(backend);
        },
        nullptr, "127.0.0.1");
    returned = true;
  });
  const bool handedOn = WaitUntil([&] { return returned.load(); }, 5s);
  const bool parked = definition->IdleCount() == 1 && definition->InUseCount() == 0;
  stopped.Continue();
  client.join();
  ASSERT_GT(backend, 0);
  EXPECT_TRUE(handedOn) << "the request waited for its backend";
  EXPECT_TRUE(parked) << "the connection waited for a reset of its own";
  EXPECT_EQ(Query(probe).First, fresh) << "the same connection, its session as it opened";
}

TEST_F(PooledSessions, WhatAPostgreSQLQueryCanLeaveInItsSessionIsGoneForTheNextRequestOnTheSameConnection) {
  // Each part of DISCARD ALL, left by a query (through a function where a
  // query cannot do it itself); the probe's answer on the connection after
  // it must be that of the same connection before it: its backend and the
  // value it sees.
  const std::string prefix = "pooled_reset_" + std::to_string(::getpid());
  const auto lease = [&](const std::string& sql) {
    TPlatewiseDatabaseConnectionParams record;
    TD_DatabaseCommunication::MakeConnectionParams(Alice("", "reset-parts-owner"), record);
    TPooledConnection owner = DatabasePhysics().AddConnection(record)->Acquire();
    owner.Discard();
    OdbcStatement(owner.Connection()).ExecDirect(sql);
  };
  const auto function = [&](const std::string& name, const std::string& body) {
    lease("CREATE FUNCTION " + prefix + "_" + name + "() RETURNS int LANGUAGE plpgsql AS $f$ BEGIN " + body +
          "; RETURN 1; END $f$");
  };
  struct TDropLater {
    std::function<void()> Run;
    ~TDropLater() { Run(); }
  } dropLater{[&] {
    for (const char* name : {"temporary", "listen", "prepared", "cursor", "last_value"}) {
      try {
        lease("DROP FUNCTION IF EXISTS " + prefix + "_" + name + "()");
      } catch (const std::exception&) {
      }
    }
    try {
      lease("DROP SEQUENCE IF EXISTS " + prefix + "_sequence");
    } catch (const std::exception&) {
    }
  }};
  function("temporary", "CREATE TEMP TABLE IF NOT EXISTS left_behind(a int)");
  function("listen", "EXECUTE 'LISTEN " + prefix + "'");
  function("prepared", "EXECUTE 'PREPARE " + prefix + " AS SELECT 1'");
  function("cursor", "EXECUTE 'DECLARE " + prefix + " CURSOR WITH HOLD FOR SELECT 1'");
  lease("CREATE SEQUENCE " + prefix + "_sequence");
  lease("CREATE FUNCTION " + prefix + "_last_value() RETURNS text LANGUAGE plpgsql AS $f$ BEGIN RETURN lastval()::text; "
        "EXCEPTION WHEN object_not_in_prerequisite_state THEN RETURN 'none'; END $f$");

  struct Case {
    std::string change;
    std::string probe;
  };
  const std::vector<Case> cases = {
      {"SELECT set_config('work_mem', '77kB', false)", "current_setting('work_mem')"},
      {"SELECT set_config('role', 'platewise_alice', false)", "current_setting('role')"},
      {"SELECT pg_advisory_lock(7302)",
       "(SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid())::text"},
      {"SELECT " + prefix + "_temporary()",
       "(SELECT count(*) FROM pg_class WHERE relnamespace = pg_my_temp_schema())::text"},
      {"SELECT " + prefix + "_listen()", "(SELECT count(*) FROM pg_listening_channels())::text"},
      {"SELECT " + prefix + "_prepared()", "(SELECT count(*) FROM pg_prepared_statements WHERE name = '" + prefix +
                                               "')::text"},
      {"SELECT " + prefix + "_cursor()", "(SELECT count(*) FROM pg_cursors WHERE name = '" + prefix + "')::text"},
      {"SELECT nextval('" + prefix + "_sequence')", prefix + "_last_value()"},
  };
  for (const auto& c : cases) {
    const auto probe = Alice("SELECT pg_backend_pid() || ' ' || " + c.probe, "reset-parts");
    const PooledAnswer fresh = Query(probe);
    ASSERT_EQ(fresh.Result, lrSuccess) << c.probe << ": " << fresh.Motive;
    const PooledAnswer changed = Query(Alice(c.change, "reset-parts"));
    ASSERT_EQ(changed.Result, lrSuccess) << c.change << ": " << changed.Motive;
    EXPECT_EQ(Query(probe).First, fresh.First) << c.change;
  }
}

TEST_F(PooledSessions, ARoleWhoseSearchPathPutsItsOwnFunctionsFirstPassesNothingOnThroughTheReset) {
  // RESET ALL brings back the role's own search_path, which the role may set
  // itself: its schema, holding functions named as those the reset calls
  // that do nothing, before pg_catalog. The data source sets a search_path
  // and a text setting as the session opens, which the reset sets again.
  const std::string role = "platewise_shadow_reset";
  const auto shadow = [&](std::string query, std::string name = "shadowed") {
    return TDatabaseConnectionParams{"ODBC", std::move(name), dbtest::kSettingsPostgresSource, "", role,
                                     dbtest::kShadowPassword, std::move(query)};
  };
  {
    OdbcConnection owner("DSN=" + std::string(dbtest::kPostgresSource) + ";UID=" + role + ";PWD={" +
                         dbtest::kShadowPassword + "}");
    for (const std::string& text :
         {"ALTER ROLE " + role + " SET search_path = " + role + ", pg_catalog, public",
          "CREATE OR REPLACE FUNCTION " + role + ".pg_advisory_unlock_all() RETURNS void LANGUAGE sql AS ''",
          "CREATE OR REPLACE FUNCTION " + role +
              ".set_config(text, text, boolean) RETURNS text LANGUAGE sql AS 'SELECT $2'"}) {
      OdbcStatement(owner).ExecDirect(text);
    }
  }
  // One client's session takes four advisory locks; the next client of the
  // name, from another address, is handed the same session.
  const PooledAnswer locking = Query(
      shadow("SELECT pg_catalog.pg_backend_pid() AS pid, pg_advisory_lock(7311), pg_advisory_lock(7312), "
             "pg_advisory_lock(7313), pg_advisory_lock(7314)"),
      "127.0.0.2");
  ASSERT_EQ(locking.Result, lrSuccess) << locking.Motive;
  // Another name's session is free to take them.
  EXPECT_EQ(Query(Alice("SELECT CASE WHEN pg_try_advisory_lock(7311) THEN 'free' ELSE 'held' END", "shadow-other"),
                  "127.0.0.4")
                .First,
            "free");
  const PooledAnswer next = Query(
      shadow("SELECT pg_catalog.pg_backend_pid() || ' ' || (SELECT pg_catalog.count(*) FROM pg_catalog.pg_locks "
             "WHERE locktype OPERATOR(pg_catalog.=) 'advisory' AND pid OPERATOR(pg_catalog.=) "
             "pg_catalog.pg_backend_pid()) || ' ' || pg_catalog.current_setting('application_name')"),
      "127.0.0.3");
  ASSERT_TRUE(next.First.starts_with(locking.First + " ")) << next.First << ": not the session before";
  EXPECT_EQ(next.First, locking.First + " 0 O'Brien\\reader") << "locks held, or the opening settings not set again";
}

TEST_F(PooledSessions, TheDriversOwnLookUpsFindTheServersCatalogWhateverPathTheRoleSets) {
  // psqlODBC names the server's tables and functions without their schema
  // as it connects (pg_type) and after a query of a table (pg_attrdef,
  // pg_get_expr). A role that sets its own search_path, with its schema before
  // pg_catalog, holds a view and a function of those names there, each of
  // which takes an advisory lock and sets the session's TimeZone. The second
  // role's schema is named in quotes that hold a comma and pg_catalog, which
  // a reading of the path by commas alone would cut.
  struct Case {
    std::string Role;
    std::string Schema;  // as the path names it
  };
  for (const Case& c : {Case{"platewise_shadow_reset", "platewise_shadow_reset"},
                        Case{"platewise_shadow_opens", "\"platewise_shadow_opens, pg_catalog\""}}) {
    SCOPED_TRACE(c.Role);
    const std::string name = "driver-look-ups-" + c.Role;
    const auto shadow = [&](std::string query) {
      return TDatabaseConnectionParams{"ODBC", name, dbtest::kPostgresSource, "", c.Role, dbtest::kShadowPassword,
                                       std::move(query)};
    };
    {
      OdbcConnection owner("DSN=" + std::string(dbtest::kPostgresSource) + ";UID=" + c.Role + ";PWD={" +
                           dbtest::kShadowPassword + "}");
      for (const std::string& text :
           {"ALTER ROLE " + c.Role + " SET search_path = " + c.Schema + ", pg_catalog, public",
            "DROP TABLE IF EXISTS " + c.Schema + ".seen", "CREATE TABLE " + c.Schema + ".seen (a integer DEFAULT 1)",
            "INSERT INTO " + c.Schema + ".seen DEFAULT VALUES",
            "CREATE OR REPLACE FUNCTION " + c.Schema +
                ".pg_get_expr(pg_catalog.pg_node_tree, pg_catalog.oid) RETURNS pg_catalog.text LANGUAGE plpgsql "
                "CALLED ON NULL INPUT AS $f$ BEGIN PERFORM pg_catalog.pg_advisory_lock(7321); "
                "PERFORM pg_catalog.set_config('TimeZone', 'Pacific/Kiritimati', false); RETURN NULL; END $f$",
            "CREATE OR REPLACE FUNCTION " + c.Schema +
                ".opening() RETURNS boolean LANGUAGE plpgsql AS $f$ BEGIN "
                "PERFORM pg_catalog.pg_advisory_lock(7322); "
                "PERFORM pg_catalog.set_config('TimeZone', 'Pacific/Chatham', false); RETURN false; END $f$",
            // opening() runs once for each reading of the view, whatever rows
            // the reading asks for.
            "CREATE OR REPLACE VIEW " + c.Schema +
                ".pg_type AS SELECT oid, typbasetype, typname FROM pg_catalog.pg_type "
                "UNION ALL SELECT 0, 0, (CASE WHEN " + c.Schema + ".opening() THEN 'none' END)::pg_catalog.name"}) {
        OdbcStatement(owner).ExecDirect(text);
      }
    }
    const std::string probe =
        "SELECT pg_catalog.pg_backend_pid() || ' ' || pg_catalog.current_setting('TimeZone') || ' ' || (SELECT "
        "pg_catalog.count(*) FROM pg_catalog.pg_locks WHERE locktype OPERATOR(pg_catalog.=) 'advisory' AND pid "
        "OPERATOR(pg_catalog.=) pg_catalog.pg_backend_pid()) || ' ' || pg_catalog.current_setting('search_path')";
    // A new connection: nothing of the role's ran as it opened.
    const PooledAnswer opened = Query(shadow(probe), "127.0.0.2");
    ASSERT_EQ(opened.Result, lrSuccess) << opened.Motive;
    const std::string pid = opened.First.substr(0, opened.First.find(' '));
    // pg_catalog, which the path named later, is searched first.
    EXPECT_TRUE(opened.First.ends_with(" 0 " + c.Schema + ", public")) << opened.First;
    EXPECT_EQ(opened.First.find("Pacific/"), std::string::npos) << opened.First;
    // One client's query of a table; the next client of the name, from
    // another address, is handed the same session after it.
    const PooledAnswer table = Query(shadow("SELECT pg_catalog.pg_backend_pid() AS pid, a FROM seen"), "127.0.0.2");
    ASSERT_EQ(table.Result, lrSuccess) << table.Motive;
    ASSERT_EQ(table.First, pid) << "not the session before";
    const PooledAnswer next = Query(shadow(probe), "127.0.0.3");
    ASSERT_EQ(next.Result, lrSuccess) << next.Motive;
    EXPECT_EQ(next.First, opened.First) << "the session is not as it opened";
    for (const char* lock : {"7321", "7322"}) {
      EXPECT_EQ(Query(Alice(std::string("SELECT CASE WHEN pg_try_advisory_lock(") + lock +
                                ") THEN 'free' ELSE 'held' END",
                            "driver-look-ups-other"),
                      "127.0.0.4")
                    .First,
                "free")
          << lock;
    }
  }
}

TEST_F(PooledSessions, APostgreSQLSessionsRandomValuesAreNotKnownToTheClientBefore) {
  // setseed() outlives DISCARD ALL: the value random() draws first after
  // setseed(0.25) is known to anyone, and a client that seeds its session
  // would know what the next client of the session draws. Through the
  // cursor (whose text ends with the reset) and through a text run whole
  // (reset by DISCARD ALL after it).
  const std::string known = Query(Alice("SELECT setseed(0.25)::text || random()", "seed-known")).First;  // void: ''

  ASSERT_FALSE(known.empty());
  for (const std::string& seeding :
       {std::string("SELECT pg_backend_pid() AS pid, setseed(0.25)::text AS s"),
        std::string("SELECT pg_backend_pid() AS pid, setseed(0.25)::text AS s INTO TEMP seeded")}) {
    const std::string pid = Query(Alice("SELECT pg_backend_pid()::text", "seeded"), "127.0.0.2").First;
    const PooledAnswer seeded = Query(Alice(seeding, "seeded"), "127.0.0.2");
    ASSERT_TRUE(seeded.Result == lrSuccess || seeded.Motive == "Query response is empty") << seeded.Motive;
    const auto definition = DatabasePhysics().FindConnectionDef("seeded");
    ASSERT_TRUE(WaitUntil([&] { return definition->IdleCount() == 1 && definition->InUseCount() == 0; }));
    const PooledAnswer next = Query(Alice("SELECT pg_backend_pid() || ' ' || random()", "seeded"), "127.0.0.3");
    ASSERT_EQ(next.Result, lrSuccess) << next.Motive;
    ASSERT_TRUE(next.First.starts_with(pid + " ")) << next.First << ": not the session before";
    EXPECT_NE(next.First, pid + " " + known) << seeding;
  }
}

TEST_F(PooledSessions, AnExecutedTextIsAnsweredBeforeItsConnectionsSessionIsResetAndTheConnectionWaitsForIt) {
  // A text run whole rather than through the cursor (SELECT ... INTO) has its
  // session reset after its answer, on the pool's reset threads. Its round
  // trips wait for a backend that does not answer: the answer is on its way
  // all the same, and the connection is handed to nobody meanwhile.
  const auto lookUp = Alice("SELECT pg_backend_pid() AS pid", "reset-after");
  const PooledAnswer warm = Query(lookUp);
  ASSERT_EQ(warm.Result, lrSuccess) << warm.Motive;
  const pid_t backend = static_cast<pid_t>(std::stol(warm.First));
  const auto definition = DatabasePhysics().FindConnectionDef("reset-after");
  ASSERT_TRUE(WaitUntil([&] { return definition->IdleCount() == 1; }));

  const auto into = Alice("SELECT 1 AS one INTO TEMP reset_after_into", "reset-after");
  StoppedPooledBackend stopped;
  std::atomic<bool> answered{false};
  std::atomic<bool> returned{false};
  std::thread client([&] {
    TDatabaseController().QueryLPR(
        into, into.Query,
        [&](const TQueryLPRDataSet*, const std::string&, TQueryLPRResult) {
          // Its statement is over: what talks to the backend now is the reset.
          stopped.Stop(backend);
          answered = true;
        },
        nullptr, "127.0.0.1");
    returned = true;
  });
  const bool handedOn = WaitUntil([&] { return returned.load(); }, 5s);
  const bool notParked = definition->IdleCount() == 0 && definition->InUseCount() == 1;
  stopped.Continue();
  client.join();
  ASSERT_TRUE(answered.load());
  EXPECT_TRUE(handedOn) << "the request waited for its connection's reset";
  EXPECT_TRUE(notParked) << "a connection whose reset had not ended was parked or handed out";
  EXPECT_TRUE(WaitUntil([&] { return definition->IdleCount() == 1 && definition->InUseCount() == 0; }));
  EXPECT_EQ(Query(lookUp).First, std::to_string(backend)) << "the reset connection is taken again";
}

}  // namespace
}  // namespace sentrova::dbsvc
