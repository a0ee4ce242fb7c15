/*
 * Checks the analytics engine configuration records for the VCA, VCACore and Sentrova engines
 * against golden parameter blocks written by hand with the test support writer. Because of this,
 * each record's writer and reader are tested against a separate layout rather than only against
 * each other. Builders at the top assemble the golden blocks and the matching records in memory.
 * The tests compare serialized bytes to the golden block, read the golden block back, and probe
 * defaults and partial blocks. They also cover the engine factory, the shared VCA identifier list
 * under threads, and oversized announced counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <atomic>
#include <string>
#include <typeinfo>
#include <vector>

#include "recognition/records/AnalyticsEngine.h"
#include "recognition/records/AnalyticsEngineSentrova.h"
#include "recognition/records/AnalyticsEngineVCA.h"
#include "recognition/records/AnalyticsLibrary.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// Blocks of the engine records written by hand with the independent writer.

RawParam NoActions() { return Blk("EAC", {Raw("Actions", {}), Str("ReceiversUserGroups", ""), Str("ReceiversUsers", "")}); }

// Wraps a rule's own fields with the fields every rule block opens with, "ACT" and "RTM" 0, and
// closes it with the empty actions block, in the order the record writer must follow.
std::vector<RawParam> Rule(const std::vector<RawParam>& own, bool active = false) {
  std::vector<RawParam> params{Bool("ACT", active), Int("RTM", 0)};
  params.insert(params.end(), own.begin(), own.end());
  params.push_back(NoActions());
  return params;
}

// r must hold at least four values, taken as left, top, right and bottom.
RawParam Box(const std::string& key, std::vector<std::int32_t> r) {
  return Blk(key, {Int("Left", r[0]), Int("Top", r[1]), Int("Right", r[2]), Int("Bottom", r[3])});
}

// The zone's rule blocks, in the fixed order the VCA writer emits them. Every value except
// presence's "ACT" is a default, because ConfiguredVCA changes nothing else in the rules. "CTL" is
// the one block without the common rule wrapper.
std::vector<RawParam> VCARules(bool presenceActive) {
  return {Blk("PSC", Rule({}, presenceActive)),
          Blk("ETR", Rule({})),
          Blk("EXT", Rule({})),
          Blk("APP", Rule({})),
          Blk("DPP", Rule({})),
          Blk("STP", Rule({Int("STM", 5)})),
          Blk("DFT", Rule({Int("DTN", 90), Int("AGL", 180)})),
          Blk("SFT", Rule({Int("LBD", 0), Int("UBD", 200)})),
          Blk("LTR", Rule({Int("LTT", 20)})),
          Blk("TLG", Rule({Int("TRG", 0), Int("THR", 5)})),
          Blk("CTL", {Bool("DRA", false), Bool("DRB", false), Bool("UCB", true), Dbl("WID", 6.1), Bool("SHW", false)}),
          Blk("ABO", Rule({Int("ATM", 20)})),
          Blk("RMO", Rule({Int("RMT", 20)}))};
}

// Tamper as written after SetDefaults alone; the VCA and VCACore golden blocks both use it.
std::vector<RawParam> DefaultTamper() {
  return {Bool("ACT", false), Int("RTM", 0), Int("TTM", 20), Int("TAR", 50), Bool("LGT", false), NoActions()};
}

// The calibration defaults. VCA writes them directly under "CCL", while VCACore nests them in
// "CLB".
std::vector<RawParam> DefaultCalibration() {
  return {Dbl("HGT", 10.0), Dbl("TLT", 30.0), Dbl("PAN", 0.0), Dbl("RLL", 0.0), Dbl("FOV", 40.0), Card("HUN", 0),
          Card("SUN", 0)};
}

// Three classes after count "CO" 3, stored as CL0 to CL2. Each class holds an area range "AST" and
// a second range "SST" whose lower bound is 0 here.
std::vector<RawParam> DefaultClasses() {
  auto item = [](const std::string& name, std::int32_t id, std::int32_t alo, std::int32_t aup, std::int32_t sup) {
    return std::vector<RawParam>{Bool("ENB", true), Str("NAM", name), Int("CID", id),
                                 Blk("AST", {Int("ALO", alo), Int("AUP", aup)}), Blk("SST", {Int("SLO", 0), Int("SUP", sup)})};
  };
  return {Int("CO", 3), Blk("CL0", item("Pessoa", 0, 5, 20, 20)), Blk("CL1", item("Grupo de pessoas", 1, 21, 39, 20)),
          Blk("CL2", item("Veículo", 2, 40, 1000, 200))};
}

// Zone points are flattened into PTX/PTY pairs numbered from 0 after the count "CO", so two points
// give PTX0, PTY0, PTX1 and PTY1; PTY1 is negative to show that signed values survive. The counter
// has one increment sub-counter pointing at zone 4 and empty "SCD" and "SCO" lists.
std::vector<std::uint8_t> GoldenVCA() {
  const std::vector<RawParam> zone{
      Int("ID", 4),     Str("NAM", "Door"), Int("CLR", caRed),   Int("CO", 2),     Int("ZTP", vztDetection),
      Int("ZSL", azsPolygon), Int("XWR", 640), Int("YHR", 480), Int("PTX0", 10), Int("PTY0", 20),
      Int("PTX1", 30), Int("PTY1", -40),   Blk("RLS", VCARules(true)),
      Blk("COB", {Int("LO", vclExclude), Int("CO", 1), Int("ID0", 2)})};
  const std::vector<RawParam> counter{
      Int("ID", 1), Str("DES", "In"), Int("CLR", caGreen), Box("POS", {1, 2, 3, 4}), Int("RFW", 640), Int("RFH", 480),
      Blk("SCI", {Int("CO", 1), Blk("SUB0", {Int("ZID", 4), Int("RTP", vcrPresence)})}), Blk("SCD", {Int("CO", 0)}),
      Blk("SCO", {Int("CO", 0)})};
  return RawBlock({
      Blk("ADV", {Blk("FTR", {Bool("OBT", true), Bool("ARO", true), Bool("CTL", true), Bool("CSC", false)}),
                  Blk("TRK", {Int("MOS", 10), Int("OHT", 60), Int("TDP", 0)}), Blk("EVT", {Int("ART", 5)})}),
      Blk("TMP", DefaultTamper()),
      Blk("CCL", DefaultCalibration()),
      Blk("ZNS", {Int("CO", 1), Blk("ZN0", zone)}),
      Blk("CNT", {Int("CO", 1), Blk("CT0", counter)}),
      Blk("CSO", DefaultClasses()),
  });
}

// Builds in memory the record that GoldenVCA writes: defaults everywhere, then only the fields the
// golden block changes.
TAnalyticsConfigurationDataVCA ConfiguredVCA() {
  TAnalyticsConfigurationDataVCA data;
  data.SetDefaults();
  TAnalyticsVCAZone zone;
  zone.SetDefaults();
  zone.ID = 4;
  zone.Name = "Door";
  zone.Color = caRed;
  zone.ZoneStyle = azsPolygon;
  zone.XWidthRef = 640;
  zone.YHeightRef = 480;
  zone.Points = {{10, 20}, {30, -40}};
  zone.Rules.Presence.Active = true;
  zone.ClassObject.Logic = vclExclude;
  zone.ClassObject.TrackObjs = {2};
  data.Zones.Zones.push_back(zone);
  TAnalyticsVCACounter counter;
  counter.SetDefaults();
  counter.ID = 1;
  counter.Description = "In";
  counter.Color = caGreen;
  counter.Position = {1, 2, 3, 4};
  counter.XWidthRef = 640;
  counter.YHeightRef = 480;
  TAnalyticsVCASubCounter sub;
  sub.ZoneID = 4;
  sub.RuleType = vcrPresence;
  counter.SubCountersIncrement.SubCounters.push_back(sub);
  data.Counters.Counters.push_back(counter);
  return data;
}

TEST(AnalyticsVCA, TheConfigurationWritesTheHandMadeBlockAndReadsItBack) {
  const TAnalyticsConfigurationDataVCA data = ConfiguredVCA();
  // Writer check: the record must produce the hand-made block byte for byte.
  EXPECT_EQ(V(data.Serialize()), GoldenVCA());

  TAnalyticsConfigurationDataVCA back;
  ASSERT_TRUE(back.Deserialize(Bytes(GoldenVCA())));
  // Reader check: the golden block, once read, must write the same bytes as the original record.
  EXPECT_EQ(back.Serialize(), data.Serialize());
  ASSERT_EQ(back.Zones.Zones.size(), 1u);
  EXPECT_EQ(back.Zones.Zones[0].Points[1], (TPoint{30, -40}));
  EXPECT_TRUE(back.Zones.Zones[0].Rules.Presence.Active);
  EXPECT_EQ(back.Counters.Counters[0].SubCountersIncrement.SubCounters[0].ZoneID, 4);

  // The engine configuration object carries the record as "Data", then the size.
  TAnalyticsEngineConfigurationDataVCA engine;
  engine.Data = data;
  engine.Width = 1280;
  engine.Height = 720;
  // The engine wrapper stores the whole record block under "Data", followed by the width "WID" and
  // the height "HEI".
  const auto block = RawBlock({Raw("Data", GoldenVCA()), Int("WID", 1280), Int("HEI", 720)});
  EXPECT_EQ(V(engine.Serialize()), block);
  TAnalyticsEngineConfigurationDataVCA loaded;
  ASSERT_TRUE(loaded.Deserialize(Bytes(block)));
  EXPECT_EQ(loaded.Width, 1280);
  EXPECT_EQ(loaded.Height, 720);
  EXPECT_EQ(loaded.Data.Serialize(), data.Serialize());
}

TEST(AnalyticsVCA, NoBytesGiveTheDefaults) {
  TAnalyticsConfigurationDataVCA data;
  ASSERT_TRUE(data.Deserialize({}));
  // Three bytes that are not a block also succeed, and every field below keeps its default.
  ASSERT_TRUE(data.Deserialize({1, 2, 3}));
  EXPECT_TRUE(data.Zones.Zones.empty());
  EXPECT_TRUE(data.Counters.Counters.empty());
  ASSERT_EQ(data.ClassObjects.ClassObjects.size(), 3u);
  EXPECT_EQ(data.ClassObjects.ClassObjects[2].Name, "Veículo");
  EXPECT_EQ(data.ClassObjects.ClassObjects[2].AreaSetting.AreaUp, 1000);
  EXPECT_EQ(data.ClassObjects.ClassObjects[1].AreaSetting.AreaLo, 21);
  EXPECT_DOUBLE_EQ(data.CameraCalibration.Height, 10.0);
  EXPECT_DOUBLE_EQ(data.CameraCalibration.Tilt, 30.0);
  EXPECT_DOUBLE_EQ(data.CameraCalibration.FOV, 40.0);
  EXPECT_TRUE(data.Advanced.Features.ObjectTracking);
  EXPECT_EQ(data.Advanced.Tracker.ObjectHoldOnTime, 60);
  EXPECT_EQ(data.Advanced.Events.RetriggerTime, 5);
  EXPECT_EQ(data.Tamper.TamperAreaPercent, 50);

  // A rules block read from no bytes still fills every rule with its defaults.
  TAnalyticsVCARules rules;
  ASSERT_TRUE(rules.Deserialize({}));
  EXPECT_DOUBLE_EQ(rules.CountingLine.Width, 6.1);
  EXPECT_TRUE(rules.CountingLine.UseCalibration);
  EXPECT_EQ(rules.DirectionFilter.AcceptanceAngle, 180);
  EXPECT_EQ(rules.SpeedFilter.UpperBound, 200);
  EXPECT_EQ(rules.Tailgating.Threshold, 5);

  TAnalyticsVCAClassObjects classes;
  EXPECT_TRUE(classes.Deserialize({}));
  EXPECT_TRUE(classes.ClassObjects.empty());
  TAnalyticsVCAClassObject one;
  // Unlike the class list, a single class read from no bytes fails.
  EXPECT_FALSE(one.Deserialize({}));
  TAnalyticsVCASubCounter sub;
  sub.SetDefaults();
  // SetDefaults sets ZoneID to -1, but a block without "ZID" reads it as 0, so a missing field
  // takes zero and not the SetDefaults value.
  EXPECT_EQ(sub.ZoneID, -1);
  ASSERT_TRUE(sub.Deserialize(Bytes(RawBlock({Int("RTP", vcrEnter)}))));
  EXPECT_EQ(sub.ZoneID, 0);
}

TEST(AnalyticsVCA, PartialBlocksStopWhereThePartsSay) {
  // A rule with only "ACT" True: active, the rest at its defaults.
  TAnalyticsVCARuleLoitering loitering;
  ASSERT_TRUE(loitering.Deserialize(Bytes(RawBlock({Bool("ACT", true)}))));
  EXPECT_TRUE(loitering.Active);
  EXPECT_EQ(loitering.LoiteringTime, 20);

  // Zones: "CO" 3, index 1 missing: the first loads, the rest zero-filled.
  TAnalyticsVCAZone zone;
  zone.SetDefaults();
  zone.Name = "A";
  TAnalyticsVCAZones zones;
  // "ZN0" is read, then the missing "ZN1" stops the read with failure. The list is still sized to
  // the three announced entries, and entry 2 stays zero-filled although "ZN2" is present, so
  // nothing after the gap is read.
  ASSERT_FALSE(zones.Deserialize(Bytes(RawBlock({Int("CO", 3), Raw("ZN0", V(zone.Serialize())), Raw("ZN2", V(zone.Serialize()))}))));
  ASSERT_EQ(zones.Zones.size(), 3u);
  EXPECT_EQ(zones.Zones[0].Name, "A");
  // The zone that was read keeps default rule values, such as StoppedTime 5, while the zero-filled
  // entry has 0.
  EXPECT_EQ(zones.Zones[0].Rules.Stopped.StoppedTime, 5);
  EXPECT_EQ(zones.Zones[2].Name, "");
  EXPECT_EQ(zones.Zones[2].Rules.Stopped.StoppedTime, 0);

  // A class without "AST": false, name and identifier read.
  TAnalyticsVCAClassObject item;
  EXPECT_FALSE(item.Deserialize(Bytes(RawBlock({Str("NAM", "Bike"), Int("CID", 9), Blk("SST", {})}))));
  EXPECT_EQ(item.Name, "Bike");
  EXPECT_EQ(item.ClsObjectId, 9);

  // A configuration whose zones fail keeps its counters and classes at their defaults.
  TAnalyticsConfigurationDataVCA data;
  const auto counters = RawBlock({Int("CO", 1), Raw("CT0", V(ConfiguredVCA().Counters.Counters[0].Serialize()))});
  // The zones block announces one zone but holds no "ZN0", so the read fails there and never
  // reaches "CNT" or "CSO". The counters stay empty and the three default classes remain, even
  // though "CSO" says zero.
  EXPECT_FALSE(data.Deserialize(Bytes(RawBlock({Blk("ZNS", {Int("CO", 1)}), Raw("CNT", counters), Blk("CSO", {Int("CO", 0)})}))));
  EXPECT_TRUE(data.Counters.Counters.empty());
  EXPECT_EQ(data.ClassObjects.ClassObjects.size(), 3u);

  // A counter's box that does not read leaves (0, 0, 0, 0) and the answer alone.
  TAnalyticsVCACounter counter;
  // "POS" holds only Left, so the box read fails and even Left 5 is dropped, but the counter read
  // still succeeds and keeps ID 3.
  ASSERT_TRUE(counter.Deserialize(Bytes(RawBlock({Int("ID", 3), Blk("POS", {Int("Left", 5)})}))));
  EXPECT_EQ(counter.Position, (TRect{}));
  EXPECT_EQ(counter.ID, 3);

  // An older action text is read when there is no "EAC".
  TAnalyticsVCATamper tamper;
  EXPECT_TRUE(tamper.Deserialize(Bytes(RawBlock({Bool("ACT", true), Str("AAC", "")}))));
  EXPECT_TRUE(tamper.Active);
}

// ---------------------------------------------------------------------------
// VCACore

std::vector<std::uint8_t> GoldenVCACore() {
  // The VCACore layout differs from VCA in several ways. Zones carry no rules block. Sub-counters
  // are bare zone numbers, and a fourth list, "SCR", follows. Observables are stored by name under
  // "OBTn" with data under "OBDn" after the count "OCO". Calibration wraps the shared values in
  // "CLB" behind an "ACT" flag.
  return RawBlock({
      Blk("ZNS", {Int("CO", 1), Blk("ZN0", {Int("ID", 1), Str("NAM", "Lane"), Int("CLR", caBlue), Int("CO", 1),
                                            Int("ZTP", vztNonDetection), Int("ZSL", azsTripwire), Int("XWR", 1280),
                                            Int("YHR", 720), Int("PTX0", 5), Int("PTY0", 6)})}),
      Blk("CNT", {Int("CO", 1), Blk("CT0", {Int("ID", 2), Str("DES", "Cars"), Int("CLR", caNone), Box("POS", {0, 0, 0, 0}),
                                            Int("RFW", 0), Int("RFH", 0), Blk("SCI", {Int("CO", 1), Int("SUB0", 7)}),
                                            Blk("SCD", {Int("CO", 0)}), Blk("SCO", {Int("CO", 0)}),
                                            Blk("SCR", {Int("CO", 0)})})}),
      Blk("OBS", {Int("OCO", 2), Str("OBT0", "vca.observable.Presence"), Raw("OBD0", {1, 2}),
                  Str("OBT1", "vca.observable.HandsUp"), Raw("OBD1", {})}),
      Blk("TMP", DefaultTamper()),
      Blk("CCL", {Bool("ACT", true), Blk("CLB", DefaultCalibration())}),
      Blk("CSO", DefaultClasses()),
      Blk("ADV", {Int("TEG", teObjectTracker),
                  Blk("TRK", {Int("STT", 5), Int("SHT", 60), Int("MOS", 10), Int("MAX", 21600), Bool("RIM", true),
                              Int("DPT", dpAutomatic), Int("STH", 4), Bool("DLC", false)}),
                  Blk("EVT", {Int("ART", 5)}), Blk("SCH", {Int("SDT", scAutomatic), Int("STT", 10), Int("SAT", 50)}),
                  Bool("CBF", false)}),
  });
}

TEST(AnalyticsVCACore, TheConfigurationWritesTheHandMadeBlockAndReadsItBack) {
  TAnalyticsConfigurationDataVCACore data;
  data.SetDefaults();
  TAnalyticsVCACoreZone zone;
  zone.SetDefaults();
  zone.ID = 1;
  zone.Name = "Lane";
  zone.Color = caBlue;
  zone.ZoneType = vztNonDetection;
  zone.ZoneStyle = azsTripwire;
  zone.XWidthRef = 1280;
  zone.YHeightRef = 720;
  zone.Points = {{5, 6}};
  data.Zones.Zones.push_back(zone);
  TAnalyticsVCACoreCounter counter;
  counter.SetDefaults();
  counter.ID = 2;
  counter.Description = "Cars";
  counter.SubCountersIncrement = {7};
  data.Counters.Counters.push_back(counter);
  // A deep-learning presence is stored under the presence name.
  data.Observables.Observables = {{vcoDLPresence, {1, 2}}, {vcoHandsUp, {}}};
  EXPECT_EQ(V(data.Serialize()), GoldenVCACore());

  TAnalyticsConfigurationDataVCACore back;
  ASSERT_TRUE(back.Deserialize(Bytes(GoldenVCACore())));
  ASSERT_EQ(back.Observables.Observables.size(), 2u);
  // Reading maps the shared name back to plain presence, so the deep-learning type does not
  // survive a round trip.
  EXPECT_EQ(back.Observables.Observables[0].ObservableType, vcoPresence);
  EXPECT_EQ(back.Counters.Counters[0].SubCountersIncrement, (std::vector<std::int32_t>{7}));
  EXPECT_EQ(back.Zones.Zones[0].Points, (TPointArray{{5, 6}}));

  TAnalyticsEngineConfigurationDataVCACore engine;
  engine.Data = back;
  engine.Width = 640;
  engine.Height = 360;
  TAnalyticsEngineConfigurationDataVCACore loaded;
  ASSERT_TRUE(loaded.Deserialize(engine.Serialize()));
  EXPECT_EQ(loaded.Data.Serialize(), back.Serialize());
}

TEST(AnalyticsVCACore, DefaultsObservablesAndParts) {
  TAnalyticsConfigurationDataVCACore data;
  ASSERT_TRUE(data.Deserialize({}));
  EXPECT_EQ(data.Advanced.Tracker.StationaryTime, 5);
  EXPECT_EQ(data.Advanced.Tracker.StationaryHoldOnTime, 60);
  EXPECT_EQ(data.Advanced.Tracker.MinimumObjectSize, 10);
  EXPECT_EQ(data.Advanced.Tracker.MaximumObjectSize, 21600);
  EXPECT_TRUE(data.Advanced.Tracker.RequireInitialMovement);
  EXPECT_EQ(data.Advanced.Tracker.SensitivityThreshold, 4);
  EXPECT_EQ(data.Advanced.SceneChange.DetectionType, scAutomatic);
  EXPECT_EQ(data.Advanced.SceneChange.TimeThreshold, 10);
  EXPECT_EQ(data.Advanced.SceneChange.AreaThreshold, 50);
  EXPECT_EQ(data.Advanced.Events.RetriggerTime, 5);
  EXPECT_TRUE(data.Calibration.Activate);
  EXPECT_DOUBLE_EQ(data.Calibration.Data.FOV, 40.0);
  EXPECT_EQ(data.ClassObjects.ClassObjects.size(), 3u);
  TAnalyticsConfigurationDataVCACore defaults;
  defaults.SetDefaults();
  // Reading no bytes must give exactly what SetDefaults gives, compared through the written bytes.
  EXPECT_EQ(data.Serialize(), defaults.Serialize());

  struct Case {
    const char* What;
    std::vector<RawParam> Params;
    std::vector<TAnalyticsVCACoreObservableType> Types;
  };
  // Unknown names are dropped, so three announced entries give two; a missing name gives vcoNone;
  // names match whatever their case.
  const std::vector<Case> cases = {
      {"unknown name skipped", {Int("OCO", 3), Str("OBT0", "vca.observable.Enter"), Str("OBT1", "vca.observable.Nope"),
                                Str("OBT2", "vca.observable.Exit")}, {vcoEnter, vcoExit}},
      {"missing name is none", {Int("OCO", 1)}, {vcoNone}},
      {"names ignore case", {Int("OCO", 1), Str("OBT0", "VCA.OBSERVABLE.HANDSUP")}, {vcoHandsUp}},
  };
  for (const Case& c : cases) {
    TAnalyticsVCACoreObservables observables;
    ASSERT_TRUE(observables.Deserialize(Bytes(RawBlock(c.Params)))) << c.What;
    std::vector<TAnalyticsVCACoreObservableType> types;
    for (const auto& o : observables.Observables) types.push_back(o.ObservableType);
    EXPECT_EQ(types, c.Types) << c.What;
  }
  EXPECT_EQ(ObservableTypeToName(vcoFight), "vca.observable.AggressiveBehaviour");
  // An integer with no matching observable type gives an empty name rather than an error.
  EXPECT_EQ(ObservableTypeToName(29), "");

  // A broken zone stops the read: the later parts keep their defaults.
  TAnalyticsConfigurationDataVCACore broken;
  // "ZN0" announces one point but holds none, so the zones read fails and neither "OBS" nor "CCL"
  // is applied. Observables stay empty, and Activate keeps its default true although the block
  // says false.
  EXPECT_FALSE(broken.Deserialize(Bytes(RawBlock({Blk("ZNS", {Int("CO", 1), Blk("ZN0", {Int("CO", 1)})}),
                                                  Blk("OBS", {Int("OCO", 1)}), Blk("CCL", {Bool("ACT", false)})}))));
  EXPECT_TRUE(broken.Observables.Observables.empty());
  EXPECT_TRUE(broken.Calibration.Activate);

  TAnalyticsConfigurationDataVCACore noClasses;
  // An explicit zero class count replaces the three default classes with none.
  ASSERT_TRUE(noClasses.Deserialize(Bytes(RawBlock({Blk("CSO", {Int("CO", 0)})}))));
  EXPECT_TRUE(noClasses.ClassObjects.ClassObjects.empty());
}

// ---------------------------------------------------------------------------
// The own engine and the configuration record

std::vector<std::uint8_t> GoldenSentrova() {
  // Sentrova zones have no "ZTP" or "ZSL". The abandoned-object rule is "FOJ", with a nested
  // object-size block "OSZ", and "FCD" carries the face-detect flag.
  const std::vector<RawParam> rules{
      Blk("FOJ", {Bool("ACT", true), Int("RTM", 0), Int("FTM", 20), Bool("ITA", false),
                  Blk("OSZ", {Box("MAX", {0, 0, 100, 100}), Box("MIN", {0, 0, 0, 0})}), NoActions()}),
      Blk("MOJ", {Bool("ACT", false), Int("RTM", 0), Int("ATM", 20), NoActions()})};
  return RawBlock({Blk("FCD", {Bool("ACT", true)}),
                   Blk("ZNS", {Int("CO", 1), Blk("ZN0", {Int("ID", 1), Str("NAM", "Hall"), Int("CLR", caYellow), Int("CO", 1),
                                                         Int("XWR", 640), Int("YHR", 480), Int("PTX0", 1), Int("PTY0", 2),
                                                         Blk("RLS", rules)})})});
}

TEST(AnalyticsSentrova, TheConfigurationWritesTheHandMadeBlockAndReadsItBack) {
  TAnalyticsConfigurationDataSentrova data;
  data.SetDefaults();
  data.FaceDetect.Active = true;
  TAnalyticsSentrovaZone zone;
  zone.SetDefaults();
  zone.ID = 1;
  zone.Name = "Hall";
  zone.Color = caYellow;
  zone.XWidthRef = 640;
  zone.YHeightRef = 480;
  zone.Points = {{1, 2}};
  zone.Rules.AbandonedObjectsRule.Active = true;
  zone.Rules.AbandonedObjectsRule.ObjectSize.Max = {0, 0, 100, 100};
  data.Zones.Zones.push_back(zone);
  EXPECT_EQ(V(data.Serialize()), GoldenSentrova());

  TAnalyticsConfigurationDataSentrova back;
  ASSERT_TRUE(back.Deserialize(Bytes(GoldenSentrova())));
  EXPECT_EQ(back.Serialize(), data.Serialize());
  EXPECT_EQ(back.Zones.Zones[0].XWidthRef, 640);
  EXPECT_EQ(back.Zones.Zones[0].YHeightRef, 480);

  TAnalyticsConfigurationDataSentrova empty;
  ASSERT_TRUE(empty.Deserialize(Bytes(RawBlock({}))));
  EXPECT_FALSE(empty.FaceDetect.Active);
  EXPECT_TRUE(empty.Zones.Zones.empty());

  TAnalyticsSentrovaRuleAbandonedObjects rule;
  ASSERT_TRUE(rule.Deserialize(Bytes(RawBlock({Bool("ACT", true)}))));
  EXPECT_EQ(rule.AbandonedObjectsTime, 20);
  // An object-size block with a "MIN" box but no "MAX" makes the rule read fail.
  EXPECT_FALSE(rule.Deserialize(Bytes(RawBlock({Blk("OSZ", {Box("MIN", {0, 0, 1, 1})})}))));

  TAnalyticsEngineConfigurationDataSentrova engine;
  // The engine type comes from the class itself, with no data loaded.
  EXPECT_EQ(engine.EngineType(), atSentrova);
  engine.Data = data;
  TAnalyticsEngineConfigurationDataSentrova loaded;
  ASSERT_TRUE(loaded.Deserialize(engine.Serialize()));
  EXPECT_EQ(loaded.Data.Serialize(), data.Serialize());
}

TEST_F(CipherTest, AnalyticsConfigurationRecordByFieldNames) {
  TAnalyticsConfigurationData data;
  data.Active = true;
  data.Name = "Door";
  data.Camera = "Cam 1";
  data.ProcessingType = apEdgeServer;
  data.ServerData.Engine = atVCACore;
  data.ServerData.Activation.ActivationType = aaConditionalByPreset;
  data.ServerData.Activation.ActivationByPreset.Preset = 4;
  data.ConfigData = {1, 2, 3};
  data.Options.MetadataOffset = 120;
  TAnalyticsConfigurationData back;
  ASSERT_TRUE(back.Deserialize(data.Serialize()));
  EXPECT_EQ(back.ProcessingType, apEdgeServer);
  EXPECT_EQ(back.ServerData.Engine, atVCACore);
  EXPECT_EQ(back.ServerData.Activation.ActivationByPreset.Preset, 4);
  EXPECT_EQ(back.ConfigData, data.ConfigData);
  EXPECT_EQ(back.Options.MetadataOffset, 120);
  // Two bytes are not a valid record, and unlike the engine records above, this reader fails on
  // them.
  EXPECT_FALSE(back.Deserialize({1, 2}));
}

TEST(AnalyticsEngineConfiguration, FactorySizeAndAssign) {
  // The factory returns null for each of these codes.
  for (const std::int32_t type : {0, 4, -1}) EXPECT_EQ(CreateAnalyticsEngineConfiguration(type), nullptr) << type;
  EXPECT_EQ(typeid(*CreateAnalyticsEngineConfiguration(atSentrova)), typeid(TAnalyticsEngineConfigurationDataSentrova));
  EXPECT_EQ(typeid(*CreateAnalyticsEngineConfiguration(atVCA)), typeid(TAnalyticsEngineConfigurationDataVCA));
  EXPECT_EQ(CreateAnalyticsEngineConfiguration(atVCACore)->EngineType(), atVCACore);

  TAnalyticsEngineConfigurationDataVCA vca;
  // A wrapper block with an empty "Data", a width and no height fails to load.
  EXPECT_FALSE(vca.Deserialize(Bytes(RawBlock({Raw("Data", {}), Int("WID", 10)}))));
  TAnalyticsEngineConfigurationDataVCACore core;
  try {
    // Assign accepts only its own engine's configuration class and throws std::runtime_error for
    // any other.
    vca.Assign(core);
    FAIL() << "assigned another engine's configuration";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid configuration data class");
  }
  vca.Data = ConfiguredVCA();
  vca.Width = 320;
  // The clone must write the same bytes, so it carries both the record and the width.
  auto copy = vca.Clone();
  EXPECT_EQ(copy->Serialize(), vca.Serialize());

  // The global identifier list exists only between CreateVCAIDList and FreeVCAIDList. Add returns
  // the new index, 0 for the first id, and -1 for a duplicate, so Count stays at 1.
  CreateVCAIDList();
  const auto ids = VCAIDList();
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids->Add(7), 0);
  EXPECT_EQ(ids->Add(7), -1);
  EXPECT_EQ(ids->Count(), 1);
  EXPECT_EQ(ids->Locate(7), 0);
  FreeVCAIDList();
  EXPECT_EQ(VCAIDList(), nullptr);
}

// Drivers on several threads claim identifiers at once: each is added once.
TEST(VCAIDListThreads, ConcurrentAddsKeepOneOfEach) {
  TAnalyticsEngineVCAIDList ids;
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::int32_t id = 0; id < 200; ++id) {
        // Add is called without the lock while Locate is wrapped in Lock and Unlock, so Add must
        // guard itself. For each id, just one thread's Add returns a non-negative index.
        if (ids.Add(id) >= 0) ++added;
        ids.Lock();
        const int index = ids.Locate(id);
        ids.Unlock();
        EXPECT_GE(index, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads each try ids 0 to 199, 800 calls in all, yet exactly 200 succeed and the list
  // holds 200 entries.
  EXPECT_EQ(added.load(), 200);
  EXPECT_EQ(ids.Count(), 200);
}

// Counts beyond the announced-count ceiling are refused at once, whatever they
// announce.
TEST(AnalyticsConfigurationAttack, HostileCountsAreRefusedWithoutSizingAnything) {
  // The whole test must finish within five seconds, which would not hold if a reader tried to size
  // storage for the announced count.
  const auto start = std::chrono::steady_clock::now();
  // The largest signed 32-bit value, used as every announced count below.
  const std::int32_t huge = 0x7FFFFFFF;
  TAnalyticsVCAZones zones;
  EXPECT_FALSE(zones.Deserialize(Bytes(RawBlock({Int("CO", huge)}))));
  EXPECT_TRUE(zones.Zones.empty());
  TAnalyticsVCAZone zone;
  // A zone announcing that many points, with one point present, fails and keeps no points.
  EXPECT_FALSE(zone.Deserialize(Bytes(RawBlock({Int("CO", huge), Int("PTX0", 1), Int("PTY0", 1)}))));
  EXPECT_TRUE(zone.Points.empty());
  TAnalyticsVCAObjectsClass classes;
  EXPECT_FALSE(classes.Deserialize(Bytes(RawBlock({Int("CO", huge)}))));
  TAnalyticsVCACoreObservables observables;
  EXPECT_FALSE(observables.Deserialize(Bytes(RawBlock({Int("OCO", huge)}))));
  EXPECT_TRUE(observables.Observables.empty());
  TAnalyticsVCACoreCounter counter;
  EXPECT_FALSE(counter.Deserialize(Bytes(RawBlock({Blk("SCI", {Int("CO", huge)})}))));
  // Nested inside a whole configuration, the same refusal stops the read.
  TAnalyticsConfigurationDataVCACore data;
  // The same refusal nested inside "OBS" makes the whole VCACore read fail.
  EXPECT_FALSE(data.Deserialize(Bytes(RawBlock({Blk("OBS", {Int("OCO", huge), Str("OBT0", "")})}))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace sentrova::recognition
