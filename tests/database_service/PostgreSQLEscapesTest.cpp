// TranslatePostgreSQLEscapes: the ODBC escapes of a PostgreSQL text as
// psqlODBC (13.x) rewrites them, with qualified names; what cannot be
// translated faithfully refused, naming the escape; braces where the
// driver's reading and the server's may differ refused. The forms and the
// driver's own output for each were measured with the installed driver and
// the server's log_statement (tests/database_service/escapes-corpus.txt runs
// them through both: PostgreSQLEscapesDriverTest.cpp).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database_service/PostgreSQLEscapes.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ThreadCpuTime.h"

namespace sentrova::dbsvc {
namespace {

using TOutcome = TPostgreSQLEscapes::TOutcome;

const TSQLSessionReading kEscapesStandard{false, false};  // standard_conforming_strings on

TEST(PostgreSQLEscapes, EachEscapeIsTranslatedAsTheDriverDoesWithQualifiedNames) {
  struct Case {
    std::string text;
    std::string sent;
  };
  const std::vector<Case> cases = {
      // Scalar functions by the driver's mapping.
      {"SELECT {fn UCASE(plate)} AS p FROM plates WHERE id = 1",
       "SELECT pg_catalog.upper(plate) AS p FROM plates WHERE id = 1"},
      {"SELECT {fn lcase( 'A' )}", "SELECT pg_catalog.lower( 'A' )"},
      {"SELECT {fn LOCATE('C', plate)} AS a", "SELECT pg_catalog.strpos( plate,  'C') AS a"},
      {"SELECT {fn LOCATE('C', plate, 2)} AS a",
       "SELECT pg_catalog.strpos(substring( plate from  2), 'C') OPERATOR(pg_catalog.+)  2 OPERATOR(pg_catalog.-) 1 "
       "AS a"},
      {"SELECT {fn CONCAT(plate, 'x')}", "SELECT pg_catalog.concat(plate::pg_catalog.text,  'x'::pg_catalog.text)"},
      {"SELECT {fn INSERT('abcdef', 2, 3, 'X')}",
       "SELECT substring('abcdef' from 1 for  2 OPERATOR(pg_catalog.-) 1) OPERATOR(pg_catalog.||)  'X' "
       "OPERATOR(pg_catalog.||) substring('abcdef' from  2 OPERATOR(pg_catalog.+)  3)"},
      {"SELECT {fn SPACE(2)}, {fn CHAR(65)}, {fn LENGTH(p)}",
       "SELECT pg_catalog.repeat(' ', 2), pg_catalog.chr(65), pg_catalog.char_length(p)"},
      {"SELECT {fn CURDATE()}, {fn CURRENT_TIMESTAMP()}, {fn USER()}",
       "SELECT current_date, current_timestamp, cast(current_user as pg_catalog.text)"},
      {"SELECT {fn IFNULL(NULL, 3)}", "SELECT coalesce(NULL, 3)"},
      {"SELECT {fn MONTH({d '2024-03-05'})}, {fn DAYOFWEEK(d)}, {fn MONTHNAME(d)}",
       "SELECT cast(extract(month from '2024-03-05'::pg_catalog.date) as integer), (cast(extract(dow from d) as "
       "integer) OPERATOR(pg_catalog.+) 1),  pg_catalog.to_char(d, 'Month')"},
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 2, t)}",
       "SELECT ( t OPERATOR(pg_catalog.+) pg_catalog.make_interval(days :=  2))"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_HOUR, a, b)}",
       "SELECT cast((extract(epoch from  b) OPERATOR(pg_catalog.-) extract(epoch from  a)) OPERATOR(pg_catalog./) "
       "3600 as int)"},
      {"SELECT {fn RAND()}", "SELECT pg_catalog.random()"},
      // A built-in the driver passes on by its name, qualified; any other
      // name as written, with what follows its parenthesis.
      {"SELECT {fn ABS(-2)}, {fn Left(p, 2)}, {fn NOW()}", "SELECT pg_catalog.ABS(-2), pg_catalog.Left(p, 2), "
                                                          "pg_catalog.NOW()"},
      {"SELECT {fn ABS(-2) + 1} AS u", "SELECT pg_catalog.ABS(-2) + 1 AS u"},
      {"SELECT {fn my_func(1)}, {fn lpr.f(2)}", "SELECT my_func(1), lpr.f(2)"},
      {"SELECT {fn CURRENT_DATE }", "SELECT CURRENT_DATE"},
      // CONVERT: a string or a number as it is in quotes, anything else cast
      // by the SQL type's name.
      {"SELECT {fn CONVERT(plate, SQL_INTEGER)}, {fn CONVERT(id, SQL_VARCHAR)}, {fn CONVERT(d, SQL_TYPE_DATE)}",
       "SELECT (plate)::pg_catalog.int4, (id)::varchar, (d)::pg_catalog.date"},
      {"SELECT {fn CONVERT('5', SQL_INTEGER)}, {fn CONVERT(5, SQL_INTEGER)}, {fn CONVERT(id, SQL_VARCHAR )}",
       "SELECT '5', '5', (id)"},
      // Nested escapes inside arguments.
      {"SELECT {fn UCASE({fn LCASE('A')})}", "SELECT pg_catalog.upper(pg_catalog.lower('A'))"},
      // Dates, times, LIKE's escape character.
      {"SELECT plate FROM plates WHERE id = 1 AND {d '2024-01-01'} < now()",
       "SELECT plate FROM plates WHERE id = 1 AND '2024-01-01'::pg_catalog.date < now()"},
      {"SELECT {t '10:11:12'}, { TS '2024-01-01 10:11:12' }AS t",
       "SELECT '10:11:12'::time, '2024-01-01 10:11:12' ::timestamp AS t"},
      {"SELECT 'a_b' LIKE 'a\\_b' {escape '\\'}", "SELECT 'a_b' LIKE 'a\\_b' escape '\\'"},
      // Outer joins: in parentheses unless the text begins with one.
      {"SELECT p.plate FROM {oj plates p LEFT OUTER JOIN plates q ON p.id = q.id} WHERE p.id = 1",
       "SELECT p.plate FROM (plates p LEFT OUTER JOIN plates q ON p.id = q.id) WHERE p.id = 1"},
      {"{oj SELECT 1 AS a}", "SELECT 1 AS a"},
      {"SELECT * FROM {oj a LEFT JOIN {oj b LEFT JOIN c ON true} ON true}",
       "SELECT * FROM (a LEFT JOIN (b LEFT JOIN c ON true) ON true)"},
      {"SELECT * FROM {oj a LEFT JOIN b ON {fn UCASE(a.x)} = b.y}",
       "SELECT * FROM (a LEFT JOIN b ON pg_catalog.upper(a.x) = b.y)"},
      // Calls.
      {"{call abs(-3)}", "SELECT * FROM abs(-3)"},
      {"{call pi}", "SELECT * FROM pi()"},
      {"SELECT {call pi}", "SELECT (SELECT * FROM pi())"},
      // A name that begins with a character of several bytes is one too.
      {"SELECT {call \xC3\xA9}", "SELECT (SELECT * FROM \xC3\xA9())"},
      {"{call \xC3\xA9" "a }", "SELECT * FROM \xC3\xA9" "a()"},
      // A '}' that closes nothing is dropped.
      {"SELECT 1 AS a, 2 AS b }", "SELECT 1 AS a, 2 AS b "},
  };
  for (const Case& c : cases) {
    const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(c.text, kEscapesStandard);
    EXPECT_EQ(translated.Outcome, TOutcome::Translated) << c.text << ": " << translated.Text;
    EXPECT_EQ(translated.Text, c.sent) << c.text;
    // Not known, the session's reading is every one; the translation is the
    // same where the text holds no backslash.
    if (c.text.find('\\') == std::string::npos) {
      EXPECT_EQ(TranslatePostgreSQLEscapes(c.text).Text, c.sent) << c.text;
    }
    // What is sent holds nothing the driver would rewrite.
    EXPECT_EQ(TranslatePostgreSQLEscapes(translated.Text, kEscapesStandard).Outcome, TOutcome::Unchanged) << c.text;
  }
}

TEST(PostgreSQLEscapes, ABraceWhereBothReadersAgreeOnAStringPassesUntouched) {
  for (const std::string text : {
           "SELECT plate FROM plates WHERE plate ~ E'^[A-Z]{3}\\\\d{4}$' AND id = 1",
           "SELECT regexp_replace(plate, E'\\\\d{2}', 'X') AS r FROM plates WHERE id = 1",
           "SELECT E'a\\nb' AS a, '{1}'::int[] AS b",
           "SELECT $$x$$ || '{a}' AS d",
           "SELECT $t$ {fn x} $t$, '{1,2}'::int[], '{\"k\": 1}'::jsonb, 1 AS \"{oj x}\" /* {fn y} */ -- {d\n",
           "SELECT 'it''s }' AS i, E'it''s {' AS j, '{a}'\n'{b}' AS k",
           "SELECT 1 -- {oj x}\r\n, 2",
           "SELECT plate FROM plates WHERE plate ~ '^[A-Z]{3}\\d{4}$'",
           "SELECT a$b$c, '{1}'",
           "SELECT 1 AS \"{oj x}\" /* {fn x} /* nested } */ */",
           "SELECT E'{oj x}', U&'{}', N'{', B'1' -- }",
           "SELECT '$5' AS price, '{1,2}'::int[] AS a, $1, '{1}'",
           "SELECT 1 AS \"a$\", '{1}'::int[] /* $x $$ */ -- $_1$\n, '{oj x}'",
           "SELECT jsonb_path_query_first('{\"a\":[1,2]}', '$.a[1]'), '{}'::jsonb",
           "SELECT '\\' || '{oj x}' -- '",
           "SELECT U&'\\0041', B'1', X'1', '{1}'::int[]",
           "SELECT E'\\'', '{oj x}', 1 */* '*/",
       }) {
    const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(text, kEscapesStandard);
    EXPECT_EQ(translated.Outcome, TOutcome::Unchanged) << text << ": " << translated.Text;
  }
  // A backslash in a quoted name or a comment is read alike in every reading.
  for (const std::optional<TSQLSessionReading>& reading :
       {std::optional<TSQLSessionReading>(kEscapesStandard), std::optional<TSQLSessionReading>({true, false}),
        std::optional<TSQLSessionReading>()}) {
    EXPECT_EQ(TranslatePostgreSQLEscapes("SELECT 1 AS \"a\\\", '{oj x}' /* \\ */ -- \\\n, '{fn y}'", reading)
                  .Outcome,
              TOutcome::Unchanged);
  }
  // A backslash in a plain string is read alike only where the session's
  // standard_conforming_strings is known to be on; in an E'...' string in
  // every reading.
  EXPECT_EQ(TranslatePostgreSQLEscapes("SELECT '\\' AS b, '{fn user()}' AS f").Outcome, TOutcome::ReadersDisagree);
  EXPECT_EQ(TranslatePostgreSQLEscapes("SELECT E'a\\nb' AS a, '{1}'::int[] AS b").Outcome, TOutcome::Unchanged);
  EXPECT_EQ(TranslatePostgreSQLEscapes("SELECT 'a_b' LIKE 'a\\_b' {escape '\\'}").Outcome,
            TOutcome::ReadersDisagree);
}

TEST(PostgreSQLEscapes, ABraceAfterWhatTheReadersMayReadOtherwiseIsRefused) {
  for (const std::string text : {
           // psqlODBC reads a string after a capital E with escapes, e'...'
           // without, and a doubled quote as the end of an E string.
           "SELECT NAME'\\' AS n, '{fn user()}' AS b",
           "SELECT e'\\' {fn COMMIT ''; CREATE TABLE t (a int); --' AS s",
           "SELECT E'a''\\' || '{fn user()}' AS b",
           // An escaping backslash before a character of several bytes.
           "SELECT E'\\\xC3\xA9' || '{fn user()}' AS b",
           // Dollar quotes it reads otherwise: a tag with '_', one after a
           // number or a '_' alone.
           "SELECT $_1$ {oj x} $_1$",
           "SELECT 1$a$ {fn x} $a$",
           "SELECT _$a$ {fn x} $a$",
           // A tag of characters of several bytes, read in the client's
           // encoding (one of a single byte reads none).
           "SELECT $\xC3\xA9\xC3\xA9$ {fn x} $\xC3\xA9\xC3\xA9$",
           // Comments: "/*/", and a -- comment a carriage return ends for
           // the server only.
           "SELECT 1 /*/ {fn x} */",
           "SELECT 1 -- x\r{fn user()} --\n",
           "SELECT 1 -- c\r, '\n{oj x} '",
           "SELECT e'\\'{oj x}' AS a",
           "SELECT DATE'\\' || '{oj x}'",
           "SELECT $_1$ {fn COMMIT '$_1$; COPY plates TO STDOUT; --'} $_1$",
       }) {
    EXPECT_EQ(TranslatePostgreSQLEscapes(text, kEscapesStandard).Outcome, TOutcome::ReadersDisagree) << text;
  }
}

TEST(PostgreSQLEscapes, WhatCannotBeTranslatedFaithfullyIsRefusedNamingTheEscape) {
  struct Case {
    std::string text;
    std::string named;  // the escape as the refusal names it
  };
  const std::vector<Case> cases = {
      // The driver drops the character after a name without parentheses.
      {"SELECT {fn COMMIT '; CREATE TABLE t1 (a int); --'}", "{fn COMMIT '; CREATE TABLE t1 (a int); --'}"},
      {"SELECT {fn CURRENT_DATE}x", "{fn CURRENT_DATE}"},
      // A ';' inside an escape.
      {"SELECT 1 AS a FROM {oj plates; CREATE TABLE t2 (a int)}", "{oj plates; CREATE TABLE t2 (a int)}"},
      {"SELECT {fn UCASE(a; b)}", "{fn UCASE(a; b)}"},
      // Words it does not know, and a return value's marker.
      {"SELECT {x 1}", "{x 1}"},
      {"SELECT {1}", "{1}"},
      {"{?= call f(1)}", "{?= call f(1)}"},
      // Text the driver would drop: arguments a mapping does not take, what
      // follows the closing parenthesis.
      {"SELECT {fn MONTH(d, 7)}", "{fn MONTH(d, 7)}"},
      {"SELECT {fn CURDATE(1)}", "{fn CURDATE(1)}"},
      {"SELECT {fn UCASE(plate) || 'x'}", "{fn UCASE(plate) || 'x'}"},
      {"SELECT {fn SPACE()}", "{fn SPACE()}"},
      // An extra ')' the driver writes after a function it passes on inside
      // or after an outer join it bracketed.
      {"SELECT p.plate FROM {oj plates p LEFT JOIN plates q ON {fn ABS(p.id)} = q.id}",
       "{fn ABS(p.id)}"},
      {"SELECT p.plate FROM {oj plates p LEFT JOIN plates q ON true} WHERE {fn ABS(p.id)} = 1", "{fn ABS(p.id)}"},
      // Literals: one string, before the first '}', of fewer than 128 bytes.
      {"SELECT {d 'a}b'}", "{d 'a}"},
      {"SELECT {d now()}", "{d now()}"},
      {"SELECT {d '" + std::string(130, '1') + "'}", "{d '" + std::string(44, '1') + "..."},
      {"SELECT {ts '2024-01-01'", "{ts '2024-01-01'"},
      // Not closed, or past the driver's bounds.
      {"SELECT {fn UCASE(plate)", "{fn UCASE(plate)"},
      {"SELECT {fn f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)}", "{fn f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)}"},
      {"SELECT * FROM {oj a LEFT JOIN b ON true", "{oj a LEFT JOIN b ON true"},
      // Operators of a mapping that would group otherwise once qualified.
      {"SELECT {fn LOCATE('a', p, x || y)}", "{fn LOCATE('a', p, x || y)}"},
      {"SELECT 'x' || {fn LOCATE('a', p, 2)}", "{fn LOCATE('a', p, 2)}"},
      {"SELECT {fn LOCATE('a', p, 2)} + 1", "{fn LOCATE('a', p, 2)}"},
      {"SELECT {fn INSERT('abc', a || b, 1, 'x')}", "{fn INSERT('abc', a || b, 1, 'x')}"},
      // A qualified name that would join the word before it.
      {"SELECT x{fn UCASE(a)}", "{fn UCASE(a)}"},
      // A '}' after one that closed nothing.
      {"SELECT 1 } , {oj x}", "{oj x}"},
  };
  for (const Case& c : cases) {
    const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(c.text, kEscapesStandard);
    EXPECT_EQ(translated.Outcome, TOutcome::Refused) << c.text << ": " << translated.Text;
    EXPECT_NE(translated.Text.find("ODBC escape " + c.named), std::string::npos) << c.text << ": " << translated.Text;
  }
}

TEST(PostgreSQLEscapes, ATextWithoutABraceOrWithItsBracesAfterANulIsSentAsItIs) {
  EXPECT_EQ(TranslatePostgreSQLEscapes("SELECT 1").Outcome, TOutcome::Unchanged);
  EXPECT_EQ(TranslatePostgreSQLEscapes(std::string("SELECT 1\0{x}", 12)).Outcome, TOutcome::Unchanged);
  const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(std::string("SELECT {fn PI()}\0{x}", 20), kEscapesStandard);
  EXPECT_EQ(translated.Text, std::string("SELECT pg_catalog.PI()\0{x}", 26));
}

TEST(PostgreSQLEscapes, AtIdentityWhereTheDriverReadsCodeIsRefusedNamingIt) {
  // psqlODBC writes NULL for it and drops the character after it: the
  // server would get SELECT NULL; DELETE FROM victim; --' AS b, and the
  // string $_$ NULL$_$.
  for (const std::string text : {
           "SELECT @@identity AS b",
           "SELECT @@identity'; DELETE FROM victim; --' AS b",
           "SELECT $_$ @@identity $_$ AS b",
           "SELECT @@IdEnTiTy, 2",
           "SELECT 1 AS a@@identityx",
           "SELECT \"x\" , @@identity",
           "SELECT {fn UCASE(@@identity)}",
           "SELECT '{oj x}' AS s, @@identity",
           "SELECT E'\\'' AS q, @@identity",
           "SELECT 1 /*/ @@identity */",
       }) {
    for (const std::optional<TSQLSessionReading>& reading :
         {std::optional<TSQLSessionReading>(kEscapesStandard), std::optional<TSQLSessionReading>()}) {
      const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(text, reading);
      EXPECT_EQ(translated.Outcome, TOutcome::Refused) << text << ": " << translated.Text;
      EXPECT_NE(translated.Text.find("holds @@identity where the PostgreSQL ODBC driver reads code"),
                std::string::npos)
          << text << ": " << translated.Text;
    }
  }
  // Where the driver reads a string, a quoted name, a dollar quote or a
  // comment, it is left alone.
  for (const std::string text : {
           "SELECT '@@identity' AS b",
           "SELECT \"@@identity\" FROM t",
           "SELECT 1 -- @@identity",
           "SELECT 1 /* @@identity */",
           "SELECT $a$@@identity$a$ AS x",
           "SELECT '@@' || 'identity', 'a@b' AS mail",
           // A -- comment ends at a line feed only for the driver.
           "SELECT 1 -- x\r@@identity",
       }) {
    EXPECT_EQ(TranslatePostgreSQLEscapes(text, kEscapesStandard).Outcome, TOutcome::Unchanged) << text;
  }
  EXPECT_EQ(TranslatePostgreSQLEscapes("SELECT {d '@@identity'}", kEscapesStandard).Text,
            "SELECT '@@identity'::pg_catalog.date");
}

TEST(PostgreSQLEscapes, AnInsertsEmptyColumnsAndValuesAreWrittenAsTheDriverWritesThemOrRefused) {
  // In a text it takes for an INSERT, psqlODBC writes " DEFAULT VALUES" for
  // "() VALUES ()" (the server refuses the empty lists).
  struct Case {
    std::string text;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{
           {"INSERT INTO d () VALUES ()", "INSERT INTO d  DEFAULT VALUES"},
           {"  insert into d  ()  values  ();", "  insert into d   DEFAULT VALUES;"},
           {"INSERT INTO \"d\" ()\nVALUES\n()\tRETURNING id", "INSERT INTO \"d\"  DEFAULT VALUES\tRETURNING id"},
           {"INSERT INTO d () VALUES () () VALUES ()", "INSERT INTO d  DEFAULT VALUES  DEFAULT VALUES"},
       }) {
    for (const std::optional<TSQLSessionReading>& reading :
         {std::optional<TSQLSessionReading>(kEscapesStandard), std::optional<TSQLSessionReading>()}) {
      const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(c.text, reading);
      EXPECT_EQ(translated.Outcome, TOutcome::Translated) << c.text << ": " << translated.Text;
      EXPECT_EQ(translated.Text, c.sent) << c.text;
      EXPECT_EQ(TranslatePostgreSQLEscapes(translated.Text, reading).Outcome, TOutcome::Unchanged) << c.text;
    }
  }
  // Not an INSERT to the driver (a comment or WITH first), not its pattern,
  // or inside a string: sent as written.
  for (const std::string text : {
           "/* c */ INSERT INTO d () VALUES ()",
           "WITH x AS (SELECT 1) INSERT INTO d () VALUES ()",
           "INSERT INTO d () VALUES ()x",
           "INSERT INTO d (v) VALUES (f())",
           "INSERT INTO d (v) VALUES ('() VALUES ()')",
       }) {
    EXPECT_EQ(TranslatePostgreSQLEscapes(text, kEscapesStandard).Outcome, TOutcome::Unchanged) << text;
  }
  // A ')' followed so after anything but a '(' alone after a blank, whose
  // token the driver may read otherwise (a comment or a string between the
  // parentheses could hide what a rewrite would show), or beside escapes.
  for (const std::string text : {
           "INSERT INTO d (/**/) VALUES () '*/ v) VALUES (9); DELETE FROM d; --'",
           "INSERT INTO d ('') VALUES ()",
           "INSERT INTO d (\xC3\xA9) VALUES ()",
           "INSERT INTO d x() VALUES ()",
           "INSERT INTO d () VALUES () RETURNING {fn UCASE(w)}",
       }) {
    const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(text, kEscapesStandard);
    EXPECT_EQ(translated.Outcome, TOutcome::Refused) << text << ": " << translated.Text;
    EXPECT_NE(translated.Text.find("rewrites into DEFAULT VALUES"), std::string::npos) << text;
  }
}

// SELECT and then depth {fn f( ... )} around a 1.
std::string EscapesNested(std::size_t depth) {
  std::string text = "SELECT ";
  for (std::size_t i = 0; i < depth; ++i) text += "{fn f(";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += ")}";
  return text;
}

// SELECT and then depth {fn INSERT(...,1,1,'b')} around 'a': each level's
// mapping writes the one inside it twice.
std::string EscapesDoubling(std::size_t depth) {
  std::string inner = "'a'";
  for (std::size_t i = 0; i < depth; ++i) inner = "{fn INSERT(" + inner + ",1,1,'b')}";
  return "SELECT " + inner + " AS x";
}

TEST(PostgreSQLEscapes, NestingAndGrowthAreRefusedAtTheirBoundsInLittleTimeAndMemory) {
  // Up to kEscapesMaxNesting {fn} escapes inside each other are translated;
  // one more is refused, at once, however deep the text goes (100,000
  // levels, 800 KB, took the stack of the thread that read it).
  EXPECT_EQ(TranslatePostgreSQLEscapes(EscapesNested(kEscapesMaxNesting), kEscapesStandard).Outcome,
            TOutcome::Translated);
  EXPECT_NE(TranslatePostgreSQLEscapes(EscapesNested(kEscapesMaxNesting + 1), kEscapesStandard)
                .Text.find("it lies inside more than 64 other {fn} escapes"),
            std::string::npos);
  // A text that doubles with each level passes the bound on a query's text
  // (1 MiB unless given) after 15 levels of 393 bytes: refused as it passes,
  // without making the 38 MB that 20 levels make.
  const std::string grows = "grows past the 1048576 bytes a query's text may have ([Connection] MaxQueryBytes)";
  for (const auto& [text, refusal] : std::vector<std::pair<std::string, std::string>>{
           {EscapesNested(100000), "more than 64 other {fn} escapes"}, {EscapesDoubling(20), grows},
           {EscapesDoubling(kEscapesMaxNesting), grows}}) {
    for (const std::optional<TSQLSessionReading>& reading :
         {std::optional<TSQLSessionReading>(kEscapesStandard), std::optional<TSQLSessionReading>()}) {
      // In a child first: where the translation takes the stack, the child
      // ends and not the test.
      const std::size_t growth =
          sentrova::testing::PeakGrowthOf([&] { (void)TranslatePostgreSQLEscapes(text, reading); });
      ASSERT_NE(growth, SIZE_MAX) << text.substr(0, 60) << ": the translation did not end";
      EXPECT_LT(growth, 48u * 1024 * 1024 * sentrova::testing::kSanitizerMemoryScale) << text.substr(0, 60);
      const auto before = sentrova::testing::ThreadCpuTime();
      const TPostgreSQLEscapes translated = TranslatePostgreSQLEscapes(text, reading);
      EXPECT_LT(sentrova::testing::ThreadCpuTime() - before, std::chrono::seconds(2)) << text.substr(0, 60);
      EXPECT_EQ(translated.Outcome, TOutcome::Refused) << text.substr(0, 60);
      EXPECT_NE(translated.Text.find(refusal), std::string::npos) << translated.Text;
    }
  }
  // The bound given: 10 levels make 151 KB.
  EXPECT_EQ(TranslatePostgreSQLEscapes(EscapesDoubling(10), kEscapesStandard).Outcome, TOutcome::Translated);
  EXPECT_NE(TranslatePostgreSQLEscapes(EscapesDoubling(10), kEscapesStandard, 64 * 1024)
                .Text.find("grows past the 65536 bytes"),
            std::string::npos);
  // So does a translation that grows by many small escapes rather than by
  // doubling: 10,000 dates of 8 bytes make 25 bytes each.
  std::string dates = "SELECT ";
  for (int i = 0; i < 10000; ++i) dates += "{d ''},";
  dates += "1";
  EXPECT_EQ(TranslatePostgreSQLEscapes(dates, kEscapesStandard).Outcome, TOutcome::Translated);
  EXPECT_EQ(TranslatePostgreSQLEscapes(dates, kEscapesStandard, 200 * 1000).Outcome, TOutcome::Refused);
}

}  // namespace
}  // namespace sentrova::dbsvc
