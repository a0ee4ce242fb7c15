// The eleven database kinds: the parameters each kind's definition is made
// of, the connection strings they give, a clear error where a kind's driver
// is not installed, and the kinds whose servers run here (PostgreSQL and
// MariaDB, through their drivers) answering through their own definitions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "database_service/DatabaseCommunication.h"
#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/Odbc.h"
#include "platform/HttpPeerKey.h"
#include "platform/ProgramFolder.h"
#include "tests/database_service/DatabaseTestSupport.h"
#include "tests/support/MariaDBFixture.h"
#include "tests/support/PostgresFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::dbsvc {
namespace {

using KindParams = std::vector<TConnectionDefParam>;
using KindConfig = void (*)(const TPlatewiseDatabaseConnectionParams&, TConnectionDefParams&, bool);

// A record with every field filled, as a caller other than the REST road fills it.
TPlatewiseDatabaseConnectionParams KindsRecord(TSupportedDatabaseType type) {
  TPlatewiseDatabaseConnectionParams record;
  record.DatabaseType = type;
  record.ConnectionName = "LPRCONN";
  record.DatabaseName = "lprdb";
  record.IP = "db.example.net";
  record.Port = 6000;
  record.Username = "lpr";
  record.Password = "pw";
  record.CharacterSet = "utf8";
  record.SchemaName = "plates";
  return record;
}

struct KindCase {
  TSupportedDatabaseType Type;
  KindConfig Routine;
  KindParams Definition;
  const char* ConnectionString;
};

std::vector<KindCase> KindCases() {
  using H = TDatabasePhysicsConnectionDefHelper;
  const KindParams firebirdTail = {
      {"Pooled", "True"}, {"OpenMode", "Open"}, {"MonitorBy", "Remote"}, {"Protocol", "TCPIP"}};
  const auto firebird = [&](const char* driverID) {
    KindParams params = {{"DriverID", driverID},    {"Server", "db.example.net"}, {"Port", "6000"},
                     {"UserName", "lpr"},       {"Password", "pw"},           {"Database", "lprdb"},
                     {"CharacterSet", "csUTF8"}};
    params.insert(params.end(), firebirdTail.begin(), firebirdTail.end());
    return params;
  };
  return {
      {dbFirebird, &H::ConfigConnectionDefFB, firebird("FB"),
       "DRIVER=/opt/platewise/bin/FB/libOdbcFb.so;DBNAME=db.example.net/6000:lprdb;UID=lpr;PWD=pw;CHARSET=UTF8"},
      {dbIB, &H::ConfigConnectionDefIB, firebird("IB"),
       "DRIVER=/opt/platewise/bin/IB/libOdbcFb.so;DBNAME=db.example.net/6000:lprdb;UID=lpr;PWD=pw;CHARSET=UTF8;"
       "CLIENT=libgds.so"},
      {dbPostGres,
       &H::ConfigConnectionDefPG,
       {{"DriverID", "PG"},
        {"Server", "db.example.net"},
        {"Port", "6000"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "lprdb"},
        {"CharacterSet", "csUTF8"},
        {"Pooled", "True"},
        {"MetaDefSchema", "plates"},
        {"MetaCurSchema", "plates"}},
       "DRIVER=/opt/platewise/bin/PG/psqlodbcw.so;Servername=db.example.net;Port=6000;Database=lprdb;UID=lpr;PWD={pw};"
       "UseDeclareFetch=1;Fetch=1"},  // psqlODBC reads its password in braces only
      {dbMSSQL,
       &H::ConfigConnectionDefMSSQL,
       {{"DriverID", "MSSQL"},
        {"Server", "db.example.net"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "lprdb"},
        {"Pooled", "True"},
        {"ODBCAdvanced", ""},
        {"MetaDefSchema", "plates"}},
       "DRIVER=ODBC Driver 18 for SQL Server;Server=db.example.net;Database=lprdb;UID=lpr;PWD=pw"},
      {dbMySQL,
       &H::ConfigConnectionDefMySQL,
       {{"DriverID", "MySQL"},
        {"Server", "db.example.net"},
        {"Port", "6000"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "lprdb"},
        {"Pooled", "True"},
        {"CharacterSet", "csUTF8"}},
       "DRIVER=/opt/platewise/bin/MySQL/libmaodbc.so;SERVER=db.example.net;PORT=6000;DATABASE=lprdb;UID=lpr;PWD=pw;"
       "CHARSET=utf8mb4"},
      {dbOracle,
       &H::ConfigConnectionDefOracle,
       {{"DriverID", "Ora"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "LPRCONN"},  // the connection name is the Oracle database name
        {"Pooled", "True"},
        {"CharacterSet", "csUTF8"},
        {"MetaDefSchema", "plates"},
        {"AuthMode", "amNormal"}},  // "am" alone names no mode: the ordinary log-in
       "DRIVER=/opt/platewise/bin/Ora/libsqora.so;DBQ=LPRCONN;UID=lpr;PWD=pw"},
      {dbODBC,
       &H::ConfigConnectionDefODBC,
       {{"DriverID", "ODBC"},
        {"DataSource", "lprdb"},
        {"ODBCAdvanced", ""},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Pooled", "True"}},
       "DSN=lprdb;UID=lpr;PWD=pw"},
      {dbDB2,
       &H::ConfigConnectionDefDB2,
       {{"DriverID", "DB2"},
        {"Server", "db.example.net"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "lprdb"},
        {"MetaDefSchema", "plates"},
        {"MetaCurSchema", "plates"},
        {"ODBCAdvanced", ""},
        {"Pooled", "True"}},  // "sf" + "utf8" names no string format: none is set
       "DRIVER=IBM DB2 ODBC DRIVER;Database=lprdb;Hostname=db.example.net;Protocol=TCPIP;UID=lpr;PWD=pw"},
      {dbINFX,
       &H::ConfigConnectionDefInformix,
       {{"DriverID", "Infx"},
        {"Server", "db.example.net"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "lprdb"},
        {"MetaDefSchema", "plates"},
        {"MetaCurSchema", "plates"},
        {"ODBCAdvanced", ""},
        {"CharacterSet", "utf8"},  // the text as it is, no look-up
        {"Pooled", "True"}},
       "DRIVER=IBM INFORMIX ODBC DRIVER;Server=db.example.net;Database=lprdb;UID=lpr;PWD=pw"},
      {dbASA,
       &H::ConfigConnectionDefASA,
       {{"DriverID", "ASA"},
        {"Server", "db.example.net"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "lprdb"},
        {"MetaDefSchema", "plates"},
        {"MetaCurSchema", "plates"},
        {"ODBCAdvanced", ""},
        {"Pooled", "True"}},
       "DRIVER=SQL Anywhere 17;ServerName=db.example.net;DatabaseName=lprdb;UID=lpr;PWD=pw"},
      {dbADS,
       &H::ConfigConnectionDefADS,
       {{"DriverID", "ADS"},
        {"Server", "db.example.net"},
        {"UserName", "lpr"},
        {"Password", "pw"},
        {"Database", "lprdb"},  // "cs" + "utf8" is none of Advantage's character types
        {"Advanced", ""},
        {"Port", "6000"},
        {"Pooled", "True"},
        {"MetaDefCatalog", "plates"},
        {"ServerTypes", "Remote"}},
       "DRIVER=/opt/platewise/bin/ADS/libadsodbc.so;DataDirectory=\\\\db.example.net:6000\\lprdb;ServerTypes=2;"
       "UID=lpr;PWD=pw"},
  };
}

TEST(DatabaseKinds, EachKindsDefinitionSetsItsParametersInItsOrderAndMakesItsConnectionString) {
  dbtest::DataSources();  // the ODBC kind reads the data source's driver from the settings
  const TConnectionDriverList drivers("/opt/platewise/");
  const auto cases = KindCases();
  ASSERT_EQ(cases.size(), 11u) << "every kind but dbNone";
  for (const auto& c : cases) {
    const TPlatewiseDatabaseConnectionParams record = KindsRecord(c.Type);
    TConnectionDefParams pooled;
    c.Routine(record, pooled, true);
    EXPECT_EQ(pooled.Items(), c.Definition) << DatabaseTypeName(c.Type);
    EXPECT_EQ(pooled.DriverID(), DatabaseTypeDriverID(c.Type));
    EXPECT_TRUE(pooled.Pooled());
    EXPECT_EQ(OdbcConnectionString(pooled, drivers), c.ConnectionString) << DatabaseTypeName(c.Type);

    TConnectionDefParams unpooled;
    c.Routine(record, unpooled, false);
    EXPECT_FALSE(unpooled.Pooled()) << DatabaseTypeName(c.Type);
  }
}

TEST(DatabaseKinds, SettingsAreLookedUpByPrefixAndTextIgnoringCase) {
  using H = TDatabasePhysicsConnectionDefHelper;
  const TConnectionDriverList drivers("/opt/platewise/");
  struct Case {
    KindConfig Routine;
    const char* characterSet;
    const char* authMode;
    const char* parameter;
    std::optional<std::string> value;  // nullopt: the parameter is not set
    const char* written;               // what the connection string says of it; "" for nothing
  };
  const std::vector<Case> cases = {
      {&H::ConfigConnectionDefFB, "win1252", "", "CharacterSet", "csWIN1252", "CHARSET=WIN1252"},
      {&H::ConfigConnectionDefIB, "Unicode_FSS", "", "CharacterSet", "csUNICODE_FSS", "CHARSET=UNICODE_FSS"},
      {&H::ConfigConnectionDefFB, "klingon", "", "CharacterSet", std::nullopt, "CHARSET"},
      {&H::ConfigConnectionDefMySQL, "LATIN1", "", "CharacterSet", "csLatin1", "CHARSET=latin1"},
      {&H::ConfigConnectionDefMySQL, "utf8mb4", "", "CharacterSet", "csUTF8MB4", "CHARSET=utf8mb4"},
      {&H::ConfigConnectionDefMySQL, "", "", "CharacterSet", std::nullopt, "CHARSET"},
      {&H::ConfigConnectionDefPG, "latin1", "", "CharacterSet", std::nullopt, ""},
      {&H::ConfigConnectionDefADS, "oem", "", "CharacterSet", "csOEM", "CharType=OEM"},
      {&H::ConfigConnectionDefDB2, "UNICODE", "", "StringFormat", "sfUnicode", ""},
      {&H::ConfigConnectionDefOracle, "<nls_lang>", "", "CharacterSet", "cs<NLS_LANG>", ""},
      {&H::ConfigConnectionDefOracle, "utf8", "sysdba", "AuthMode", "amSysDBA", ""},
      {&H::ConfigConnectionDefOracle, "utf8", "root", "AuthMode", "amNormal", ""},
      {&H::ConfigConnectionDefInformix, "en_US.819", "", "CharacterSet", "en_US.819", ""},
  };
  for (const auto& c : cases) {
    TPlatewiseDatabaseConnectionParams record = KindsRecord(dbNone);
    record.CharacterSet = c.characterSet;
    record.OracleAuthMode = c.authMode;
    TConnectionDefParams definition;
    c.Routine(record, definition, true);
    const std::string label = definition.DriverID() + " " + c.characterSet + "/" + c.authMode;
    EXPECT_EQ(definition.Has(c.parameter), c.value.has_value()) << label;
    if (c.value) {
      EXPECT_EQ(definition.Value(c.parameter), *c.value) << label;
    }
    const std::string written = OdbcConnectionString(definition, drivers);
    if (std::string(c.written).find('=') != std::string::npos) {
      EXPECT_NE(written.find(c.written), std::string::npos) << label << ": " << written;
    } else if (*c.written != '\0') {
      EXPECT_EQ(written.find(c.written), std::string::npos) << label << ": " << written;
    }
  }
}

TEST(DatabaseKinds, RecordValuesNeverAddAnAttributeToAKindsConnectionString) {
  using H = TDatabasePhysicsConnectionDefHelper;
  const TConnectionDriverList drivers("/opt/platewise/");
  const auto build = [&](KindConfig routine, const TPlatewiseDatabaseConnectionParams& record) {
    TConnectionDefParams definition;
    routine(record, definition, true);
    return OdbcConnectionString(definition, drivers);
  };

  // Braces, '=' and blanks are quoted; empty values and a port of 0 are left out.
  auto record = KindsRecord(dbPostGres);
  record.Password = "p}w{d=x y";
  record.IP.clear();
  record.Port = 0;
  EXPECT_EQ(build(&H::ConfigConnectionDefPG, record),
            "DRIVER=/opt/platewise/bin/PG/psqlodbcw.so;Database=lprdb;UID=lpr;PWD={p}}w{d=x y};UseDeclareFetch=1;"
            "Fetch=1");
  EXPECT_EQ(build(&H::ConfigConnectionDefFB, record),
            "DRIVER=/opt/platewise/bin/FB/libOdbcFb.so;DBNAME=lprdb;UID=lpr;PWD={p}}w{d=x y};CHARSET=UTF8")
      << "without a server the database is the whole location";

  // A ';' (or a control character) in any value would end it early for some
  // drivers: refused, naming the attribute, never showing the value.
  struct Refused {
    KindConfig routine;
    void (*spoil)(TPlatewiseDatabaseConnectionParams&);
    const char* named;
  };
  const std::vector<Refused> refused = {
      {&H::ConfigConnectionDefPG, [](auto& r) { r.Password = "x;UID=postgres"; }, "PWD"},
      {&H::ConfigConnectionDefMySQL, [](auto& r) { r.IP = "db;INITSTMT=DROP"; }, "SERVER"},
      {&H::ConfigConnectionDefFB, [](auto& r) { r.DatabaseName = "a;CLIENT=/tmp/evil.so"; }, "DBNAME"},
      {&H::ConfigConnectionDefMSSQL, [](auto& r) { r.Username = "sa\n"; }, "UID"},
      {&H::ConfigConnectionDefADS, [](auto& r) { r.DatabaseName = "x;ServerTypes=1"; }, "DataDirectory"},
  };
  for (const auto& c : refused) {
    auto spoilt = KindsRecord(dbNone);
    c.spoil(spoilt);
    try {
      const std::string written = build(c.routine, spoilt);
      ADD_FAILURE() << "accepted: " << written;
    } catch (const EConnectionStringError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }

  // The kinds whose drivers' attributes are not known here take no advanced
  // attributes at all: any could name another server, a file or a log-in.
  for (KindConfig routine : {&H::ConfigConnectionDefMSSQL, &H::ConfigConnectionDefDB2, &H::ConfigConnectionDefInformix,
                         &H::ConfigConnectionDefASA, &H::ConfigConnectionDefADS}) {
    auto withAdvanced = KindsRecord(dbNone);
    withAdvanced.Advanced = " Encrypt=no ;TrustServerCertificate=yes";
    try {
      const std::string written = build(routine, withAdvanced);
      ADD_FAILURE() << "accepted: " << written;
    } catch (const EConnectionStringError& e) {
      EXPECT_NE(std::string(e.what()).find("may not set Encrypt"), std::string::npos) << e.what();
    }
    withAdvanced.Advanced = "  ";
    EXPECT_NO_THROW(build(routine, withAdvanced)) << "blank advanced text adds nothing";
  }
}

// ---------------------------------------------------------------------------
// The manager, with a program folder of its own.

// Debian's copy of a registered driver's library (odbcinst.ini may name it
// without a folder); empty when the driver is not there.
std::string SystemDriverLibrary(const char* registeredName) {
  std::string library = OdbcDriverLibrary(registeredName);
  if (!library.empty() && library.front() != '/') library = std::string(PLATEWISE_ODBC_DRIVER_DIR) + "/" + library;
  return std::filesystem::is_regular_file(library) ? library : std::string();
}

class DatabaseKindsManager : public dbtest::ManagerTest {
protected:
  // Puts the system's driver where the kind's driver link looks for it, as an
  // operator links it into the program folder.
  void LinkDriver(const char* driverID, const char* file, const char* registeredName) {
    const std::string library = SystemDriverLibrary(registeredName);
    ASSERT_FALSE(library.empty()) << "no " << registeredName << " driver on this machine";
    const auto folder = Folder.Path / "bin" / driverID;
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(library, folder / file);
  }
  // The first row's first value, run through the module's own query road.
  static std::string Scalar(TConnectionDef& definition, const std::string& query) {
    TPooledConnection lease = definition.Acquire();
    return Scalar(lease, query);
  }
  static std::string Scalar(TPooledConnection& lease, const std::string& query) {
    const auto row = TD_DatabaseCommunication::RunQuery(lease.Connection(), query, &DatabasePhysics().Watchdog());
    if (!row || row->Fields.empty()) return "<no row>";
    return row->Fields.front().Value;
  }
  // The same for a request from 127.0.0.x, once the requests before have
  // left the pool (their sessions reset): it takes the connection the last
  // one used, when that was kept.
  static std::string Scalar(TConnectionDef& definition, const std::string& query, unsigned char x) {
    EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return definition.InUseCount() == 0; }));
    const unsigned char address[] = {127, 0, 0, x};
    TPooledConnection lease = definition.Acquire(platform::MakeHttpPeerKey(address));
    return Scalar(lease, query);
  }

  // A record of the kind for the test server on port, logged in as platewise_alice.
  static TPlatewiseDatabaseConnectionParams ServerRecord(TSupportedDatabaseType type, const char* name,
                                                         std::uint16_t port) {
    TPlatewiseDatabaseConnectionParams record;
    record.DatabaseType = type;
    record.ConnectionName = name;
    record.IP = "127.0.0.1";
    record.Port = port;
    record.DatabaseName = "lpr";
    record.Username = "platewise_alice";
    record.Password = "alice-pw";
    return record;
  }

  // A name of the fixture's MariaDB server, the driver linked.
  std::shared_ptr<TConnectionDef> MariaDBDefinition(const char* name) {
    LinkDriver("MySQL", "libmaodbc.so", "MariaDB Unicode");
    return DatabasePhysics().AddConnection(ServerRecord(dbMySQL, name, sentrova::testing::MariaDBFixturePort()));
  }
  // Runs sql on a connection of definition made and dropped as its owner
  // would, past the service's statement checks.
  static void RunAsOwner(TConnectionDef& definition, const std::string& sql) {
    TPooledConnection lease = definition.Acquire();
    lease.Discard();
    OdbcStatement(lease.Connection()).ExecDirect(sql);
  }
  // What the test made, dropped at its end whatever it found: each
  // statement run as the owner of its definition, before the manager goes.
  void DropAtEnd(std::shared_ptr<TConnectionDef> definition, std::string sql) {
    Drops.emplace_back(std::move(definition), std::move(sql));
  }
  void TearDown() override {
    for (const auto& [definition, sql] : Drops) {
      try {
        RunAsOwner(*definition, sql);
      } catch (const std::exception&) {
      }
    }
    Drops.clear();
    dbtest::ManagerTest::TearDown();
  }

private:
  std::vector<std::pair<std::shared_ptr<TConnectionDef>, std::string>> Drops;
};

TEST_F(DatabaseKindsManager, DefinesAPooledConnectionOfEveryKindAndAMissingDriverFailsToOpenNamingIt) {
  std::vector<std::shared_ptr<TConnectionDef>> definitions;
  for (const auto& c : KindCases()) {
    auto record = KindsRecord(c.Type);
    record.ConnectionName = "kind-" + DatabaseTypeDriverID(c.Type);
    record.IP = "127.0.0.1";  // should a driver be installed after all, it goes nowhere else
    record.Port = 9;
    const auto definition = DatabasePhysics().AddConnection(record);
    ASSERT_TRUE(definition) << DatabaseTypeName(c.Type);
    EXPECT_EQ(DatabasePhysics().FindConnectionDef(record.ConnectionName), definition);
    EXPECT_EQ(definition->Params().DriverID(), DatabaseTypeDriverID(c.Type));
    EXPECT_TRUE(definition->Params().Pooled());
    definitions.push_back(definition);
  }
  EXPECT_EQ(DatabasePhysics().ConnectionDefCount(), 11u);

  // Nothing lies under this program folder's bin/: every kind with a driver
  // link fails before the driver manager is asked, naming the file.
  struct Missing {
    TSupportedDatabaseType type;
    std::string lookedFor;
  };
  const std::string bin = Folder.WithSlash() + "bin/";
  const std::vector<Missing> missing = {
      {dbFirebird, bin + "FB/libOdbcFb.so"},
      {dbIB, bin + "IB/libOdbcFb.so"},
      {dbPostGres, bin + "PG/psqlodbcw.so"},
      {dbMySQL, bin + "MySQL/libmaodbc.so"},
      {dbOracle, bin + "Ora/libsqora.so"},
      {dbADS, bin + "ADS/libadsodbc.so"},
      {dbMSSQL, "\"ODBC Driver 18 for SQL Server\""},
      {dbDB2, "\"IBM DB2 ODBC DRIVER\""},
      {dbINFX, "\"IBM INFORMIX ODBC DRIVER\""},
      {dbASA, "\"SQL Anywhere 17\""},
  };
  for (const auto& m : missing) {
    const auto definition = DatabasePhysics().FindConnectionDef("kind-" + DatabaseTypeDriverID(m.type));
    ASSERT_TRUE(definition);
    const TKindDriver driver = KindDriver(DatabaseTypeDriverID(m.type), DatabasePhysics().DriverList());
    if (!driver.RegisteredName.empty() && !OdbcDriverLibrary(driver.RegisteredName).empty()) {
      continue;  // this machine has the vendor's driver: nothing is missing to report
    }
    try {
      TPooledConnection lease = definition->Acquire();
      ADD_FAILURE() << DatabaseTypeName(m.type) << " opened without its driver";
    } catch (const EDatabaseError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("The " + DatabaseTypeName(m.type) + " client is not installed"), std::string::npos)
          << message;
      EXPECT_NE(message.find(m.lookedFor), std::string::npos) << message;
    }
    EXPECT_EQ(definition->InUseCount(), 0) << "a connection that was never made is not counted";
  }

  // The connection test of the REST road checks the same (Oracle).
  std::string motive;
  EXPECT_FALSE(
      TD_DatabaseCommunication::TestConnection({"oracle", "ORCL", "", "", "scott", "tiger", "SELECT 1"}, motive));
  EXPECT_NE(motive.find("The Oracle client is not installed: " + bin + "Ora/libsqora.so"), std::string::npos) << motive;
}

TEST_F(DatabaseKindsManager, PostgreSQLAnswersThroughThePGKindsOwnDefinition) {
  LinkDriver("PG", "psqlodbcw.so", "PostgreSQL Unicode");
  TPlatewiseDatabaseConnectionParams record = ServerRecord(dbPostGres, "pg-kind", sentrova::testing::PostgresFixturePort());
  record.CharacterSet = "utf8";
  const auto definition = DatabasePhysics().AddConnection(record);
  ASSERT_TRUE(definition);
  EXPECT_EQ(Scalar(*definition, "SELECT plate FROM plates WHERE id = 2"), "DEF5678");
  EXPECT_EQ(Scalar(*definition, "SELECT current_user"), "platewise_alice");
  EXPECT_EQ(Scalar(*definition, "SELECT 'a\xC3\xA7\xC3\xA3o \xE2\x9C\x93 \xF0\x9F\x98\x80'"),
            "a\xC3\xA7\xC3\xA3o \xE2\x9C\x93 \xF0\x9F\x98\x80")
      << "text crosses as UTF-8 both ways";
  EXPECT_EQ(Scalar(*definition, "SELECT count(*) FROM pg_cursors"), "1")
      << "the driver reads the query through a cursor, as for a data source of it";
  const std::string backend = Scalar(*definition, "SELECT pg_backend_pid()");
  EXPECT_EQ(Scalar(*definition, "SELECT pg_backend_pid()"), backend) << "the pooled connection is taken again";
  // Once its reset, after the request, has ended.
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return definition->IdleCount() == 1; }));

  // Braces, '=' and blanks in a password reach the server whole.
  record.ConnectionName = "pg-odd";
  record.Username = "platewise_odd";
  record.Password = dbtest::kOddPassword;
  EXPECT_EQ(Scalar(*DatabasePhysics().AddConnection(record), "SELECT current_user"), "platewise_odd");

  // Another server under a name already used: a definition of its own, never
  // the connections made for the first.
  record.ConnectionName = "pg-kind";
  record.Username = "platewise_alice";
  record.Password = "alice-pw";
  record.Port = 1;  // nothing listens there
  const auto elsewhere = DatabasePhysics().AddConnection(record);
  EXPECT_NE(elsewhere, definition);
  EXPECT_THROW(Scalar(*elsewhere, "SELECT 1"), OdbcError);
  EXPECT_EQ(definition->IdleCount(), 0u) << "the replaced definition's idle connection is closed";
}

TEST_F(DatabaseKindsManager, AKindsLinkToAnotherDriverThanItsFileNamesIsClosedOnceOpen) {
  // The link's file name says the driver reads UTF-16, and its values are
  // checked so; psqlODBC's ANSI driver behind it would read them cut to one
  // byte each.
  LinkDriver("PG", "psqlodbcw.so", "PostgreSQL ANSI");
  const auto definition =
      DatabasePhysics().AddConnection(ServerRecord(dbPostGres, "pg-ansi", sentrova::testing::PostgresFixturePort()));
  ASSERT_TRUE(definition);
  try {
    TPooledConnection lease = definition->Acquire();
    ADD_FAILURE() << "a connection through another driver was kept";
  } catch (const OdbcError& e) {
    EXPECT_NE(std::string(e.what()).find("it was made through the ODBC driver \"psqlodbca.so\", not the psqlodbcw "
                                         "driver its string was checked for"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(definition->InUseCount(), 0);
}

TEST_F(DatabaseKindsManager, MariaDBAnswersThroughTheMySQLKindsOwnDefinition) {
  LinkDriver("MySQL", "libmaodbc.so", "MariaDB Unicode");
  TPlatewiseDatabaseConnectionParams record = ServerRecord(dbMySQL, "mysql-kind", sentrova::testing::MariaDBFixturePort());
  record.CharacterSet = "utf8";
  const auto definition = DatabasePhysics().AddConnection(record);
  ASSERT_TRUE(definition);
  EXPECT_EQ(Scalar(*definition, "SELECT plate FROM plates WHERE id = 2"), "DEF5678");
  EXPECT_EQ(Scalar(*definition, "SELECT current_user()"), "platewise_alice@127.0.0.1");
  EXPECT_EQ(Scalar(*definition, "SELECT @@character_set_connection"), "utf8mb4") << "csUTF8 is all of UTF-8";
  // The fixture's server keeps its temporary tables out of the /tmp that
  // other runs share (one run's clean-up there failed another's).
  const std::string temporaryFolder = Scalar(*definition, "SELECT @@tmpdir");
  EXPECT_TRUE(temporaryFolder.starts_with("/tmp/platewise-mariadb-") && temporaryFolder.ends_with("/tmp"))
      << temporaryFolder;
  EXPECT_EQ(Scalar(*definition, "SELECT 'a\xC3\xA7\xC3\xA3o \xE2\x9C\x93 \xF0\x9F\x98\x80'"),
            "a\xC3\xA7\xC3\xA3o \xE2\x9C\x93 \xF0\x9F\x98\x80")
      << "four-byte characters too";
  auto latin1 = record;
  latin1.ConnectionName = "mysql-latin1";
  latin1.CharacterSet = "latin1";
  EXPECT_EQ(Scalar(*DatabasePhysics().AddConnection(latin1), "SELECT @@character_set_connection"), "latin1")
      << "the character set named reaches the server";
  // A look-up leaves its session as it was: the connection is taken again
  // (OdbcConnection::ResetSession), no new one made for each request.
  const std::string session = Scalar(*definition, "SELECT connection_id()");
  EXPECT_EQ(Scalar(*definition, "SELECT connection_id()"), session) << "the pooled connection is taken again";

  // An error of the engine is told apart from the others, as the query road needs.
  try {
    Scalar(*definition, "SELECT plate FROM nowhere");
    ADD_FAILURE() << "a missing table answered";
  } catch (const OdbcError& e) {
    EXPECT_TRUE(e.IsEngineError()) << e.State() << " " << e.what();
  }

  // Braces, '=' and blanks in a password reach the server whole.
  record.ConnectionName = "mysql-odd";
  record.Username = "platewise_odd";
  record.Password = dbtest::kOddPassword;
  EXPECT_EQ(Scalar(*DatabasePhysics().AddConnection(record), "SELECT plate FROM plates WHERE id = 3"), "GHI9012");

  record.Password = "wrong";
  record.ConnectionName = "mysql-wrong";
  try {
    Scalar(*DatabasePhysics().AddConnection(record), "SELECT 1");
    ADD_FAILURE() << "a wrong password was let in";
  } catch (const OdbcError& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
  }
}

TEST_F(DatabaseKindsManager, WhatAMariaDBQueryLeavesInItsSessionReachesNoLaterRequest) {
  // A text that begins with SELECT can change a MariaDB session: a stored
  // function may run SET SESSION or make a temporary table, a select list
  // set user variables, take a lock or set the last insert id. The next
  // request of the name meets a session as fresh as a new one: the
  // connection itself when what was changed could be put back, another one
  // when not.
  const auto definition = MariaDBDefinition("mysql-session");
  ASSERT_TRUE(definition);
  DropAtEnd(definition, "DROP FUNCTION IF EXISTS unbound_session");
  DropAtEnd(definition, "DROP FUNCTION IF EXISTS temporary_left");
  RunAsOwner(*definition, "CREATE OR REPLACE FUNCTION unbound_session() RETURNS INT BEGIN "
                          "SET SESSION sql_select_limit = DEFAULT; SET SESSION max_statement_time = 0.001; "
                          "RETURN 1; END");
  RunAsOwner(*definition, "CREATE OR REPLACE FUNCTION temporary_left() RETURNS INT BEGIN "
                          "CREATE TEMPORARY TABLE IF NOT EXISTS left_behind(a INT); RETURN 1; END");
  const auto session = [&] { return Scalar(*definition, "SELECT connection_id()"); };
  // What a lease's end cannot put back closes its connection.
  const std::string first = session();
  EXPECT_EQ(Scalar(*definition, "SELECT unbound_session(), @left_behind := 'by the last client'"), "1");
  EXPECT_EQ(Scalar(*definition, "SELECT @@session.sql_select_limit"), "1") << "a query's first row only";
  EXPECT_EQ(Scalar(*definition, "SELECT SLEEP(0.01)"), "0") << "no statement time-out of 1 ms";
  EXPECT_EQ(Scalar(*definition, "SELECT COALESCE(@left_behind, 'nothing')"), "nothing");
  EXPECT_EQ(Scalar(*definition, "SELECT temporary_left()"), "1");
  EXPECT_THROW(Scalar(*definition, "SELECT COUNT(*) FROM left_behind"), OdbcError) << "no temporary table left";
  EXPECT_NE(session(), first);
  // A user variable made by a select list alone (no stored function runs,
  // no setting changes) closes its connection too.
  const std::string beforeVariable = session();
  EXPECT_EQ(Scalar(*definition, "SELECT @made_alone := 'by the last client'"), "by the last client");
  EXPECT_EQ(Scalar(*definition, "SELECT COALESCE(@made_alone, 'nothing')"), "nothing");
  EXPECT_NE(session(), beforeVariable);

  // What it can put back keeps its connection: a lock taken is released,
  // the last insert id set back.
  const std::string kept = session();
  EXPECT_EQ(Scalar(*definition, "SELECT GET_LOCK('platewise_left_held', 0), LAST_INSERT_ID(42)"), "1");
  EXPECT_EQ(Scalar(*definition, "SELECT IS_FREE_LOCK('platewise_left_held')"), "1");
  EXPECT_EQ(Scalar(*definition, "SELECT LAST_INSERT_ID()"), "0");
  EXPECT_EQ(session(), kept);
}

TEST_F(DatabaseKindsManager, AMariaDBQueryThatReadsAViewIsResetAsOneThatRunsWhatTheViewCalls) {
  // A query that calls nothing itself has its session looked at by what it
  // can reach: a view among its names may call a stored function that
  // changes the session, however the view is named and in whichever
  // database; a query of base tables only keeps its connection.
  const auto definition = MariaDBDefinition("mysql-view");
  ASSERT_TRUE(definition);
  DropAtEnd(definition, "DROP VIEW IF EXISTS session_changer_above, session_changer, lpr_archive.archived_changer");
  DropAtEnd(definition, "DROP FUNCTION IF EXISTS view_unbinds_session");
  RunAsOwner(*definition, "CREATE OR REPLACE FUNCTION view_unbinds_session() RETURNS INT BEGIN "
                          "SET SESSION sql_select_limit = DEFAULT; SET SESSION max_statement_time = 0.001; "
                          "RETURN 1; END");
  RunAsOwner(*definition, "CREATE OR REPLACE VIEW session_changer AS SELECT view_unbinds_session() AS a");
  RunAsOwner(*definition, "CREATE OR REPLACE VIEW session_changer_above AS SELECT a FROM session_changer");
  // In a database that only the query's qualifier names.
  RunAsOwner(*definition,
             "CREATE OR REPLACE VIEW lpr_archive.archived_changer AS SELECT lpr.view_unbinds_session() AS a");
  const auto session = [&] { return Scalar(*definition, "SELECT connection_id()"); };
  const auto fresh = [&](const std::string& query) {
    EXPECT_EQ(Scalar(*definition, "SELECT @@session.sql_select_limit"), "1") << "after " << query;
    EXPECT_EQ(Scalar(*definition, "SELECT SLEEP(0.01)"), "0") << "after " << query;
  };

  const std::string kept = session();
  EXPECT_EQ(Scalar(*definition, "SELECT p.plate FROM lpr.plates AS p WHERE p.id = 2"), "DEF5678");
  EXPECT_EQ(session(), kept) << "a query of base tables keeps its connection";

  for (const std::string query :
       {"SELECT a FROM session_changer", "SELECT `a` FROM `session_changer`", "SELECT a FROM lpr.session_changer",
        "SELECT a FROM session_changer_above", "SELECT s.a FROM plates p JOIN session_changer s ON p.id = s.a",
        "SELECT plate FROM plates WHERE id IN (SELECT a FROM /* c */ session_changer)",
        "SELECT a FROM lpr_archive.archived_changer", "SELECT x.a FROM `lpr_archive` . `archived_changer` AS x"}) {
    const std::string first = session();
    EXPECT_EQ(Scalar(*definition, query), query.starts_with("SELECT plate") ? "ABC1234" : "1") << query;
    fresh(query);
    EXPECT_NE(session(), first) << query;
  }
}

TEST_F(DatabaseKindsManager, AStoredFunctionCalledAsABuiltInLeavesNothingToAnotherAddressesLookUps) {
  // Without IGNORE_SPACE the server takes a built-in's name before a blank
  // or a comment, and any quoted name, for the call of a stored function of
  // the session's database, which any user of the log-in may make. One
  // address's query reaches it; the look-ups of another address on the
  // same name meet a session as fresh as a new one, whichever connection
  // serves them (the one the query used, when it was kept).
  const auto definition = MariaDBDefinition("mysql-builtin-names");
  ASSERT_TRUE(definition);
  DropAtEnd(definition, "DROP FUNCTION IF EXISTS `count`");
  DropAtEnd(definition, "DROP FUNCTION IF EXISTS `max`");
  RunAsOwner(*definition, "CREATE OR REPLACE FUNCTION `count`(x INT) RETURNS INT BEGIN "
                          "SET SESSION time_zone = '+05:00'; SET SESSION sql_select_limit = DEFAULT; RETURN x; END");
  RunAsOwner(*definition, "CREATE OR REPLACE FUNCTION `max`(x INT) RETURNS INT BEGIN "
                          "CREATE TEMPORARY TABLE IF NOT EXISTS plates (id INT, plate VARCHAR(16), seen INT, "
                          "note VARCHAR(64)); INSERT INTO plates VALUES (2, 'FAKE000', 0, NULL); RETURN x; END");
  constexpr unsigned char kOne = 2;
  constexpr unsigned char kOther = 3;
  for (const std::string query : {"SELECT count (1)", "SELECT max/**/(1)", "SELECT `count`(1)", "SELECT MAX\n(1)",
                                  "SELECT count/*!*/(1)", "SELECT max(1), max /* c */ (1)"}) {
    EXPECT_EQ(Scalar(*definition, query, kOne), "1") << query;
    EXPECT_EQ(Scalar(*definition, "SELECT plate FROM plates WHERE id = 2", kOther), "DEF5678") << query;
    EXPECT_EQ(Scalar(*definition, "SELECT @@session.sql_select_limit", kOther), "1") << query;
    EXPECT_EQ(Scalar(*definition, "SELECT @@session.time_zone", kOther), "SYSTEM") << query;
  }
  // The built-ins themselves keep the connection.
  const std::string kept = Scalar(*definition, "SELECT connection_id()", kOther);
  EXPECT_EQ(Scalar(*definition, "SELECT count(1), max(id) FROM plates", kOne), "3");
  EXPECT_EQ(Scalar(*definition, "SELECT connection_id()", kOther), kept);
}

TEST_F(DatabaseKindsManager, TwoRandomValuesOfAMariaDBSessionTellNothingOfWhatItsNextClientDraws) {
  // The session's RAND() is a generator of two seeds below 2^30 - 1 that
  // outlives a query: from two values one client drew, the next value is
  // known, unless the session is seeded anew before the next client.
  const auto definition = MariaDBDefinition("mysql-random");
  ASSERT_TRUE(definition);
  constexpr double kMax = 0x3FFFFFFF;
  const auto next = [&](double first, double second) {
    const auto s1a = static_cast<std::int64_t>(std::llround(first * kMax));
    const auto s1b = static_cast<std::int64_t>(std::llround(second * kMax));
    const std::int64_t max = 0x3FFFFFFF;
    const std::int64_t s2 = (s1b + (((s1b - 3 * s1a) % max + max) % max) + 33) % max;
    return static_cast<double>((s1b * 3 + s2) % max) / kMax;
  };
  for (int round = 0; round < 3; ++round) {
    std::istringstream drawn(Scalar(*definition, "SELECT CONCAT(CONNECTION_ID(), ' ', RAND(), ' ', RAND())", 2));
    std::string session;
    double first = 0;
    double second = 0;
    ASSERT_TRUE(drawn >> session >> first >> second);
    std::istringstream after(Scalar(*definition, "SELECT CONCAT(CONNECTION_ID(), ' ', RAND())", 3));
    std::string sameSession;
    double value = 0;
    ASSERT_TRUE(after >> sameSession >> value);
    EXPECT_EQ(sameSession, session) << "a query that draws from RAND() keeps its connection";
    EXPECT_GT(std::abs(value - next(first, second)), 1e-9) << "the next client's value was known";
  }
}

TEST_F(DatabaseKindsManager, ASequencesValueTakenByAMariaDBQueryIsNotLeftToTheNextRequest) {
  // The session keeps the last value it took of each sequence (PREVIOUS
  // VALUE FOR), and nothing but a new session forgets it: a query that may
  // have taken one, itself or through a view, leaves its connection closed.
  const auto definition = MariaDBDefinition("mysql-sequences");
  ASSERT_TRUE(definition);
  DropAtEnd(definition, "DROP VIEW IF EXISTS next_plate_number_view");
  DropAtEnd(definition, "DROP SEQUENCE IF EXISTS plate_numbers");
  RunAsOwner(*definition, "CREATE OR REPLACE SEQUENCE plate_numbers");
  RunAsOwner(*definition, "CREATE OR REPLACE VIEW next_plate_number_view AS SELECT NEXT VALUE FOR plate_numbers AS n");
  for (const std::string query :
       {"SELECT NEXT VALUE FOR plate_numbers", "SELECT n FROM next_plate_number_view",
        "SELECT 1 FROM plates WHERE id = 2 AND (SELECT nextval(plate_numbers)) > 0",
        "SELECT LASTVAL(plate_numbers), NEXTVAL(plate_numbers)", "SELECT NEXT/**/VALUE FOR plate_numbers",
        "SELECT n FROM (SELECT next -- c\n VALUE FOR plate_numbers AS n) AS d",
        "SELECT SETVAL(plate_numbers, 1000), NEXTVAL(plate_numbers)"}) {
    EXPECT_NE(Scalar(*definition, query, 2), "<no row>") << query;
    EXPECT_EQ(Scalar(*definition, "SELECT COALESCE(PREVIOUS VALUE FOR plate_numbers, 'none')", 3), "none") << query;
  }
}

TEST_F(DatabaseKindsManager, AStoredFunctionThatTakesASequencesValueLeavesItToNoOtherAddress) {
  // A stored function's body may take a sequence's next value, which no
  // counter of the session tells and nothing but a new session forgets. One
  // address calls it, by its name, quoted, qualified or in another
  // database, or reads a column's default that takes one; the next look-up
  // of another address on the same name reads no value of the sequence.
  // Calls of built-ins alone keep the connection.
  const auto definition = MariaDBDefinition("mysql-sequence-functions");
  ASSERT_TRUE(definition);
  DropAtEnd(definition, "DROP FUNCTION IF EXISTS next_plate_number");
  DropAtEnd(definition, "DROP FUNCTION IF EXISTS lpr_archive.next_archived_number");
  DropAtEnd(definition, "DROP TABLE IF EXISTS numbered_plates");
  DropAtEnd(definition, "DROP SEQUENCE IF EXISTS function_numbers");
  DropAtEnd(definition, "DROP SEQUENCE IF EXISTS lpr_archive.archived_numbers");
  RunAsOwner(*definition, "CREATE OR REPLACE SEQUENCE function_numbers");
  RunAsOwner(*definition, "CREATE OR REPLACE SEQUENCE lpr_archive.archived_numbers");
  RunAsOwner(*definition,
             "CREATE OR REPLACE FUNCTION next_plate_number() RETURNS BIGINT RETURN NEXTVAL(function_numbers)");
  RunAsOwner(*definition, "CREATE OR REPLACE FUNCTION lpr_archive.next_archived_number() RETURNS BIGINT "
                          "RETURN NEXT VALUE FOR lpr_archive.archived_numbers");
  RunAsOwner(*definition,
             "CREATE OR REPLACE TABLE numbered_plates (n BIGINT DEFAULT NEXTVAL(function_numbers), plate TEXT)");
  RunAsOwner(*definition, "INSERT INTO numbered_plates (plate) VALUES ('ABC1234')");
  constexpr unsigned char kOne = 2;
  constexpr unsigned char kOther = 3;
  const std::string previous =
      "SELECT COALESCE(PREVIOUS VALUE FOR function_numbers, PREVIOUS VALUE FOR lpr_archive.archived_numbers, "
      "'none')";
  // More names than the reading lists: the call is not read at all.
  std::string manyNames = "SELECT next_plate_number() AS n";
  for (int i = 0; i < 70; ++i) manyNames += ", " + std::to_string(i) + " AS a" + std::to_string(i);
  for (const std::string& query :
       {std::string("SELECT next_plate_number()"), std::string("SELECT lpr.next_plate_number()"),
        std::string("SELECT `next_plate_number` ()"), std::string("SELECT Next_Plate_Number/* c */()"),
        std::string("SELECT plate FROM plates WHERE id = 2 AND next_plate_number() > 0"),
        std::string("SELECT lpr_archive.next_archived_number()"),
        std::string("SELECT `lpr_archive` . `next_archived_number`()"),
        std::string("SELECT CONCAT(ABS(lpr_archive.NEXT_ARCHIVED_NUMBER()), 'x')"),
        std::string("SELECT DEFAULT /* c */ (n) FROM numbered_plates"), manyNames}) {
    EXPECT_NE(Scalar(*definition, query, kOne), "<no row>") << query;
    EXPECT_EQ(Scalar(*definition, previous, kOther), "none") << query;
  }

  // A built-in that no stored routine stands in for keeps the connection.
  const std::string kept = Scalar(*definition, "SELECT connection_id()", kOther);
  EXPECT_EQ(Scalar(*definition, "SELECT LENGTH(UUID()) FROM plates WHERE id = 2", kOne), "36");
  EXPECT_EQ(Scalar(*definition, "SELECT connection_id()", kOther), kept);
}

TEST_F(DatabaseKindsManager, UserNamesWithODBCsQuotingCharactersLogInAsThemselvesOrAreRefusedNamingUID) {
  // psqlODBC keeps the braces of every value but the password, MariaDB's
  // driver takes them off and drops the blanks at either end of a value,
  // in braces or not (" padded " would log in as "padded").
  LinkDriver("PG", "psqlodbcw.so", "PostgreSQL Unicode");
  LinkDriver("MySQL", "libmaodbc.so", "MariaDB Unicode");
  // Who the server says is logged in, or the error's text.
  const auto attempt = [](const TPlatewiseDatabaseConnectionParams& record, const char* whoAmI) {
    try {
      return Scalar(*DatabasePhysics().AddConnection(record), whoAmI);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  struct Kind {
    TSupportedDatabaseType type;
    std::uint16_t port;
    const char* whoAmI;
    const char* host;  // what the server adds to the user's name
    std::vector<std::string> loggingIn;
    std::vector<std::string> refused;
  };
  const std::vector<Kind> kinds = {
      {dbPostGres, sentrova::testing::PostgresFixturePort(), "SELECT '<' || current_user || '>'", "",
       {"reader@host", "a[b]c", "x(y),z?*!", " padded ", "has=eq", "a}b{c"},
       {"{braced}", "a;b"}},
      {dbMySQL, sentrova::testing::MariaDBFixturePort(), "SELECT CONCAT('<', USER(), '>')", "@127.0.0.1",
       {"reader@host", "a[b]c", "x(y),z?*!", "has=eq", "a}b{c", "{braced}"},
       {" padded ", "padded ", " padded", "a;b"}},
  };
  for (const auto& kind : kinds) {
    TPlatewiseDatabaseConnectionParams record = ServerRecord(kind.type, "names", kind.port);
    record.Password = dbtest::kNamesPassword;
    for (const auto& user : kind.loggingIn) {
      record.Username = user;
      EXPECT_EQ(attempt(record, kind.whoAmI), "<" + user + kind.host + ">") << DatabaseTypeName(kind.type);
    }
    for (const auto& user : kind.refused) {
      record.Username = user;
      const std::string answer = attempt(record, kind.whoAmI);
      EXPECT_TRUE(answer.starts_with("error: The value of UID cannot be placed in an ODBC connection string"))
          << DatabaseTypeName(kind.type) << ": \"" << user << "\": " << answer;
      EXPECT_EQ(answer.find(user), std::string::npos) << "the value must not show: " << answer;
    }
  }
  // MariaDB's driver would read a password so as another one.
  TPlatewiseDatabaseConnectionParams record = ServerRecord(dbMySQL, "names", sentrova::testing::MariaDBFixturePort());
  record.Username = "padded";
  record.Password = std::string(dbtest::kNamesPassword) + " ";
  EXPECT_TRUE(attempt(record, "SELECT 1").starts_with("error: The value of PWD cannot be placed"));
}

TEST_F(DatabaseKindsManager, MariaDBSendsAQuerysFirstRowOnlyAndRunsAnExecutedTextWhole) {
  // MariaDB's driver stores every row of a result before the first can be
  // read, whatever it is asked: the session sends a query's first row only.
  // A sequence counts the rows the server made.
  const auto definition = MariaDBDefinition("mysql-rows");
  ASSERT_TRUE(definition);
  EXPECT_EQ(Scalar(*definition, "CREATE OR REPLACE SEQUENCE bounds_rows_made"), "<no row>");
  EXPECT_EQ(Scalar(*definition, "SELECT nextval(bounds_rows_made) FROM seq_1_to_100000"), "1");
  EXPECT_EQ(Scalar(*definition, "SELECT nextval(bounds_rows_made)"), "2") << "the rows after the first were made";
  // A text that is executed runs whole, every row of it made, and the
  // connection it ran on sends its next query's first row only again.
  std::string whole;
  {
    TPooledConnection lease = definition->Acquire();
    EXPECT_EQ(Scalar(lease, " SELECT nextval(bounds_rows_made) FROM seq_1_to_1000"), "<no row>");
    EXPECT_EQ(Scalar(lease, "SELECT nextval(bounds_rows_made)"), "1003");
    EXPECT_EQ(Scalar(lease, "SELECT nextval(bounds_rows_made) FROM seq_1_to_100000"), "1004");
    EXPECT_EQ(Scalar(lease, "SELECT nextval(bounds_rows_made)"), "1005");
    whole = Scalar(lease, "SELECT connection_id()");
  }
  EXPECT_NE(Scalar(*definition, "SELECT connection_id()"), whole)
      << "a session whose settings were set (its bound lifted and set again) is not pooled";
  // A text of several statements, as MariaDB splits it, is refused before the
  // server sees it: a data source that allows them would have every row of
  // every statement sent, and a hidden SET would give the pooled session's
  // next query every row. MariaDB begins a comment with "--" before any
  // control character (DEL too) and ends '#' and "--" comments at a line
  // feed only.
  for (const char* several :
       {"SELECT 1 AS a; SELECT nextval(bounds_rows_made)", "SELECT 1 --1; SELECT 2", "SELECT 1 /*! ; SELECT 2 */",
        "SELECT 1 AS a --\x7f '\n; SET SESSION sql_select_limit=DEFAULT; -- '",
        "SELECT 1 AS a # \r'\n; SET SESSION sql_select_limit=DEFAULT; -- '"}) {
    try {
      Scalar(*definition, several);
      ADD_FAILURE() << several << " ran";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), std::string(kSeveralStatementsMotive)) << several;
    }
  }
  EXPECT_EQ(Scalar(*definition, "SELECT 'a;b' AS s # ; SELECT 2\n;"), "a;b");
  // The session's own reading of a backslash in a string (it escapes without
  // NO_BACKSLASH_ESCAPES): one statement.
  EXPECT_EQ(Scalar(*definition, "SELECT 'O\\'Brien; Jr' AS n"), "O'Brien; Jr");
  EXPECT_EQ(Scalar(*definition, "SELECT nextval(bounds_rows_made)"), "1006");
  EXPECT_EQ(Scalar(*definition, "DROP SEQUENCE bounds_rows_made"), "<no row>");
}

TEST_F(DatabaseKindsManager, NoMariaDBTextLoadsAFileOfTheServicesHost) {
  // MariaDB's driver sends the server whatever file of this host a LOAD ...
  // LOCAL names (its key, its odbc.ini), with nothing of the connection to
  // turn that off: such a text is refused before the server sees it.
  const auto definition = MariaDBDefinition("mysql-files");
  ASSERT_TRUE(definition);
  const std::filesystem::path key = Folder.Path / "SSLKey";
  {
    std::ofstream file(key);
    file << "-----BEGIN PRIVATE KEY-----\nnot for any client\n";
  }
  const auto run = [&](const std::string& sql) {
    try {
      return Scalar(*definition, sql);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  ASSERT_EQ(run("CREATE OR REPLACE TABLE loaded_files(t TEXT)"), "<no row>");
  for (const std::string& load :
       {"LOAD DATA LOCAL INFILE '" + key.string() + "' INTO TABLE loaded_files",
        " LOAD DATA LOCAL INFILE '" + key.string() + "' INTO TABLE loaded_files",
        "load /*!data*/ /*M!100000 local */ infile '" + key.string() + "' INTO TABLE loaded_files",
        "LOAD XML LOCAL INFILE '" + key.string() + "' INTO TABLE loaded_files",
        // The driver takes the braces off a text in them before the server reads it.
        "{LOAD DATA LOCAL INFILE '" + key.string() + "' INTO TABLE loaded_files}",
        "{ load data local infile '" + key.string() + "' into table loaded_files } ;"}) {
    EXPECT_EQ(run(load), "error: " + std::string(kClientFileMotive)) << load;
  }
  EXPECT_EQ(run("SELECT COUNT(*) FROM loaded_files"), "0");
  EXPECT_EQ(run("DROP TABLE loaded_files"), "<no row>");
}

TEST_F(DatabaseKindsManager, AMariaDBTextIsCountedInItsSessionsOwnReadingOfBackslashesAndDoubleQuotes) {
  // The session's sql_mode decides whether a backslash escapes a quote and
  // whether "..." is a string or a name: each text is one statement in one
  // reading and two in the other. The reading is the session's, read as the
  // connection is made.
  const std::string library = SystemDriverLibrary("MariaDB Unicode");
  ASSERT_FALSE(library.empty());
  const std::string server = "DRIVER=" + library + ";SERVER=127.0.0.1;PORT=" +
                             std::to_string(sentrova::testing::MariaDBFixturePort()) +
                             ";DATABASE=lpr;UID=platewise_alice;PWD=alice-pw";
  struct Case {
    const char* mode;
    const char* text;
    const char* answer;  // the first value, or the refusal's text
  };
  const std::string several(kSeveralStatementsMotive);
  const std::vector<Case> cases = {
      {"", "SELECT 'O\\'; SELECT 2; -- ' AS n", "O'; SELECT 2; -- "},
      {"", "SELECT 'C:\\' AS p, ';' AS s", several.c_str()},
      {"NO_BACKSLASH_ESCAPES", "SELECT 'O\\'; SELECT 2; -- ' AS n", several.c_str()},
      {"NO_BACKSLASH_ESCAPES", "SELECT 'C:\\' AS p, ';' AS s", "C:\\"},
      {"", "SELECT \"a\\\"; SELECT 2; -- \" AS n", "a\"; SELECT 2; -- "},
      {"ANSI_QUOTES", "SELECT \"a\\\"; SELECT 2; -- \" AS n", several.c_str()},
      {"ANSI_QUOTES", "SELECT 'O\\'; SELECT 2; -- ' AS n", "O'; SELECT 2; -- "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.text);
    OdbcConnection connection(server + ";INITSTMT={SET SESSION sql_mode='" + c.mode + "'}");
    std::string answer;
    try {
      const auto row = TD_DatabaseCommunication::RunQuery(connection, c.text, &DatabasePhysics().Watchdog());
      answer = row && !row->Fields.empty() ? row->Fields.front().Value : "<no row>";
    } catch (const std::exception& e) {
      answer = e.what();
    }
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
}  // namespace sentrova::dbsvc
