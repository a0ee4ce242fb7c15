// The query a PostgreSQL text known to make large rows holds at its server
// until its row's turn is held (OdbcPostgreSQLCursor::HeldQuery): the text
// as it stands, or the part before its first ';' when the server reads that
// ';' as its statement's end and nothing but empty statements after it, in
// the session's reading of backslashes (in both when it is not known). Any
// other text keeps the one round trip. The server's own reading of what is
// held is PooledSessions' and DatabaseWorkers' to show.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/OdbcPostgreSQLCursor.h"

namespace sentrova::dbsvc {
namespace {

TEST(OdbcPostgreSQLCursor, AQueryIsHeldWithoutTheEmptyStatementsAfterItAndNotPastASemicolonOfItsOwn) {
  const std::optional<TSQLSessionReading> standard = TSQLSessionReading{};
  const std::optional<TSQLSessionReading> escapes = TSQLSessionReading{.BackslashEscapes = true};
  const std::optional<TSQLSessionReading> unknown;
  struct Case {
    std::string text;
    std::optional<TSQLSessionReading> reading;
    std::optional<std::string> held;
  };
  const std::vector<Case> cases = {
      {"SELECT repeat('x', 2000000) AS v", standard, "SELECT repeat('x', 2000000) AS v"},
      // Empty statements after it: ';', blanks, comments, nested ones
      // holding ';' too.
      {"SELECT repeat('x', 2000000) AS v, pg_sleep(15);", standard, "SELECT repeat('x', 2000000) AS v, pg_sleep(15)"},
      {"SELECT 1 AS a ; ;\n -- done; really\n/* a; /* b; */ c; */ ;", unknown, "SELECT 1 AS a "},
      {"SELECT 1 AS a -- note\n;", escapes, "SELECT 1 AS a -- note\n"},
      {"SELECT E'a\\\\' AS v; -- x", unknown, "SELECT E'a\\\\' AS v"},
      {"SELECT $$x$$ AS v;\r", unknown, "SELECT $$x$$ AS v"},
      // A ';' of the statement's own, in a string, a quoted name, a dollar
      // quote, a comment or parentheses: the one round trip.
      {"SELECT ';' AS a;", unknown, std::nullopt},
      {"SELECT \"a;b\" FROM plates;", unknown, std::nullopt},
      {"SELECT $t$;$t$ AS a;", unknown, std::nullopt},
      {"SELECT 1 AS a -- ;\n", unknown, std::nullopt},
      {"SELECT 1 AS a /* ; */;", unknown, std::nullopt},
      {"SELECT (1; 2) AS a", unknown, std::nullopt},
      {"SELECT E'a\\'; -- ' AS v", unknown, std::nullopt},
      // A second statement is no empty one.
      {"SELECT 1 AS a; SELECT 2", unknown, std::nullopt},
      {"SELECT 1 AS a; -- x\n2", unknown, std::nullopt},
      // Where the reading of backslashes decides whether the string ends
      // before the ';', only the session's reading holds it.
      {"SELECT 'a\\'; -- '", standard, "SELECT 'a\\'"},
      {"SELECT 'a\\'; -- '", escapes, std::nullopt},
      {"SELECT 'a\\'; -- '", unknown, std::nullopt},
      // A vertical tab among the blanks that continue a string is read apart
      // by the servers' versions: the one round trip.
      {"SELECT 'a'\v\n'b' AS v;", standard, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> held = OdbcPostgreSQLCursor::HeldQuery(c.text, c.reading);
    EXPECT_EQ(held ? std::optional<std::string>(*held) : std::nullopt, c.held)
        << c.text << (c.reading ? c.reading->BackslashEscapes ? " (escapes)" : " (standard)" : " (not known)");
  }
}

}  // namespace
}  // namespace sentrova::dbsvc
