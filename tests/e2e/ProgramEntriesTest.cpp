// What the real programs make at start: the start-up entries of every library
// they link, run in layer order, the command classes registered, and the
// device-model catalogues loaded; and the settings files they refuse to start
// with (a file that is no settings at all, a port that is no TCP port).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/RunningPlatewise.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sentrova::testing;

const std::string kCompanion = SiblingProgram("platewise-database");
// Where the build puts the shipped catalogue: share/platewise/ beside bin/, as an install does.
const fs::path kBuiltCatalogue =
    (fs::path(PLATEWISE_EXECUTABLE).parent_path().parent_path() / "share/platewise/DeviceModels.catalogue");

void MakeCertificate(const fs::path& home) {
  const std::string command =
      std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" + home.string() + "' >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("dev-cert.sh failed");
}

// The catalogue line a program prints for a catalogue file, counted here from
// the file itself: distinct models per kind.
std::string CatalogueLine(const std::string& program, const fs::path& file) {
  std::map<std::string, std::set<std::string>> models;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::stringstream fields(line);
    std::string kind, model;
    if (!std::getline(fields, kind, '|') || !std::getline(fields, model, '|')) continue;
    const auto trim = [](std::string text) {
      text.erase(0, text.find_first_not_of(" \t"));
      text.erase(text.find_last_not_of(" \t\r") + 1);
      return text;
    };
    if (trim(kind).starts_with('#')) continue;
    models[trim(kind)].insert(trim(model));
  }
  const auto count = [&](const std::string& kind, const std::string& what) {
    const std::size_t n = models[kind].size();
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  return program + ": device-model catalogue " + file.string() + ": " + count("media", "media device model") + ", " +
         count("io", "IO device model") + ", " + count("edge", "edge analytics server model") + ", " +
         count("lpredge", "edge plate-recognition server model") + "\n";
}

struct Started {
  std::string Stdout;
  std::string Stderr;
};

// Starts the program in home until it listens on port, then stops it.
Started StartAndStop(const std::vector<std::string>& arguments, const fs::path& home, const std::string& executable,
                     std::uint16_t port) {
  ProgramRun run(arguments, home, executable);
  EXPECT_TRUE(run.Started());
  EXPECT_TRUE(WaitFor([&] { return Listening(port); })) << run.Stderr();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
  return {run.Stdout(), run.Stderr()};
}

TEST(ProgramEntries, EachProgramRunsEveryEntryInLayerOrderAndHoldsItsCatalogues) {
  ASSERT_TRUE(fs::exists(kBuiltCatalogue)) << kBuiltCatalogue;
  struct Case {
    std::string program;
    std::string entries;
  };
  const std::vector<Case> cases = {
      {"platewise", "core, net, model, media, recognition, bridge/shared, bridge/soap, bridge"},
      {"platewise-database", "core, net, model, media, recognition, bridge/shared, bridge/soap, database_service"},
  };
  std::stringstream readmeText;
  readmeText << std::ifstream(fs::path(PLATEWISE_SOURCE_DIR) / "README.md").rdbuf();
  const std::string readme = readmeText.str();
  for (const Case& c : cases) {
    // The installed catalogue, then a program folder's own, which comes first.
    for (const bool ownCatalogue : {false, true}) {
      SCOPED_TRACE(c.program + (ownCatalogue ? " with its own catalogue" : ""));
      TempHome home;
      std::uint16_t port = 0;
      std::string executable = PLATEWISE_EXECUTABLE;
      if (c.program == "platewise") {
        ProgramHome bridgeHome;  // its own folder, ports and certificate
        fs::copy(bridgeHome.Folder.Path, home.Path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        port = bridgeHome.HttpPort;
      } else {
        MakeCertificate(home.Path);
        port = FreeTcpPort();
        WriteWholeFile(home.Path / "PlatewiseDatabase.ini",
                       "[Connection]\nListenPort=" + std::to_string(port) + "\nListenAddress=127.0.0.1\n");
        executable = kCompanion;
      }
      fs::path catalogue = kBuiltCatalogue;
      if (ownCatalogue) {
        catalogue = home.Path / "DeviceModels.catalogue";
        WriteWholeFile(catalogue, "media | Own Camera | 1.0 | lpr=TLPRDriverOwn\nlpredge | Own Server | 2 |\n");
      }
      const Started started = StartAndStop({"--home", home.Path.string()}, home.Path, executable, port);

      const std::regex entries(c.program + ": start-up entries " + c.entries +
                               ": ([0-9]+) routines, none failed; ([0-9]+) command classes\n");
      std::smatch found;
      ASSERT_TRUE(std::regex_search(started.Stdout, found, entries)) << started.Stdout;
      // Every library's routines ran (core alone registers a handful), and the
      // command registry holds the commands of model and recognition.
      EXPECT_GE(std::stoi(found[1].str()), 30) << started.Stdout;
      EXPECT_GT(std::stoi(found[2].str()), 200) << started.Stdout;
      // The README shows an operator this line ("What it prints at start"):
      // the same counts, so that a routine added or removed updates it too.
      std::smatch shown;
      ASSERT_TRUE(std::regex_search(readme, shown, entries)) << "README.md shows no start-up line of " << c.program;
      EXPECT_EQ(shown[1].str(), found[1].str()) << "routines in README.md's start-up line of " << c.program;
      EXPECT_EQ(shown[2].str(), found[2].str()) << "command classes in README.md's start-up line of " << c.program;
      EXPECT_NE(started.Stdout.find(CatalogueLine(c.program, catalogue)), std::string::npos) << started.Stdout;
      EXPECT_EQ(started.Stderr.find("routine"), std::string::npos) << started.Stderr;
    }
  }
}

// A settings file of garbage stops the start, naming the file; the file is left as it was.
TEST(ProgramEntries, ASettingsFileThatIsNoSettingsStopsTheStartNamingTheFile) {
  const std::vector<std::pair<std::string, std::string>> garbage = {
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20)},
      {"text without a section", "these are not\nsettings at all\n"},
  };
  struct Target {
    std::string executable;
    std::string file;
  };
  const std::vector<Target> targets = {
      {PLATEWISE_EXECUTABLE, "Platewise.ini"},
      {kCompanion, "Platewise.ini"},  // its [LOG] settings
      {kCompanion, "PlatewiseDatabase.ini"},
  };
  for (const Target& target : targets) {
    for (const auto& [what, bytes] : garbage) {
      SCOPED_TRACE(fs::path(target.executable).filename().string() + " " + target.file + ": " + what);
      TempHome home;
      MakeCertificate(home.Path);
      const fs::path file = home.Path / target.file;
      WriteWholeFile(file, bytes);
      const fs::path output = home.Path / "output";
      fs::create_directory(output);
      ProgramRun run({"--home", home.Path.string()}, output, target.executable);
      ASSERT_TRUE(run.Started());
      EXPECT_EQ(run.WaitForExit(), 1);
      EXPECT_NE(run.Stderr().find("start failed: The settings file \"" + file.string() + "\" is no ini file: "),
                std::string::npos)
          << run.Stderr();
      EXPECT_EQ(ReadWholeFile(file), bytes);
    }
  }
}

// A FIFO where a settings file belongs ends the start at once, naming the
// file: the check opens it without waiting for a writer. The start blocks the
// stop signals for the thread that waits for them before the check, so a
// program that waited here would end only by SIGKILL (the run's bound).
TEST(ProgramEntries, ASettingsFileThatIsAFifoStopsTheStartNamingTheFile) {
  struct Target {
    std::string executable;
    std::string file;
  };
  const std::vector<Target> targets = {
      {PLATEWISE_EXECUTABLE, "Platewise.ini"},
      {kCompanion, "Platewise.ini"},
      {kCompanion, "PlatewiseDatabase.ini"},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(fs::path(target.executable).filename().string() + " " + target.file);
    TempHome home;
    const fs::path file = home.Path / target.file;
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const fs::path output = home.Path / "output";
    fs::create_directory(output);
    ProgramRun run({"--home", home.Path.string()}, output, target.executable);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.WaitForExit(), 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find("start failed: Cannot read ini file \"" + file.string() +
                                "\": it is a named pipe (FIFO), not a regular file"),
              std::string::npos)
        << run.Stderr();
  }
}

TEST(ProgramEntries, APortOutOfRangeStopsTheBridgeNamingItsSettingAndFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[Server]\nHTTPPort=70000\nHTTPSPort=1\n", "[Server] HTTPPort 70000"},
      {"[Server]\nHTTPPort=1\nHTTPSPort=-1\n", "[Server] HTTPSPort -1"},
      {"[Server]\nHTTPPort=1\nHTTPSPort=2\n[Cortex]\nConnectionPort_HTTP=-5\nConnectionPort_HTTPS=3\n",
       "[Cortex] ConnectionPort_HTTP -5"},
  };
  for (const auto& [settings, named] : cases) {
    SCOPED_TRACE(named);
    TempHome home;
    const fs::path file = home.Path / "Platewise.ini";
    WriteWholeFile(file, settings);
    const fs::path output = home.Path / "output";
    fs::create_directory(output);
    ProgramRun run({"--home", home.Path.string()}, output);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.WaitForExit(), 1);
    EXPECT_NE(run.Stderr().find("Error loading Platewise: The " + named + " of " + file.string() +
                                " is not a TCP port (0 to 65535; 0: one the system picks)\n"),
              std::string::npos)
        << run.Stderr();
  }
}

TEST(ProgramEntries, APortOfZeroIsOneTheSystemPicksAndTheStartSaysWhich) {
  ProgramHome program;
  const fs::path file = program.Folder.Path / "Platewise.ini";
  std::string settings = ReadWholeFile(file);
  const std::string configured = "HTTPPort=" + std::to_string(program.HttpPort) + "\n";
  ASSERT_NE(settings.find(configured), std::string::npos) << settings;
  settings.replace(settings.find(configured), configured.size(), "HTTPPort=0\n");
  WriteWholeFile(file, settings);
  const std::uint16_t https = program.HttpsPort;
  const TempHome& home = program.Folder;
  const fs::path output = home.Path / "output";
  fs::create_directory(output);
  ProgramRun run({"--home", home.Path.string()}, output);
  ASSERT_TRUE(run.Started());
  // A script reads the port from the start's line.
  std::string out;
  std::smatch match;
  const std::regex line("platewise: listening on 0\\.0\\.0\\.0:([0-9]+) \\(HTTP, API\\)");
  ASSERT_TRUE(WaitFor([&] {
    out = run.Stdout();
    return std::regex_search(out, match, line);
  })) << run.Stdout() << run.Stderr();
  const int port = std::stoi(match[1].str());
  EXPECT_GT(port, 0);
  EXPECT_NE(port, https);
  // The API's commands are served there, those kept to the API's ports too.
  HttpClientRequest request;
  request.Url = "http://127.0.0.1:" + std::to_string(port) + "/Interfaces/ServicesData/SupportedServices";
  request.ResponseTimeout = 10s;
  EXPECT_EQ(SendHttpRequest(request).Status, 200);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0);
}

TEST(ProgramEntries, LoggingIntoAFolderThatIsNotThereIsSaidAtStart) {
  // A typo in LogPath, or the example settings run outside systemd: the log
  // was silently empty.
  RunningPlatewise platewise("[LOG]\nLogActivated=1\nLogPath=/nonexistent-platewise-logs/\n");
  EXPECT_TRUE(WaitFor([&] {
    return platewise.Run.Stderr().find("platewise: logging is on, but the log folder /nonexistent-platewise-logs/ "
                                       "cannot take files (No such file or directory): nothing is logged until it "
                                       "can; check [LOG] LogPath in Platewise.ini") != std::string::npos;
  })) << platewise.Run.Stderr();
  // A request's lines cannot be written either: said too, but not again within a minute.
  EXPECT_EQ(platewise.Get("/Interfaces/CreateAuthSession").Status, 200);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(platewise.Run.Stderr().find("cannot be opened"), std::string::npos) << platewise.Run.Stderr();
}

}  // namespace
