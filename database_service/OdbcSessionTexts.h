#pragma once
// The SQL texts that the companion's ODBC layer (Odbc.h) sends of its own
// accord to a PostgreSQL or MariaDB session, never a client's: the
// connection's opening read (how the session reads a backslash, and its name
// on the server), the bound on the rows a MariaDB query sends, the session's
// reset before its connection is pooled again, and the ending of sessions on
// their server; and the reading of what the opening read answers. The
// connection (OdbcConnection) decides when each is sent and reads its answer.
//
// Every name of the server's these texts use is one that no user of the
// session can stand in for: a role may put a schema of its own before
// pg_catalog in its search_path (which RESET ALL brings back) and make
// functions, views, aggregates, types and operators there named as the
// server's own, so on PostgreSQL each is qualified (pg_catalog.f(),
// pg_catalog.pg_stat_activity, OPERATOR(pg_catalog.=)), and no construct
// that looks an operator up by the search_path (IS DISTINCT FROM) is used;
// what the grammar itself names (EXTRACT, the type names bigint and
// integer, CASE, ARRAY[...], IS NULL) is the server's whatever the path
// says. On MariaDB a
// built-in function written with its parenthesis right after its name is
// always the built-in, whatever the session's sql_mode, and no stored
// function of that name stands in for it; information_schema's tables are
// named with their database.
//
// Threads: pure; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/SQLStatements.h"

namespace sentrova::dbsvc {

// The database server's own name of a connection's session, by which another
// session of the same user may end it on the server: PostgreSQL's backend
// process id with the moment that backend started (a process id alone may be
// another backend's by the time it is used), MariaDB's connection id (never
// given twice while its server runs; Started is 0). Process 0: not known.
struct OdbcSessionId {
  std::int64_t Process = 0;
  std::int64_t Started = 0;  // PostgreSQL: backend_start, in microseconds since 1970
  bool operator==(const OdbcSessionId&) const = default;
};

// ---------------------------------------------------------------------------
// The opening read: one round trip as the connection is made.

// PostgreSQL: standard_conforming_strings, the backend's process id and that
// backend's start (OdbcSessionId), and the first schema the session searches
// (pg_catalog once PostgreSQLConnectSettings ran), in one row.
inline constexpr std::string_view kPostgreSQLOpeningRead =
    "SELECT pg_catalog.current_setting('standard_conforming_strings'), pg_catalog.pg_backend_pid(), "
    "(SELECT (extract(epoch FROM backend_start) OPERATOR(pg_catalog.*) 1000000)::bigint "
    "FROM pg_catalog.pg_stat_activity WHERE pid OPERATOR(pg_catalog.=) pg_catalog.pg_backend_pid()), "
    "(pg_catalog.current_schemas(true))[1]";

// psqlODBC sends texts of its own that name the server's tables and
// functions without their schema: as it connects (the large-object type's
// look-up in pg_type) and after a query (the look-up of a table's columns,
// through pg_attrdef and pg_get_expr), and neither can be qualified. A role
// may set its own search_path (ALTER ROLE ... SET search_path) to a schema
// of its own before pg_catalog, where views and functions named as the
// server's would stand in for them, each time a session of that role opens
// and after every RESET ALL. PostgreSQL searches pg_catalog first unless the
// path names it later. So the statements psqlODBC runs as its session opens
// (its ConnSettings, which it sends before any look-up of its own, in place
// of the data source's own entry) are: a statement time-out of the log-in
// time-out, so that none of the statements of the connect step holds it for
// longer (psqlODBC sets its own before the connection's first statement);
// the data source's own ConnSettings (dataSourceSettings, as it stands in
// odbc.ini); then the search_path that the role, the data source or the
// server gave without pg_catalog wherever it is not the path's first name,
// which leaves the schema new objects are made in as it was. The session's
// reset sets that path again (it is one of the opening settings,
// kPostgreSQLOpeningSettings). psqlODBC cuts the text at every ';' and runs
// the parts one by one; one that fails fails nothing else, so the opening
// read asks for the first schema the session searches. loginTimeout 0: no
// time-out.
std::string PostgreSQLConnectSettings(std::string_view dataSourceSettings, std::chrono::seconds loginTimeout);

// MariaDB: the session's sql_mode, the server's version and the connection id,
// in one row (built-ins, each with its parenthesis right after its name).
inline constexpr std::string_view kMariaDBOpeningRead = "SELECT @@SESSION.sql_mode, VERSION(), CONNECTION_ID()";

// How a PostgreSQL session reads a backslash, from what it shows of
// standard_conforming_strings ("on", "off"); nullopt for any other text.
std::optional<TSQLSessionReading> OdbcPostgreSQLReading(std::string_view standardConformingStrings);

// The version a MariaDB server compares its versioned comments with, from
// what VERSION() answers ("10.11.19-MariaDB-0+deb12u1": 101119); 0 for a
// server that is not MariaDB's (MySQL reads those comments otherwise) or a
// text not of that form.
unsigned long MariaDBServerVersion(std::string_view version);

// ---------------------------------------------------------------------------
// What a MariaDB query sends: the session variable for the most rows a SELECT
// sends to the client, unless the SELECT sets a LIMIT of its own.

inline constexpr std::string_view kMariaDBFirstRowOnly = "SET SESSION sql_select_limit = 1";
inline constexpr std::string_view kMariaDBEveryRow = "SET SESSION sql_select_limit = DEFAULT";

// ---------------------------------------------------------------------------
// Ending sessions on their server

// PostgreSQL: one statement that ends every backend of sessions whose start is
// still the one noted, answering how many it ended; empty when none of them
// names a backend.
std::string PostgreSQLEndSessionsText(const std::vector<OdbcSessionId>& sessions);

// MariaDB: the statement that ends the connection of that id.
std::string MariaDBEndSessionText(std::int64_t connectionId);

// ---------------------------------------------------------------------------
// The reset of a PostgreSQL session (OdbcConnection::ResetSession, ResetText)

// DISCARD ALL's own text: it may share no round trip (PostgreSQL refuses it
// in the implicit transaction of several statements).
inline constexpr std::string_view kPostgreSQLDiscardAll = "DISCARD ALL";

// The settings the session was given as it opened (by psqlODBC, or by the
// data source's ConnSettings) that DISCARD ALL would set otherwise, as rows of
// name and setting: its statement_timeout is psqlODBC's own, set before each
// statement that needs another; extra_float_digits above 0 all give the
// shortest exact text from PostgreSQL 12 on (psqlODBC sets 2, the server's
// default is 1).
// The setting differs from its reset value as IS DISTINCT FROM reads it
// (either may be NULL), spelt out: IS DISTINCT FROM looks its operator up by
// the search_path.
inline constexpr std::string_view kPostgreSQLOpeningSettings =
    "SELECT name, setting FROM pg_catalog.pg_settings WHERE source OPERATOR(pg_catalog.=) 'session' "
    "AND name OPERATOR(pg_catalog.<>) 'statement_timeout' "
    "AND (setting OPERATOR(pg_catalog.=) reset_val) IS NOT TRUE AND NOT (setting IS NULL AND reset_val IS NULL) "
    "AND NOT (name OPERATOR(pg_catalog.=) 'extra_float_digits' "
    "AND pg_catalog.current_setting('server_version_num')::integer OPERATOR(pg_catalog.>=) 120000 "
    "AND setting::integer OPERATOR(pg_catalog.>) 0 AND reset_val::integer OPERATOR(pg_catalog.>) 0)";

// A further column of a restore list that sets the setting back to that
// value (", set_config(...)"), as SET reads it, lists (search_path) included.
std::string PostgreSQLRestoreSetting(std::string_view name, std::string_view setting);

// A seed for PostgreSQL's setseed() (a number from -1 to 1, written with every
// digit it needs) from the cryptographically secure generator: the
// session's random() state outlives DISCARD ALL, so one client could set it
// and know every value the next client of the session draws. nullopt when
// the generator fails.
std::optional<std::string> PostgreSQLRandomSeed();

// The select list that sets back what DISCARD ALL undid and the session is to
// keep: random()'s state seeded anew (seed, PostgreSQLRandomSeed), the
// statement_timeout psqlODBC believes set (queryTimeout), then
// sessionSettings (PostgreSQLRestoreSetting's columns); its last column, when
// any custom setting's name was noted, counts those of them that the session
// knows.
std::string PostgreSQLRestoreList(std::string_view seed, std::chrono::seconds queryTimeout,
                                  std::string_view sessionSettings, const std::vector<std::string>& notedSettings);

// The statements that end a text of the connection's own and reset its
// session as DISCARD ALL does, then restore as PostgreSQLRestoreList does, in
// one row (OdbcConnection::ResetText); it begins with ';'.
std::string PostgreSQLResetText(std::string_view seed, std::chrono::seconds queryTimeout,
                                std::string_view sessionSettings, const std::vector<std::string>& notedSettings);

// ---------------------------------------------------------------------------
// The reset of a MariaDB session (OdbcConnection::ResetSession)

// The statement that reads the sum of the session's Com_ counters that a
// query never counts itself, in one row.
std::string MariaDBCommandsRunText();

// The reset of a MariaDB session in one round trip, one row: the user
// variables a query made (a fresh session has none), the statements it ran
// (as MariaDBCommandsRunText), whether a transaction is open; the locks it
// took are released and the last insert id it set is put back.
std::string MariaDBResetText();

// The statement that seeds a MariaDB session's RAND() anew from the
// cryptographically secure generator (its session variables rand_seed1 and
// rand_seed2): the session's state outlives a query, and two values a client
// drew tell every value the next client of the session draws. A statement
// of its own: the driver runs one statement a text, and SET STATEMENT ...
// FOR puts the seeds back as they were once its statement ends. nullopt when
// the generator fails.
std::optional<std::string> MariaDBReseedText();

// As MariaDBResetText, after a query whose names were read
// (MariaDBQueryNames): its second column counts, instead of the session's
// statements, the query's names that are views (or anything but a base
// table), which may run stored code or take a sequence's value, and the
// names it called that are stored routines.
std::string MariaDBQueryResetText(const TMariaDBQueryNames& query, const TSQLSessionReading& reading);

}  // namespace sentrova::dbsvc
