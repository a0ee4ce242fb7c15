#include "database_service/DatabaseCommunication.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <set>

#include "bridge/shared/LogMasking.h"
#include "database_service/AnswerBudget.h"
#include "database_service/DatabaseLog.h"
#include "database_service/Odbc.h"
#include "database_service/OdbcPostgreSQLCursor.h"
#include "database_service/SQLStatements.h"
#include "database_service/SQLiteBounds.h"
#include "database_service/StatementWatchdog.h"
#include "platform/AsciiText.h"
#include "platform/ProgramFolder.h"

namespace sentrova::dbsvc {

static_assert(kSQLiteMaxLength == kMaxValueBytes, "a SQLite source makes no value that could not be answered");
static_assert(kSQLiteMaxRowBytes == kMaxRowBytes, "a SQLite source hands out no row that could not be answered");

namespace {

constexpr std::chrono::seconds kDriverTimeoutMargin{5};
// ODBC's SQLSTATE for a driver that could not allocate what it needed.
constexpr std::string_view kOdbcMemoryAllocationError = "HY001";
// The native error of the MariaDB and MySQL client library for an allocation
// of its own that failed (CR_OUT_OF_MEMORY): reported by MariaDB's driver
// with the state of a general error, as if the engine had raised it.
constexpr std::int32_t kMariaDBClientOutOfMemory = 2008;

// How libpq's own allocation failures begin, as psqlODBC reports them (a
// general error, HY000, or a lost connection, 08S01): for a result ("out of
// memory for query result", "out of memory"), or for the buffer of a message
// it could not grow ("cannot allocate memory for input buffer"), which it then
// skips as a stream out of step ("lost synchronization with server: got
// message type ..."). The server's own errors, whatever their text, begin
// with their severity ("ERROR: out of memory"), and its own want of memory
// has its SQLSTATE (class 53), so that no text a client makes the server
// raise reads as one of these.
constexpr std::string_view kLibpqMemoryFailures[] = {"out of memory", "cannot allocate memory for",
                                                     "lost synchronization with server"};

// The driver could not give a column's value as text: a type it does not
// convert (07006, HYC00) or a value that does not convert (class 22).
bool ValueNotConvertible(const OdbcError& error) {
  const std::string state = error.State();
  return state == "07006" || state == "HYC00" || state.starts_with("22");
}

// The driver (or a library under it) ran short of memory in this process,
// as opposed to an error the database engine raised. postgreSQL: the
// connection is psqlODBC's.
bool DriverRanShortOfMemory(const OdbcError& error, bool postgreSQL) {
  if (error.State() == kOdbcMemoryAllocationError) return true;
  return std::any_of(error.Diagnostics().begin(), error.Diagnostics().end(), [&](const OdbcDiagnostic& record) {
    if (record.NativeError == kMariaDBClientOutOfMemory && record.State.starts_with("HY")) return true;
    if (record.State.starts_with("53")) return false;
    return postgreSQL && std::any_of(std::begin(kLibpqMemoryFailures), std::end(kLibpqMemoryFailures),
                                     [&](std::string_view text) { return record.Message.starts_with(text); });
  });
}

std::string RowTooLargeText() {
  return "The row takes more than " + std::to_string(kMaxRowBytes) +
         " bytes as written (JSON escapes included), the most a query may answer with";
}

// Runs step and gives what it gives. On a SQLite connection (bounds made for
// it) the engine's texts for what SQLite refused for the service's bounds
// ("string or blob too big", "interrupted", "out of memory", "not authorized")
// name neither the bound nor why it is there, so they become errors that do:
// an EDatabaseError for a bound of size, and for a refusal the engine's error
// with the reason added to its text.
template <class TStep>
auto WithSQLiteBounds(const TSQLiteStatementBounds* bounds, TStep&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const OdbcError& e) {
    if (bounds == nullptr) throw;
    if (bounds->RowRefused()) throw EDatabaseError(RowTooLargeText());
    const int native = e.Diagnostics().empty() ? 0 : e.Diagnostics().front().NativeError;
    // A statement that reached its own bound is told so, whatever the
    // others took meanwhile.
    if (native == kSQLiteNoMemory && bounds->MemoryRefused()) {
      throw EDatabaseError("The statement needs more than " + std::to_string(kSQLiteStatementMemory) +
                           " bytes of memory, the most one statement may take on a SQLite data source");
    }
    if ((native == kSQLiteNoMemory || native == kSQLiteInterrupted) && bounds->SharedMemoryRefused()) {
      throw EDatabaseError("The statements running on SQLite data sources would take more than " +
                           std::to_string(SQLiteStatementsMemory()) +
                           " bytes of memory together with this one, the most [Connection] MaxSQLiteStatementsMB "
                           "lets them take; the request may be sent again later");
    }
    if (native == kSQLiteTooBig) {
      throw EDatabaseError("The statement makes a value larger than " + std::to_string(kSQLiteMaxLength) +
                           " bytes, the most a value may hold on a SQLite data source");
    }
    const char* refusal = bounds->Refusal();
    if (refusal == nullptr || e.Diagnostics().empty()) throw;
    std::vector<OdbcDiagnostic> diagnostics = e.Diagnostics();
    diagnostics.front().Message += std::string(" - refused on a SQLite data source: ") + refusal;
    throw OdbcError(e.Phase(), std::move(diagnostics), e.what());
  }
}

// Whether the SQLite driver takes the text for a query, one that returns rows.
// Prepared on a statement of its own, which runs nothing.
bool SQLiteReturnsRows(OdbcConnection& connection, const TSQLiteStatementBounds& bounds, const std::string& query) {
  OdbcStatement probe(connection);
  WithSQLiteBounds(&bounds, [&] { probe.Prepare(query); });
  return probe.ColumnCount() > 0;
}

// The way the engine behind the connection splits a text into statements;
// nullopt for a driver whose engine is not known here.
std::optional<TSQLDialect> DialectOf(const OdbcConnection& connection) {
  if (connection.IsSQLite()) return TSQLDialect::SQLite;
  if (connection.IsPostgreSQL()) return TSQLDialect::PostgreSQL;
  if (connection.IsMariaDB()) return TSQLDialect::MariaDB;
  return std::nullopt;
}

bool IsOracle(std::string_view databaseType) { return platform::SameTextAscii(databaseType, "Oracle"); }

// The text an error is answered with: its own, but for an allocation that
// failed, whose own ("std::bad_alloc") says nothing to a client.
std::string MotiveOf(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return std::string(kOutOfMemoryMotive);
  return error.what();
}

// The field names of a data set are unique ignoring case: a repeated column
// name gets "_1", "_2", ... appended. Named one column at a time, as the row is
// read, so that the names count against the row as they come.
class TFieldNames {
public:
  std::string Next(OdbcStatement& statement, int column) {
    std::string base = statement.ColumnName(column);
    if (base.empty()) base = "COLUMN" + std::to_string(column);
    std::string name = base;
    for (int suffix = 1; Used.contains(platform::ToLowerAscii(name)); ++suffix) {
      name = base + "_" + std::to_string(suffix);
    }
    Used.insert(platform::ToLowerAscii(name));
    return name;
  }

private:
  std::set<std::string> Used;
};

// The bound that a value of a row could not be read within: the budget's
// when it was full, else the value bound when it left the value less room
// (valueRoom) than the row bound, else the row bound.
[[noreturn]] void ThrowAnswerTooLarge(const std::string& column, bool budgetFull, std::size_t valueRoom,
                                      const TAnswerBudget* budget = nullptr, bool noTurn = false) {
  if (budgetFull && budget != nullptr) {
    throw EDatabaseError(noTurn ? LargeRowsBusyText(*budget) : AnswersPastBoundText(*budget));
  }
  if (valueRoom == kMaxValueBytes) {
    throw EDatabaseError("The value of column \"" + column + "\" takes more than " + std::to_string(kMaxValueBytes) +
                         " bytes as written (JSON escapes included), the most a query may answer with per value");
  }
  throw EDatabaseError(RowTooLargeText());
}

}  // namespace

bool TD_DatabaseCommunication::OpensDataSet(std::string_view query) {
  return query.size() >= 6 && platform::SameTextAscii(query.substr(0, 6), "Select");
}

std::optional<TQueryLPRDataSet> TD_DatabaseCommunication::RunQuery(
    OdbcConnection& connection, const std::string& query, TStatementWatchdog* watchdog,
    const std::shared_ptr<TAnswerBudget>& budget, std::shared_ptr<TAnswerReservation> reservation,
    std::size_t maxTextBytes) {
  if (query.empty()) throw EDatabaseError("Command text must not be empty");
  // psqlODBC and the SQLite driver take the text's length and still read it
  // only to its first NUL: no rule below would read what runs.
  if ((connection.IsPostgreSQL() || connection.IsSQLite()) && query.find('\0') != std::string::npos) {
    throw EDatabaseError(std::string(kNulCharacterMotive));
  }
  // The SQLite driver gets the text without the empty statements around it
  // and without comments, which its own check for several statements (and
  // its rewrite of ODBC escapes) would read as code.
  const std::string sqliteText = connection.IsSQLite() ? SQLiteDriverText(query) : std::string();
  // psqlODBC rewrites the ODBC escapes of a text in its own reading,
  // whatever it is asked, and a few things outside them: the text is
  // translated here as it would, or refused where that cannot be done
  // faithfully (@@identity), and every rule below reads what the server will
  // run; the driver finds nothing more to rewrite in it (PostgreSQLEscapes.h).
  // The translation stops as it passes the bound on a query's text.
  TPostgreSQLEscapes escapes;
  if (connection.IsPostgreSQL()) {
    escapes = TranslatePostgreSQLEscapes(query, connection.SessionReading(), maxTextBytes);
    if (escapes.Outcome == TPostgreSQLEscapes::TOutcome::ReadersDisagree) {
      throw EDatabaseError(std::string(kDriverRewriteMotive));
    }
    if (escapes.Outcome == TPostgreSQLEscapes::TOutcome::Refused) throw EDatabaseError(escapes.Text);
  }
  const std::string& text = connection.IsSQLite() ? sqliteText
                            : escapes.Outcome == TPostgreSQLEscapes::TOutcome::Translated ? escapes.Text
                                                                                           : query;
  if (connection.IsSQLite() && SQLiteEscapesPastBound(text)) {
    throw EDatabaseError(std::string(kEscapesPastBoundMotive));
  }
  // One statement a request: the drivers run the further statements of a
  // text outside the bounds below (SQLStatements.h). Read as what acts on it
  // splits it, in the session's own reading where the connection knows it;
  // the other drivers' engines (Oracle's PL/SQL blocks, SQL Server's batches)
  // take ';' inside what they run as one.
  if (const auto dialect = DialectOf(connection);
      dialect && CountSQLStatements(text, *dialect, connection.SessionReading()) > 1) {
    throw EDatabaseError(std::string(kSeveralStatementsMotive));
  }
  // The MariaDB driver sends the server any file of this host that a LOAD
  // ... LOCAL names, and nothing of the connection turns that off.
  if (connection.IsMariaDB() && MariaDBLoadsClientFile(text, connection.SessionReading())) {
    throw EDatabaseError(std::string(kClientFileMotive));
  }
  // psqlODBC cannot carry the copy protocol: a COPY to or from the client
  // would turn its result loop at a full core until the worker is ended.
  if (connection.IsPostgreSQL() && PostgreSQLCopiesWithClient(text, connection.SessionReading())) {
    throw EDatabaseError(std::string(kClientCopyMotive));
  }
  if (text.empty()) return std::nullopt;  // blanks, comments and ';' only: nothing to run
  // What a custom setting this text sets would leave (OdbcConnection::NoteSettingNames).
  connection.NoteSettingNames(text);
  // PostgreSQL runs no SELECT ... INTO inside a cursor: one that holds INTO
  // in every reading makes a table and returns no row, and runs as an
  // executed text does.
  const bool opens = OpensDataSet(query) &&
                     !(connection.IsPostgreSQL() && PostgreSQLSelectsInto(text, connection.SessionReading()));
  // What SQLite allocates for the statement is bounded while it runs and its
  // rows are read (SQLiteBounds.h).
  std::optional<TSQLiteStatementBounds> sqliteBounds;
  if (connection.IsSQLite()) sqliteBounds.emplace();
  const TSQLiteStatementBounds* bounds = sqliteBounds ? &*sqliteBounds : nullptr;
  // The SQLite driver makes one row at a time (BoundDriverResults): it runs a
  // text it takes for a query only as far as each fetch asks, and one of those
  // that returns no row (WITH ... INSERT, UPDATE or DELETE) never at all. So a
  // text that is executed rather than opened runs with a static cursor, whole,
  // when it returns no row, and to its first row, which is not read, when it
  // does (SQLite makes every change of INSERT ... RETURNING in that first
  // step); its further rows are never made.
  const bool steppedRun = !opens && bounds != nullptr && SQLiteReturnsRows(connection, *bounds, text);
  // A PostgreSQL query runs through a cursor the companion declares, and
  // MariaDB's session sends a query's first row only
  // (OdbcConnection::SetResultsBounded). A text that is executed rather than
  // opened runs without either, whole and exactly once, as it is: PostgreSQL
  // takes no cursor over a WITH that changes data (WITH ... INSERT fails), a
  // cursor would run a query only as far as its rows are fetched, and
  // sql_select_limit would cut what SELECT ... INTO OUTFILE writes. Its rows,
  // which are never read, arrive whole.
  std::optional<OdbcWholeResults> whole;
  if (!opens) whole.emplace(connection);
  // The driver's own time-out a little later than the watchdog's, for drivers
  // that honour it: only a backstop, so that the watchdog's stop (and its
  // answer) comes first. Without a time-out the driver gets none either.
  std::optional<std::chrono::seconds> driverTimeout;
  if (watchdog != nullptr) {
    const std::chrono::milliseconds timeout = watchdog->Timeout();
    driverTimeout = timeout.count() > 0 ? std::chrono::ceil<std::chrono::seconds>(timeout) + kDriverTimeoutMargin
                                        : std::chrono::seconds(0);
  }
  // Made before the statement, so that a transaction left open is rolled
  // back after the statement is freed.
  std::optional<OdbcPostgreSQLCursor> cursor;
  if (opens && connection.IsPostgreSQL()) cursor.emplace(connection);
  OdbcStatement statement(connection);
  if (!opens && connection.IsSQLite() && !steppedRun) statement.SetStaticCursor();
  if (driverTimeout) statement.SetQueryTimeout(*driverTimeout);
  // Made after the statement, so it ends before the statement is freed.
  std::optional<TStatementWatchdog::TWatch> watch;
  if (watchdog != nullptr) watch.emplace(*watchdog, statement);
  // The calls that may run for long are open to the watchdog's cancel.
  const auto run = [&](auto&& step) {
    return WithSQLiteBounds(bounds, [&] { return watch ? watch->Run(step) : step(); });
  };

  // A text that made a large row lately has its row received only once a
  // large row's turn is held (TAnswerBudget). A PostgreSQL query runs to its
  // first row, which its server keeps, and the turn is waited for while no
  // statement runs (OdbcPostgreSQLCursor::HeldText; the empty statements
  // after it left out, HeldQuery). Any other receives its
  // row while its statement runs (MariaDB's driver takes the whole result
  // as the statement ends), so its turn is waited for before the statement
  // and held while it runs: one sender holds at most all but one of the
  // turns so (TLargeRowHold::Statement).
  const bool expectsLarge = reservation && reservation->ExpectsLargeRow();
  const std::optional<std::string_view> heldQuery =
      expectsLarge && cursor ? OdbcPostgreSQLCursor::HeldQuery(text, connection.SessionReading()) : std::nullopt;
  const bool held = heldQuery.has_value();
  if (held) {
    run([&] { statement.ExecDirect(OdbcPostgreSQLCursor::HeldText(*heldQuery)); });
    cursor->ToHeld(statement);
    statement.CloseCursor();
  }
  if (expectsLarge && !reservation->TakeLargeRowTurn(held ? TLargeRowHold::Row : TLargeRowHold::Statement)) {
    throw EDatabaseError(LargeRowsBusyText(reservation->Budget()));
  }
  // A query through the cursor carries its session's reset at its end: its
  // connection goes back to its pool with no round trip more.
  const std::string cursorText = !cursor ? std::string()
                                 : held  ? cursor->FetchHeldTextWithReset(statement)
                                         : cursor->TextWithReset(text, statement);
  run([&] { statement.ExecDirect(cursor ? cursorText : text); });
  // What the query can have changed of a MariaDB session, for its reset.
  if (opens && connection.IsMariaDB()) {
    connection.NoteMariaDBQuery(MariaDBQueryNames(text, connection.SessionReading()));
  }
  if (!opens) {
    if (steppedRun) run([&] { return statement.Fetch(); });
    return std::nullopt;
  }
  if (cursor) cursor->ToRows(statement);

  const int columns = statement.ColumnCount();
  if (columns == 0) throw EDatabaseError("The command was opened as a data set but returns no result set");
  if (!run([&] { return statement.Fetch(); })) {
    if (cursor) cursor->Finish(statement);
    return std::nullopt;
  }

  // The row is counted as the answer writes it, {"name":"value",...}: a
  // value is read no further than the value bound and what the row bound
  // leaves it, and with a budget no further than the row's share of it,
  // which grows as the value's buffer does (every UTF-16 unit read takes a
  // byte as written at least) and is settled at the value's size as written.
  TQueryLPRDataSet row;
  if (reservation) {
    row.Reservation = std::move(reservation);
  } else if (budget) {
    // A row in hand takes a free turn or none (TAnswerReservation::HoldUpTo).
    row.Reservation = std::make_shared<TAnswerReservation>(budget);
  }
  TFieldNames names;
  for (int column = 1; column <= columns; ++column) {
    TQueryLPRField field;
    field.Name = names.Next(statement, column);
    // A comma before all but the first member, the name in quotes, a colon,
    // the value's quotes.
    const std::size_t frame = (row.WrittenBytes > 2 ? 1 : 0) + JSONEscapedBytes(field.Name) + 2 + 1 + 2;
    if (frame > kMaxRowBytes - row.WrittenBytes) ThrowAnswerTooLarge(field.Name, false, 0);
    const std::size_t before = row.WrittenBytes + frame;
    const std::size_t valueRoom = std::min(kMaxValueBytes, kMaxRowBytes - before);
    bool budgetFull = false;
    const auto hold = [&](std::size_t bytes) {
      if (!row.Reservation || row.Reservation->HoldUpTo(before + bytes) >= before + bytes) return true;
      budgetFull = true;
      return false;
    };
    const auto noTurn = [&] { return row.Reservation && row.Reservation->RefusedForTurn(); };
    const TAnswerBudget* held = row.Reservation ? &row.Reservation->Budget() : nullptr;
    if (!hold(0)) ThrowAnswerTooLarge(field.Name, true, valueRoom, held, noTurn());
    try {
      // Every byte of UTF-8 takes at least one as written: a value whose
      // text passes valueRoom would pass it written.
      field.Value = statement.GetText(column, valueRoom, hold).value_or(std::string());
    } catch (const OdbcError& e) {
      // A value the driver cannot give as text is left out of the row; any
      // other failure (memory, the connection, a cancel) fails the request,
      // never answered as a row without its values.
      if (!ValueNotConvertible(e)) throw;
      field.Readable = false;
    } catch (const EOdbcValueTooLarge&) {
      ThrowAnswerTooLarge(field.Name, budgetFull, valueRoom, held, noTurn());
    }
    if (field.Readable) {
      const std::size_t written = JSONEscapedBytes(field.Value);
      if (written > valueRoom) ThrowAnswerTooLarge(field.Name, false, valueRoom);
      if (!hold(written)) ThrowAnswerTooLarge(field.Name, true, valueRoom, held, noTurn());
      row.WrittenBytes = before + written;
    }
    if (row.Reservation) row.Reservation->Settle(row.WrittenBytes);
    row.Fields.push_back(std::move(field));
  }
  if (cursor) cursor->Finish(statement);
  return row;
}

void TD_DatabaseCommunication::MakeConnectionParams(const TDatabaseConnectionParams& source,
                                                    TPlatewiseDatabaseConnectionParams& params) {
  params = TPlatewiseDatabaseConnectionParams{};
  params.DatabaseType = IsOracle(source.DatabaseType) ? dbOracle : dbODBC;
  params.ConnectionName = source.ConnectionName;
  params.DatabaseName = source.SourceName;
  params.Advanced = source.Advanced;
  params.Username = source.Username;
  params.Password = source.Password;
  params.CharacterSet = "utf8";
  DatabaseLog("ConnectionName:" + source.ConnectionName + " / DatabaseName: " + source.SourceName +
              " / User: " + source.Username + " / Pass: " + bridge::MaskPassword(source.Password));
}

bool TD_DatabaseCommunication::TestConnection(const TDatabaseConnectionParams& params, std::string& motive) {
  TD_DatabaseCommunication module;
  return module.DoTestConnection(params, motive);
}

bool TD_DatabaseCommunication::DoTestConnection(const TDatabaseConnectionParams& params, std::string& motive) {
  bool result = false;
  TPlatewiseDatabaseConnectionParams record;
  TConnectionDefParams connectionDef;
  if (IsOracle(params.DatabaseType)) {
    DatabaseLog("TD_DatabaseCommunication.DoTestConnection - ORACLE");
    MakeConnectionParams(params, record);
    TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefOracle(record, connectionDef, false);
  } else {
    DatabaseLog("TD_DatabaseCommunication.DoTestConnection - ODBC");
    MakeConnectionParams(params, record);
    TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefODBC(record, connectionDef, false);
  }
  try {
    // Only the manager's statement watchdog is used; its definitions are not
    // touched. The driver links give the Oracle driver's path.
    TDatabasePhysics& physics = DatabasePhysics();
    if (physics.Stopping()) throw EDatabaseError(std::string(kServiceStoppingMotive));
    const TConnectionDriverList drivers(platform::GetProgramFolder());
    const std::chrono::seconds loginTimeout = physics.Limits().LoginTimeout;
    const TOdbcConnectionTarget target = OdbcConnectionTarget(connectionDef, drivers, loginTimeout);
    CheckKindDriverInstalled(KindDriver(connectionDef.DriverID(), drivers));
    FConnection = std::make_unique<OdbcConnection>(target.ConnectionString, loginTimeout, target.Check);
    if (FConnection->Connected()) {
      DatabaseLog("Connection OK");
      RunQuery(*FConnection, params.Query, &physics.Watchdog(), physics.Answers(), nullptr, physics.MaxQueryBytes());
      DatabaseLog("Query OK");
      result = FConnection->Connected();
    } else {
      DatabaseLog("Not connected");
    }
  } catch (const std::exception& e) {
    motive = MotiveOf(e);
    DatabaseLog(motive);
  }
  return result;
}

std::optional<std::size_t> TD_DatabaseCommunication::EndSessions(const TDatabaseConnectionParams& params,
                                                                 const std::vector<OdbcSessionId>& sessions,
                                                                 std::string& motive) {
  TPlatewiseDatabaseConnectionParams record;
  TConnectionDefParams connectionDef;
  MakeConnectionParams(params, record);
  if (IsOracle(params.DatabaseType)) {
    TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefOracle(record, connectionDef, false);
  } else {
    TDatabasePhysicsConnectionDefHelper::ConfigConnectionDefODBC(record, connectionDef, false);
  }
  try {
    const TConnectionDriverList drivers(platform::GetProgramFolder());
    const std::chrono::seconds loginTimeout =
        std::min<std::chrono::seconds>(DatabasePhysics().Limits().LoginTimeout, kEndSessionsLoginTimeout);
    const TOdbcConnectionTarget target = OdbcConnectionTarget(connectionDef, drivers, loginTimeout);
    OdbcConnection connection(target.ConnectionString, loginTimeout, target.Check);
    return connection.EndSessions(sessions);
  } catch (const std::exception& e) {
    motive = MotiveOf(e);
    return std::nullopt;
  }
}

void TD_DatabaseCommunication::QueryLPR(const TDatabaseConnectionParams& connection, const std::string& query,
                                        const TQueryLPRProc& proc, std::string* diagnostic, const std::string& peer) {
  bool answered = false;
  const TQueryLPRProc once = [&](const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result) {
    answered = true;
    proc(dataSet, motive, result);
  };
  try {
    TD_DatabaseCommunication module;
    module.DoQueryLPR(connection, query, once, diagnostic, peer);
  } catch (const std::exception& e) {
    if (answered) throw;
    proc(nullptr, MotiveOf(e), lrError);
  }
}

void TD_DatabaseCommunication::DoQueryLPR(const TDatabaseConnectionParams& params, const std::string& query,
                                          const TQueryLPRProc& proc, std::string* diagnostic,
                                          const std::string& peer) {
  bool answered = false;
  const auto answer = [&](const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result) {
    answered = true;
    proc(dataSet, motive, result);
  };
  // A request waits for a pooled connection no longer than its statement may
  // run, counted from its start.
  const auto start = std::chrono::steady_clock::now();
  try {
    DatabaseLog("TD_DatabaseCommunication.DoQueryLPR");
    TPlatewiseDatabaseConnectionParams record;
    MakeConnectionParams(params, record);
    TDatabasePhysics& physics = DatabasePhysics();
    const auto definition = physics.AddConnection(record);
    if (!definition) throw EDatabaseError("The request names no database type");

    DatabaseLog(query);
    if (physics.Stopping()) throw EDatabaseError(std::string(kServiceStoppingMotive));
    const std::chrono::milliseconds timeout = physics.Watchdog().Timeout();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout.count() > 0) deadline = start + timeout;
    // A large row takes a free turn once a value of it is in hand, or is
    // refused; a text that made one lately waits for its turn before its
    // row is received (RunQuery), shared with the other senders' turns
    // (TAnswerBudget), no longer than its request may.
    // Each sender learns its own large texts (LargeRowKey).
    const std::shared_ptr<TAnswerBudget>& budget = physics.Answers();
    const platform::HttpPeerKey sender = SenderKeyOf(peer);
    const std::uint64_t largeKey = LargeRowKey(sender, params.ConnectionName, query);
    std::shared_ptr<TAnswerReservation> reservation;
    if (budget) {
      reservation = std::make_shared<TAnswerReservation>(budget);
      reservation->SetTurnWait(sender, deadline, physics.Watchdog().StopToken());
      if (budget->KnownLarge(largeKey)) reservation->ExpectLargeRow();
    }
    // Notes whether the text's row was large, once it was read or refused:
    // a text whose driver ran short of memory counts as one, its row
    // received before any bound read it.
    const auto noteRow = [&](const TAnswerReservation* held, bool memoryShort = false) {
      if (!budget || held == nullptr) return false;
      const bool large = memoryShort || held->MetLargeRow();
      budget->NoteRow(largeKey, large);
      return large;
    };
    try {
      FPooledConnection.emplace(definition->Acquire(sender, physics.Watchdog().StopToken(), deadline));
    } catch (const EDatabaseError&) {
      if (physics.Stopping()) throw EDatabaseError(std::string(kServiceStoppingMotive));
      throw;
    }
    // A statement other than a query may open a transaction or change the
    // session (BEGIN, SET, LOCK): its connection is closed, not pooled, so the
    // next caller never runs inside what this one left open. A query's
    // session is reset before its connection goes back (TPooledConnection).
    if (!OpensDataSet(query)) FPooledConnection->Discard();
    std::optional<TQueryLPRDataSet> row;
    // A statement that failed may leave its session in a state not known (a
    // transaction aborted, a cancel still on its way to the server that would
    // hit the next statement, memory the driver ran short of): its connection
    // is closed, not reused.
    try {
      row = RunQuery(FPooledConnection->Connection(), query, &physics.Watchdog(), budget, reservation,
                     physics.MaxQueryBytes());
      // The driver keeps buffers the size of a large row for its connection.
      if (noteRow(reservation.get())) FPooledConnection->Discard();
      reservation.reset();  // the row holds it until its answer has gone
    } catch (const OdbcError& e) {
      const bool shortOfMemory = DriverRanShortOfMemory(e, FPooledConnection->Connection().IsPostgreSQL());
      noteRow(reservation.get(), shortOfMemory);
      FPooledConnection->Discard();
      // The driver ran short of memory (HY001, the MariaDB client's own,
      // libpq's): its worker's memory share, most likely, not the engine's
      // error. Only this request's: its connection is closed, and the
      // worker goes on (DatabaseWorker.cpp).
      if (shortOfMemory) {
        DatabaseLog(std::string(kOutOfMemoryMotive) + ": " + e.what());
        if (diagnostic) *diagnostic = e.what();
        answer(nullptr, std::string(kOutOfMemoryMotive), lrError);
        return;
      }
      if (!e.IsEngineError()) throw;
      // The motive names only the class of the error; its text goes to the log
      // and, beside the motive, to the caller.
      DatabaseLog(std::string(kEngineErrorMotive) + ": " + e.what());
      if (diagnostic) *diagnostic = e.what();
      answer(nullptr, std::string(kEngineErrorMotive), lrError);
      return;
    } catch (const std::bad_alloc&) {
      noteRow(reservation.get(), true);
      FPooledConnection->Discard();
      throw;
    } catch (...) {
      noteRow(reservation.get());
      FPooledConnection->Discard();
      throw;
    }
    DatabaseLog("Connection OK");
    if (row) {
      answer(&*row, "Success", lrSuccess);
    } else {
      answer(nullptr, "Query response is empty", lrNotFound);
    }
  } catch (const std::exception& e) {
    if (answered) throw;
    const std::string motive = MotiveOf(e);
    DatabaseLog(motive);
    answer(nullptr, motive, lrError);
  }
}

}  // namespace sentrova::dbsvc
