#include "model/AudioLibrary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

TEST(AudioGroups, TheListIsSortedAndKeepsOneGroupPerName) {
  TAudioOutputDeviceGroupDataList list;
  list.Add({"b", "", {}});
  list.Add({"A", "", {}});
  list.Add({"c", "", {}});
  EXPECT_EQ(list.Add({"Lobby", "first", {}}), 3);
  EXPECT_EQ(list.Add({"lobby", "second", {1}}), 3);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Items(3).Description, "second");
  EXPECT_EQ(list.IndexOf("LOBBY"), 3);
  EXPECT_EQ(list.IndexOf("none"), -1);
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i).Name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "lobby"}));
}

TEST(AudioGroups, NamesSortByLanguageRulesAndAreFoundByTheSameOrder) {
  TAudioOutputDeviceGroupDataList list;
  for (const char* name : {"Zona", "Área externa", "alarme", "Átrio", "arquivo"}) list.Add({name, "", {}});
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i).Name);
  EXPECT_EQ(names, (std::vector<std::string>{"alarme", "Área externa", "arquivo", "Átrio", "Zona"}));
  // The binary search walks the same order, so every name is found in any case.
  for (const char* name : {"ZONA", "área externa", "ALARME", "átrio", "Arquivo"}) EXPECT_GE(list.IndexOf(name), 0) << name;
  EXPECT_EQ(list.IndexOf("Area externa"), -1);  // an accent makes another name
}

TEST(AudioGroups, CommandsAndTheirBlocks) {
  TCommCommandAudioOutputDeviceGroupDataList command;
  command.List->Add({"b", "x", {1}});
  command.List->Add({"A", "y", {}});
  const auto item = [](const char* name, const char* description, std::vector<std::uint8_t> devices) {
    return RawBlock({{"Name", kRawString, Text(name)}, {"Description", kRawString, Text(description)},
                     {"Devices", kRawBytes, devices}});
  };
  const auto blob = RawBlock({{"CO", kRawInteger, LE32(2)}, {"REC0", kRawBytes, item("A", "y", {})},
                              {"REC1", kRawBytes, item("b", "x", {1})}});
  core::TCommParams params;
  params.Deserialize(CommandBlock(command));
  EXPECT_EQ(Unzlib(V(params.ReadBytesParam("List", false, {}))), blob);
  TCommCommandAudioOutputDeviceGroupDataList back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(command)));
  EXPECT_EQ(back.List->Count(), 2);
  // Bytes that are not a zlib stream, or inflate beyond the cap, load false.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({{"List", kRawBytes, blob}}))));
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({{"List", kRawBytes,
                                                  Zlib(std::vector<std::uint8_t>(kMaxAudioGroupListBlock + 1, 0))}}))));

  // The group answer carries the group only, no registration result.
  TCommCommandAudioOutputDeviceGroup group;
  group.Data = {"Lobby", "d", {4}};
  group.RegistrationError = reObjectNotFound;
  EXPECT_EQ(V(CommandBlock(group)), RawBlock({{"Data", kRawBytes, item("Lobby", "d", {4})}}));
  TCommCommandAudioOutputDeviceGroup groupBack;
  ASSERT_TRUE(LoadCommand(groupBack, CommandBlock(group)));
  EXPECT_EQ(groupBack.Data.Devices, core::TBytes{4});
}

TEST(SystemVolume, ReadingsWithAndWithoutADevice) {
  EXPECT_EQ(OutputVolumeFromWord(0xFFFF8000u), 100);  // left 0x8000, right 0xFFFF
  EXPECT_EQ(OutputVolumeFromWord(0x00008000u), 50);
  EXPECT_EQ(MicrophoneVolumeFromValue(65535), 100);

  // This system has no such device: not readable, 0, no failure.
  const TSystemVolume none;
  EXPECT_FALSE(none.OutputVolumeReadable);
  EXPECT_EQ(none.OutputVolume, 0);
  EXPECT_EQ(none.MicrophoneVolume, 0);
  EXPECT_EQ(TSystemVolumeLazyFactory::Singleton()->OutputVolume, 0);
  ReleaseSystemVolume();
  ReleaseSystemVolume();  // twice is harmless

  TSystemVolumeReader reader;
  reader.OutputVolumeWord = [] { return std::optional<std::uint32_t>(0xFFFF8000u); };
  reader.MicrophoneValues = [] {
    return std::vector<std::optional<std::uint32_t>>{32767u, std::nullopt, 6553u, std::nullopt};
  };
  const TSystemVolume read(reader);
  EXPECT_EQ(read.OutputVolume, 100);
  EXPECT_EQ(read.MicrophoneVolume, 9);  // the last device that answers
  EXPECT_TRUE(read.MicrophoneVolumeReadable);
}

TEST(AudioOptions, G726EndianFromTheRegistry) {
  // Each read follows the value of the moment, set, cleared or absent: the
  // cases alternate so that no answer is merely what the last read left.
  constexpr const char* key = "Software\\Sentrova\\Drivers\\Audio\\G726Endian";
  constexpr const char* name = "ReinterpretMIMEAsBigEndian";
  constexpr auto machine = platform::RegistryHive::LocalMachine;
  struct Case {
    const char* name;
    std::optional<std::uint32_t> value;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"cleared", 0u, false},
      {"absent: the default", std::nullopt, true},
      {"cleared again", 0u, false},
      {"set", 1u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<platform::MemoryRegistryStore>();
    platform::ScopedRegistryStore scope(store);
    if (c.value) store->WriteValue(machine, key, name, platform::RegistryValue::FromDWord(*c.value));
    ReadAudioOptions();
    EXPECT_EQ(G726ReinterpretMIMEAsBigEndian(), c.expected);
  }
  // Left as the process starts.
  platform::ScopedRegistryStore scope(std::make_shared<platform::MemoryRegistryStore>());
  ReadAudioOptions();
}

}  // namespace
}  // namespace sentrova::model
