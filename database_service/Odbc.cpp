#include "database_service/Odbc.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "core/Utf16.h"
#include "platform/Ansi.h"
#include "database_service/SQLiteBounds.h"
#include "platform/AsciiText.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC is expected to use 2-byte SQLWCHAR");

namespace {

// ---------------------------------------------------------------------------
// Connection strings

constexpr std::string_view kBraceCharacters = "[]{}(),?*=!@";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

void CheckKey(std::string_view key) {
  const bool shaped = !key.empty() && !IsBlank(key.front()) && !IsBlank(key.back());
  bool allowed = shaped;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == ' ';
    allowed = allowed && ok;
  }
  if (!allowed) {
    throw EConnectionStringError("\"" + std::string(key) +
                                 "\" is not a connection attribute name (letters, digits, blanks, '_', '-', '.')");
  }
}

std::string_view TrimBlanksOf(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether every character of the UTF-8 value reaches the driver manager's cut
// copy, and the driver, as it is (Odbc.h, OdbcDriverText). Control characters
// and ';' are refused before this is asked.
bool ReadAsWritten(std::string_view value, OdbcDriverText text) {
  const auto printableAscii = [](char32_t c) { return c >= 0x20 && c <= 0x7E; };
  if (text == OdbcDriverText::Narrowed) {
    return std::all_of(value.begin(), value.end(),
                       [&](char c) { return printableAscii(static_cast<unsigned char>(c)); });
  }
  // Each UTF-16 unit is cut on its own (a surrogate's low byte may be ';').
  for (const char16_t unit : core::Utf8ToUtf16(value)) {
    if (!printableAscii(unit) && (unit < 0x80 || (unit & 0xFF) < 0x80)) return false;
  }
  return true;
}

// The attributes the driver manager reads itself to find what it loads, and
// so always in its cut copy.
bool ReadByDriverManager(std::string_view key) {
  for (const char* name : {"DSN", "DRIVER", "FILEDSN", "SAVEFILE"}) {
    if (platform::SameTextAscii(key, name)) return true;
  }
  return false;
}

// The keys under which psqlODBC reads the password, the one value it reads in
// braces.
bool IsPasswordKey(std::string_view key) {
  return platform::SameTextAscii(key, "PWD") || platform::SameTextAscii(key, "Password");
}

std::string Braced(std::string_view value) {
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  quoted += '}';
  return quoted;
}

// The end of a driver's message: psqlODBC passes on libpq's, which end in a
// line break.
std::string_view TrimTrailingSpaceOf(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Handles and diagnostics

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

// MariaDB's session variable for the most rows a SELECT sends to the client,
// unless the SELECT sets a LIMIT of its own.
constexpr std::string_view kMariaDBFirstRowOnly = "SET SESSION sql_select_limit = 1";
constexpr std::string_view kMariaDBEveryRow = "SET SESSION sql_select_limit = DEFAULT";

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

OdbcDriverText OdbcDriverTextOfLibrary(std::string_view library) {
  const std::string stem = OdbcKnownDriverStem(library);
  return stem == "psqlodbcw" || stem == "maodbc" ? OdbcDriverText::Wide : OdbcDriverText::Narrowed;
}

OdbcDriverQuoting OdbcDriverQuotingOfLibrary(std::string_view library) {
  const std::string stem = OdbcKnownDriverStem(library);
  if (stem == "psqlodbcw" || stem == "psqlodbca") return OdbcDriverQuoting::PasswordBraces;
  if (stem == "sqlite3odbc" || stem == "sqliteodbc") return OdbcDriverQuoting::NoBraces;
  if (stem == "maodbc") return OdbcDriverQuoting::BracesOuterBlanksDropped;
  return OdbcDriverQuoting::Braces;
}

std::string QuoteOdbcValue(std::string_view key, std::string_view value, OdbcDriverText text,
                           OdbcDriverQuoting quoting) {
  const std::string cannot = "The value of " + std::string(key) + " cannot be placed in an ODBC connection string: ";
  for (char c : value) {
    if (c == ';' || IsControl(c)) {
      throw EConnectionStringError(cannot +
                                   "it holds ';' or a control character, which some ODBC drivers read as the end of "
                                   "the value");
    }
  }
  if (!ReadAsWritten(value, text)) {
    throw EConnectionStringError(
        cannot + (text == OdbcDriverText::Narrowed
                      ? "it holds a character other than printable ASCII, which the ODBC driver manager (and a driver "
                        "that reads no UTF-16) reads cut to one byte, as another character"
                      : "it holds a character that the ODBC driver manager reads cut to one byte, as an ASCII or "
                        "control character"));
  }
  const bool outerBlank = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  if (quoting == OdbcDriverQuoting::BracesOuterBlanksDropped && outerBlank) {
    throw EConnectionStringError(cannot +
                                 "it begins or ends with a blank, which MariaDB's ODBC driver drops, in braces or "
                                 "not, so that it would read another value");
  }
  // psqlODBC decodes a password written without braces.
  if (quoting == OdbcDriverQuoting::PasswordBraces && IsPasswordKey(key)) {
    return value.empty() ? std::string() : Braced(value);
  }
  if (quoting == OdbcDriverQuoting::PasswordBraces || quoting == OdbcDriverQuoting::NoBraces) {
    // The driver keeps braces, so the value goes without them; the driver
    // manager and the driver both read it up to the next ';'.
    if (!value.empty() && value.front() == '{') {
      throw EConnectionStringError(
          cannot + "it begins with '{', which the ODBC driver manager reads as the start of a value in braces, while " +
          (quoting == OdbcDriverQuoting::PasswordBraces ? std::string("the PostgreSQL ODBC driver")
                                                        : std::string("the SQLite ODBC driver")) +
          " keeps braces in this value, so that no quoting passes it as it is");
    }
    return std::string(value);
  }
  bool braces = outerBlank;
  for (char c : value) braces = braces || kBraceCharacters.find(c) != std::string_view::npos;
  return braces ? Braced(value) : std::string(value);
}

std::string BuildOdbcConnectionString(const std::vector<OdbcAttribute>& attributes, OdbcDriverText driverText,
                                      OdbcDriverQuoting quoting) {
  std::string text;
  for (const auto& attribute : attributes) {
    CheckKey(attribute.Key);
    if (!text.empty()) text += ';';
    text += attribute.Key;
    text += '=';
    text += QuoteOdbcValue(attribute.Key, attribute.Value,
                           ReadByDriverManager(attribute.Key) ? OdbcDriverText::Narrowed : driverText, quoting);
  }
  if (text.size() > kMaxOdbcConnectionStringLength) {
    throw EConnectionStringError("The connection string would be longer than " +
                                 std::to_string(kMaxOdbcConnectionStringLength) + " characters");
  }
  return text;
}

std::vector<OdbcAttribute> ParseOdbcAttributes(std::string_view text) {
  std::vector<OdbcAttribute> attributes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';' || IsBlank(text[i])) {
      ++i;
      continue;
    }
    const std::size_t equals = text.find('=', i);
    const std::size_t semicolon = text.find(';', i);
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      throw EConnectionStringError("The advanced parameters are not a list of NAME=VALUE pairs separated by ';'");
    }
    OdbcAttribute attribute;
    attribute.Key = std::string(TrimBlanksOf(text.substr(i, equals - i)));
    i = equals + 1;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '{') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            attribute.Value += '}';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        attribute.Value += text[i++];
      }
      if (!closed) {
        throw EConnectionStringError("The value of " + attribute.Key +
                                     " in the advanced parameters opens a brace that is not closed");
      }
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i < text.size() && text[i] != ';') {
        throw EConnectionStringError("The value of " + attribute.Key +
                                     " in the advanced parameters has text after its closing brace");
      }
    } else {
      const std::size_t end = std::min(text.find(';', i), text.size());
      attribute.Value = std::string(TrimBlanksOf(text.substr(i, end - i)));
      i = end;
    }
    attributes.push_back(std::move(attribute));
  }
  return attributes;
}

namespace {

// unixODBC's settings reader keeps the file it last read in process-wide
// state without a lock of its own: two requests reading at once could be
// answered each other's entries. The lock is held while the library reads
// its small local settings files: that reading is what it serialises.
platform::TMutex profileReadLock;

// One entry of the ODBC settings files; empty when it is missing.
std::string ProfileString(const std::string& section, const char* key, const char* file) {
  // Sections are never looked up by an empty name: the settings library
  // answers that with the list of every section.
  if (section.empty()) return {};
  std::vector<char> value(4096);
  platform::TMutexLock guard(profileReadLock);
  const int length =
      SQLGetPrivateProfileString(section.c_str(), key, "", value.data(), static_cast<int>(value.size()), file);
  if (length <= 0) return {};
  return std::string(TrimBlanksOf(
      std::string_view(value.data(), std::min<std::size_t>(static_cast<std::size_t>(length), value.size() - 1))));
}

}  // namespace

std::string OdbcDataSourceDriverLibrary(std::string_view dataSource) {
  // The driver manager's own steps for "DSN=...": the data source's Driver
  // entry (user odbc.ini first, then the system's), which is a library path
  // or the name of a driver of odbcinst.ini.
  const std::string driver = ProfileString(std::string(dataSource), "Driver", "ODBC.INI");
  if (driver.find('/') != std::string::npos) return driver;
  return OdbcDriverLibrary(driver);
}

std::string OdbcDriverLibrary(std::string_view driverName) {
  const std::string driver(driverName);
  std::string library = ProfileString(driver, "Driver64", "ODBCINST.INI");
  if (library.empty()) library = ProfileString(driver, "Driver", "ODBCINST.INI");
  return library;
}

std::string OdbcDataSourceSetting(std::string_view dataSource, const char* key) {
  return ProfileString(std::string(dataSource), key, "ODBC.INI");
}

namespace {

// The user's data-source file as unixODBC names it: ODBCINI, else
// .odbc.ini in the home folder of the process's user (else /home).
std::string UserDataSourceFile() {
  if (const char* named = std::getenv("ODBCINI"); named != nullptr && *named != '\0') return named;
  std::string home = "/home";
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    home = found->pw_dir;
  }
  return home + "/.odbc.ini";
}

}  // namespace

std::string OdbcDataSourceFileProblem(std::string_view dataSource) {
  if (dataSource.empty()) return {};
  const std::string file = UserDataSourceFile();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return {};
  // unixODBC's own test, without making the file: it opens it for appending.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (descriptor >= 0) {
    ::close(descriptor);
    return {};
  }
  // Read as it is, by its full name: the settings library reads such a file
  // when it is named.
  const std::string named = std::filesystem::absolute(file, error).string();
  if (error || ProfileString(std::string(dataSource), "Driver", named.c_str()).empty()) return {};
  return "The data source \"" + std::string(dataSource) + "\" is in " + file +
         ", which this process cannot write: unixODBC reads a data-source file that the process cannot write as if "
         "it were absent, so the data source's driver would connect with its own defaults instead of the data "
         "source's settings. Let the service's user write the file, or move the data source into the system's "
         "odbc.ini";
}

std::string OdbcKnownDriverStem(std::string_view libraryOrName) {
  const std::size_t slash = libraryOrName.rfind('/');
  std::string stem =
      platform::ToLowerAscii(slash == std::string_view::npos ? libraryOrName : libraryOrName.substr(slash + 1));
  if (stem.starts_with("lib")) stem.erase(0, 3);
  stem = stem.substr(0, stem.find_first_of(".-"));
  for (const char* known : {"sqlite3odbc", "sqliteodbc", "psqlodbcw", "psqlodbca", "maodbc"}) {
    if (stem == known) return stem;
  }
  return {};
}

// ---------------------------------------------------------------------------

bool AsksForOneRowAtATime(std::string_view connectionString) {
  try {
    const auto attributes = ParseOdbcAttributes(connectionString);
    return std::any_of(attributes.begin(), attributes.end(), [](const OdbcAttribute& attribute) {
      return platform::SameTextAscii(attribute.Key, "StepAPI") && attribute.Value == "1";
    });
  } catch (const EConnectionStringError&) {
    return false;
  }
}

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

OdbcConnection::OdbcConnection(const std::string& connectionString, std::chrono::seconds loginTimeout,
                               const OdbcConnectionCheck& check)
    : FEnvironment(OdbcEnvironment::Shared()) {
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
  std::u16string text = Wide(connectionString);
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

// The version a MariaDB server compares its versioned comments with, from
// what VERSION() answers ("10.11.19-MariaDB-0+deb12u1": 101119); 0 for a
// server that is not MariaDB's (MySQL reads those comments otherwise) or a
// text not of that form.
unsigned long MariaDBServerVersion(std::string_view version) {
  if (version.find("MariaDB") == std::string_view::npos) return 0;
  unsigned long parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    const std::size_t start = i;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9' && i - start < 3) {
      parts[part] = parts[part] * 10 + static_cast<unsigned long>(version[i] - '0');
      ++i;
    }
    if (i == start || parts[part] > 99) return 0;
    if (part < 2) {
      if (i >= version.size() || version[i] != '.') return 0;
      ++i;
    }
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

std::optional<TSQLSessionReading> OdbcPostgreSQLReading(std::string_view standardConformingStrings) {
  if (standardConformingStrings == "on") return TSQLSessionReading{false, false};
  if (standardConformingStrings == "off") return TSQLSessionReading{true, false};
  return std::nullopt;
}

}  // namespace

void OdbcConnection::ReadSessionReading() {
  // One round trip for a connection: a statement of the pool's next request
  // is read with it. A session that does not tell is read every way.
  try {
    OdbcStatement statement(*this);
    if (FPostgreSQL) {
      statement.ExecDirect("SHOW standard_conforming_strings");
      FSessionReading = OdbcPostgreSQLReading(OdbcFirstValue(statement).value_or(std::string()));
    } else if (FMariaDB) {
      statement.ExecDirect("SELECT @@SESSION.sql_mode, VERSION()");
      const auto mode = OdbcFirstValue(statement);
      if (!mode) return;
      const std::string list = "," + platform::ToLowerAscii(*mode) + ",";
      const auto has = [&](std::string_view flag) { return list.find(flag) != std::string::npos; };
      FSessionReading = TSQLSessionReading{!has(",no_backslash_escapes,"), has(",ansi_quotes,"),
                                           MariaDBServerVersion(statement.GetText(2, 256).value_or(std::string()))};
    }
  } catch (const std::exception&) {
    FSessionReading.reset();
  }
}

// The cursor's name is the companion's own: one query at a time runs on a
// connection, and its transaction closes the cursor before the next.
constexpr std::string_view kOdbcPostgreSQLCursor = "platewise_first_row";

std::string OdbcPostgreSQLCursor::Text(std::string_view query) {
  // The text begins with SHOW: psqlODBC refuses any text on a connection set
  // ReadOnly unless it begins with SELECT or SHOW, and the session tells the
  // reading the text was read in. The line feed ends a -- comment at the end
  // of the query, which would hide the FETCH; a NO SCROLL cursor outside WITH
  // HOLD makes rows only as they are fetched, and COMMIT ends it once its
  // first row is on its way. The last SHOW tells the reading the query left.
  std::string text = "SHOW standard_conforming_strings;BEGIN;DECLARE ";
  text += kOdbcPostgreSQLCursor;
  text += " NO SCROLL CURSOR FOR ";
  text += query;
  text += "\n;FETCH 1 FROM ";
  text += kOdbcPostgreSQLCursor;
  text += ";COMMIT;SHOW standard_conforming_strings";
  return text;
}

void OdbcPostgreSQLCursor::Compare(OdbcStatement& statement) {
  const auto reading = statement.Fetch()
                           ? OdbcPostgreSQLReading(statement.GetText(1, 4096).value_or(std::string()))
                           : std::nullopt;
  if (reading != Connection.SessionReading()) Connection.ForgetSessionReading();
}

void OdbcPostgreSQLCursor::ToRows(OdbcStatement& statement) {
  Ran = true;
  Compare(statement);
  // BEGIN and DECLARE return no columns; empty statements no result at all.
  do {
    if (!statement.MoreResults()) throw OdbcError(OdbcPhase::Statement, {}, "The cursor's first row did not come");
  } while (statement.ColumnCount() == 0);
}

void OdbcPostgreSQLCursor::Finish(OdbcStatement& statement) {
  try {
    // COMMIT, then the last SHOW.
    if (!statement.MoreResults() || statement.ColumnCount() != 0) return;
    do {
      if (!statement.MoreResults()) return;
    } while (statement.ColumnCount() == 0);
    Compare(statement);
    Finished = true;
  } catch (const std::exception&) {
  }
}

OdbcPostgreSQLCursor::~OdbcPostgreSQLCursor() {
  if (Finished) return;
  if (Ran) {
    // The whole text ran, COMMIT with it, but its last SHOW was not read.
    Connection.ForgetSessionReading();
    return;
  }
  // The text failed: its transaction may still be open, and what it changed
  // of the session goes with the ROLLBACK.
  try {
    Connection.RollBack();
  } catch (const std::exception&) {
    Connection.Abandon();
  }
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

namespace {

// What a MariaDB session has run that a query never runs itself: the sum of
// its Com_ counters but those of SELECT, of the driver's prepared statements
// and of the protocol's own commands (the ping that tells whether a pooled
// connection is alive). A stored function that a query calls counts here
// what it runs (SET of a setting or a user variable, CREATE TEMPORARY TABLE,
// DO, ...). Read without LIKE, whose escape a session's sql_mode decides.
constexpr std::string_view kMariaDBCommandsRun =
    "(SELECT COALESCE(SUM(VARIABLE_VALUE), 0) FROM information_schema.SESSION_STATUS WHERE LEFT(VARIABLE_NAME, 4) = "
    "'COM_' AND VARIABLE_NAME NOT IN ('COM_SELECT', 'COM_ADMIN_COMMANDS') AND LEFT(VARIABLE_NAME, 9) <> 'COM_STMT_')";
// The reset of a MariaDB session in one round trip: the user variables a
// query made (a fresh session has none), the statements it ran, whether a
// transaction is open; the locks it took are released and the last insert
// id it set is put back.
std::string MariaDBResetText() {
  return "SELECT (SELECT COUNT(*) FROM information_schema.USER_VARIABLES), " + std::string(kMariaDBCommandsRun) +
         ", @@in_transaction, RELEASE_ALL_LOCKS(), LAST_INSERT_ID(0)";
}

// DISCARD ALL's own text: it may share no round trip (PostgreSQL refuses it
// in the implicit transaction of several statements).
constexpr std::string_view kPostgreSQLDiscardAll = "DISCARD ALL";

// The settings the session was given as it opened (by psqlODBC, or by the
// data source's ConnSettings) that DISCARD ALL would set otherwise: its
// statement_timeout is psqlODBC's own, set before each statement that needs
// another; extra_float_digits above 0 all give the shortest exact text from
// PostgreSQL 12 on (psqlODBC sets 2, the server's default is 1).
constexpr std::string_view kPostgreSQLOpeningSettings =
    "SELECT name, setting FROM pg_settings WHERE source = 'session' AND name <> 'statement_timeout' "
    "AND setting IS DISTINCT FROM reset_val AND NOT (name = 'extra_float_digits' "
    "AND current_setting('server_version_num')::integer >= 120000 AND setting::integer > 0 "
    "AND reset_val::integer > 0)";

// A PostgreSQL string literal of the text that reads the same whatever
// standard_conforming_strings says, and that psqlODBC knows for one (it knows
// an escape string only by an upper-case E).
std::string PostgreSQLEscapeString(std::string_view text) {
  std::string literal = "E'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  return literal + "'";
}

}  // namespace

void OdbcConnection::ReadSessionSettings() {
  std::string text;
  OdbcStatement statement(*this);
  statement.ExecDirect(kPostgreSQLOpeningSettings);
  while (statement.Fetch()) {
    const std::string name = statement.GetText(1).value_or(std::string());
    const std::string setting = statement.GetText(2).value_or(std::string());
    // set_config() reads the value as SET does, lists (search_path) included.
    text += ", set_config(" + PostgreSQLEscapeString(name) + ", " + PostgreSQLEscapeString(setting) + ", false)";
  }
  FSessionSettings = std::move(text);
}

std::optional<std::string> OdbcConnection::ReadMariaDBCommands() {
  try {
    OdbcStatement statement(*this);
    statement.ExecDirect(std::string("SELECT ") + std::string(kMariaDBCommandsRun));
    if (!statement.Fetch()) return std::nullopt;
    return statement.GetText(1, 64);
  } catch (const std::exception&) {
    return std::nullopt;
  }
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

bool OdbcConnection::ResetSession() noexcept {
  try {
    if (!FConnected || FAbandoned) return false;
    if (FSQLite) return FSQLiteKept && !FSQLiteKept->Changed.load(std::memory_order_relaxed);
    if (FMariaDB) {
      if (!FMariaDBCommands) return false;
      OdbcStatement statement(*this);
      statement.ExecDirect(MariaDBResetText());
      if (!statement.Fetch()) return false;
      const auto users = statement.GetText(1, 64);
      const auto commands = statement.GetText(2, 64);
      const auto inTransaction = statement.GetText(3, 64);
      if (users != "0" || commands != FMariaDBCommands || inTransaction != "0") return false;
      FSessionReading = FOpeningReading;
      FResetAt = std::chrono::steady_clock::now();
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
    std::string noted;
    for (const auto& name : FNotedSettings) {
      noted += (noted.empty() ? "" : ", ") + PostgreSQLEscapeString(name);
    }
    const OdbcWholeResults whole(*this);  // one round trip, not through a cursor
    OdbcStatement restore(*this);
    restore.SetQueryTimeout(FQueryTimeout);
    restore.ExecDirect("SELECT set_config('statement_timeout', '" + std::to_string(FQueryTimeout.count() * 1000) +
                       "', false)" + *FSessionSettings +
                       (noted.empty() ? std::string()
                                      : ", (SELECT count(*) FROM unnest(ARRAY[" + noted +
                                            "]::text[]) AS n WHERE current_setting(n, true) IS NOT NULL)"));
    if (!noted.empty()) {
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
  std::u16string text = Wide(sql);
  if (!SQL_SUCCEEDED(SQLPrepareW(FHandle, WidePointer(text), static_cast<SQLINTEGER>(text.size())))) {
    Raise(OdbcPhase::Statement, SQL_HANDLE_STMT, FHandle, "Preparing the statement");
  }
}

void OdbcStatement::ExecDirect(std::string_view sql) {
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
