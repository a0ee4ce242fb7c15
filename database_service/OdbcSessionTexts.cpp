#include "database_service/OdbcSessionTexts.h"

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>

namespace sentrova::dbsvc {

namespace {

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

// A MariaDB string literal of text in the session's reading.
std::string MariaDBStringLiteral(std::string_view text, const TSQLSessionReading& reading) {
  std::string literal = "'";
  for (const char c : text) {
    if (c == '\'') literal += '\'';
    if (c == '\\' && reading.BackslashEscapes) literal += '\\';
    literal += c;
  }
  return literal + "'";
}

// What a MariaDB session has run that a query never runs itself: the sum of
// its Com_ counters but those of SELECT, of the driver's prepared statements
// and of the protocol's own commands (the ping that tells whether a pooled
// connection is alive). A stored function that a query calls counts here
// what it runs (SET of a setting or a user variable, CREATE TEMPORARY TABLE,
// DO, ...). Read without LIKE, whose escape a session's sql_mode decides.
constexpr std::string_view kMariaDBCommandsRun =
    "(SELECT COALESCE(SUM(VARIABLE_VALUE), 0) FROM information_schema.SESSION_STATUS WHERE LEFT(VARIABLE_NAME, 4) = "
    "'COM_' AND VARIABLE_NAME NOT IN ('COM_SELECT', 'COM_ADMIN_COMMANDS') AND LEFT(VARIABLE_NAME, 9) <> 'COM_STMT_')";

}  // namespace

std::optional<TSQLSessionReading> OdbcPostgreSQLReading(std::string_view standardConformingStrings) {
  if (standardConformingStrings == "on") return TSQLSessionReading{false, false};
  if (standardConformingStrings == "off") return TSQLSessionReading{true, false};
  return std::nullopt;
}

std::string PostgreSQLConnectSettings(std::string_view dataSourceSettings, std::chrono::seconds loginTimeout) {
  // No part holds a ';' of its own (psqlODBC would cut the text there) nor a
  // backslash (standard_conforming_strings may be off), and every operator
  // is named with its schema (the role's path is still the session's). The
  // path is read name by name as the server reads it: a name in double
  // quotes (a doubled quote stands for one) may hold commas and blanks,
  // others run to the next comma, blanks around them. pg_catalog is dropped
  // in any case, quoted or not, after the first name: the server folds an
  // unquoted name to lower case, and a quoted one in another case names a
  // schema that can stand in for nothing of pg_catalog's.
  std::string text;
  if (loginTimeout.count() > 0) text = "SET statement_timeout = " + std::to_string(loginTimeout.count() * 1000) + ";";
  if (!dataSourceSettings.empty()) text += std::string(dataSourceSettings) + ";";
  return text +
         "SELECT pg_catalog.set_config('search_path', pg_catalog.array_to_string(ARRAY(SELECT e.m[1] FROM "
         "pg_catalog.regexp_matches(pg_catalog.current_setting('search_path'), "
         "'[[:space:]]*(\"([^\"]|\"\")*\"|[^,\"[:space:]]([^,]*[^,[:space:]])?)[[:space:]]*(,|$)', 'g') "
         "WITH ORDINALITY AS e(m, n) WHERE e.n OPERATOR(pg_catalog.=) 1 OR "
         "pg_catalog.lower(pg_catalog.btrim(e.m[1], '\"')) OPERATOR(pg_catalog.<>) 'pg_catalog' ORDER BY e.n), ', '), "
         "false)";
}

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

std::string PostgreSQLEndSessionsText(const std::vector<OdbcSessionId>& sessions) {
  // A backend is ended only while its start is still the one noted (its
  // process id may be a later backend's now); CASE keeps
  // pg_terminate_backend from running on any other row, in whatever order
  // the planner takes the conditions.
  std::string values;
  for (const auto& session : sessions) {
    if (session.Process <= 0 || session.Process > INT32_MAX) continue;
    values += (values.empty() ? "(" : ", (") + std::to_string(session.Process) + ", " +
              std::to_string(session.Started) + "::bigint)";
  }
  if (values.empty()) return {};
  return "SELECT pg_catalog.count(*) FROM pg_catalog.pg_stat_activity a JOIN (VALUES " + values +
         ") AS v(pid, started) ON a.pid OPERATOR(pg_catalog.=) v.pid WHERE CASE WHEN a.pid OPERATOR(pg_catalog.=) "
         "v.pid AND (extract(epoch FROM a.backend_start) OPERATOR(pg_catalog.*) 1000000)::bigint "
         "OPERATOR(pg_catalog.=) v.started THEN pg_catalog.pg_terminate_backend(a.pid) ELSE false END";
}

std::string MariaDBEndSessionText(std::int64_t connectionId) {
  return "KILL CONNECTION " + std::to_string(connectionId);
}

std::string PostgreSQLRestoreSetting(std::string_view name, std::string_view setting) {
  // set_config() reads the value as SET does, lists (search_path) included.
  return ", pg_catalog.set_config(" + PostgreSQLEscapeString(name) + ", " + PostgreSQLEscapeString(setting) +
         ", false)";
}

std::optional<std::string> PostgreSQLRandomSeed() {
  // 53 random bits, every one of which a double holds, spread over -1 to 1.
  std::uint64_t bits = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&bits), sizeof(bits)) != 1) return std::nullopt;
  const double seed = static_cast<double>(bits >> 11) / 4503599627370496.0 - 1.0;  // 2^52
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", seed);
  return std::string(text);
}

std::string PostgreSQLRestoreList(std::string_view seed, std::chrono::seconds queryTimeout,
                                  std::string_view sessionSettings, const std::vector<std::string>& notedSettings) {
  std::string noted;
  for (const auto& name : notedSettings) {
    noted += (noted.empty() ? "" : ", ") + PostgreSQLEscapeString(name);
  }
  // The seed a literal, not a number, whose minus would be an operator
  // looked up by the search_path.
  return "pg_catalog.setseed('" + std::string(seed) + "'), pg_catalog.set_config('statement_timeout', '" +
         std::to_string(queryTimeout.count() * 1000) + "', false)" + std::string(sessionSettings) +
         (noted.empty() ? std::string()
                        : ", (SELECT pg_catalog.count(*) FROM pg_catalog.unnest(ARRAY[" + noted +
                              "]::pg_catalog.text[]) AS n WHERE pg_catalog.current_setting(n, true) IS NOT NULL)");
}

std::string PostgreSQLResetText(std::string_view seed, std::chrono::seconds queryTimeout,
                                std::string_view sessionSettings, const std::vector<std::string>& notedSettings) {
  // DISCARD ALL as PostgreSQL spells it out, in one implicit transaction
  // after the request's own has committed; the statement time-out a request
  // may have shortened is back to the session's own from RESET ALL on.
  return ";CLOSE ALL;SET SESSION AUTHORIZATION DEFAULT;RESET ALL;DEALLOCATE ALL;UNLISTEN *;DISCARD PLANS;"
         "DISCARD TEMP;DISCARD SEQUENCES;SELECT pg_catalog.pg_advisory_unlock_all(), " +
         PostgreSQLRestoreList(seed, queryTimeout, sessionSettings, notedSettings);
}

std::optional<std::string> MariaDBReseedText() {
  // The server keeps each seed modulo 2^30 - 1.
  std::uint32_t seeds[2] = {0, 0};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seeds), sizeof(seeds)) != 1) return std::nullopt;
  return "SET SESSION rand_seed1 = " + std::to_string(seeds[0] & 0x3FFFFFFF) +
         ", rand_seed2 = " + std::to_string(seeds[1] & 0x3FFFFFFF);
}

std::string MariaDBCommandsRunText() { return "SELECT " + std::string(kMariaDBCommandsRun); }

std::string MariaDBResetText() {
  return "SELECT (SELECT COUNT(*) FROM information_schema.USER_VARIABLES), " + std::string(kMariaDBCommandsRun) +
         ", @@in_transaction, RELEASE_ALL_LOCKS(), LAST_INSERT_ID(0)";
}

std::string MariaDBQueryResetText(const TMariaDBQueryNames& query, const TSQLSessionReading& reading) {
  // The names are compared as the server's catalogue compares them (without
  // regard to case), so that more match rather than fewer: views, and
  // anything but a base table (a sequence, a system view), where the server
  // resolves them, in the session's database or in a database a name
  // qualified. Each look-up names its database and its tables, which the
  // server answers from those tables' definitions alone.
  std::string views = "0";
  if (!query.Names.empty()) {
    std::string names;
    for (const auto& name : query.Names) names += (names.empty() ? "" : ", ") + MariaDBStringLiteral(name, reading);
    const auto lookUp = [&](const std::string& database) {
      return " + (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + database +
             " AND TABLE_NAME IN (" + names + ") AND TABLE_TYPE <> 'BASE TABLE')";
    };
    views += lookUp("DATABASE()");
    for (const auto& qualifier : query.Qualifiers) views += lookUp(MariaDBStringLiteral(qualifier, reading));
  }
  // The stored routines (functions, and packages, which hold them) that a
  // called name may be, in the session's database or in any a name
  // qualified: one makes the connection close, whatever the counters say
  // (a sequence's value it took moves none of them). A session sees every
  // routine it may run (information_schema.ROUTINES lists those it has a
  // privilege on), and compares routine names without regard to case, as
  // the server resolves them.
  if (!query.Routines.empty()) {
    std::string routines;
    for (const auto& name : query.Routines) {
      routines += (routines.empty() ? "" : ", ") + MariaDBStringLiteral(name, reading);
    }
    std::string databases = "DATABASE()";
    for (const auto& qualifier : query.Qualifiers) databases += ", " + MariaDBStringLiteral(qualifier, reading);
    views += " + (SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA IN (" + databases +
             ") AND ROUTINE_NAME IN (" + routines + "))";
  }
  return "SELECT (SELECT COUNT(*) FROM information_schema.USER_VARIABLES), " + views +
         ", @@in_transaction, RELEASE_ALL_LOCKS(), LAST_INSERT_ID(0)";
}

}  // namespace sentrova::dbsvc
