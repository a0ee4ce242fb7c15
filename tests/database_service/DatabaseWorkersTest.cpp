// The main process's side of the database workers (DatabaseWorkers.h)
// against a stand-in worker that speaks their frames
// (fake-database-worker.py), for what a real worker cannot be made to do on
// cue: end while the channel a request is handed over on waits for it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "database_service/DatabaseWorkers.h"
#include "database_service/WorkerDriverSettings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace sentrova::dbsvc {
namespace {

namespace fs = std::filesystem;

struct TAnswered {
  std::string Motive;
  std::optional<std::string> Plate;
};

TAnswered LookUp(TDatabaseWorkers& workers) {
  TDatabaseConnectionParams params{"ODBC", "fake", "fake", "", "", "", "SELECT plate FROM plates"};
  TAnswered answered;
  workers.QueryLPR(
      params, "127.0.0.1",
      [&](const TQueryLPRDataSet* row, const std::string& motive, TQueryLPRResult) {
        answered.Motive = motive;
        if (row != nullptr && !row->Fields.empty()) answered.Plate = row->Fields.front().Value;
      },
      nullptr, {});
  return answered;
}

TEST(DatabaseWorkersMain, ARequestHandedToAWorkerThatHasJustEndedGoesToTheOneInItsPlace) {
  sentrova::testing::TempFolder folder;
  ::setenv("FAKE_WORKER_FOLDER", folder.Path.c_str(), 1);
  TDatabaseWorkerSettings settings;
  settings.Workers = 1;
  settings.MemoryShareBytes = 0;
  settings.Executable = std::string(PLATEWISE_SOURCE_DIR) + "/tests/database_service/fake-database-worker.py";
  settings.ProgramFolder = folder.Path.string();
  TDatabaseWorkers workers(settings);
  // Its first answer leaves the channel free for the next request; the
  // worker then closes its end of it and ends a second later.
  EXPECT_EQ(LookUp(workers).Plate, "FAKE1");
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return fs::exists(folder.Path / "closed"); }));
  // The next request finds the channel ended before it took the request:
  // the request never ran there, and goes to the worker started in its
  // place once the end is seen.
  const TAnswered next = LookUp(workers);
  EXPECT_EQ(next.Plate, "FAKE1") << next.Motive;
  std::ifstream starts(folder.Path / "starts");
  int count = 0;
  for (std::string line; std::getline(starts, line);) ++count;
  EXPECT_EQ(count, 2);
  ::unsetenv("FAKE_WORKER_FOLDER");
}

}  // namespace
}  // namespace sentrova::dbsvc

// psqlODBC's own logging, which its driver section in odbcinst.ini turns on
// for every process (Debian's package sets CommLog=1): left out of what the
// workers read, and nothing else.
TEST(WorkerDriverSettings, OnlyTheDriversLoggingSwitchesAreLeftOutAndOnlyWhenOneIsOn) {
  struct Case {
    std::string text;
    std::optional<std::string> kept;
  };
  const std::string driver = "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nLogdir=/var/log/odbc\n";
  const std::vector<Case> cases = {
      {driver + "Debug=0\nCommLog=1\nUsageCount=1\n", driver + "UsageCount=1\n"},
      {driver + "  debug = 1\r\n", driver},
      {driver + "COMMLOG=yes", driver},
      {driver + "Debug=0\nCommLog=0\n", std::nullopt},
      {driver + "CommLog=\n", std::nullopt},
      {driver, std::nullopt},
      // A value that merely holds the word, and a comment, stay.
      {"[x]\nDescription=CommLog=1\n; Debug=1\nDebug=2\n", "[x]\nDescription=CommLog=1\n; Debug=1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentrova::dbsvc::WithoutDriverLogging(c.text), c.kept) << c.text;
  }
}
