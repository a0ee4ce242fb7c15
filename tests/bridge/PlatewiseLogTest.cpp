#include "bridge/shared/PlatewiseLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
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

  // The files once the writer has caught up.
  std::set<std::string> FileNames() const {
    TPlatewiseLog::Flush();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder.Path)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string ServerFile() const {
    TPlatewiseLog::Flush();
    return ReadWholeFile(Folder.Path / "Platewise_Server_2026.03.05.txt");
  }

  TempFolder Folder;
};

TEST_F(TPlatewiseLogTest, WritesOnlyWhenActivatedIsExactlyOne) {
  EXPECT_FALSE(TPlatewiseLog::Active());  // no log yet
  for (std::int32_t activated : {0, 2, -1}) {
    CreateLog(activated);
    EXPECT_FALSE(TPlatewiseLog::Active()) << activated;
    TPlatewiseLog::Log("Server", "hello");
    TPlatewiseLog::LogSendingPlate("Cortex", "ABC1234");
    EXPECT_TRUE(FileNames().empty()) << activated;
  }
  CreateLog(1);
  EXPECT_TRUE(TPlatewiseLog::Active());
  TPlatewiseLog::Log("Server", "hello");
  EXPECT_EQ(FileNames(), std::set<std::string>{"Platewise_Server_2026.03.05.txt"});
  TPlatewiseLog::Free();
  EXPECT_FALSE(TPlatewiseLog::Active());
}

TEST_F(TPlatewiseLogTest, LineFormatAndPlateMessages) {
  CreateLog(1);
  // A line break in a message cannot start a line of its own: it becomes a blank.
  TPlatewiseLog::Log("Server", "two\nlines\r\n05/03/2026 - 00:00:00:000: forged\r");
  TPlatewiseLog::LogSendingPlate("Server", "ABC1234");
  TPlatewiseLog::LogPlateSent("Server", "ABC1234", "HTTP 200");
  TPlatewiseLog::LogErrorSendingPlate("Server", "ABC\r\n1234", "time-out\nsoon");
  EXPECT_EQ(ServerFile(),
            "05/03/2026 - 14:07:09:045: two lines  05/03/2026 - 00:00:00:000: forged \r\n"
            "05/03/2026 - 14:07:09:045: Sending plate ABC1234\r\n"
            "05/03/2026 - 14:07:09:045: Plate ABC1234 sent. HTTP 200\r\n"
            "05/03/2026 - 14:07:09:045: Error sending plate ABC  1234: time-out soon\r\n");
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
    TPlatewiseLog::Flush();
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

TEST_F(TPlatewiseLogTest, LinesFromManyThreadsNeverInterleaveAndKeepTheirOrder) {
  CreateLog(1);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        TPlatewiseLog::Log(t % 2 ? "Server" : "Odd", "thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Free, not Flush: it must write everything still queued before it returns.
  TPlatewiseLog::Free();

  const std::regex wellFormed(R"(05/03/2026 - 14:07:09:045: thread (\d) line (\d+)\r)");
  int count = 0;
  for (const char* file : {"Platewise_Server_2026.03.05.txt", "Platewise_Odd_2026.03.05.txt"}) {
    std::istringstream lines(ReadWholeFile(Folder.Path / file));
    std::vector<int> next(8, 0);
    for (std::string line; std::getline(lines, line); ++count) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, wellFormed)) << line;
      const int thread = std::stoi(match[1]);
      EXPECT_EQ(std::stoi(match[2]), next[thread]++) << "lines of one thread stay in order: " << line;
    }
  }
  EXPECT_EQ(count, 8 * 200);
}

TEST_F(TPlatewiseLogTest, AFullQueueDropsLinesAndSaysHowMany) {
  CreateLog(1);
  // A FIFO without a reader holds the writer in its open of the "Blocked"
  // file, as a hung disk would, while lines pile up behind it.
  const fs::path fifo = Folder.Path / "Platewise_Blocked_2026.03.05.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TPlatewiseLog::Log("Blocked", "first");
  const std::string body(100 * 1024, 'x');
  constexpr int kLines = 200;  // about 20 MB: more than the queue takes
  for (int i = 0; i < kLines; ++i) TPlatewiseLog::Log("Server", std::to_string(i) + " " + body);
  clockValue = core::EncodeDateTime(2026, 3, 5, 14, 8, 0, 0);
  TPlatewiseLog::Log("Server", "after");

  // Let the writer go: its open finds a reader. Read until its line is in,
  // so the FIFO never loses its reader while the writer still writes.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string expected = "05/03/2026 - 14:07:09:045: first\r\n";
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    char buffer[256];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    else std::this_thread::yield();  // the writer has not opened or written yet
  }
  ::close(reader);
  EXPECT_EQ(got, expected);
  TPlatewiseLog::Flush();

  std::istringstream lines(ServerFile());
  int written = 0;
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(body) != std::string::npos) {
      EXPECT_EQ(line, "05/03/2026 - 14:07:09:045: " + std::to_string(written) + " " + body + "\r");
      ++written;
    } else {
      last = line;
    }
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kLines);
  // The drop counts every line that did not fit, "after" included, under the time of the first.
  EXPECT_EQ(last, "05/03/2026 - 14:07:09:045: " + std::to_string(kLines + 1 - written) +
                      " lines dropped: the log could not keep up\r");

  // Once the writer has caught up, lines are taken again.
  TPlatewiseLog::Log("Server", "later");
  EXPECT_TRUE(ServerFile().ends_with(": later\r\n"));
}

TEST_F(TPlatewiseLogTest, LinesQueuedWhenTheProgramEndsWithoutFreeAreWritten) {
  // A failed start returns from main without Free; the exit still writes the queue.
  // "fast": the child is a fork of this test, so it writes into this test's folder.
  const std::string style = ::testing::GTEST_FLAG(death_test_style);
  ::testing::GTEST_FLAG(death_test_style) = "fast";
  EXPECT_EXIT(
      {
        CreateLog(1);
        for (int i = 0; i < 1000; ++i) TPlatewiseLog::Log("Server", "line " + std::to_string(i));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::testing::GTEST_FLAG(death_test_style) = style;
  const std::string text = ServerFile();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  EXPECT_TRUE(text.ends_with(": line 999\r\n")) << text.substr(text.size() > 100 ? text.size() - 100 : 0);
}

TEST_F(TPlatewiseLogTest, FilesAreOwnerAndGroupOnlyAndLinksAreNotFollowed) {
  CreateLog(1);
  const fs::path elsewhere = Folder.Path / "elsewhere.txt";
  WriteWholeFile(elsewhere, "");
  fs::create_symlink(elsewhere, Folder.Path / "Platewise_Linked_2026.03.05.txt");
  const mode_t oldMask = ::umask(0);
  TPlatewiseLog::Log("Server", "x");
  TPlatewiseLog::Log("Linked", "never through a link");
  TPlatewiseLog::Flush();
  ::umask(oldMask);

  struct stat info {};
  ASSERT_EQ(::stat((Folder.Path / "Platewise_Server_2026.03.05.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadWholeFile(elsewhere), "");
}

}  // namespace
}  // namespace sentrova::bridge
