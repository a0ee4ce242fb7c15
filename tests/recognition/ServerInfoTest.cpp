/*
 * Checks that the server-information commands write exactly the keyed blocks built here by hand,
 * and that they read them back. InfoParams and Info describe the same server information, one as
 * raw keys in record order and one as a filled record, so a change to one must be matched in the
 * other. The tests cover the whole command with its zlib-packed slave list, which fields a failed
 * load has already set, and the smaller server commands.
 */
#include "recognition/records/ServerInfoLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// With complete false, the last three usage keys are left out. This gives a usage block that the
// loader must refuse as short of values.
std::vector<RawParam> UsageParams(bool complete) {
  std::vector<RawParam> params{Int("GlobalCPU", 35), Int("UsedSystemMemory", 4000), Int("UsedGlobalMemory", 9000),
                               Int("PhysicalMemory", 16000), Int("TotalConnections", 12)};
  if (complete) {
    params.push_back(Int("TotalClients", 3));
    params.push_back(I64("InputTraffic", 1LL << 40));
    params.push_back(I64("OutputTraffic", 7));
  }
  return params;
}

// The keys are in the order the record writes them, so the byte-for-byte comparison fails on any
// reordering.
std::vector<RawParam> InfoParams() {
  return {Blk("Version", {Str("Version", "7.4.1"), Str("ReleaseDate", "2024-05-01"), Str("ReleaseType", "Final"),
                          Str("ReleasePlatform", "Linux"), Str("Architecture", "cp64Bit")}),
          Card("UpTime", 4000000000u),
          Date("LocalDateTime", 45000.5),
          Date("UTCDateTime", 45000.625),
          Int("ServerType", 2),
          Str("MasterStatus", "connected"),
          Blk("Usage", UsageParams(true)),
          Blk("Archiving", {BoolText("InProgress", true), Str("Camera", "Gate 1")}),
          Str("DatabaseStatus", "ok")};
}

// This is the typed twin of InfoParams, and each value must equal the raw one there. For example,
// UpTime 4000000000 is above the signed 32-bit range and so is expected as a cardinal.
TServerInfo Info() {
  TServerInfo info;
  info.Version = {"7.4.1", "2024-05-01", "Final", "Linux", cp64Bit};
  info.UpTime = 4000000000u;
  info.LocalDateTime = 45000.5;
  info.UTCDateTime = 45000.625;
  // msSlave is expected as the integer 2 inside this record, while the server-type command writes
  // the same enum by its name.
  info.ServerType = msSlave;
  info.MasterStatus = "connected";
  // The brace order follows the usage keys: CPU 35, system memory 4000, global memory 9000,
  // physical 16000, connections 12, clients 3, then the two traffic counters, the first of which
  // needs 64 bits.
  info.Usage = {35, 4000, 9000, 16000, 12, 3, 1LL << 40, 7};
  info.Archiving = {true, "Gate 1"};
  info.DatabaseStatus = "ok";
  return info;
}

TEST(ServerInfo, TheInformationCommandByteForByte) {
  TCommCommandServerInfo command;
  command.Info = Info();
  // The slave list is expected as a CO count of one plus a REC0 block, compressed with zlib and
  // carried as raw bytes rather than as a nested block.
  command.SlaveConnections->Add({"10.0.0.7:8600", "B-2"});
  const auto list = RawBlock({Int("CO", 1), Blk("REC0", {Str("Address", "10.0.0.7:8600"), Str("ID", "B-2")})});
  const auto block = CommandBlock(command);
  EXPECT_EQ(V(block), RawBlock({Blk("Info", InfoParams()), Raw("SlaveConnections", Zlib(list))}));

  TCommCommandServerInfo back;
  ASSERT_TRUE(LoadCommand(back, block));
  EXPECT_EQ(back.Info.Serialize(), command.Info.Serialize());
  ASSERT_EQ(back.SlaveConnections->Count(), 1);
  EXPECT_EQ(back.SlaveConnections->Items(0).ID, "B-2");
  EXPECT_EQ(back.Info.Version.Architecture, cp64Bit);

  // A list value that does not inflate, and one whose "Info" does not load.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({Blk("Info", InfoParams()), Raw("SlaveConnections", {1, 2, 3})}))));
  // The failed inflate above must leave the list empty, so this add makes one entry. A count of
  // one afterwards shows that the next load stops at the empty Info before it touches the list.
  back.SlaveConnections->Add({"x", "y"});
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({Blk("Info", {}), Raw("SlaveConnections", Zlib(RawBlock({})))}))));
  EXPECT_EQ(back.SlaveConnections->Count(), 1);  // not read
}

TEST(ServerInfo, TheRequiredValuesAndTheChainOfRecords) {
  struct Case {
    const char* What;
    std::vector<std::string> Drop;  // keys left out
    std::vector<RawParam> Replace;  // keys given another value
    bool Result;
    std::uint32_t UpTime;
    double Local;
    std::string Database;
    std::string Camera;
  };
  for (const Case& c : std::vector<Case>{
           {"whole", {}, {}, true, 4000000000u, 45000.5, "ok", "Gate 1"},
           // Without "UTCDateTime": false, the values before it read, the database status not.
           {"no UTC time", {"UTCDateTime"}, {}, false, 4000000000u, 45000.5, "old", "old"},
           {"up time of another type", {}, {Int("UpTime", 5)}, false, 1, 1, "old", "old"},
           // The usage does not load: false, the archiving not read, the database status still read.
           {"usage short of values", {}, {Blk("Usage", UsageParams(false))}, false, 4000000000u, 45000.5, "ok", "old"},
           {"no usage", {"Usage"}, {}, false, 4000000000u, 45000.5, "ok", "old"},
           // A missing archiving record reads as empty: its fields have no required values.
           {"no archiving", {"Archiving"}, {}, true, 4000000000u, 45000.5, "ok", ""},
       }) {
    std::vector<RawParam> params;
    for (const RawParam& p : InfoParams()) {
      bool dropped = false;
      // Names match exactly, case included, so a key spelled in another case is not dropped.
      for (const std::string& d : c.Drop) dropped = dropped || d == p.Name;
      if (dropped) continue;
      RawParam use = p;
      for (const RawParam& r : c.Replace) {
        if (r.Name == p.Name) use = r;
      }
      params.push_back(use);
    }
    TServerInfo info;
    // These sentinels differ from every value in InfoParams, so each check shows whether the
    // loader reached that field.
    info.UpTime = 1;
    info.LocalDateTime = 1;
    info.DatabaseStatus = "old";
    info.Archiving.Camera = "old";
    // Traced: with UpTime retyped as an integer the load fails at once, so UpTime and
    // LocalDateTime keep 1 and both strings keep "old".
    EXPECT_EQ(info.Deserialize(Bytes(RawBlock(params))), c.Result) << c.What;
    EXPECT_EQ(info.UpTime, c.UpTime) << c.What;
    EXPECT_EQ(info.LocalDateTime, c.Local) << c.What;
    EXPECT_EQ(info.DatabaseStatus, c.Database) << c.What;
    EXPECT_EQ(info.Archiving.Camera, c.Camera) << c.What;
  }
}

TEST(ServerInfo, TheOtherCommandsOfTheirOwnFormAndByClass) {
  TCommCommandServerFeatures features;
  features.Features.LicensePlateRecognition = true;
  features.Features.RecordingLock = true;
  std::vector<RawParam> flags;
  // All sixteen flags are written in this fixed order, each as text, whether set or not.
  for (const char* name : {"Maps", "GlobalEvents", "Analytics", "AnalyticsMetadataSearch", "LicensePlateRecognition",
                           "LPRZones", "WebPages", "PTZPatrol", "PTZLocking", "CameraPrivacyMode",
                           "ReportAuthentication", "Bookmark", "Archiving", "EdgeRecordingPlayback", "OperationalMap",
                           "RecordingLock"}) {
    flags.push_back(BoolText(name, std::string(name) == "LicensePlateRecognition" || std::string(name) == "RecordingLock"));
  }
  EXPECT_EQ(V(CommandBlock(features)), RawBlock({Blk("Features", flags)}));
  TCommCommandServerFeatures featuresBack;
  ASSERT_TRUE(LoadCommand(featuresBack, CommandBlock(features)));
  EXPECT_TRUE(featuresBack.Features.RecordingLock);

  TCommCommandServerDiskUsage usage;
  TServerDiskUsage volume;
  volume.VolumeID = "D:";
  volume.VolumeSize = 1LL << 41;
  // Of these five values only the first three are expected, as Minimum 1.5, Maximum 30 and Average
  // 12.25. The last two do not appear in the block.
  volume.Recordings.RecordingDays = {1.5, 30, 12.25, 99, 9};
  usage.Usage->Add(volume);
  const auto days = [](double min, double max, double avg) {
    return std::vector<RawParam>{Dbl("Minimum", min), Dbl("Maximum", max), Dbl("Average", avg)};
  };
  // Sizes that were not set are still written, as 0, and the estimated days as three zeros.
  EXPECT_EQ(V(CommandBlock(usage)),
            RawBlock({Blk("Usage", {Int("CO", 1), Blk("REC0", {Str("VolumeID", "D:"), I64("VolumeSize", 1LL << 41),
                                                                I64("FreeDiskSpace", 0), I64("AllocatedDiskSpace", 0),
                                                                Blk("Recordings", {I64("UsedDiskSpace", 0),
                                                                                   Blk("RecordingDays", days(1.5, 30, 12.25)),
                                                                                   Blk("EstRecordingDays", days(0, 0, 0))})})})}));
  TCommCommandServerDiskUsage usageBack;
  usageBack.Usage->Lock();  // re-entrant: the holder may read the list itself
  const bool loaded = LoadCommand(usageBack, CommandBlock(usage));
  // The list is unlocked before the assertion, so a failed load does not leave the test holding
  // the lock.
  usageBack.Usage->Unlock();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(usageBack.Usage->Items(0).Recordings.RecordingDays.Average, 12.25);

  TCommCommandServerIPList ips;
  ips.IPs->Add("10.0.0.1");
  EXPECT_EQ(V(CommandBlock(ips)), RawBlock({Blk("IPs", {Int("CO", 1), Blk("REC0", {Str("Data", "10.0.0.1")})})}));

  TCommCommandServerType type;
  type.ServerType = msSlave;
  type.IsFailover = true;
  EXPECT_EQ(V(CommandBlock(type)), RawBlock({Str("ServerType", "msSlave"), BoolText("IsFailover", true)}));
  TCommCommandSlaveServerSyncItems sync;
  sync.SyncItems.Include(msiUsers);
  sync.SyncItems.Include(msiLPR);
  EXPECT_EQ(V(CommandBlock(sync)), RawBlock({Raw("SyncItems", {0x22})}));
  TCommCommandServerMessage message;
  message.Title = "Backup";
  message.MessageText = "done";
  message.MessageType = tmErro;
  EXPECT_EQ(V(CommandBlock(message)),
            RawBlock({Str("Title", "Backup"), Str("MessageText", "done"), Str("MessageType", "tmErro")}));
  TCommCommandServerTime time;
  time.UTCTime = 2.5;
  // LocalTime was never set but is still written, as 0, ahead of UTCTime.
  EXPECT_EQ(V(CommandBlock(time)), RawBlock({Dbl("LocalTime", 0), Dbl("UTCTime", 2.5)}));
}

}  // namespace
}  // namespace sentrova::recognition
