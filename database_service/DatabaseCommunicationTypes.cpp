/*
 * Turns a request's connection parameters into pooled ODBC connections. Each database kind is
 * mapped to a display name and a short driver id. A ConfigConnectionDef* helper fills a
 * TConnectionDefParams list per kind, and OdbcConnectionTarget turns that list into a connection
 * string plus the checks to run after connecting. TConnectionDef leases connections under a
 * per-definition bound, shares them fairly between senders, and passes released ones through a
 * session reset before the shared TIdleConnectionPool may hand them out again. TDatabasePhysics
 * keeps the definitions by lower-cased connection name and drops the least recently used. One
 * process-wide instance is created and freed through the startup and shutdown routines.
 */
#include "database_service/DatabaseCommunicationTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "core/StartupRoutines.h"
#include "database_service/DatabaseLog.h"
#include "database_service/IdleConnectionPool.h"
#include "database_service/Odbc.h"
#include "database_service/OdbcAdvancedAttributes.h"
#include "platform/AsciiText.h"
#include "platform/ProgramFolder.h"

namespace sentrova::dbsvc {

namespace {

// One row per database kind: the name shown in messages and the driver id stored under
// kParamDriverID, which is also the key of the driver links and of kKindDrivers.
struct TDatabaseTypeNames {
  TSupportedDatabaseType Type;
  const char* Name;
  const char* DriverID;
};

// Kinds that have no row, dbNone among them, get empty texts from DatabaseTypeName and
// DatabaseTypeDriverID.
constexpr TDatabaseTypeNames kDatabaseTypeNames[] = {
    {dbFirebird, "Firebird", "FB"}, {dbMySQL, "MySQL", "MySQL"},       {dbOracle, "Oracle", "Ora"},
    {dbODBC, "ODBC", "ODBC"},       {dbPostGres, "PostgreSQL", "PG"},  {dbMSSQL, "Microsoft SQL Server", "MSSQL"},
    {dbINFX, "Informix", "Infx"},   {dbASA, "Sybase Adaptive", "ASA"}, {dbADS, "Advantage Database Server", "ADS"},
    {dbDB2, "DB2", "DB2"},          {dbIB, "Interbase", "IB"},
};

// Linear search. The table is small and its order does not matter, because each kind appears once.
const TDatabaseTypeNames* FindTypeNames(TSupportedDatabaseType type) {
  for (const auto& entry : kDatabaseTypeNames) {
    if (entry.Type == type) return &entry;
  }
  return nullptr;
}

// Every request field that shapes a connection is copied, so two requests under one name that
// differ only in the password compare unequal. AddConnection then replaces the definition instead
// of reusing it.
TConnectionIdentity IdentityOf(const TPlatewiseDatabaseConnectionParams& params) {
  return {params.ConnectionName, params.DatabaseType, params.DatabaseName, params.Username,     params.Password,
          params.Advanced,       params.IP,           params.Port,         params.CharacterSet, params.SchemaName,
          params.OracleAuthMode};
}

// Numbers the definitions of the process for the idle pool; never reused.
std::atomic<std::uint64_t> nextDefinitionId{1};

}  // namespace

// Returns an empty text for a kind that has no row.
std::string DatabaseTypeName(TSupportedDatabaseType type) {
  const auto* names = FindTypeNames(type);
  return names ? names->Name : "";
}

// An empty id matches no entry in kKindDrivers, so KindDriver throws for it.
std::string DatabaseTypeDriverID(TSupportedDatabaseType type) {
  const auto* names = FindTypeNames(type);
  return names ? names->DriverID : "";
}

// The fallback covers values outside the enum, such as a cast integer, and reports them as errors.
std::string QueryLPRResultName(TQueryLPRResult result) {
  switch (result) {
    case lrError:
      return "lrError";
    case lrSuccess:
      return "lrSuccess";
    case lrNotFound:
      return "lrNotFound";
  }
  return "lrError";
}

// ---------------------------------------------------------------------------

TConnectionDriverList::TConnectionDriverList(const std::string& programFolder) {
  // In the order the links are made; the file names are the Linux ODBC
  // drivers of each kind (DatabaseCommunicationTypes.h has the table).
  const std::pair<const char*, const char*> links[] = {
      {"FB", "libOdbcFb.so"},
      {"IB", "libOdbcFb.so"},
      {"PG", "psqlodbcw.so"},
      {"PG", ""},
      {"MySQL", "libmaodbc.so"},
      {"Ora", "libsqora.so"},
      {"ODBC", ""},
      {"DB2", ""},
      {"Infx", ""},
      {"ASA", ""},
      {"ADS", "libadsodbc.so"},
  };
  // VendorLib returns the first link that has a given id, so for an id listed twice the earlier
  // entry is the one used.
  for (const auto& [driverID, file] : links) {
    std::string path;
    // No separator is added after programFolder, so it must end in one. For example, "/opt/app/"
    // with FB and libOdbcFb.so gives "/opt/app/bin/FB/libOdbcFb.so". An empty file name leaves the
    // path empty, and KindDriver then uses the registered name.
    if (*file != '\0') path = programFolder + "bin/" + driverID + "/" + file;
    FLinks.push_back({driverID, std::move(path)});
  }
}

// Returns an empty text both for an unknown id and for a link that names no file.
std::string TConnectionDriverList::VendorLib(std::string_view driverID) const {
  for (const auto& link : FLinks) {
    if (link.DriverID == driverID) return link.VendorLib;
  }
  return {};
}

namespace {

// What each kind's ODBC driver is, and for the kinds whose driver link names
// no file, the name its vendor registers it by with the driver manager.
struct TKindDriverEntry {
  TSupportedDatabaseType Type;
  const char* RegisteredName;  // empty: the driver link's file
  // Only ever shown in parentheses in CheckKindDriverInstalled's error texts.
  const char* Description;
};

// ODBC has no row because KindDriver returns an empty driver for it before looking anything up;
// its data source names its own driver. Rows with an empty RegisteredName rely on their link's
// file.
constexpr TKindDriverEntry kKindDrivers[] = {
    {dbFirebird, "", "Firebird's ODBC driver, which loads Firebird's client libfbclient.so.2"},
    {dbIB, "", "Firebird's ODBC driver, which loads InterBase's client libgds.so"},
    {dbPostGres, "", "the PostgreSQL ODBC driver (Debian's odbc-postgresql), which loads libpq.so.5"},
    {dbMySQL, "", "MariaDB's ODBC driver (Debian's odbc-mariadb), which reaches MariaDB and MySQL servers"},
    {dbOracle, "", "Oracle's ODBC driver from the Instant Client"},
    {dbMSSQL, "ODBC Driver 18 for SQL Server", "Microsoft's ODBC driver libmsodbcsql-18"},
    {dbDB2, "IBM DB2 ODBC DRIVER", "IBM's CLI and ODBC driver libdb2o.so"},
    {dbINFX, "IBM INFORMIX ODBC DRIVER", "the Informix Client SDK's ODBC driver iclit09b.so"},
    {dbASA, "SQL Anywhere 17", "SQL Anywhere's ODBC driver libdbodbc17_r.so"},
    {dbADS, "", "the Advantage ODBC driver, which loads the Advantage Client Engine libace.so"},
};

// Matches through DatabaseTypeDriverID, so Firebird and InterBase are found as separate rows even
// though both links name libOdbcFb.so.
const TKindDriverEntry* FindKindDriver(std::string_view driverID) {
  for (const auto& entry : kKindDrivers) {
    if (DatabaseTypeDriverID(entry.Type) == driverID) return &entry;
  }
  return nullptr;
}

}  // namespace

// For ODBC it returns an empty driver, and an unknown id throws. Library is filled only when there
// is no registered name. For example, "MSSQL" gives RegisteredName "ODBC Driver 18 for SQL Server"
// and an empty Library, while "FB" gives its link's path.
TKindDriver KindDriver(std::string_view driverID, const TConnectionDriverList& drivers) {
  if (driverID == DatabaseTypeDriverID(dbODBC)) return {};
  const TKindDriverEntry* entry = FindKindDriver(driverID);
  if (entry == nullptr) throw EDatabaseError("No database kind has the driver id \"" + std::string(driverID) + "\"");
  TKindDriver driver;
  driver.KindName = DatabaseTypeName(entry->Type);
  driver.RegisteredName = entry->RegisteredName;
  if (driver.RegisteredName.empty()) driver.Library = drivers.VendorLib(driverID);
  driver.Description = entry->Description;
  return driver;
}

// An empty driver, ODBC's, passes without any check. A library path is checked on disk; otherwise
// a registered name is looked up with the driver manager.
void CheckKindDriverInstalled(const TKindDriver& driver) {
  if (!driver.Library.empty()) {
    // With the error_code overload, a file that cannot be inspected counts as missing instead of
    // throwing filesystem_error.
    std::error_code error;
    // A dangling link is no driver either.
    if (!std::filesystem::is_regular_file(driver.Library, error)) {
      throw EDatabaseError("The " + driver.KindName + " client is not installed: " + driver.Library +
                           " does not exist (" + driver.Description + ")");
    }
  } else if (!driver.RegisteredName.empty() && OdbcDriverLibrary(driver.RegisteredName).empty()) {
    throw EDatabaseError(
        "The " + driver.KindName + " client is not installed: the ODBC driver manager knows no driver \"" +
        driver.RegisteredName + "\" (" + driver.Description + ", registered under that name in odbcinst.ini)");
  }
}

// ---------------------------------------------------------------------------

void TConnectionDefParams::Set(std::string_view name, std::string value) {
  // Names are compared ignoring ASCII case. The first match is overwritten, so each name appears
  // at most once, and new names are appended in the order they are set.
  for (auto& item : FItems) {
    if (platform::SameTextAscii(item.Name, name)) {
      item.Value = std::move(value);
      return;
    }
  }
  FItems.push_back({std::string(name), std::move(value)});
}

// Gives an empty text for an absent name, so absent and empty look alike here; Has tells them
// apart.
std::string TConnectionDefParams::Value(std::string_view name) const {
  for (const auto& item : FItems) {
    if (platform::SameTextAscii(item.Name, name)) return item.Value;
  }
  return {};
}

bool TConnectionDefParams::Has(std::string_view name) const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [&](const TConnectionDefParam& item) { return platform::SameTextAscii(item.Name, name); });
}

namespace {

// A member of a driver's enumeration for a setting, and what it writes into
// the connection string (empty: nothing).
struct TSettingMember {
  std::string_view Name;
  // An empty Written adds nothing, because OdbcConnectionTarget's add skips empty values.
  std::string_view Written;
};

// The definition stores the member's Name. OdbcConnectionTarget later writes the matching Written
// text as CHARSET.
constexpr TSettingMember kFirebirdCharacterSets[] = {
    {"csNONE", "NONE"},           {"csASCII", "ASCII"},     {"csUTF8", "UTF8"}, {"csUNICODE_FSS", "UNICODE_FSS"},
    {"csISO8859_1", "ISO8859_1"}, {"csWIN1252", "WIN1252"},
};
// psqlODBC's Unicode driver speaks UTF-8 with the server whatever it is told.
constexpr TSettingMember kPostgreSQLCharacterSets[] = {{"csUTF8", ""}};
// MySQL's "utf8" holds at most three bytes a character; utf8mb4 is all of UTF-8.
constexpr TSettingMember kMySQLCharacterSets[] = {
    {"csUTF8", "utf8mb4"}, {"csUTF8MB4", "utf8mb4"}, {"csLatin1", "latin1"}};
// Oracle's client takes its character set from NLS_LANG.
constexpr TSettingMember kOracleCharacterSets[] = {{"cs<NLS_LANG>", ""}, {"csUTF8", ""}};
// Written goes into Advantage's CharType attribute.
constexpr TSettingMember kAdvantageCharacterSets[] = {{"csANSI", "ANSI"}, {"csOEM", "OEM"}};
// Every Written text is empty: the mode chosen is stored under kParamAuthMode, but the Oracle
// connection string carries no attribute for it.
constexpr TSettingMember kOracleAuthModes[] = {
    {"amNormal", ""},    {"amSysDBA", ""}, {"amSysOper", ""}, {"amSysASM", ""},
    {"amSysBackup", ""}, {"amSysDG", ""},  {"amSysKM", ""},
};
// Chosen from the request's CharacterSet with the prefix "sf"; nothing from it reaches the
// connection string.
constexpr TSettingMember kDB2StringFormats[] = {{"sfChoose", ""}, {"sfUnicode", ""}};

// The member whose name is prefix + text, ignoring case; nullptr when none.
template <std::size_t N>
const TSettingMember* LookUpSetting(const TSettingMember (&members)[N], std::string_view prefix,
                                    std::string_view text) {
  // For example, prefix "cs" and text "utf8" give "csutf8", which matches "csUTF8". Text that
  // already carries the prefix, such as "csUTF8", becomes "cscsUTF8" and matches nothing.
  const std::string name = std::string(prefix) + std::string(text);
  for (const auto& member : members) {
    if (platform::SameTextAscii(member.Name, name)) return &member;
  }
  return nullptr;
}

// Sets the parameter to the member looked up; leaves it unset when none is found.
template <std::size_t N>
void SetLookedUp(TConnectionDefParams& connectionDef, std::string_view name, const TSettingMember (&members)[N],
                 std::string_view prefix, std::string_view text) {
  // Unknown text leaves any earlier value of the parameter in place, or leaves the parameter
  // unset.
  if (const TSettingMember* member = LookUpSetting(members, prefix, text)) {
    connectionDef.Set(name, std::string(member->Name));
  }
}

// What the member a definition holds writes; empty when it holds none.
template <std::size_t N>
std::string WrittenOf(const TSettingMember (&members)[N], std::string_view memberName) {
  // Compared with exact case. This works because SetLookedUp stores the member's own spelling, and
  // an unknown name gives an empty text that add skips.
  for (const auto& member : members) {
    if (member.Name == memberName) return std::string(member.Written);
  }
  return {};
}

// The text stored under kParamPooled.
const char* PooledText(bool pooled) { return pooled ? "True" : "False"; }

// Firebird and InterBase differ here only in the driver id. The port is stored even when it is 0;
// PortText drops "0" when the string is built.
void ConfigFirebirdFamily(TSupportedDatabaseType type, const TPlatewiseDatabaseConnectionParams& params,
                          TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(type));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamPort, std::to_string(params.Port));
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  SetLookedUp(connectionDef, kParamCharacterSet, kFirebirdCharacterSets, "cs", params.CharacterSet);
  connectionDef.Set(kParamPooled, PooledText(pooled));
  connectionDef.Set(kParamOpenMode, "Open");
  connectionDef.Set(kParamMonitorBy, "Remote");
  connectionDef.Set(kParamProtocol, "TCPIP");
}

}  // namespace

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefFB(const TPlatewiseDatabaseConnectionParams& params,
                                                                TConnectionDefParams& connectionDef, bool pooled) {
  // Every ConfigConnectionDef* is called by AddConnectionDefOf with pooled true.
  ConfigFirebirdFamily(dbFirebird, params, connectionDef, pooled);
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefIB(const TPlatewiseDatabaseConnectionParams& params,
                                                                TConnectionDefParams& connectionDef, bool pooled) {
  ConfigFirebirdFamily(dbIB, params, connectionDef, pooled);
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefPG(const TPlatewiseDatabaseConnectionParams& params,
                                                                TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbPostGres));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamPort, std::to_string(params.Port));
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  SetLookedUp(connectionDef, kParamCharacterSet, kPostgreSQLCharacterSets, "cs", params.CharacterSet);
  connectionDef.Set(kParamPooled, PooledText(pooled));
  // The schema is stored as both the default and the current schema; the connection string for
  // PostgreSQL carries neither.
  connectionDef.Set(kParamMetaDefSchema, params.SchemaName);
  connectionDef.Set(kParamMetaCurSchema, params.SchemaName);
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefMSSQL(const TPlatewiseDatabaseConnectionParams& params,
                                                                   TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbMSSQL));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  connectionDef.Set(kParamPooled, PooledText(pooled));
  // Stored as given; OdbcConnectionTarget refuses it unless it is blank.
  connectionDef.Set(kParamODBCAdvanced, params.Advanced);
  connectionDef.Set(kParamMetaDefSchema, params.SchemaName);
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefMySQL(const TPlatewiseDatabaseConnectionParams& params,
                                                                   TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbMySQL));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamPort, std::to_string(params.Port));
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  connectionDef.Set(kParamPooled, PooledText(pooled));
  SetLookedUp(connectionDef, kParamCharacterSet, kMySQLCharacterSets, "cs", params.CharacterSet);
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefOracle(const TPlatewiseDatabaseConnectionParams& params,
                                                                    TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbOracle));
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  // The connection name is the Oracle database (TNS) name.
  connectionDef.Set(kParamDatabase, params.ConnectionName);
  connectionDef.Set(kParamPooled, PooledText(pooled));
  SetLookedUp(connectionDef, kParamCharacterSet, kOracleCharacterSets, "cs", params.CharacterSet);
  connectionDef.Set(kParamMetaDefSchema, params.SchemaName);
  // The REST road gives no authentication mode: the ordinary log-in applies.
  const TSettingMember* mode = LookUpSetting(kOracleAuthModes, "am", params.OracleAuthMode);
  // An empty or unknown mode falls back to the table's first entry, amNormal.
  connectionDef.Set(kParamAuthMode, std::string(mode ? mode->Name : kOracleAuthModes[0].Name));
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefODBC(const TPlatewiseDatabaseConnectionParams& params,
                                                                  TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbODBC));
  // For ODBC the request's database name is the data source name, written later as DSN.
  connectionDef.Set(kParamDataSource, params.DatabaseName);
  connectionDef.Set(kParamODBCAdvanced, params.Advanced);
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamPooled, PooledText(pooled));
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefDB2(const TPlatewiseDatabaseConnectionParams& params,
                                                                 TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbDB2));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  connectionDef.Set(kParamMetaDefSchema, params.SchemaName);
  connectionDef.Set(kParamMetaCurSchema, params.SchemaName);
  connectionDef.Set(kParamODBCAdvanced, params.Advanced);
  connectionDef.Set(kParamPooled, PooledText(pooled));
  // The DB2 string format is read from the request's CharacterSet field.
  SetLookedUp(connectionDef, kParamStringFormat, kDB2StringFormats, "sf", params.CharacterSet);
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefInformix(const TPlatewiseDatabaseConnectionParams& params,
                                                                      TConnectionDefParams& connectionDef,
                                                                      bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbINFX));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  connectionDef.Set(kParamMetaDefSchema, params.SchemaName);
  connectionDef.Set(kParamMetaCurSchema, params.SchemaName);
  connectionDef.Set(kParamODBCAdvanced, params.Advanced);
  // Stored verbatim, without a lookup; the Informix connection string does not carry it.
  connectionDef.Set(kParamCharacterSet, params.CharacterSet);
  connectionDef.Set(kParamPooled, PooledText(pooled));
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefASA(const TPlatewiseDatabaseConnectionParams& params,
                                                                 TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbASA));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  connectionDef.Set(kParamMetaDefSchema, params.SchemaName);
  connectionDef.Set(kParamMetaCurSchema, params.SchemaName);
  connectionDef.Set(kParamODBCAdvanced, params.Advanced);
  connectionDef.Set(kParamPooled, PooledText(pooled));
}

void TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefADS(const TPlatewiseDatabaseConnectionParams& params,
                                                                 TConnectionDefParams& connectionDef, bool pooled) {
  connectionDef.Set(kParamDriverID, DatabaseTypeDriverID(dbADS));
  connectionDef.Set(kParamServer, params.IP);
  connectionDef.Set(kParamUserName, params.Username);
  connectionDef.Set(kParamPassword, params.Password);
  connectionDef.Set(kParamDatabase, params.DatabaseName);
  SetLookedUp(connectionDef, kParamCharacterSet, kAdvantageCharacterSets, "cs", params.CharacterSet);
  // Advantage keeps its advanced text under kParamAdvanced, not kParamODBCAdvanced;
  // OdbcConnectionTarget reads the same key when refusing it.
  connectionDef.Set(kParamAdvanced, params.Advanced);
  connectionDef.Set(kParamPort, std::to_string(params.Port));
  connectionDef.Set(kParamPooled, PooledText(pooled));
  // The schema goes into the catalog parameter for this kind.
  connectionDef.Set(kParamMetaDefCatalog, params.SchemaName);
  // The connection string writes ServerTypes as "2" whatever is stored here.
  connectionDef.Set(kParamServerTypes, "Remote");
}

namespace {

// The kinds other than ODBC whose definitions carry advanced attributes: the
// attributes their drivers read are not known here, and an unknown attribute
// may name another server, a file or a log-in, so a text that is not blank is
// refused, naming its first attribute.
void RefuseAdvancedOf(const std::string& kindName, const std::string& advanced) {
  // Text made only of blanks counts as no advanced parameters.
  if (platform::TrimBlanks(advanced).empty()) return;
  const std::vector<OdbcAttribute> given = ParseOdbcAttributes(advanced);
  // When parsing yields no attribute, the message names "anything" instead.
  const std::string first = given.empty() ? std::string("anything") : given.front().Key;
  throw EConnectionStringError("The advanced parameters may not set " + first + ": connections of the type " +
                               kindName + " take no advanced parameters");
}

// What SQL_DATABASE_NAME answers for a database configured or named so, for
// the drivers whose answer is known: the SQLite driver and psqlODBC give the
// name as it was given, empty included; MariaDB's gives the session's current
// database ("null" for none).
std::optional<std::string> ReportedDatabase(const std::string& driverStem, const std::string& database) {
  // An unknown driver, shown by an empty stem, gives nullopt: nothing to compare. For MariaDB an
  // empty database also gives nullopt, because its answer is then "null". Any other known driver
  // must report the name exactly as given, even when it is empty.
  if (driverStem == "maodbc") return database.empty() ? std::nullopt : std::optional<std::string>(database);
  if (driverStem.empty()) return std::nullopt;
  return database;
}

// The port as the drivers take it; empty for none (0).
std::string PortText(const TConnectionDefParams& params) {
  // Only the exact text "0" is dropped; any other text passes unchanged.
  std::string port = params.Value(kParamPort);
  return port == "0" ? std::string() : port;
}

}  // namespace

// Keeps only the string and discards the checks that go with it.
std::string OdbcConnectionString(const TConnectionDefParams& params, const TConnectionDriverList& drivers,
                                 std::chrono::seconds loginTimeout) {
  return OdbcConnectionTarget(params, drivers, loginTimeout).ConnectionString;
}

TOdbcConnectionTarget OdbcConnectionTarget(const TConnectionDefParams& params, const TConnectionDriverList& drivers,
                                           std::chrono::seconds loginTimeout) {
  // There are two ways through. An ODBC data source supplies its own driver and passes only
  // filtered advanced attributes. Every other kind gets a DRIVER plus kind-specific attributes,
  // and refuses non-blank advanced text, except PostgreSQL, MySQL, Firebird, InterBase and Oracle,
  // which simply ignore it.
  TOdbcConnectionTarget target;
  const std::string driverID = params.DriverID();
  std::vector<OdbcAttribute> attributes;
  // Empty values are left out: the driver's (or the data source's) own apply.
  const auto add = [&](const char* key, std::string value) {
    if (!value.empty()) attributes.push_back({key, std::move(value)});
  };
  // UID, then PWD, each left out when empty.
  const auto logIn = [&] {
    add("UID", params.Value(kParamUserName));
    add("PWD", params.Value(kParamPassword));
  };

  if (driverID == DatabaseTypeDriverID(dbODBC)) {
    const std::string dataSource = params.Value(kParamDataSource);
    // Its driver would read none of the settings the string is made against.
    if (std::string problem = OdbcDataSourceFileProblem(dataSource); !problem.empty()) {
      throw EDatabaseError(problem);
    }
    // Pushed directly rather than through add, so DSN is present even when empty. It comes first,
    // before the log-in and the advanced attributes.
    attributes.push_back({"DSN", dataSource});
    logIn();
    // Only what the data source's driver is known to read as harmless passes,
    // and the driver's own waits are held within the login time-out.
    const std::string library = OdbcDataSourceDriverLibrary(dataSource);
    const TOdbcDriverFamily family = OdbcDriverFamilyOfLibrary(library);
    const std::string advancedText = params.Value(kParamODBCAdvanced);
    std::vector<OdbcAttribute> advanced;
    // Blank text skips the filtering, so the advanced list starts empty.
    if (!platform::TrimBlanks(advancedText).empty()) advanced = AllowedAdvancedAttributes(family, advancedText);
    // Only SQLite's own wait is bounded, using the data source's Timeout setting and the login
    // time-out.
    if (family == TOdbcDriverFamily::SQLite) {
      BoundDriverWaits(family, OdbcDataSourceSetting(dataSource, "Timeout"), loginTimeout, advanced);
    }
    // Applied for every family, even when the advanced text was blank.
    BoundDriverResults(family, advanced);
    for (auto& attribute : advanced) attributes.push_back(std::move(attribute));
    target.ConnectionString =
        BuildOdbcConnectionString(attributes, OdbcDriverTextOfLibrary(library), OdbcDriverQuotingOfLibrary(library));
    // The checks run after connecting compare these values with what the driver reports.
    target.Check.DataSource = dataSource;
    target.Check.DriverStem = OdbcKnownDriverStem(library);
    target.Check.Database =
        ReportedDatabase(target.Check.DriverStem, OdbcDataSourceSetting(dataSource, "Database"));
    return target;
  }

  // Throws for an id that has no kind. The returned driver is also the reason ODBC never reaches
  // this point: it returned above.
  const TKindDriver driver = KindDriver(driverID, drivers);
  // The library path when there is one, else the registered name. It is pushed directly, so it
  // comes first and is never skipped.
  attributes.push_back({"DRIVER", driver.Library.empty() ? driver.RegisteredName : driver.Library});
  const std::string server = params.Value(kParamServer);
  const std::string database = params.Value(kParamDatabase);
  const std::string characterSet = params.Value(kParamCharacterSet);
  if (driverID == DatabaseTypeDriverID(dbOracle)) {
    // For Oracle this holds the connection name, as set by ConfigConnectionDefOracle; server and
    // port are not written.
    add("DBQ", database);
    logIn();
  } else if (driverID == DatabaseTypeDriverID(dbPostGres)) {
    add("Servername", server);
    add("Port", PortText(params));
    add("Database", database);
    logIn();
    // psqlODBC, as for a data source of it: a query's rows through a cursor.
    std::vector<OdbcAttribute> bounds;
    // Starts from an empty list, so only the bounds the PostgreSQL family adds are appended.
    BoundDriverResults(TOdbcDriverFamily::PostgreSQL, bounds);
    for (auto& bound : bounds) attributes.push_back(std::move(bound));
  } else if (driverID == DatabaseTypeDriverID(dbMySQL)) {
    add("SERVER", server);
    add("PORT", PortText(params));
    add("DATABASE", database);
    logIn();
    // For example, csUTF8 and csUTF8MB4 both write utf8mb4, and a member with no match writes
    // nothing.
    add("CHARSET", WrittenOf(kMySQLCharacterSets, characterSet));
  } else if (driverID == DatabaseTypeDriverID(dbFirebird) || driverID == DatabaseTypeDriverID(dbIB)) {
    // Firebird's form of a database on a server over TCP/IP: host[/port]:path.
    std::string location = database;
    if (!server.empty()) {
      const std::string port = PortText(params);
      location = server + (port.empty() ? "" : "/" + port) + ":" + database;
    }
    add("DBNAME", location);
    logIn();
    add("CHARSET", WrittenOf(kFirebirdCharacterSets, characterSet));
    // Makes Firebird's driver load InterBase's client library instead of its own.
    if (driverID == DatabaseTypeDriverID(dbIB)) add("CLIENT", "libgds.so");
  } else if (driverID == DatabaseTypeDriverID(dbMSSQL)) {
    // Throws before anything else is added, so a refused definition is never created.
    RefuseAdvancedOf(driver.KindName, params.Value(kParamODBCAdvanced));
    add("Server", server);
    add("Database", database);
    logIn();
  } else if (driverID == DatabaseTypeDriverID(dbDB2)) {
    RefuseAdvancedOf(driver.KindName, params.Value(kParamODBCAdvanced));
    add("Database", database);
    // Hostname and Protocol are written only together, and only when there is a server; otherwise
    // Database alone is written.
    if (!server.empty()) {
      add("Hostname", server);
      add("Protocol", "TCPIP");
    }
    logIn();
  } else if (driverID == DatabaseTypeDriverID(dbINFX)) {
    RefuseAdvancedOf(driver.KindName, params.Value(kParamODBCAdvanced));
    add("Server", server);
    add("Database", database);
    logIn();
  } else if (driverID == DatabaseTypeDriverID(dbASA)) {
    RefuseAdvancedOf(driver.KindName, params.Value(kParamODBCAdvanced));
    add("ServerName", server);
    add("DatabaseName", database);
    logIn();
  } else if (driverID == DatabaseTypeDriverID(dbADS)) {
    // Reads kParamAdvanced, where ConfigConnectionDefADS stored the text.
    RefuseAdvancedOf(driver.KindName, params.Value(kParamAdvanced));
    // Advantage's form of a database on a remote server: \\host[:port]\path.
    std::string location = database;
    if (!server.empty()) {
      const std::string port = PortText(params);
      // For example, server host, port 6262 and database data\lpr give \\host:6262\data\lpr. With
      // port 0 the result is \\host\data\lpr.
      location = "\\\\" + server + (port.empty() ? "" : ":" + port) + "\\" + database;
    }
    add("DataDirectory", location);
    // Always remote, matching the "Remote" stored by ConfigConnectionDefADS.
    add("ServerTypes", "2");  // remote
    // csANSI writes ANSI and csOEM writes OEM; anything else writes nothing.
    add("CharType", WrittenOf(kAdvantageCharacterSets, characterSet));
    logIn();
  }
  // A kind's driver is the file of its link (its name tells how it reads the
  // string), or a registered driver, which is not known here.
  target.ConnectionString = BuildOdbcConnectionString(attributes, OdbcDriverTextOfLibrary(driver.Library),
                                                      OdbcDriverQuotingOfLibrary(driver.Library));
  target.Check.DriverStem = OdbcKnownDriverStem(driver.Library);
  // Only PostgreSQL and MySQL get a database check; the other kinds leave Check.DataSource and
  // Check.Database as TOdbcConnectionTarget starts them.
  if (driverID == DatabaseTypeDriverID(dbPostGres) || driverID == DatabaseTypeDriverID(dbMySQL)) {
    target.Check.DataSource = "";
    target.Check.Database = ReportedDatabase(target.Check.DriverStem, database);
  }
  return target;
}

// ---------------------------------------------------------------------------

platform::HttpPeerKey SenderKeyOf(std::string_view address) {
  // Copied into a std::string so that inet_pton gets a NUL-terminated text. IPv4 is tried first
  // and keys 4 bytes; IPv6 keys 16. Anything else, such as a host name or empty text, gives the
  // default key.
  const std::string text(address);
  unsigned char bytes[16] = {};
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return platform::MakeHttpPeerKey(std::span(bytes, 4));
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return platform::MakeHttpPeerKey(std::span(bytes, 16));
  return {};
}

std::string SenderKeyText(const platform::HttpPeerKey& key) {
  // The default key is the one SenderKeyOf gives for text that is not an address.
  if (key == platform::HttpPeerKey{}) return "this service";
  return platform::HttpPeerKeyText(key);
}

TPooledConnection::TPooledConnection(std::shared_ptr<TConnectionDef> definition,
                                     std::unique_ptr<OdbcConnection> connection, const platform::HttpPeerKey& sender,
                                     TResetJobs job)
    : FDefinition(std::move(definition)), FConnection(std::move(connection)), FSender(sender), FJob(std::move(job)) {}

// The moved shared_ptr and unique_ptr leave the source's definition and connection null, so only
// this object releases the lease.
TPooledConnection::TPooledConnection(TPooledConnection&& other) noexcept
    : FDefinition(std::move(other.FDefinition)),
      FConnection(std::move(other.FConnection)),
      FSender(other.FSender),
      FJob(std::move(other.FJob)),
      FReusable(other.FReusable) {}

// A lease without a connection, such as a moved-from one, releases nothing. FReusable decides
// whether the connection is reset and kept or closed.
TPooledConnection::~TPooledConnection() {
  if (FDefinition && FConnection) FDefinition->Release(std::move(FConnection), FReusable, FSender, FJob);
}

// FId comes from the process counter, so it is unique for as long as the pool lives. A maxInUse of
// 0 or below becomes 1, and FSpare is at least 1.
TConnectionDef::TConnectionDef(std::string name, TConnectionIdentity identity, TConnectionDefParams params,
                               TOdbcConnectionTarget target, std::shared_ptr<TIdleConnectionPool> pool,
                               std::chrono::seconds loginTimeout, TKindDriver driver, int maxInUse)
    : FName(std::move(name)),
      FIdentity(std::move(identity)),
      FParams(std::move(params)),
      FTarget(std::move(target)),
      FPool(std::move(pool)),
      FLoginTimeout(loginTimeout),
      FDriver(std::move(driver)),
      FId(nextDefinitionId++),
      FMaxInUse(std::max(maxInUse, 1)),
      FSpare(std::max(FMaxInUse / kPoolSpareDivisor, 1)) {}

// The connections that Drop returns go out of scope at once and are closed then.
TConnectionDef::~TConnectionDef() {
  // Normally retired already; the pool must never hand out a connection of a
  // definition that is gone.
  if (FPool) TOdbcConnections closing = FPool->Drop(FId);
}

// 0 for a sender that holds nothing. Callers hold FLock.
int TConnectionDef::HeldBy(const platform::HttpPeerKey& sender) const {
  const auto held = FInUseBy.find(sender);
  return held == FInUseBy.end() ? 0 : held->second;
}

// Raises both the definition's total and the sender's own count.
void TConnectionDef::CountFor(const platform::HttpPeerKey& sender) {
  ++FInUse;
  ++FInUseBy[sender];
}

// Lowers only the sender's count; each caller lowers FInUse itself. A count that reaches 0 is
// erased, so FInUseBy holds only senders that hold something.
void TConnectionDef::UncountFor(const platform::HttpPeerKey& sender) {
  if (const auto held = FInUseBy.find(sender); held != FInUseBy.end() && --held->second <= 0) FInUseBy.erase(held);
}

TConnectionDef::TWaiter* TConnectionDef::NextGranted() {
  // Within the bound, the sender that holds the fewest, the one that waited
  // longest among equals; on a spare one, only a sender that holds none.
  const bool spare = FInUse >= FMaxInUse;
  // FInUse already includes granted waiters, because GrantFreed counts before it wakes them. For
  // example, with FMaxInUse 4 and FSpare 1: at 3 in use any waiter qualifies, at 4 only a sender
  // that holds none, and at 5 nobody.
  if (FInUse >= FMaxInUse + FSpare) return nullptr;
  TWaiter* next = nullptr;
  int fewest = 0;
  for (auto& waiter : FWaiters) {
    if (waiter.Granted) continue;
    const int held = HeldBy(waiter.Sender);
    if (spare && held > 0) continue;
    if (next == nullptr || held < fewest) {
      next = &waiter;
      fewest = held;
      // FWaiters is walked in the order of arrival, so the first waiter that holds none is both
      // the fewest and the oldest.
      if (held == 0) break;  // none holds fewer; this one waited longest of them
    }
  }
  return next;
}

// Each grant raises FInUse through CountFor, so the loop ends once NextGranted finds the bound
// reached or no eligible waiter is left.
void TConnectionDef::GrantFreed() {
  while (TWaiter* next = NextGranted()) {
    CountFor(next->Sender);
    next->Granted = true;
    next->Wake.notify_one();
  }
}

// Returns a lease whose destructor gives the connection back. It waits for a free place while
// sharing places fairly between senders, then reuses an idle connection or opens a new one. Throws
// when stopped, on time-out, or when the connection cannot be made; its place is given back each
// time.
TPooledConnection TConnectionDef::Acquire(const platform::HttpPeerKey& sender, std::stop_token stop,
                                          std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Made before anything is counted: a lease's end allocates nothing.
  TResetJobs job(1);
  {
    platform::TUniqueLock guard(FLock);
    const int held = HeldBy(sender);
    bool waited = false;
    // Proceeds at once when nobody waits and the bound is not reached, or when the sender holds
    // none and a spare place is free. In that second case it goes ahead of queued waiters that
    // already hold connections.
    if (!(FWaiters.empty() && FInUse < FMaxInUse) && !(held == 0 && FInUse < FMaxInUse + FSpare)) {
      waited = true;
      // Appended at the end so that FWaiters stays in order of arrival, which NextGranted relies
      // on.
      const auto waiter = FWaiters.emplace(FWaiters.end());
      waiter->Sender = sender;
      const auto granted = [&]() REQUIRES(FLock) { return waiter->Granted; };
      if (deadline) {
        // Returns once the waiter is granted, the request is stopped or the deadline passes,
        // whichever comes first.
        waiter->Wake.wait_until(guard.Native(), stop, *deadline, granted);
      } else {
        waiter->Wake.wait(guard.Native(), stop, granted);
      }
      const bool got = waiter->Granted;
      FWaiters.erase(waiter);
      // A grant that raced with the stop was already counted by GrantFreed, so it is undone and
      // passed on.
      if (got && stop.stop_requested()) {
        // Nobody reads this request's answer: its place goes to the next.
        UncountFor(sender);
        --FInUse;
        GrantFreed();
      }
      // An ungranted waiter was never counted, so there is nothing to undo here.
      if (!got || stop.stop_requested()) {
        if (stop.stop_requested()) {
          throw EDatabaseError("The request was stopped while it waited for a connection of \"" + FName + "\"");
        }
        throw EDatabaseError("No connection of \"" + FName + "\" came free before the request's time-out " +
                             "([Connection] StatementTimeout): all " + std::to_string(FMaxInUse) +
                             " of its connections (the most one connection name holds at once, and " +
                             std::to_string(FSpare) +
                             " more for senders that hold none) were in use; the request may be sent again later");
      }
    }
    // A granted waiter was counted by GrantFreed; only the immediate path counts here.
    if (!waited) CountFor(sender);
  }

  std::unique_ptr<OdbcConnection> connection;
  try {
    // TakeIdle takes FLock itself, which is why it runs after the block above has released it.
    connection = TakeIdle(stop);
    // One reset a moment ago talked to its server: no round trip to ask again.
    if (connection && !connection->ResetWithin(kPoolAliveWithin) && !connection->Connected()) connection.reset();
    if (!connection) {
      // Asked again for every new connection: a driver installed meanwhile is found.
      CheckKindDriverInstalled(FDriver);
      // A new connection needs no reset check; it comes straight from the connection string and
      // its checks.
      connection = std::make_unique<OdbcConnection>(FTarget.ConnectionString, FLoginTimeout, FTarget.Check);
    }
  } catch (...) {
    // Released as not reusable, which frees the place at once and wakes the next waiter. A null
    // connection is allowed here.
    Release(std::move(connection), false, sender, job);
    throw;
  }
  // The lease holds this definition through shared_from_this, so the definition outlives every
  // connection it has handed out.
  return TPooledConnection(shared_from_this(), std::move(connection), sender, std::move(job));
}

// Without a pool it always returns null, so Acquire opens a new connection. It waits only while
// some reset in progress has no waiter yet. For example, with 2 resetting and 1 waiting it waits,
// but with 1 and 1 it returns null at once. The wait is at most kPoolResetWait.
std::unique_ptr<OdbcConnection> TConnectionDef::TakeIdle(const std::stop_token& stop) {
  if (!FPool) return nullptr;
  platform::TUniqueLock guard(FLock);
  // The most recently used one; else one whose reset ends soon (a round trip
  // or two) rather than a new one, while others do not wait for each of
  // those already.
  const auto until = std::chrono::steady_clock::now() + kPoolResetWait;
  while (true) {
    if (auto connection = FPool->Take(FId)) return connection;
    if (FRetired || FResetting <= FResetWaiters || stop.stop_requested() ||
        std::chrono::steady_clock::now() >= until) {
      return nullptr;
    }
    // A snapshot, so the wait ends on any reset that finishes after this point, not only on one
    // particular reset.
    const std::uint64_t ended = FResetsEnded;
    ++FResetWaiters;
    FResetEnded.wait_until(guard.Native(), stop, until,
                           [&]() REQUIRES(FLock) { return FResetsEnded != ended || FRetired; });
    --FResetWaiters;
  }
}

// The connection is kept only if the lease was reusable, the connection and the pool exist, the
// definition is not retired, and the job made in Acquire is still there. Otherwise the place is
// freed at once and the connection is closed after the lock is released.
void TConnectionDef::Release(std::unique_ptr<OdbcConnection> connection, bool reusable,
                             const platform::HttpPeerKey& sender, TResetJobs& job) noexcept {
  bool reset = false;
  {
    platform::TMutexLock guard(FLock);
    // The sender's count goes back at once; the connection stays counted in
    // use until it is reset, and is handed out again only then.
    UncountFor(sender);
    reset = reusable && connection && FPool && !FRetired && !job.empty();
    if (reset) {
      ++FResetting;
    } else {
      --FInUse;
      GrantFreed();
    }
  }
  // A reset that waits for nothing (SQLite's) is done here; one that talks
  // to the server on a reset thread, after the request's answer.
  if (reset && !connection->ResetTalksToServer()) {
    EndRelease(std::move(connection), true);
    return;
  }
  if (reset) {
    // Owner keeps this definition alive for as long as the queued job holds its connection.
    job.front().Owner = shared_from_this();
    job.front().Connection = std::move(connection);
    FPool->QueueReset(job);
    return;
  }
  connection.reset();  // closed outside the lock
}

// Ends a release that counted the connection in FResetting. After the reset it is put back into
// the pool, up to FMaxInUse plus FSpare idle connections; only then is its place freed and the
// next waiter granted.
void TConnectionDef::EndRelease(std::unique_ptr<OdbcConnection> connection, bool reset) noexcept {
  bool keep = false;
  {
    platform::TMutexLock guard(FLock);
    keep = reset && connection && !FRetired;
  }
  // Talks to the server: no lock held. It stays counted in use meanwhile.
  if (keep) keep = connection->ResetSession();
  TOdbcConnections closing;
  {
    platform::TMutexLock guard(FLock);
    --FResetting;
    ++FResetsEnded;
    --FInUse;
    // Checked again because Retire may have run while ResetSession talked to the server.
    if (keep && !FRetired) {
      try {
        closing = FPool->Put(FId, std::move(connection), static_cast<std::size_t>(FMaxInUse + FSpare));
      } catch (const std::bad_alloc&) {
        // The connection stayed here: it is closed below instead.
      }
    }
    GrantFreed();
  }
  // Wakes TakeIdle waiters, both to take the new idle connection and to re-count the resets still
  // in progress.
  FResetEnded.notify_all();
  // Connections that are not kept, and those the pool let go for this one,
  // are closed outside the lock.
  closing.clear();
  connection.reset();
}

// Once retired, new resets are not started and pending ones put nothing back, so connections still
// leased are closed when they come back. The idle connections are closed when the local list goes
// out of scope, outside the lock.
void TConnectionDef::Retire() {
  TOdbcConnections idle;
  {
    platform::TMutexLock guard(FLock);
    FRetired = true;
    if (FPool) idle = FPool->Drop(FId);
  }
  FResetEnded.notify_all();
}

// Asks the pool, which does its own locking, so FLock is not taken.
std::size_t TConnectionDef::IdleCount() const { return FPool ? FPool->Count(FId) : 0; }

// A snapshot: it can change as soon as the lock is released.
int TConnectionDef::InUseCount() const {
  platform::TMutexLock guard(FLock);
  return FInUse;
}

int TConnectionDef::InUseCount(const platform::HttpPeerKey& sender) const {
  platform::TMutexLock guard(FLock);
  return HeldBy(sender);
}

std::size_t TConnectionDef::WaitingCount() const {
  platform::TMutexLock guard(FLock);
  return FWaiters.size();
}

// ---------------------------------------------------------------------------

TDatabasePhysics::TDatabasePhysics(const std::string& programFolder, const TDatabaseLimits& limits)
    : FLimits(limits),
      FMaxQueryBytes(limits.MaxQueryBytes),
      FConnectionDriverList(std::make_unique<TConnectionDriverList>(programFolder)),
      FPool(std::make_shared<TIdleConnectionPool>(limits.IdleTimeout, limits.MaxIdleConnections, kPoolResetThreads)),
      FWatchdog(std::make_unique<TStatementWatchdog>(limits.StatementTimeout)),
      FAnswers(std::make_shared<TAnswerBudget>(limits.MaxAnswerBytes)) {
  // Applied when the manager is made, from the same limits as the pool and watchdog.
  SetSQLiteStatementsMemory(limits.MaxSQLiteStatementBytes);
}

// The pool is closed first. The definitions are swapped out under the lock and destroyed when the
// local map goes out of scope, so their destructors' Drop calls run without FCriticalSection held.
TDatabasePhysics::~TDatabasePhysics() {
  FPool->Close();
  std::map<std::string, TDefinitionSlot> definitions;
  {
    platform::TMutexLock guard(FCriticalSection);
    definitions.swap(FDefinitions);
    FRecent.clear();
  }
}

// splice moves the node to the end without invalidating the iterator stored in the slot, so
// FRecent's front is always the least recently used key.
void TDatabasePhysics::Touch(TDefinitionSlot& slot) { FRecent.splice(FRecent.end(), FRecent, slot.Recent); }

// Names are compared through their lower-cased key, so "Cam1" and "cam1" share a slot. An equal
// identity reuses the definition. A different one replaces and retires the old one. A new name may
// push out the least recently used names.
std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnection(const TPlatewiseDatabaseConnectionParams& params) {
  if (params.DatabaseType == dbNone) return nullptr;
  if (params.ConnectionName.empty()) throw EDatabaseError("The request gives no connection name");
  const std::string key = platform::ToLowerAscii(params.ConnectionName);
  const TConnectionIdentity identity = IdentityOf(params);
  {
    platform::TMutexLock guard(FCriticalSection);
    const auto found = FDefinitions.find(key);
    if (found != FDefinitions.end() && found->second.Definition->Identity() == identity) {
      Touch(found->second);
      return found->second.Definition;
    }
  }

  // Made outside the lock: the connection string needs the data source's
  // driver, which is read from the ODBC settings files. Values that cannot be
  // placed refuse the definition here, before anything is added.
  std::shared_ptr<TConnectionDef> definition;
  // Runs outside the lock. A kind's config and connection string may throw here, before the map
  // changes.
  switch (params.DatabaseType) {
    case dbNone:
      return nullptr;
    case dbFirebird:
      definition = AddConnectionDefFB(params);
      break;
    case dbIB:
      definition = AddConnectionDefIB(params);
      break;
    case dbPostGres:
      definition = AddConnectionDefPG(params);
      break;
    case dbMSSQL:
      definition = AddConnectionDefMSSQL(params);
      break;
    case dbMySQL:
      definition = AddConnectionDefMySQL(params);
      break;
    case dbOracle:
      definition = AddConnectionDefORACLE(params);
      break;
    case dbODBC:
      definition = AddConnectionDefODBC(params);
      break;
    case dbDB2:
      definition = AddConnectionDefDB2(params);
      break;
    case dbINFX:
      definition = AddConnectionDefInformix(params);
      break;
    case dbASA:
      definition = AddConnectionDefASA(params);
      break;
    case dbADS:
      definition = AddConnectionDefADS(params);
      break;
  }
  // Reached for enum values that no case handles.
  if (!definition) throw EDatabaseError("The request names no known database type");

  std::shared_ptr<TConnectionDef> replaced;
  std::shared_ptr<TConnectionDef> unused;
  std::vector<std::shared_ptr<TConnectionDef>> dropped;
  {
    platform::TMutexLock guard(FCriticalSection);
    const auto found = FDefinitions.find(key);
    if (found != FDefinitions.end() && found->second.Definition->Identity() == identity) {
      // Another request made the same definition meanwhile: that one is used,
      // this one (never connected) goes.
      Touch(found->second);
      // The definition built here never connected, so letting it go closes nothing.
      unused = std::exchange(definition, found->second.Definition);
    } else if (found != FDefinitions.end()) {
      replaced = std::exchange(found->second.Definition, definition);
      Touch(found->second);
    } else {
      // The bound is at least 1. For example, with MaxConnectionDefs 2 holding a and b, adding c
      // drops a, the front of FRecent, and then adds c.
      while (!FRecent.empty() && FDefinitions.size() >= std::max<std::size_t>(FLimits.MaxConnectionDefs, 1)) {
        // FRecent and FDefinitions hold the same keys, so this lookup always finds its entry.
        const auto oldest = FDefinitions.find(FRecent.front());
        dropped.push_back(std::move(oldest->second.Definition));
        FDefinitions.erase(oldest);
        FRecent.pop_front();
      }
      FRecent.push_back(key);
      // The slot keeps an iterator to its key's node in FRecent, which Touch moves.
      FDefinitions.emplace(key, TDefinitionSlot{definition, std::prev(FRecent.end())});
    }
  }
  // Outside the lock: retiring closes idle connections.
  if (replaced) {
    DatabaseLog("TDatabasePhysics.AddConnection - " + params.ConnectionName +
                " replaced: the request's connection parameters differ from the definition's");
    // Retiring closes idle connections, which is why it runs outside FCriticalSection.
    replaced->Retire();
  }
  for (const auto& old : dropped) {
    DatabaseLog("TDatabasePhysics.AddConnection - " + old->Name() + " dropped: it was the least recently used of " +
                std::to_string(FLimits.MaxConnectionDefs) + " connection definitions");
    old->Retire();
  }
  return definition;
}

// Builds the connection string first, so that refused values throw before any TConnectionDef
// exists. The kind's driver is kept so Acquire can check the install again for each new
// connection.
std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefOf(const TPlatewiseDatabaseConnectionParams& params,
                                                                     TConfigConnectionDef config, const char* logText) {
  TConnectionDefParams connectionDef;
  config(params, connectionDef, true);
  TOdbcConnectionTarget target = OdbcConnectionTarget(connectionDef, *FConnectionDriverList, FLimits.LoginTimeout);
  TKindDriver driver = KindDriver(connectionDef.DriverID(), *FConnectionDriverList);
  auto definition = std::make_shared<TConnectionDef>(params.ConnectionName, IdentityOf(params),
                                                     std::move(connectionDef), std::move(target), FPool,
                                                     FLimits.LoginTimeout, std::move(driver),
                                                     FLimits.MaxConnectionsPerDefinition);
  DatabaseLog(logText);
  return definition;
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefFB(const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefFB,
                            "TDatabasePhysics.AddConnectionDefFB");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefIB(const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefIB,
                            "TDatabasePhysics.AddConnectionDefIB");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefPG(const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefPG,
                            "TDatabasePhysics.AddConnectionDefPG");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefMSSQL(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefMSSQL,
                            "TDatabasePhysics.AddConnectionDefMSSQL");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefMySQL(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefMySQL,
                            "TDatabasePhysics.AddConnectionDefMySQL");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefORACLE(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefOracle,
                            "TDatabasePhysics.AddConnectionDefORACLE");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefODBC(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefODBC,
                            "TDatabasePhysics.AddConnectionDefODBC");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefDB2(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefDB2,
                            "TDatabasePhysics.AddConnectionDefDB2");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefInformix(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefInformix,
                            "TDatabasePhysics.AddConnectionDefInformix");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefASA(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefASA,
                            "TDatabasePhysics.AddConnectionDefASA");
}

std::shared_ptr<TConnectionDef> TDatabasePhysics::AddConnectionDefADS(
    const TPlatewiseDatabaseConnectionParams& params) {
  return AddConnectionDefOf(params, &TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefADS,
                            "TDatabasePhysics.AddConnectionDefADS");
}

// Looks up by lower-cased name, as AddConnection stores it; returns null when there is none.
std::shared_ptr<TConnectionDef> TDatabasePhysics::FindConnectionDef(std::string_view name) const {
  platform::TMutexLock guard(FCriticalSection);
  const auto found = FDefinitions.find(platform::ToLowerAscii(name));
  return found == FDefinitions.end() ? nullptr : found->second.Definition;
}

std::size_t TDatabasePhysics::ConnectionDefCount() const {
  platform::TMutexLock guard(FCriticalSection);
  return FDefinitions.size();
}

// Counts idle connections across all definitions in the shared pool.
std::size_t TDatabasePhysics::IdleConnectionCount() const { return FPool->Count(); }

// Stopping is kept by the statement watchdog; these three calls only forward to it.
void TDatabasePhysics::BeginStop() { FWatchdog->BeginStop(); }

void TDatabasePhysics::EndStop() { FWatchdog->EndStop(); }

bool TDatabasePhysics::Stopping() const { return FWatchdog->Stopping(); }

// ---------------------------------------------------------------------------

namespace {
platform::TMutex physicsLock;  // guards physics; held only to swap the pointer
// Null before CreateDatabasePhysics and after FreeDatabasePhysics.
std::unique_ptr<TDatabasePhysics> physics GUARDED_BY(physicsLock);
}  // namespace

void CreateDatabasePhysics() { CreateDatabasePhysics(TDatabaseLimits{}); }

// Built before the lock is taken. The previous instance is destroyed at the end of the function,
// after the lock is released.
void CreateDatabasePhysics(const TDatabaseLimits& limits) {
  auto created = std::make_unique<TDatabasePhysics>(platform::GetProgramFolder(), limits);
  std::unique_ptr<TDatabasePhysics> previous;
  {
    platform::TMutexLock guard(physicsLock);
    previous = std::exchange(physics, std::move(created));
  }
}

void FreeDatabasePhysics() {
  std::unique_ptr<TDatabasePhysics> freed;
  {
    platform::TMutexLock guard(physicsLock);
    freed = std::move(physics);
  }
  // Freed outside the lock: closing connections and joining threads take time.
}

// Throws while no instance exists. The reference stays valid only until the next Create or Free
// call.
TDatabasePhysics& DatabasePhysics() {
  platform::TMutexLock guard(physicsLock);
  if (!physics) throw EDatabaseError("The database connection manager is not running");
  return *physics;
}

// Startup creates the manager with default limits, and shutdown frees it.
void RegisterDatabasePhysicsRoutines() {
  core::RegisterInitializationProc([] { CreateDatabasePhysics(); }, "database connection manager");
  core::RegisterFinalizationProc(&FreeDatabasePhysics, "database connection manager");
}

}  // namespace sentrova::dbsvc
