#pragma once
// MariaDB's rules on a text, each read by the server's lexer (MariaDBLexer.h)
// in the session's reading at its server's version, or in every one a session
// may have when they are not known (SQLStatements.h), and the text as its
// ODBC driver sends it. Pure functions: any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

// The statements of text as the server reads it (CountSQLStatements): at the
// session's server version, or, when it is not known, at every version the
// text's comments name by both MariaDB's and MySQL's rules of versioned
// comments (a text naming more than 16 counts as several).
std::size_t CountMariaDBStatements(std::string_view text, const std::optional<TSQLSessionReading>& session);

// Whether the text's statement, as a MariaDB server reads it (in the
// session's reading, or in every one a session may have when it is not
// given; the text as it is and as its driver sends it, MariaDBDriverText),
// is LOAD DATA or LOAD XML with LOCAL: the statement on which the
// server asks the client for a file of the client's host by the name the
// text gives, which MariaDB's ODBC driver (3.1) hands over whatever its
// connection says (it has no setting that turns it off). Takes time in
// proportion to the text, at most a few times.
bool MariaDBLoadsClientFile(std::string_view text, const std::optional<TSQLSessionReading>& session = std::nullopt);

// The text as MariaDB's ODBC driver sends it: without the braces around it
// when it begins with '{' and, once blanks and ';' at its end are cut, ends
// with '}' (the driver takes the whole text for an escape, {call p()} for
// CALL p(), and takes the braces off whatever lies inside); the text as it
// is otherwise. MariaDBLoadsClientFile reads both.
std::string_view MariaDBDriverText(std::string_view text);

}  // namespace sentrova::dbsvc
