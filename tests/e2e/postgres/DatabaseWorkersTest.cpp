// The running platewise-database's drivers in its database workers, against
// the real PostgreSQL and MariaDB of the fixtures: what a driver's C code
// does that no cancel or bound of the service reaches (a statement that
// swallows its cancel, a result built whole past the worker's memory share, a
// crash), and what it cannot carry (a COPY with the client, refused before it)
// ends as failed requests and a worker started again, never as the service's
// end, and the stop ends the service within its grace whatever a driver does.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/support/Descendants.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/MariaDBFixture.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PostgresFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace sentrova::testing;
using sentrova::platform::HttpClientResult;
using Clock = std::chrono::steady_clock;

// The grace a stopped statement has before its worker is ended
// (database_service/DatabaseWorkers.h), and what the tests allow beyond it
// for a busy machine.
constexpr auto kGrace = 5s;
constexpr auto kSlack = 5s;
const std::string kLookUp = "SELECT plate FROM plates WHERE id = 2";
// Item by item, seven columns of twenty million rows: a result that the
// driver builds whole (the text is executed, not opened) far past any share.
// The series in the select list makes its rows one by one, as they are
// sent (in FROM, PostgreSQL makes all of it before the first).
const std::string kWholeResultPG =
    " SELECT 1 AS a, 2 AS b, 3 AS c, 4 AS d, 5 AS e, 6 AS f, 7 AS g FROM (SELECT generate_series(1, 20000000)) s";
const std::string kWholeResultMaria =
    " SELECT 1 AS a, 2 AS b, 3 AS c, 4 AS d, 5 AS e, 6 AS f, 7 AS g FROM seq_1_to_20000000";

nlohmann::json QueryLPR(const RunningCompanion& companion, const std::string& source, const std::string& query,
                        std::chrono::seconds timeout = 60s) {
  const HttpClientResult answer = SendHttpRequest(companion.QueryLPRRequest(
      nlohmann::ordered_json{{"databaseType", "ODBC"},        {"connectionName", source}, {"sourceName", source},
                             {"username", "platewise_alice"}, {"password", "alice-pw"},   {"query", query}}
          .dump(),
      timeout));
  if (!answer.Ok()) return {{"Transport", answer.Error}};
  return nlohmann::json::parse(answer.Body, nullptr, false);
}

std::string Text(const nlohmann::json& answer) { return answer.dump(); }

// The look-up of plate 2 answered with its row.
void ExpectLookUpAnswered(const RunningCompanion& companion, const std::string& source, const std::string& when) {
  const nlohmann::json answer = QueryLPR(companion, source, kLookUp);
  EXPECT_EQ(answer.value("Result", ""), "lrSuccess") << when << ": " << Text(answer);
}

// The statements of the fixture's server whose text holds part and that run
// now, asked through the service itself (its own text never holds part
// whole: the pattern is joined by the server).
int RunningStatements(const RunningCompanion& companion, const std::string& part) {
  const nlohmann::json answer = QueryLPR(
      companion, "WorkersPG",
      "SELECT count(*) AS n FROM pg_stat_activity WHERE state = 'active' AND query LIKE chr(37) || '" +
          part.substr(0, 1) + "' || '" + part.substr(1) + "' || chr(37)");
  if (answer.value("Result", "") != "lrSuccess") return -1;
  return std::stoi(answer["Data"]["n"].get<std::string>());
}

// A mark of this test process's own statements, so that those of another
// test at the same server (run beside it, or a backend whose worker was
// killed and that runs on until its statement ends) are not counted.
const std::string kMark = "workers_test_" + std::to_string(::getpid());

// The sessions of the MariaDB fixture's server that run lpr.swallow_cancels()
// now (its statement shows there), asked through the service.
int RunningCancelSwallowers(const RunningCompanion& companion) {
  const nlohmann::json answer =
      QueryLPR(companion, "WorkersMaria",
               "SELECT count(*) AS n FROM information_schema.processlist WHERE info LIKE CONCAT('DO SLEEP', '(0.25)%')");
  if (answer.value("Result", "") != "lrSuccess") return -1;
  return std::stoi(answer["Data"]["n"].get<std::string>());
}

// A client of its own loopback address that posts one QueryLPR over TLS and
// reads its answer's body (empty when none came within limit).
std::string QueryLPRFrom(const RunningCompanion& companion, const char* from, const std::string& source,
                         const std::string& query, std::chrono::seconds limit) {
  static const auto tls = MakeClientContext();
  Client client(companion.Port, from);
  const std::string body = nlohmann::ordered_json{{"databaseType", "ODBC"},        {"connectionName", source},
                                                  {"sourceName", source},          {"username", "platewise_alice"},
                                                  {"password", "alice-pw"},        {"query", query}}
                               .dump();
  if (!client.Connected() || !client.StartTls(tls.get()) ||
      !client.Send("POST /PlatewiseDatabase/QueryLPR HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                   "application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body)) {
    return {};
  }
  const std::string answer = client.ReadAnswer(limit);
  const auto bodyAt = answer.find("\r\n\r\n");
  return bodyAt == std::string::npos ? std::string() : answer.substr(bodyAt + 4);
}

std::string Sources() {
  return PostgresDataSource("WorkersPG", PostgresFixturePort()) + "\n" +
         MariaDBDataSource("WorkersMaria", MariaDBFixturePort());
}

TEST(DatabaseWorkers, EachCopyWithTheClientIsRefusedBeforeTheDriverAndLeavesNoCoreBusyNorAWorkerEnded) {
  RunningCompanion companion({}, Sources(), "StatementTimeout=1000\n");
  ExpectLookUpAnswered(companion, "WorkersPG", "before");
  const std::vector<pid_t> workers = DescendantsOf(companion.ProcessId());
  // psqlODBC's result loop never leaves the copy state, and no cancel ends
  // it: such a text must never reach it, however it is written (a leading
  // blank or a comment: the text is executed; empty statements before it,
  // which the server passes over; an ODBC escape that psqlODBC rewrites into
  // a COPY, read as translated; one it would rewrite into a COPY after
  // another statement, refused as an escape that cannot be translated).
  const std::string copyRefused = "COPY to or from the client";
  const std::string rewriteRefused = "cannot be translated as the PostgreSQL ODBC driver translates it";
  for (const auto& [copy, refusal] : std::vector<std::pair<std::string, std::string>>{
           {" COPY plates FROM STDIN -- " + kMark, copyRefused},
           {" copy (SELECT g FROM generate_series(1, 10) g) to stdout -- " + kMark, copyRefused},
           {"/* " + kMark + " */ CoPy plates (id, plate) FROM /* c */ StdIn WITH (FORMAT csv)", copyRefused},
           {";COPY plates TO STDOUT -- " + kMark, copyRefused},
           {" ; COPY (SELECT 1) TO STDOUT -- " + kMark, copyRefused},
           {"/* x */;COPY plates TO STDOUT -- " + kMark, copyRefused},
           {"-- c\n;COPY plates FROM STDIN -- " + kMark, copyRefused},
           {"{oj COPY plates TO STDOUT} -- " + kMark, copyRefused},
           {"{OJ COPY plates TO STDOUT} -- " + kMark, copyRefused},
           {"{ oj COPY plates TO STDOUT } -- " + kMark, copyRefused},
           {"{oj copy plates from stdin} -- " + kMark, copyRefused},
           {"{fn COMMIT '; COPY plates TO STDOUT; -- " + kMark + "'}", rewriteRefused}}) {
    const auto sent = Clock::now();
    const nlohmann::json answer = QueryLPR(companion, "WorkersPG", copy, 30s);
    const auto took = Clock::now() - sent;
    EXPECT_EQ(answer.value("Result", ""), "lrError") << copy << ": " << Text(answer);
    EXPECT_NE(answer.value("Motive", "").find(refusal), std::string::npos) << copy << ": " << Text(answer);
    // At once (a second, and what a busy machine adds), not after the
    // statement time-out and the grace.
    EXPECT_LT(took, 1s + kSlack) << copy;
    EXPECT_EQ(RunningStatements(companion, kMark), 0) << copy;
    ExpectLookUpAnswered(companion, "WorkersPG", "after " + copy);
    // No core stays busy: the service spends next to nothing over the next
    // second, and its workers are the ones it started with.
    const auto before = ServiceCpuTime(companion.ProcessId());
    const auto window = Clock::now() + 1s;
    WaitFor([&] { return Clock::now() >= window; });
    EXPECT_LT(ServiceCpuTime(companion.ProcessId()) - before, 300ms) << copy;
    EXPECT_EQ(DescendantsOf(companion.ProcessId()), workers) << copy;
  }
  // A COPY to a file of the server is no copy with the client: the server
  // refuses it for the role, as the engine's error.
  const nlohmann::json toFile = QueryLPR(companion, "WorkersPG", " COPY plates TO '/tmp/platewise-copy-" + kMark + "'");
  EXPECT_EQ(toFile.value("Motive", ""), "EFDDBEngineException") << Text(toFile);
}

TEST(DatabaseWorkers, EscapesNestedDeepOrGrowingPastTheBoundAndAtIdentityAreRefusedAtOnceAndNoWorkerEnds) {
  // The workers take the bound on a query's text from the settings, and a
  // translation of psqlODBC's escapes is held to it too.
  RunningCompanion companion({}, Sources(), "MaxQueryBytes=65536\n");
  ExpectLookUpAnswered(companion, "WorkersPG", "before");
  const std::vector<pid_t> workers = DescendantsOf(companion.ProcessId());
  std::string deep = "SELECT ";
  for (int level = 0; level < 3000; ++level) deep += "{fn f(";
  deep += "1";
  for (int level = 0; level < 3000; ++level) deep += ")}";
  const auto doubling = [](int levels) {
    std::string inner = "'a'";
    for (int level = 0; level < levels; ++level) inner = "{fn INSERT(" + inner + ",1,1,'b')}";
    return "SELECT " + inner + " AS x -- " + kMark;
  };
  const std::string grows = "grows past the 65536 bytes a query's text may have ([Connection] MaxQueryBytes)";
  for (const auto& [text, refusal] : std::vector<std::pair<std::string, std::string>>{
           // 3,000 levels (24 KB) took the worker's stack, and the requests
           // on it with the worker.
           {deep + " -- " + kMark, "inside more than 64 other {fn} escapes"},
           // 10 levels make 151 KB, 20 levels 155 MB in 7 s.
           {doubling(10), grows},
           {doubling(20), grows},
           // The driver would have sent SELECT NULL; COPY plates TO STDOUT;
           // and its result loop would have held the worker until it was
           // ended.
           {"SELECT @@identity'; COPY plates TO STDOUT; -- " + kMark + "' AS b", "holds @@identity"}}) {
    const auto sent = Clock::now();
    const nlohmann::json answer = QueryLPR(companion, "WorkersPG", text, 30s);
    const auto took = Clock::now() - sent;
    EXPECT_EQ(answer.value("Result", ""), "lrError") << text.substr(0, 80) << ": " << Text(answer);
    EXPECT_NE(answer.value("Motive", "").find(refusal), std::string::npos) << text.substr(0, 80) << ": " << Text(answer);
    EXPECT_LT(took, 1s + kSlack) << text.substr(0, 80);
    EXPECT_EQ(RunningStatements(companion, kMark), 0) << text.substr(0, 80);
    ExpectLookUpAnswered(companion, "WorkersPG", "after " + text.substr(0, 80));
    EXPECT_EQ(DescendantsOf(companion.ProcessId()), workers) << text.substr(0, 80);
  }
  // Within the bound the same escapes are translated and run.
  const nlohmann::json within = QueryLPR(companion, "WorkersPG", doubling(8));
  EXPECT_EQ(within.value("Result", ""), "lrSuccess") << Text(within);
}

TEST(DatabaseWorkers, ResultsPastTheWorkersMemoryShareFailAsRequestsAndTheNextLookUpIsAnsweredAfterEach) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build's workers hold no memory share (its shadow memory counts)";
  // The least share there is, which the whole results pass soonest.
  RunningCompanion companion({}, Sources(), "WorkerMemoryMB=128\n");
  ExpectLookUpAnswered(companion, "WorkersPG", "before");
  const pid_t service = companion.ProcessId();
  // Each worker holds the share as its data limit, soft and hard.
  for (const pid_t worker : DescendantsOf(service)) {
    std::ifstream limits("/proc/" + std::to_string(worker) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max data size")) {
    }
    std::istringstream values(line.substr(std::min(line.size(), std::string_view("Max data size").size())));
    std::string soft, hard;
    values >> soft >> hard;
    EXPECT_EQ(soft, "134217728") << worker << ": " << line;
    EXPECT_EQ(hard, "134217728") << worker << ": " << line;
  }
  struct Case {
    const char* source;
    const std::string& text;
    int times;
  };
  // A fresh worker meets the same text again each round.
  for (const Case& c : {Case{"WorkersPG", kWholeResultPG, 3}, Case{"WorkersMaria", kWholeResultMaria, 2}}) {
    for (int round = 1; round <= c.times; ++round) {
      const std::string when = std::string(c.source) + " round " + std::to_string(round);
      const nlohmann::json answer = QueryLPR(companion, c.source, c.text);
      EXPECT_EQ(answer.value("Result", ""), "lrError") << when << ": " << Text(answer);
      // Said as a want of memory (the worker's answer, or its end), never
      // as an error of the engine.
      const std::string motive = answer.value("Motive", "");
      EXPECT_TRUE(motive.find("memory") != std::string::npos) << when << ": " << Text(answer);
      ExpectLookUpAnswered(companion, c.source, when);
      ASSERT_EQ(companion.ProcessId(), service);
      ASSERT_TRUE(Listening(companion.Port)) << when;
    }
  }
}

TEST(DatabaseWorkers, AValueLibpqCannotHoldWithinTheShareIsAnsweredAsMemoryAndTheNextRequestIsAnswered) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build's workers hold no memory share (its shadow memory counts)";
  RunningCompanion companion({}, Sources(), "WorkerMemoryMB=128\n");
  ExpectLookUpAnswered(companion, "WorkersPG", "before");
  // One value libpq cannot make room for in its buffer (it then reports a
  // lost synchronization), one whose result it cannot make.
  for (const int bytes : {150000000, 60000000}) {
    const std::vector<pid_t> before = DescendantsOf(companion.ProcessId());
    const nlohmann::json answer =
        QueryLPR(companion, "WorkersPG", "SELECT repeat('x', " + std::to_string(bytes) + ") AS v");
    EXPECT_EQ(answer.value("Result", ""), "lrError") << bytes << ": " << Text(answer);
    EXPECT_NE(answer.value("Motive", "").find("ran short of memory"), std::string::npos) << bytes << ": " << Text(answer);
    // Only this request fails: its connection is closed, and its worker goes
    // on (or, still near its share once what the driver left is given back,
    // ends after this answer and a fresh one takes its place).
    EXPECT_TRUE(WaitFor([&] { return DescendantsOf(companion.ProcessId()).size() == before.size(); })) << bytes;
    ExpectLookUpAnswered(companion, "WorkersPG", "after " + std::to_string(bytes));
  }
  // An error the server raises with such a text is the engine's, never read
  // as the worker's memory.
  const nlohmann::json raised =
      QueryLPR(companion, "WorkersPG", "DO $$ BEGIN RAISE EXCEPTION 'out of memory'; END $$");
  EXPECT_EQ(raised.value("Motive", ""), "EFDDBEngineException") << Text(raised);
}

// On both servers. psqlODBC converts a value to UTF-16 in a buffer whose
// allocation it does not check, and crashes when that fails: twenty such
// rows at once on one worker may still end it (the README says so).
TEST(DatabaseWorkers, AWaveOfLargeRowsPastTheWorkersShareFailsNoRequestForItsEndAndALookUpBesideItIsAnswered) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build's workers hold no memory share (its shadow memory counts)";
  for (const char* source : {"WorkersPG", "WorkersMaria"}) {
    SCOPED_TRACE(source);
    // One worker at its default share (640 MiB), and twelve rows of 16 MB
    // asked for at once: the client library receives each whole, and the
    // driver holds it again, before any bound of the service reads it, past
    // the share together.
    RunningCompanion companion({}, Sources(), "Workers=1\n");
    ExpectLookUpAnswered(companion, source, "before");
    const std::string large = "SELECT repeat('x', 4000000) AS c1, repeat('y', 4000000) AS c2, "
                              "repeat('z', 4000000) AS c3, repeat('w', 4000000) AS c4 -- " + kMark;
    constexpr int kRows = 12;
    std::atomic<int> running{kRows};
    std::vector<std::future<nlohmann::json>> rows;
    for (int i = 0; i < kRows; ++i) {
      rows.push_back(std::async(std::launch::async, [&] {
        nlohmann::json answer = QueryLPR(companion, source, large);
        --running;
        return answer;
      }));
    }
    // Another client's look-ups, one after the other while the rows come and
    // go, are answered every one.
    int lookUps = 0;
    while (running > 0 || lookUps == 0) {
      ExpectLookUpAnswered(companion, source, "beside the wave, look-up " + std::to_string(++lookUps));
    }
    // What fits is answered whole; the rest is refused with a motive that
    // names the worker's memory share, never with the worker's end (which
    // would fail every request it held).
    int answered = 0;
    for (auto& row : rows) {
      const nlohmann::json answer = row.get();
      if (answer.value("Result", "") == "lrSuccess") {
        ++answered;
        EXPECT_TRUE(answer["Data"]["c4"].get<std::string>() == std::string(4000000, 'w'));
        continue;
      }
      const std::string motive = answer.value("Motive", "");
      EXPECT_EQ(answer.value("Result", ""), "lrError") << Text(answer);
      EXPECT_NE(motive.find("WorkerMemoryMB"), std::string::npos) << Text(answer);
      EXPECT_EQ(motive.find("ended"), std::string::npos) << Text(answer);
    }
    EXPECT_GT(answered, 0);
    ExpectLookUpAnswered(companion, source, "after the wave");
  }
}

// One address's large rows whose statements wait at the server, once their
// text is known to make large rows, leave another address's large rows a
// turn, again and again, and are answered once their server goes on:
//  - on PostgreSQL's own road such a statement holds no turn while it waits
//    (its row is kept at the server until a turn is held), so all of them
//    wait at the server, even with one turn a worker; a text that ends with
//    empty statements (';', blanks and comments, which the server reads as
//    nothing) takes that road too;
//  - a text with a ';' before its statement's end (here in a comment) keeps
//    the one round trip, as MariaDB's texts do: its turn is taken before the
//    statement runs and held while it waits, and one address holds at most
//    all but one of a worker's turns so, its further such requests waiting
//    for a turn before they run.
TEST(DatabaseWorkers, LargeRowsWhoseStatementsWaitLeaveATurnToAnotherAddresssLargeRows) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build's workers hold no memory share, and count no turns";
  struct Case {
    const char* road;
    const char* settings;  // one worker, with one or two large rows' turns
    int lockKey;
    const char* beforeMark;
    int runningAtTheServer;
  };
  const Case cases[] = {
      {"rows kept at the server, one turn", "Workers=1\nWorkerMemoryMB=256\n", 7800000, " -- ", 3},
      {"rows kept at the server after a trailing ';', one turn", "Workers=1\nWorkerMemoryMB=256\n", 7800002,
       " ; /* ; */ ;\n-- ", 3},
      {"turn held while running, two turns", "Workers=1\n", 7800001, " -- ; ", 1},
  };
  constexpr int kWaiting = 3;
  const auto answered = [](const std::string& body, std::size_t bytes) {
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    return answer.is_object() && answer.value("Result", "") == "lrSuccess" &&
           answer["Data"].value("v", "").size() == bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    RunningCompanion companion({}, Sources(), c.settings);
    PostgresAdvisoryLock lock(c.lockKey);
    const std::string waiting = "SELECT repeat('a', 1200000) AS v FROM (SELECT " + lock.Call() + ") l" +
                                c.beforeMark + kMark + "_waits" + std::to_string(c.lockKey);
    const std::string other = "SELECT repeat('b', 2000000) AS v -- " + kMark + "_other" + std::to_string(c.lockKey);
    lock.Release();
    // Answered once while nothing holds it back: the workers now know the
    // waiting text makes a large row.
    ASSERT_TRUE(answered(QueryLPRFrom(companion, "127.0.0.2", "WorkersPG", waiting, 60s), 1200000));

    PostgresAdvisoryLock held(c.lockKey);
    ASSERT_TRUE(WaitFor([&] { return held.Held(); })) << PostgresFixturePsql("SELECT 1");
    std::vector<std::future<std::string>> waits;
    for (int i = 0; i < kWaiting; ++i) {
      waits.push_back(std::async(std::launch::async,
                                 [&] { return QueryLPRFrom(companion, "127.0.0.2", "WorkersPG", waiting, 60s); }));
    }
    EXPECT_TRUE(WaitFor([&] { return held.Waiting() == c.runningAtTheServer; }))
        << held.Waiting() << " wait at the server";
    for (int round = 1; round <= 3; ++round) {
      const std::string body = QueryLPRFrom(companion, "127.0.0.3", "WorkersPG", other, 30s);
      EXPECT_TRUE(answered(body, 2000000)) << "round " << round << ": " << body.substr(0, 400);
    }
    EXPECT_EQ(held.Waiting(), c.runningAtTheServer) << "the address's requests past its turns ran";
    held.Release();
    for (auto& wait : waits) {
      const std::string body = wait.get();
      EXPECT_TRUE(answered(body, 1200000)) << body.substr(0, 400);
    }
  }
}

// What the kernel counts against a worker's share (its data: RLIMIT_DATA),
// in KiB, summed over the service's workers.
long WorkersDataKiB(const RunningCompanion& companion) {
  std::size_t total = 0;
  for (const pid_t worker : DescendantsOf(companion.ProcessId())) total += StatusBytes(worker, "VmData:");
  return static_cast<long>(total / 1024);
}

// Rows of about a MB read on many of a worker's threads, wave after wave:
// the memory each took is its share's again once its answer has gone, so
// that what the share counts is what the worker holds (an allocator that
// keeps each thread's freed blocks mapped for that thread fills the share
// with memory nothing uses, and rows that would fit are refused on it).
TEST(DatabaseWorkers, WhatRowsReadOnManyThreadsTookIsTheSharesAgainOnceTheirAnswersHaveGone) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build's workers hold no memory share (its shadow memory counts)";
  for (const char* source : {"WorkersPG", "WorkersMaria"}) {
    SCOPED_TRACE(source);
    RunningCompanion companion({}, Sources(), "Workers=1\n");
    constexpr int kClients = 16;
    const auto wave = [&](const std::function<std::string(int)>& text) {
      std::vector<std::future<nlohmann::json>> answers;
      for (int i = 0; i < kClients; ++i) {
        answers.push_back(std::async(std::launch::async, [&, i] { return QueryLPR(companion, source, text(i)); }));
      }
      std::vector<nlohmann::json> got;
      for (auto& answer : answers) got.push_back(answer.get());
      return got;
    };
    // As many channels as clients, each with its thread in the worker.
    wave([&](int) {
      return std::string(source) == "WorkersPG" ? "SELECT pg_sleep(0.5) AS slept" : "SELECT sleep(0.5) AS slept";
    });
    const long before = WorkersDataKiB(companion);
    // Rows of one 1,000,000-byte value (below a large row's 1 MiB: none
    // waits for a turn), in several waves.
    for (int round = 0; round < 3; ++round) {
      const auto answers = wave([&](int i) {
        return "SELECT repeat('x', 1000000) AS c1 -- " + kMark + "_" + std::to_string(round) + "_" + std::to_string(i);
      });
      for (const auto& answer : answers) {
        EXPECT_EQ(answer.value("Result", ""), "lrSuccess") << round << ": " << Text(answer).substr(0, 400);
      }
    }
    const long after = WorkersDataKiB(companion);
    EXPECT_LT(after - before, 64 * 1024) << "the workers' data grew from " << before / 1024 << " MiB to "
                                         << after / 1024 << " MiB";
  }
}

// The host's drivers' settings turn psqlODBC's own logging on for every
// process that loads it (Debian's package sets CommLog=1 there): the workers
// read them without it, so that no worker leaves a file of it behind.
TEST(DatabaseWorkers, TheDriversLoggingThatTheHostsDriverSettingsTurnOnStaysOutOfTheWorkers) {
  const TempFolder settings;
  const fs::path logs = settings.Path / "logs";
  fs::create_directory(logs);
  // The host's drivers, each with psqlODBC's switches on and its files here.
  const char* system = std::getenv("ODBCSYSINI");
  std::ifstream host(fs::path(system != nullptr ? system : "/etc") / "odbcinst.ini");
  ASSERT_TRUE(host) << "no odbcinst.ini of the host";
  std::string drivers;
  for (std::string line; std::getline(host, line);) {
    if (line.starts_with("Debug") || line.starts_with("CommLog")) continue;
    drivers += line + "\n";
    if (line.starts_with("[")) drivers += "Debug=1\nCommLog=1\nLogdir=" + logs.string() + "\n";
  }
  WriteWholeFile(settings.Path / "odbcinst.ini", drivers);
  const std::optional<std::string> saved =
      system != nullptr ? std::optional<std::string>(system) : std::nullopt;
  ::setenv("ODBCSYSINI", settings.Path.c_str(), 1);
  {
    RunningCompanion companion({}, Sources());
    ExpectLookUpAnswered(companion, "WorkersPG", "with the drivers' logging on");
    // An executed text's connection is closed after it: psqlODBC's last
    // disconnect of a worker, which it logs under the drivers' switches.
    const nlohmann::json executed = QueryLPR(companion, "WorkersPG", "DO $$ BEGIN END $$");
    EXPECT_FALSE(executed.contains("Transport")) << Text(executed);
    ExpectLookUpAnswered(companion, "WorkersPG", "after the executed text");
    companion.Signal(SIGTERM);
    EXPECT_EQ(companion.WaitForExit(kGrace + 2 * kSlack), 0);
  }
  if (saved) {
    ::setenv("ODBCSYSINI", saved->c_str(), 1);
  } else {
    ::unsetenv("ODBCSYSINI");
  }
  std::string written;
  for (const auto& entry : fs::directory_iterator(logs)) written += entry.path().filename().string() + " ";
  EXPECT_TRUE(written.empty()) << "psqlODBC wrote " << written;
}

TEST(DatabaseWorkers, AWorkerThatCrashesFailsTheRequestsItHeldAndAFreshOneAnswersTheNext) {
  RunningCompanion companion({}, Sources());
  ExpectLookUpAnswered(companion, "WorkersPG", "before");
  auto sleeping = std::async(std::launch::async, [&] { return QueryLPR(companion, "WorkersPG", "SELECT pg_sleep(30) AS " + kMark); });
  ASSERT_TRUE(WaitFor([&] { return RunningStatements(companion, kMark) == 1; }));
  const std::vector<pid_t> workers = DescendantsOf(companion.ProcessId());
  ASSERT_FALSE(workers.empty());
  for (const pid_t worker : workers) ::kill(worker, SIGSEGV);
  const auto killed = Clock::now();
  ASSERT_EQ(sleeping.wait_for(20s), std::future_status::ready);
  EXPECT_LT(Clock::now() - killed, 10s);
  const nlohmann::json answer = sleeping.get();
  EXPECT_EQ(answer.value("Result", ""), "lrError") << Text(answer);
  EXPECT_NE(answer.value("Motive", "").find("crashed (signal 11, SIGSEGV)"), std::string::npos) << Text(answer);
  // Whether its statement ran is not known: the text says so and does not
  // invite the request again.
  EXPECT_NE(answer.value("Motive", "").find("whether the request was carried out is not known"), std::string::npos)
      << Text(answer);
  // A look-up handed to a worker that the signal has not ended yet would be
  // that worker's to fail: the next one goes once every killed worker has
  // been reaped and as many fresh ones run.
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<pid_t> now = DescendantsOf(companion.ProcessId());
    return now.size() == workers.size() &&
           std::none_of(now.begin(), now.end(), [&](pid_t pid) { return std::ranges::count(workers, pid) > 0; });
  }));
  ExpectLookUpAnswered(companion, "WorkersPG", "after the crash");
}

// A statement that catches every cancel, and whose session runs on after
// its client has gone.
std::string CancelProof(const std::string& mark) {
  return " DO $$ BEGIN LOOP BEGIN PERFORM pg_sleep(0.25); EXCEPTION WHEN query_canceled THEN NULL; END; END LOOP; "
         "END $$ -- " + mark;
}

TEST(DatabaseWorkers, SigtermEndsTheServiceWithinItsGraceWhileAStatementThatSwallowsItsCancelRunsAndLeavesNothingRunning) {
  // A statement whose loop on the server no cancel ends (only the end of its
  // worker ends the service's part of it): the service ends within its
  // grace, its client is told why its request ended, and nothing of it runs
  // on on the server (asked through a companion started afterwards). Its
  // mark is its own: the crash test's statement may still sleep there.
  const std::string mark = kMark + "_swallows";
  {
    RunningCompanion companion({}, Sources());
    ExpectLookUpAnswered(companion, "WorkersPG", "before");
    auto running = std::async(std::launch::async, [&] { return QueryLPR(companion, "WorkersPG", CancelProof(mark)); });
    ASSERT_TRUE(WaitFor([&] { return RunningStatements(companion, mark) == 1; }));
    const auto stopping = Clock::now();
    companion.Signal(SIGTERM);
    EXPECT_EQ(companion.WaitForExit(kGrace + 2 * kSlack), 0);
    EXPECT_LT(Clock::now() - stopping, kGrace + kSlack);
    const nlohmann::json answer = running.get();
    const std::string motive = answer.value("Motive", "");
    EXPECT_TRUE(motive == "The statement was stopped: the service is stopping" ||
                motive.starts_with("The database worker running this request ended: "))
        << Text(answer);
  }
  RunningCompanion after({}, Sources());
  EXPECT_TRUE(WaitFor([&] { return RunningStatements(after, mark) == 0; })) << "the statement runs on";
}

TEST(DatabaseWorkers, RequestsInFlightWhenTheServiceStopsAreEachAnsweredWhyWithinTheGrace) {
  // Statements of two addresses sleep when SIGTERM comes: each client is
  // answered that the service is stopping, rather than its connection
  // closed without an answer, and the service ends within its grace.
  const std::string mark = kMark + "_in_flight";
  RunningCompanion companion({}, Sources());
  ExpectLookUpAnswered(companion, "WorkersPG", "before");
  constexpr int kEachAddress = 12;
  std::vector<std::future<std::string>> statements;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < kEachAddress; ++i) {
      statements.push_back(std::async(std::launch::async, [&, from] {
        return QueryLPRFrom(companion, from, "WorkersPG", " SELECT pg_sleep(60) AS s -- " + mark, 60s);
      }));
    }
  }
  ASSERT_TRUE(WaitFor([&] { return RunningStatements(companion, mark) == 2 * kEachAddress; }));
  const auto stopping = Clock::now();
  companion.Signal(SIGTERM);
  EXPECT_EQ(companion.WaitForExit(kGrace + 2 * kSlack), 0);
  EXPECT_LT(Clock::now() - stopping, kGrace + kSlack);
  for (auto& statement : statements) {
    const std::string body = statement.get();
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    EXPECT_EQ(answer.is_object() ? answer.value("Motive", "") : "",
              "The statement was stopped: the service is stopping")
        << "answered: \"" << body << "\"";
  }
}

TEST(DatabaseWorkers, StatementsThatCatchEveryCancelEndWithTheirWorkerOnTheServerToo) {
  // Three addresses send statements that catch every cancel (their worker's
  // watchdog ends the worker a grace after their deadline); another client
  // looks up all the while. Each statement's session is ended on its server
  // once its worker has ended, and the look-ups are answered.
  RunningCompanion companion({}, Sources(), "StatementTimeout=2000\n");
  struct Case {
    const char* source;
    std::string text;
    std::function<int()> running;
  };
  const Case cases[] = {
      {"WorkersPG", CancelProof(kMark), [&] { return RunningStatements(companion, kMark); }},
      {"WorkersMaria", " CALL lpr.swallow_cancels()", [&] { return RunningCancelSwallowers(companion); }},
  };
  constexpr int kEachAddress = 8;
  for (const Case& c : cases) {
    ExpectLookUpAnswered(companion, c.source, std::string(c.source) + " before");
    std::atomic<bool> attacking{true};
    std::atomic<int> lookUps{0};
    std::vector<std::string> failedLookUps;
    std::thread lookingUp([&] {
      while (attacking) {
        const nlohmann::json answer = QueryLPR(companion, c.source, kLookUp, 30s);
        if (answer.value("Result", "") != "lrSuccess") failedLookUps.push_back(Text(answer));
        ++lookUps;
      }
    });
    std::vector<std::future<std::string>> statements;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
      for (int i = 0; i < kEachAddress; ++i) {
        statements.push_back(std::async(std::launch::async, [&, from] {
          return QueryLPRFrom(companion, from, c.source, c.text, 60s);
        }));
      }
    }
    for (auto& statement : statements) {
      const nlohmann::json answer = nlohmann::json::parse(statement.get(), nullptr, false);
      const std::string motive = answer.is_object() ? answer.value("Motive", "") : "";
      // Its worker ended; or a cancel came before the text began to catch
      // them; or it waited its turn past its deadline.
      EXPECT_TRUE(motive.starts_with("The database worker running this request ended: ") ||
                  motive.starts_with("The statement was stopped") || motive.find("no connection") != std::string::npos)
          << c.source << ": " << answer.dump();
      // Its outcome is not known: nothing invites the request again.
      EXPECT_EQ(motive.find("sent again"), std::string::npos) << motive;
    }
    const auto answered = Clock::now();
    // No session of theirs runs on: each was ended on the server.
    EXPECT_TRUE(WaitFor([&] { return c.running() == 0; }, 30s))
        << c.source << ": " << c.running() << " still run; the service said: " << companion.Stderr();
    std::printf("%s: the last statement's session gone %.1f s after the answers\n", c.source,
                std::chrono::duration<double>(Clock::now() - answered).count());
    attacking = false;
    lookingUp.join();
    // Look-ups were answered throughout; one that was in flight on an
    // ending worker is failed with its reason, never left without an answer.
    EXPECT_GT(lookUps.load(), 0);
    for (const std::string& failed : failedLookUps) {
      EXPECT_NE(failed.find("The database worker running this request ended: "), std::string::npos) << failed;
    }
    ExpectLookUpAnswered(companion, c.source, std::string(c.source) + " after");
  }
  // The log says what was ended.
  EXPECT_NE(companion.Stderr().find("the database server was told to end the"), std::string::npos)
      << companion.Stderr();
}

// A memory cgroup of the test's own, limited to limitBytes, under the cgroup
// file system of the machine (v2, or v1's memory controller); empty when
// the machine gives the test none.
struct MemoryCgroup {
  explicit MemoryCgroup(std::size_t limitBytes) {
    const std::string name = "platewise-workers-test-" + std::to_string(::getpid());
    for (const auto& [root, limitFile] : {std::pair<std::string, std::string>{"/sys/fs/cgroup", "memory.max"},
                                          {"/sys/fs/cgroup/memory", "memory.limit_in_bytes"}}) {
      if (!fs::exists(root + "/" + (limitFile == "memory.max" ? "cgroup.controllers" : "memory.limit_in_bytes"))) {
        continue;
      }
      std::error_code error;
      const fs::path folder = fs::path(root) / name;
      if (!fs::create_directory(folder, error)) continue;
      std::ofstream(folder / limitFile) << limitBytes;
      if (!fs::exists(folder / limitFile)) {
        fs::remove(folder, error);
        continue;
      }
      Folder = folder;
      LimitFile = limitFile;
      return;
    }
  }
  ~MemoryCgroup() {
    if (Folder.empty()) return;
    // Its processes have ended by then; the folder goes once it is empty.
    WaitFor([&] {
      std::error_code error;
      return fs::remove(Folder, error) || !fs::exists(Folder);
    });
  }
  bool Add(pid_t pid) const { return static_cast<bool>(std::ofstream(Folder / "cgroup.procs") << pid << std::endl); }
  // The most the processes in it held at once, in bytes (0: not known).
  std::size_t Peak() const {
    std::ifstream file(Folder / (LimitFile == "memory.max" ? "memory.peak" : "memory.max_usage_in_bytes"));
    std::size_t bytes = 0;
    file >> bytes;
    return bytes;
  }
  fs::path Folder;
  std::string LimitFile;
};

TEST(DatabaseWorkers, UnderATwoGiBMemoryLimitHeavyTextsEndAsFailedRequestsNeverAsTheService) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build's workers hold no memory share (its shadow memory counts)";
  constexpr std::size_t kLimit = 2048ull * 1024 * 1024;
  const MemoryCgroup cgroup(kLimit);
  if (cgroup.Folder.empty()) GTEST_SKIP() << "this machine gives the test no memory cgroup of its own to make";
  // A statement time-out well inside the client's wait, so that a text the
  // service stops by its deadline on a busy machine is still answered.
  RunningCompanion companion({}, Sources(), "StatementTimeout=30000\n");
  ExpectLookUpAnswered(companion, "WorkersPG", "before");
  const pid_t service = companion.ProcessId();
  // The service and its workers; the workers started later are the
  // service's children and start in it.
  ASSERT_TRUE(cgroup.Add(service));
  for (const pid_t worker : DescendantsOf(service)) ASSERT_TRUE(cgroup.Add(worker));

  const auto alive = [&](const std::string& when) {
    ASSERT_EQ(companion.ProcessId(), service);
    ASSERT_TRUE(::kill(service, 0) == 0) << when;
    ExpectLookUpAnswered(companion, "WorkersPG", when);
  };
  // 3 GB of rows, then, once they are on their way, seven columns of twenty
  // million.
  auto large = std::async(std::launch::async, [&] {
    return QueryLPR(companion, "WorkersPG", " SELECT repeat('x', 1000) AS b FROM (SELECT generate_series(1, 3000000)) s");
  });
  EXPECT_TRUE(WaitFor([&] { return RunningStatements(companion, "generate_series(1, 3000000)") == 1; }));
  const nlohmann::json wide = QueryLPR(companion, "WorkersPG", kWholeResultPG);
  EXPECT_EQ(wide.value("Result", ""), "lrError") << Text(wide);
  EXPECT_EQ(large.get().value("Result", ""), "lrError");
  alive("after the two texts");

  std::vector<std::future<nlohmann::json>> heavy;
  for (int i = 0; i < 20; ++i) {
    heavy.push_back(std::async(std::launch::async, [&] { return QueryLPR(companion, "WorkersPG", kWholeResultPG); }));
  }
  for (auto& answer : heavy) {
    const nlohmann::json value = answer.get();
    EXPECT_EQ(value.value("Result", ""), "lrError") << Text(value);
  }
  alive("after twenty heavy texts at once");
  // The workers' shares held: the service never came near the limit (each
  // worker at most its share, the default, and the main process its own
  // bounds), so the kernel never had anything of it to reclaim or end.
  const std::size_t peak = cgroup.Peak();
  std::printf("the service's most memory under its %zu MiB limit: %.0f MiB\n", kLimit >> 20,
              static_cast<double>(peak) / (1024 * 1024));
  if (peak > 0) {
    constexpr std::size_t kShares = 2 * 640ull * 1024 * 1024;
    EXPECT_LT(peak, kShares + 384ull * 1024 * 1024) << "the workers' memory passed their shares";
  }
}

}  // namespace
