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
// from different threads at once.
//
// Beside it: the connection strings and the ODBC settings files
// (OdbcConnectionString.h), the SQL texts the connection sends of its own
// accord to PostgreSQL and MariaDB (OdbcSessionTexts.h), and the cursor a
// PostgreSQL query is read through (OdbcPostgreSQLCursor.h).
//
// The sql.h family of headers stays in the .cpp files: this header only names
// the handles as opaque pointers.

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

#include "database_service/OdbcConnectionString.h"
#include "database_service/OdbcSessionTexts.h"
#include "database_service/SQLStatements.h"

namespace sentrova::dbsvc {

struct TSQLiteKeptState;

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
  //   - psqlODBC, after a query run through OdbcPostgreSQLCursor: nothing
  //     is sent, as the reset ran at the end of the query's own text
  //     (ResetText); true once its row was read (ReadTextReset) and nothing
  //     else has run on the connection since.
  //   - psqlODBC otherwise: DISCARD ALL (settings, role, temporary tables, prepared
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
  //     back to 0; a user variable it made, a transaction left open, a
  //     sequence's value it may have taken (a query whose names could not all
  //     be read: MariaDBQueryNames reads none of a text that names NEXT or
  //     PREVIOUS VALUE, NEXTVAL, LASTVAL or CURRVAL), and stored code it may
  //     have run make it false. Stored code may change whatever a
  //     session keeps (SET SESSION, a temporary table, a sequence's last
  //     value, which moves no counter of the session): when the one
  //     statement since the last reset was a query whose names were read
  //     (NoteMariaDBQuery), the round trip asks whether any of its names is
  //     a view (or anything but a base table), which may run stored code
  //     or take a sequence's value itself, or any name it called a stored
  //     routine; a statement since the last reset whose names were not read
  //     (a query past the reading's bounds, or any other) makes it false
  //     without a round trip. With no statement since, the round trip reads
  //     the session's Com_ counters, against their values as the connection
  //     was made. A server that does not tell (no user_variables plugin,
  //     MySQL) is false too.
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

  // MariaDB: what RunQuery read of the query it has just run
  // (MariaDBQueryNames, in the session's reading; nullopt when its names
  // could not all be read, which makes the next ResetSession false), for
  // ResetSession. Kept only when that query is the one statement the
  // session has run since it was made or last reset.
  void NoteMariaDBQuery(std::optional<TMariaDBQueryNames> names);

  // Whether the last ResetSession succeeded less than within ago: its round
  // trip showed the connection alive then (MariaDB's driver answers
  // Connected() with a round trip of its own).
  bool ResetWithin(std::chrono::milliseconds within) const {
    return FResetAt && std::chrono::steady_clock::now() - *FResetAt < within;
  }

  // psqlODBC: the statements that put the session back as ResetSession
  // does, for the end of a text of the connection's own
  // (OdbcPostgreSQLCursor's), so that the reset takes no round trip of its
  // own and no thread waits for it: DISCARD ALL's parts in the order
  // PostgreSQL documents them (DISCARD ALL itself must be a text alone),
  // then what ResetSession sets again, with the advisory locks' release, in
  // one row (ReadTextReset). queryTimeout: the statement's, which psqlODBC
  // takes for the session's statement_timeout once it has run. Empty when
  // the session is not reset that way (not psqlODBC, its opening settings
  // not read, too many custom settings noted): ResetSession decides then.
  std::string ResetText(std::chrono::seconds queryTimeout) const;
  // Reads the row of ResetText's last statement, where statement stands:
  // the session is back as it opened (custom settings noted are unknown to
  // it), so the next ResetSession answers true without a word to the server.
  // False when the row does not say so. Throws OdbcError.
  bool ReadTextReset(class OdbcStatement& statement);

  // The server's name of this connection's session, asked as the connection
  // was made (in the round trip that asks its reading of backslashes);
  // Process 0 for other drivers and when the server did not tell.
  const OdbcSessionId& SessionId() const { return FSessionId; }

  // Ends the sessions on the server (PostgreSQL: pg_terminate_backend of each
  // backend whose start is still the one noted; MariaDB: KILL CONNECTION of
  // each id), as the user of this connection may for its own sessions: the
  // statements those sessions run end with them, whatever they catch. A
  // session that has ended already, or that the user may not end, is passed
  // over. Answers how many were ended; any other driver ends none. Throws
  // OdbcError (phase Statement).
  std::size_t EndSessions(const std::vector<OdbcSessionId>& sessions);

  // Whether ResetSession talks to the server (psqlODBC, MariaDB's driver,
  // but a session whose text reset it already); the others' answer without
  // waiting for anything.
  bool ResetTalksToServer() const { return (FPostgreSQL && !FResetInText) || FMariaDB; }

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
  std::chrono::seconds FLoginTimeout;
  void* FHandle = nullptr;  // SQLHDBC
  bool FConnected = false;
  bool FSQLite = false;
  bool FPostgreSQL = false;
  bool FMariaDB = false;  // MariaDB's driver (Connector/ODBC), for MariaDB or MySQL
  bool FAbandoned = false;
  std::optional<TSQLSessionReading> FSessionReading;
  std::optional<TSQLSessionReading> FOpeningReading;  // as the connection was made
  OdbcSessionId FSessionId;
  // psqlODBC: the session's search_path named pg_catalog first as it opened.
  bool FCatalogFirst = false;
  // psqlODBC: the settings the session was given as it opened and DISCARD
  // ALL would undo, as further set_config() calls of a select list
  // (", set_config(...)"); empty when none, nullopt when they could not be
  // read (the session is then not reset).
  std::optional<std::string> FSessionSettings;
  // When ResetSession last succeeded on a server, if it did.
  std::optional<std::chrono::steady_clock::time_point> FResetAt;
  // psqlODBC: the last text run on the session ended with its reset
  // (ReadTextReset); any statement run after clears it.
  bool FResetInText = false;
  // psqlODBC: NoteSettingNames's names since the last reset.
  std::vector<std::string> FNotedSettings;
  bool FTooManyNotedSettings = false;
  // MariaDB: FMariaDBCommands as the connection was made; nullopt when it
  // could not be read (the session is then not reset).
  std::optional<std::string> FMariaDBCommands;
  // MariaDB: NoteMariaDBQuery's names, and the statements run (ExecDirect,
  // Prepare) in all and as the connection was made or last reset.
  std::optional<TMariaDBQueryNames> FMariaDBQuery;
  bool FMariaDBQueryNoted = false;  // NoteMariaDBQuery ran for the one statement since the reset
  std::uint64_t FStatementsRun = 0;
  std::uint64_t FStatementsAtReset = 0;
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
  std::chrono::seconds QueryTimeout() const { return FQueryTimeout; }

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

  // The connection it runs on.
  const OdbcConnection& Connection() const { return *FConnection; }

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
