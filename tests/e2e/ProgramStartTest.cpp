// What an operator sees when the real programs start: where they listen, the
// warnings on standard error, the process's name as ps and pgrep show it, and
// the command line's own answers.

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/VersionLine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sentrova::testing;

// Resolved once, before any test runs, as the platewise-database that sits in the same build
// folder as platewise.
const std::string kStartCompanion = SiblingProgram("platewise-database");

// The lines a command prints on its standard output.
std::string CommandOutput(const std::string& command) {
  // Stays empty when popen fails. The command's exit status is not checked, so a command that
  // prints nothing and a command that fails look the same.
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // fread returns 0 at the end of the pipe, which ends the loop. Each pass appends only the
    // bytes actually read, never the whole 256-byte chunk.
    char chunk[256];
    while (const std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, read);
    ::pclose(pipe);
  }
  return output;
}

// /proc/<pid>/comm holds the kernel's name for the main thread followed by a newline, which is why
// callers compare against names ending in "\n".
std::string KernelName(pid_t pid) { return ReadWholeFile("/proc/" + std::to_string(pid) + "/comm"); }

// A companion home with a development certificate and its port.
std::uint16_t PrepareCompanionHome(const fs::path& home, const std::string& connectionSettings) {
  // The chosen port goes into the companion's settings and is returned, so the caller can wait
  // until something listens on it.
  const std::uint16_t port = FreeTcpPort();
  const std::string command =
      std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" + home.string() + "' >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("dev-cert.sh failed");
  // connectionSettings are appended after ListenPort, inside the same [Connection] section.
  WriteWholeFile(home / "PlatewiseDatabase.ini",
                 "[Connection]\nListenPort=" + std::to_string(port) + "\n" + connectionSettings);
  return port;
}

// Each case starts platewise, waits until it serves, and stops it with SIGTERM. Only then are
// stdout and stderr checked, so the output read is what the program wrote during a full start and
// clean stop.
TEST(PlatewiseStart, TellsWhereItListensAndWarnsWhileTheBuiltInPasswordIsInEffect) {
  struct Case {
    const char* settings;
    // An empty warning makes the case require that stderr contains no "warning" at all.
    std::string warning;  // after "platewise: warning: ", up to the settings file; empty: none
    std::string setting;  // what to set
  };
  // Three cases: no [Authentication] section, a user name with no password, and a user name with
  // its own password. Only the last one must start without a warning.
  for (const auto& c : std::vector<Case>{
           {"", "the built-in account (XPAAE / xpaae) is in effect, so anyone who knows it",
            "set [Authentication] UserName and Password in "},
           // The built-in password in effect, for the user configured.
           {"[Authentication]\nUserName=operador\n",
            "the account in effect is the user \"operador\" with the built-in password (xpaae), so anyone who "
            "knows that user name",
            "set a password of your own as [Authentication] Password in "},
           {"[Authentication]\nUserName=operador\nPassword=s3nha\n", "", ""},
       }) {
    SCOPED_TRACE(c.settings);
    ProgramHome home(c.settings);
    ProgramRun run(home.Arguments(), home.Folder.Path);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return Listening(home.HttpPort) && Listening(home.HttpsPort); })) << run.Stderr();
    run.Signal(SIGTERM);
    // Exit code 0 here shows that SIGTERM is handled as an orderly stop, not as a death by signal,
    // which WaitForExit would report as -1.
    ASSERT_EQ(run.WaitForExit(), 0) << run.Stderr();

    // Appending an empty element adds a trailing separator, so "/tmp/h" becomes "/tmp/h/". That
    // makes folder + "Platewise.ini" the full settings path the program prints.
    const std::string folder = (home.Folder.Path / "").string();
    const std::string out = run.Stdout();
    EXPECT_NE(out.find("platewise: program folder " + folder + " (settings in " + folder + "Platewise.ini)\n"),
              std::string::npos)
        << out;
    // Each of the four ports is searched for on its own, so the order of these entries does not
    // need to match the order of the printed lines.
    for (const auto& [port, what] : std::vector<std::pair<std::uint16_t, std::string>>{
             {home.HttpPort, "HTTP, API"},
             {home.HttpsPort, "HTTPS, API"},
             {home.GatewayHttpsPort, "HTTPS, gateway callbacks"},
             {home.GatewayHttpPort, "HTTP, gateway callbacks"},
         }) {
      EXPECT_NE(out.find("platewise: listening on 0.0.0.0:" + std::to_string(port) + " (" + what + ")\n"),
                std::string::npos)
          << out;
    }
    if (c.warning.empty()) {
      // This matches any "warning" substring anywhere on stderr, not only the "platewise: warning:
      // " prefix.
      EXPECT_EQ(run.Stderr().find("warning"), std::string::npos) << run.Stderr();
    } else {
      EXPECT_NE(run.Stderr().find("platewise: warning: " + c.warning), std::string::npos) << run.Stderr();
      // The second line of the warning must end with the advice text followed by the settings
      // file's full path.
      EXPECT_NE(run.Stderr().find(c.setting + folder + "Platewise.ini\n"), std::string::npos) << run.Stderr();
    }
  }
}

TEST(PlatewiseStart, KeepsItsProgramNameForPsAndPgrep) {
  // The main thread names itself for the program's own use; the kernel's name
  // of the main thread is the process's name, which must stay the program's.
  ProgramHome home;
  ProgramRun run(home.Arguments(), home.Folder.Path);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(WaitFor([&] { return Listening(home.HttpPort) && Listening(home.HttpsPort); })) << run.Stderr();
  // The process name must be exactly "platewise" even though the main thread renames itself for
  // the program's own use.
  EXPECT_EQ(KernelName(run.ProcessId()), "platewise\n");
  // pgrep -x matches whole process names only and prints one pid per line.
  const std::string found = CommandOutput("pgrep -x platewise");
  // Prefixing a newline lets the first pid match the same "\n<pid>\n" pattern as the others. For
  // example, "1234\n" becomes "\n1234\n", which contains "\n1234\n".
  EXPECT_NE(("\n" + found).find("\n" + std::to_string(run.ProcessId()) + "\n"), std::string::npos) << found;
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
}

// Settings for a start on free ports; the port a started program answers on.
std::uint16_t WriteBridgeSettings(const fs::path& home) {
  // Only the HTTP API port is returned. The HTTPS port and the gateway ports are free ports that
  // no caller waits on.
  const std::uint16_t port = FreeTcpPort();
  std::string settings = "[Server]\nHTTPPort=" + std::to_string(port) +
                         "\nHTTPSPort=" + std::to_string(FreeTcpPort()) + "\n";
  // Built once, so all four gateway sections share one HTTP and one HTTPS callback port.
  const std::string gatewayPorts = "ConnectionPort_HTTP=" + std::to_string(FreeTcpPort()) +
                                   "\nConnectionPort_HTTPS=" + std::to_string(FreeTcpPort()) + "\n";
  for (const char* section : {"Cortex", "MuralhaPaulista", "MuralhaPaulistaV1_3", "ReceitaFederal"}) {
    settings += std::string("[") + section + "]\n" + gatewayPorts;
  }
  WriteWholeFile(home / "Platewise.ini", settings);
  return port;
}

std::uint16_t WriteCompanionSettings(const fs::path& home) {
  const std::uint16_t port = FreeTcpPort();
  WriteWholeFile(home / "PlatewiseDatabase.ini",
                 "[Connection]\nListenPort=" + std::to_string(port) + "\nListenAddress=127.0.0.1\n");
  return port;
}

// Each program is copied into a fresh bin folder and given a home with settings but no
// certificate. It must then fail to start and point to dev-cert.sh.
TEST(PlatewiseStart, WithoutACertificateEachProgramNamesTheScriptThatMakesOne) {
  // Copies of the programs in a folder of their own: the certificate is also
  // looked for beside the executable, and the build's folder may hold one.
  struct Case {
    const char* program;
    std::string executable;
    std::function<void(const fs::path& home)> prepare;
  };
  const std::vector<Case> cases = {
      {"platewise", PLATEWISE_EXECUTABLE, [](const fs::path& home) { WriteBridgeSettings(home); }},
      {"platewise-database", kStartCompanion, [](const fs::path& home) { WriteCompanionSettings(home); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempHome folder;
    const fs::path bin = folder.Path / "bin";
    const fs::path home = folder.Path / "home";
    fs::create_directories(bin);
    fs::create_directories(home);
    // The folder is new for each case, so copy_file finds no existing file of that name.
    fs::copy_file(c.executable, bin / c.program);
    // The companion starts its database workers from the program beside it.
    const fs::path worker = fs::path(c.executable).parent_path() / "platewise-database-worker";
    // Only the companion also needs the worker executable copied beside it.
    if (std::string_view(c.program) == "platewise-database") fs::copy_file(worker, bin / worker.filename());
    c.prepare(home);

    ProgramRun run({"--home", home.string()}, folder.Path, (bin / c.program).string());
    ASSERT_TRUE(run.Started());
    // Exit code 1 is a failed start, unlike the 2 that the command-line tests expect for bad
    // arguments.
    EXPECT_EQ(run.WaitForExit(), 1) << run.Stderr();
    const std::string where = (home / "").string();
    EXPECT_NE(run.Stderr().find(std::string(c.program) + ": start failed: "), std::string::npos) << run.Stderr();
    EXPECT_NE(run.Stderr().find("(no certificate in " + where + ": make a development one with scripts/dev-cert.sh " +
                                where + " (installed as share/platewise/dev-cert.sh), or see \"Certificates\" in "
                                        "README.md)\n"),
              std::string::npos)
        << run.Stderr();
  }
}

TEST(PlatewiseStart, AKeyStoreThatCannotBeReadIsReportedAsSuchNamingIt) {
  // A key store that is no key store: damaged, or packed under another
  // machine's passphrase, which reads the same.
  const std::string unreadable =
      "could not be read: it does not decipher into a key store: the file is damaged, or it was packed under "
      "another passphrase than this machine's KeyStorePassphrase setting";
  for (const auto& [program, executable] : std::vector<std::pair<std::string, std::string>>{
           {"platewise", PLATEWISE_EXECUTABLE}, {"platewise-database", kStartCompanion}}) {
    // Each program is run twice: once with a damaged key store alone, and once with the plain
    // development certificate files beside it.
    for (const bool plainFiles : {false, true}) {
      SCOPED_TRACE(program + (plainFiles ? " beside plain files" : " alone"));
      TempHome home;
      if (plainFiles) {
        const std::string command = std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" +
                                    home.Path.string() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
      }
      const fs::path keyStore = home.Path / "SSLCertificate.dcf";
      // 1500 'x' bytes stand in a file with the key store's name that does not decipher into a key
      // store.
      WriteWholeFile(keyStore, std::string(1500, 'x'));
      const std::uint16_t port =
          program == "platewise" ? WriteBridgeSettings(home.Path) : WriteCompanionSettings(home.Path);
      // Captured stdout and stderr go into a subfolder rather than into the home itself.
      const fs::path output = home.Path / "output";
      fs::create_directory(output);

      ProgramRun run({"--home", home.Path.string()}, output, executable);
      ASSERT_TRUE(run.Started());
      const std::string named = "the key store \"" + keyStore.string() + "\" " + unreadable;
      // With plain files present the program must serve and only warn. Without them the start must
      // fail, naming the key store as unreadable rather than reporting a missing certificate file.
      if (plainFiles) {
        // The plain files serve, and the start says why the key store does not.
        ASSERT_TRUE(WaitFor([&] { return Listening(port); })) << run.Stderr();
        run.Signal(SIGTERM);
        EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
        EXPECT_NE(run.Stderr().find(program + ": warning: " + named + "; the plain files beside it are used instead\n"),
                  std::string::npos)
            << run.Stderr();
      } else {
        // Not "the certificate file SSLCert does not exist".
        EXPECT_EQ(run.WaitForExit(), 1) << run.Stderr();
        EXPECT_NE(run.Stderr().find(program + ": start failed: " + named +
                                    "; without it, the plain files beside it were tried: "),
                  std::string::npos)
            << run.Stderr();
      }
    }
  }
}

TEST(ProgramCommandLine, VersionHelpAndAHomeWithoutAFolder) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // the whole standard output, or a part of it for --help
    std::string err;  // a part of the standard error
  };
  for (const auto& [program, executable] : std::vector<std::pair<std::string, std::string>>{
           {"platewise", PLATEWISE_EXECUTABLE}, {"platewise-database", kStartCompanion}}) {
    const std::vector<Case> cases = {
        {{"--version"}, 0, "", ""},
        {{"--version", "extra"}, 2, "", program + ": unexpected argument \"extra\" after --version\n"},
        {{"--version", "--help"}, 2, "", program + ": unexpected argument \"--help\" after --version\n"},
        {{"--help"}, 0, "  --version   print the version and exit\n", ""},
        {{"--home"}, 2, "", program + ": --home needs a folder: --home DIR\n"},
        {{"--home="}, 2, "", program + ": --home needs a folder: --home=DIR\n"},
        {{"--home", ""}, 2, "", program + ": --home needs a folder: --home DIR\n"},
    };
    for (const auto& c : cases) {
      // The trace label shows the program and at most its first two arguments, which covers every
      // case here.
      SCOPED_TRACE(program + " " + c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
      TempHome output;
      ProgramRun run(c.arguments, output.Path, executable);
      ASSERT_TRUE(run.Started());
      EXPECT_EQ(run.WaitForExit(), c.exitCode) << run.Stderr();
      // Only a bare --version has its output checked by ExpectVersionLine. The two --version cases
      // with extra arguments fall through to the exit-code-2 branch.
      if (c.arguments == std::vector<std::string>{"--version"}) {
        ExpectVersionLine(program, run.Stdout());
      } else if (c.exitCode == 2) {
        // Every usage error must leave standard output completely empty.
        EXPECT_EQ(run.Stdout(), "");
      } else {
        EXPECT_NE(run.Stdout().find(c.out), std::string::npos) << run.Stdout();
      }
      // Where err is empty, find("") returns 0, so this check always passes for those cases.
      EXPECT_NE(run.Stderr().find(c.err), std::string::npos) << run.Stderr();
    }
  }
}

TEST(PlatewiseDatabaseStart, TellsWhereItListensAndWarnsWhileAnyoneMayRunSql) {
  struct Case {
    std::string settings;
    std::string address;
    bool warned;
  };
  for (const auto& c : std::vector<Case>{{"", "0.0.0.0", true}, {"ListenAddress=127.0.0.1\n", "127.0.0.1", false}}) {
    SCOPED_TRACE(c.address);
    TempHome home;
    const std::uint16_t port = PrepareCompanionHome(home.Path, c.settings);
    ProgramRun run({"--home", home.Path.string()}, home.Path, kStartCompanion);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return Listening(port); })) << run.Stderr();
    // The kernel keeps 15 bytes of the program's name.
    EXPECT_EQ(KernelName(run.ProcessId()), "platewise-datab\n");
    run.Signal(SIGTERM);
    ASSERT_EQ(run.WaitForExit(), 0) << run.Stderr();

    const std::string folder = (home.Path / "").string();
    EXPECT_NE(run.Stdout().find("platewise-database: listening on " + c.address + ":" + std::to_string(port) +
                                " (HTTPS, /PlatewiseDatabase/QueryLPR and TestConnection)\n"),
              std::string::npos)
        << run.Stdout();
    // The warning names the port and ends with the companion's settings file path, built with the
    // trailing-separator folder.
    const std::string warning = "platewise-database: warning: anyone who reaches port " + std::to_string(port) +
                                " runs SQL with the data sources' stored log-ins; set [Connection] ListenAddress or "
                                "ClientCaFile in " + folder + "PlatewiseDatabase.ini\n";
    // Comparing presence to c.warned checks both that the warning appears where expected and that
    // it is absent where it should be.
    EXPECT_EQ(run.Stderr().find(warning) != std::string::npos, c.warned) << run.Stderr();
  }
}

}  // namespace
