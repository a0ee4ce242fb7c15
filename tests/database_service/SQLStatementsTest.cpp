// How many statements a text holds as what acts on it splits it: a ';' in a
// string, a quoted name, a comment or a body that the engine reads as one
// statement splits nothing; one that the engine (or, on SQLite, the driver's
// rewrite before it) would take as an end is never missed, in the session's
// reading when it is known and whichever way a session setting makes it read
// the text when it is not.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database_service/SQLStatements.h"

namespace sentrova::dbsvc {
namespace {

TEST(SQLStatements, EachEngineSplitsATextWhereItsOwnLexerWould) {
  struct Case {
    std::string text;
    std::size_t sqlite;
    std::size_t postgres;
    std::size_t mariadb;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, 0},
      {" ;; -- nothing\n/* at all */ ;", 0, 0, 0},
      {"SELECT plate FROM plates WHERE id = 1", 1, 1, 1},
      {"SELECT 1;", 1, 1, 1},
      {"SELECT 1; ;; -- done\n", 1, 1, 1},
      {"SELECT 1; SELECT 2", 2, 2, 2},
      {"CREATE TEMP TABLE IF NOT EXISTS t(a); SELECT x FROM t", 2, 2, 2},
      {"SELECT ';' AS s", 1, 1, 1},
      {"SELECT 'it''s; fine' AS s", 1, 1, 1},
      {"SELECT \"odd;name\" FROM t", 1, 1, 1},
      {"SELECT 1 -- ; SELECT 2\n", 1, 1, 1},
      {"SELECT 1 /* ; SELECT 2 */", 1, 1, 1},
      {"/* ; */ SELECT 1; /* ; */", 1, 1, 1},
      // A string that ends at its second quote for one reading, at its third
      // for the other (a backslash escapes the quote or not): the most wins.
      {"SELECT 'a\\'; SELECT 2 -- '", 2, 2, 2},
      {"SELECT 'a\\'' ; SELECT 2 --'", 1, 2, 2},
      // SQLite and MariaDB quote names in brackets and backquotes.
      {"SELECT [a;b], `c;d` FROM t", 1, 3, 2},
      // SQLite: a trigger's body is one statement with its ';'.
      {"CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; UPDATE t SET a = 2; END", 1, 3, 3},
      {"create trigger tr after insert on t begin select case when 1 then 2 end; end; SELECT 3", 2, 3, 3},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; SELECT huge FROM t", 2, 3, 3},
      {"CREATE TABLE trigger_log(a); SELECT 1", 2, 2, 2},
      // PostgreSQL: dollar quotes, E strings, nested comments.
      {"SELECT $$a;b$$", 2, 1, 2},
      {"SELECT $fn$ select 1; $$ ; $fn$ AS body", 3, 1, 3},
      {"SELECT a$b$c; SELECT 2", 2, 2, 2},
      {"SELECT $1; SELECT 2", 2, 2, 2},
      // After a number a '$' begins a dollar quote (the server's lexer ends
      // it before); inside a name it does not.
      {"SELECT 1$a$ ' $a$; SELECT 2; --'", 1, 2, 1},
      {"SELECT 12 $a$;$a$, 3$b$;$b$", 3, 1, 3},
      {"SELECT x1$a$;$a$", 2, 2, 2},
      {"SELECT E'a\\'; b' AS s", 2, 1, 2},
      {"SELECT /* a /* nested */ ; */ 1", 2, 1, 2},
      // MariaDB: # and "-- " comments, but 1--1 is 1 - -1; executable comments
      // are code.
      {"SELECT 1 # ; SELECT 2\n", 2, 2, 1},
      {"SELECT 1 --1; SELECT 2", 1, 1, 2},
      {"SELECT 1 /*! ; SELECT 2 */", 1, 1, 2},
      {"SELECT 1 /*M!100000 ; SELECT 2 */", 1, 1, 2},
      // Text after a character SQLite and libpq would end it at is counted.
      {std::string("SELECT 1\0; SELECT 2", 19), 2, 2, 2},
      // One statement with ';', blanks and comments after it, as a client sent
      // it (the SQLite driver gets it cut: SQLiteDriverText).
      {"SELECT repeat('x', 1000) AS b FROM generate_series(1, 2300000) g; -- one statement", 1, 1, 1},
      {"SELECT 1 AS b;;", 1, 1, 1},
      {"SELECT 1 AS b; /* c */", 1, 1, 1},
      // An E string is PostgreSQL's whatever the session says; SQLite has no
      // backslash escapes.
      {"SELECT e'\\';' AS x", 2, 1, 2},
      // PostgreSQL takes a ';' inside parentheses only between a rule's
      // actions, and fails a text with one anywhere else before running any of it.
      {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2))", 2, 1, 2},
      {"SELECT (1; SELECT 2)", 2, 1, 2},
      {"SELECT 1); SELECT 2; (SELECT 3", 3, 3, 3},
      // The SQLite driver drops the first word inside braces ("[" here) before
      // SQLite reads the text, and runs every statement of a CREATE.
      {"CREATE TABLE IF NOT EXISTS b1(a DEFAULT {[ 1}); CREATE TABLE b2(b); --]", 2, 2, 3},
      {"SELECT {fn UCASE('a;b')} AS u, {d '2024-01-02'} AS d", 1, 1, 1},
      // Braces inside braces deeper than the driver's rewrite is followed.
      {"SELECT " + std::string(40, '{') + "fn 1" + std::string(40, '}'), 2, 1, 1},
      // MariaDB: "--" before any control character (DEL too) begins a comment,
      // and '#' and "-- " comments end at a line feed only.
      {"SELECT 1 AS a --\x7f '\n; SET SESSION sql_select_limit=DEFAULT; -- '", 2, 2, 2},
      {"SELECT 1 AS a # \r'\n; SET SESSION sql_select_limit=DEFAULT; -- '", 1, 1, 2},
      {"SELECT 1 AS a -- \r'\n; SET SESSION sql_select_limit=DEFAULT; -- '", 2, 1, 2},
      // PostgreSQL: a -- comment ends at a carriage return.
      {"SELECT 1 AS a -- \r; SELECT 2", 1, 2, 1},
      // PostgreSQL: B, X and U& strings never escape with a backslash.
      {"SELECT X'\\' AS a, '; SELECT 2; --' AS b", 1, 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::SQLite), c.sqlite) << "SQLite: " << c.text;
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::PostgreSQL), c.postgres) << "PostgreSQL: " << c.text;
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::MariaDB), c.mariadb) << "MariaDB: " << c.text;
  }
}

TEST(SQLStatements, ASessionsOwnReadingOfBackslashesIsUsedWhenItIsKnown) {
  const TSQLSessionReading literal{false, false};  // PostgreSQL's default; MariaDB's NO_BACKSLASH_ESCAPES
  const TSQLSessionReading escapes{true, false};   // MariaDB's default; PostgreSQL's standard_conforming_strings off
  const TSQLSessionReading ansiQuotes{true, true};  // MariaDB's ANSI_QUOTES
  struct Case {
    std::string text;
    TSQLDialect dialect;
    std::optional<TSQLSessionReading> reading;
    std::size_t statements;
  };
  const std::vector<Case> cases = {
      {"SELECT 'C:\\' AS p, ';' AS x", TSQLDialect::PostgreSQL, literal, 1},
      {"SELECT 'C:\\' AS p, ';' AS x", TSQLDialect::PostgreSQL, escapes, 2},
      {"SELECT 'C:\\' AS p, ';' AS x", TSQLDialect::PostgreSQL, std::nullopt, 2},
      {"SELECT 'O\\'Brien; Jr' AS n", TSQLDialect::MariaDB, escapes, 1},
      {"SELECT 'O\\'Brien; Jr' AS n", TSQLDialect::MariaDB, literal, 2},
      {"SELECT 'O\\'Brien; Jr' AS n", TSQLDialect::MariaDB, std::nullopt, 2},
      {"SELECT 'O\\'Brien; Jr' AS n", TSQLDialect::PostgreSQL, escapes, 1},
      {"SELECT 'O\\'Brien; Jr' AS n", TSQLDialect::PostgreSQL, literal, 2},
      // Under ANSI_QUOTES a backslash escapes in '...' but not in "...": a
      // reading that neither uniform one gives.
      {"SELECT '\\'' AS a, \"\\\" ; SET x = 1; -- \" AS b", TSQLDialect::MariaDB, ansiQuotes, 2},
      {"SELECT '\\'' AS a, \"\\\" ; SET x = 1; -- \" AS b", TSQLDialect::MariaDB, escapes, 1},
      {"SELECT '\\'' AS a, \"\\\" ; SET x = 1; -- \" AS b", TSQLDialect::MariaDB, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountSQLStatements(c.text, c.dialect, c.reading), c.statements)
        << c.text << " (" << (c.reading ? (c.reading->BackslashEscapes ? "escapes" : "literal") : "unknown") << ")";
  }
}

TEST(SQLStatements, APostgreSQLStringContinuedOnAnotherLineIsReadAsItBegan) {
  // A quote after a line break (blanks and -- comments around it) goes on
  // with the string before, in its reading: an E string's backslash escapes.
  const TSQLSessionReading standard{false, false};
  struct Case {
    std::string text;
    std::size_t statements;
  };
  const std::vector<Case> cases = {
      {"SELECT E'x'\n'\\'';INSERT INTO victim VALUES (999, 'injected');--' AS a", 2},
      {"SELECT E'x'\n'\\';' AS a", 1},
      {"SELECT E'x' -- note\n  -- more\n\t'\\';' AS a", 1},
      {"SELECT 'x'\n'\\';' AS a", 2},
      // No line break, or a /* */ comment between: no continuation.
      {"SELECT E'x' '\\';' AS a", 2},
      {"SELECT E'x'\n/* c */'\\';' AS a", 2},
      // A vertical tab is a blank there for PostgreSQL 16 only: both read.
      {"SELECT E'x'\n\v'\\';' AS a", 2},
      {"SELECT E'x'\v\n'\\';' AS a", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::PostgreSQL, standard), c.statements) << c.text;
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::PostgreSQL), std::max<std::size_t>(c.statements, 
              CountSQLStatements(c.text, TSQLDialect::PostgreSQL, TSQLSessionReading{true, false})))
        << c.text;
  }
}

TEST(SQLStatements, AMariaDBServerSkipsAVersionedCommentAboveItsVersionAndRunsOneAtOrBelowIt) {
  const TSQLSessionReading server{true, false, 101119};  // 10.11.19
  struct Case {
    std::string text;
    std::size_t statements;         // on that server
    std::size_t versionNotKnown;  // when its version is not known
  };
  const std::vector<Case> cases = {
      {"SELECT 1 AS a /*!999999 ' */ ; INSERT INTO victim VALUES (91, 'inj'); -- '", 2, 2},
      // MySQL's versions from 50700 on, without M, are skipped by MariaDB.
      {"SELECT 1 /*!99999 ; */", 1, 1},
      {"SELECT 1 /*!50700 ; SELECT 2 */", 1, 2},
      {"SELECT 1 /*!50699 ; SELECT 2 */", 2, 2},
      {"SELECT 1 /*M!99999 ; SELECT 2 */", 2, 2},
      {"SELECT 1 /*M!101119 ; SELECT 2 */", 2, 2},
      {"SELECT 1 /*M!101120 ; SELECT 2 */", 1, 2},
      // Fewer than five digits are no version: code.
      {"SELECT 1 /*!1000 ; SELECT 2 */", 2, 2},
      // A skipped one holds one comment inside it.
      {"SELECT 1 /*!999999 /* ; */ ; */", 1, 1},
      // The end of one read as code is no statement.
      {"SELECT 1 /*!100000 , 2 */ ; /*!100000 */", 1, 1},
      {"SELECT 1 /*!100000 , 2 */ ; /*!100000 SELECT 3 */", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::MariaDB, server), c.statements) << c.text;
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::MariaDB, TSQLSessionReading{true, false}), c.versionNotKnown)
        << c.text;
  }
  // More versions than are read one by one: several.
  std::string many = "SELECT 1";
  for (int v = 0; v < 20; ++v) many += " /*!" + std::to_string(100000 + v) + " + 1 */";
  EXPECT_EQ(CountSQLStatements(many, TSQLDialect::MariaDB, server), 1u);
  EXPECT_EQ(CountSQLStatements(many, TSQLDialect::MariaDB), 2u);
}

TEST(SQLStatements, APostgreSQLSelectIntoIsKnownByItsWordOutsideParenthesesStringsAndComments) {
  struct Case {
    std::string text;
    bool into;
  };
  const std::vector<Case> cases = {
      {"SELECT plate INTO TEMP tt FROM plates", true},
      {"select * into unlogged t from plates where id = 2", true},
      {"SELECT 'into' AS w", false},
      {"SELECT \"into\" FROM t", false},
      {"SELECT 1 -- into\n", false},
      {"SELECT (SELECT 1 INTO x) AS y", false},
      {"SELECT into_x, x_into FROM t", false},
      {"SELECT $$ into $$", false},
      {"SELECT 1; SELECT 2 INTO t", false},
      // Empty statements before the first are nothing.
      {";SELECT 1 INTO t", true},
      {" /* a; */ ; -- b\n ; SELECT 1 INTO t", true},
      // In one reading of backslashes only: not sure, so not.
      {"SELECT 'a\\' INTO t FROM p --'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PostgreSQLSelectsInto(c.text), c.into) << c.text;
  EXPECT_TRUE(PostgreSQLSelectsInto("SELECT 'a\\' INTO t FROM p --'", TSQLSessionReading{false, false}));
  EXPECT_FALSE(PostgreSQLSelectsInto("SELECT 'a\\' INTO t FROM p --'", TSQLSessionReading{true, false}));
  EXPECT_EQ(PostgreSQLSettingNames("SELECT set_config('MyApp.Tenant', '42', false), 'a.b', 'x', '.y', 'x..y'"),
            (std::vector<std::string>{"myapp.tenant", "a.b"}));
}

TEST(SQLStatements, AMariaDBLoadOfAFileOfTheClientsHostIsKnownHoweverItIsWritten) {
  const TSQLSessionReading server{true, false, 101119};
  struct Case {
    std::string text;
    bool onServer;       // at that server's version
    bool versionNotKnown;
  };
  const std::vector<Case> cases = {
      {"LOAD DATA LOCAL INFILE '/x' INTO TABLE t", true, true},
      {"load data low_priority local infile '/x' into table t", true, true},
      {"LOAD XML CONCURRENT LOCAL INFILE '/x' INTO TABLE t", true, true},
      {"/* c */ LOAD DATA -- x\n LOCAL # y\n INFILE 'f' INTO TABLE t", true, true},
      {"LOAD /*!DATA*/ /*!50000 LOCAL */ INFILE '/x' INTO TABLE t", true, true},
      {"LOAD DATA /*M!100000 LOCAL */ INFILE 'f' INTO TABLE t", true, true},
      {"/*!LOAD*/ DATA LOCAL INFILE 'f' INTO TABLE t", true, true},
      // Skipped above the server's version, and MySQL's 50700 on.
      {"LOAD DATA /*!999999 LOCAL */ INFILE 'f' INTO TABLE t", false, true},
      {"LOAD DATA /*!50700 LOCAL */ INFILE 'f' INTO TABLE t", false, true},
      // A file of the database server's, and what only looks like one.
      {"LOAD DATA INFILE '/x' INTO TABLE t", false, false},
      {"LOAD DATA INFILE 'local' INTO TABLE t LINES TERMINATED BY 'LOCAL'", false, false},
      {"SELECT 'LOAD DATA LOCAL INFILE'", false, false},
      {"LOAD INDEX INTO CACHE t", false, false},
      {"LOAD DATA LOC/**/AL INFILE 'f' INTO TABLE t", false, false},
      // Empty statements before it are nothing; a statement before it is one.
      {";LOAD DATA LOCAL INFILE 'f' INTO TABLE t", true, true},
      {" ; /* c */ ;# d\n; LOAD DATA LOCAL INFILE 'f' INTO TABLE t", true, true},
      {"/*!;*/LOAD DATA LOCAL INFILE 'f' INTO TABLE t", true, true},
      {"SELECT 1; LOAD DATA LOCAL INFILE 'f' INTO TABLE t", false, false},
      // The driver takes the braces off a text in them before the server reads it.
      {"{LOAD DATA LOCAL INFILE 'f' INTO TABLE t}", true, true},
      {"{ load data local infile 'f' into table t } ;\n", true, true},
      {"{LOAD DATA LOCAL INFILE 'f' INTO TABLE t} -- c", false, false},
      {" {LOAD DATA LOCAL INFILE 'f' INTO TABLE t}", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MariaDBLoadsClientFile(c.text, server), c.onServer) << c.text;
    EXPECT_EQ(MariaDBLoadsClientFile(c.text), c.versionNotKnown) << c.text;
  }
}

TEST(SQLStatements, AMariaDBQuerysNamesAndTheNamesItMayCallStoredCodeByAreRead) {
  const TSQLSessionReading server{true, false, 101119};
  const TSQLSessionReading ansi{true, true, 101119};
  const TSQLSessionReading ignoreSpace{true, false, 101119, true};
  const TSQLSessionReading oracle{true, true, 101119, true, true};
  using Names = std::vector<std::string>;
  // Every name (a table or a view it may read), and those qualifying another.
  struct Read {
    std::string text;
    Names names;
    Names qualifiers;
    TSQLSessionReading reading;
  };
  const std::vector<Read> reads = {
      {"SELECT plate, seen, note FROM plates WHERE id = 2",
       {"SELECT", "plate", "seen", "note", "FROM", "plates", "WHERE", "id"}, {}, server},
      // Quoted names, qualifiers (a database or a table), numbers that are none.
      {"SELECT p.`odd ``name` FROM lpr . plates AS p WHERE x = 2.5 AND y = 'v(1)'",
       {"SELECT", "p", "odd `name", "FROM", "lpr", "plates", "AS", "WHERE", "x", "5", "AND", "y"}, {"p", "lpr"}, server},
      {"SELECT \"a\"\"b\" FROM t", {"SELECT", "a\"b", "FROM", "t"}, {}, ansi},
      {"SELECT \"f(\" FROM t", {"SELECT", "FROM", "t"}, {}, server},
      // A variable's name is read as any other.
      {"SELECT @@session.sql_select_limit, @a", {"SELECT", "session", "sql_select_limit", "a"}, {"session"}, server},
  };
  for (const auto& c : reads) {
    const auto names = MariaDBQueryNames(c.text, c.reading);
    ASSERT_TRUE(names) << c.text;
    EXPECT_EQ(names->Names, c.names) << c.text;
    EXPECT_EQ(names->Qualifiers, c.qualifiers) << c.text;
    EXPECT_EQ(names->Routines, Names{}) << c.text;
  }

  // The names a query may call a stored routine by; none read at all: it
  // may run code whatever they are.
  struct Calls {
    std::string text;
    std::optional<Names> routines;
    TSQLSessionReading reading;
  };
  const std::vector<Calls> calls = {
      // The built-ins that change nothing, and the grammar's own parentheses.
      {"SELECT COUNT(*), coalesce(a, 1), CAST(b AS CHAR(3)) FROM t WHERE c IN (SELECT d FROM u) AND EXISTS (SELECT 1)",
       Names{}, server},
      {"SELECT COUNT(*) FROM t", Names{}, ignoreSpace},
      // A built-in's name not right before its parenthesis may be a stored
      // function's call, under IGNORE_SPACE too.
      {"SELECT count (1) FROM t", Names{"count"}, server},
      {"SELECT count (1) FROM t", Names{"count"}, ignoreSpace},
      {"SELECT max/**/(1) FROM t", Names{"max"}, server},
      {"SELECT max/*!*/(1) FROM t", Names{"max"}, server},
      {"SELECT sum\n(1), SUM(2) FROM t", Names{"sum"}, server},
      {"SELECT CAST(b AS CHAR (3)) FROM t", Names{"CHAR"}, server},
      {"SELECT count/*!100000 (1) */ FROM t", Names{"count"}, server},
      // A call of anything else, however written, with what qualifies it (a
      // database, or a package).
      {"SELECT session_changer() FROM t", Names{"session_changer"}, server},
      {"SELECT lpr.count(a) FROM t", Names{"lpr", "count"}, server},
      {"SELECT `lpr_archive` . /* c */ `f` (a), db.pkg.g(1)", Names{"lpr_archive", "f", "db", "pkg", "g"}, server},
      {"SELECT `count`(a) FROM t", Names{"count"}, server},
      {"SELECT \"f\"(a) FROM t", Names{"f"}, ansi},
      {"SELECT f /* between */ (a) FROM t", Names{"f"}, server},
      {"SELECT f -- between\n(a) FROM t", Names{"f"}, server},
      {"SELECT ABS(f(1)), x.y, g (2)", Names{"f", "g"}, server},
      {"SELECT GET_LOCK('x', 0), LAST_INSERT_ID(4)", Names{"GET_LOCK", "LAST_INSERT_ID"}, server},
      {"SELECT @a := f(1)", Names{"f"}, server},
      {"SELECT /*!100000 f(a) */ 1", Names{"f"}, server},
      {"SELECT /*!999999 f(a) */ 1", Names{}, server},
      // Sequences, and readings the names are not read in.
      {"SELECT nextval(s)", std::nullopt, server},
      {"SELECT NEXT VALUE FOR s", std::nullopt, server},
      {"SELECT previous /* c */ value FOR s", std::nullopt, server},
      {"SELECT s.nextval FROM dual", std::nullopt, server},
      {"SELECT previous -- c\n VALUE FOR s", std::nullopt, server},
      {"SELECT NEXT/*!*/VALUE FOR s", std::nullopt, server},
      {"SELECT LASTVAL(s), s.CURRVAL FROM dual", std::nullopt, server},
      // SETVAL keeps nothing of the session (its next PREVIOUS VALUE FOR is
      // the one before), and a quoted name calls a stored function, never
      // the built-in.
      {"SELECT SETVAL(s, 5)", Names{"SETVAL"}, server},
      {"SELECT `nextval`(s)", Names{"nextval"}, server},
      {"SELECT default /* c */ (id) FROM t", std::nullopt, server},
      {"SELECT t.default(1), `default`(2)", Names{"t", "default"}, server},
      {"SELECT a FROM t", std::nullopt, TSQLSessionReading{true, false, 0}},
      {"SELECT a FROM t", std::nullopt, oracle},
      {"SELECT `f(1)", std::nullopt, server},
  };
  for (const auto& c : calls) {
    const auto names = MariaDBQueryNames(c.text, c.reading);
    ASSERT_EQ(names.has_value(), c.routines.has_value()) << c.text;
    if (names) {
      EXPECT_EQ(names->Routines, *c.routines) << c.text;
    }
  }
  EXPECT_FALSE(MariaDBQueryNames("SELECT a FROM t", std::nullopt));
  // More names than are looked at.
  std::string many = "SELECT a0";
  for (int i = 1; i <= static_cast<int>(kMariaDBQueryNamesRead); ++i) many += ", a" + std::to_string(i);
  EXPECT_FALSE(MariaDBQueryNames(many, server));
}

TEST(SQLStatements, APostgreSQLCopyToOrFromTheClientIsKnownHoweverItIsWritten) {
  struct Case {
    std::string text;
    bool standard;   // standard_conforming_strings on
    bool anyReading;
  };
  const std::vector<Case> cases = {
      {"COPY plates FROM STDIN", true, true},
      {" copy plates to stdout", true, true},
      {"COPY (SELECT plate FROM plates WHERE id = 2) TO STDOUT WITH (FORMAT csv)", true, true},
      {"-- note\n/* a /* nested */ one */ CoPy public.plates (id, plate) FrOm /* c */ StdIn", true, true},
      {"COPY BINARY plates FROM STDIN", true, true},
      {"COPY s.from FROM STDIN", true, true},
      {"COPY plates FROM STDIN;", true, true},
      // Only where a backslash escapes a quote is the STDOUT code.
      {"COPY (SELECT 'a\\') TO '/x' --') TO STDOUT", false, true},
      // Files and programs of the server, and what only looks like a copy.
      {"COPY plates TO '/tmp/plates.csv'", false, false},
      {"COPY plates FROM PROGRAM 'cat /tmp/x'", false, false},
      {"COPY plates FROM 'stdin'", false, false},
      {"COPY (SELECT 1 AS stdin FROM t) TO '/tmp/x'", false, false},
      {"SELECT 'COPY t FROM STDIN'", false, false},
      {"SELECT 1 AS copy -- FROM STDIN", false, false},
      {"COPY \"from\" TO $$STDOUT$$", false, false},
      // Behind empty statements: a ';' with only blanks and comments before it.
      {";COPY plates TO STDOUT", true, true},
      {" ; COPY (SELECT 1) TO STDOUT", true, true},
      {"/* x */;COPY plates TO STDOUT", true, true},
      {"-- c\n;COPY plates FROM STDIN", true, true},
      {";;\t;\n/* a; /* b; */ */ ; -- ;\r; COPY plates FROM STDIN", true, true},
      {"SELECT 1; COPY plates TO STDOUT", false, false},
      {"(;COPY plates TO STDOUT)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PostgreSQLCopiesWithClient(c.text, TSQLSessionReading{false, false}), c.standard) << c.text;
    EXPECT_EQ(PostgreSQLCopiesWithClient(c.text), c.anyReading) << c.text;
  }
}

TEST(SQLStatements, MariaDBsDriverSendsATextInBracesWithoutThemAndBothAreRead) {
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"{SELECT 1}", "SELECT 1"},
      {"{call p()} ;; \r\n", "call p()"},
      {"{SELECT '}'}", "SELECT '}'"},
      {"{{SELECT 1}}", "{SELECT 1}"},
      {"{SELECT 1} -- c", "{SELECT 1} -- c"},
      {"\n{SELECT 1}", "\n{SELECT 1}"},
      {"{SELECT 1", "{SELECT 1"},
      {"{}", ""},
      {"{", "{"},
      {"SELECT {d '2024-01-02'}", "SELECT {d '2024-01-02'}"},
  };
  for (const auto& [text, driverText] : sent) EXPECT_EQ(MariaDBDriverText(text), driverText) << text;
}

TEST(SQLStatements, TheSQLiteDriverGetsTheStatementWithoutEmptyOnesAroundItOrCommentsInIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT 1; -- done", "SELECT 1"},
      {"SELECT 1;;", "SELECT 1"},
      {" ; /* a */ SELECT 1 /* a; b */ FROM t -- c\n WHERE x = '--;'; ", "SELECT 1   FROM t   WHERE x = '--;'"},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; -- c", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END"},
      {"SELECT [a -- b] AS \"x /* y */\"", "SELECT [a -- b] AS \"x /* y */\""},
      {"SELECT 1; SELECT 2", "SELECT 1; SELECT 2"},
      {" -- nothing\n;", ""},
  };
  for (const auto& [text, sent] : cases) {
    EXPECT_EQ(SQLiteDriverText(text), sent) << text;
    EXPECT_EQ(CountSQLStatements(SQLiteDriverText(text), TSQLDialect::SQLite),
              CountSQLStatements(text, TSQLDialect::SQLite))
        << text;
  }
}

TEST(SQLStatements, ATextOfManyQuotesAndSemicolonsIsReadInOnePass) {
  // A megabyte of ';' inside one string, and of ';' alone.
  const std::string inString = "SELECT '" + std::string(1 << 20, ';') + "'";
  const std::string bare = "SELECT 1" + std::string(1 << 20, ';');
  for (const auto dialect : {TSQLDialect::SQLite, TSQLDialect::PostgreSQL, TSQLDialect::MariaDB}) {
    EXPECT_EQ(CountSQLStatements(inString, dialect), 1u);
    EXPECT_EQ(CountSQLStatements(bare, dialect), 1u);
  }
  // A megabyte of braces for the SQLite driver's rewrite, which goes over the
  // rest of the text again for each one inside another.
  const std::string braces = "SELECT {fn 1 " + std::string(1 << 20, '{');
  EXPECT_TRUE(SQLiteEscapesPastBound(braces));
  EXPECT_EQ(CountSQLStatements(braces, TSQLDialect::SQLite), 2u);
  // Braces left open cost the driver exponential time in their number.
  EXPECT_TRUE(SQLiteEscapesPastBound("SELECT 1, " + std::string(24, '{')));
  EXPECT_FALSE(SQLiteEscapesPastBound("SELECT 1, " + std::string(8, '{')));
  // Escapes inside escapes cost the rest of the text each: a few in a long
  // text are read.
  const std::string escapes = [] {
    std::string text = "SELECT 1";
    for (int escape = 0; escape < 16; ++escape) text += ", {fn UCASE({fn LCASE('a')})}";
    while (text.size() < (1u << 20)) text += ", {fn UCASE('a')}";
    return text;
  }();
  EXPECT_FALSE(SQLiteEscapesPastBound(escapes));
  EXPECT_EQ(CountSQLStatements(escapes, TSQLDialect::SQLite), 1u);
  // psqlODBC's translated on PostgreSQL, with a megabyte of '$' inside a name
  // and of numbers and '$' around a brace, which both readers look behind or
  // ahead of; within the largest bound a query's text may be given (the
  // translations grow past the megabyte of the default).
  constexpr std::size_t kLargest = std::size_t{8} << 20;  // MaxQueryBytes at its largest
  EXPECT_EQ(TranslatePostgreSQLEscapes(escapes, TSQLSessionReading{false, false}, kLargest).Outcome,
            TPostgreSQLEscapes::TOutcome::Translated);
  EXPECT_EQ(CountSQLStatements("SELECT a" + std::string(1 << 20, '$'), TSQLDialect::PostgreSQL), 1u);
  std::string dollars = "SELECT a";
  while (dollars.size() < (1u << 20)) dollars += "1$2$";
  EXPECT_EQ(TranslatePostgreSQLEscapes(dollars + " {fn UCASE('a')}", std::nullopt, kLargest).Outcome,
            TPostgreSQLEscapes::TOutcome::Translated);
}

}  // namespace
}  // namespace sentrova::dbsvc
