#pragma once
// The databases the tests talk to, for real, on loopback:
//   - "PlatewiseLite": a SQLite file of this test process, through the SQLite ODBC driver;
//   - "PlatewisePG": the PostgreSQL server of the CTest fixture (postgres-fixture.sh),
//     or one this process starts for itself when run outside CTest
//     (tests/support/PostgresFixture.h).
// Both are data sources of an odbc.ini of this process (ODBCINI), each holding
// the table plates(id, plate, seen, note) with three rows:
//   1 ABC1234 3 NULL / 2 DEF5678 1 'second' / 3 GHI9012 0 'third'.
// PostgreSQL roles (TCP, passwords): platewise_alice / alice-pw (owner of the
// table), platewise_bob / bob-pw (may read it), platewise_odd /
// "p}w{d=x y!@(1)" (may read it), platewise_latin / "pässwörd€" (may read it),
// and roles whose names hold what ODBC's quoting is about, each with the
// password kNamesPassword (they may log in): "reader@host", "a[b]c",
// "x(y),z?*!", " padded ", "has=eq", "a}b{c", "{braced}"; and
// platewise_shadow_reset and platewise_shadow_ends / kShadowPassword, each the
// owner of a schema of its name (where it may make functions and views named
// as the server's own), and platewise_shadow_opens / kShadowPassword, the
// owner of the schema "platewise_shadow_opens, pg_catalog". MariaDB's server
// has the same users but " padded " (in its place "padded") and the three
// shadow roles.
// Two more data sources: "PlatewisePGStored", the same server with
// platewise_bob's log-in stored in the data source, as operators store one
// ("PlatewisePGAnsiStored" the same through psqlODBC's ANSI driver);
// "PlatewiseOther", whose driver is neither of the two (it cannot connect).
// And "PlatewiseLiteRenamed": the SQLite file through the SQLite driver's
// library under another file name (a link), which the driver look-up does not
// know as the SQLite driver; "PlatewisePGRenamed" the same for the PostgreSQL
// server and driver; "PlatewisePGUnbounded": the PostgreSQL server with
// entries that would have its driver receive every row of a result at once
// (UseDeclareFetch=0, Fetch=100000); "PlatewisePGSettings": the server with
// session settings of its own, which psqlODBC sets as it connects
// (kSettingsPostgresConnSettings: a list and a text with a quote and a
// backslash).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "database_service/DatabaseCommunicationTypes.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::dbsvc::dbtest {

inline constexpr const char* kLiteSource = "PlatewiseLite";
inline constexpr const char* kPostgresSource = "PlatewisePG";
inline constexpr const char* kOddPassword = "p}w{d=x y!@(1)";
inline constexpr const char* kNamesPassword = "names-pw";
inline constexpr const char* kShadowPassword = "shadow-pw";
inline constexpr const char* kLatinPassword = "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC";  // pässwörd€
inline constexpr const char* kPostgresStoredSource = "PlatewisePGStored";
inline constexpr const char* kPostgresAnsiStoredSource = "PlatewisePGAnsiStored";
inline constexpr const char* kStoredPassword = "bob-pw";
inline constexpr const char* kOtherDriverSource = "PlatewiseOther";
inline constexpr const char* kRenamedLiteSource = "PlatewiseLiteRenamed";
inline constexpr const char* kRenamedPostgresSource = "PlatewisePGRenamed";
inline constexpr const char* kUnboundedPostgresSource = "PlatewisePGUnbounded";
inline constexpr const char* kSettingsPostgresSource = "PlatewisePGSettings";
inline constexpr const char* kSettingsPostgresConnSettings =
    "SET search_path TO pg_catalog, public; SET application_name TO 'O''Brien\\reader'";

struct TestDataSources {
  std::string OdbcIni;   // the odbc.ini file ODBCINI names
  std::string LiteFile;  // the SQLite database file
  std::uint16_t PostgresPort = 0;
};

// Made on first use, for the whole process; sets ODBCINI before any ODBC call.
const TestDataSources& DataSources();

// Descriptors of this process open on the file: with SQLite, one per open
// connection to it.
std::size_t OpenHandlesOf(const std::string& file);

// While it lives, this process cannot write the file: its mode is read-only
// and, for a process that may write it all the same (root), it is immutable
// (FS_IMMUTABLE_FL). Made() is false when neither holds it (a file system
// without the flag, no right to set it). Both come off at its end.
class UnwritableFile {
public:
  explicit UnwritableFile(std::string file);
  ~UnwritableFile();
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;
  bool Made() const { return IsMade; }

private:
  std::string File;
  bool Immutable = false;
  bool IsMade = false;
};

// A test with the service's connection manager over the data sources above,
// made for it in a program folder of its own and freed after it.
class ManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    DataSources();
    platform::SetProgramFolder(Folder.Path.string());
    CreateDatabasePhysics();
  }
  void TearDown() override {
    FreeDatabasePhysics();
    platform::ResetProgramFolder();
  }

  sentrova::testing::TempFolder Folder;
};

}  // namespace sentrova::dbsvc::dbtest
