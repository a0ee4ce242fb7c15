/*
 * Tests the recognition analytics records: objects with their boxes, trails and property lists,
 * the property factory and person-feature texts, the property resolver, counters and zones, and
 * the event classes with their factory. Each test builds the expected blocks by hand with the
 * RawParam helpers and RawBlock. It then compares them byte for byte with Serialize, or feeds them
 * to Deserialize and checks the answer and the fields. Car() and ObjectParams() describe one
 * object twice, once as fields and once as its block, so the two must change together. Several
 * tests reuse one object or list across reads to show what a later read replaces and what it
 * keeps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "recognition/records/AnalyticsTypes.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// Appends the four bytes LE32 gives for each value, in order, so four values make 16 bytes; the
// cast keeps the bit pattern, so -4 goes out as 0xFFFFFFFC.
std::vector<std::uint8_t> LE32s(const std::vector<std::int32_t>& values) {
  std::vector<std::uint8_t> out;
  for (const std::int32_t v : values) {
    const auto bytes = LE32(static_cast<std::uint32_t>(v));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The code is a parameter because the list test passes 0 for today's writers, 1 for an older
// writer and 42, which names no property; the text Value follows the speed, so 42 gives "42 mph".
std::vector<RawParam> SpeedProperty(std::int32_t code, std::int32_t speed) {
  return {Int("PropertyType", code),
          Blk("Data", {Int("Speed", speed), Int("UnitSystem", 1), Str("Value", std::to_string(speed) + " mph")})};
}

// The block Car() must serialize to, value by value and in this order, since the first test
// compares bytes. CustomColor -1 is written though Car() never sets it. Trail_v2 holds the points
// (1,2) and (3,-4) as four values. The person features go out as one comma-joined text with an
// empty Value.
std::vector<RawParam> ObjectParams() {
  return {Str("ID", "car-1"),
          Raw("Rect", LE32s({10, 20, 110, 90})),
          Int("CustomColor", -1),
          Bool("Alarmed", true),
          Raw("Trail_v2", LE32s({1, 2, 3, -4})),
          Blk("Properties", {Int("CO", 2), Blk("REC0", SpeedProperty(0, 42)),
                             Blk("REC1", {Int("PropertyType", 5),
                                          Blk("Data", {Str("Features", "GENDER_MALE,MASK"), Str("Value", "")})})})};
}

TAnalyticsObject Car() {
  TAnalyticsObject object;
  object.ID = "car-1";
  object.Rect = {10, 20, 110, 90};
  object.Alarmed = true;
  object.Trail = {{1, 2}, {3, -4}};
  auto speed = std::make_unique<TAnalyticsObjectPropertySpeed>("42 mph");
  speed->Speed = 42;
  // asImperial is what the block writes as UnitSystem 1.
  speed->UnitSystem = asImperial;
  object.Properties.AddProperty(std::move(speed));
  auto features = std::make_unique<TAnalyticsObjectPropertyPersonFeatures>();
  features->Features.Include(apfGenderMale);
  features->Features.Include(apfMask);
  object.Properties.AddProperty(std::move(features));
  // Building from the lvalue goes through the copy constructor, so every byte comparison on Car()
  // also depends on the copy carrying both owned properties.
  return TAnalyticsObject(object);
}

// Checks the round trip both ways: Serialize against the hand-made block, then a read of that
// block, then re-serializing the read object, which must match the original's bytes.
TEST(AnalyticsObjects, AnObjectWritesTheHandMadeBlockAndReadsItBack) {
  TAnalyticsObject car = Car();
  EXPECT_EQ(V(car.Serialize()), RawBlock(ObjectParams()));

  TAnalyticsObject back;
  ASSERT_TRUE(back.Deserialize(Bytes(RawBlock(ObjectParams()))));
  EXPECT_EQ(back.ID, "car-1");
  EXPECT_EQ(back.Rect, (TRect{10, 20, 110, 90}));
  EXPECT_TRUE(back.Alarmed);
  EXPECT_EQ(back.CustomColor, -1);
  EXPECT_EQ(back.Trail, (TPointArray{{1, 2}, {3, -4}}));
  ASSERT_EQ(back.Properties.Count(), 2);
  auto* speed = dynamic_cast<TAnalyticsObjectPropertySpeed*>(back.Properties.GetProperty(0));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->Speed, 42);
  EXPECT_EQ(speed->UnitSystem, asImperial);
  EXPECT_EQ(speed->Value, "42 mph");
  EXPECT_EQ(back.Serialize(), car.Serialize());
}

TEST(AnalyticsObjects, OlderFormsAndBrokenBoxesOrTrails) {
  struct Case {
    const char* What;
    std::vector<RawParam> Params;
    bool Answer;
  };
  const std::vector<std::uint8_t> legacyTrail =
      RawBlock({Int("CO", 1), Blk("PT1", {Int("X", 5), Int("Y", 6)})});
  // Rect must be exactly 16 bytes and Trail_v2 a whole number of 8-byte points, so 15 and 12 bytes
  // are refused while an empty Trail_v2 reads as no points. A record-block Position stands in for
  // Rect, and a block with neither answers false.
  const std::vector<Case> cases = {
      {"integer ID", {Int("ID", 17), Raw("Rect", LE32s({0, 0, 1, 1}))}, true},
      {"record-block Position", {Str("ID", "a"), Blk("Position", {Int("Left", 1), Int("Top", 2), Int("Right", 3), Int("Bottom", 4)})}, true},
      {"legacy Trail", {Str("ID", "a"), Raw("Rect", LE32s({0, 0, 1, 1})), Raw("Trail", legacyTrail)}, true},
      {"15-byte Rect", {Str("ID", "a"), Raw("Rect", std::vector<std::uint8_t>(15, 0))}, false},
      {"12-byte Trail_v2", {Str("ID", "a"), Raw("Rect", LE32s({0, 0, 1, 1})), Raw("Trail_v2", std::vector<std::uint8_t>(12, 0))}, false},
      {"empty Trail_v2", {Str("ID", "a"), Raw("Rect", LE32s({0, 0, 1, 1})), Raw("Trail_v2", {})}, true},
      {"no box at all", {Str("ID", "a"), Str("CalibratedSpeed", "12 km/h"), Str("ClassificationStatus", "ok"),
                         Str("ClassificationName", "Person")}, false},
  };
  for (const Case& c : cases) {
    TAnalyticsObject object;
    EXPECT_EQ(object.Deserialize(Bytes(RawBlock(c.Params))), c.Answer) << c.What;
  }
  // One object reads case 0 and then case 2: the integer ID comes back as the text "17", and the
  // legacy CO/PT1 trail gives the single point (5, 6).
  TAnalyticsObject object;
  object.Deserialize(Bytes(RawBlock(cases[0].Params)));
  EXPECT_EQ(object.ID, "17");
  object.Deserialize(Bytes(RawBlock(cases[2].Params)));
  EXPECT_EQ(object.Trail, (TPointArray{{5, 6}}));

  // The loose values are added even though the box failed.
  TAnalyticsObject loose;
  // Three loose texts give two properties. CalibratedSpeed becomes one whose Value is its text.
  // ClassificationName becomes a classification whose class name and Value are both "Person".
  // ClassificationStatus adds none.
  ASSERT_FALSE(loose.Deserialize(Bytes(RawBlock(cases[6].Params))));
  ASSERT_EQ(loose.Properties.Count(), 2);
  EXPECT_EQ(loose.Properties.Items(0)->Value, "12 km/h");
  auto* classification = dynamic_cast<TAnalyticsObjectPropertyClassification*>(loose.Properties.Items(1));
  ASSERT_NE(classification, nullptr);
  EXPECT_EQ(classification->ObjClassName, "Person");
  EXPECT_EQ(classification->Value, "Person");
}

TEST(AnalyticsObjects, PropertyListsOfOlderWritersAndOfTodayOnTheSameList) {
  const auto older = Bytes(RawBlock({Int("CO", 1), Blk("REC0", SpeedProperty(1, 30))}));
  const auto today = Bytes(RawBlock({Int("CO", 1), Blk("REC0", SpeedProperty(0, 50))}));
  const auto unknown = Bytes(RawBlock({Int("CO", 1), Blk("REC0", SpeedProperty(42, 50))}));

  TAnalyticsObjectPropertyList list;
  ASSERT_TRUE(list.Deserialize(older));
  // Reading speed under code 1 leaves an offset of -1, so 1 plus -1 gives today's code 0.
  EXPECT_EQ(list.PropertyTypeOffset, -1);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(dynamic_cast<TAnalyticsObjectPropertySpeed*>(list.Items(0))->Speed, 30);

  // A list that once read an older block still reads today's codes.
  ASSERT_TRUE(list.Deserialize(today));
  // The later block resets the offset to 0 rather than keeping -1.
  EXPECT_EQ(list.PropertyTypeOffset, 0);
  EXPECT_EQ(dynamic_cast<TAnalyticsObjectPropertySpeed*>(list.Items(0))->Speed, 50);

  // One unknown code makes the whole list read false.
  EXPECT_FALSE(list.Deserialize(unknown));

  // A count far beyond the items ends at the first missing item.
  EXPECT_FALSE(list.Deserialize(Bytes(RawBlock({Int("CO", 0x7FFFFFFF)}))));
  EXPECT_EQ(list.Count(), 0);
}

TEST(AnalyticsObjects, PropertiesRequiredValuesAndFeatureTexts) {
  struct Case {
    std::int8_t Code;
    std::vector<RawParam> Params;
    bool Answer;
  };
  // Each answer shows what a property requires. Area must be a single-precision float, so the
  // double is refused. Code 6 needs Color as well as Proportion. Code 9 needs Params to hold a
  // readable nested block, so two stray bytes or no Params are refused. Codes 3 and 7 read from an
  // empty block; 0, 2 and 4 do not.
  const std::vector<Case> cases = {
      {0, {Int("Speed", 1)}, false},
      {1, {Sgl("Area", 2.5f), Int("UnitSystem", 0)}, true},
      {1, {Dbl("Area", 2.5), Int("UnitSystem", 0)}, false},
      {2, {Int("UnitSystem", 0)}, false},
      {3, {}, true},
      {4, {}, false},
      {6, {Card("Color", 0xFF00FF), Sgl("Proportion", 0.5f)}, true},
      {6, {Sgl("Proportion", 0.5f)}, false},
      {7, {}, true},
      {8, {Str("PlateNumber", "ABC1D23")}, true},
      {9, {Raw("Params", RawBlock({Int("K", 1)}))}, true},
      {9, {Raw("Params", {1, 2})}, false},
      {9, {}, false},
  };
  for (const Case& c : cases) {
    // Codes 0 through 9 each make a property reporting that code; 10 and -1 make none.
    auto prop = TAnalyticsObjectPropertyFactory::CreateProperty(c.Code);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->PropertyType(), c.Code);
    EXPECT_EQ(prop->Deserialize(Bytes(RawBlock(c.Params))), c.Answer) << int(c.Code);
  }
  EXPECT_EQ(TAnalyticsObjectPropertyFactory::CreateProperty(10), nullptr);
  EXPECT_EQ(TAnalyticsObjectPropertyFactory::CreateProperty(-1), nullptr);

  TAnalyticsObjectPropertyPersonFeatures features;
  // The text is split at commas with spaces trimmed and case ignored, so " mask " counts as MASK.
  // The empty piece and "bogus" are skipped, and the read still succeeds.
  ASSERT_TRUE(features.Deserialize(Bytes(RawBlock({Str("Features", " mask ,GENDER_MALE,,bogus")}))));
  TAnalyticsObjectPropertyPersonFeatureTypes expected;
  expected.Include(apfGenderMale);
  expected.Include(apfMask);
  EXPECT_EQ(features.Features, expected);
  TAnalyticsObjectPropertyPersonFeatureType feature;
  ASSERT_TRUE(TextToPersonFeature("sunglasses", feature));
  EXPECT_EQ(feature, apfGlassesSun);
  // Only whole names match: "sunglasses" is accepted, "SUN" is not.
  EXPECT_FALSE(TextToPersonFeature("SUN", feature));
  EXPECT_EQ(PersonFeatureToText(44), "");
  EXPECT_EQ(PersonFeatureToText(42), "BAG_DRAWBAR");
}

TEST(AnalyticsObjects, TheResolverKeepsWhatWasLearntWhileTheObjectStaysInView) {
  TAnalyticsObjectPropertyResolver resolver;
  TAnalyticsObjectsList first;
  first.AddItem(std::make_unique<TAnalyticsObject>(Car()));
  // The first pass records car-1 with its speed and features.
  resolver.ResolveProperties(first);

  TAnalyticsObjectsList second;
  auto bare = std::make_unique<TAnalyticsObject>();
  bare->ID = "CAR-1";  // compared without regard to case
  bare->Properties.AddProperty(std::make_unique<TAnalyticsObjectPropertyAge>());
  second.AddItem(std::move(bare));
  auto other = std::make_unique<TAnalyticsObject>();
  other->ID = "bike";
  second.AddItem(std::move(other));
  // CAR-1 keeps its own Age and gains the remembered speed and features, three in all. Bike, seen
  // for the first time, is remembered too, making two known.
  resolver.ResolveProperties(second);
  const TAnalyticsObject* resolved = second.Items(0);
  ASSERT_EQ(resolved->Properties.Count(), 3);
  ASSERT_NE(resolved->Properties.GetProperty(TAnalyticsObjectPropertySpeed::kPropertyType), nullptr);
  EXPECT_EQ(dynamic_cast<TAnalyticsObjectPropertySpeed*>(resolved->Properties.GetProperty(0))->Speed, 42);
  EXPECT_EQ(resolver.Known().Count(), 2);

  TAnalyticsObjectsList third;
  auto bike = std::make_unique<TAnalyticsObject>();
  bike->ID = "bike";
  third.AddItem(std::move(bike));
  // Car-1 is absent from this list and is dropped, leaving only bike known.
  resolver.ResolveProperties(third);
  EXPECT_EQ(resolver.Known().Count(), 1);
  EXPECT_EQ(resolver.Known().Locate("CAR-1"), nullptr);
}

TEST(AnalyticsObjects, CountersZonesAndLegacyPoints) {
  TAnalyticsCounter counter;
  counter.ID = 3;
  counter.Name = "In";
  counter.Value = 12;
  counter.Rect = {1, 2, 3, 4};
  counter.Color = 255;
  const auto counterBlock = RawBlock({Int("ID", 3), Str("Name", "In"), Int("Value", 12), Raw("Rect", LE32s({1, 2, 3, 4})),
                                      Int("Color", 255)});
  EXPECT_EQ(V(counter.Serialize()), counterBlock);
  TAnalyticsCounter counterBack;
  ASSERT_TRUE(counterBack.Deserialize(Bytes(counterBlock)));
  EXPECT_EQ(counterBack.Rect, counter.Rect);
  // A one-byte Rect makes the counter read false.
  EXPECT_FALSE(counterBack.Deserialize(Bytes(RawBlock({Int("ID", 3), Int("Value", 1), Raw("Rect", {1})}))));

  TAnalyticsZone zone;
  const auto legacy = RawBlock({Int("CO", 3), Blk("PT1", {Int("X", 1), Int("Y", 1)}), Blk("PT2", {Int("X", 2), Int("Y", 2)})});
  // The legacy Position announces 3 points but holds 2, so the read answers false. Area still
  // keeps the count's size, with the missing third as (0, 0), and ZoneStyle from the same block
  // stays set.
  EXPECT_FALSE(zone.Deserialize(
      Bytes(RawBlock({Int("ID", 1), Int("Color", 0), Int("ZoneStyle", azsPolygon), Raw("Position", legacy)}))));
  EXPECT_EQ(zone.Area, (TPointArray{{1, 1}, {2, 2}, {0, 0}}));
  EXPECT_EQ(zone.ZoneStyle, azsPolygon);

  TPointArray kept{{9, 9}};
  // A block without CO, and no bytes at all, both answer true and leave the array as it was.
  EXPECT_TRUE(ReadLegacyPointArray(Bytes(RawBlock({Int("X", 1)})), kept));
  EXPECT_TRUE(ReadLegacyPointArray({}, kept));
  EXPECT_EQ(kept, (TPointArray{{9, 9}}));
  // A count beyond the announced-count ceiling is refused before anything is sized.
  EXPECT_FALSE(ReadLegacyPointArray(Bytes(RawBlock({Int("CO", 0x7FFFFFFF), Raw("PT1", {})})), kept));
  EXPECT_EQ(kept, (TPointArray{{9, 9}}));

  TAnalyticsZoneList zones;
  zones.Width = 640;
  zones.Height = 480;
  zone.Area = {{1, 1}};
  zones.AddItem(std::make_unique<TAnalyticsZone>());
  TAnalyticsZoneList back;
  // Width and the single zone survive a serialize and deserialize round trip.
  ASSERT_TRUE(back.Deserialize(zones.Serialize()));
  EXPECT_EQ(back.Width, 640);
  EXPECT_EQ(back.Count(), 1);
  // Assign copies the items: each list frees its own.
  TAnalyticsZoneList copy;
  copy.Assign(&back);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_NE(copy.Items(0), back.Items(0));
  EXPECT_FALSE(back.Deserialize(Bytes(RawBlock({Int("Width", 1), Int("CO", 0)}))));
}

TEST(AnalyticsEvents, EveryClassAndTheFactory) {
  // Every code from 1 up to kAnalyticsEventTypeCount - 1 makes an event reporting that code, and
  // NewEmpty makes one of the same dynamic class.
  for (int code = 1; code < kAnalyticsEventTypeCount; ++code) {
    auto event = CreateAnalyticsEvent(code);
    ASSERT_NE(event, nullptr) << code;
    EXPECT_EQ(event->EventType(), code);
    EXPECT_EQ(typeid(*event), typeid(*event->NewEmpty()));
  }
  EXPECT_EQ(typeid(*CreateAnalyticsEvent(9)), typeid(TAnalyticsEventSpeedFilter));
  EXPECT_EQ(typeid(*CreateAnalyticsEvent(11)), typeid(TAnalyticsEventAbandonedObject));
  // Only the low seven bits count: a code with the high bit set makes the
  // class of its low bits, and codes whose low bits name no class make nothing.
  for (const int code : {0, 63, 127, 128, 128 + 63, 255, -1}) EXPECT_EQ(CreateAnalyticsEvent(code), nullptr) << code;
  // Worked numbers: 129 is 128 + 1 and 0x10001 is 65,536 + 1, both with low seven bits 1, so both
  // make aePresence. By the same rule, -1 has low seven bits 127 and makes nothing.
  const std::pair<int, int> folded[] = {{129, aePresence}, {128 + aeRepeatedly, aeRepeatedly}, {0x10001, aePresence}};
  for (const auto& [code, type] : folded) {
    auto event = CreateAnalyticsEvent(code);
    ASSERT_NE(event, nullptr) << code;
    EXPECT_EQ(event->EventType(), type) << code;
  }
  EXPECT_EQ(typeid(*CreateAnalyticsEvent(129)), typeid(TAnalyticsEventPresence));
}

// The common event header, in the order Serialize writes it, then the family's own values;
// StartTime and EndTime go out as Date values.
std::vector<RawParam> AnalyticsEventParams(const std::vector<RawParam>& tail) {
  std::vector<RawParam> params{Int("ID", 7),           Str("RuleName", "Gate"), Date("StartTime", 45000.5),
                               Date("EndTime", 45000.75), Str("ZoneName", "Z1"), Str("ObjectClass", "Person")};
  params.insert(params.end(), tail.begin(), tail.end());
  return params;
}

TEST(AnalyticsEvents, BlocksSnapshotsAndObjects) {
  TAnalyticsEventLoitering event;
  event.ID = 7;
  event.RuleName = "Gate";
  event.StartTime = 45000.5;
  event.EndTime = 45000.75;
  event.ZoneName = "Z1";
  event.ObjectClass = "Person";
  event.Status = 2;
  // Neither snapshot nor box: "Metadata" holds no bytes; no object, no "Object".
  const auto bare = RawBlock(AnalyticsEventParams({Int("Status", 2), Str("EventMetadata", ""), Raw("Metadata", {})}));
  EXPECT_EQ(V(event.Serialize()), bare);

  // With a snapshot, a box and an object, Metadata becomes a block holding JPEGData and the box as
  // Left/Top/Right/Bottom, and the object follows under "Object" as exactly ObjectParams().
  event.JPEGData = {0xFF, 0xD8};
  event.Rect = {1, 2, 30, 40};
  event.Object = std::make_unique<TAnalyticsObject>(Car());
  const auto full = RawBlock(AnalyticsEventParams(
      {Int("Status", 2), Str("EventMetadata", ""),
       Blk("Metadata", {Raw("JPEGData", {0xFF, 0xD8}),
                        Blk("Rect", {Int("Left", 1), Int("Top", 2), Int("Right", 30), Int("Bottom", 40)})}),
       Blk("Object", ObjectParams())}));
  EXPECT_EQ(V(event.Serialize()), full);

  // Clone keeps the dynamic class and serializes the same bytes, but owns an object of its own.
  auto copy = event.Clone();
  EXPECT_EQ(typeid(*copy), typeid(TAnalyticsEventLoitering));
  EXPECT_EQ(copy->Serialize(), event.Serialize());
  EXPECT_NE(copy->Object.get(), event.Object.get());

  // A block without snapshot empties JPEGData and keeps the box and the object.
  ASSERT_TRUE(copy->Deserialize(Bytes(bare)));
  EXPECT_TRUE(copy->JPEGData.empty());
  EXPECT_EQ(copy->Rect, (TRect{1, 2, 30, 40}));
  ASSERT_NE(copy->Object, nullptr);
  EXPECT_EQ(copy->Object->ID, "car-1");

  // No "Status": false, the values before it read.
  TAnalyticsEventEnter partial;
  EXPECT_FALSE(partial.Deserialize(Bytes(RawBlock(AnalyticsEventParams({})))));
  // The header values are read before the missing Status ends the read.
  EXPECT_EQ(partial.ObjectClass, "Person");
  EXPECT_EQ(partial.EndTime, 45000.75);
}

}  // namespace
}  // namespace sentrova::recognition
