#pragma once
// A PostgreSQL text as psqlODBC (the PostgreSQL ODBC driver, 13.x) will send
// it: its ODBC escapes translated the way the driver translates them, so
// that the companion reads and sends the text the server will run rather
// than one the driver changes after every rule has read it; and what the
// driver rewrites outside escapes either written as it writes it or refused.
//
// psqlODBC rewrites the escapes it finds in its own reading of a text,
// whatever a statement asks (SQL_ATTR_NOSCAN changes nothing): {d '...'},
// {t '...'}, {ts '...'} become the string cast to the type, {escape '\'}
// loses its braces, {oj X} becomes X (in parentheses unless it begins the
// text), {call p(1)} SELECT * FROM p(1) ({call p}, a name alone, p()), and
// {fn NAME(...)} its mapping of ODBC's scalar functions (UCASE to upper,
// CURDATE to current_date, LOCATE(a, b) to strpos(b, a), CONVERT(x,
// SQL_INTEGER) to (x)::int4, ...) or the name as written. The translation
// makes the same text, with the names it adds qualified (pg_catalog.upper(,
// ::pg_catalog.date, operators as OPERATOR(pg_catalog.+)); the text then
// holds no escape the driver would rewrite, and the rules of
// PostgreSQLStatements.h read what the server will read.
//
// What cannot be translated faithfully is refused, naming the escape: where
// the driver would drop part of the text (the character after {fn NAME
// without parentheses, arguments a mapping does not take, what follows its
// closing parenthesis), would send what the server cannot read (an extra ')'
// after a function it passes on inside an outer join it bracketed, a '}'
// that closes no escape after one), or reads past its bounds (more than 15
// arguments, a literal of 128 characters or more); a ';' inside an escape; a
// word it does not know ({x ...}); {?= call ...}, whose parameter marker the
// service never binds; an argument beside an operator of a mapping that
// would group otherwise once the operator is qualified; a {fn} inside more
// than kEscapesMaxNesting others (the translation, as the driver's, goes a
// level deeper on the stack for each, and no real text nests a tenth as
// deep); and a translation that grows past maxBytes, the bound on a query's
// text ([Connection] MaxQueryBytes): the mappings of INSERT and of LOCATE
// with three arguments write an argument twice, so that each level of
// nesting can double the text. The translation stops as soon as it passes.
//
// Outside escapes, in its own reading, psqlODBC 13 rewrites two things of a
// text the service sends (measured with the server's log_statement):
//   - @@identity, in any case and wherever it reads code (a word's end
//     included: x@@identityz), becomes NULL, or currval(...) of the table the
//     connection last inserted into, and the character after it is dropped,
//     whatever it is: a quote so dropped ends a string the server reads, and
//     what followed it becomes statements of their own. No faithful
//     translation can give a sensible text (SELECT @@identity AS b reaches
//     the server as SELECT NULLAS b), so a text in which the driver would
//     find it is refused, naming it (lastval() or currval(...) ask the same).
//   - In a text it takes for an INSERT (its first word, past blanks and
//     '(', begins with INSERT), "()" after a blank, then blanks, VALUES,
//     blanks and "()" followed by a blank, a ';' or the end, becomes
//     " DEFAULT VALUES", which the server runs where it refuses "() VALUES
//     ()"; the translation writes it so. Where a ')' stands so after
//     anything else (a comment or a string between the parentheses) the
//     driver's reading may differ, and the text is refused.
// A parameter marker ('?') in code fails in the driver before anything is
// sent (the service binds none), and the rest of its reading (';', '$' in
// names, '::') only sets its own flags. A data source set LFConversion=1
// (the default only on Windows) has the driver drop a carriage return
// before a line feed where it reads code: where the server reads a string
// there, that string loses the character, and nothing else changes; the
// service leaves a data source's setting as it is.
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
// @@identity and INSERT's "()" are looked for in the driver's reading alone
// (what it rewrites there is what is sent, whatever the server reads).
// Pure functions: any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

// How deep {fn} escapes may nest, each inside the arguments of the one
// before: real texts nest two or three (UCASE(LCASE(...))).
inline constexpr std::size_t kEscapesMaxNesting = 64;
// The bound on the text as translated when none is given: [Connection]
// MaxQueryBytes' default (kDefaultMaxQueryBytes, RESTCommunicationServer.h).
inline constexpr std::size_t kEscapesDefaultMaxBytes = 1024 * 1024;

struct TPostgreSQLEscapes {
  enum class TOutcome {
    Unchanged,        // nothing the driver would rewrite: send the text as it is
    Translated,       // Text is what the driver would have sent, with qualified names
    ReadersDisagree,  // a brace after what psqlODBC and the server may read otherwise
    Refused,          // what the driver would rewrite cannot be sent faithfully; Text says what and why
  };
  TOutcome Outcome = TOutcome::Unchanged;
  std::string Text;
};

// The text as it is to be sent through psqlODBC (see above), its
// translation no longer than maxBytes. Takes time in proportion to the text
// and to maxBytes (a few readings of each) where it holds a brace, an
// @@identity or is an INSERT with "()"; any other text is answered Unchanged
// after one look for those.
TPostgreSQLEscapes TranslatePostgreSQLEscapes(std::string_view text,
                                              const std::optional<TSQLSessionReading>& session = std::nullopt,
                                              std::size_t maxBytes = kEscapesDefaultMaxBytes);

// Whether psqlODBC may change anything of the text before the server reads
// it: TranslatePostgreSQLEscapes answers other than Unchanged.
bool PostgreSQLDriverMayRewrite(std::string_view text,
                                const std::optional<TSQLSessionReading>& session = std::nullopt);

}  // namespace sentrova::dbsvc
