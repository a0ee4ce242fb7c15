// The running platewise-database at its memory ceiling ([Connection]
// MemoryCeilingMB): a request whose driver builds past it is answered with an
// error, the service stays near the ceiling, and the next request is
// answered. The road used is one the service does not bound on its own: a
// text that is executed rather than opened, whose every row psqlODBC receives
// before it answers.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "platform/HttpClient.h"
#include "programs/MemoryCeiling.h"
#include "tests/e2e/RunningCompanion.h"
#include "tests/support/PostgresFixture.h"

namespace {

using namespace sentrova::testing;
using sentrova::platform::HttpClientRequest;
using sentrova::platform::HttpClientResult;

nlohmann::json QueryLPR(const RunningCompanion& companion, const std::string& query) {
  HttpClientRequest request;
  request.Method = "POST";
  request.Url = "https://127.0.0.1:" + std::to_string(companion.Port) + "/PlatewiseDatabase/QueryLPR";
  request.ContentType = "application/json";
  request.Body = nlohmann::ordered_json{{"databaseType", "ODBC"},       {"connectionName", "ceiling"},
                                        {"sourceName", "CeilingPG"},    {"username", "platewise_alice"},
                                        {"password", "alice-pw"},       {"query", query}}
                     .dump();
  request.CaFile = companion.RootCertificate().string();
  request.ResponseTimeout = 60s;
  const HttpClientResult answer = SendHttpRequest(request);
  EXPECT_TRUE(answer.Ok()) << answer.Error;
  return answer.Ok() ? nlohmann::json::parse(answer.Body, nullptr, false) : nlohmann::json();
}

// The ceiling the companion's start report names, in MiB; 0 when it names
// none; -1 when its build cannot hold one (the test is skipped then).
int ReportedCeilingMiB(const RunningCompanion& companion) {
  std::string report;
  EXPECT_TRUE(WaitFor([&] {
    report = companion.Stdout();
    return report.find("memory ceiling") != std::string::npos;
  })) << report;
  if (report.find("allocator cannot hold one") != std::string::npos) return -1;
  std::smatch match;
  if (!std::regex_search(report, match, std::regex("memory ceiling ([0-9]+) MiB"))) return 0;
  return std::stoi(match[1]);
}

TEST(MemoryCeiling, ARequestPastTheCeilingIsAnsweredWithAnErrorAndTheNextIsServed) {
  RunningCompanion companion({}, PostgresDataSource("CeilingPG", PostgresFixturePort()), "MemoryCeilingMB=192\n");
  const int ceiling = ReportedCeilingMiB(companion);
  if (ceiling < 0) GTEST_SKIP() << "this build's allocator holds no ceiling (a sanitizer build, or no mimalloc)";
  ASSERT_EQ(ceiling, 192);
  const std::string lookUp = "SELECT plate FROM plates WHERE id = 2";
  ASSERT_EQ(QueryLPR(companion, lookUp)["Result"], "lrSuccess");

  // 400 MB of rows, all received by the driver before it answers.
  const nlohmann::json past = QueryLPR(companion, " SELECT repeat('x', 1000) AS b FROM generate_series(1, 400000) g");
  EXPECT_EQ(past["Result"], "lrError") << past.dump();
  EXPECT_NE(past.value("Motive", "").find("ran short of memory"), std::string::npos) << past.dump();
  const std::size_t peak = PeakResidentBytes(companion.ProcessId());
  std::printf("platewise-database peak resident memory with a ceiling of 192 MiB: %.1f MB\n", peak / 1e6);
  // The ceiling counts neither what was allocated before it was set nor
  // mimalloc's pages kept for reuse.
  EXPECT_LT(peak, (192u + 64u) * 1024 * 1024);

  for (int next = 0; next < 3; ++next) {
    const nlohmann::json answer = QueryLPR(companion, lookUp);
    EXPECT_EQ(answer["Result"], "lrSuccess") << answer.dump();
  }
}

TEST(MemoryCeiling, TheCompanionsDefaultCeilingSitsBelowItsUnitsMemoryMax) {
  RunningCompanion companion;
  const int ceiling = ReportedCeilingMiB(companion);
  if (ceiling < 0) GTEST_SKIP() << "this build's allocator holds no ceiling (a sanitizer build, or no mimalloc)";
  std::ifstream unit(std::string(PLATEWISE_SOURCE_DIR) + "/packaging/systemd/platewise-database.service.in");
  std::stringstream text;
  text << unit.rdbuf();
  std::smatch match;
  const std::string unitText = text.str();
  ASSERT_TRUE(std::regex_search(unitText, match, std::regex("\nMemoryMax=([0-9]+)([MG])\n")));
  const int memoryMaxMiB = std::stoi(match[1]) * (match[2] == "G" ? 1024 : 1);
  EXPECT_EQ(ceiling + sentrova::programs::kMemoryCeilingMarginMB, memoryMaxMiB);
}

}  // namespace
