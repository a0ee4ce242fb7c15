#include "bridge/shared/PlatewiseLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shared/PlatewiseServerUtils.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::bridge {
namespace {

namespace fs = std::filesystem;
using sentrova::testing::ReadWholeFile;
using sentrova::testing::TempFolder;
using sentrova::testing::WriteWholeFile;

// 5 March 2026, 14:07:09.045 unless a test moves it.
std::atomic<double> clockValue{0};

class TPlatewiseLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    clockValue = core::EncodeDateTime(2026, 3, 5, 14, 7, 9, 45);
    InitFormatSettings();
  }
  void TearDown() override {
    TPlatewiseLog::Free();
    ReleaseFormatSettings();
    platform::ResetProgramFolder();
  }

  void CreateLog(std::int32_t activated, std::int32_t resultData = 0, std::int32_t image = 0) {
    TPlatewiseLogSettings settings;
    settings.Activated = activated;
    settings.LogResultData = resultData;
    settings.LogImage = image;
    settings.LogPath = Folder.WithSlash();
    settings.Clock = [] { return clockValue.load(); };
    TPlatewiseLog::Create(std::move(settings));
  }

  std::set<std::string> FileNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder.Path)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string ServerFile() const { return ReadWholeFile(Folder.Path / "Platewise_Server_2026.03.05.txt"); }

  TempFolder Folder;
};

TEST_F(TPlatewiseLogTest, WritesOnlyWhenActivatedIsExactlyOne) {
  for (std::int32_t activated : {0, 2, -1}) {
    CreateLog(activated);
    TPlatewiseLog::Log("Server", "hello");
    TPlatewiseLog::LogSendingPlate("Cortex", "ABC1234");
    EXPECT_TRUE(FileNames().empty()) << activated;
  }
  CreateLog(1);
  TPlatewiseLog::Log("Server", "hello");
  EXPECT_EQ(FileNames(), std::set<std::string>{"Platewise_Server_2026.03.05.txt"});
}

TEST_F(TPlatewiseLogTest, LineFormatAndPlateMessages) {
  CreateLog(1);
  TPlatewiseLog::Log("Server", "two\nlines");
  TPlatewiseLog::LogSendingPlate("Server", "ABC1234");
  TPlatewiseLog::LogPlateSent("Server", "ABC1234", "HTTP 200");
  TPlatewiseLog::LogErrorSendingPlate("Server", "ABC1234", "time-out");
  EXPECT_EQ(ServerFile(),
            "05/03/2026 - 14:07:09:045: two\nlines\r\n"
            "05/03/2026 - 14:07:09:045: Sending plate ABC1234\r\n"
            "05/03/2026 - 14:07:09:045: Plate ABC1234 sent. HTTP 200\r\n"
            "05/03/2026 - 14:07:09:045: Error sending plate ABC1234: time-out\r\n");
}

TEST_F(TPlatewiseLogTest, TimeLosesItsSeparatorsWithoutTheSharedFormatSettings) {
  ReleaseFormatSettings();
  CreateLog(1);
  TPlatewiseLog::Log("Server", "x");
  EXPECT_EQ(ServerFile(), "05/03/2026 - 140709045: x\r\n");
}

TEST_F(TPlatewiseLogTest, ResultDataLinesNeedTheirOwnSwitch) {
  CreateLog(1, 0);
  TPlatewiseLog::LogResultData("Server", "{\"a\":1}");
  EXPECT_TRUE(FileNames().empty());
  CreateLog(1, 1);
  TPlatewiseLog::LogResultData("Server", "{\"a\":1}");
  EXPECT_EQ(ServerFile(), "05/03/2026 - 14:07:09:045: Process input data: {\"a\":1}\r\n");
}

TEST_F(TPlatewiseLogTest, ImageSettingIsTrueOnlyForZero) {
  EXPECT_TRUE(TPlatewiseLog::GetLogImageSettings());  // no log yet: the default
  CreateLog(1, 0, 0);
  EXPECT_TRUE(TPlatewiseLog::GetLogImageSettings());
  CreateLog(1, 0, 1);
  EXPECT_FALSE(TPlatewiseLog::GetLogImageSettings());
}

TEST_F(TPlatewiseLogTest, OneFilePerSourceAndDay) {
  CreateLog(1);
  TPlatewiseLog::Log("Server", "a");
  TPlatewiseLog::Log("Detran SP", "b");
  clockValue = core::EncodeDateTime(2026, 3, 5, 23, 59, 59, 999);
  TPlatewiseLog::Log("Server", "before midnight");
  clockValue = core::EncodeDateTime(2026, 3, 6);
  TPlatewiseLog::Log("Server", "at midnight");

  EXPECT_EQ(FileNames(), (std::set<std::string>{"Platewise_Server_2026.03.05.txt", "Platewise_Detran SP_2026.03.05.txt",
                                                 "Platewise_Server_2026.03.06.txt"}));
  EXPECT_EQ(ReadWholeFile(Folder.Path / "Platewise_Server_2026.03.06.txt"),
            "06/03/2026 - 00:00:00:000: at midnight\r\n");
  EXPECT_EQ(TPlatewiseLog::LogFileName("Server", 2026, 3, 5), "Platewise_Server_2026.03.05.txt");
}

TEST_F(TPlatewiseLogTest, SourcesCannotLeaveTheLogFolder) {
  struct Case {
    const char* source;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"../../etc/cron.d/x", "Platewise_______etc_cron.d_x_2026.03.05.txt"},
      {"a/b", "Platewise_a_b_2026.03.05.txt"},
      {"a\\b", "Platewise_a_b_2026.03.05.txt"},
      {"line\nbreak", "Platewise_line_break_2026.03.05.txt"},
      {"v1.2", "Platewise_v1.2_2026.03.05.txt"},
  };
  CreateLog(1);
  for (const auto& c : cases) {
    TPlatewiseLog::Log(c.source, "x");
    EXPECT_TRUE(fs::exists(Folder.Path / c.file)) << c.source;
  }
  EXPECT_EQ(FileNames().size(), cases.size() - 1);  // a/b and a\b share a file
}

TEST_F(TPlatewiseLogTest, AMissingFolderLosesTheLineQuietly) {
  TPlatewiseLogSettings settings;
  settings.Activated = 1;
  settings.LogPath = (Folder.Path / "missing").string() + "/";
  TPlatewiseLog::Create(std::move(settings));
  EXPECT_NO_THROW(TPlatewiseLog::Log("Server", "lost"));
  EXPECT_TRUE(FileNames().empty());
}

TEST_F(TPlatewiseLogTest, TheSettingsFileSwitchesTheLogOnAndAnEmptyPathMeansTheProgramFolder) {
  platform::SetProgramFolder(Folder.Path.string());
  WriteWholeFile(Folder.Path / "Platewise.ini", "[LOG]\nLogActivated=1\nLogPath=\n");
  TPlatewiseLog::Create();
  TPlatewiseLog::Log("Server", "from the ini");
  bool found = false;
  for (const auto& name : FileNames()) found |= name.starts_with("Platewise_Server_");
  EXPECT_TRUE(found);
}

TEST_F(TPlatewiseLogTest, LinesFromManyThreadsNeverInterleave) {
  CreateLog(1);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) TPlatewiseLog::Log("Server", "thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();

  std::istringstream lines(ServerFile());
  const std::regex wellFormed(R"(05/03/2026 - 14:07:09:045: thread \d line \d+\r)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, wellFormed)) << line;
  }
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace
}  // namespace sentrova::bridge
