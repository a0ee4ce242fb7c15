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

#include "database_service/DatabaseWorkers.h"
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
