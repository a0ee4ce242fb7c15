#pragma once
// The cursor through which the companion reads a PostgreSQL query's first row
// (Odbc.h's connection and statement underneath).

#include <optional>
#include <string>
#include <string_view>

#include "database_service/Odbc.h"

namespace sentrova::dbsvc {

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
// session too); a connection on which that fails too is abandoned. The same
// round trip resets the session after COMMIT (TextWithReset), so that a
// look-up costs its connection one round trip and no reset after it.
class OdbcPostgreSQLCursor {
public:
  explicit OdbcPostgreSQLCursor(OdbcConnection& connection) : Connection(connection) {}
  ~OdbcPostgreSQLCursor();
  OdbcPostgreSQLCursor(const OdbcPostgreSQLCursor&) = delete;
  OdbcPostgreSQLCursor& operator=(const OdbcPostgreSQLCursor&) = delete;

  // The text that declares the cursor over query and fetches its first row.
  static std::string Text(std::string_view query);
  // Text, then the session's reset (OdbcConnection::ResetText) for the
  // statement that is to run it, when the connection has one: Finish reads
  // it, and the connection goes back to its pool without a reset of its own.
  std::string TextWithReset(std::string_view query, const class OdbcStatement& statement);
  // A query whose row is to be received only once there is room for it
  // (a large row's turn, waited for while no statement runs) takes two
  // round trips: HeldText runs it to its first row, which the server keeps
  // (a cursor WITH HOLD over the query cut to one row: COMMIT makes that
  // row, once, and holds it), ToHeld reads that text's results, and
  // FetchHeldTextWithReset, run on the same statement once its results are
  // closed, sends the row, then resets the session as TextWithReset's does;
  // ToRows and Finish read it as they read Text's. A cursor held and never
  // fetched abandons its connection.
  //
  // HeldQuery: the query HeldText may hold of a text (inside the
  // parentheses that hold it the server would read a ';' as the end of a
  // statement): the text as it stands when it holds no ';'; the part before
  // its first ';' when the server reads that ';' as the end of the text's
  // one statement, so that only empty statements follow it (';', blanks and
  // comments, nothing to the server: `SELECT ...;`, `SELECT ...; -- note`),
  // in the session's reading of backslashes (in both when it is not known,
  // as CountSQLStatements reads them); nullopt for any other text, which
  // keeps the one round trip (a ';' in a string, a quoted name, a comment or
  // parentheses of the statement, a vertical tab, which the servers'
  // versions read apart where a string goes on, or a second statement).
  // Takes time in proportion to the text. Any thread.
  static std::optional<std::string_view> HeldQuery(std::string_view query,
                                                   const std::optional<TSQLSessionReading>& session);
  static std::string HeldText(std::string_view query);
  void ToHeld(class OdbcStatement& statement);
  std::string FetchHeldTextWithReset(const class OdbcStatement& statement);
  // Moves a statement that ran Text to the result of its FETCH.
  void ToRows(class OdbcStatement& statement);
  // Reads the rest of the statement's results once the FETCH's row is read.
  void Finish(class OdbcStatement& statement);

private:
  // Reads the reading a SHOW result tells and forgets the connection's when
  // it differs.
  void Compare(class OdbcStatement& statement);

  OdbcConnection& Connection;
  bool Held = false;      // HeldText ran (ToHeld)
  bool Ran = false;       // the text ran (ToRows)
  bool Finished = false;  // and its results were read to their end
  bool Resets = false;    // the text ends with the session's reset
};

}  // namespace sentrova::dbsvc
