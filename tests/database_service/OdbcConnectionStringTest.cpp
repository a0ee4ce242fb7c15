// Values from a request placed into ODBC connection strings: they must never
// add, drop or change an attribute.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/OdbcAdvancedAttributes.h"
#include "database_service/OdbcConnectionString.h"
#include "tests/database_service/DatabaseTestSupport.h"

namespace sentrova::dbsvc {
namespace {

TEST(DatabaseConnectionString, QuotesValuesThatNeedItAndRefusesThoseNoQuotingKeepsWhole) {
  struct Case {
    std::string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"alice", "alice"},   {"", ""},           {"/var/lib/lpr.db", "/var/lib/lpr.db"},
      {"p}w", "{p}}w}"},    {"{abc", "{{abc}"}, {"a=b", "{a=b}"},
      {" pad ", "{ pad }"}, {"x@y!", "{x@y!}"}, {"x}DRIVER={/tmp/evil.so}", "{x}}DRIVER={/tmp/evil.so}}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteOdbcValue("PWD", c.value), c.written) << c.value;

  for (const std::string& refused : {std::string("a;b"), std::string("x};DRIVER={/tmp/evil.so"),
                                     std::string("line\nbreak"), std::string("nul\0byte", 8)}) {
    try {
      QuoteOdbcValue("PWD", refused);
      ADD_FAILURE() << "accepted: " << refused;
    } catch (const EConnectionStringError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("PWD"), std::string::npos) << message;
      EXPECT_EQ(message.find(refused), std::string::npos) << "the value must not show: " << message;
    }
  }
}

// Values that hold a character the driver manager reads, cut to its low byte,
// as a separator, a control character or an attribute of its own: U+013B is
// read as ';', U+013D as '=', U+0100 as the end of the string, U+FF1B as ESC,
// and each half of a surrogate pair on its own.
const std::vector<std::string> kNarrowedHostile = {
    "x\u013BTracefile\u013D/tmp/trace.txt",                  // ; and =
    "x\u013BDatabase\u013D/tmp/other.db",
    "\u033BLoadExt\u043D/tmp/evil.so",                       // ; and = from other pages
    "a\u017Bb", "a\u017Db",                                  // { }
    "cut\u0100here",                                         // NUL
    "full\uFF1Bwidth", "full\uFF1Dwidth",                    // ESC, GS
    "x\U0001F33BServername=a",                               // D83C DF3B: '<' and ';'
    "\u200B", "\u2028",                                      // blanks of Unicode
};

TEST(DatabaseConnectionString, CharactersTheDriverManagerReadsAsOthersAreRefusedInTheFormItReads) {
  const auto refuses = [](const std::string& value, OdbcDriverText text) {
    try {
      QuoteOdbcValue("PWD", value, text);
      return false;
    } catch (const EConnectionStringError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("The value of PWD cannot be placed"), std::string::npos) << message;
      EXPECT_EQ(message.find(value), std::string::npos) << "the value must not show: " << message;
      return true;
    }
  };
  for (const auto& hostile : kNarrowedHostile) {
    EXPECT_TRUE(refuses(hostile, OdbcDriverText::Narrowed)) << hostile;
    EXPECT_TRUE(refuses(hostile, OdbcDriverText::Wide)) << hostile;
  }
  // A driver that reads UTF-16 gets characters whose low bytes are no ASCII
  // whole; one that reads the cut copy would read other bytes than were sent.
  for (const std::string latin : {"p\u00E4ssw\u00F6rd", "\u00C4\u00BB", "\u20AC5", "\u00FF\u00A0x"}) {
    EXPECT_TRUE(refuses(latin, OdbcDriverText::Narrowed)) << latin;
    EXPECT_EQ(QuoteOdbcValue("PWD", latin, OdbcDriverText::Wide), latin);
  }
  for (const std::string ascii : {" ~!", "plain-ASCII_1.2"}) {
    EXPECT_FALSE(refuses(ascii, OdbcDriverText::Narrowed)) << ascii;
  }
  // The driver manager reads the data source and the driver itself: always cut.
  for (const char* key : {"DSN", "driver", "FILEDSN", "SaveFile"}) {
    EXPECT_THROW(BuildOdbcConnectionString({{key, "Lit\u00E9"}}, OdbcDriverText::Wide), EConnectionStringError)
        << key;
  }
  EXPECT_EQ(BuildOdbcConnectionString({{"DSN", "PG"}, {"PWD", "\u00E4"}}, OdbcDriverText::Wide), "DSN=PG;PWD=\u00E4");

  const std::vector<std::pair<std::string, OdbcDriverText>> libraries = {
      {"psqlodbcw.so", OdbcDriverText::Wide},
      {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", OdbcDriverText::Wide},
      {"/opt/platewise/bin/MySQL/libmaodbc.so", OdbcDriverText::Wide},
      {"psqlodbca.so", OdbcDriverText::Narrowed},
      {"libsqlite3odbc.so", OdbcDriverText::Narrowed},
      {"/opt/x/libpg.so", OdbcDriverText::Narrowed},  // psqlodbcw under another name is not known by it
      {"", OdbcDriverText::Narrowed},
  };
  for (const auto& [library, text] : libraries) EXPECT_EQ(OdbcDriverTextOfLibrary(library), text) << library;
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"libsqlite3odbc.so", "sqlite3odbc"}, {"/usr/lib/libsqlite3odbc-0.9998.so", "sqlite3odbc"},
      {"sqlite3odbc.so", "sqlite3odbc"},    {"PSQLODBCW.SO", "psqlodbcw"},
      {"psqlodbca.so", "psqlodbca"},        {"libmaodbc.so", "maodbc"},
      {"/tmp/liblite.so", ""},              {"libOdbcFb.so", ""},
  };
  for (const auto& [library, stem] : stems) EXPECT_EQ(OdbcKnownDriverStem(library), stem) << library;
}

TEST(DatabaseConnectionString, EachDefinitionChecksItsValuesAsItsDriverReadsThem) {
  dbtest::DataSources();
  const TConnectionDriverList drivers("/opt/platewise/");
  const auto data = [&](const char* source, const std::string& user, const std::string& password) {
    TConnectionDefParams odbc;
    odbc.Set(kParamDriverID, "ODBC");
    odbc.Set(kParamDataSource, source);
    odbc.Set(kParamUserName, user);
    odbc.Set(kParamPassword, password);
    return OdbcConnectionTarget(odbc, drivers);
  };
  const auto kind = [&](const char* driverID, const std::string& password) {
    TConnectionDefParams definition;
    definition.Set(kParamDriverID, driverID);
    definition.Set(kParamServer, "127.0.0.1");
    definition.Set(kParamDatabase, "lpr");
    definition.Set(kParamUserName, "reader");
    definition.Set(kParamPassword, password);
    return OdbcConnectionTarget(definition, drivers);
  };
  const std::string latin = dbtest::kLatinPassword;
  // psqlODBC's Unicode driver and MariaDB's read UTF-16 (psqlODBC its
  // password always in braces).
  EXPECT_EQ(data(dbtest::kPostgresSource, "reader", latin).ConnectionString,
            "DSN=PlatewisePG;UID=reader;PWD={" + latin + "};UseDeclareFetch=1;Fetch=1");
  EXPECT_EQ(kind("PG", latin).ConnectionString,
            "DRIVER=/opt/platewise/bin/PG/psqlodbcw.so;Servername=127.0.0.1;Database=lpr;UID=reader;PWD={" + latin +
                "};UseDeclareFetch=1;Fetch=1");
  EXPECT_NO_THROW(kind("MySQL", latin));
  // The SQLite driver, psqlODBC's ANSI driver, a driver under a name not
  // known here and the kinds whose drivers are not known here read the cut copy.
  for (const char* source : {dbtest::kLiteSource, dbtest::kPostgresAnsiStoredSource, dbtest::kRenamedPostgresSource,
                             dbtest::kOtherDriverSource}) {
    EXPECT_THROW(data(source, "reader", latin), EConnectionStringError) << source;
    EXPECT_THROW(data(source, latin, ""), EConnectionStringError) << source;
  }
  for (const char* driverID : {"Ora", "FB", "MSSQL", "ADS"}) {
    EXPECT_THROW(kind(driverID, latin), EConnectionStringError) << driverID;
  }
  for (const auto& hostile : kNarrowedHostile) {
    for (const char* source : {dbtest::kLiteSource, dbtest::kPostgresSource}) {
      EXPECT_THROW(data(source, "reader", hostile), EConnectionStringError) << source << ": " << hostile;
      EXPECT_THROW(data(source, hostile, ""), EConnectionStringError) << source << ": " << hostile;
    }
    EXPECT_THROW(data((std::string(dbtest::kLiteSource) + hostile).c_str(), "", ""), EConnectionStringError)
        << hostile;
    EXPECT_THROW(kind("PG", hostile), EConnectionStringError) << hostile;
    EXPECT_THROW(kind("MySQL", hostile), EConnectionStringError) << hostile;
  }

  // What each connection must report once open.
  const auto& sources = dbtest::DataSources();
  const OdbcConnectionCheck lite = data(dbtest::kLiteSource, "", "").Check;
  EXPECT_EQ(lite, (OdbcConnectionCheck{dbtest::kLiteSource, sources.LiteFile, "sqlite3odbc"}));
  EXPECT_EQ(data(dbtest::kPostgresSource, "", "").Check, (OdbcConnectionCheck{dbtest::kPostgresSource, "lpr", "psqlodbcw"}));
  EXPECT_EQ(data(dbtest::kRenamedPostgresSource, "", "").Check,
            (OdbcConnectionCheck{dbtest::kRenamedPostgresSource, std::nullopt, ""}))
      << "a driver under another file name is not known: only its data source is compared";
  EXPECT_EQ(kind("PG", "pw").Check, (OdbcConnectionCheck{"", "lpr", "psqlodbcw"}));
  EXPECT_EQ(kind("MySQL", "pw").Check, (OdbcConnectionCheck{"", "lpr", "maodbc"}));
  EXPECT_EQ(kind("Ora", "pw").Check, OdbcConnectionCheck{});
}

TEST(DatabaseConnectionString, HostileValuesReadBackAsExactlyTheAttributesWritten) {
  // The reader follows the driver manager's rules; whatever a value holds, the
  // string keeps the same keys with the same values.
  for (const char* hostile :
       {"}", "}}", "{", "{}", "a}b{c", "x}DRIVER={/tmp/evil.so}", "}=UID{=", " lead", "trail ", "=", "[](),?*!@"}) {
    const std::vector<OdbcAttribute> written = {{"DSN", "Lite"}, {"UID", hostile}, {"PWD", hostile}};
    EXPECT_EQ(ParseOdbcAttributes(BuildOdbcConnectionString(written)), written) << hostile;
  }
}

TEST(DatabaseConnectionString, EachValueIsWrittenAsItsDriverReadsBracesAndBlanks) {
  using Q = OdbcDriverQuoting;
  const std::vector<std::pair<std::string, Q>> libraries = {
      {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", Q::PasswordBraces}, {"psqlodbca.so", Q::PasswordBraces},
      {"libsqlite3odbc.so", Q::NoBraces},   {"libsqliteodbc-0.9998.so", Q::NoBraces},
      {"/opt/platewise/bin/MySQL/libmaodbc.so", Q::BracesOuterBlanksDropped},
      {"/opt/x/libpg.so", Q::Braces},       {"", Q::Braces},
  };
  for (const auto& [library, quoting] : libraries) EXPECT_EQ(OdbcDriverQuotingOfLibrary(library), quoting) << library;

  struct Case {
    const char* key;
    std::string value;
    Q quoting;
    std::string written;  // empty: refused, naming the key and not the value
  };
  const std::vector<Case> cases = {
      // psqlODBC: the password always in braces (without them it would decode
      // '+' and "%41"); every other value without, as it keeps them.
      {"UID", "reader@host", Q::PasswordBraces, "reader@host"},
      {"UID", " a[b](c),?*=!@ ", Q::PasswordBraces, " a[b](c),?*=!@ "},
      {"UID", "a}b{c", Q::PasswordBraces, "a}b{c"},
      {"UID", "{braced}", Q::PasswordBraces, ""},
      {"DSN", "PG (main)", Q::PasswordBraces, "PG (main)"},
      {"PWD", "a+b%41", Q::PasswordBraces, "{a+b%41}"},
      {"Password", "p}w", Q::PasswordBraces, "{p}}w}"},
      // The SQLite driver: no braces at all.
      {"DSN", "Lite (x)", Q::NoBraces, "Lite (x)"},
      {"PWD", "p}w", Q::NoBraces, "p}w"},
      {"Database", "{x}", Q::NoBraces, ""},
      // MariaDB's driver: braces, but no blanks at either end.
      {"UID", "{braced}", Q::BracesOuterBlanksDropped, "{{braced}}}"},
      {"UID", "a b", Q::BracesOuterBlanksDropped, "a b"},
      {"UID", " padded", Q::BracesOuterBlanksDropped, ""},
      {"PWD", "pw ", Q::BracesOuterBlanksDropped, ""},
      {"UID", " padded ", Q::Braces, "{ padded }"},
  };
  for (const auto& c : cases) {
    if (!c.written.empty()) {
      EXPECT_EQ(QuoteOdbcValue(c.key, c.value, OdbcDriverText::Narrowed, c.quoting), c.written) << c.value;
      continue;
    }
    try {
      const std::string written = QuoteOdbcValue(c.key, c.value, OdbcDriverText::Narrowed, c.quoting);
      ADD_FAILURE() << "accepted: " << c.value << " as " << written;
    } catch (const EConnectionStringError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("The value of " + std::string(c.key) + " cannot be placed"), std::string::npos)
          << message;
      EXPECT_EQ(message.find(c.value), std::string::npos) << "the value must not show: " << message;
    }
  }

  // Whatever a value holds, the driver manager reads the same attributes
  // from the string, for every driver.
  for (const Q quoting : {Q::Braces, Q::PasswordBraces, Q::NoBraces, Q::BracesOuterBlanksDropped}) {
    for (const char* hostile : {"}", "}}", "a{", "a}b{c", "x}DRIVER={/tmp/evil.so}", "}=UID{=", " lead", "=",
                                "x {DRIVER=/tmp/evil.so}", "a}b;DRIVER={/tmp/evil.so"}) {
      const std::vector<OdbcAttribute> written = {{"DSN", "Source"}, {"UID", hostile}, {"PWD", hostile}};
      std::string text;
      try {
        text = BuildOdbcConnectionString(written, OdbcDriverText::Narrowed, quoting);
      } catch (const EConnectionStringError&) {
        continue;
      }
      std::vector<std::string> keys;
      for (const auto& attribute : ParseOdbcAttributes(text)) keys.push_back(attribute.Key);
      EXPECT_EQ(keys, (std::vector<std::string>{"DSN", "UID", "PWD"})) << text;
    }
  }
}

TEST(DatabaseConnectionString, ReadsAdvancedAttributeTextAndRefusesMalformedText) {
  EXPECT_EQ(ParseOdbcAttributes(" Timeout = 5 ;;ReadOnly=1;Opt={a}}b}; "),
            (std::vector<OdbcAttribute>{{"Timeout", "5"}, {"ReadOnly", "1"}, {"Opt", "a}b"}}));
  EXPECT_TRUE(ParseOdbcAttributes("").empty());
  for (const char* malformed : {"novalue", "A={unclosed", "A={x}y", "A;B=1"}) {
    EXPECT_THROW(ParseOdbcAttributes(malformed), EConnectionStringError) << malformed;
  }
  EXPECT_THROW(BuildOdbcConnectionString({{"bad=key", "1"}}), EConnectionStringError);
  EXPECT_THROW(BuildOdbcConnectionString({{"", "1"}}), EConnectionStringError);
}

TEST(DatabaseConnectionString, DefinitionsBuildTheirStringsWithOnlyTheAllowedAttributesOfTheDataSourcesDriver) {
  dbtest::DataSources();
  const TConnectionDriverList drivers("/opt/platewise/");
  const auto build = [&](const char* source, const std::string& advanced) {
    TConnectionDefParams odbc;
    odbc.Set(kParamDriverID, "ODBC");
    odbc.Set(kParamDataSource, source);
    odbc.Set(kParamODBCAdvanced, advanced);
    return OdbcConnectionString(odbc, drivers);
  };

  TConnectionDefParams odbc;
  odbc.Set(kParamDriverID, "ODBC");
  odbc.Set(kParamDataSource, dbtest::kLiteSource);
  odbc.Set(kParamUserName, "u");
  odbc.Set(kParamPassword, "p}w");
  odbc.Set(kParamODBCAdvanced, "Timeout = 5");
  EXPECT_EQ(OdbcConnectionString(odbc, drivers), "DSN=PlatewiseLite;UID=u;PWD=p}w;Timeout=5;StepAPI=1")
      << "the SQLite driver reads no braces";
  EXPECT_EQ(build(dbtest::kLiteSource, ""), "DSN=PlatewiseLite;Timeout=15000;StepAPI=1")
      << "an empty user or password leaves the DSN's own; the busy time-out is the login time-out; the SQLite "
         "driver makes one row at a time";
  EXPECT_EQ(build(dbtest::kOtherDriverSource, " "), "DSN=PlatewiseOther") << "blank advanced text adds nothing";
  EXPECT_EQ(build(dbtest::kPostgresSource, ""), "DSN=PlatewisePG;UseDeclareFetch=1;Fetch=1")
      << "the PostgreSQL driver reads a query's rows through a cursor, one at a time";

  // Allowed attributes are written under their full names, aliases included.
  struct Allowed {
    const char* source;
    const char* advanced;
    const char* written;
  };
  for (const auto& c : std::vector<Allowed>{
           {dbtest::kLiteSource, "timeout=250;StepAPI=1;bigint=0", "Timeout=250;StepAPI=1;BigInt=0"},
           // Only the first row is read: the PostgreSQL driver fetches one at a time.
           {dbtest::kPostgresSource, "ReadOnly=1;Fetch=100;UseDeclareFetch=1", "ReadOnly=1;Fetch=1;UseDeclareFetch=1"},
           {dbtest::kPostgresSource, "a0=1;A7=100;B6=1;D1=30;d2=5",
            "ReadOnly=1;Fetch=1;UseDeclareFetch=1;KeepaliveTime=30;KeepaliveInterval=5"},
           {dbtest::kPostgresStoredSource, "MaxVarcharSize=300;B9=0",
            "MaxVarcharSize=300;BoolsAsChar=0;UseDeclareFetch=1;Fetch=1"},
       }) {
    EXPECT_EQ(build(c.source, c.advanced), std::string("DSN=") + c.source + ";" + c.written) << c.advanced;
  }

  // Anything else is refused, and the error names the attribute as written.
  struct Refused {
    const char* source;
    const char* advanced;
    const char* named;
  };
  const std::vector<Refused> refused = {
      // The PostgreSQL driver's short names of libpq options and of SSLmode: the
      // stored password would go to another host, TLS would be turned off.
      {dbtest::kPostgresStoredSource, "D5={hostaddr=10.0.0.1 port=5432}", "D5"},
      {dbtest::kPostgresStoredSource, "pqopt={host=attacker.example}", "pqopt"},
      {dbtest::kPostgresSource, "CA=disable", "CA"},
      {dbtest::kPostgresSource, "SSLmode=disable", "SSLmode"},
      {dbtest::kPostgresSource, "CX=ffff", "CX"},  // the abbreviated flag set
      {dbtest::kPostgresSource, "AB=ffff", "AB"},
      {dbtest::kPostgresSource, "Servername=attacker.example;Port=5432", "Servername"},
      {dbtest::kPostgresSource, "server=x", "server"},
      {dbtest::kPostgresSource, "Database=other", "Database"},
      {dbtest::kPostgresSource, "Username=other", "Username"},
      {dbtest::kPostgresSource, "A6={SET ROLE platewise_alice}", "A6"},  // ConnSettings
      {dbtest::kPostgresSource, "Debug=1", "Debug"},                     // writes a log file
      {dbtest::kPostgresSource, "B3=1", "B3"},                           // CommLog, the same
      {dbtest::kPostgresSource, "Logdir=/tmp", "Logdir"},
      {dbtest::kPostgresSource, "Timeout=5", "Timeout"},  // the SQLite driver's, not this one's
      // The driver manager's own.
      {dbtest::kLiteSource, "DRIVER=/tmp/evil.so", "DRIVER"},
      {dbtest::kLiteSource, "dsn=Other", "dsn"},
      {dbtest::kLiteSource, "FILEDSN=/tmp/x.dsn", "FILEDSN"},
      {dbtest::kLiteSource, "SAVEFILE=/tmp/x.dsn", "SAVEFILE"},
      {dbtest::kLiteSource, "DMConnAttr=[1]=1", "DMConnAttr"},
      {dbtest::kLiteSource, "uid=admin", "uid"},
      {dbtest::kLiteSource, "Pwd=x", "Pwd"},
      // The SQLite driver's files and libraries.
      {dbtest::kLiteSource, "LoadExt=/tmp/evil.so", "LoadExt"},
      {dbtest::kLiteSource, "Tracefile=/tmp/trace", "Tracefile"},
      {dbtest::kLiteSource, "Database=/etc/passwd", "Database"},
      {dbtest::kLiteSource, "NoCreat=0", "NoCreat"},
      {dbtest::kLiteSource, "JournalMode=WAL", "JournalMode"},
      {dbtest::kLiteSource, "Fetch=100", "Fetch"},  // the PostgreSQL driver's
      // Set twice, under any of its names, or with a value of another form.
      {dbtest::kLiteSource, "Timeout=1;timeout=2", "Timeout"},
      {dbtest::kPostgresSource, "Fetch=100;A7=5", "Fetch"},
      {dbtest::kPostgresSource, "ReadOnly=0", "ReadOnly"},  // a read-only data source stays so
      {dbtest::kPostgresSource, "Fetch=-1", "Fetch"},
      {dbtest::kLiteSource, "Timeout={5;LoadExt=/tmp/evil.so}", "Timeout"},
      {dbtest::kLiteSource, "StepAPI=yes", "StepAPI"},
      {dbtest::kLiteSource, "StepAPI=0", "StepAPI"},  // the driver would build whole result sets
      {dbtest::kPostgresSource, "UseDeclareFetch=0", "UseDeclareFetch"},  // the driver would receive them whole
      {dbtest::kPostgresSource, "b6=0", "b6"},
      // A driver whose attributes are not known here, or no data source at all.
      {dbtest::kOtherDriverSource, "Timeout=5", "Timeout"},
      {"NoSuchSource", "ReadOnly=1", "ReadOnly"},
  };
  for (const auto& c : refused) {
    try {
      const std::string written = build(c.source, c.advanced);
      ADD_FAILURE() << c.source << ": accepted " << c.advanced << " as " << written;
    } catch (const EConnectionStringError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.advanced << ": " << e.what();
    }
  }

  odbc.Set(kParamODBCAdvanced, "");
  odbc.Set(kParamPassword, std::string(3000, 'x'));  // would be cut by the driver manager, dropping what follows
  EXPECT_THROW(OdbcConnectionString(odbc, drivers), EConnectionStringError);

  TConnectionDefParams oracle;
  oracle.Set(kParamDriverID, "Ora");
  oracle.Set(kParamDatabase, "ORCL");
  oracle.Set(kParamUserName, "scott");
  oracle.Set(kParamPassword, "tiger");
  oracle.Set(kParamODBCAdvanced, "ignored=1");
  EXPECT_EQ(OdbcConnectionString(oracle, drivers),
            "DRIVER=/opt/platewise/bin/Ora/libsqora.so;DBQ=ORCL;UID=scott;PWD=tiger");
}

TEST(DatabaseConnectionString, TheSQLiteDriversBusyWaitNeverOutlastsTheLoginTimeOut) {
  // The driver reads 0 and anything above 1000000 as 1000000 ms, and waits
  // 100000 ms when neither the string nor the data source says.
  struct Case {
    const char* advanced;  // as the request gives it
    const char* stored;    // the data source's own Timeout entry
    const char* written;
  };
  const std::vector<Case> cases = {
      {"Timeout=250", "", "Timeout=250"},
      {"Timeout=2000", "", "Timeout=2000"},
      {"Timeout=2001", "", "Timeout=2000"},
      {"Timeout=999999999", "", "Timeout=2000"},
      {"Timeout=0", "", "Timeout=2000"},
      {"", "", "Timeout=2000"},
      {"", "300", "Timeout=300"},
      {"", "0", "Timeout=2000"},
      {"", "5000", "Timeout=2000"},
      {"", "0x10", "Timeout=2000"},
      {"StepAPI=1", "", "StepAPI=1;Timeout=2000"},
      {"Timeout=700;StepAPI=1", "9", "Timeout=700;StepAPI=1"},
  };
  for (const auto& c : cases) {
    auto attributes = AllowedAdvancedAttributes(TOdbcDriverFamily::SQLite, c.advanced);
    BoundDriverWaits(TOdbcDriverFamily::SQLite, c.stored, std::chrono::milliseconds(2000), attributes);
    EXPECT_EQ(BuildOdbcConnectionString(attributes), c.written) << c.advanced << " / " << c.stored;
  }
  // The PostgreSQL driver honours the login time-out itself.
  auto postgres = AllowedAdvancedAttributes(TOdbcDriverFamily::PostgreSQL, "Fetch=100");
  BoundDriverWaits(TOdbcDriverFamily::PostgreSQL, "", std::chrono::milliseconds(2000), postgres);
  EXPECT_EQ(BuildOdbcConnectionString(postgres), "Fetch=100");
}

TEST(DatabaseConnectionString, TheDriverOfADataSourceIsFoundAsTheDriverManagerFindsIt) {
  dbtest::DataSources();
  EXPECT_EQ(OdbcDataSourceDriverFamily(dbtest::kLiteSource), TOdbcDriverFamily::SQLite);
  EXPECT_EQ(OdbcDataSourceDriverFamily(dbtest::kPostgresSource), TOdbcDriverFamily::PostgreSQL);
  for (const char* unknown : {dbtest::kOtherDriverSource, "NoSuchSource", ""}) {
    EXPECT_EQ(OdbcDataSourceDriverFamily(unknown), TOdbcDriverFamily::Unknown) << unknown;
  }
  // A data source may name the library instead of a driver of odbcinst.ini.
  const std::vector<std::pair<std::string, TOdbcDriverFamily>> libraries = {
      {"psqlodbcw.so", TOdbcDriverFamily::PostgreSQL},
      {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so", TOdbcDriverFamily::PostgreSQL},
      {"libsqlite3odbc.so", TOdbcDriverFamily::SQLite},
      {"/usr/local/lib/libsqliteodbc-0.9998.so", TOdbcDriverFamily::SQLite},
      {"/opt/evil/psql/libmyodbc.so", TOdbcDriverFamily::Unknown},
      {"", TOdbcDriverFamily::Unknown},
  };
  for (const auto& [library, family] : libraries) {
    EXPECT_EQ(OdbcDriverFamilyOfLibrary(library), family) << library;
  }
}

TEST(DatabaseConnectionString, TheDriverManagerSeesOnlyTheDataSourceWhateverTheOtherValuesHold) {
  // A password built to look like a DRIVER attribute to a careless parser: the
  // connection still goes to the data source named, through its own driver.
  const auto& sources = dbtest::DataSources();
  (void)sources;
  const std::string hostile = "x}DRIVER={/nonexistent/evil.so}";
  OdbcConnection connection(
      BuildOdbcConnectionString({{"DSN", dbtest::kLiteSource}, {"PWD", hostile}, {"StepAPI", "1"}}));
  OdbcStatement statement(connection);
  statement.ExecDirect("SELECT plate FROM plates WHERE id = 1");
  ASSERT_TRUE(statement.Fetch());
  EXPECT_EQ(statement.GetText(1), "ABC1234");
}

}  // namespace
}  // namespace sentrova::dbsvc
