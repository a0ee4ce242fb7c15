/*
 * Reaches the shared PostgreSQL fixture: its port and folder come from the scripted-server helper,
 * psql runs as platewise_alice for one-line answers, and an advisory lock is held by a psql
 * session that this process keeps open until it is released.
 */
#include "tests/support/PostgresFixture.h"

#include <unistd.h>

#include <exception>
#include <mutex>

#include "tests/support/ServerFixture.h"

namespace sentrova::testing {

std::uint16_t PostgresFixturePort() {
  static std::once_flag once;
  static std::uint16_t port = 0;
  std::call_once(once, [] {
    port = static_cast<std::uint16_t>(
        std::stoi(ScriptedServerValue(POSTGRES_FIXTURE_SCRIPT, "PLATEWISE_TEST_POSTGRES_STATE", "PLATEWISE_PG_PORT")));
  });
  return port;
}

std::string PostgresFixtureFolder() {
  return ScriptedServerValue(POSTGRES_FIXTURE_SCRIPT, "PLATEWISE_TEST_POSTGRES_STATE", "PLATEWISE_PG_FOLDER");
}

std::string PostgresDataSource(const std::string& sourceName, std::uint16_t port) {
  return "[" + sourceName + "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" + std::to_string(port) +
         "\nDatabase=lpr\n";
}

std::string PostgresFixturePsql(const std::string& sql) {
  // The sql goes between double quotes on a shell command line as it is, so it must hold no double
  // quotes; stderr is merged so that an error becomes the answer.
  const std::string command = "PGPASSWORD=alice-pw psql -X -q -t -A -h 127.0.0.1 -p " +
                              std::to_string(PostgresFixturePort()) + " -U platewise_alice -d lpr -c \"" + sql +
                              "\" 2>&1";
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return "<no psql>";
  char line[256] = {};
  // Only the first line, at most 255 bytes, is read; its line ending is stripped below.
  const bool read = std::fgets(line, sizeof line, output) != nullptr;
  ::pclose(output);
  std::string text = read ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Adding getpid() % 100000 separates the keys of parallel processes: key 7 in process 123456 gives
// 23463.
PostgresAdvisoryLock::PostgresAdvisoryLock(int key) : Key(key + ::getpid() % 100000) {
  const std::string command = "PGPASSWORD=alice-pw psql -X -q -h 127.0.0.1 -p " +
                              std::to_string(PostgresFixturePort()) + " -U platewise_alice -d lpr >/dev/null 2>&1";
  Session = ::popen(command.c_str(), "w");
  if (Session == nullptr) return;
  // The session stays open after this, so the lock stays granted; the grant may come after the
  // constructor returns, which Held can tell.
  std::fprintf(Session, "SELECT pg_advisory_lock(%d);\n", Key);
  std::fflush(Session);
}

void PostgresAdvisoryLock::Release() {
  if (Session == nullptr) return;
  ::pclose(Session);
  Session = nullptr;
}

std::string PostgresAdvisoryLock::Call() const {
  return "pg_advisory_xact_lock_shared(" + std::to_string(Key) + ")";
}

int PostgresAdvisoryLock::Count(const std::string& state) const {
  const std::string text = PostgresFixturePsql(
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = " + std::to_string(Key) + " AND " + state);
  try {
    // Gives -1 when psql answered with an error instead of a number.
    return std::stoi(text);
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace sentrova::testing
