// Arrays whose count names more entries than the block (or text) holds, one
// row per record family: the array keeps the count's size, the entries
// present load, the rest stay empty, and the read answers as the family's
// rules say. Counts beyond the announced-count ceiling size nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/DeviceDriverTypes.h"
#include "model/EventActions.h"
#include "model/EventsLibrary.h"
#include "model/PlaybackLibrary.h"
#include "model/SystemObjectsLibrary.h"
#include "model/UsersLibrary.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;


// Writes each item as its byte length, a hyphen and the item itself, so packs nest: {"NO:Gate"}
// gives "7-NO:Gate", and "EV1:" plus that (13 bytes) becomes "13-EV1:7-NO:Gate" inside the outer
// pack. No items give "".
std::string PackedWithEmpty(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += std::to_string(item.size()) + "-" + item;
  return text;
}

// What a read gave: its answer and one text per entry of the array ("" for
// an empty entry).
struct Outcome {
  // The value the read returned, which the rows compare because a short array makes some families
  // answer false and others true.
  bool Result = false;
  // One text per array element in array order, so its size is the array's size and its empty texts
  // mark the slots nothing loaded.
  std::vector<std::string> Entries;
};

// Maps every element through the row's own text function, keeping the read's answer alongside, so
// each family can say in its own way what an empty slot looks like.
template <class T, class F>
Outcome Describe(bool result, const std::vector<T>& items, F text) {
  Outcome out{result, {}};
  for (const T& item : items) out.Entries.push_back(text(item));
  return out;
}

// Family labels a failing row in the expectation messages; Read builds its input and runs the read
// afresh each time it is called.
struct Case {
  const char* Family;
  std::function<Outcome()> Read;
  Outcome Expected;
};

// One loadable event named "Motion": the only entry present in the event rows and in the ceiling
// test.
const std::vector<std::uint8_t> kEvent = RawBlock({{"NAM", kRawString, Text("Motion")}, {"TYP", kRawInteger, LE32(7)}});
const std::vector<std::uint8_t> kAction = RawBlock({{"ActionType", kRawString, Text("PLAY_SOUND")}});
// A complete timeline recording; the row only checks that it yields a non-null element.
const std::vector<std::uint8_t> kRecording =
    RawBlock({{"TP", kRawInteger, LE32(1)}, {"MK", kRawInteger, LE32(0)}, {"FT", kRawInteger, LE32(300)},
              {"ST", kRawDateTime, DoubleBytes(45000.25)}, {"ET", kRawDateTime, DoubleBytes(45000.5)}});
// One active RTSP port, the single element of the ports row.
const std::vector<std::uint8_t> kPort =
    RawBlock({{"Active", kRawBoolean, {1}}, {"PortType", kRawString, Text("RTSP")}, {"Port", kRawInteger, LE32(554)}});
// One parameter "Mode" = "fast", loaded into the first slot of the driver's nested array.
const std::vector<std::uint8_t> kParameter =
    RawBlock({{"Parameter", kRawString, Text("Mode")}, {"Value", kRawString, Text("fast")}});

std::vector<Case> Cases() {
  return {
      {"event array: CO 3, item 1 missing",
       [] {
         TEventDataArray events;
         // CO announces 3 but only REC0 is present, so REC1 and REC2 stay default and the read
         // answers false while the array still has three slots.
         const bool result = DeserializeEventDataArray(
             Bytes(RawBlock({{"CO", kRawInteger, LE32(3)}, {"REC0", kRawBytes, kEvent}})), events);
         return Describe(result, events, [](const TEventData& e) { return e.EventName; });
       },
       {false, {"Motion", "", ""}}},
      {"legacy event list: CO 4, one event",
       [] {
         TManualEventArray events;
         // The text family numbers records from EV1, and that single record fills the first of the
         // four announced slots.
         const bool result = ReadLegacyEventList(PackedWithEmpty({"CO:4", "EV1:" + PackedWithEmpty({"NO:Gate"})}), events, false);
         return Describe(result, events, [](const TManualEvent& e) { return e.Name; });
       },
       {false, {"Gate", "", "", ""}}},
      {"action records: Count 3, one item",
       [] {
         TEventActionRecordArray records;
         // This family numbers items from Item1, so the one item fills slot 0 of the three.
         const bool result = DeserializeEventActionRecordArray(
             Bytes(RawBlock({{"Count", kRawInteger, LE32(3)}, {"Item1", kRawBytes, kAction}})), records);
         return Describe(result, records,
                         [](const TEventActionRecord& r) { return std::string(EventActionTypeName(r.ActionType)); });
       },
       {false, {"PLAY_SOUND", "", ""}}},
      {"preset records: Count 2, one item",
       [] {
         TEventActionCallPresetData data;
         // The preset list travels as a block inside the action data and is read only when
         // GetPresets is called.
         data.Presets = Bytes(RawBlock({{"Count", kRawInteger, LE32(2)},
                                        {"Item1", kRawBytes,
                                         RawBlock({{"Camera", kRawString, Text("c1")}, {"Preset", kRawInteger, LE32(4)}})}}));
         TEventActionCallPresetRecordArray records;
         // Count 2 with only Item1: the list keeps two slots and the read answers false.
         const bool result = data.GetPresets(records);
         return Describe(result, records, [](const TEventActionCallPresetRecord& r) { return r.Camera; });
       },
       {false, {"c1", ""}}},
      {"rights text: CO 4, one right",
       [] {
         TSystemObjectsRightsList rights;
         // The rights record REC1 names object "Cam"; the other three announced slots stay empty.
         const bool result = SystemObjectsRightsFromText(
             PackedWithEmpty({"CO:4", "REC1:" + PackedWithEmpty({"RT:11", "OD:X", "ON:Cam"})}), rights, false);
         return Describe(result, rights.Rights, [](const TSystemObjectRightsData& r) { return r.ObjNames; });
       },
       {false, {"Cam", "", "", ""}}},
      {"timeline: CO 3, one item",
       [] {
         TPlaybackTimelineDataList list;
         const bool result = DeserializeTimelineDataList(
             Bytes(RawBlock({{"CO", kRawInteger, LE32(3)}, {"REC1", kRawBytes, kRecording}})), list, false);
         // Timeline elements are owned pointers; slots with no record are null, shown as "".
         return Describe(result, list, [](const std::unique_ptr<TPlaybackTimelineData>& item) {
           return std::string(item != nullptr ? "recording" : "");
         });
       },
       {false, {"recording", "", ""}}},
      {"available days: COUNT 4, one day",
       [] {
         TPlaybackAvailableDaysCamera camera;
         // The day count is named COUNT in this record and the days are RecordingDays0 onwards; a
         // day left at 0 is shown as "".
         const bool result = camera.Deserialize(Bytes(RawBlock({{"CAMERA", kRawString, Text("Gate")},
                                                                {"COUNT", kRawInteger, LE32(4)},
                                                                {"RecordingDays0", kRawDateTime, DoubleBytes(45000)}})));
         return Describe(result, camera.RecordingDays,
                         [](core::TDateTime day) { return day == 0 ? std::string() : std::to_string(day); });
       },
       {false, {std::to_string(45000.0), "", "", ""}}},
      {"ports: CO 4, one element",
       [] {
         TDeviceDriverExtraConnectionPortArray ports;
         const bool result = DeserializeExtraConnectionPorts(
             ports, Bytes(RawBlock({{"CO", kRawInteger, LE32(4)}, {"REC0", kRawBytes, kPort}})));
         return Describe(result, ports, [](const TDeviceDriverExtraConnectionPort& p) { return p.PortType; });
       },
       {false, {"RTSP", "", "", ""}}},
      {"driver parameters: CO 5, one driver",
       [] {
         TDeviceDriverExtraParameterDriverArray drivers;
         // Unlike the other rows, this family answers true with four of five drivers missing; a
         // DriverType left at 0 is shown as "".
         const bool result = DeserializeExtraParameterDrivers(
             drivers, Bytes(RawBlock({{"CO", kRawInteger, LE32(5)},
                                      {"REC0", kRawBytes, RawBlock({{"DriverType", kRawInteger, LE32(4)}})}})));
         return Describe(result, drivers, [](const TDeviceDriverExtraParameterDriver& d) {
           return d.DriverType == 0 ? std::string() : std::to_string(d.DriverType);
         });
       },
       {true, {"4", "", "", "", ""}}},
      {"a driver's parameters: ExtraParametersCO 5, one parameter",
       [] {
         TDeviceDriverExtraParameterDriver driver;
         // The nested array is read through the prefixed names ExtraParametersCO and
         // ExtraParametersREC0, beside the driver's own DriverType.
         const bool result = driver.Load(Bytes(RawBlock({{"DriverType", kRawInteger, LE32(9)},
                                                         {"ExtraParametersCO", kRawInteger, LE32(5)},
                                                         {"ExtraParametersREC0", kRawBytes, kParameter}})));
         return Describe(result, driver.ExtraParameters,
                         [](const TDeviceDriverExtraParameter& p) { return p.Parameter; });
       },
       {false, {"Mode", "", "", "", ""}}},
      {"system object kinds: CO 5, one kind",
       [] {
         TCommCommandGetSystemObjects command;
         // The kinds are plain integers, not blocks; DTA and QRT are supplied so that only the
         // short array decides the answer, and soUnknown marks an empty slot.
         const bool result = LoadCommand(command, Bytes(RawBlock({{"DTA", kRawInteger, LE32(0)},
                                                                  {"QRT", kRawInteger, LE32(0)},
                                                                  {"CO", kRawInteger, LE32(5)},
                                                                  {"REC0", kRawInteger, LE32(1)}})));
         return Describe(result, command.Objects, [](TSystemObjectType kind) {
           return kind == soUnknown ? std::string() : std::to_string(static_cast<int>(kind));
         });
       },
       {false, {"1", "", "", "", ""}}},
  };
}

TEST(AnnouncedCounts, ArraysKeepTheCountsSizeAndLoadTheEntriesPresent) {
  for (const Case& c : Cases()) {
    // Each row's Read runs independently, and its family name goes into both failure messages.
    const Outcome got = c.Read();
    EXPECT_EQ(got.Result, c.Expected.Result) << c.Family;
    EXPECT_EQ(got.Entries, c.Expected.Entries) << c.Family;
  }
}

// The ceiling grows with the input: 4 entries for each value a block holds
// (here the count itself and one entry), and never above 65,536. An event
// takes 112 bytes, a manual event 152: entries of up to 512 bytes reach
// those numbers before the ceiling's bytes (2,048 a value, 32 MiB in all).
TEST(AnnouncedCounts, CountsBeyondTheCeilingSizeNothing) {
  // An event array announcing count entries while holding a single one, so the block always has
  // two values.
  const auto block = [](std::uint32_t count) {
    return Bytes(RawBlock({{"CO", kRawInteger, LE32(count)}, {"REC0", kRawBytes, kEvent}}));
  };
  TEventDataArray events;
  // Two values give a ceiling of 4 × 2 = 8, so CO 8 still sizes the array to 8 slots; seven of
  // them are missing, hence false.
  EXPECT_FALSE(DeserializeEventDataArray(block(8), events));
  EXPECT_EQ(events.size(), 8u);
  // 9 is one past this block's ceiling, 65537 is past the absolute ceiling, and 0x7FFFFFFF is the
  // largest positive 32-bit count; events still holds 8 slots when the loop starts, so each check
  // also shows that an oversized count clears the array.
  for (const std::uint32_t count : {9u, 65537u, 0x7FFFFFFFu}) {
    EXPECT_FALSE(DeserializeEventDataArray(block(count), events)) << count;
    EXPECT_TRUE(events.empty()) << count;
  }
  TManualEventArray manual;
  // CO 33 is beyond the ceiling this short text allows, so the legacy list sizes nothing and
  // answers false.
  EXPECT_FALSE(ReadLegacyEventList(PackedWithEmpty({"CO:33", "EV1:" + PackedWithEmpty({"NO:Gate"})}), manual, false));
  EXPECT_TRUE(manual.empty());
}

}  // namespace
}  // namespace sentrova::model
