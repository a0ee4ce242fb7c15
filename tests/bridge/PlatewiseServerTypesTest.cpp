#include "bridge/shared/PlatewiseServerTypes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::ReadWholeFile;
using sentrova::testing::TempFolder;
using sentrova::testing::WriteWholeFile;

const char* const freshFile =
    "[Server]\nHTTPPort=8632\nHTTPSPort=8432\n\n"
    "[Requests]\nTimeout=10000\n\n"
    "[Cortex]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n\n"
    "[MuralhaPaulista]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n\n"
    "[MuralhaPaulistaV1_3]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n"
    "WebAPIConfigAddress=127.0.0.1\nFileSizeMax=10000\nFileDeleteOnError=1\n\n"
    "[ReceitaFederal]\nConnectionPort_HTTP=8091\nConnectionPort_HTTPS=8090\nWaitTimeout=15000\n\n"
    "[ONE]\nWaitTimeout=15000\n\n"
    "[LOG]\nLogActivated=0\nLogPath=\nLogImage=0\nLogResultData=0\n";

class TConfigTest : public ::testing::Test {
protected:
  void SetUp() override { platform::SetProgramFolder(Home.Path.string()); }
  void TearDown() override {
    platform::ResetProgramFolder();
    ServerHTTPPort = 8632;
    ServerHTTPSPort = 8432;
    RequestsTimeout = 10000;
  }
  std::filesystem::path File() const { return Home.Path / "Platewise.ini"; }

  TempFolder Home;
};

TEST_F(TConfigTest, AMissingFileIsWrittenWithEveryDefaultInOrder) {
  EXPECT_EQ(TConfig::FileName(), File().string());
  EXPECT_EQ(TConfig::ReadInteger("LOG", "LogActivated", 99), 0);
  EXPECT_EQ(ReadWholeFile(File()), freshFile);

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
      {"", ConfigKeys::MuralhaPaulistaV1_3FileSizeMaxMB, 15000},  // read but never written
      {"[cortex]\nconnectionport_https=9443\n", ConfigKeys::CortexPortHTTPS, 9443},
      {"[LOG]\nLogActivated=2\n", ConfigKeys::LogActivated, 2},
      {"[LOG]\nLogActivated= 1 \n", ConfigKeys::LogActivated, 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(File());
    if (*c.file) WriteWholeFile(File(), c.file);
    EXPECT_EQ(TConfig::Read(c.key), c.expected) << c.file << c.key.Section << "/" << c.key.Key;
  }
}

TEST_F(TConfigTest, StringKeysReadTheirText) {
  WriteWholeFile(File(), "[MuralhaPaulistaV1_3]\nConnectionPort_HTTP=8091\nWebAPIConfigAddress= 10.1.2.3 \n");
  EXPECT_EQ(TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3LinkPort), "8091");
  EXPECT_EQ(TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3WebAPIConfigAddress), "10.1.2.3");
  EXPECT_EQ(TConfig::Read(ConfigKeys::LogPath), "");
}

TEST_F(TConfigTest, ServerSettingsKeepTheirCurrentValueWhenNotIntegers) {
  WriteWholeFile(File(), "[Server]\nHTTPPort=9632\nHTTPSPort=x\n[Requests]\nTimeout=abc\n");
  TConfig::ReadServerSettings();
  EXPECT_EQ(ServerHTTPPort.load(), 9632);
  EXPECT_EQ(ServerHTTPSPort.load(), 8432);
  EXPECT_EQ(RequestsTimeout.load(), 10000);
}

TEST_F(TConfigTest, ADeletedFileComesBackWithThePortsReadAtStart) {
  WriteWholeFile(File(), "[Server]\nHTTPPort=9000\nHTTPSPort=9001\n");
  TConfig::ReadServerSettings();
  std::filesystem::remove(File());

  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexWaitTimeout), 15000);
  const std::string text = ReadWholeFile(File());
  EXPECT_NE(text.find("[Server]\nHTTPPort=9000\nHTTPSPort=9001\n"), std::string::npos) << text;
}

TEST_F(TConfigTest, ChangesAreSeenAtTheNextRead) {
  TConfig::EnsureFile();
  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexPortHTTP), 8091);
  WriteWholeFile(File(), "[Cortex]\nConnectionPort_HTTP=8191\n");
  EXPECT_EQ(TConfig::Read(ConfigKeys::CortexPortHTTP), 8191);
}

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

TEST_F(TConfigTest, AFileThatCannotBeWrittenRaises) {
  std::filesystem::create_directory(File());  // a folder where the file belongs
  EXPECT_THROW(TConfig::ReadInteger("LOG", "LogActivated", 0), platform::EIniFileError);
  EXPECT_THROW(TConfig::EnsureFile(), platform::EIniFileError);
}

}  // namespace
}  // namespace sentrova::bridge
