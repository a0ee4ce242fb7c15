// Starts the real platewise program in a temporary home and stops it the way a
// service manager does.

#include <gtest/gtest.h>

#include "tests/e2e/ProgramRunner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sentrova::testing;
using TempHome = sentrova::testing::TempFolder;

TEST(PlatewiseProgram, StartsWritesItsSettingsAndStopsCleanlyOnSignal) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    ProgramHome home;
    ProgramRun run(home.Arguments(), home.Folder.Path);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return Listening(home.HttpPort) && Listening(home.HttpsPort); })) << run.Stderr();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(run.IsRunning()) << "the program must idle until it is told to stop";

    run.Signal(stopSignal);
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
  }
}

TEST(PlatewiseProgram, WritesAFreshSettingsFileWhenThereIsNone) {
  // With no settings file the default ports are used; they may be busy on this
  // machine, so only the file is checked, not the start.
  TempHome home;
  ProgramRun run({"--home", home.Path.string()}, home.Path);
  ASSERT_TRUE(run.Started());
  const fs::path settings = home.Path / "Platewise.ini";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(settings); })) << run.Stderr();
  EXPECT_NE(ReadWholeFile(settings).find("[Server]\nHTTPPort=8632\nHTTPSPort=8432\n"), std::string::npos);
  run.Signal(SIGTERM);
  run.WaitForExit();
}

TEST(PlatewiseProgram, LogsItsStartAndAFailedStart) {
  // A busy HTTPS port makes the start fail after the server has begun. The
  // blocker takes a port the system chose (a port that was free a moment ago can
  // still hold a closed connection of another test, which refuses a plain bind),
  // and the program is given that one.
  ProgramHome home("[LOG]\nLogActivated=1\n");
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const fs::path settings = home.Folder.Path / "Platewise.ini";
  std::string text = ReadWholeFile(settings);
  const std::string configured = "HTTPSPort=" + std::to_string(home.HttpsPort) + "\n";
  ASSERT_NE(text.find(configured), std::string::npos) << text;
  text.replace(text.find(configured), configured.size(), "HTTPSPort=" + std::to_string(ntohs(address.sin_port)) + "\n");
  WriteWholeFile(settings, text);

  ProgramRun run(home.Arguments(), home.Folder.Path);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.WaitForExit(), 1);
  ::close(blocker);
  EXPECT_NE(run.Stderr().find("start failed"), std::string::npos) << run.Stderr();

  std::string log;
  for (const auto& entry : fs::directory_iterator(home.Folder.Path)) {
    if (entry.path().filename().string().starts_with("Platewise_Server_")) log = ReadWholeFile(entry.path());
  }
  EXPECT_NE(log.find(": Initializing Platewise...\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Platewise Active\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Error loading Platewise: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Platewise Initialized"), std::string::npos) << log;
}

// The Server log of a home, once the program has written it.
std::string ServerLog(const fs::path& home) {
  std::string log;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().filename().string().starts_with("Platewise_Server_")) log += ReadWholeFile(entry.path());
  }
  return log;
}

TEST(PlatewiseProgram, WarnsInItsLogWhileTheBuiltInPasswordIsInEffect) {
  struct Case {
    const char* settings;
    std::string warning;  // the line's text up to the settings file; empty: no warning
  };
  for (const auto& c : std::vector<Case>{
           {"", "Warning: the built-in account (XPAAE / xpaae) is in effect, so anyone who knows it can post "
                "events and read their answers; set [Authentication] UserName and Password in "},
           {"[Authentication]\nUserName=operador\nPassword=xpaae\n",
            "Warning: the account in effect is the user \"operador\" with the built-in password (xpaae), so anyone "
            "who knows that user name can post events and read their answers; set a password of your own as "
            "[Authentication] Password in "},
           {"[Authentication]\nUserName=operador\nPassword=s3nha\n", ""},
       }) {
    ProgramHome home(std::string("[LOG]\nLogActivated=1\n") + c.settings);
    ProgramRun run(home.Arguments(), home.Folder.Path);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return Listening(home.HttpPort) && Listening(home.HttpsPort); })) << run.Stderr();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
    const std::string log = ServerLog(home.Folder.Path);
    EXPECT_NE(log.find(": Platewise Initialized\r\n"), std::string::npos) << log;
    if (c.warning.empty()) {
      EXPECT_EQ(log.find("Warning"), std::string::npos) << c.settings << "\n" << log;
    } else {
      const std::string line = ": " + c.warning + (home.Folder.Path / "Platewise.ini").string() + "\r\n";
      EXPECT_NE(log.find(line), std::string::npos) << c.settings << "\n" << log;
    }
  }
}

TEST(PlatewiseProgram, OnePortForBothHttpAndHttpsIsRefused) {
  TempHome home;
  const std::uint16_t port = sentrova::testing::FreeTcpPort();
  WriteWholeFile(home.Path / "Platewise.ini", "[Server]\nHTTPPort=" + std::to_string(port) + "\nHTTPSPort=" +
                                                  std::to_string(port) + "\n[LOG]\nLogActivated=1\n");
  const fs::path output = home.Path / "output";
  fs::create_directory(output);
  ProgramRun run({"--home", home.Path.string()}, output);
  ASSERT_TRUE(run.Started());
  // Without the check it would serve HTTP alone on the port and never end by itself.
  EXPECT_EQ(run.WaitForExit(10s), 1);
  const std::string reason = "Error loading Platewise: [Server] HTTPPort and HTTPSPort are both " +
                             std::to_string(port) + "; give each its own port";
  EXPECT_NE(run.Stderr().find("start failed: " + reason + "\n"), std::string::npos) << run.Stderr();
  const std::string log = ServerLog(home.Path);
  EXPECT_NE(log.find(": " + reason + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Platewise Active"), std::string::npos) << log;
}

TEST(PlatewiseProgram, FailedStartsExitNonZeroWithTheReason) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const fs::path& home)> arguments;
    int exitCode;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"home is not a folder", [](const fs::path& home) {
         return std::vector<std::string>{"--home", (home / "missing").string()};
       }, 2, "is not an existing directory"},
      {"unknown argument", [](const fs::path&) { return std::vector<std::string>{"--port"}; }, 2,
       "unknown argument"},
      {"settings file unreadable", [](const fs::path& home) {
         fs::create_directory(home / "Platewise.ini");  // a folder where the file belongs
         return std::vector<std::string>{"--home", home.string()};
       }, 1, "Platewise.ini"},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path output = home.Path / "output";
    fs::create_directory(output);
    ProgramRun run(c.arguments(home.Path), output);
    ASSERT_TRUE(run.Started()) << c.what;
    EXPECT_EQ(run.WaitForExit(), c.exitCode) << c.what;
    EXPECT_NE(run.Stderr().find(c.reason), std::string::npos) << c.what << ": " << run.Stderr();
  }
}

}  // namespace
