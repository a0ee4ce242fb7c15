// How many statements a text holds as each engine splits it: a ';' in a
// string, a quoted name, a comment or a body that the engine reads as one
// statement splits nothing; one that the engine would take as an end is
// never missed, whichever way a session setting makes it read the text.

#include <gtest/gtest.h>

#include <string>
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::SQLite), c.sqlite) << "SQLite: " << c.text;
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::PostgreSQL), c.postgres) << "PostgreSQL: " << c.text;
    EXPECT_EQ(CountSQLStatements(c.text, TSQLDialect::MariaDB), c.mariadb) << "MariaDB: " << c.text;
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
}

}  // namespace
}  // namespace sentrova::dbsvc
