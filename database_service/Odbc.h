#pragma once
// A thin RAII layer over unixODBC: the database access of the companion
// service. One environment for the process, connections made from
// driver-manager connection strings, and statements that run SQL text and read
// the first row as text. Nothing here pools or logs; the connection
// definitions (database_service/DatabaseCommunicationTypes.h) do that on top.
//
// Text crosses the ODBC boundary as UTF-16 through the wide-character calls,
// so neither the driver manager nor the drivers convert with the process's
// locale; strings on our side are UTF-8.
//
// Threads: an OdbcConnection and its statements belong to one thread at a
// time (the one that holds the connection); different connections may be used
// from different threads at once. The connection-string helpers are pure and
// may be called from any thread.
//
// The sql.h family of headers stays in Odbc.cpp: this header only names the
// handles as opaque pointers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/SQLStatements.h"

namespace sentrova::dbsvc {

struct TSQLiteKeptState;

// ---------------------------------------------------------------------------
// Connection strings
//
// Values from outside (a data source name, a user, a password, the advanced
// attributes) must never add, drop or change an attribute of the string they
// are placed in, nor reach the driver as another value. unixODBC reads a value
// that begins with '{' up to a '}' that is not doubled, and any other value as
// it is written up to the next ';'. The drivers differ (OdbcDriverQuoting):
// most read braces as unixODBC does, psqlODBC takes them off its password
// only, the SQLite driver reads none at all and ends every value at the first
// ';', and MariaDB's drops the blanks at either end of a value. So:
//   - a value holding ';', NUL or another control character is refused: no
//     quoting keeps it whole for every parser;
//   - a value holding a character that the driver manager or the driver reads
//     as another one is refused (OdbcDriverText): each is checked in the form
//     its readers see, not as it came;
//   - for a driver that reads braces, a value that begins or ends with a blank
//     or holds any of []{}(),?*=!@ is put in braces with each '}' doubled,
//     which every brace-reading parser reads back exactly;
//   - for a driver that keeps the braces of a value, the value is written as
//     it is, which unixODBC and the driver both read up to the next ';'; one
//     that begins with '{' is refused, as both would read a brace there as the
//     start of a value in braces;
//   - any other value is written as it is.

// How the string reaches what reads it. The string goes to the driver manager
// as UTF-16 (SQLDriverConnectW); unixODBC reads a copy of its own first, to
// find the data source or the driver and its own attributes, made by cutting
// every UTF-16 unit to its low byte, so that U+013B is read as ';' and U+013D
// as '='. A driver without wide entry points (the SQLite driver, psqlODBC's
// ANSI driver) is handed that same cut copy; a driver with them (psqlODBC's
// Unicode driver, MariaDB's) the UTF-16 text itself.
enum class OdbcDriverText {
  // The driver reads the cut copy: only printable ASCII (U+0020 to U+007E)
  // reaches it as it was.
  Narrowed,
  // The driver reads the UTF-16 text: besides printable ASCII, a character
  // whose every UTF-16 unit has a low byte of 0x80 or more (U+00A0 to U+00FF,
  // U+20AC, ...) reaches it whole, and cut it is no ASCII character for the
  // driver manager's own reading.
  Wide,
};

// How the driver in that library file reads a connection string: Wide for
// psqlODBC's Unicode driver (psqlodbcw) and MariaDB's (libmaodbc), known by
// the file's name; Narrowed for every other file, and for an empty name.
OdbcDriverText OdbcDriverTextOfLibrary(std::string_view library);

// How a driver reads the braces and the outer blanks of a value (Odbc.h's
// connection-string rules above).
enum class OdbcDriverQuoting {
  // ODBC's braces, read back whole, blanks kept: unixODBC's own reading, and
  // that of every driver not known here.
  Braces,
  // psqlODBC (both of its drivers): only the password (PWD, Password) is read
  // in braces, which it takes off; its password without braces it decodes
  // ('+' and "%xx" become other characters), so a password is always written
  // in braces. Every other value it takes as it is written up to the next
  // ';', braces and blanks included, so those are written without braces.
  PasswordBraces,
  // The SQLite driver: no braces; every value is taken as it is written up to
  // the next ';', so every value is written without braces.
  NoBraces,
  // MariaDB's driver: ODBC's braces, but it drops the blanks at either end of
  // every value, in braces or not, so a value that begins or ends with a
  // blank is refused.
  BracesOuterBlanksDropped,
};

// How the driver in that library file reads braces and blanks, known by the
// file's name (OdbcKnownDriverStem): PasswordBraces for psqlodbcw and
// psqlodbca, NoBraces for the SQLite drivers, BracesOuterBlanksDropped for
// maodbc; Braces for every other file, and for an empty name.
OdbcDriverQuoting OdbcDriverQuotingOfLibrary(std::string_view library);

// Raised when a value or an attribute text cannot be placed in a connection
// string. The message names the attribute, never the value (it may be a password).
class EConnectionStringError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct OdbcAttribute {
  std::string Key;
  std::string Value;
  bool operator==(const OdbcAttribute&) const = default;
};

// The value as it is to be written after "KEY=", for a driver that reads the
// string as text and quoting say. Throws EConnectionStringError (naming key,
// never the value) for a value that cannot be placed.
std::string QuoteOdbcValue(std::string_view key, std::string_view value,
                           OdbcDriverText text = OdbcDriverText::Narrowed,
                           OdbcDriverQuoting quoting = OdbcDriverQuoting::Braces);

// The longest connection string handed to the driver manager: some drivers and
// the driver manager copy it into buffers of this size, and a longer one would
// be cut, which drops attributes.
inline constexpr std::size_t kMaxOdbcConnectionStringLength = 2048;

// "K1=V1;K2=V2" with every value quoted as above, for a driver that reads the
// string as text and quoting say; the values of the attributes the driver
// manager reads to find what it loads (DSN, DRIVER, FILEDSN, SAVEFILE) are
// always checked as Narrowed (and quoted for the driver too, which reads the
// data source's name as well). Throws EConnectionStringError for a key that is empty, has blanks
// at either end or holds a character outside letters, digits, blanks, '_', '-'
// and '.', and for a result longer than kMaxOdbcConnectionStringLength.
std::string BuildOdbcConnectionString(const std::vector<OdbcAttribute>& attributes,
                                      OdbcDriverText text = OdbcDriverText::Narrowed,
                                      OdbcDriverQuoting quoting = OdbcDriverQuoting::Braces);

// Reads a list of attributes written as a connection string ("K=V;K2={V;2}"),
// the way the driver manager reads one: ';' separates pairs, a value in braces
// runs to the first '}' that is not doubled. Keys and unbraced values are
// trimmed. Empty pairs (";;") are skipped. Throws EConnectionStringError for a
// pair without '=', a brace that is not closed or text after a closing brace.
std::vector<OdbcAttribute> ParseOdbcAttributes(std::string_view text);

// Whether the string asks the SQLite ODBC driver to make one row at a time
// (StepAPI=1, the name in any case) rather than the whole result set at once.
// False for a text ParseOdbcAttributes refuses.
bool AsksForOneRowAtATime(std::string_view connectionString);

// The driver library of a data source, as the driver manager finds it for
// "DSN=<dataSource>": the data source's "Driver" entry in the user's, then the
// system's odbc.ini (or the file ODBCINI names), and when that names a driver
// rather than a library, that driver's "Driver64" or "Driver" entry in
// odbcinst.ini. Empty when the data source or its driver is not found. Reads
// the settings files: call it with no lock held. Any thread.
std::string OdbcDataSourceDriverLibrary(std::string_view dataSource);

// The library of a driver registered with the driver manager (odbcinst.ini)
// under driverName: its "Driver64" or "Driver" entry. Empty when no driver of
// that name is registered. Reads the settings files: call it with no lock
// held. Any thread.
std::string OdbcDriverLibrary(std::string_view driverName);

// One entry of a data source in the user's, then the system's odbc.ini (or the
// file ODBCINI names), trimmed; empty when it is missing. Reads the settings
// files: call it with no lock held. Any thread.
std::string OdbcDataSourceSetting(std::string_view dataSource, const char* key);

// Why the data source's driver would not read the data source's settings, or
// empty. unixODBC opens the user's data-source file (the file ODBCINI names,
// else ~/.odbc.ini) for appending before it reads it for a driver, and reads
// a file that this process cannot write as if it were absent; the driver
// manager still finds the data source's driver in it, and that driver then
// connects with its own defaults (the SQLite driver to a throw-away database,
// psqlODBC to a local socket nobody configured). So a data source that is in
// such a file gets a reason here. Reads the file system and the settings
// files: call it with no lock held. Any thread.
std::string OdbcDataSourceFileProblem(std::string_view dataSource);

// The name a known driver gives for itself, from the file name of its library
// or from what it reports (SQL_DRIVER_NAME): the file name in lower case
// without a leading "lib" and from its first '.' or '-' on ("sqlite3odbc" for
// libsqlite3odbc.so, libsqlite3odbc-0.9998.so and sqlite3odbc.so; "psqlodbcw",
// "psqlodbca", "sqliteodbc", "maodbc"). Empty for any other driver: one under
// another file name is not known by its file.
std::string OdbcKnownDriverStem(std::string_view libraryOrName);

// ---------------------------------------------------------------------------
// Errors

// One diagnostic record of an ODBC call.
struct OdbcDiagnostic {
  std::string State;  // the five-character SQLSTATE
  std::int32_t NativeError = 0;
  std::string Message;
};

// Where the failing call was made.
enum class OdbcPhase {
  Connect,    // making the connection (driver manager, driver loading, log-in)
  Statement,  // running SQL or reading its results
};

// Raised by every failing ODBC call. what() is the message text of the
// diagnostic records, joined by "; " (or a short description of the call when
// the driver gave none).
class OdbcError : public std::runtime_error {
public:
  OdbcError(OdbcPhase phase, std::vector<OdbcDiagnostic> diagnostics, const std::string& fallback);

  OdbcPhase Phase() const { return FPhase; }
  const std::vector<OdbcDiagnostic>& Diagnostics() const { return FDiagnostics; }
  // The SQLSTATE of the first record; empty when there is none.
  std::string State() const;

  // An error that the database engine raised against the SQL text: anything
  // reported while running a statement except a lost connection (SQLSTATE
  // class 08) and the driver manager's own failures (class IM).
  bool IsEngineError() const;
  // The connection can no longer be trusted (SQLSTATE class 08).
  bool IsConnectionFailure() const;

private:
  OdbcPhase FPhase;
  std::vector<OdbcDiagnostic> FDiagnostics;
};

// Raised by OdbcStatement::GetText for a value larger than the caller's limit.
// The statement can still be closed; the connection stays usable.
class EOdbcValueTooLarge : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Environment, connection, statement

// The process's ODBC environment (ODBC 3 behaviour). Made on first use; every
// connection keeps a reference, so it lives until the last connection is gone.
class OdbcEnvironment {
public:
  static std::shared_ptr<OdbcEnvironment> Shared();
  ~OdbcEnvironment();
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

  void* Handle() const { return FHandle; }

private:
  OdbcEnvironment();
  void* FHandle = nullptr;  // SQLHENV
};

// How long making a connection may take. The driver manager hands it to the
// driver (SQL_ATTR_LOGIN_TIMEOUT), which the PostgreSQL driver honours; the
// SQLite driver does not, and its connection strings carry it instead
// (BoundDriverWaits in OdbcAdvancedAttributes.h).
inline constexpr std::chrono::seconds kOdbcDefaultLoginTimeout{15};
// The query time-out a new statement asks its driver for. Drivers that do not
// know the attribute ignore it (the SQLite one among them), so the companion
// does not rely on it: its statement watchdog (StatementWatchdog.h) cancels a
// statement at its deadline whatever the driver does.
inline constexpr std::uintptr_t kStatementTimeoutSeconds = 60;
// The custom settings' names a PostgreSQL session's reset looks at, at most.
inline constexpr std::size_t kMaxNotedSettings = 16;

// What an open connection must report (SQLGetInfo) to be the connection its
// string was checked for; a field without a value is not compared. Made with
// the string (OdbcConnectionTarget in DatabaseCommunicationTypes.h) from what
// the string was checked against: the data source it names, the database its
// settings or the string name, the driver whose way of reading it was chosen.
struct OdbcConnectionCheck {
  // SQL_DATA_SOURCE_NAME, exactly: the data source named ("" for a DRIVER=
  // string). A data source that is named is also checked before connecting
  // (OdbcDataSourceFileProblem).
  std::optional<std::string> DataSource;
  // SQL_DATABASE_NAME, exactly.
  std::optional<std::string> Database;
  // OdbcKnownDriverStem of SQL_DRIVER_NAME; empty: any driver.
  std::string DriverStem;
  bool operator==(const OdbcConnectionCheck&) const = default;
};

class OdbcConnection {
public:
  // Connects without prompting. Throws OdbcError (phase Connect) when the
  // driver manager, the driver or the database refuses, and
  // EConnectionStringError for a string longer than kMaxOdbcConnectionStringLength.
  // A connection that opens a SQLite database gets the bounds of
  // SQLiteBounds.h as it opens, and is kept only when its string asks for one
  // row at a time (AsksForOneRowAtATime), so that the SQLite driver never
  // builds more than the row being read; a string that asks so must open a
  // SQLite database with those bounds. Otherwise the connection is closed
  // again and OdbcError (phase Connect) says why: a data source the SQLite
  // driver opens although its settings did not name that driver (unixODBC
  // reads a data-source file that this process cannot write as if it were
  // absent), or a driver that does not use the process's SQLite library.
  // A connection through psqlODBC or MariaDB's driver (as the driver names
  // itself, whatever its file) is made to read only what a query's first row
  // needs (SetResultsBounded), or closed again with OdbcError (phase Connect)
  // when the driver or the session does not take it.
  // check: a data source it names whose data-source file the driver would not
  // read (OdbcDataSourceFileProblem) is refused before anything is loaded, and
  // a connection that reports another data source, database or driver than
  // check says is closed again; both with OdbcError (phase Connect).
  explicit OdbcConnection(const std::string& connectionString,
                          std::chrono::seconds loginTimeout = kOdbcDefaultLoginTimeout,
                          const OdbcConnectionCheck& check = {});
  // Disconnects; errors are ignored.
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // False once the driver reports the connection dead. Drivers that cannot tell
  // are taken to be connected.
  bool Connected() const;

  void* Handle() const { return FHandle; }
  // The driver opened a SQLite database, with the bounds of SQLiteBounds.h.
  bool IsSQLite() const { return FSQLite; }
  // The driver is psqlODBC.
  bool IsPostgreSQL() const { return FPostgreSQL; }
  // The driver is MariaDB's (Connector/ODBC), for MariaDB or MySQL.
  bool IsMariaDB() const { return FMariaDB; }

  // What the driver reads of a query before its first row can be read, for
  // the statements run next (bounded, as every connection is made, or not):
  //   - psqlODBC, bounded: a text it takes for a query (one statement that
  //     begins with SELECT or WITH, neither FOR UPDATE nor FOR SHARE) runs
  //     through a cursor, one row fetched at a time, and the server makes no
  //     row beyond those fetched; not bounded: it runs as it is and every row
  //     arrives before the first can be read (UseDeclareFetch);
  //   - MariaDB's driver stores every row of a result before the first can be
  //     read, however it is asked (3.1); bounded, the session sends one row of
  //     a SELECT that sets no LIMIT of its own (sql_select_limit), and not
  //     bounded, every row;
  //   - other drivers: nothing changes.
  // Throws OdbcError (phase Statement) when the driver or the session refuses.
  void SetResultsBounded(bool bounded);

  // How the session reads a backslash inside quotes (and, on MariaDB, "..."),
  // as the connection asked it when it was made: PostgreSQL's
  // standard_conforming_strings, MariaDB's sql_mode. nullopt for other
  // drivers, when the session did not tell, and once ForgetSessionReading was
  // called (until ResetSession puts the session back as it opened); the
  // statement count then reads a text every way.
  const std::optional<TSQLSessionReading>& SessionReading() const { return FSessionReading; }
  void ForgetSessionReading() { FSessionReading.reset(); }

  // Rolls back the transaction the driver knows the session to be in
  // (SQLEndTran; psqlODBC sends ROLLBACK whatever its ReadOnly says, and
  // nothing when it knows of none). Throws OdbcError (phase Statement).
  void RollBack();

  // The session is in a state the connection cannot tell (a transaction it
  // could not end): Connected() is false from now on, so that the connection
  // is not handed out again.
  void Abandon() { FAbandoned = true; }

  // Puts the session back as it was when the connection was made, so that
  // the next request that takes the connection from its pool meets nothing
  // that the one before left: true when done; false when it cannot be done,
  // and the connection is then to be closed rather than pooled. Even a text
  // that begins with SELECT may change a session (PostgreSQL's set_config(),
  // a function that runs SET, advisory locks; MariaDB's user variables,
  // GET_LOCK(), a stored function's SET SESSION).
  //   - psqlODBC: DISCARD ALL (settings, role, temporary tables, prepared
  //     statements, cursors, advisory locks, LISTENs), then in a second
  //     round trip what it undid that the session is to keep: the
  //     statement_timeout psqlODBC believes it set (it sets one only when a
  //     statement's query time-out differs from the last it sent), and what
  //     the driver or the data source set as the connection opened (a
  //     ConnSettings entry, a DateStyle other than the server's). DISCARD ALL
  //     is refused inside a transaction, which a session left open so is not
  //     reset. The second statement also takes the cancel that PostgreSQL
  //     leaves pending when a statement time-out a request had shortened
  //     expires just as DISCARD ALL ends, which would otherwise fail the
  //     next request's statement.
  //   - SQLite: nothing is sent; false when a statement since the
  //     connection was made changed what the connection keeps (a pragma
  //     set, a database attached or detached, a temporary table, index,
  //     view or trigger, a transaction or savepoint), as SQLiteBounds.h's
  //     authorizer saw it.
  //   - MariaDB's driver (Connector/ODBC 3.1) resets nothing of a session
  //     (it answers SQL_ATTR_RESET_CONNECTION with success and leaves user
  //     variables, session settings, locks and temporary tables as they
  //     were), and no statement of MariaDB's resets one. What a query can
  //     change of it (one statement opened as a data set: other texts'
  //     connections are closed) is looked at and put back in one round trip:
  //     the locks it took (GET_LOCK) are released and LAST_INSERT_ID(x) set
  //     back to 0; a user variable it made, a statement its stored function
  //     ran (SET SESSION, CREATE TEMPORARY TABLE, ... counted by the
  //     session's Com_ counters, against their values as the connection
  //     was made) or a transaction left open make it false. A server that
  //     does not tell (no user_variables plugin, MySQL) is false too.
  //   - any other driver: false (no reset of its is known here).
  // Never throws (an allocation that fails is false too).
  bool ResetSession() noexcept;
  // psqlODBC: the custom settings (PostgreSQLSettingNames) a text run on
  // the session may have made. PostgreSQL keeps a custom setting's name for
  // the rest of the session once it was set, DISCARD ALL or not (a fresh
  // session answers NULL for it, this one ''), so ResetSession closes a
  // session in which one of them is known, and one in which more than
  // kMaxNotedSettings were noted.
  void NoteSettingNames(std::string_view text);

  // Whether the last ResetSession succeeded less than within ago: its round
  // trip showed the connection alive then (MariaDB's driver answers
  // Connected() with a round trip of its own).
  bool ResetWithin(std::chrono::milliseconds within) const {
    return FResetAt && std::chrono::steady_clock::now() - *FResetAt < within;
  }

  // Whether ResetSession talks to the server (psqlODBC, MariaDB's driver);
  // the others' answer without waiting for anything.
  bool ResetTalksToServer() const { return FPostgreSQL || FMariaDB; }

private:
  friend class OdbcStatement;

  void Close();
  void ReadSessionReading();
  // Closes the connection and throws when it is not what check says.
  void Verify(const OdbcConnectionCheck& check);
  // psqlODBC: what ResetSession sets again after DISCARD ALL (FSessionSettings).
  void ReadSessionSettings();
  // MariaDB: the statements the session has run that a query's own never
  // count (FMariaDBCommands), from the session's Com_ counters.
  std::optional<std::string> ReadMariaDBCommands();

  std::shared_ptr<OdbcEnvironment> FEnvironment;
  void* FHandle = nullptr;  // SQLHDBC
  bool FConnected = false;
  bool FSQLite = false;
  bool FPostgreSQL = false;
  bool FMariaDB = false;  // MariaDB's driver (Connector/ODBC), for MariaDB or MySQL
  bool FAbandoned = false;
  std::optional<TSQLSessionReading> FSessionReading;
  std::optional<TSQLSessionReading> FOpeningReading;  // as the connection was made
  // psqlODBC: the settings the session was given as it opened and DISCARD
  // ALL would undo, as further set_config() calls of a select list
  // (", set_config(...)"); empty when none, nullopt when they could not be
  // read (the session is then not reset).
  std::optional<std::string> FSessionSettings;
  // When ResetSession last succeeded on a server, if it did.
  std::optional<std::chrono::steady_clock::time_point> FResetAt;
  // psqlODBC: NoteSettingNames's names since the last reset.
  std::vector<std::string> FNotedSettings;
  bool FTooManyNotedSettings = false;
  // MariaDB: FMariaDBCommands as the connection was made; nullopt when it
  // could not be read (the session is then not reset).
  std::optional<std::string> FMariaDBCommands;
  // SQLite: whether a statement changed what the connection keeps.
  std::shared_ptr<TSQLiteKeptState> FSQLiteKept;
  // The query time-out the connection's last statement was run with, which
  // psqlODBC takes for the session's statement_timeout.
  std::chrono::seconds FQueryTimeout{kStatementTimeoutSeconds};
};

// While it lives, the connection's results are not bounded
// (OdbcConnection::SetResultsBounded(false)): statements run whole, as they
// are. Bounded again when it ends; a failure then is ignored (the connection
// is not reused after an executed text, see DoQueryLPR).
class OdbcWholeResults {
public:
  explicit OdbcWholeResults(OdbcConnection& connection);
  ~OdbcWholeResults();
  OdbcWholeResults(const OdbcWholeResults&) = delete;
  OdbcWholeResults& operator=(const OdbcWholeResults&) = delete;

private:
  OdbcConnection& Connection;
};

// A query of a PostgreSQL connection read through a cursor the companion
// declares itself, rather than through psqlODBC's (UseDeclareFetch): psqlODBC
// declares its cursor only over a text its own reading takes for one query -
// none over a text in which it finds a ';' with anything after it (`SELECT
// ...; -- note`), an E string written e'...', or the word FOR before anything
// but READ ONLY (`substring(b for 2)`, FOR UPDATE) - and reads every row of
// any other text before the first. PostgreSQL's server reads the companion's
// text: one round trip runs BEGIN, DECLARE over the query, FETCH of its first
// row and COMMIT (the query must hold one statement as the server reads it:
// CountSQLStatements), and the server makes no row beyond that one. The text
// shows the session's standard_conforming_strings before and after the
// query: when either is not the reading the connection holds (a query
// changed it with set_config), the connection forgets its reading; so it does
// when the text ran but its last SHOW was not read. A text that failed is
// rolled back (OdbcConnection::RollBack, which undoes what it changed of the
// session too); a connection on which that fails too is abandoned.
class OdbcPostgreSQLCursor {
public:
  explicit OdbcPostgreSQLCursor(OdbcConnection& connection) : Connection(connection) {}
  ~OdbcPostgreSQLCursor();
  OdbcPostgreSQLCursor(const OdbcPostgreSQLCursor&) = delete;
  OdbcPostgreSQLCursor& operator=(const OdbcPostgreSQLCursor&) = delete;

  // The text that declares the cursor over query and fetches its first row.
  static std::string Text(std::string_view query);
  // Moves a statement that ran Text to the result of its FETCH.
  void ToRows(class OdbcStatement& statement);
  // Reads the rest of the statement's results once the FETCH's row is read.
  void Finish(class OdbcStatement& statement);

private:
  // Reads the reading a SHOW result tells and forgets the connection's when
  // it differs.
  void Compare(class OdbcStatement& statement);

  OdbcConnection& Connection;
  bool Ran = false;       // the text ran (ToRows)
  bool Finished = false;  // and its results were read to their end
};

// One statement on a connection that outlives it.
class OdbcStatement {
public:
  explicit OdbcStatement(OdbcConnection& connection);
  ~OdbcStatement();
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  // The driver's query time-out (SQL_ATTR_QUERY_TIMEOUT) in whole seconds; 0
  // or less: none. Ignored by drivers that do not know it.
  void SetQueryTimeout(std::chrono::seconds timeout);

  // Asks for a static cursor (SQL_ATTR_CURSOR_TYPE) before anything runs. The
  // SQLite driver, when it makes one row at a time, then still runs this
  // statement whole when it is executed; see RunQuery for why.
  void SetStaticCursor();

  // Runs the text as it is (no parameters). A statement that changes no row is
  // a success. Throws OdbcError (phase Statement).
  void ExecDirect(std::string_view sql);
  // Prepares the text without running it, so that ColumnCount can tell whether
  // it returns rows. Throws OdbcError (phase Statement).
  void Prepare(std::string_view sql);
  // Moves to the next result of a text of several statements; false when
  // there is none. Throws OdbcError (phase Statement).
  bool MoreResults();
  // Columns of the current result set; 0 when the statement returned none.
  int ColumnCount();
  std::string ColumnName(int column);  // 1-based
  // Moves to the next row; false after the last one.
  bool Fetch();
  // The column's value on the current row as text; nullopt for NULL. Each
  // column is read once, in increasing order. Values are asked for as UTF-16;
  // from a driver that refuses that (psqlODBC's ANSI one) as bytes, read as
  // UTF-8 when they are valid UTF-8, else as Windows-1252. The value is read into one
  // buffer that grows geometrically (or at once to the size the driver
  // reports), so the driver is asked a handful of times whatever the value's
  // size: some drivers convert the whole value again for every piece asked
  // for. Throws OdbcError, and EOdbcValueTooLarge as soon as the value is
  // known to need more than maxBytes bytes of UTF-8 (nothing more is read).
  // mayGrow, when given, is asked before the buffer grows, with the UTF-16
  // units it is to hold: false throws EOdbcValueTooLarge, nothing more read
  // (a caller that bounds what values hold together takes its share first).
  std::optional<std::string> GetText(int column, std::size_t maxBytes = SIZE_MAX,
                                     const std::function<bool(std::size_t units)>& mayGrow = {});
  // Ends the result set so that the connection can run other statements.
  void CloseCursor();

  // Asks the driver to stop what the statement is running (SQLCancel). The
  // one call of this class that another thread may make while the owning
  // thread is inside ExecDirect or Fetch; the statement must stay alive until
  // it returns (TStatementWatchdog sees to that). A statement that runs
  // nothing is left as it is by the PostgreSQL driver and closed by the SQLite
  // one. Errors are ignored.
  void Cancel();

private:
  OdbcConnection* FConnection = nullptr;
  void* FHandle = nullptr;  // SQLHSTMT
  // The driver refused SQL_C_WCHAR (07006): values are read as bytes.
  bool FNarrowText = false;
  std::chrono::seconds FQueryTimeout{kStatementTimeoutSeconds};
};

}  // namespace sentrova::dbsvc
