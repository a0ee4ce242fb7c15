/*
 * Tests for TConfig, which reads the settings file Platewise.ini from the program folder. The
 * fixture points that folder at a fresh temporary folder for each test. TearDown puts back the
 * server globals that ReadServerSettings overwrites. The tests cover several behaviours: the file
 * of defaults written on first use, per-key defaults and clamps, the refusal of files that are not
 * settings, and warnings for retired keys. They also cover the generation counter, which moves
 * only when the bytes change, the last good settings surviving a spoiled file, concurrent readers
 * and writers, and TRequestsSettings.
 */
#include "bridge/shared/PlatewiseServerTypes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shared/BridgeSharedRoutines.h"
#include "bridge/shared/PlatewiseLog.h"
#include "core/StartupRoutines.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::ReadWholeFile;
using sentrova::testing::TempFolder;
using sentrova::testing::WriteWholeFile;

// The exact text expected when no file exists: every section in a fixed order. The '=' count at
// the end of the first test finds 23 keys. The server ports here come from the globals that
// TearDown restores.
const char* const freshFile =
    "[Server]\nHTTPPort=8632\nHTTPSPort=8432\n\n"
    "[Requests]\nTimeout=10000\n\n"
    "[Cortex]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n\n"
    "[MuralhaPaulista]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n\n"
    "[MuralhaPaulistaV1_3]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n"
    "WebAPIConfigAddress=127.0.0.1\nFileSizeMaxMB=15000\nFileDeleteOnError=1\n\n"
    "[ReceitaFederal]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n\n"
    "[ONE]\nWaitTimeout=15000\n\n"
    "[LOG]\nLogActivated=0\nLogPath=\nLogImage=0\nLogResultData=0\n";

class TConfigTest : public ::testing::Test {
protected:
  void SetUp() override { platform::SetProgramFolder(Home.Path.string()); }
  // These three globals outlive each test. Resetting them to the values in freshFile keeps a file
  // written by a later test equal to freshFile.
  void TearDown() override {
    platform::ResetProgramFolder();
    ServerHTTPPort = 8632;
    ServerHTTPSPort = 8432;
    RequestsTimeout = 10000;
  }
  std::filesystem::path File() const { return Home.Path / "Platewise.ini"; }

  TempFolder Home;
};

// The first read in an empty folder creates the file and then reads from it. LogActivated is 0 and
// not the 99 passed as a fallback, so the value comes from the written file.
TEST_F(TConfigTest, AMissingFileIsWrittenWithEveryDefaultInOrderForTheOwnerOnly) {
  EXPECT_EQ(TConfig::FileName(), File().string());
  EXPECT_EQ(TConfig::ReadInteger("LOG", "LogActivated", 99), 0);
  EXPECT_EQ(ReadWholeFile(File()), freshFile);
  struct stat info {};
  ASSERT_EQ(::stat(File().c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits. Only the owner's read and write may remain.
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "the file holds the account's password";

  // Each key line holds exactly one '=' and no value contains one, so counting '=' counts the
  // keys.
  int keys = 0;
  for (char c : std::string(freshFile)) keys += c == '=' ? 1 : 0;
  EXPECT_EQ(keys, 23);
}

TEST_F(TConfigTest, ReadersApplyTheirDefaultsAndClamps) {
  struct Case {
    const char* file;  // contents before the read; empty: the fresh file of defaults
    TConfigIntegerKey key;
    std::int32_t expected;
  };
  // Examples of the rules: WaitTimeout 5 becomes 10, 999999 becomes 300000, and "abc" falls back
  // to 15000. The MuralhaPaulistaV1_3 timeout caps at 30000 and also defaults to 30000 when
  // missing, yet the fresh file's 15000 wins when that file is written. Section and key names
  // match in any case. The "Alerta Brasil" and "Spike Bridge" sections are found under those
  // spaced names; "AlertaBrasil" falls back to 15000. SpikeBridge DeleteFiles clamps to 0..1.
  const std::vector<Case> cases = {
      {"[Cortex]\nWaitTimeout=5\n", ConfigKeys::CortexWaitTimeout, 10},
      {"[Cortex]\nWaitTimeout=999999\n", ConfigKeys::CortexWaitTimeout, 300000},
      {"[Cortex]\nWaitTimeout=abc\n", ConfigKeys::CortexWaitTimeout, 15000},
      {"[MuralhaPaulistaV1_3]\nWaitTimeout=60000\n", ConfigKeys::MuralhaPaulistaV1_3WaitTimeout, 30000},
      {"[Other]\nX=1\n", ConfigKeys::MuralhaPaulistaV1_3WaitTimeout, 30000},  // missing key
      {"", ConfigKeys::MuralhaPaulistaV1_3WaitTimeout, 15000},  // the fresh file holds 15000
      {"[Alerta Brasil]\nWaitTimeout=20\n", ConfigKeys::AlertaBrasilWaitTimeout, 20},
      {"[AlertaBrasil]\nWaitTimeout=20\n", ConfigKeys::AlertaBrasilWaitTimeout, 15000},  // needs the space
      {"[Spike Bridge]\nWaitTimeout=1\n", ConfigKeys::SpikeBridgeWaitTimeout, 10},
      {"[SpikeBridge]\nDeleteFiles=7\n", ConfigKeys::SpikeBridgeDeleteFiles, 1},
      {"[SpikeBridge]\nDeleteFiles=-3\n", ConfigKeys::SpikeBridgeDeleteFiles, 0},
      {"[Requests]\nTimeout=5\n", ConfigKeys::AbsherRequestsTimeout, 10},
      {"[Requests]\nTimeout=40000\n", ConfigKeys::AbsherRequestsTimeout, 30000},
      {"", ConfigKeys::MuralhaPaulistaV1_3FileSizeMaxMB, 15000},  // the fresh file's value
      {"[MuralhaPaulistaV1_3]\nFileSizeMaxMB=2929\nFileSizeMax=1\n", ConfigKeys::MuralhaPaulistaV1_3FileSizeMaxMB, 2929},
      {"[cortex]\nconnectionport_https=9443\n", ConfigKeys::CortexPortHTTPS, 9443},
      {"[LOG]\nLogActivated=2\n", ConfigKeys::LogActivated, 2},
      {"[LOG]\nLogActivated= 1 \n", ConfigKeys::LogActivated, 1},
      // Read, never written: the fresh file has neither.
      {"", ConfigKeys::LogMaxFilesPerDay, 100},
      {"[LOG]\nMaxFilesPerDay=-1\n", ConfigKeys::LogMaxFilesPerDay, 0},
      {"", ConfigKeys::LogMaxMBPerDay, 32768},
      {"[LOG]\nMaxMBPerDay=-1\n", ConfigKeys::LogMaxMBPerDay, 0},
      {"", ConfigKeys::LogMinFreeMB, 256},
      {"[LOG]\nMinFreeMB=99999999\n", ConfigKeys::LogMinFreeMB, 16777216},
      {"", ConfigKeys::AuthenticationMaxSessions, 10000},
      {"[Authentication]\nMaxSessions=0\n", ConfigKeys::AuthenticationMaxSessions, 1},
      {"[Authentication]\nMaxSessions=99999999\n", ConfigKeys::AuthenticationMaxSessions, 1000000},
  };
  // Each case in a folder of its own: a folder's settings, once read, outlive a deleted file.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A separate folder keeps one case's cached settings from answering the next case's read.
    const auto& c = cases[i];
    const std::filesystem::path folder = Home.Path / std::to_string(i);
    std::filesystem::create_directory(folder);
    platform::SetProgramFolder(folder.string());
    // An empty text writes nothing, so the read itself creates the fresh file of defaults.
    if (*c.file) WriteWholeFile(folder / "Platewise.ini", c.file);
    // The failure message names the case by its file text and key.
    EXPECT_EQ(TConfig::Read(c.key), c.expected) << c.file << c.key.Section << "/" << c.key.Key;
  }
}

// EnsureFile must throw EIniFileError with both the file's path and the problem in its message. It
// must leave a refused file byte for byte as it was, never replacing it with defaults.
TEST_F(TConfigTest, AtStartAFileThatIsNoSettingsIsRefusedNamingItAndATextFileIsRead) {
  struct Case {
    std::string bytes;
    const char* problem;  // empty: the file is read
  };
  const std::vector<Case> cases = {
      {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), "NUL bytes"},
      {std::string("[\0S\0e\0r\0v\0e\0r\0]\0", 16), "NUL bytes"},  // UTF-16
      {"\x01\x02garbage\x03\n[Server]\n", "control characters"},
      {"this is not\nan ini file\n", "no [section] line"},
      {"HTTPPort=9000\n", "no [section] line"},  // a key outside any section is never read
      {"", ""},                                      // every key at its default
      {"; comments only\n# and this\n\n", ""},
      {"\xEF\xBB\xBF[Server]\r\nHTTPPort=9000\r\n\x1A", ""},  // BOM, CRLF, old end-of-file mark
      {"[LOG]\nLogPath=C:\\Log\xE7\xE3o\\\n", ""},  // Windows-1252 text
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::filesystem::path folder = Home.Path / std::to_string(i);
    std::filesystem::create_directory(folder);
    platform::SetProgramFolder(folder.string());
    WriteWholeFile(folder / "Platewise.ini", cases[i].bytes);
    // An empty problem marks a file that must be accepted.
    if (*cases[i].problem == '\0') {
      EXPECT_NO_THROW(TConfig::EnsureFile()) << i;
      continue;
    }
    try {
      TConfig::EnsureFile();
      // Reached only when EnsureFile returned instead of throwing.
      ADD_FAILURE() << "case " << i << " started";
    } catch (const platform::EIniFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find((folder / "Platewise.ini").string()), std::string::npos) << message;
      EXPECT_NE(message.find(cases[i].problem), std::string::npos) << message;
    }
    EXPECT_EQ(ReadWholeFile(folder / "Platewise.ini"), cases[i].bytes) << "the file is left as it was";
  }
}

// String keys return the value with surrounding spaces trimmed. A port key read as text gives
// "8091". LogPath, missing here because there is no [LOG] section, reads as empty.
TEST_F(TConfigTest, StringKeysReadTheirText) {
  WriteWholeFile(File(), "[MuralhaPaulistaV1_3]\nConnectionPort_HTTP=8091\nWebAPIConfigAddress= 10.1.2.3 \n");
  EXPECT_EQ(TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3LinkPort), "8091");
  EXPECT_EQ(TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3WebAPIConfigAddress), "10.1.2.3");
  EXPECT_EQ(TConfig::Read(ConfigKeys::LogPath), "");
}

// A file with only current keys gives no warnings. Each retired key gets one line in a fixed form:
// the section, the key in its canonical case (memoryceilingmb becomes MemoryCeilingMB), its value,
// the file's path, and what replaces it. Here the lines come in file order.
TEST_F(TConfigTest, SettingsNoLongerReadAreNamedWithWhatStandsInTheirPlace) {
  WriteWholeFile(File(), "[Server]\nHTTPPort=9632\n");
  EXPECT_TRUE(TConfig::RetiredSettingWarnings().empty());
  WriteWholeFile(File(), "[Server]\nmemoryceilingmb=512\n[Requests]\nDatabaseCallsPerSession=8\nTimeout=10000\n");
  const auto lines = TConfig::RetiredSettingWarnings();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[Server] MemoryCeilingMB=512 in " + File().string() +
                          " is no longer read: the program's memory is bounded by its unit (MemoryMax) alone; it "
                          "counts its allocations no more");
  EXPECT_TRUE(lines[1].starts_with("[Requests] DatabaseCallsPerSession=8 in " + File().string() +
                                   " is no longer read: [Requests] DatabaseConnections bounds"))
      << lines[1];
}

// Only values that parse as integers reach the atomics. HTTPSPort "x" and Timeout "abc" leave the
// 8432 and 10000 set by TearDown.
TEST_F(TConfigTest, ServerSettingsKeepTheirCurrentValueWhenNotIntegers) {
  WriteWholeFile(File(), "[Server]\nHTTPPort=9632\nHTTPSPort=x\n[Requests]\nTimeout=abc\n");
  TConfig::ReadServerSettings();
  EXPECT_EQ(ServerHTTPPort.load(), 9632);
  EXPECT_EQ(ServerHTTPSPort.load(), 8432);
  EXPECT_EQ(RequestsTimeout.load(), 10000);
}

// The ports that ReadServerSettings stored, 9000 and 9001, replace the defaults in a file of
// defaults written later for another folder.
TEST_F(TConfigTest, AFreshFileCarriesThePortsReadAtStart) {
  WriteWholeFile(File(), "[Server]\nHTTPPort=9000\nHTTPSPort=9001\n");
  TConfig::ReadServerSettings();

  const std::filesystem::path other = Home.Path / "other";
  std::filesystem::create_directory(other);
  platform::SetProgramFolder(other.string());
  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexWaitTimeout), 15000);
  const std::string text = ReadWholeFile(other / "Platewise.ini");
  EXPECT_NE(text.find("[Server]\nHTTPPort=9000\nHTTPSPort=9001\n"), std::string::npos) << text;
}

// Generation counts parses of new content. Repeated reads of an unchanged file must leave it as it
// is.
TEST_F(TConfigTest, ChangesAreSeenAtTheNextReadAndOnlyChangesMakeANewGeneration) {
  TConfig::EnsureFile();
  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexPortHTTP), 8091);
  const std::uint64_t fresh = TConfig::Generation();
  for (int i = 0; i < 5; ++i) TConfig::Read(ConfigKeys::CortexPortHTTP);
  EXPECT_EQ(TConfig::Generation(), fresh) << "reads without a change parse nothing new";

  // Rewritten in place at once, with texts of one size: the file's times may
  // not tell these apart, its bytes do.
  std::uint64_t last = fresh;
  // The last port, 8192, repeats an earlier value. It still differs from the text just before it,
  // so it must raise the generation too.
  for (int port : {8191, 8192, 8193, 8192}) {
    WriteWholeFile(File(), "[Cortex]\nConnectionPort_HTTP=" + std::to_string(port) + "\n");
    EXPECT_EQ(TConfig::Read(ConfigKeys::CortexPortHTTP), port);
    const std::uint64_t now = TConfig::Generation();
    EXPECT_GT(now, last) << port;
    last = now;
  }

  // The same bytes written anew (a new file, new times) are no change.
  ASSERT_TRUE(platform::ReplaceFileContents(File().string(), "[Cortex]\nConnectionPort_HTTP=8192\n", 0600));
  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexPortHTTP), 8192);
  EXPECT_EQ(TConfig::Generation(), last);
}

// Each way of spoiling the file must keep the last value read, keep the generation, and log once
// when the trouble starts and once when the file reads again.
TEST_F(TConfigTest, TheLastGoodSettingsOutliveAFileThatIsGoneOrGarbled) {
  TPlatewiseLogSettings log;
  log.Activated = 1;
  log.LogPath = (Home.Path / "log-").string();
  TPlatewiseLog::Create(std::move(log));
  // As the programs start: the shared entry sends the settings' trouble to the log.
  core::ClearStartupRegistry();
  RegisterBridgeSharedRoutines();
  // Running the registered startup routines connects the settings' messages to the log created
  // above. The test requires a result of 0.
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);

  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"deleted", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
      {"emptied", [](const std::filesystem::path& file) { WriteWholeFile(file, ""); }},
      {"not text", [](const std::filesystem::path& file) { WriteWholeFile(file, std::string("\0\0[Cortex]\0", 11)); }},
      {"no section", [](const std::filesystem::path& file) { WriteWholeFile(file, "WaitTimeout=20\n"); }},
      {"a folder", [](const std::filesystem::path& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       }},
  };
  int port = 9100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all also clears the folder left where the file belongs by the "a folder" case.
    std::filesystem::remove_all(File());
    // The pre-increment gives each case its own value, 9101 to 9105, so a value left from an
    // earlier case cannot pass.
    WriteWholeFile(File(), "[Cortex]\nWaitTimeout=" + std::to_string(++port) + "\n");
    ASSERT_EQ(TConfig::Read(ConfigKeys::CortexWaitTimeout), port);
    const std::uint64_t generation = TConfig::Generation();

    c.spoil(File());
    // Three reads during one episode must all return the old value. The log count below allows
    // only one line per episode.
    for (int read = 0; read < 3; ++read) EXPECT_EQ(TConfig::Read(ConfigKeys::CortexWaitTimeout), port);
    EXPECT_EQ(TConfig::Generation(), generation);
    if (std::string(c.what) == "deleted") {
      // Once settings have been read, a deleted file stays deleted. Only a folder never read
      // before gets a file of defaults.
      EXPECT_FALSE(std::filesystem::exists(File())) << "nothing writes it back";
    }
  }
  std::filesystem::remove_all(File());
  // A good file ends the last episode, so every case gets its own "reads again" line.
  WriteWholeFile(File(), "[Cortex]\nWaitTimeout=20000\n");
  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexWaitTimeout), 20000);

  // One line when each episode begins, one when the file reads again.
  EXPECT_EQ(core::RunFinalizationProcs(nullptr), 0u);
  core::ClearStartupRegistry();
  // The settings' log is detached before the log itself is freed.
  SetSettingsLog(nullptr);
  TPlatewiseLog::Free();
  std::string text;
  // The log's file names begin with LogPath followed by "Platewise_Server_". All such files are
  // read together.
  for (const auto& entry : std::filesystem::directory_iterator(Home.Path)) {
    if (entry.path().filename().string().starts_with("log-Platewise_Server_")) text += ReadWholeFile(entry.path());
  }
  const auto count = [&text](const std::string& what) {
    std::size_t found = 0;
    // Searching again from at + 1 counts every occurrence, including overlapping ones.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
  };
  // There are five cases, so five lines each: one for each start of trouble and one for each
  // recovery.
  EXPECT_EQ(count("; the settings read last stay in force\r\n"), cases.size()) << text;
  EXPECT_EQ(count("\" reads again\r\n"), cases.size()) << text;
  // The folder case must name its cause in the message.
  EXPECT_NE(text.find(": Cannot read ini file \"" + File().string() + "\": it is a folder; "), std::string::npos)
      << text;
}

// Eight threads each read 50 times while no file exists. Every read must see the default 15000,
// and the file must end up exactly freshFile, never doubled or interleaved.
TEST_F(TConfigTest, ThreadsReadingAMissingFileAtOnceWriteItOnceAndWhole) {
  std::vector<std::thread> readers;
  std::atomic<int> wrongValues{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        if (TConfig::Read(ConfigKeys::CortexWaitTimeout) != 15000) ++wrongValues;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrongValues.load(), 0);
  EXPECT_EQ(ReadWholeFile(File()), freshFile);
}

// While the file is replaced 100 times, readers must see only 20000 or 25000, never a mixture or a
// default. The generation each reader sees must never move backwards.
TEST_F(TConfigTest, ReadersSeeOneWholeVersionWhileTheFileIsRewritten) {
  const auto version = [](int timeout) { return "[Cortex]\nWaitTimeout=" + std::to_string(timeout) + "\n"; };
  WriteWholeFile(File(), version(20000));
  TConfig::EnsureFile();

  std::atomic<bool> writing{true};
  std::atomic<int> wrongValues{0}, generationsBackwards{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      std::uint64_t last = 0;
      while (writing) {
        const std::uint64_t generation = TConfig::Generation();
        if (generation < last) ++generationsBackwards;
        last = generation;
        const std::int32_t value = TConfig::Read(ConfigKeys::CortexWaitTimeout);
        if (value != 20000 && value != 25000) ++wrongValues;
      }
    });
  }
  // Written as an operator's tools and IniFile do: a whole new file renamed into place.
  for (int round = 0; round < 100; ++round) {
    // Even rounds write 25000 and odd rounds write 20000. The last round, 99, leaves 20000, as the
    // final check expects.
    ASSERT_TRUE(platform::ReplaceFileContents(File().string(), version(round % 2 ? 20000 : 25000), 0600));
  }
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrongValues.load(), 0);
  EXPECT_EQ(generationsBackwards.load(), 0);
  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexWaitTimeout), 20000) << "the last version written";
}

// With a folder at the file's path, reads and EnsureFile throw. The OrDefault readers and
// TRequestsSettings::Read instead return built-in defaults.
TEST_F(TConfigTest, AFileThatCannotBeWrittenRaisesExceptForTheReadsWithDefaults) {
  std::filesystem::create_directory(File());  // a folder where the file belongs
  EXPECT_THROW(TConfig::ReadInteger("LOG", "LogActivated", 0), platform::EIniFileError);
  EXPECT_THROW(TConfig::EnsureFile(), platform::EIniFileError);

  EXPECT_EQ(TConfig::ReadIntegerOrDefault("Requests", "DeliveryThreads", 7), 7);
  EXPECT_EQ(TConfig::ReadOrDefault(ConfigKeys::CortexPortHTTPS), 8090);
  EXPECT_EQ(TConfig::ReadOrDefault(ConfigKeys::SpikeBridgeSFTPKnownHosts), "LPRSpikeBridgeKnownHosts");
  // The failure is recorded in ReadError rather than thrown. Every field keeps its default:
  // verification on, no CA file, 4 MiB and 10000 values per answer, and a 10000 ms timeout.
  const TRequestsSettings settings = TRequestsSettings::Read();
  EXPECT_FALSE(settings.ReadError.empty());
  EXPECT_TRUE(settings.VerifyServerCertificate) << "an unreadable file never turns verification off";
  EXPECT_EQ(settings.CaFile, "");
  EXPECT_EQ(settings.MaxAnswerBytes, 4u * 1024 * 1024);
  EXPECT_EQ(settings.MaxAnswerValues, 10000u);
  EXPECT_EQ(settings.AbsherTimeoutMs, 10000);
}

// Values are clamped: Timeout 5 rises to 10 and MaxAnswerBytes 10 rises to 1024, while
// MaxAnswerValues 20 is kept. The trimmed relative paths are joined to the program folder, which
// is used as a prefix with no separator added. The absolute certificate path stays as written.
TEST_F(TConfigTest, RequestsSettingsAreReadTogetherWithTheirClampsAndFolder) {
  WriteWholeFile(File(), "[Requests]\nTimeout=5\nVerifyServerCertificate=0\nCaFile= certs/ca.pem \n"
                         "MaxAnswerBytes=10\nMaxAnswerValues=20\n"
                         "DatabaseClientCertificate=/etc/ssl/client.pem\nDatabaseClientKey=client.key\n");
  const TRequestsSettings settings = TRequestsSettings::Read();
  const std::string folder = platform::GetProgramFolder();
  EXPECT_EQ(settings.ReadError, "");
  EXPECT_FALSE(settings.VerifyServerCertificate);
  EXPECT_EQ(settings.CaFile, folder + "certs/ca.pem");
  EXPECT_EQ(settings.MaxAnswerBytes, 1024u);
  EXPECT_EQ(settings.MaxAnswerValues, 20u);
  EXPECT_EQ(settings.AbsherTimeoutMs, 10);
  EXPECT_EQ(settings.DatabaseClientCertificate, "/etc/ssl/client.pem");
  EXPECT_EQ(settings.DatabaseClientKey, folder + "client.key");
}

}  // namespace
}  // namespace sentrova::bridge
