#pragma once
// How many statements an SQL text holds, read the way whatever acts on it
// reads it: the companion runs one statement a request, and a text of several
// is refused before it reaches the driver (RunQuery).
//
// Why one: the drivers run the statements of a text in ways the companion's
// bounds do not follow. The SQLite ODBC driver runs every statement of a text
// that begins with CREATE, DROP, ALTER, BEGIN and the like, and collects every
// row of every one of them as text (a text whose first statement returns no
// row, then a SELECT of many rows, took the service to gigabytes); psqlODBC
// sends a text as it is, and PostgreSQL runs each of its statements and sends
// every row of each; MariaDB's server refuses them unless the data source
// allows them, and then sends every row of every statement.
//
// Each reading follows the lexical rules of what reads the text last: where a
// string, a quoted name or a comment begins and ends, so that a ';' inside one
// splits nothing.
//   - SQLite: the SQLite ODBC driver first rewrites the ODBC escapes ({fn ...},
//     {d '...'}, ...) in its own reading of the text, which knows '...' and
//     "..." only: inside braces it drops the first word when that does not
//     begin with d or t, and otherwise keeps what lies from the first quote
//     to the last, and it reads up to the first NUL. SQLite then reads what
//     the driver made. Both texts are read (SQLite's reading,
//     sqlite3_complete's: a trigger's body, BEGIN ... END, is one statement
//     with its inner ';'), and the larger count is answered; a text past
//     SQLiteEscapesPastBound counts as several.
//   - PostgreSQL: the server's lexer, on the text as psqlODBC would send it
//     (the caller reads the translation of its ODBC escapes,
//     PostgreSQLEscapes.h). A ';' inside parentheses ends nothing:
//     the server parses a whole text before it runs any of it, and its grammar
//     takes a ';' inside parentheses only between the actions of a rule
//     (CREATE RULE ... DO ALSO (a; b)); anywhere else the text fails whole.
//   - PostgreSQL also continues a string across a line break: a quote
//     after the string's end, with blanks, a line feed and -- comments
//     between, goes on with the same string in the same reading (E'x'
//     newline '\'' is one E string, whose backslash escapes).
//   - MariaDB: its ODBC driver first takes the braces off a text that begins
//     with '{' and, once blanks and ';' at its end are cut, ends with '}'
//     ({LOAD DATA ...} is sent as LOAD DATA ...; MariaDBDriverText). The
//     braces are code of their own in the server's lexer, which joins them
//     to nothing around them: the text holds as many statements as what the
//     driver makes of it, or one more.
//   - MariaDB: the server's lexer ("--" before a blank or a control character
//     and '#' begin comments that end at a line feed). A versioned comment
//     (/*!NNNNN ... */, /*M!NNNNNN ... */, five or six digits) is code when
//     its version is at most the server's, and for the /*! form without M
//     not within MySQL's 50700 to 99999; else it is skipped, with one
//     comment inside it. /*! and /*M! without a version are code. When the
//     server's version is not known, the text is read at every version its
//     comments name, and with MySQL's rules too (/*M! a comment, every
//     /*! version compared).
// Where the engine reads a text in more than one way by a setting of the
// session (a backslash in a string escapes the quote after it or not:
// PostgreSQL's standard_conforming_strings, MariaDB's NO_BACKSLASH_ESCAPES;
// MariaDB's "..." a string or, under ANSI_QUOTES, a name), the session's
// reading is used when the caller knows it (TSQLSessionReading), and
// otherwise the text is read every way and the most statements any way gives
// are answered. A reading that is not sure counts a ';' as an end: a single
// statement may then be counted as two and refused (PostgreSQL's function
// bodies of SQL statements, BEGIN ATOMIC ... END, and MariaDB's compound
// statements, BEGIN ... END in CREATE PROCEDURE), never the other way round.
//
// Empty statements (';' alone, blanks and comments) are not counted.
// Pure functions: any thread.

#include <cstddef>
#include <optional>
#include <string_view>

// Each dialect's rules, gathered for the callers of this header.
#include "database_service/MariaDBQueryNames.h"
#include "database_service/MariaDBStatements.h"
#include "database_service/PostgreSQLEscapes.h"
#include "database_service/PostgreSQLStatements.h"
#include "database_service/SQLLexing.h"
#include "database_service/SQLiteStatements.h"

namespace sentrova::dbsvc {

enum class TSQLDialect { SQLite, PostgreSQL, MariaDB };

// The statements of text as the dialect reads it (0 for a text of blanks,
// comments and ';' only), in the session's reading when it is given, else in
// every reading the dialect's sessions may have. Takes time in proportion to
// the text.
std::size_t CountSQLStatements(std::string_view text, TSQLDialect dialect,
                               const std::optional<TSQLSessionReading>& session = std::nullopt);

}  // namespace sentrova::dbsvc
