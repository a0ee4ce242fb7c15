/*
 * Tests the system-object records and the commands that carry them, comparing each against a block
 * built key by key with the RawBlock helpers. TSystemObjectData is checked for byte-exact
 * serialisation, for what a failed load leaves behind and for its sorting identifier.
 * TSystemObjectDataList is checked for the camera-group index it keeps beside its items and for
 * its sorted mode. The command tests pin which keys each command requires, the order its reader
 * takes them in and the zlib-compressed form of object lists. The fixture test runs the registered
 * start-up procedures, then creates each listed command by class name.
 */
#include "model/SystemObjectsLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommCommand.h"
#include "core/CoreRoutines.h"
#include "core/ListsLibrary.h"
#include "core/StartupRoutines.h"
#include "model/ModelRoutines.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StartupRegistry.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// kD serves as an object identifier and also as a group parent or request identifier; kGroup's
// text equals what SystemObjectsWellKnownDUID1 returns after start-up, as the last test asserts.
const core::TDUID kD = core::TDUID::CreateNew("01234567-89AB-CDEF-0123-456789ABCDEF");
const core::TDUID kGroup = core::TDUID::CreateNew("0B13C700-0000-0000-0000-F17735000001");

// The raw-block helpers take std::vector<std::uint8_t>, so the identifier's core::TBytes form is
// copied into one.
std::vector<std::uint8_t> Id(const core::TDUID& id) {
  const core::TBytes bytes = id.ToBytes();
  return {bytes.begin(), bytes.end()};
}

// Aggregate order is type, identifier, name, description, group, data; every camera here sits in
// kGroup and carries the two data bytes 1 and 2.
TSystemObjectData Camera(const core::TDUID& id, const std::string& name) {
  return TSystemObjectData{soCamera, id, name, "desc", kGroup, {1, 2}};
}

// The expected form of Camera(kD, "Gate"): six keys in this order, the type as a little-endian
// 32-bit integer (soCamera is 1), both identifiers as raw bytes and the names as strings.
std::vector<std::uint8_t> CameraBlock() {
  return RawBlock({{"ObjectType", kRawInteger, LE32(1)},
                   {"ObjectDUID", kRawBytes, Id(kD)},
                   {"ObjectName", kRawString, Text("Gate")},
                   {"ObjectDescription", kRawString, Text("desc")},
                   {"ObjectGroup", kRawBytes, Id(kGroup)},
                   {"ObjectData", kRawBytes, {1, 2}}});
}

// The block is checked in both directions: writing gives it byte for byte, and reading it back
// restores each field.
TEST(SystemObjectData, BlockIsTheHandKeyedForm) {
  EXPECT_EQ(Camera(kD, "Gate").Serialize(), CameraBlock());

  TSystemObjectData back;
  ASSERT_TRUE(back.Deserialize(CameraBlock()));
  EXPECT_EQ(back.ObjectType, soCamera);
  EXPECT_EQ(back.ObjectDUID, kD);
  EXPECT_EQ(back.ObjectName, "Gate");
  EXPECT_EQ(back.ObjectGroup, kGroup);
  EXPECT_EQ(back.ObjectData, (core::TBytes{1, 2}));
}

// From this test the reader takes ObjectType, ObjectDUID, ObjectName and ObjectDescription, then
// ObjectData, then ObjectGroup; a missing ObjectData makes the load return false after the first
// four have already been overwritten.
TEST(SystemObjectData, ABlockWithoutObjectDataDoesNotLoadButKeepsWhatItRead) {
  TSystemObjectData data;
  data.ObjectGroup = kD;  // read after "ObjectData": untouched by the failed read
  data.ObjectData = {9};
  const auto block = RawBlock({{"ObjectType", kRawInteger, LE32(22)},
                               {"ObjectDUID", kRawBytes, Id(kGroup)},
                               {"ObjectName", kRawString, Text("Doors")},
                               {"ObjectDescription", kRawString, Text("d")},
                               {"ObjectGroup", kRawBytes, Id(kGroup)}});
  // Type 22 read back as soCameraGroup shows the integer maps straight onto the enumeration.
  EXPECT_FALSE(data.Deserialize(block));
  EXPECT_EQ(data.ObjectDUID, kGroup);
  EXPECT_EQ(data.ObjectType, soCameraGroup);
  EXPECT_EQ(data.ObjectName, "Doors");
  EXPECT_EQ(data.ObjectDescription, "d");
  // ObjectData keeps its earlier {9} because the failed read never assigned it.
  EXPECT_EQ(data.ObjectData, (core::TBytes{9}));
  EXPECT_EQ(data.ObjectGroup, kD);

  // The identifier and the group are optional; a wrong length is the empty one.
  TSystemObjectData bare;
  // Here ObjectData is present, even though empty, so the load succeeds where the block above
  // failed; type 3 reads as soIODevice.
  ASSERT_TRUE(bare.Deserialize(RawBlock({{"ObjectType", kRawInteger, LE32(3)},
                                         {"ObjectDUID", kRawBytes, {1, 2, 3}},
                                         {"ObjectName", kRawString, Text("")},
                                         {"ObjectDescription", kRawString, Text("")},
                                         {"ObjectData", kRawBytes, {}}})));
  EXPECT_EQ(bare.ObjectType, soIODevice);
  EXPECT_TRUE(bare.ObjectDUID.IsEmpty());
  EXPECT_TRUE(bare.ObjectGroup.IsEmpty());
}

// The sorting ident is the type's upper-case name followed by the identifier's text, with the
// object name appended only when the identifier is empty. For example, soCamera with kD gives
// "CAMERA01234567-...", while soCamera with no identifier gives "CAMERA00000000-...Gate".
// soUnknown and the out-of-range value 28 get no prefix, so only the zero identifier and the name
// remain.
TEST(SystemObjectData, NamesAndSortingIdents) {
  struct Case {
    TSystemObjectType Type;
    core::TDUID Id;
    std::string Name;
    std::string Ident;
  };
  for (const Case& c : std::vector<Case>{
           {soCamera, kD, "Gate", "CAMERA01234567-89AB-CDEF-0123-456789ABCDEF"},
           {soCamera, {}, "Gate", "CAMERA00000000-0000-0000-0000-000000000000Gate"},
           {soSentrovaServer, {}, "", "SERVER00000000-0000-0000-0000-000000000000"},
           {soWebPage, kD, "x", "WEBPAGE01234567-89AB-CDEF-0123-456789ABCDEF"},
           {soOperationalMapCustomObj, kD, "", "OPERATIONAL_MAP_CUSTOM_OBJECT01234567-89AB-CDEF-0123-456789ABCDEF"},
           {soUnknown, {}, "n", "00000000-0000-0000-0000-000000000000n"},
           {static_cast<TSystemObjectType>(28), {}, "n", "00000000-0000-0000-0000-000000000000n"},
       }) {
    // The static form and the member form must agree for each case.
    EXPECT_EQ(TSystemObjectData::GetSortingIdent(c.Type, c.Id, c.Name), c.Ident);
    EXPECT_EQ((TSystemObjectData{c.Type, c.Id, c.Name, "", {}, {}}.GetSortingIdent()), c.Ident);
  }
  EXPECT_EQ(SystemObjectTypeName(soLPRPlateCategoryGroup), "LPR_PLATE_CATEGORY_GROUP");
  // A value outside the enumeration gives an empty name rather than failing.
  EXPECT_EQ(SystemObjectTypeName(static_cast<TSystemObjectType>(-1)), "");
}

// Groups() is a TDUID-keyed index of the list's camera groups, kept in step with Add, Delete and
// Clear; the group's Parent comes from the parent argument, here kD.
TEST(SystemObjectDataList, TheCameraGroupIndexFollowsTheItems) {
  TSystemObjectDataList list;
  list.Add(Camera(kD, "Gate"));
  list.Add(soCameraGroup, kGroup, "Doors", "", kD, {});
  ASSERT_EQ(list.Groups().Count(), 1);
  TSystemObjectGroupData group;
  ASSERT_TRUE(list.Groups().TryGetValue(kGroup, group));
  EXPECT_EQ(group.Name, "Doors");
  EXPECT_EQ(group.Parent, kD);

  // A second camera group of that identifier: the platform's text, nothing added.
  try {
    // A repeated camera-group identifier throws core::EListError, and neither the items nor the
    // index change: the count stays 2 and the name stays "Doors".
    list.Add(soCameraGroup, kGroup, "Again", "", {}, {});
    FAIL() << "no error";
  } catch (const core::EListError& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed");
  }
  EXPECT_EQ(list.Count(), 2);
  ASSERT_TRUE(list.Groups().TryGetValue(kGroup, group));
  EXPECT_EQ(group.Name, "Doors");

  // The indices -1 and Count() are out of range and are ignored without throwing; deleting index
  // 1, the group, also drops it from the index.
  list.Delete(-1);
  list.Delete(list.Count());
  EXPECT_EQ(list.Count(), 2);
  list.Delete(1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Groups().Count(), 0);
  list.Add(soCameraGroup, kGroup, "Doors", "", {}, {});  // the identifier is free again
  // Clear empties the group index along with the items.
  list.Clear();
  EXPECT_EQ(list.Groups().Count(), 0);

  // A block repeating a camera group loads the items before it and answers false.
  TSystemObjectDataList source;
  // Source list: REC0 is group "A" under kGroup and REC1 a camera; REC2 is then added by hand as a
  // second group with the same identifier.
  source.Add(soCameraGroup, kGroup, "A", "", {}, {});
  source.Add(Camera(kD, "Gate"));
  core::TBytes blob = source.Serialize();
  core::TCommParams params;
  ASSERT_TRUE(params.Deserialize(blob));
  params.CreateBytesParam("REC2", TSystemObjectData{soCameraGroup, kGroup, "B", "", {}, {}}.Serialize());
  // The serialised CO is 2, so without a rebuilt block whose CO is 3 the reader would stop before
  // REC2; the loop copies REC0 to REC2 unchanged.
  core::TCommParams fixed;  // the same items with CO = 3
  fixed.CreateIntegerParam("CO", 3);
  for (int i = 0; i < 3; ++i) {
    const std::string key = "REC" + std::to_string(i);
    fixed.CreateBytesParam(key, params.ReadBytesParam(key, false, {}));
  }
  TSystemObjectDataList loaded;
  // The load fails on REC2's duplicate group, yet REC0 and REC1 stay loaded, one of them in the
  // index.
  EXPECT_FALSE(loaded.Deserialize(fixed.Serialize()));
  EXPECT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Groups().Count(), 1);
}

// Both cameras share the CAMERA prefix and the empty identifier, so their names decide, with
// "alpha" before "Zed" despite the capital; the user object sorts after both.
TEST(SystemObjectDataList, SortedModeUsesTheSortingIdentIgnoringCaseAndAssignKeepsIt) {
  TSystemObjectDataList list(core::TSimpleDataListOptions{core::loSorted});
  list.Add(TSystemObjectData{soUser, {}, "b", "", {}, {}});
  list.Add(TSystemObjectData{soCamera, {}, "Zed", "", {}, {}});
  list.Add(TSystemObjectData{soCamera, {}, "alpha", "", {}, {}});
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0).ObjectName, "alpha");
  EXPECT_EQ(list.Items(1).ObjectName, "Zed");
  EXPECT_EQ(list.Items(2).ObjectName, "b");

  TSystemObjectDataList copy(core::TSimpleDataListOptions{core::loSorted});
  TSystemObjectDataList unsorted;
  unsorted.Add(TSystemObjectData{soUser, {}, "b", "", {}, {}});
  unsorted.Add(TSystemObjectData{soCameraGroup, kGroup, "g", "", {}, {}});
  // Assign copies another list's items into this one while keeping this list's sorted option: it
  // re-sorts them so the group comes first, and it rebuilds the group index. Assign(nullptr)
  // leaves the list empty.
  copy.Assign(&unsorted);
  EXPECT_TRUE(copy.Sorted());
  EXPECT_EQ(copy.Items(0).ObjectType, soCameraGroup);
  EXPECT_EQ(copy.Groups().Count(), 1);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0);
}

// Keys are written in the order DTA, CO, RID, QRT, followed by one integer REC<i> per object kind;
// odExtendedColumns writes DTA 2 and sqUser writes QRT 1.
TEST(SystemObjectCommands, GetSystemObjectsWritesItsKindsUnderRec) {
  TCommCommandGetSystemObjects none;
  none.QueryType = sqUser;
  none.DataType = odExtendedColumns;
  none.RequestID = kD;
  const auto empty = RawBlock({{"DTA", kRawInteger, LE32(2)},
                               {"CO", kRawInteger, LE32(0)},
                               {"RID", kRawBytes, Id(kD)},
                               {"QRT", kRawInteger, LE32(1)}});
  EXPECT_EQ(CommandBlock(none), empty);
  TCommCommandGetSystemObjects back;
  back.Objects = {soMap};
  // Loading a block with CO 0 replaces the earlier {soMap} with an empty array rather than keeping
  // it.
  ASSERT_TRUE(LoadCommand(back, empty));
  EXPECT_TRUE(back.Objects.empty());
  EXPECT_EQ(back.RequestID, kD);

  TCommCommandGetSystemObjects two;
  two.Objects = {soCamera, soIODevice};
  // An unset RequestID travels as 16 zero bytes; the kinds soCamera and soIODevice are written as
  // 1 and 3.
  const auto block = RawBlock({{"DTA", kRawInteger, LE32(0)},
                               {"CO", kRawInteger, LE32(2)},
                               {"RID", kRawBytes, std::vector<std::uint8_t>(16, 0)},
                               {"QRT", kRawInteger, LE32(0)},
                               {"REC0", kRawInteger, LE32(1)},
                               {"REC1", kRawInteger, LE32(3)}});
  EXPECT_EQ(CommandBlock(two), block);
  ASSERT_TRUE(LoadCommand(back, block));
  EXPECT_EQ(back.Objects, (TSystemObjectTypeArray{soCamera, soIODevice}));

  struct Case {
    const char* What;
    std::vector<std::uint8_t> Block;
  };
  // DTA and QRT are required, a REC<i> missing below CO fails the load, and so does a count of a
  // billion with no records behind it.
  for (const Case& c : std::vector<Case>{
           {"no DTA", RawBlock({{"QRT", kRawInteger, LE32(0)}})},
           {"no QRT", RawBlock({{"DTA", kRawInteger, LE32(0)}})},
           {"REC1 missing", RawBlock({{"DTA", kRawInteger, LE32(0)}, {"QRT", kRawInteger, LE32(0)},
                                      {"CO", kRawInteger, LE32(2)}, {"REC0", kRawInteger, LE32(1)}})},
           {"a billion kinds", RawBlock({{"DTA", kRawInteger, LE32(0)}, {"QRT", kRawInteger, LE32(0)},
                                         {"CO", kRawInteger, LE32(1000000000)}})},
       }) {
    EXPECT_FALSE(LoadCommand(back, c.Block)) << c.What;
  }
}

// RequestID is raw bytes; Objects is the list block (CO plus REC<i> item blocks) compressed with
// zlib; RegistrationError is an integer, 2 for reObjectNotFound.
TEST(SystemObjectCommands, ObjectListsTravelCompressedAndTheRequestIdentifierMustBeWhole) {
  TCommCommandSystemObject reply;
  reply.RequestID = kD;
  reply.Objects->Add(Camera(kD, "Gate"));
  reply.RegistrationError = reObjectNotFound;
  const auto list = RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, CameraBlock()}});
  const auto block = RawBlock({{"RequestID", kRawBytes, Id(kD)},
                               {"Objects", kRawBytes, Zlib(list)},
                               {"RegistrationError", kRawInteger, LE32(2)}});
  EXPECT_EQ(CommandBlock(reply), block);

  TCommCommandSystemObject back;
  ASSERT_TRUE(LoadCommand(back, block));
  EXPECT_EQ(back.RegistrationError, reObjectNotFound);
  ASSERT_EQ(back.Objects->Count(), 1);
  EXPECT_EQ(back.Objects->Items(0).ObjectName, "Gate");

  struct Case {
    const char* What;
    std::vector<std::uint8_t> Block;
    bool Result;
  };
  // Objects may be absent and RegistrationError may not; a 15-byte RequestID fails the load,
  // unlike a short ObjectDUID in a record, which loads as empty.
  for (const Case& c : std::vector<Case>{
           {"no objects", RawBlock({{"RegistrationError", kRawInteger, LE32(0)}, {"RequestID", kRawBytes, Id(kD)}}),
            true},
           {"15-byte identifier",
            RawBlock({{"RegistrationError", kRawInteger, LE32(0)},
                      {"RequestID", kRawBytes, std::vector<std::uint8_t>(15, 1)}}),
            false},
           {"no registration error", RawBlock({{"RequestID", kRawBytes, Id(kD)}}), false},
       }) {
    TCommCommandSystemObject command;
    EXPECT_EQ(LoadCommand(command, c.Block), c.Result) << c.What;
  }

  // Even an empty list is written as a compressed block holding CO 0.
  TCommCommandSetSystemObjects set;  // the plain form: no registration error
  set.RequestID = kD;
  EXPECT_EQ(CommandBlock(set), RawBlock({{"RequestID", kRawBytes, Id(kD)},
                                         {"Objects", kRawBytes, Zlib(RawBlock({{"CO", kRawInteger, LE32(0)}}))}}));
  // A block with an empty Objects value and no RequestID does not load.
  EXPECT_FALSE(LoadCommand(set, RawBlock({{"Objects", kRawBytes, {}}})));
}

// The result command writes RequestID, ObjectName and RegistrationError in that order.
TEST(SystemObjectCommands, GroupAndResultCommandsReadInTheirOwnOrder) {
  TCommCommandSystemObjectRegistrationResult result;
  result.RequestID = kD;
  result.ObjectName = "Gate";
  const auto block = RawBlock({{"RequestID", kRawBytes, Id(kD)},
                               {"ObjectName", kRawString, Text("Gate")},
                               {"RegistrationError", kRawInteger, LE32(0)}});
  EXPECT_EQ(CommandBlock(result), block);
  TCommCommandSystemObjectRegistrationResult back;
  EXPECT_TRUE(LoadCommand(back, block));
  // The name is read first, then the error; a short identifier is the answer.
  back.ObjectName = "";
  // The block lacks RequestID, so the load fails; ObjectName and RegistrationError (10 is
  // reNoRights) still take the block's values.
  EXPECT_FALSE(LoadCommand(back, RawBlock({{"ObjectName", kRawString, Text("N")},
                                           {"RegistrationError", kRawInteger, LE32(10)}})));
  EXPECT_EQ(back.ObjectName, "N");
  EXPECT_EQ(back.RegistrationError, reNoRights);

  // The group data travels as its own nested block in which DUID and Parent are written as their
  // ToString text, not as raw bytes.
  TCommCommandSystemObjectGroup group;
  group.Data = TSystemObjectGroupData::Create(kD, "Doors", kGroup);
  const auto groupBlock =
      RawBlock({{"Data", kRawBytes,
                 RawBlock({{"DUID", kRawString, Text(kD.ToString())},
                           {"Name", kRawString, Text("Doors")},
                           {"Parent", kRawString, Text(kGroup.ToString())}})},
                {"RegistrationError", kRawInteger, LE32(0)}});
  EXPECT_EQ(CommandBlock(group), groupBlock);
  TCommCommandSystemObjectGroup groupBack;
  ASSERT_TRUE(LoadCommand(groupBack, groupBlock));
  EXPECT_EQ(groupBack.Data.Parent, kGroup);

  TCommCommandSystemObjectGroupOK ok;
  ok.GroupType = soCameraGroup;
  // GroupType is written as 22 for soCameraGroup, and a block without it fails the load.
  EXPECT_EQ(CommandBlock(ok), RawBlock({{"GroupType", kRawInteger, LE32(22)}, {"RegistrationError", kRawInteger, LE32(0)}}));
  EXPECT_FALSE(LoadCommand(ok, RawBlock({{"RegistrationError", kRawInteger, LE32(0)}})));

  TCommCommandSetSystemObjectUpdateMonitor monitor;
  monitor.Items = {soUser};
  // A single kind is written as CO 1 and REC0 6, the value of soUser.
  const auto monitorBlock = RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawInteger, LE32(6)}});
  EXPECT_EQ(CommandBlock(monitor), monitorBlock);
  TCommCommandSetSystemObjectUpdateMonitor monitorBack;
  ASSERT_TRUE(LoadCommand(monitorBack, monitorBlock));
  EXPECT_EQ(monitorBack.Items, (TSystemObjectTypeArray{soUser}));

  // The class-serialised notification: the object as its record block.
  TCommCommandSystemObjectUpdateNotification notification;
  notification.SystemObject = Camera(kD, "Gate");
  notification.UpdateType = souModified;
  core::TCommParams params;
  // Unlike the hand-keyed forms, SaveParams writes enumerations by their names ("souModified",
  // "soCamera") and the identifier as its text.
  ASSERT_TRUE(notification.SaveParams(params));
  EXPECT_EQ(params.ReadStringParam("UpdateType", false, ""), "souModified");
  core::TCommParams object;
  ASSERT_TRUE(object.Deserialize(params.ReadBytesParam("SystemObject", false, {})));
  EXPECT_EQ(object.ReadStringParam("ObjectType", false, ""), "soCamera");
  EXPECT_EQ(object.ReadStringParam("ObjectDUID", false, ""), kD.ToString());
}

class SystemObjectsRegistration : public testing::StartupRegistryTest {};

// RunInitializationProcs must return 0 before the well-known identifiers are read and before each
// listed class name is expected to produce, through CreateCommCommand with empty params, a command
// whose ClassName is that name.
TEST_F(SystemObjectsRegistration, TheStartUpParsesTheWellKnownIdentifiersAndRegistersTheCommands) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);
  EXPECT_EQ(SystemObjectsWellKnownDUID1().ToString(), "0B13C700-0000-0000-0000-F17735000001");
  EXPECT_EQ(SystemObjectsWellKnownDUID2().ToString(), "0B13C700-0000-0000-0000-F17735000000");
  for (const char* name :
       {"TCommCommandGetSystemObjects", "TCommCommandSystemObjects", "TCommCommandGetSystemObject",
        "TCommCommandSystemObject", "TCommCommandSetSystemObjects", "TCommCommandDelSystemObjects",
        "TCommCommandSystemObjectRegistrationResult", "TCommCommandGetSystemObjectGroups",
        "TCommCommandSystemObjectGroups", "TCommCommandGetSystemObjectGroup", "TCommCommandSystemObjectGroup",
        "TCommCommandSetSystemObjectGroups", "TCommCommandDelSystemObjectGroup", "TCommCommandSystemObjectGroupOK",
        "TCommCommandSetSystemObjectUpdateMonitor", "TCommCommandSystemObjectUpdateNotification"}) {
    core::TCommParams empty;
    const auto command = core::CreateCommCommand(name, empty);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->ClassName(), name);
  }
}

}  // namespace
}  // namespace sentrova::model
