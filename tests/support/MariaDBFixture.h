#pragma once
// The throw-away MariaDB server of the database tests
// (tests/database_service/mariadb-fixture.sh): under CTest the fixture test
// dbsvc.MariaDBStart has started it and names its state file in
// PLATEWISE_TEST_MARIADB_STATE; a test executable run on its own starts one
// for itself on first use and stops it once every test has run
// (tests/support/ServerFixture.h).
//
// The server listens on 127.0.0.1 and takes passwords over TCP. It holds the
// database "lpr" (utf8mb4) with the table plates(id, plate, seen, note):
//   1 ABC1234 3 NULL / 2 DEF5678 1 'second' / 3 GHI9012 0 'third',
// and the empty database "lpr_archive". Its temporary files go to a folder
// of its own (@@tmpdir), inside the fixture's.
// Users, from 127.0.0.1: platewise_alice / alice-pw (all rights on both),
// platewise_odd / "p}w{d=x y!@(1)" (may read the table); "reader@host",
// "a[b]c", "x(y),z?*!", "has=eq", "a}b{c", "{braced}" and "padded", each with
// the password "names-pw" (may read the table).

#include <cstdint>
#include <string>

namespace sentrova::testing {

// The server's port; starts the server on the first call when no fixture
// state is given. Throws std::runtime_error when there is no server to be had.
// Call from the test thread.
std::uint16_t MariaDBFixturePort();

// An odbc.ini section that names the database "lpr" of the server on port
// through MariaDB's ODBC driver, as data source sourceName.
std::string MariaDBDataSource(const std::string& sourceName, std::uint16_t port);

}  // namespace sentrova::testing
