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
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shared/PlatewiseServerUtils.h"
#include "platform/ProgramFolder.h"
#include "platform/TickCount.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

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

  void CreateLog(std::int32_t activated, std::int32_t resultData = 0, std::int32_t image = 0,
                 std::int32_t maxFilesPerDay = 100, const std::string& pathPrefix = "") {
    TPlatewiseLogSettings settings;
    settings.Activated = activated;
    settings.LogResultData = resultData;
    settings.LogImage = image;
    settings.MaxFilesPerDay = maxFilesPerDay;
    settings.LogPath = Folder.WithSlash() + pathPrefix;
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

TEST_F(TPlatewiseLogTest, ServiceNamesNeverSelectTheProgramsOwnFiles) {
  CreateLog(1, 1);
  // The program's own lines: a literal, a constant of the companion's kind, a const char*.
  constexpr std::string_view database = "Database";
  const char* const driver = "ServerDB";
  TPlatewiseLog::Log("Server", "own");
  TPlatewiseLog::Log(database, "own");
  TPlatewiseLog::Log(driver, "own");

  struct Case {
    std::string service;  // as configured, held in a std::string like every service's name
    const char* file;
  };
  const std::vector<Case> cases = {
      {"Server", "Platewise_Service_Server_2026.03.05.txt"},
      {"sErVeR", "Platewise_Service_sErVeR_2026.03.05.txt"},
      {"DATABASE", "Platewise_Service_DATABASE_2026.03.05.txt"},
      {"ServerDB", "Platewise_Service_ServerDB_2026.03.05.txt"},
      {"other", "Platewise_Service_other_2026.03.05.txt"},
      {"Servers", "Platewise_Servers_2026.03.05.txt"},
  };
  for (const auto& c : cases) {
    TPlatewiseLog::Log(c.service, "service");
    TPlatewiseLog::LogSendingPlate(c.service, "ABC1234");
    TPlatewiseLog::LogResultData(c.service, "{}");
    EXPECT_EQ(TPlatewiseLog::LogFileName(TPlatewiseLog::ServiceLogSource(c.service), 2026, 3, 5), c.file);
  }
  TPlatewiseLog::Flush();
  for (const auto& c : cases) {
    const std::string text = ReadWholeFile(Folder.Path / c.file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << c.service << ": " << text;
  }
  for (const char* own : {"Server", "Database", "ServerDB"}) {
    EXPECT_EQ(ReadWholeFile(Folder.Path / (std::string("Platewise_") + own + "_2026.03.05.txt")),
              "05/03/2026 - 14:07:09:045: own\r\n")
        << own;
  }
}

TEST_F(TPlatewiseLogTest, LongSourcesAreCutToAFileNameTheFileSystemTakes) {
  struct Case {
    const char* what;
    std::string source;
    std::string pathPrefix;  // LogPath's part after its last "/" is part of the name too
  };
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // "é", two bytes each: 300 bytes
  const std::vector<Case> cases = {
      {"300 ASCII bytes", std::string(300, 'a'), ""},
      {"two-byte characters", accents, ""},
      {"odd prefix before two-byte characters", accents, "log-"},
      {"four-byte characters", [] {
         std::string text;
         for (int i = 0; i < 80; ++i) text += "\xF0\x9F\x9A\x97";  // an emoji car
         return text;
       }(), "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(Folder.Path)) fs::remove(entry.path());
    CreateLog(1, 0, 0, 100, c.pathPrefix);
    TPlatewiseLog::Log(c.source, "kept");
    const std::set<std::string> names = FileNames();
    ASSERT_EQ(names.size(), 1u) << "the line must not be lost";
    const std::string name = *names.begin();
    EXPECT_LE(name.size(), 255u);
    EXPECT_GE(name.size(), 250u) << "cut no more than a character needs";
    EXPECT_EQ(ReadWholeFile(Folder.Path / name), "05/03/2026 - 14:07:09:045: kept\r\n");
    // What is left of the source is a start of it, ending at a character.
    const std::string head = c.pathPrefix + "Platewise_";
    ASSERT_TRUE(name.starts_with(head));
    const std::string kept = name.substr(head.size(), name.size() - head.size() - 15);
    EXPECT_TRUE(c.source.starts_with(kept));
    EXPECT_NE(static_cast<unsigned char>(c.source[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
  }
}

TEST_F(TPlatewiseLogTest, BeyondTheDailyCapNewServiceNamesShareTheOverflowFile) {
  CreateLog(1, 0, 0, 3);
  const auto service = [](int i) { return "svc" + std::to_string(i); };
  for (int i = 0; i < 6; ++i) TPlatewiseLog::Log(service(i), "line " + std::to_string(i));
  TPlatewiseLog::Log(service(0), "again");  // has its file already
  TPlatewiseLog::Log("Server", "own");      // the program's own sources never count
  TPlatewiseLog::Log(std::string("Server"), "a service called Server");  // counts, as Service_Server

  EXPECT_EQ(FileNames(), (std::set<std::string>{"Platewise_svc0_2026.03.05.txt", "Platewise_svc1_2026.03.05.txt",
                                                 "Platewise_svc2_2026.03.05.txt", "Platewise_Other_2026.03.05.txt",
                                                 "Platewise_Server_2026.03.05.txt"}));
  EXPECT_EQ(ReadWholeFile(Folder.Path / "Platewise_Other_2026.03.05.txt"),
            "05/03/2026 - 14:07:09:045: [svc3] line 3\r\n"
            "05/03/2026 - 14:07:09:045: [svc4] line 4\r\n"
            "05/03/2026 - 14:07:09:045: [svc5] line 5\r\n"
            "05/03/2026 - 14:07:09:045: [Service_Server] a service called Server\r\n");
  EXPECT_EQ(ReadWholeFile(Folder.Path / "Platewise_svc0_2026.03.05.txt"),
            "05/03/2026 - 14:07:09:045: line 0\r\n05/03/2026 - 14:07:09:045: again\r\n");

  // A new day counts anew; a late line of the day before still finds that day's files.
  clockValue = core::EncodeDateTime(2026, 3, 6, 0, 0, 0, 1);
  TPlatewiseLog::Log(service(5), "new day");
  clockValue = core::EncodeDateTime(2026, 3, 5, 23, 59, 59, 999);
  TPlatewiseLog::Log(service(1), "late");
  TPlatewiseLog::Log(service(6), "late and new");
  clockValue = core::EncodeDateTime(2026, 3, 6, 0, 0, 0, 2);
  for (int i = 6; i < 9; ++i) TPlatewiseLog::Log(service(i), "new day");
  TPlatewiseLog::Flush();
  EXPECT_TRUE(fs::exists(Folder.Path / "Platewise_svc5_2026.03.06.txt"));
  EXPECT_TRUE(ReadWholeFile(Folder.Path / "Platewise_svc1_2026.03.05.txt").ends_with(": late\r\n"));
  EXPECT_TRUE(ReadWholeFile(Folder.Path / "Platewise_Other_2026.03.05.txt").ends_with("[svc6] late and new\r\n"));
  EXPECT_TRUE(fs::exists(Folder.Path / "Platewise_svc7_2026.03.06.txt"));
  EXPECT_EQ(ReadWholeFile(Folder.Path / "Platewise_Other_2026.03.06.txt"),
            "06/03/2026 - 00:00:00:002: [svc8] new day\r\n");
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

TEST_F(TPlatewiseLogTest, TheDailyCapIsReadFromTheSettingsFile) {
  platform::SetProgramFolder(Folder.Path.string());
  WriteWholeFile(Folder.Path / "Platewise.ini", "[LOG]\nLogActivated=1\nLogPath=\nMaxFilesPerDay=1\n");
  TPlatewiseLog::Create();
  TPlatewiseLog::Log(std::string("first"), "x");
  TPlatewiseLog::Log(std::string("second"), "x");
  std::vector<std::string> logs;
  for (const auto& name : FileNames()) {
    if (name.starts_with("Platewise_")) logs.push_back(name.substr(0, name.find('_', 10)));
  }
  EXPECT_EQ(logs, (std::vector<std::string>{"Platewise_Other", "Platewise_first"}));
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

// How often what occurs in text.
std::size_t LogTestCount(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The lines a file says it lost to a bound, 0 when it says nothing.
std::uint64_t LogTestLinesLost(const std::string& text) {
  static const std::regex said(R"(: ([\d,]+) lines? \([\d,]+ bytes\) of this file dropped from here on)");
  std::smatch match;
  if (!std::regex_search(text, match, said)) return 0;
  std::string digits = match[1];
  std::erase(digits, ',');
  return std::stoull(digits);
}

TEST_F(TPlatewiseLogTest, AFloodStopsAtTheDaysBytesAndEachFileLearnsWhatItLostWhenTheDayTurns) {
  TPlatewiseLogSettings settings;
  settings.Activated = 1;
  settings.LogPath = Folder.WithSlash();
  settings.Clock = [] { return clockValue.load(); };
  settings.MaxMBPerDay = 1;
  TPlatewiseLog::Create(std::move(settings));
  // About 3 MB into two files: three times what the day may hold.
  const std::string body(1000, 'x');
  constexpr int kLines = 3000;
  for (int i = 0; i < kLines; ++i) TPlatewiseLog::Log(i % 2 ? "Server" : "Flood", std::to_string(i) + " " + body);
  TPlatewiseLog::Flush();
  const fs::path server = Folder.Path / "Platewise_Server_2026.03.05.txt";
  const fs::path flood = Folder.Path / "Platewise_Flood_2026.03.05.txt";
  const std::string notice = ": The day's log files have reached [LOG] MaxMBPerDay (1 MB): the day's further lines "
                             "are dropped, and each file gets the count of those it lost when the day turns\r\n";
  std::string both = ReadWholeFile(server) + ReadWholeFile(flood);
  EXPECT_EQ(LogTestCount(both, notice), 1u);
  EXPECT_LE(both.size() - LogTestCount(both, notice) * (notice.size() + 25), 1024u * 1024u);
  EXPECT_GT(both.size(), 1000u * 1024u);

  // The next day's first line ends the loss: each file gets its count.
  clockValue = core::EncodeDateTime(2026, 3, 6, 0, 0, 1, 0);
  TPlatewiseLog::Log("Server", "the next day");
  TPlatewiseLog::Flush();
  EXPECT_EQ(ReadWholeFile(Folder.Path / "Platewise_Server_2026.03.06.txt"), "06/03/2026 - 00:00:01:000: the next day\r\n");
  const std::string lost = " bytes) of this file dropped from here on: the day's log files had reached [LOG] "
                           "MaxMBPerDay (1 MB)\r\n";
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
  for (const fs::path& file : {server, flood}) {
    const std::string text = ReadWholeFile(file);
    EXPECT_TRUE(text.ends_with(lost)) << file;
    written += LogTestCount(text, body);
    dropped += LogTestLinesLost(text);
  }
  EXPECT_EQ(written + dropped, static_cast<std::uint64_t>(kLines));
}

TEST_F(TPlatewiseLogTest, WithoutTheFreeRoomLinesAreDroppedAndCountedWhenRoomReturnsOrTheLogEnds) {
  static std::atomic<std::uint64_t> freeBytes{1ull << 40};
  TPlatewiseLogSettings settings;
  settings.Activated = 1;
  settings.LogPath = Folder.WithSlash();
  settings.Clock = [] { return clockValue.load(); };
  settings.MinFreeMB = 256;
  settings.FreeBytes = [](const std::string& folder) -> std::optional<std::uint64_t> {
    EXPECT_TRUE(folder.ends_with("/")) << folder;
    return freeBytes.load();
  };
  TPlatewiseLog::Create(std::move(settings));
  TPlatewiseLog::Log("Server", "before");
  TPlatewiseLog::Flush();
  freeBytes = 255ull << 20;
  TPlatewiseLog::Log("Server", "lost");
  TPlatewiseLog::Log("Server", "lost too");
  TPlatewiseLog::Flush();
  freeBytes = 1ull << 40;
  TPlatewiseLog::Log("Server", "after");
  const std::string stamp = "05/03/2026 - 14:07:09:045: ";
  EXPECT_EQ(ServerFile(), stamp + "before\r\n" + stamp +
                              "The log folder's file system has less than [LOG] MinFreeMB (256 MB) free: further "
                              "lines are dropped, and each file gets the count of those it lost when room returns\r\n" +
                              stamp +
                              "2 lines (70 bytes) of this file dropped from here on: the log folder's file system had "
                              "less than [LOG] MinFreeMB (256 MB) free\r\n" +
                              stamp + "after\r\n");
  // A loss the log's end finds is counted too.
  freeBytes = 0;
  TPlatewiseLog::Log("Server", "lost at the end");
  TPlatewiseLog::Free();
  EXPECT_TRUE(ServerFile().ends_with(stamp + "1 line (44 bytes) of this file dropped from here on: the log folder's "
                                             "file system had less than [LOG] MinFreeMB (256 MB) free\r\n"))
      << ServerFile();
}

TEST_F(TPlatewiseLogTest, TheByteBoundsAreReadFromTheSettingsFile) {
  platform::SetProgramFolder(Folder.Path.string());
  // More free room than any disk has: nothing but the line that says so.
  WriteWholeFile(Folder.Path / "Platewise.ini", "[LOG]\nLogActivated=1\nLogPath=\nMinFreeMB=16777216\n");
  TPlatewiseLog::Create();
  TPlatewiseLog::Log("Server", "not written");
  TPlatewiseLog::Free();
  std::string text;
  for (const auto& name : FileNames()) {
    if (name.starts_with("Platewise_Server_")) text += ReadWholeFile(Folder.Path / name);
  }
  EXPECT_EQ(LogTestCount(text, "\n"), 2u) << text;  // the notice and the count
  EXPECT_NE(text.find("[LOG] MinFreeMB (16777216 MB) free: further lines are dropped"), std::string::npos) << text;
  EXPECT_EQ(text.find("not written"), std::string::npos) << text;
}

std::atomic<std::uint32_t> logTestTicks{1000};
std::uint32_t LogTestTicks() { return logTestTicks.load(); }

TEST_F(TPlatewiseLogTest, LinesPerAddressNameEveryAddressAndItsCountSoonAfterItsMinute) {
  const platform::ScopedTickSource clock(&LogTestTicks);
  logTestTicks = 1000;
  CreateLog(1);
  const fs::path server = Folder.Path / "Platewise_Server_2026.03.05.txt";
  const std::string stamp = "05/03/2026 - 14:07:09:045: ";
  const auto fail = [](int address) {
    TPlatewiseLog::LogPerAddress("Server", "User authentication failed", "127.0.0." + std::to_string(address),
                                 "POST /Interfaces/Event: wrInvalidSession");
  };
  for (int i = 0; i < 100; ++i) fail(2 + i % 4);
  TPlatewiseLog::Flush();
  std::string text = ReadWholeFile(server);
  EXPECT_EQ(LogTestCount(text, "\n"), 4u) << text;
  for (int address = 2; address < 6; ++address) {
    EXPECT_EQ(LogTestCount(text, stamp + "User authentication failed from 127.0.0." + std::to_string(address) +
                                     ": POST /Interfaces/Event: wrInvalidSession\r\n"),
              1u)
        << text;
  }
  // The minute is over and nothing more comes: the writer tells the counts
  // on its own within seconds.
  logTestTicks += 60000;
  EXPECT_TRUE(sentrova::testing::WaitUntil(
      [&] {
        text = ReadWholeFile(server);
        return LogTestCount(text, ": 24 more times in the minute after its first\r\n") == 4;
      },
      std::chrono::seconds(30)))
      << text;
  // What the log's end finds is told too.
  fail(7);
  fail(7);
  TPlatewiseLog::Free();
  EXPECT_TRUE(ReadWholeFile(server).ends_with(
      stamp + "User authentication failed from 127.0.0.7: 1 more time in the minute after its first\r\n"));
}

// The lines per address count and name a client as the failed log-ins'
// budget weighs it: an IPv4 address whole (an IPv4-mapped one as itself), an
// IPv6 one by its /64, however it spreads over it, so that a guesser cannot
// hide among its own addresses. (Before, each address text was a sender of
// its own: a /64 used whole was named as some hundreds failing once each.)
TEST_F(TPlatewiseLogTest, LinesPerAddressCountAndNameAnIPv6ClientByItsSlash64) {
  const platform::ScopedTickSource clock(&LogTestTicks);
  logTestTicks = 1000;
  CreateLog(1);
  const fs::path server = Folder.Path / "Platewise_Server_2026.03.05.txt";
  const std::string stamp = "05/03/2026 - 14:07:09:045: ";
  struct Case {
    const char* Address;  // as the server gives it
    const char* Named;    // the sender its line names
  };
  const Case cases[] = {
      {"2001:db8:1:2::5", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:1:2:3", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::5", "2001:db8:1:3::/64"},
      {"2001:db8::7", "2001:db8::/64"},
      {"::1", "::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"FE80::2:3%eth1", "fe80::/64"},
      {"10.0.0.7", "10.0.0.7"},
      {"::ffff:10.0.0.7", "10.0.0.7"},
      {"no address", "no address"},
  };
  std::map<std::string, std::size_t> failures;  // by the sender named
  for (const Case& each : cases) {
    TPlatewiseLog::LogPerAddress("Server", "User authentication failed", each.Address, "GET /x: refused");
    ++failures[each.Named];
  }
  logTestTicks += 60000;
  TPlatewiseLog::Flush();
  const std::string text = ReadWholeFile(server);
  for (const auto& [named, times] : failures) {
    SCOPED_TRACE(named);
    EXPECT_EQ(LogTestCount(text, stamp + "User authentication failed from " + named + ": GET /x: refused\r\n"), 1u)
        << text;
    const std::string more = stamp + "User authentication failed from " + named + ": " + std::to_string(times - 1) +
                             " more time" + (times == 2 ? "" : "s") + " in the minute after its first\r\n";
    EXPECT_EQ(LogTestCount(text, more), times > 1 ? 1u : 0u) << text;
  }
  std::size_t repeated = 0;  // a line more for each sender that failed more than once
  for (const auto& [named, times] : failures) repeated += times > 1 ? 1 : 0;
  EXPECT_EQ(LogTestCount(text, "\n"), failures.size() + repeated) << text;
}

// A program that serves others logs all the time: the count of a minute is
// still told when the minute ends, not when the next failure or the stop
// comes (a kill would lose it).
TEST_F(TPlatewiseLogTest, TheCountOfAMinuteIsToldAtItsEndWhileOtherLinesKeepComing) {
  const platform::ScopedTickSource clock(&LogTestTicks);
  logTestTicks = 1000;
  CreateLog(1);
  const fs::path server = Folder.Path / "Platewise_Server_2026.03.05.txt";
  for (int i = 0; i < 3; ++i) {
    TPlatewiseLog::LogPerAddress("Server", "User authentication failed", "127.0.0.9", "GET /x: refused");
  }
  logTestTicks += 60000;
  std::atomic<bool> served{false};
  std::thread client([&] {
    // A logged-in client's lines, a few hundred a second.
    while (!served) {
      TPlatewiseLog::Log("Server", "Interface Events - New Query Request from 127.0.0.2: ABC1234");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string text;
  const bool told = sentrova::testing::WaitUntil(
      [&] {
        text = ReadWholeFile(server);
        return text.find("127.0.0.9: 2 more times in the minute after its first\r\n") != std::string::npos;
      },
      std::chrono::seconds(30));
  served = true;
  client.join();
  EXPECT_TRUE(told) << text.substr(0, 400);
}

TEST_F(TPlatewiseLogTest, LinesQueuedWhenTheProgramEndsWithoutFreeAreWritten) {
  // A failed start returns from main without Free; the exit still writes the queue.
  // "threadsafe": the child runs this test alone in a new process. A fork of
  // this one would run, at its exit, the destructors of statics that earlier
  // tests made (shared certificate folders among them) and remove their files
  // under the parent. The child finds this test's folder in the environment.
  constexpr const char* folderVariable = "PLATEWISE_LOG_TEST_EXIT_FOLDER";
  ::setenv(folderVariable, Folder.WithSlash().c_str(), 0);  // the child keeps the parent's
  const std::string style = ::testing::GTEST_FLAG(death_test_style);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(
      {
        TPlatewiseLogSettings settings;
        settings.Activated = 1;
        settings.LogPath = std::getenv(folderVariable);
        settings.Clock = [] { return clockValue.load(); };
        TPlatewiseLog::Create(std::move(settings));
        for (int i = 0; i < 1000; ++i) TPlatewiseLog::Log("Server", "line " + std::to_string(i));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::testing::GTEST_FLAG(death_test_style) = style;
  ::unsetenv(folderVariable);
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
