#include "database_service/OdbcPostgreSQLCursor.h"

#include <exception>
#include <optional>

#include "database_service/OdbcSessionTexts.h"

namespace sentrova::dbsvc {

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

std::string OdbcPostgreSQLCursor::TextWithReset(std::string_view query, const OdbcStatement& statement) {
  std::string text = Text(query);
  const std::string reset = Connection.ResetText(statement.QueryTimeout());
  Resets = !reset.empty();
  return text + reset;
}

std::optional<std::string_view> OdbcPostgreSQLCursor::HeldQuery(std::string_view query,
                                                                const std::optional<TSQLSessionReading>& session) {
  const std::size_t end = query.find(';');
  if (end == std::string_view::npos) return query;
  // CountSQLStatements reads a text with a vertical tab both ways the
  // servers' versions do and answers the larger count, where this needs
  // the reading of each.
  if (query.find('\v') != std::string_view::npos) return std::nullopt;
  // The ';' ends the statement when ";x" put before it is read as a
  // statement of its own, the text's one statement before it and nothing
  // but empty statements after it. Where the ';' lies inside a string, a
  // quoted name, a dollar quote, a comment or parentheses, ";x" is part of
  // what is there (neither character can end it, nor begin a quote or a
  // comment with its neighbours), and the text reads as its one statement
  // still.
  std::string probe;
  probe.reserve(query.size() + 2);
  probe.append(query.substr(0, end)).append(";x").append(query.substr(end));
  const auto endsThere = [&](const TSQLSessionReading& reading) {
    return CountSQLStatements(query, TSQLDialect::PostgreSQL, reading) == 1 &&
           CountSQLStatements(probe, TSQLDialect::PostgreSQL, reading) == 2;
  };
  const bool ends = session ? endsThere(*session)
                            : endsThere(TSQLSessionReading{.BackslashEscapes = false}) &&
                                  endsThere(TSQLSessionReading{.BackslashEscapes = true});
  if (!ends) return std::nullopt;
  return query.substr(0, end);
}

std::string OdbcPostgreSQLCursor::HeldText(std::string_view query) {
  // As Text, but the cursor is held past COMMIT, which runs the query to
  // its first row (and no further: LIMIT 1 on the query as it stands, its
  // own ORDER BY, LIMIT and FOR UPDATE inside) and keeps that row.
  std::string text = "SHOW standard_conforming_strings;BEGIN;DECLARE ";
  text += kOdbcPostgreSQLCursor;
  text += " NO SCROLL CURSOR WITH HOLD FOR SELECT * FROM (";
  text += query;
  text += "\n) AS ";
  text += kOdbcPostgreSQLCursor;
  text += " LIMIT 1;COMMIT;SHOW standard_conforming_strings";
  return text;
}

void OdbcPostgreSQLCursor::ToHeld(OdbcStatement& statement) {
  Held = true;
  Compare(statement);
  // BEGIN, DECLARE and COMMIT, then the last SHOW.
  do {
    if (!statement.MoreResults()) throw OdbcError(OdbcPhase::Statement, {}, "The cursor's first row was not kept");
  } while (statement.ColumnCount() == 0);
  Compare(statement);
}

std::string OdbcPostgreSQLCursor::FetchHeldTextWithReset(const OdbcStatement& statement) {
  // Begins with SHOW as Text does; CLOSE stands where Text's COMMIT does.
  std::string text = "SHOW standard_conforming_strings;FETCH 1 FROM ";
  text += kOdbcPostgreSQLCursor;
  text += ";CLOSE ";
  text += kOdbcPostgreSQLCursor;
  text += ";SHOW standard_conforming_strings";
  const std::string reset = Connection.ResetText(statement.QueryTimeout());
  Resets = !reset.empty();
  return text + reset;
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
    if (!Resets) return;
    // The reset's statements, then its row. One that failed leaves the
    // session to ResetSession's own round trips.
    do {
      if (!statement.MoreResults()) return;
    } while (statement.ColumnCount() == 0);
    Connection.ReadTextReset(statement);
  } catch (const std::exception&) {
  }
}

OdbcPostgreSQLCursor::~OdbcPostgreSQLCursor() {
  if (Finished) return;
  if (Held && !Ran) {
    // Its held row was never fetched: the session keeps the cursor.
    Connection.Abandon();
    return;
  }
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

}  // namespace sentrova::dbsvc
