#pragma once
// The throw-away PostgreSQL server that the database tests share
// (tests/database_service/postgres-fixture.sh): under CTest the fixture test
// dbsvc.PostgresStart has started it and names its state file in
// PLATEWISE_TEST_POSTGRES_STATE; a test executable run on its own starts one
// for itself on first use and stops it once every test has run.
//
// The server listens on 127.0.0.1 and takes passwords over TCP. It holds the
// database "lpr" with the table plates(id, plate, seen, note):
//   1 ABC1234 3 NULL / 2 DEF5678 1 'second' / 3 GHI9012 0 'third'.
// Roles: platewise_alice / alice-pw (owner of the table), platewise_bob /
// bob-pw (may read it), platewise_odd / "p}w{d=x y!@(1)" (may read it),
// platewise_latin / "pässwörd€" (may read it); "reader@host", "a[b]c",
// "x(y),z?*!", " padded ", "has=eq", "a}b{c" and "{braced}", each with the
// password "names-pw" (may log in); platewise_shadow_reset and
// platewise_shadow_ends / shadow-pw, each the owner of a schema of its name
// in "lpr", and platewise_shadow_opens / shadow-pw, the owner of the schema
// "platewise_shadow_opens, pg_catalog" there.

#include <cstdint>
#include <cstdio>
#include <string>

namespace sentrova::testing {

// The server's port; starts the server on the first call when no fixture
// state is given. Throws std::runtime_error when there is no server to be had.
// Call from the test thread.
std::uint16_t PostgresFixturePort();

// The server's own folder: its socket, through which its initial superuser
// platewise_admin logs in without a password, and its log (server.log). Call
// from the test thread.
std::string PostgresFixtureFolder();

// An odbc.ini section that names the database "lpr" of the server on port
// through the PostgreSQL ODBC driver, as data source sourceName.
std::string PostgresDataSource(const std::string& sourceName, std::uint16_t port);

// psql on the server as platewise_alice, the text on its command line; its
// first line of output (its error's, when it fails).
std::string PostgresFixturePsql(const std::string& sql);

// An advisory lock that a psql session holds from its making until Release
// (or its end): statements that ask for it wait at the server meanwhile,
// holding their connections, for as long as a test needs and no longer.
// The key is key plus this process's id, so that tests run beside each
// other hold different ones.
class PostgresAdvisoryLock {
public:
  explicit PostgresAdvisoryLock(int key);
  ~PostgresAdvisoryLock() { Release(); }
  PostgresAdvisoryLock(const PostgresAdvisoryLock&) = delete;
  PostgresAdvisoryLock& operator=(const PostgresAdvisoryLock&) = delete;

  // Its session ends, and the lock with it.
  void Release();
  bool Held() const { return Count("granted") == 1; }
  // The statements that wait for it.
  int Waiting() const { return Count("NOT granted"); }
  // A function call, for a statement's text, that waits for the lock and
  // then answers nothing; once the lock is released, it passes at once.
  std::string Call() const;

private:
  int Count(const std::string& state) const;
  const int Key;
  FILE* Session = nullptr;
};

}  // namespace sentrova::testing
