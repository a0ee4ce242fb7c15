// Runs the real platewise-keystore command on PEM files made by openssl and
// reads its bundles back with the servers' own key store and key manager.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/SSLKeyStore.h"
#include "platform/Registry.h"
#include "tests/e2e/VersionLine.h"
#include "tests/support/TempFolder.h"

// RunKeystore copies this process's environment into the child's.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using sentrova::core::TBytes;
using sentrova::core::TSSLKeyManager;
using sentrova::core::TSSLKeyStore;
using sentrova::testing::ReadWholeFile;
using sentrova::testing::TempFolder;
using sentrova::testing::WriteWholeFile;

// ExitCode stays -1 unless the child was spawned, waited for and ended by exiting rather than by a
// signal. Stdout and Stderr are read back from their files in every case.
struct CommandResult {
  int ExitCode = -1;
  std::string Stdout, Stderr;
};

// Runs the command to its end with its own registry folder, so the passphrase
// setting it reads comes from registryDir and no real hive is touched.
CommandResult RunKeystore(const std::vector<std::string>& arguments, const fs::path& registryDir,
                          const fs::path& outputDir) {
  // posix_spawn, unlike posix_spawnp, does no PATH search, so the first argument must be the
  // executable's full path.
  std::vector<std::string> all = {PLATEWISE_KEYSTORE_EXECUTABLE};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv holds pointers into the strings of all, so all must outlive the spawn and must not grow
  // after this loop. Growing it could move its strings and leave argv pointing at freed memory.
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  // Any inherited SENTROVA_REGISTRY_DIR is dropped and exactly one, naming registryDir, is
  // appended. The child then reads its settings from that folder whatever the test runner's
  // environment holds.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("SENTROVA_REGISTRY_DIR=")) environment.emplace_back(*entry);
  }
  environment.push_back("SENTROVA_REGISTRY_DIR=" + registryDir.string());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Output goes to files rather than pipes, so a child that writes a lot can never block on a full
  // pipe while this process waits for it. O_TRUNC empties them on each run, so one Output folder
  // serves every run of a test.
  const fs::path out = outputDir / "stdout.txt", err = outputDir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  CommandResult result;
  int status = 0;
  // waitpid is only called when the spawn succeeded, so a failed spawn leaves ExitCode at -1
  // instead of waiting on pid -1.
  if (error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  result.Stdout = ReadWholeFile(out);
  result.Stderr = ReadWholeFile(err);
  return result;
}

// The file's bytes as TBytes, for exact comparison with what the key store hands back.
TBytes FileBytes(const fs::path& path) {
  const std::string text = ReadWholeFile(path);
  return TBytes(text.begin(), text.end());
}

// Each test gets a fresh Home holding an openssl-made chain, with an empty registry folder and an
// output folder for the command's streams.
class KeyStoreCommand : public ::testing::Test {
protected:
  KeyStoreCommand() {
    fs::create_directories(Registry());
    fs::create_directories(Output());
    // A root that signs the server's certificate, as an operator's files are.
    const std::string dir = Home.Path.string();
    // The sequence is a self-signed P-256 root, then a P-256 server key and request for
    // CN=localhost, then the server certificate signed by that root. -nodes leaves both keys
    // unencrypted. root.key, server.csr and the serial file stay beside the three files the tests
    // pack.
    const std::string command =
        "cd '" + dir + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=root "
        "-keyout root.key -out SSLRootCert && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
        "-keyout SSLKey -out server.csr && "
        "openssl x509 -req -in server.csr -CA SSLRootCert -CAkey root.key -CAcreateserial -days 2 "
        "-out SSLCert";
    // Any openssl failure throws from the constructor, so the test fails before its body runs
    // instead of packing missing files.
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
  }

  // Nothing writes a hive here, so a command run with this folder has no passphrase setting, just
  // like the in-process reader below.
  fs::path Registry() const { return Home.Path / "registry"; }
  fs::path Output() const { return Home.Path / "output"; }
  fs::path Pem(const char* name) const { return Home.Path / name; }

  CommandResult Pack(const fs::path& out) {
    return RunKeystore({"pack", "--key", Pem("SSLKey").string(), "--cert", Pem("SSLCert").string(), "--root",
                        Pem("SSLRootCert").string(), "--out", out.string()},
                       Registry(), Output());
  }

  // Members are destroyed in reverse order, so Scope is released before Home deletes the folder.
  TempFolder Home;
  // The in-process reader uses the built-in passphrase, as a server with no
  // setting does.
  sentrova::platform::ScopedRegistryStore Scope{std::make_shared<sentrova::platform::MemoryRegistryStore>()};
};

TEST_F(KeyStoreCommand, PacksPemFilesThatTheServersKeyStoreReadsBack) {
  const fs::path server = Home.Path / "server";
  fs::create_directory(server);
  const fs::path bundle = server / "SSLCertificate.dcf";

  const CommandResult packed = Pack(bundle);
  ASSERT_EQ(packed.ExitCode, 0) << packed.Stderr;
  struct stat info {};
  ASSERT_EQ(::stat(bundle.c_str(), &info), 0);
  // The mask 07777 keeps only the permission and special bits, and the bundle must be readable and
  // writable by its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  TBytes key, cert, root;
  // The three parts must match the PEM files byte for byte, so packing stores the PEM text
  // unchanged.
  ASSERT_TRUE(TSSLKeyStore::ReadCertificateFileData(bundle.string(), key, cert, root));
  EXPECT_EQ(key, FileBytes(Pem("SSLKey")));
  EXPECT_EQ(cert, FileBytes(Pem("SSLCert")));
  EXPECT_EQ(root, FileBytes(Pem("SSLRootCert")));

  // The manager of a server folder holding only the bundle unpacks PEM files
  // that openssl loads and that still verify against the root.
  TempFolder temp;
  // The manager unpacks its PEM files under TEMP, as the check below shows, and TEMP is pointed at
  // a temp folder for that. The old value is restored, or the variable unset, afterwards.
  const char* oldTemp = std::getenv("TEMP");
  const std::string savedTemp = oldTemp ? oldTemp : "";
  ::setenv("TEMP", temp.Path.c_str(), 1);
  {
    // The manager lives only within this block, so it is gone before TEMP is restored.
    TSSLKeyManager manager(server.string());
    ASSERT_NE(manager.SSLKeyFile(), (server / "SSLKey").string());
    const std::string verify = "openssl pkey -noout -in '" + manager.SSLKeyFile() + "' && openssl verify -CAfile '" +
                               manager.SSLRootCertFile() + "' '" + manager.SSLCertFile() + "'";
    // openssl pkey proves the unpacked key parses; openssl verify proves the unpacked certificate
    // chains to the unpacked root.
    EXPECT_EQ(std::system((verify + " >/dev/null 2>&1").c_str()), 0);
  }
  if (oldTemp) ::setenv("TEMP", savedTemp.c_str(), 1);
  else ::unsetenv("TEMP");

  // check says that it reads, and prints nothing of the key.
  const CommandResult checked = RunKeystore({"check", bundle.string()}, Registry(), Output());
  EXPECT_EQ(checked.ExitCode, 0) << checked.Stderr;
  EXPECT_NE(checked.Stdout.find("reads"), std::string::npos) << checked.Stdout;
  // Only the base64 body lines of the key are searched for. The "-----" lines are the same in
  // every PEM key, so finding them would prove nothing.
  std::istringstream keyLines(ReadWholeFile(Pem("SSLKey")));
  for (std::string line; std::getline(keyLines, line);) {
    if (line.starts_with("-----")) continue;
    EXPECT_EQ((packed.Stdout + packed.Stderr + checked.Stdout + checked.Stderr).find(line), std::string::npos);
  }
}

TEST_F(KeyStoreCommand, UsesThePassphraseSettingOfTheRegistry) {
  // A hive of the command's registry folder names another passphrase.
  const fs::path otherRegistry = Home.Path / "other-registry";
  fs::create_directory(otherRegistry);
  // The in-memory store of the fixture names no passphrase, so only this hive differs between the
  // two registries.
  WriteWholeFile(otherRegistry / "hklm.ini", "[Software\\Sentrova\\Global\\Crypto]\nKeyStorePassphrase=sz:another\n");
  const fs::path bundle = Home.Path / "SSLCertificate.dcf";
  ASSERT_EQ(RunKeystore({"pack", "--key", Pem("SSLKey").string(), "--cert", Pem("SSLCert").string(), "--root",
                         Pem("SSLRootCert").string(), "--out", bundle.string()},
                        otherRegistry, Output())
                .ExitCode,
            0);

  TBytes key, cert, root;
  // Packed under another passphrase, the bundle fails for the in-process reader, and check fails
  // with 1 under the fixture's registry. check reads it only under the registry it was packed
  // with.
  EXPECT_FALSE(TSSLKeyStore::ReadCertificateFileData(bundle.string(), key, cert, root));
  EXPECT_EQ(RunKeystore({"check", bundle.string()}, Registry(), Output()).ExitCode, 1);
  EXPECT_EQ(RunKeystore({"check", bundle.string()}, otherRegistry, Output()).ExitCode, 0);
}

TEST_F(KeyStoreCommand, RefusesWhatWouldNotMakeAWorkingBundle) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    // An exit code of 2 marks a bad command line and 1 a failure on the files.
    int exitCode;
    // An empty err leaves the first line of standard error unchecked.
    std::string err = "";  // the first line of standard error, when the case names it
  };
  const fs::path out = Home.Path / "out.dcf";
  const std::string key = Pem("SSLKey").string(), cert = Pem("SSLCert").string(),
                    root = Pem("SSLRootCert").string();
  const std::vector<Case> cases = {
      {"no --out", {"pack", "--key", key, "--cert", cert, "--root", root}, 2},
      {"an option without its file", {"pack", "--key", key, "--cert", cert, "--root", root, "--out"}, 2},
      {"unknown command", {"unpack", out.string()}, 2},
      {"no command", {}, 2},
      {"--version with more", {"--version", "extra"}, 2,
       "platewise-keystore: unexpected argument \"extra\" after --version\n"},
      {"key and certificate swapped", {"pack", "--key", cert, "--cert", key, "--root", root, "--out", out.string()}, 1},
      {"missing key file",
       {"pack", "--key", (Home.Path / "none").string(), "--cert", cert, "--root", root, "--out", out.string()}, 1},
      // A file that exists but does not read is told apart from a wrong path.
      {"check of a plain PEM file",
       {"check", cert},
       1,
       "platewise-keystore: " + cert + " does not read: damaged, not version " +
           std::to_string(sentrova::core::kCertificateFileVersion) + ", or packed under another passphrase\n"},
      {"check of a folder",
       {"check", Home.Path.string()},
       1,
       "platewise-keystore: " + Home.Path.string() + " does not read: damaged, not version " +
           std::to_string(sentrova::core::kCertificateFileVersion) + ", or packed under another passphrase\n"},
      {"check of a missing file", {"check", out.string()}, 1, "platewise-keystore: " + out.string() + " does not exist\n"},
  };
  for (const Case& c : cases) {
    const CommandResult result = RunKeystore(c.arguments, Registry(), Output());
    EXPECT_EQ(result.ExitCode, c.exitCode) << c.what << ": " << result.Stderr;
    // Nothing may be written to out by any failing case, not even a partial bundle.
    EXPECT_FALSE(fs::exists(out)) << c.what;
    // Every error goes to standard error, named by the program; a bad command
    // line adds the usage text.
    EXPECT_EQ(result.Stdout, "") << c.what;
    EXPECT_TRUE(result.Stderr.starts_with("platewise-keystore: ")) << c.what << ": " << result.Stderr;
    // The usage text must appear exactly when the exit code is 2, so failures on files carry no
    // usage.
    EXPECT_EQ(result.Stderr.find("\nUsage: platewise-keystore ") != std::string::npos, c.exitCode == 2)
        << c.what << ": " << result.Stderr;
    if (!c.err.empty()) {
      // The first line is compared with its newline. If standard error had no newline, find gives
      // npos, npos + 1 wraps to 0, and the empty result fails the comparison.
      EXPECT_EQ(result.Stderr.substr(0, result.Stderr.find('\n') + 1), c.err) << c.what;
    }
  }
}

// The version line follows the servers' format, checked by the shared helper, and both spellings
// of help print usage to standard output and exit 0.
TEST_F(KeyStoreCommand, AnswersVersionAndHelpLikeTheServers) {
  const CommandResult version = RunKeystore({"--version"}, Registry(), Output());
  EXPECT_EQ(version.ExitCode, 0);
  sentrova::testing::ExpectVersionLine("platewise-keystore", version.Stdout);
  EXPECT_EQ(version.Stderr, "");

  for (const char* help : {"--help", "-h"}) {
    const CommandResult result = RunKeystore({help}, Registry(), Output());
    EXPECT_EQ(result.ExitCode, 0) << help;
    EXPECT_TRUE(result.Stdout.starts_with("Usage: platewise-keystore pack --key ")) << result.Stdout;
    EXPECT_NE(result.Stdout.find("  --version   print the version and exit\n"), std::string::npos) << result.Stdout;
    EXPECT_EQ(result.Stderr, "") << help;
  }
}

}  // namespace
