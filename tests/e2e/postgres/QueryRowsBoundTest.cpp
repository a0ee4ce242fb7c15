// What a query on a PostgreSQL or MariaDB data source makes the running
// platewise-database hold: its own peak memory, measured by the kernel, while
// it answers queries whose results are large or never end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/support/MariaDBFixture.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PostgresFixture.h"

namespace {

using namespace sentrova::testing;
using sentrova::platform::HttpClientResult;

HttpClientResult QueryLPR(const RunningCompanion& companion, const std::string& source, const std::string& query) {
  return SendHttpRequest(companion.QueryLPRRequest(
      nlohmann::ordered_json{{"databaseType", "ODBC"},        {"connectionName", source}, {"sourceName", source},
                             {"username", "platewise_alice"}, {"password", "alice-pw"},   {"query", query}}
          .dump(),
      30s));
}

std::string FirstRow(const std::string& data) {
  return R"({"Result":"lrSuccess","Data":)" + data + R"(,"Motive":"Success"})";
}

TEST(QueryRowsBound, AQueryOnAPostgreSQLOrMariaDBSourceHoldsNoMoreThanItsFirstRow) {
  // A short statement time-out: a query that is not bounded ends after 5 s
  // instead of growing for the default 60 s.
  RunningCompanion companion({},
                             PostgresDataSource("BoundPG", PostgresFixturePort()) + "\n" +
                                 PostgresDataSource("UnboundedPG", PostgresFixturePort()) +
                                 "UseDeclareFetch=0\nFetch=100000\n\n" +
                                 MariaDBDataSource("BoundMaria", MariaDBFixturePort()),
                             "StatementTimeout=5000\n");
  // The drivers loaded and one connection of each made and pooled: what the
  // service holds at rest before the queries.
  for (const char* source : {"BoundPG", "UnboundedPG", "BoundMaria"}) {
    const auto warm = QueryLPR(companion, source, "SELECT 1 AS n");
    ASSERT_TRUE(warm.Ok()) << warm.Error;
    ASSERT_EQ(warm.Body, FirstRow(R"({"n":"1"})")) << source;
  }
  const std::size_t rest = ServicePeakResidentBytes(companion.ProcessId());

  struct Case {
    const char* source;
    std::string query;
    std::string body;
  };
  // The rows made one by one (in the select list, generate_series does not
  // make all of them first): the server's own work stays small.
  const std::string manyRows = "SELECT generate_series(1, 3000000) AS g, repeat('y', 20) AS pad";
  const std::string manyRowsAnswer = FirstRow(R"({"g":"1","pad":"yyyyyyyyyyyyyyyyyyyy"})");
  const std::vector<Case> cases = {
      // The PostgreSQL driver received every row before the first was read
      // (+207 MB), and every row of an endless query until the statement was
      // stopped (+250 MB in 5 s), or a value of 200 MB on a row after the
      // first (+572 MB). The value is made of the row's own column: one made
      // of constants alone the server would make while planning, whatever
      // the rows fetched.
      {"BoundPG", manyRows, manyRowsAnswer},
      {"BoundPG", "SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c) s",
       FirstRow(R"({"x":"1"})")},
      {"BoundPG",
       "SELECT n, CASE WHEN n = 1 THEN 'small' ELSE repeat('x', 100000000 * n) END AS v "
       "FROM generate_series(1, 2) n",
       FirstRow(R"({"n":"1","v":"small"})")},
      // Whatever the data source's own entries say.
      {"UnboundedPG", manyRows, manyRowsAnswer},
      // MariaDB's driver stored every row before the first was read (+162
      // MB), and every row of a query that never ends until it was stopped
      // (+642 MB in 5 s).
      {"BoundMaria", "SELECT seq AS g, repeat('y', 20) AS pad FROM seq_1_to_3000000", manyRowsAnswer},
      {"BoundMaria", "SELECT seq FROM seq_1_to_100000000000", FirstRow(R"({"seq":"1"})")},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = QueryLPR(companion, c.source, c.query);
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_EQ(answer.Body, c.body) << c.source << ": " << c.query;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.query << ": answered before the time-out";
  }

  const std::size_t peak = ServicePeakResidentBytes(companion.ProcessId());
  std::printf("platewise-database peak resident memory: %.1f MB at rest, %.1f MB after the queries\n", rest / 1e6,
              peak / 1e6);
  ASSERT_GT(rest, 0u);
  EXPECT_LT(peak, rest + 64u * 1024 * 1024);
}

TEST(QueryRowsBound, ATextItsDriverWouldReadAsSeveralStatementsHoldsNoMoreThanItsFirstRowEither) {
  // MultiMaria allows a text of several statements (OPTION=67108864).
  RunningCompanion companion({},
                             PostgresDataSource("BoundPG", PostgresFixturePort()) + "\n" +
                                 MariaDBDataSource("MultiMaria", MariaDBFixturePort()) + "OPTION=67108864\n",
                             "StatementTimeout=5000\n");
  for (const char* source : {"BoundPG", "MultiMaria"}) {
    const auto warm = QueryLPR(companion, source, "SELECT 1 AS n");
    ASSERT_TRUE(warm.Ok()) << warm.Error;
    ASSERT_EQ(warm.Body, FirstRow(R"({"n":"1"})")) << source;
  }
  const std::size_t rest = ServicePeakResidentBytes(companion.ProcessId());

  // psqlODBC reads these texts without its cursor, so that every row arrived
  // before the first was read: 2.3 million rows of 1000 bytes took the
  // service to 2310 MB; 200000 here.
  const std::string rows = "SELECT repeat('x', 1000) AS b FROM generate_series(1, 200000) g";
  const std::string row = FirstRow(R"({"b":")" + std::string(1000, 'x') + R"("})");
  const std::vector<std::string> queries = {
      rows + "; -- one statement", rows + ";;", rows + "; /* c */",
      "SELECT repeat('x', 1000) AS b, e'\\';' AS x FROM generate_series(1, 200000) g",
      "SELECT repeat('x', 1000) AS b, substring('abc' for 2) AS s FROM generate_series(1, 200000) g"};
  for (const auto& query : queries) {
    const auto answer = QueryLPR(companion, "BoundPG", query);
    ASSERT_TRUE(answer.Ok()) << answer.Error;
    EXPECT_TRUE(answer.Body.starts_with(R"({"Result":"lrSuccess","Data":{"b":")")) << query << ": " << answer.Body;
  }
  const auto single = QueryLPR(companion, "BoundPG", R"(SELECT 'C:\' AS p, ';' AS x)");
  ASSERT_TRUE(single.Ok()) << single.Error;
  EXPECT_EQ(single.Body, FirstRow(R"({"p":"C:\\","x":";"})"));

  // MariaDB reads "--" before DEL as a comment that only a line feed ends: the
  // SET hidden behind it ran on the pooled session, whose next query then
  // sent every row (3023 MB).
  const auto hidden =
      QueryLPR(companion, "MultiMaria", "SELECT 1 AS a --\x7f '\n; SET SESSION sql_select_limit=DEFAULT; -- '");
  ASSERT_TRUE(hidden.Ok()) << hidden.Error;
  EXPECT_NE(hidden.Body.find("more than one statement"), std::string::npos) << hidden.Body;
  const auto after = QueryLPR(companion, "MultiMaria", "SELECT seq AS g, repeat('y', 20) AS pad FROM seq_1_to_3000000");
  ASSERT_TRUE(after.Ok()) << after.Error;
  EXPECT_EQ(after.Body, FirstRow(R"({"g":"1","pad":"yyyyyyyyyyyyyyyyyyyy"})"));

  const std::size_t peak = ServicePeakResidentBytes(companion.ProcessId());
  std::printf("platewise-database peak resident memory: %.1f MB at rest, %.1f MB after the texts\n", rest / 1e6,
              peak / 1e6);
  ASSERT_GT(rest, 0u);
  EXPECT_LT(peak, rest + 64u * 1024 * 1024);
}

}  // namespace
