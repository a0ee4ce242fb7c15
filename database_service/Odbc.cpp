#include "database_service/Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "core/Utf16.h"
#include "platform/Ansi.h"
#include "database_service/OdbcSessionTexts.h"
#include "database_service/SQLiteBounds.h"
#include "platform/AsciiText.h"

namespace sentrova::dbsvc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC is expected to use 2-byte SQLWCHAR");

namespace {

// ---------------------------------------------------------------------------
// Handles and diagnostics

// The end of a driver's message: psqlODBC passes on libpq's, which end in a
// line break.
std::string_view TrimTrailingSpaceOf(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::u16string Wide(std::string_view utf8) { return core::Utf8ToUtf16(utf8); }

SQLWCHAR* WidePointer(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

std::string Narrow(const SQLWCHAR* text, std::size_t length) {
  return core::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::vector<OdbcDiagnostic> ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::vector<OdbcDiagnostic> records;
  if (handle == nullptr) return records;
  for (SQLSMALLINT record = 1; record <= 16; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> message(1024);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.resize(static_cast<std::size_t>(length) + 1);
      rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    const auto used = std::min<std::size_t>(static_cast<std::size_t>(length), message.size() - 1);
    records.push_back({Narrow(state, 5), static_cast<std::int32_t>(native),
                       std::string(TrimTrailingSpaceOf(Narrow(message.data(), used)))});
  }
  return records;
}

[[noreturn]] void Raise(OdbcPhase phase, SQLSMALLINT handleType, SQLHANDLE handle, const std::string& call) {
  throw OdbcError(phase, ReadDiagnostics(handleType, handle), call + " failed");
}

std::string JoinMessages(const std::vector<OdbcDiagnostic>& diagnostics, const std::string& fallback) {
  std::string text;
  for (const auto& record : diagnostics) {
    if (record.Message.empty()) continue;
    if (!text.empty()) text += "; ";
    text += record.Message;
  }
  return text.empty() ? fallback : text;
}

// ---------------------------------------------------------------------------
// What a driver reads of a query before its first row

// psqlODBC's own connection attributes (its driver-specific range): whether it
// runs a query through a cursor (UseDeclareFetch) and how many rows it fetches
// from it at a time (Fetch).
constexpr SQLINTEGER kPsqlOdbcUseDeclareFetch = 65539;
constexpr SQLINTEGER kPsqlOdbcFetch = 65541;

// A text the driver reports about the connection (SQLGetInfo); nullopt when
// it does not tell.
std::optional<std::string> InfoText(SQLHDBC handle, SQLUSMALLINT info) {
  std::vector<SQLWCHAR> text(1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SQLSMALLINT bytes = 0;
    const auto room = static_cast<SQLSMALLINT>((text.size() - 1) * sizeof(SQLWCHAR));
    const SQLRETURN rc = SQLGetInfoW(handle, info, text.data(), room, &bytes);
    if (!SQL_SUCCEEDED(rc)) return std::nullopt;
    if (bytes >= room && attempt == 0) {
      text.assign(static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR) + 2, 0);
      continue;
    }
    const std::size_t length = std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(text.data()));
    return Narrow(text.data(), std::min<std::size_t>(length, text.size() - 1));
  }
  return std::nullopt;
}

// The file name the driver gives for itself (SQL_DRIVER_NAME), in lower case:
// psqlODBC and MariaDB's driver give their own, whatever the file they were
// loaded from. Empty when the driver does not tell.
std::string DriverFileName(SQLHDBC handle) {
  return platform::ToLowerAscii(InfoText(handle, SQL_DRIVER_NAME).value_or(std::string()));
}

SQLINTEGER ConnectAttribute(SQLHDBC handle, SQLINTEGER attribute) {
  SQLINTEGER value = -1;
  if (!SQL_SUCCEEDED(SQLGetConnectAttrW(handle, attribute, &value, 0, nullptr))) return -1;
  return value;
}

void SetConnectAttribute(SQLHDBC handle, SQLINTEGER attribute, SQLINTEGER value, const std::string& call) {
  if (!SQL_SUCCEEDED(SQLSetConnectAttrW(handle, attribute, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(value)),
                                        0))) {
    Raise(OdbcPhase::Statement, SQL_HANDLE_DBC, handle, call);
  }
}

}  // namespace
// ---------------------------------------------------------------------------

OdbcError::OdbcError(OdbcPhase phase, std::vector<OdbcDiagnostic> diagnostics, const std::string& fallback)
    : std::runtime_error(JoinMessages(diagnostics, fallback)), FPhase(phase), FDiagnostics(std::move(diagnostics)) {}

std::string OdbcError::State() const { return FDiagnostics.empty() ? std::string() : FDiagnostics.front().State; }

bool OdbcError::IsConnectionFailure() const { return State().starts_with("08"); }

bool OdbcError::IsEngineError() const {
  const std::string state = State();
  return FPhase == OdbcPhase::Statement && !state.starts_with("08") && !state.starts_with("IM");
}

// ---------------------------------------------------------------------------

namespace {
std::mutex environmentLock;
std::weak_ptr<OdbcEnvironment> sharedEnvironment;
}  // namespace

std::shared_ptr<OdbcEnvironment> OdbcEnvironment::Shared() {
  std::lock_guard guard(environmentLock);
  auto environment = sharedEnvironment.lock();
  if (!environment) {
    environment.reset(new OdbcEnvironment());
    sharedEnvironment = environment;
  }
  return environment;
}

OdbcEnvironment::OdbcEnvironment() {
  SQLHENV handle = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
    throw OdbcError(OdbcPhase::Connect, {}, "The ODBC driver manager could not make an environment");
  }
  FHandle = handle;
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    auto diagnostics = ReadDiagnostics(SQL_HANDLE_ENV, handle);
    SQLFreeHandle(SQL_HANDLE_ENV, handle);
    FHandle = nullptr;
    throw OdbcError(OdbcPhase::Connect, std::move(diagnostics), "Setting the ODBC version failed");
  }
}

OdbcEnvironment::~OdbcEnvironment() {
  if (FHandle != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, FHandle);
}

namespace {

// Whether the driver manager loads psqlODBC for the string: the library its
// DRIVER names (a file, or a driver of odbcinst.ini), else its data source's,
// known by its file name or by the name of the file a link leads to. A string
// that cannot be read is none.
bool LoadsPsqlOdbc(const std::vector<OdbcAttribute>& attributes, std::string& dataSource) {
  std::string library;
  for (const auto& attribute : attributes) {
    if (platform::SameTextAscii(attribute.Key, "DRIVER")) {
      library = attribute.Value.find('/') != std::string::npos ? attribute.Value : OdbcDriverLibrary(attribute.Value);
      break;
    }
    if (platform::SameTextAscii(attribute.Key, "DSN") && dataSource.empty()) dataSource = attribute.Value;
  }
  if (library.empty()) library = OdbcDataSourceDriverLibrary(dataSource);
  const auto isPsqlOdbc = [](const std::string& file) { return OdbcKnownDriverStem(file).starts_with("psqlodbc"); };
  if (library.empty() || isPsqlOdbc(library)) return !library.empty();
  std::error_code error;
  const auto target = std::filesystem::canonical(library, error);
  return !error && isPsqlOdbc(target.filename().string());
}

// The string with the ConnSettings psqlODBC is to send as its session opens
// (PostgreSQLConnectSettings), for a string whose driver is psqlODBC; the
// string as it is for any other.
std::string WithPsqlOdbcSettings(const std::string& connectionString, std::chrono::seconds loginTimeout) {
  std::vector<OdbcAttribute> attributes;
  try {
    attributes = ParseOdbcAttributes(connectionString);
  } catch (const EConnectionStringError&) {
    return connectionString;
  }
  std::string dataSource;
  if (!LoadsPsqlOdbc(attributes, dataSource)) return connectionString;
  for (const auto& attribute : attributes) {
    if (platform::SameTextAscii(attribute.Key, "ConnSettings") || platform::SameTextAscii(attribute.Key, "A6")) {
      throw EConnectionStringError("The connection string sets " + attribute.Key +
                                   ", which this service sets itself for the PostgreSQL ODBC driver");
    }
  }
  // The data source's own entry as psqlODBC reads it from odbc.ini (it
  // reads the string's in its place).
  const std::string settings = PostgreSQLConnectSettings(
      dataSource.empty() ? std::string() : OdbcDataSourceSetting(dataSource, "ConnSettings"), loginTimeout);
  std::string text = connectionString;
  if (!text.empty() && text.back() != ';') text += ';';
  text += "ConnSettings=" + PsqlOdbcEncodedValue(settings);
  if (text.size() > kMaxOdbcConnectionStringLength) {
    throw EConnectionStringError(
        "The connection string is longer than " + std::to_string(kMaxOdbcConnectionStringLength) +
        " characters with the session settings of the PostgreSQL ODBC driver (the data source's ConnSettings among "
        "them)");
  }
  return text;
}

}  // namespace

OdbcConnection::OdbcConnection(const std::string& connectionString, std::chrono::seconds loginTimeout,
                               const OdbcConnectionCheck& check)
    : FEnvironment(OdbcEnvironment::Shared()), FLoginTimeout(loginTimeout) {
  // A longer text would be cut by the length argument below or by the driver
  // manager's buffers, dropping attributes.
  if (connectionString.size() > kMaxOdbcConnectionStringLength) {
    throw EConnectionStringError("The connection string is longer than " +
                                 std::to_string(kMaxOdbcConnectionStringLength) + " characters");
  }
  // Asked for every new connection: the file may have changed since the
  // string was made.
  if (check.DataSource) {
    if (std::string problem = OdbcDataSourceFileProblem(*check.DataSource); !problem.empty()) {
      throw OdbcError(OdbcPhase::Connect, {}, problem);
    }
  }
  SQLHDBC handle = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, FEnvironment->Handle(), &handle))) {
    Raise(OdbcPhase::Connect, SQL_HANDLE_ENV, FEnvironment->Handle(), "Allocating an ODBC connection");
  }
  FHandle = handle;
  SQLSetConnectAttrW(handle, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout.count())), 0);
  std::u16string text = Wide(WithPsqlOdbcSettings(connectionString, loginTimeout));
  const TSQLiteOpenWatch sqliteOpens;
  const SQLRETURN rc = SQLDriverConnectW(handle, nullptr, WidePointer(text), static_cast<SQLSMALLINT>(text.size()),
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    auto diagnostics = ReadDiagnostics(SQL_HANDLE_DBC, handle);
    SQLFreeHandle(SQL_HANDLE_DBC, handle);
    FHandle = nullptr;
    throw OdbcError(OdbcPhase::Connect, std::move(diagnostics), "Connecting through ODBC failed");
  }
  FConnected = true;
  FSQLite = sqliteOpens.Opened();
  if (FSQLite) FSQLiteKept = sqliteOpens.KeptState();
  Verify(check);
  const bool stepped = AsksForOneRowAtATime(connectionString);
  if (FSQLite && !stepped) {
    Close();
    throw OdbcError(OdbcPhase::Connect, {},
                    "The data source opened a SQLite database but is not known here as a data source of the SQLite "
                    "ODBC driver, so it was closed again: its driver would build every result whole. Either its "
                    "Driver entry names the driver under another file name, or unixODBC could not read its "
                    "data-source file (it reads a file that this process cannot write as if it were absent, and the "
                    "SQLite driver then opens a throw-away database)");
  }
  if (!FSQLite && stepped) {
    Close();
    const std::string bound = std::to_string(kSQLiteMaxLength);
    throw OdbcError(OdbcPhase::Connect, {},
                    "The SQLite ODBC driver did not open its database with this program's SQLite library, so the "
                    "bound on its values (" + bound + " bytes) could not be set; the connection was closed");
  }

  const std::string driver = DriverFileName(handle);
  FPostgreSQL = driver.starts_with("psqlodbc");
  FMariaDB = driver.starts_with("libmaodbc");
  if (!FPostgreSQL && !FMariaDB) return;
  // Set whatever the string asked (it may not have: psqlODBC loaded under
  // another file name is not known as such by OdbcDataSourceDriverFamily),
  // and read back.
  try {
    if (FPostgreSQL) SetConnectAttribute(handle, kPsqlOdbcFetch, 1, "Setting the PostgreSQL driver's rows per fetch");
    SetResultsBounded(true);
    if (FPostgreSQL &&
        (ConnectAttribute(handle, kPsqlOdbcUseDeclareFetch) != 1 || ConnectAttribute(handle, kPsqlOdbcFetch) != 1)) {
      throw OdbcError(OdbcPhase::Connect, {}, "the driver does not report them set");
    }
  } catch (const OdbcError& e) {
    Close();
    throw OdbcError(OdbcPhase::Connect, {},
                    std::string(FPostgreSQL ? "The PostgreSQL ODBC driver did not take UseDeclareFetch=1 and Fetch=1, "
                                              "which make it read a query's first row only"
                                            : "The MariaDB session did not take sql_select_limit = 1, which makes a "
                                              "query send its first row only") +
                        ", so the connection was closed: " + e.what());
  }
  ReadSessionReading();
  if (FPostgreSQL && !FCatalogFirst) {
    Close();
    throw OdbcError(OdbcPhase::Connect, {},
                    "The PostgreSQL session did not search pg_catalog first as it opened (the "
                    "PostgreSQL ODBC driver's own look-ups name the server's tables without their schema), so the "
                    "connection was closed: the data source's driver is not known here as the PostgreSQL driver by "
                    "its file name, or a statement of the session's opening failed");
  }
  FOpeningReading = FSessionReading;
  // A session whose settings cannot be read is not reset, so not pooled.
  if (FPostgreSQL) {
    try {
      ReadSessionSettings();
    } catch (const OdbcError&) {
      FSessionSettings.reset();
    }
  }
  if (FMariaDB) FMariaDBCommands = ReadMariaDBCommands();
  FStatementsAtReset = FStatementsRun;
}

namespace {

// The first value of the first row of the text's first result with columns;
// nullopt when there is none.
std::optional<std::string> OdbcFirstValue(OdbcStatement& statement) {
  while (statement.ColumnCount() == 0) {
    if (!statement.MoreResults()) return std::nullopt;
  }
  if (!statement.Fetch()) return std::nullopt;
  return statement.GetText(1, 4096);
}
}  // namespace

void OdbcConnection::ReadSessionReading() {
  // One round trip for a connection: a statement of the pool's next request
  // is read with it. A session that does not tell is read every way.
  try {
    if (FPostgreSQL) {
      // Not through psqlODBC's cursor: one round trip. The session's name
      // comes with it (SessionId): its backend and that backend's start.
      const OdbcWholeResults whole(*this);
      OdbcStatement statement(*this);
      // Within the log-in time-out, as the connect step's other statements.
      if (FLoginTimeout.count() > 0) statement.SetQueryTimeout(FLoginTimeout);
      statement.ExecDirect(kPostgreSQLOpeningRead);
      FSessionReading = OdbcPostgreSQLReading(OdbcFirstValue(statement).value_or(std::string()));
      const auto process = statement.GetText(2, 32);
      const auto started = statement.GetText(3, 32);
      if (process && started) FSessionId = OdbcSessionId{std::stoll(*process), std::stoll(*started)};
      FCatalogFirst = statement.GetText(4, 256) == "pg_catalog";
    } else if (FMariaDB) {
      OdbcStatement statement(*this);
      statement.ExecDirect(kMariaDBOpeningRead);
      const auto mode = OdbcFirstValue(statement);
      if (!mode) return;
      const std::string list = "," + platform::ToLowerAscii(*mode) + ",";
      const auto has = [&](std::string_view flag) { return list.find(flag) != std::string::npos; };
      FSessionReading = TSQLSessionReading{!has(",no_backslash_escapes,"), has(",ansi_quotes,"),
                                           MariaDBServerVersion(statement.GetText(2, 256).value_or(std::string())),
                                           has(",ignore_space,") || has(",oracle,"), has(",oracle,")};
      if (const auto id = statement.GetText(3, 32)) FSessionId = OdbcSessionId{std::stoll(*id), 0};
    }
  } catch (const std::exception&) {
    FSessionReading.reset();
  }
}

std::size_t OdbcConnection::EndSessions(const std::vector<OdbcSessionId>& sessions) {
  std::size_t ended = 0;
  if (FPostgreSQL) {
    // One statement for all of them.
    const std::string text = PostgreSQLEndSessionsText(sessions);
    if (text.empty()) return 0;
    const OdbcWholeResults whole(*this);
    OdbcStatement statement(*this);
    statement.ExecDirect(text);
    if (const auto count = OdbcFirstValue(statement)) ended = static_cast<std::size_t>(std::stoull(*count));
  } else if (FMariaDB) {
    // A statement each (the driver runs one a text). One that has ended
    // already is an "Unknown thread id": passed over.
    for (const auto& session : sessions) {
      if (session.Process <= 0) continue;
      try {
        OdbcStatement statement(*this);
        statement.ExecDirect(MariaDBEndSessionText(session.Process));
        ++ended;
      } catch (const OdbcError&) {
      }
    }
  }
  return ended;
}

void OdbcConnection::Verify(const OdbcConnectionCheck& check) {
  std::string differs;
  if (check.DataSource && InfoText(FHandle, SQL_DATA_SOURCE_NAME) != check.DataSource) {
    differs = check.DataSource->empty() ? "it reports a data source, although its string names a driver"
                                        : "its driver opened another data source than \"" + *check.DataSource + "\"";
  } else if (check.Database && InfoText(FHandle, SQL_DATABASE_NAME) != check.Database) {
    differs = "its driver opened another database than the one its data source or its string names";
  } else if (!check.DriverStem.empty()) {
    const std::string driver = DriverFileName(FHandle);
    if (OdbcKnownDriverStem(driver) != check.DriverStem) {
      differs = "it was made through the ODBC driver \"" + driver + "\", not the " + check.DriverStem +
                " driver its string was checked for";
    }
  }
  if (differs.empty()) return;
  Close();
  throw OdbcError(OdbcPhase::Connect, {},
                  "The connection is not the one its request was checked against, so it was closed again: " + differs);
}

void OdbcConnection::Close() {
  SQLDisconnect(FHandle);
  SQLFreeHandle(SQL_HANDLE_DBC, FHandle);
  FHandle = nullptr;
  FConnected = false;
}

void OdbcConnection::SetResultsBounded(bool bounded) {
  if (FPostgreSQL) {
    SetConnectAttribute(FHandle, kPsqlOdbcUseDeclareFetch, bounded ? 1 : 0,
                        "Setting the PostgreSQL driver's cursor for queries");
  } else if (FMariaDB) {
    OdbcStatement statement(*this);
    statement.ExecDirect(bounded ? kMariaDBFirstRowOnly : kMariaDBEveryRow);
  }
}

OdbcWholeResults::OdbcWholeResults(OdbcConnection& connection) : Connection(connection) {
  Connection.SetResultsBounded(false);
}

OdbcWholeResults::~OdbcWholeResults() {
  try {
    Connection.SetResultsBounded(true);
  } catch (const std::exception&) {
  }
}

OdbcConnection::~OdbcConnection() {
  if (FHandle == nullptr) return;
  if (FConnected) SQLDisconnect(FHandle);
  SQLFreeHandle(SQL_HANDLE_DBC, FHandle);
}

void OdbcConnection::RollBack() {
  FResetInText = false;
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, FHandle, SQL_ROLLBACK))) {
    Raise(OdbcPhase::Statement, SQL_HANDLE_DBC, FHandle, "Rolling back the transaction");
  }
}

bool OdbcConnection::Connected() const {
  if (!FConnected || FAbandoned) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttrW(FHandle, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return !SQL_SUCCEEDED(rc) || dead != SQL_CD_TRUE;
}
void OdbcConnection::ReadSessionSettings() {
  std::string text;
  OdbcStatement statement(*this);
  if (FLoginTimeout.count() > 0) statement.SetQueryTimeout(FLoginTimeout);
  statement.ExecDirect(kPostgreSQLOpeningSettings);
  while (statement.Fetch()) {
    const std::string name = statement.GetText(1).value_or(std::string());
    const std::string setting = statement.GetText(2).value_or(std::string());
    text += PostgreSQLRestoreSetting(name, setting);
  }
  FSessionSettings = std::move(text);
}

std::optional<std::string> OdbcConnection::ReadMariaDBCommands() {
  try {
    OdbcStatement statement(*this);
    statement.ExecDirect(MariaDBCommandsRunText());
    if (!statement.Fetch()) return std::nullopt;
    return statement.GetText(1, 64);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void OdbcConnection::NoteMariaDBQuery(std::optional<TMariaDBQueryNames> names) {
  FMariaDBQuery.reset();
  FMariaDBQueryNoted = FMariaDB && FStatementsRun == FStatementsAtReset + 1;
  if (FMariaDBQueryNoted) FMariaDBQuery = std::move(names);
}

void OdbcConnection::NoteSettingNames(std::string_view text) {
  if (!FPostgreSQL || FTooManyNotedSettings) return;
  for (auto& name : PostgreSQLSettingNames(text)) {
    if (std::find(FNotedSettings.begin(), FNotedSettings.end(), name) != FNotedSettings.end()) continue;
    if (FNotedSettings.size() >= kMaxNotedSettings) {
      FTooManyNotedSettings = true;
      FNotedSettings.clear();
      return;
    }
    FNotedSettings.push_back(std::move(name));
  }
}

std::string OdbcConnection::ResetText(std::chrono::seconds queryTimeout) const {
  if (!FPostgreSQL || !FSessionSettings || FTooManyNotedSettings || !FConnected || FAbandoned) return {};
  const auto seed = PostgreSQLRandomSeed();
  if (!seed) return {};
  return PostgreSQLResetText(*seed, queryTimeout, FSessionSettings.value_or(std::string()), FNotedSettings);
}

bool OdbcConnection::ReadTextReset(OdbcStatement& statement) {
  if (!statement.Fetch()) return false;
  if (!FNotedSettings.empty()) {
    if (statement.GetText(statement.ColumnCount(), 64) != "0") return false;
    FNotedSettings.clear();
  }
  FSessionReading = FOpeningReading;
  FResetAt = std::chrono::steady_clock::now();
  FResetInText = true;
  return true;
}

bool OdbcConnection::ResetSession() noexcept {
  try {
    if (!FConnected || FAbandoned) return false;
    if (FSQLite) return FSQLiteKept && !FSQLiteKept->Changed.load(std::memory_order_relaxed);
    if (FPostgreSQL && FResetInText) {
      FResetInText = false;
      return true;
    }
    if (FMariaDB) {
      if (!FMariaDBCommands) return false;
      // The query's names stand for what the session ran only when it is
      // the one statement since the last reset. A statement since then that
      // was not read so (a query whose names could not all be read, among
      // them every one that takes a sequence's value itself, whose last
      // value the session keeps until it ends; or any other) may have taken
      // one or reached stored code, which can take one without moving a
      // counter: its connection is closed.
      const std::uint64_t since = FStatementsRun - FStatementsAtReset;
      const bool noted = std::exchange(FMariaDBQueryNoted, false);
      std::optional<TMariaDBQueryNames> query = std::move(FMariaDBQuery);
      FMariaDBQuery.reset();
      if (since != 0 && (since != 1 || !noted || !query || !FSessionReading)) return false;
      // No view among the query's names and no stored routine among those
      // it called: it ran no stored code, and the counters are where they
      // were. One among them closes the connection: besides running
      // statements (which the counters would tell), stored code may take
      // a sequence's next value.
      std::optional<std::string> commands = FMariaDBCommands;
      bool viewAmongNames = false;
      {
        OdbcStatement statement(*this);
        statement.ExecDirect(query ? MariaDBQueryResetText(*query, *FSessionReading) : MariaDBResetText());
        if (!statement.Fetch()) return false;
        const auto users = statement.GetText(1, 64);
        const auto second = statement.GetText(2, 64);
        const auto inTransaction = statement.GetText(3, 64);
        if (users != "0" || inTransaction != "0") return false;
        if (query) {
          viewAmongNames = second != "0";
        } else {
          commands = second;
        }
      }
      if (viewAmongNames || !commands || commands != FMariaDBCommands) return false;
      // A query that drew from the session's RAND() (no other query reaches
      // its state: stored code made the connection close above) has it
      // seeded anew, in a statement of its own, which the session's
      // counters count once (Com_set_option).
      if (query && std::any_of(query->Routines.begin(), query->Routines.end(), [](const std::string& name) {
            return platform::SameTextAscii(name, "rand");
          })) {
        const auto reseed = MariaDBReseedText();
        if (!reseed) return false;
        OdbcStatement statement(*this);
        statement.ExecDirect(*reseed);
        FMariaDBCommands = std::to_string(std::stoull(*FMariaDBCommands) + 1);
      }
      FSessionReading = FOpeningReading;
      FResetAt = std::chrono::steady_clock::now();
      FStatementsAtReset = FStatementsRun;
      return true;
    }
    if (!FPostgreSQL || !FSessionSettings) return false;
    // Both with the query time-out psqlODBC believes the session has, so
    // that it sends none of its own.
    {
      OdbcStatement discard(*this);
      discard.SetQueryTimeout(FQueryTimeout);
      discard.ExecDirect(kPostgreSQLDiscardAll);
    }
    // Then what DISCARD ALL undid and the session is to keep: the
    // statement_timeout psqlODBC believes set, and the settings it opened
    // with. A statement time-out that a request had shortened may expire just
    // as DISCARD ALL ends, and PostgreSQL then cancels the session's next
    // statement: this one, not a request's (the connection is closed then).
    // And whether a custom setting a text named is now known to the session.
    if (FTooManyNotedSettings) return false;
    const auto seed = PostgreSQLRandomSeed();
    if (!seed) return false;
    const OdbcWholeResults whole(*this);  // one round trip, not through a cursor
    OdbcStatement restore(*this);
    restore.SetQueryTimeout(FQueryTimeout);
    restore.ExecDirect("SELECT " +
                       PostgreSQLRestoreList(*seed, FQueryTimeout, FSessionSettings.value_or(std::string()),
                                             FNotedSettings));
    if (!FNotedSettings.empty()) {
      if (!restore.Fetch() || restore.GetText(restore.ColumnCount(), 64) != "0") return false;
      FNotedSettings.clear();
    }
    // Its reading of backslashes too (standard_conforming_strings is one of
    // the settings set back, or was the server's).
    FSessionReading = FOpeningReading;
    FResetAt = std::chrono::steady_clock::now();
    return true;
  } catch (...) {
    return false;
  }
}

OdbcStatement::OdbcStatement(OdbcConnection& connection) : FConnection(&connection) {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &handle))) {
    Raise(OdbcPhase::Statement, SQL_HANDLE_DBC, connection.Handle(), "Allocating an ODBC statement");
  }
  FHandle = handle;
  // A statement that runs for ever would hold its handler thread, and with
  // it the service's stop; drivers that do not know the attribute ignore it.
  SQLSetStmtAttrW(FHandle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kStatementTimeoutSeconds), 0);
}

OdbcStatement::~OdbcStatement() {
  if (FHandle != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, FHandle);
}

void OdbcStatement::SetQueryTimeout(std::chrono::seconds timeout) {
  const auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(timeout.count(), 0));
  SQLSetStmtAttrW(FHandle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
  FQueryTimeout = std::chrono::seconds(seconds);
}

void OdbcStatement::Cancel() { SQLCancel(FHandle); }

void OdbcStatement::SetStaticCursor() {
  if (!SQL_SUCCEEDED(SQLSetStmtAttrW(FHandle, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC),
                                     0))) {
    Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Asking for a static cursor");
  }
}

void OdbcStatement::Prepare(std::string_view sql) {
  FConnection->FResetInText = false;
  ++FConnection->FStatementsRun;
  std::u16string text = Wide(sql);
  if (!SQL_SUCCEEDED(SQLPrepareW(FHandle, WidePointer(text), static_cast<SQLINTEGER>(text.size())))) {
    Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Preparing the statement");
  }
}

void OdbcStatement::ExecDirect(std::string_view sql) {
  FConnection->FResetInText = false;
  ++FConnection->FStatementsRun;
  std::u16string text = Wide(sql);
  const SQLRETURN rc = SQLExecDirectW(FHandle, WidePointer(text), static_cast<SQLINTEGER>(text.size()));
  FConnection->FQueryTimeout = FQueryTimeout;  // psqlODBC set the session's statement_timeout to it
  if (rc == SQL_NO_DATA || SQL_SUCCEEDED(rc)) return;
  Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Running the statement");
}

bool OdbcStatement::MoreResults() {
  const SQLRETURN rc = SQLMoreResults(FHandle);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Moving to the next result");
  return true;
}

int OdbcStatement::ColumnCount() {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(FHandle, &count))) {
    Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Counting the result columns");
  }
  return count;
}

std::string OdbcStatement::ColumnName(int column) {
  std::vector<SQLWCHAR> name(256);
  SQLSMALLINT length = 0;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = 0;
  SQLRETURN rc = SQLDescribeColW(FHandle, static_cast<SQLUSMALLINT>(column), name.data(),
                                 static_cast<SQLSMALLINT>(name.size()), &length, &type, &size, &digits, &nullable);
  if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(name.size())) {
    name.resize(static_cast<std::size_t>(length) + 1);
    rc = SQLDescribeColW(FHandle, static_cast<SQLUSMALLINT>(column), name.data(), static_cast<SQLSMALLINT>(name.size()),
                         &length, &type, &size, &digits, &nullable);
  }
  if (!SQL_SUCCEEDED(rc)) Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Describing a result column");
  return Narrow(name.data(), std::min<std::size_t>(static_cast<std::size_t>(length), name.size() - 1));
}

bool OdbcStatement::Fetch() {
  const SQLRETURN rc = SQLFetch(FHandle);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Fetching a row");
  return true;
}

namespace {

// Reads a column's value in pieces as CharT units (SQL_C_WCHAR: char16_t,
// SQL_C_CHAR: char) into one buffer. nullopt for NULL. The first failure is
// thrown as OdbcError with the driver's diagnostics; tooLarge() as soon as the
// value is known to need more than maxUnits units or mayGrow refuses.
template <typename CharT, typename TooLarge>
std::optional<std::basic_string<CharT>> ReadValuePieces(SQLHSTMT handle, int column, SQLSMALLINT cType,
                                                        std::size_t maxUnits,
                                                        const std::function<bool(std::size_t units)>& mayGrow,
                                                        const TooLarge& tooLarge) {
  // One buffer; each call writes behind what is already there. The driver ends
  // each piece with a terminating zero, so one unit of room is never data.
  std::basic_string<CharT> value(4096, CharT{});
  std::size_t used = 0;
  while (true) {
    const std::size_t room = value.size() - used - 1;
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(handle, static_cast<SQLUSMALLINT>(column), cType, value.data() + used,
                                    static_cast<SQLLEN>((room + 1) * sizeof(CharT)), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, handle, "Reading a column");
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    if (indicator != SQL_NO_TOTAL && indicator >= 0) {
      // The driver told what was left before this call.
      const auto available = static_cast<std::size_t>(indicator) / sizeof(CharT);
      if (available <= room) {
        used += available;
        break;
      }
      if (used + available > maxUnits || (mayGrow && !mayGrow(used + available))) throw tooLarge();
      used += room;
      value.resize(used + (available - room) + 1);  // the rest in one more call
      continue;
    }
    // No total known: a call that succeeded without a warning held the rest.
    if (rc == SQL_SUCCESS) {
      used += std::char_traits<CharT>::length(value.data() + used);
      break;
    }
    used += room;
    if (used > maxUnits || (mayGrow && !mayGrow(value.size() * 2 - 1))) throw tooLarge();
    value.resize(value.size() * 2);
  }
  value.resize(used);
  return value;
}

}  // namespace

std::optional<std::string> OdbcStatement::GetText(int column, std::size_t maxBytes,
                                                  const std::function<bool(std::size_t units)>& mayGrow) {
  // Every UTF-16 unit, and every byte of a narrow value, becomes at least one
  // byte of UTF-8, so a value of more units than maxBytes is too large before
  // it is converted.
  const auto tooLarge = [&] {
    return EOdbcValueTooLarge("The value of column " + std::to_string(column) + " is larger than " +
                              std::to_string(maxBytes) + " bytes");
  };
  std::string text;
  if (!FNarrowText) {
    try {
      const auto value = ReadValuePieces<char16_t>(static_cast<SQLHSTMT>(FHandle), column, SQL_C_WCHAR, maxBytes,
                                                   mayGrow, tooLarge);
      if (!value) return std::nullopt;
      text = core::Utf16ToUtf8(*value);
    } catch (const OdbcError& error) {
      // A driver built without wide characters (psqlODBC's ANSI one) refuses
      // SQL_C_WCHAR for every column with 07006 before it hands out anything,
      // and the same column can then be read as bytes: so is every later one.
      if (error.State() != "07006") throw;
      FNarrowText = true;
    }
  }
  if (FNarrowText) {
    const auto bytes =
        ReadValuePieces<char>(static_cast<SQLHSTMT>(FHandle), column, SQL_C_CHAR, maxBytes, mayGrow, tooLarge);
    if (!bytes) return std::nullopt;
    // Such a driver hands out the database's own encoding, declared nowhere
    // we can read: UTF-8 when the bytes are, else Windows-1252.
    text = platform::DecodeTextBytes(*bytes);
  }
  if (text.size() > maxBytes) throw tooLarge();
  return text;
}

void OdbcStatement::CloseCursor() { SQLFreeStmt(FHandle, SQL_CLOSE); }

}  // namespace sentrova::dbsvc
