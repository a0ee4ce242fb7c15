#pragma once
// PostgreSQL's rules on a text, each read by the server's lexer
// (PostgreSQLLexer.h) in the session's reading of backslashes, or in both
// when it is not known (SQLStatements.h). Pure functions: any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

// The statements of text as the server reads it (CountSQLStatements): a ';'
// inside parentheses ends nothing, and a text holding a vertical tab is read
// with and without it among the blanks that continue a string.
std::size_t CountPostgreSQLStatements(std::string_view text, const std::optional<TSQLSessionReading>& session);

// Whether the text's first statement holds the word INTO outside
// parentheses as PostgreSQL reads it (SELECT ... INTO [TEMP] t), in the
// session's reading, or in every one a session may have when it is not
// given: such a SELECT makes a table and returns no row, and PostgreSQL
// refuses it inside a cursor.
bool PostgreSQLSelectsInto(std::string_view text, const std::optional<TSQLSessionReading>& session = std::nullopt);

// The names of custom settings (a word, a dot, a word: "myapp.tenant") that
// the text's quoted texts hold, in lower case, each once: what a
// set_config() of the text may have made a setting of the session (SQL's
// quoting aside: every run between two quotes is looked at).
std::vector<std::string> PostgreSQLSettingNames(std::string_view text);

// Whether the text's statement, as a PostgreSQL server reads it (in the
// session's reading, or in any one a session may have when it is not given),
// is a COPY to or from the client: COPY ... FROM STDIN, COPY ... TO STDOUT
// (after its table and columns, or its query in parentheses; any case,
// comments anywhere). The server then speaks the copy protocol, which
// psqlODBC cannot carry: its result loop turns at a full core until the
// statement's worker is ended. A COPY from or to a file or a program of the
// server is not one. Takes time in proportion to the text.
bool PostgreSQLCopiesWithClient(std::string_view text,
                                const std::optional<TSQLSessionReading>& session = std::nullopt);

// Whether psqlODBC may rewrite part of the text before PostgreSQL reads it.
// psqlODBC rewrites the ODBC escapes it finds in its own reading of the text,
// whatever the statement's SQL_ATTR_NOSCAN says ({oj X} is sent as X,
// {fn NAME ...} with the character after the name dropped, a quote among
// them, and a '}' of code is dropped), and its reading is not the server's
// everywhere: it takes $_1$ for no dollar quote, e'...' for a string whose
// backslashes do not escape, DATE'...' for one whose backslashes do (an 'E'
// before the quote), "/*/" for a whole comment, and ends a -- comment at a
// line feed only. Such a rewrite changes where the server's strings and
// statements end, past every rule that reads the text as it was sent. So a
// text with a brace ('{' or '}') is answered as one psqlODBC may rewrite
// unless the server reads each brace inside a string, a quoted name or a
// comment and nothing up to it is read otherwise by psqlODBC. Before it or
// in its token, these make the reading unsure: a '$' or a backslash outside
// strings, quoted names and comments (a dollar quote among them); a
// backslash in a string that psqlODBC or the server reads with escapes (any
// string where the session's standard_conforming_strings is off; E'...',
// e'...' and a string right after a capital E where it is on); a carriage
// return that no line feed follows (where the server ends a -- comment);
// "/*/" or "*/*". A '$' in a string, a quoted name or a comment is read
// alike, and so is a backslash in a quoted name, a comment, or a plain
// string of a session whose standard_conforming_strings is on: there
// '^[A-Z]{3}\d{4}$' passes. In the session's reading of backslashes when
// given, else in both. Takes time in proportion to the text.
bool PostgreSQLDriverMayRewrite(std::string_view text,
                                const std::optional<TSQLSessionReading>& session = std::nullopt);

}  // namespace sentrova::dbsvc
