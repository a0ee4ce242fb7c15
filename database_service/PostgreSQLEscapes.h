#pragma once
// The ODBC escapes of a PostgreSQL text, translated the way psqlODBC (the
// PostgreSQL ODBC driver, 13.x) translates them, so that the companion reads
// and sends the text the server will run rather than one the driver changes
// after every rule has read it.
//
// psqlODBC rewrites the escapes it finds in its own reading of a text,
// whatever a statement asks (SQL_ATTR_NOSCAN changes nothing): {d '...'},
// {t '...'}, {ts '...'} become the string cast to the type, {escape '\'}
// loses its braces, {oj X} becomes X (in parentheses unless it begins the
// text), {call p(1)} SELECT * FROM p(1), and {fn NAME(...)} its mapping of
// ODBC's scalar functions (UCASE to upper, CURDATE to current_date,
// LOCATE(a, b) to strpos(b, a), CONVERT(x, SQL_INTEGER) to (x)::int4, ...)
// or the name as written. The translation makes the same text, with the
// names it adds qualified (pg_catalog.upper(, ::pg_catalog.date, operators
// as OPERATOR(pg_catalog.+)); the text then holds no escape the driver
// would rewrite, and the rules of PostgreSQLStatements.h read what the
// server will read.
//
// What cannot be translated faithfully is refused, naming the escape: where
// the driver would drop part of the text (the character after {fn NAME
// without parentheses, arguments a mapping does not take, what follows its
// closing parenthesis), would send what the server cannot read (an extra ')'
// after a function it passes on inside an outer join it bracketed, a '}'
// that closes no escape after one), or reads past its bounds (more than 15
// arguments, a literal of 128 characters or more); a ';' inside an escape; a
// word it does not know ({x ...}); {?= call ...}, whose parameter marker the
// service never binds; and an argument beside an operator of a mapping that
// would group otherwise once the operator is qualified.
//
// psqlODBC finds escapes in its own reading of the text, which is not the
// server's everywhere: a capital E before any quote makes the string's
// backslashes escape (NAME'\' is a plain string for the server), e'...'
// does not for it, its dollar quotes take tags of letters and digits only
// ($_1$ is none) and begin after a number (1$a$ is a word to it), "/*/"
// is a whole comment to it, a -- comment ends at a line feed only, and an
// escaping backslash takes the whole of a character of several bytes and
// the byte after it. The text is read by both, token by token; while they
// agree, a brace in code is an escape and a brace inside a string, a quoted
// name, a dollar quote or a comment passes untouched (E'^[A-Z]{3}\\d{4}$',
// $$x$$ || '{a}'). A brace after the first token they may read otherwise is
// refused (ReadersDisagree). In the session's reading of backslashes
// (standard_conforming_strings) when it is known, else in every reading a
// session and the driver may have; the translations of all must be one.
// Pure functions: any thread.

#include <optional>
#include <string>
#include <string_view>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

struct TPostgreSQLEscapes {
  enum class TOutcome {
    Unchanged,        // nothing the driver would rewrite: send the text as it is
    Translated,       // Text is what the driver would have sent, with qualified names
    ReadersDisagree,  // a brace after what psqlODBC and the server may read otherwise
    EscapeRefused,    // an escape that cannot be translated faithfully; Text says which and why
  };
  TOutcome Outcome = TOutcome::Unchanged;
  std::string Text;
};

// The text as it is to be sent through psqlODBC (see above). Takes time in
// proportion to the text (a few readings of it when it holds a brace).
TPostgreSQLEscapes TranslatePostgreSQLEscapes(std::string_view text,
                                              const std::optional<TSQLSessionReading>& session = std::nullopt);

// Whether psqlODBC may change anything of the text before the server reads
// it: TranslatePostgreSQLEscapes answers other than Unchanged.
bool PostgreSQLDriverMayRewrite(std::string_view text,
                                const std::optional<TSQLSessionReading>& session = std::nullopt);

}  // namespace sentrova::dbsvc
