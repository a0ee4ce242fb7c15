#pragma once
// The per-request database module: tests a connection, or runs one SQL text
// and reports the first row of its result. One module is made for each call,
// on the HTTP connection's thread, and freed before the call returns; it owns
// the request's connection (its own for a test, a pooled one for a query).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/RESTCommunicationTypes.h"

namespace sentrova::dbsvc {

class OdbcConnection;
struct OdbcSessionId;
class TAnswerBudget;
class TAnswerReservation;
class TStatementWatchdog;

struct TQueryLPRField {
  std::string Name;      // the column's name; a repeated name gets "_1", "_2", ... as the data set's fields do
  std::string Value;     // the value as text; NULL is the empty text
  bool Readable = true;  // false when the driver could not give the value as text
};

// The current (first) row of a query's data set, read when it was fetched.
struct TQueryLPRDataSet {
  std::vector<TQueryLPRField> Fields;
  // The row as an answer writes it: the JSON object of its readable fields,
  // {"name":"value",...}, compact and in ASCII.
  std::size_t WrittenBytes = 2;
  // What the row holds of the process's answer bound (WrittenBytes); null
  // when it was read without one. Whoever writes the answer keeps it until
  // the answer has been sent.
  std::shared_ptr<TAnswerReservation> Reservation;
};

// The caller's reply writer: called exactly once per QueryLPR, before it
// returns, on the calling thread. The data set exists only during the call.
using TQueryLPRProc =
    std::function<void(const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result)>;

// How long the connection that ends an ended worker's sessions may take to
// be made (TD_DatabaseCommunication::EndSessions).
inline constexpr std::chrono::seconds kEndSessionsLoginTimeout{5};

// The text QueryLPR gives for an error of the database engine.
inline constexpr std::string_view kEngineErrorMotive = "EFDDBEngineException";
// The error of a request an allocation of which failed: its database worker
// reached its memory share (DatabaseWorkers.h), most likely through a driver
// that built a result whole. The worker ends after the answer, and what the
// request held goes with it. Its statement may have run (the result that did
// not fit came after), so the text does not invite the request again.
inline constexpr std::string_view kOutOfMemoryMotive =
    "The service ran short of memory for this request: an allocation past its database worker's memory share "
    "([Connection] WorkerMemoryMB) failed; whether its statement was carried out is not known";
// The error of a request that comes while the service stops.
inline constexpr std::string_view kServiceStoppingMotive = "The service is stopping";
// The error of a text of several statements on a SQLite, PostgreSQL or
// MariaDB data source (RunQuery), before anything of it runs.
inline constexpr std::string_view kSeveralStatementsMotive =
    "The SQL text holds more than one statement; the service runs one statement a request, so send each in a "
    "request of its own";
// The error of a MariaDB text that would have the server ask for a file of
// the service's host (MariaDBLoadsClientFile), before anything of it runs.
inline constexpr std::string_view kClientFileMotive =
    "The SQL text loads a file of the service's host (LOAD DATA LOCAL or LOAD XML LOCAL), which MariaDB's ODBC "
    "driver would read and send whatever file the text names; a file on the database server loads without LOCAL";
// The error of a PostgreSQL text that is a COPY to or from the client
// (PostgreSQLCopiesWithClient), before the driver sees it.
inline constexpr std::string_view kClientCopyMotive =
    "The SQL text is a COPY to or from the client (STDIN or STDOUT), whose copy protocol the PostgreSQL ODBC "
    "driver cannot carry; read the rows with a query instead, or COPY to or from a file on the database server";
// The error of a PostgreSQL text with a brace after what psqlODBC and the
// server may read otherwise (TranslatePostgreSQLEscapes' ReadersDisagree),
// before the driver sees it. An escape that cannot be translated is refused
// with the translation's own text, which names it.
inline constexpr std::string_view kDriverRewriteMotive =
    "The SQL text holds a brace ('{' or '}', as ODBC escapes are written) after something the PostgreSQL ODBC "
    "driver may read otherwise than the server (a backslash in a string right after a capital E, such as "
    "DATE'...', in an e'...' string or in any plain string while standard_conforming_strings is off or not "
    "known; a dollar quote whose tag holds '_' or follows a number; a -- comment ended by a carriage return "
    "alone; \"/*/\"), where the driver could take a string for code or code for a string; write the SQL as the "
    "server is to read it";
// The error of a text holding a NUL character on a PostgreSQL or SQLite data
// source, whose drivers read a text only to its first NUL whatever length
// they are given: what runs would be the text cut there (DELETE FROM t\0
// WHERE ... deletes every row), and what follows would not run at all.
inline constexpr std::string_view kNulCharacterMotive =
    "The SQL text holds a NUL character (\\u0000), at which the ODBC driver ends the text: what runs would be "
    "the text cut there; remove it";
// The error of a text on a SQLite data source whose ODBC escapes the driver
// would take unbounded time to rewrite (SQLiteEscapesPastBound), before the
// driver sees it.
inline constexpr std::string_view kEscapesPastBoundMotive =
    "The SQL text holds more braces inside braces (ODBC escapes, '{') than the SQLite ODBC driver can rewrite in "
    "bounded time: its rewrite takes time exponential in those left open";

// The most a query answers with, in bytes as the answer writes them (JSON
// escapes included, so that a value of control characters counts six bytes a
// byte): a value (between its quotes) and the whole row (the data object,
// names included, TQueryLPRDataSet::WrittenBytes). A larger value is an error
// (its text names the column), not a truncated answer; reading stops as soon
// as the size is known.
inline constexpr std::size_t kMaxValueBytes = 4u * 1024u * 1024u;
inline constexpr std::size_t kMaxRowBytes = 16u * 1024u * 1024u;

class TD_DatabaseCommunication {
public:
  // Makes a module, runs DoTestConnection, frees the module.
  static bool TestConnection(const TDatabaseConnectionParams& params, std::string& motive);
  // Makes a module, runs DoQueryLPR, frees the module. An exception that
  // escapes is answered with proc(nullptr, its message, lrError), unless proc
  // has already been called (an exception of proc itself goes on to the caller).
  // diagnostic, peer: see DoQueryLPR.
  static void QueryLPR(const TDatabaseConnectionParams& connection, const std::string& query,
                       const TQueryLPRProc& proc, std::string* diagnostic = nullptr, const std::string& peer = {});

  // Opens an unpooled connection of its own (no definition is added), runs
  // params.Query on it and answers whether it is connected. Any failure: false
  // with motive = the error's text.
  bool DoTestConnection(const TDatabaseConnectionParams& params, std::string& motive);
  // Runs query on a pooled connection of the definition named
  // params.ConnectionName and answers through proc: the first row (lrSuccess,
  // "Success"); no row or a statement without rows (lrNotFound, "Query response
  // is empty"); an error of the database engine (lrError, "EFDDBEngineException");
  // any other error (lrError, its text; an allocation that failed, or a
  // driver's memory allocation error, HY001, kOutOfMemoryMotive). For an
  // engine error (and HY001) the motive names only the error's class; its
  // text (the driver's diagnostics) is put into *diagnostic, when given,
  // before proc is called. peer: the address of who sent the request, by
  // whose sender key (SenderKeyOf) the definition's connections are shared;
  // a request that finds none free for it waits (TConnectionDef::Acquire) at
  // most the statement time-out from its start, and no longer than its stop
  // (the watchdog's StopToken: its client gone, the service stopping). The
  // connection goes back to the pool only after a query that ended with a row
  // or none, its session reset on the pool's reset threads once this returns;
  // after any other text or a failure it is closed, and so is one whose row
  // was large (TAnswerBudget::kLargeRowBytes): its driver keeps buffers of
  // that size for it. A large row takes a large row's turn (TAnswerBudget),
  // shared by peer's sender key: a row in hand one that is free, or it is
  // refused; a text that made one lately waits for one before its row is
  // received, as long as it may wait for a connection.
  void DoQueryLPR(const TDatabaseConnectionParams& params, const std::string& query, const TQueryLPRProc& proc,
                  std::string* diagnostic = nullptr, const std::string& peer = {});

  // Ends sessions of the database server that params names, on a
  // connection of their own made with params' credentials
  // (OdbcConnection::EndSessions): the sessions of statements a database
  // worker was running when it ended. Not watched by the statement watchdog,
  // so that the service's stop does not stop it; its connection waits at
  // most kEndSessionsLoginTimeout. Answers how many were ended, or nullopt
  // with motive = why none could be.
  static std::optional<std::size_t> EndSessions(const TDatabaseConnectionParams& params,
                                                const std::vector<OdbcSessionId>& sessions, std::string& motive);

  // The record of the definition routines: Oracle when databaseType is
  // "Oracle" ignoring case, else ODBC; character set "utf8". Logs the
  // connection name, the source, the user and the password masked.
  static void MakeConnectionParams(const TDatabaseConnectionParams& source, TPlatewiseDatabaseConnectionParams& params);

  // The "Select" rule: a text that starts with "Select" (ignoring case, no
  // trimming) is opened as a data set; any other text is executed.
  static bool OpensDataSet(std::string_view query);

  // Runs query on connection by the rule above and gives the first row when the
  // query was opened and has one. With a watchdog the statement is cancelled
  // at the watchdog's deadline or stop (EStatementStopped). A value or row
  // beyond kMaxValueBytes / kMaxRowBytes as written is an EDatabaseError.
  // With a budget the row holds its share of it as its values are read (the
  // row's Reservation), and a row that does not fit in what the budget leaves
  // is an EDatabaseError too; no value is read further than the budget's room
  // for it. On a SQLite, PostgreSQL or MariaDB data source a text of several
  // statements, as what acts on it splits it (SQLStatements.h), is an
  // EDatabaseError (kSeveralStatementsMotive) before anything runs, and so is
  // a PostgreSQL or SQLite text holding a NUL (kNulCharacterMotive), a
  // SQLite text whose escapes its driver would not rewrite in bounded time
  // (kEscapesPastBoundMotive), a MariaDB text that loads a file of this
  // host (kClientFileMotive), a PostgreSQL text with an ODBC escape that
  // cannot be translated as psqlODBC translates it (the translation's text,
  // which names it) or a brace after what psqlODBC and the server may read
  // otherwise (kDriverRewriteMotive), and a PostgreSQL COPY to or from the
  // client (kClientCopyMotive). On PostgreSQL every rule reads, and the
  // driver gets, the text with its ODBC escapes translated
  // (TranslatePostgreSQLEscapes). A PostgreSQL query runs through the companion's
  // own cursor (OdbcPostgreSQLCursor); the SQLite driver gets the text as
  // SQLiteDriverText makes it. reservation, when given, is the row's share of
  // its budget, made before the statement ran, which says how long a large
  // row may wait for its turn (TAnswerReservation::SetTurnWait); a row past
  // TAnswerBudget::kLargeRowBytes for which no turn came (a row in hand
  // takes a free one or none) is an EDatabaseError (LargeRowsBusyText). A
  // query whose reservation expects a large row (ExpectLargeRow) receives it
  // only once a turn is held: on PostgreSQL it runs to its first row, which
  // its server keeps, before it waits (OdbcPostgreSQLCursor::HeldText);
  // elsewhere it waits before its statement runs and holds the turn while
  // it runs (TLargeRowHold::Statement, of which one sender holds at most
  // all but one).
  // Throws OdbcError, EDatabaseError or EStatementStopped.
  // maxTextBytes bounds a PostgreSQL text as translated (the manager's
  // MaxQueryBytes where the caller has it): one that grows past it is an
  // EDatabaseError that says so, before anything runs.
  static std::optional<TQueryLPRDataSet> RunQuery(OdbcConnection& connection, const std::string& query,
                                                  TStatementWatchdog* watchdog = nullptr,
                                                  const std::shared_ptr<TAnswerBudget>& budget = nullptr,
                                                  std::shared_ptr<TAnswerReservation> reservation = nullptr,
                                                  std::size_t maxTextBytes = TDatabaseLimits{}.MaxQueryBytes);

private:
  std::unique_ptr<OdbcConnection> FConnection;         // the connection test's own connection
  std::optional<TPooledConnection> FPooledConnection;  // the query's connection, back to the pool when the module goes
};

}  // namespace sentrova::dbsvc
