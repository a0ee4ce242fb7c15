// The running platewise-database against the real PostgreSQL of the
// fixtures: queries of one connection name beyond what its pooled
// connections serve at once wait for their turn without a handler thread,
// so that the same address's look-ups on its other names are answered
// meanwhile (the bridge is one address for all its services), and the
// burst is still answered whole.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// psql on the fixture's server as platewise_alice, the text on its command
// line; its first line of output.
std::string NameSharePsql(const std::string& sql) {
  const std::string command = "PGPASSWORD=alice-pw psql -X -q -t -A -h 127.0.0.1 -p " +
                              std::to_string(PostgresFixturePort()) + " -U platewise_alice -d lpr -c \"" + sql +
                              "\" 2>&1";
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return "<no psql>";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, output) != nullptr;
  ::pclose(output);
  std::string text = read ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// An advisory lock that a psql session of the test holds until Release (or
// the end of the object): statements that ask for it wait at the server
// meanwhile, holding their pooled connections, for as long as the test
// needs and no longer.
class NameShareLock {
public:
  NameShareLock() : Key(7700000 + ::getpid() % 100000) {
    const std::string command = "PGPASSWORD=alice-pw psql -X -q -h 127.0.0.1 -p " +
                                std::to_string(PostgresFixturePort()) +
                                " -U platewise_alice -d lpr >/dev/null 2>&1";
    Session = ::popen(command.c_str(), "w");
    if (Session == nullptr) return;
    std::fprintf(Session, "SELECT pg_advisory_lock(%d);\n", Key);
    std::fflush(Session);
  }
  ~NameShareLock() { Release(); }
  NameShareLock(const NameShareLock&) = delete;
  NameShareLock& operator=(const NameShareLock&) = delete;

  // Its session ends, and the lock with it.
  void Release() {
    if (Session == nullptr) return;
    ::pclose(Session);
    Session = nullptr;
  }
  bool Held() const { return Count("granted") == 1; }
  // The statements that wait for it.
  int Waiting() const { return Count("NOT granted"); }
  // A statement that waits for the lock, then answers its row.
  std::string Statement() const {
    return "SELECT 'through' AS x FROM (SELECT pg_advisory_xact_lock_shared(" + std::to_string(Key) + ")) l";
  }

private:
  int Count(const std::string& state) const {
    const std::string text = NameSharePsql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = " +
                                           std::to_string(Key) + " AND " + state);
    try {
      return std::stoi(text);
    } catch (const std::exception&) {
      return -1;
    }
  }
  const int Key;
  FILE* Session = nullptr;
};

TEST(ConnectionNameShare, ABurstBeyondANamesConnectionsLeavesItsAddresssOtherNamesAnsweredAndIsAnsweredWhole) {
  const std::uint16_t port = PostgresFixturePort();
  RunningCompanion companion({}, PostgresDataSource("BurstPG", port) + "\n" + PostgresDataSource("LookUpPG", port));
  const std::string lookUp = "SELECT plate FROM plates WHERE id = 2";
  ASSERT_EQ(NameShareQuery(companion, "LookUpPG", lookUp, 60s).value("Result", ""), "lrSuccess");

  // As many queries on one name as one address has handler threads (the
  // defaults: 64; a name's 50 connections between two workers): 50 hold a
  // connection each, waiting at the server, and 14 wait for their turn.
  std::vector<std::future<nlohmann::json>> burst;
  NameShareLock lock;
  ASSERT_TRUE(WaitFor([&] { return lock.Held(); }, 30s)) << NameSharePsql("SELECT 1");
  for (int i = 0; i < 64; ++i) {
    burst.push_back(std::async(std::launch::async,
                               [&] { return NameShareQuery(companion, "BurstPG", lock.Statement(), 120s); }));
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
