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

}  // namespace sentrova::dbsvc
