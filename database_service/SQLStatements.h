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
//   - PostgreSQL: the server's lexer. A ';' inside parentheses ends nothing:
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
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::dbsvc {

enum class TSQLDialect { SQLite, PostgreSQL, MariaDB };

// How a session reads what one of its settings decides.
struct TSQLSessionReading {
  // A backslash inside a string escapes the character after it: PostgreSQL
  // with standard_conforming_strings off, MariaDB without NO_BACKSLASH_ESCAPES.
  bool BackslashEscapes = false;
  // MariaDB under ANSI_QUOTES: "..." quotes a name, in which a backslash is a
  // character like any other.
  bool DoubleQuotedNames = false;
  // MariaDB: the server's version as its versioned comments compare it
  // (major * 10000 + minor * 100 + patch: 101119 for 10.11.19); 0 when the
  // server is not known to be MariaDB's, or did not tell.
  unsigned long ServerVersion = 0;
  // MariaDB under IGNORE_SPACE (which ANSI and ORACLE bring): a built-in's
  // name before blanks and a parenthesis is the built-in too, before a
  // comment and a parenthesis a stored function.
  bool IgnoreSpace = false;
  // MariaDB under ORACLE, whose grammar reads names otherwise still
  // (s.nextval, a package's routines). MariaDBQueryNames reads no such
  // session.
  bool OracleGrammar = false;
  bool operator==(const TSQLSessionReading&) const = default;
};

// The statements of text as the dialect reads it (0 for a text of blanks,
// comments and ';' only), in the session's reading when it is given, else in
// every reading the dialect's sessions may have. Takes time in proportion to
// the text.
std::size_t CountSQLStatements(std::string_view text, TSQLDialect dialect,
                               const std::optional<TSQLSessionReading>& session = std::nullopt);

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

// Whether the text's statement, as a MariaDB server reads it (in the
// session's reading, or in every one a session may have when it is not
// given; the text as it is and as its driver sends it, MariaDBDriverText),
// is LOAD DATA or LOAD XML with LOCAL: the statement on which the
// server asks the client for a file of the client's host by the name the
// text gives, which MariaDB's ODBC driver (3.1) hands over whatever its
// connection says (it has no setting that turns it off). Takes time in
// proportion to the text, at most a few times.
bool MariaDBLoadsClientFile(std::string_view text, const std::optional<TSQLSessionReading>& session = std::nullopt);

// The names a MariaDB query holds, for a reset of its session that looks at
// what such a query can change rather than at everything a statement can:
// every word and quoted name of its code (any of them may be a table or a
// view the server reads, in the session's database when unqualified), those
// that qualify a name after them (a database that name may be in), and the
// names it may call a stored routine by (Routines): every name before a
// parenthesis, blanks and comments between, but the grammar's own words
// before theirs (IN (...), AS CHAR(3)) and the built-in functions that
// change nothing of a session, each only where the server's grammar leaves
// no doubt that it is the built-in: unquoted, unqualified and with the
// parenthesis right after it (`count (1)` and `max/**/(1)` call the stored
// function count or max of the session's database, if there is one); with
// a qualified name, the names that qualify it too (a database, or the
// package that holds the routine). A call of a built-in that changes the
// session (GET_LOCK, LAST_INSERT_ID(x)) is listed as well: the reset puts
// those back, and no stored routine is reached by them unless one of that
// name is there.
// nullopt when the names cannot all be read, and the session is then not
// kept: a sequence's NEXT or PREVIOUS VALUE (or NEXTVAL, CURRVAL, LASTVAL as
// a word), a column's DEFAULT(...) (which may take one), more names or called names than kMariaDBQueryNamesRead or
// qualifiers than kMariaDBQueryQualifiersRead, a name longer than a
// server's names may be, or with a control character, a quoted name left
// open; also when the session's reading or its server's version is not
// known, or the session reads under ORACLE's grammar. Read in the session's
// reading at its server's version, as CountSQLStatements reads it.
// A view among the names may call a stored function or draw a sequence's
// value, and a called name may be a stored routine: the caller asks the
// server whether any of them is one.
struct TMariaDBQueryNames {
  std::vector<std::string> Names;
  std::vector<std::string> Qualifiers;
  std::vector<std::string> Routines;
};
inline constexpr std::size_t kMariaDBQueryNamesRead = 64;
inline constexpr std::size_t kMariaDBQueryQualifiersRead = 16;
std::optional<TMariaDBQueryNames> MariaDBQueryNames(std::string_view text,
                                                     const std::optional<TSQLSessionReading>& session);

// Whether a MariaDB text may take or read a sequence's value, which the
// session keeps (PREVIOUS VALUE FOR, LASTVAL) and nothing but a new session
// forgets: a word NEXTVAL, LASTVAL, SETVAL or CURRVAL (ORACLE's s.nextval),
// or a word VALUE after a word NEXT or PREVIOUS, anywhere in the text
// (strings, names and comments included, so that no reading, version or
// comment between the words hides one). Takes time in proportion to the text.
bool MariaDBMayUseSequence(std::string_view text);

// The text as MariaDB's ODBC driver sends it: without the braces around it
// when it begins with '{' and, once blanks and ';' at its end are cut, ends
// with '}' (the driver takes the whole text for an escape, {call p()} for
// CALL p(), and takes the braces off whatever lies inside); the text as it
// is otherwise. MariaDBLoadsClientFile reads both.
std::string_view MariaDBDriverText(std::string_view text);

// Whether the SQLite ODBC driver's rewrite of the text's ODBC escapes would
// take more work than the companion lets it: braces nested deeper than 32, or
// more than 64 steps a byte of text (and 64 K more). The driver rewrites the
// rest of the text again for every '{' inside braces, and once more for each
// that it finds left open, so that its time grows exponentially with those:
// 24 left open took it more than 100 s, inside its prepare, where the
// statement watchdog cannot end it.
bool SQLiteEscapesPastBound(std::string_view text);

// The text as the companion hands it to the SQLite ODBC driver: the blanks,
// comments and ';' before its first statement and after its last cut off, and
// every comment inside made one blank, all in SQLite's own reading, so that
// SQLite reads the same statements. The driver refuses a text that does not
// begin with CREATE, DROP and the like when it finds a ';' outside '...' and
// "..." with anything but blanks and ';' after it ("only one SQL statement
// allowed"), comments included; so `SELECT 1; -- done` and
// `SELECT 1 /* a; b */ FROM t` reach it as `SELECT 1` and `SELECT 1   FROM t`.
std::string SQLiteDriverText(std::string_view text);

}  // namespace sentrova::dbsvc
