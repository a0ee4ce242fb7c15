/*
 * Checks the engine settings record that TLPRConfigurationEngineData::Create builds for each
 * plate-recognition engine kind. It covers the byte layout, the defaults an empty block gives, how
 * a failing part stops ReadParams, and how Assign and AnalyzeDiff behave within and across kinds.
 * The helpers rebuild the expected block in write order: sensor, image, options, plate attributes,
 * then any kind-specific record. Configure fills a record with the values that block expects. The
 * OpenALPR kind adds its own record after the shared parts and refuses to assign from, or compare
 * with, a record of another kind. The other kinds take the shared settings from any source.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "recognition/records/LPRLibrary.h"
#include "recognition/records/LPRLibraryCarmen.h"
#include "recognition/records/LPRLibraryNeuralLabs.h"
#include "recognition/records/LPRLibraryOpenALPR.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// Builds one crop entry whose reference height is half the reference width, so 640 gives the 320
// that Configure sets.
std::vector<RawParam> Crop(bool activate, std::int32_t refWidth, std::vector<std::int32_t> rect) {
  return {Bool("ACT", activate),
          Blk("CRP", {Int("RWI", refWidth), Int("RHE", refWidth / 2),
                      Blk("RCT", {Int("Left", rect[0]), Int("Top", rect[1]), Int("Right", rect[2]),
                                  Int("Bottom", rect[3])})})};
}

// The engine data block in write order, from the values that vary in the tests.
std::vector<std::uint8_t> EngineBlock(std::int32_t sensorType, const std::vector<RawParam>& events, bool resize,
                                      std::int32_t holdoff, const std::string& mask, std::int32_t countMax,
                                      const std::vector<RawParam>& extra = {}) {
  // The fixed entries, such as the 320 by 240 resize and the advanced values, equal the defaults;
  // UCM and UCC follow from whether a mask or a maximum is given, and CCM is 7 only when countMax
  // is positive, matching Configure's CharCountMin.
  std::vector<RawParam> params{
      Blk("SNS", {Int("SNT", sensorType), Blk("EVT", events)}),
      Blk("IMG", {Blk("RSZ", {Bool("ACT", resize), Int("WID", 320), Int("HEI", 240)}), Blk("CRP", Crop(false, 0, {0, 0, 0, 0})),
                  Blk("ROI", Crop(true, 640, {10, 20, 630, 300}))}),
      Blk("OPT", {Bool("TULP", false), Blk("RLP", {Int("RTT", holdoff), Int("RTS", 15)}),
                  Blk("ADV", {Int("PSR", 50), Int("GTC", 1000), Int("GTM", 1500), Int("PMH", 5), Int("PMV", 5),
                              Int("MDS", 80)})}),
      Blk("PAT", {Bool("UCM", !mask.empty()), Str("CMK", mask), Bool("CMD", false), Bool("UCC", countMax > 0),
                  Int("CCM", countMax > 0 ? 7 : 0), Int("CCX", countMax)}),
  };
  // Kind-specific records go after "PAT", at the end of the block.
  params.insert(params.end(), extra.begin(), extra.end());
  return RawBlock(params);
}

// Fills the fields that EngineBlock varies: sensor type lptrExternal (written as 2), one "Loop"
// event of type 7, resize and ROI on, holdoff 30, mask "LLLNLNN" and character counts from 7 to 8.
void Configure(TLPRConfigurationEngineData& data) {
  data.SetDefaults();
  data.Sensor.SensorType = lptrExternal;
  model::TEventData event;
  event.EventName = "Loop";
  event.EventType = 7;
  data.Sensor.Events = {event};
  data.Image.Resize.Activate = true;
  data.Image.ROI.Activate = true;
  data.Image.ROI.Data.RefWidth = 640;
  data.Image.ROI.Data.RefHeight = 320;
  data.Image.ROI.Data.Rect = {10, 20, 630, 300};
  data.Options.RetriggerPlates.RetriggerHoldoff = 30;
  data.PlateAttributes.UseCharMask = true;
  data.PlateAttributes.CharMask = "LLLNLNN";
  data.PlateAttributes.UseCharCount = true;
  data.PlateAttributes.CharCountMin = 7;
  data.PlateAttributes.CharCountMax = 8;
}

std::vector<RawParam> LoopEvent() {
  // The event array as the record writes one event: a count of 1, then REC0 holding the event's
  // name and type.
  return {Int("CO", 1), Blk("REC0", {Raw("DID", std::vector<std::uint8_t>(16, 0)), Str("NAM", "Loop"), Int("TYP", 7),
                                     Str("IDE", ""), Str("DTA", "")})};
}

TEST(EngineSettings, EveryKindWritesItsBlockByteForByte) {
  auto base = TLPRConfigurationEngineData::Create(lprKapta);
  // The lprKapta kind has no record of its own and yields the base type.
  EXPECT_EQ(typeid(*base), typeid(TLPRConfigurationEngineData));
  Configure(*base);
  EXPECT_EQ(V(base->Serialize()), EngineBlock(2, LoopEvent(), true, 30, "LLLNLNN", 8));

  // The OpenALPR kind writes its own record after "PAT".
  auto openALPR = TLPRConfigurationEngineData::Create(lprOpenALPR);
  Configure(*openALPR);
  // Create returns a base pointer, so the OpenALPR setting is reached through a cast.
  dynamic_cast<TLPRConfigurationEngineDataOpenALPR&>(*openALPR).Specific.ClassifyVehicle = true;
  const auto expected =
      EngineBlock(2, LoopEvent(), true, 30, "LLLNLNN", 8, {Blk("OpenALPRData", {BoolText("ClassifyVehicle", true)})});
  EXPECT_EQ(V(openALPR->Serialize()), expected);

  auto back = TLPRConfigurationEngineData::Create(lprOpenALPR);
  // A fresh OpenALPR record reads the block back and reproduces the same bytes.
  ASSERT_TRUE(back->Deserialize(Bytes(expected)));
  EXPECT_EQ(back->Serialize(), openALPR->Serialize());
  EXPECT_TRUE(dynamic_cast<TLPRConfigurationEngineDataOpenALPR&>(*back).Specific.ClassifyVehicle);
  ASSERT_EQ(back->Sensor.Events.size(), 1u);
  EXPECT_EQ(back->Image.ROI.Data.Rect.Right, 630);

  EXPECT_EQ(typeid(*TLPRConfigurationEngineData::Create(lprCarmen)), typeid(TLPRConfigurationEngineDataCarmen));
  EXPECT_EQ(typeid(*TLPRConfigurationEngineData::Create(lprNeuralLabs)), typeid(TLPRConfigurationEngineDataNeuralLabs));
  // An engine value with no kind of its own, here 9, also gives the base type.
  EXPECT_EQ(typeid(*TLPRConfigurationEngineData::Create(static_cast<TLPREngineType>(9))),
            typeid(TLPRConfigurationEngineData));
}

TEST(EngineSettings, AnEmptyBlockGivesEveryDefault) {
  for (const TLPREngineType kind : {lprNone, lprCarmen, lprOpenALPR}) {
    auto data = TLPRConfigurationEngineData::Create(kind);
    // An empty byte vector reads successfully for each kind tried and leaves every default in
    // place.
    ASSERT_TRUE(data->Deserialize({})) << kind;
    EXPECT_EQ(data->Image.Resize.Width, 320);
    EXPECT_EQ(data->Image.Resize.Height, 240);
    EXPECT_EQ(data->Options.RetriggerPlates.RetriggerHoldoff, 60);
    EXPECT_EQ(data->Options.RetriggerPlates.RetriggerHoldoffSimilarity, 15);
    const TLPRConfigurationEngineDataAdvanced& a = data->Options.Advanced;
    EXPECT_EQ(std::vector<std::int32_t>({a.PlateSimilarityRatio, a.PlateGroupTimeClose, a.PlateGroupTimeMax,
                                         a.PlatePositionMarginH, a.PlatePositionMarginV, a.MotionSensitivity}),
              std::vector<std::int32_t>({50, 1000, 1500, 5, 5, 80}));
    EXPECT_EQ(V(data->Serialize()).size() > 0, true);
  }
  TLPRConfigurationEngineData defaults;
  defaults.SetDefaults();
  // ROI is switched on only because EngineBlock always writes an active 640 ROI; everything else
  // stays at its default.
  defaults.Image.ROI.Activate = true;
  defaults.Image.ROI.Data = {640, 320, {10, 20, 630, 300}};
  // The defaults write sensor type 0, an empty event array (count 0), resize off, holdoff 60, no
  // mask and no count limits.
  EXPECT_EQ(V(defaults.Serialize()), EngineBlock(0, {Int("CO", 0)}, false, 60, "", 0));
}

TEST(EngineSettings, APartThatDoesNotLoadStopsTheRead) {
  struct Case {
    const char* What;
    std::vector<RawParam> Params;
    bool Result;
    bool ImageKept;  // IMG was not read (the marker width stays)
    std::int32_t Holdoff;
  };
  const std::vector<std::uint8_t> notABlock{0x09};
  const RawParam img = Blk("IMG", {Blk("RSZ", {Int("WID", 100)})});
  const RawParam opt = Blk("OPT", {Blk("RLP", {Int("RTT", 5)})});
  // "sensor events" fails in SNS, so neither marker changes; in "crop" IMG is entered and fails,
  // so the width is no longer 77 and OPT is never read.
  for (const Case& c : std::vector<Case>{
           {"all parts", {Blk("SNS", {}), img, opt}, true, false, 5},
           // An event array announcing an event it does not hold.
           {"sensor events", {Blk("SNS", {Blk("EVT", {Int("CO", 1)})}), img, opt}, false, true, 33},
           // Bytes that are not a block read as an empty sensor: nothing fails.
           {"sensor not a block", {Raw("SNS", notABlock), img, opt}, true, false, 5},
           // A crop whose own block does not parse fails the image.
           {"crop", {Blk("IMG", {Blk("CRP", {Raw("CRP", notABlock)})}), opt}, false, false, 33},
           {"crop rectangle", {Blk("IMG", {Blk("ROI", {Blk("CRP", {Blk("RCT", {Int("Left", 1)})})})}), opt}, false,
            false, 33},
       }) {
    // Width 77 and holdoff 33 act as markers: while each stays, IMG or OPT respectively was not
    // read.
    TLPRConfigurationEngineData data;
    data.SetDefaults();
    data.Image.Resize.Width = 77;
    data.Options.RetriggerPlates.RetriggerHoldoff = 33;
    core::TCommParams params;
    // The block is parsed into named entries first, and ReadParams works on those entries.
    params.Deserialize(Bytes(RawBlock(c.Params)));
    // Parts are read in order and the first failure ends the read, so OPT keeps 33 whenever SNS or
    // IMG fails.
    EXPECT_EQ(data.ReadParams(params), c.Result) << c.What;
    EXPECT_EQ(data.Image.Resize.Width == 77, c.ImageKept) << c.What;
    EXPECT_EQ(data.Options.RetriggerPlates.RetriggerHoldoff, c.Holdoff) << c.What;
  }
}

TEST(EngineSettings, AssignAndDiffWithinTheOpenALPRKind) {
  TLPRConfigurationEngineDataOpenALPR a;
  Configure(a);
  a.Specific.ClassifyVehicle = true;
  TLPRConfigurationEngineDataOpenALPR b;
  // Assign copies the OpenALPR setting along with the shared ones, so the bytes match and the diff
  // is empty.
  b.Assign(a);
  EXPECT_EQ(b.Serialize(), a.Serialize());
  std::string diff;
  a.AnalyzeDiff(b, diff);
  EXPECT_EQ(diff, "");

  b.PlateAttributes.CharCountMax = 9;
  b.Options.Advanced.MotionSensitivity = 60;
  b.Specific.ClassifyVehicle = false;
  // Each changed field adds "Name: old -> new" and CRLF, from this record's value to the
  // argument's, in the order shown: advanced, plate attributes, then the OpenALPR setting.
  a.AnalyzeDiff(b, diff);
  EXPECT_EQ(diff, "Advanced.MotionSensitivity: 80 -> 60\r\nCharCountMax: 8 -> 9\r\nClassifyVehicle: True -> False\r\n");
}

// Every pair of kinds: the shared settings go across wherever the target reads
// only them; an OpenALPR target refuses a source without its own setting, and
// is left untouched.
TEST(EngineSettings, AssignAndDiffAcrossKinds) {
  const TLPREngineType kinds[] = {lprNone, lprCarmen, lprNeuralLabs, lprOpenALPR};
  for (const TLPREngineType targetKind : kinds) {
    for (const TLPREngineType sourceKind : kinds) {
      SCOPED_TRACE(std::to_string(targetKind) + " <- " + std::to_string(sourceKind));
      // Only an OpenALPR target paired with a source of another kind is refused.
      const bool refused = targetKind == lprOpenALPR && sourceKind != lprOpenALPR;
      std::unique_ptr<TLPRConfigurationEngineData> source = TLPRConfigurationEngineData::Create(sourceKind);
      source->SetDefaults();
      Configure(*source);
      if (auto* openALPR = dynamic_cast<TLPRConfigurationEngineDataOpenALPR*>(source.get())) {
        openALPR->Specific.ClassifyVehicle = true;
      }
      std::unique_ptr<TLPRConfigurationEngineData> target = TLPRConfigurationEngineData::Create(targetKind);
      target->SetDefaults();
      // Kept so that the refused Assign can be shown to leave the target's bytes unchanged.
      const core::TBytes untouched = target->Serialize();

      // The marker text shows that a refused AnalyzeDiff throws std::invalid_argument before
      // writing anything; later checks only search the text.
      std::string diff = "before;";
      if (refused) {
        EXPECT_THROW(target->AnalyzeDiff(*source, diff), std::invalid_argument);
        EXPECT_EQ(diff, "before;");
        EXPECT_THROW(target->Assign(*source), std::invalid_argument);
        EXPECT_EQ(target->Serialize(), untouched);
        continue;
      }
      target->AnalyzeDiff(*source, diff);
      // The target's defaults hold CharCountMax 0, and the configured source holds 8.
      EXPECT_NE(diff.find("CharCountMax: 0 -> 8\r\n"), std::string::npos) << diff;
      // Only an OpenALPR pair compares the OpenALPR setting.
      const bool bothOpenALPR = targetKind == lprOpenALPR && sourceKind == lprOpenALPR;
      EXPECT_EQ(diff.find("ClassifyVehicle: False -> True\r\n") != std::string::npos, bothOpenALPR) << diff;
      // After Assign the shared fields match, so a second diff comes back empty.
      target->Assign(*source);
      EXPECT_EQ(target->PlateAttributes.CharCountMax, 8);
      EXPECT_EQ(target->Options.Advanced.MotionSensitivity, source->Options.Advanced.MotionSensitivity);
      EXPECT_EQ(target->Sensor.Events.size(), source->Sensor.Events.size());
      diff.clear();
      target->AnalyzeDiff(*source, diff);
      EXPECT_EQ(diff, "");
      // An OpenALPR target takes the source's own setting too.
      if (auto* openALPR = dynamic_cast<TLPRConfigurationEngineDataOpenALPR*>(target.get())) {
        EXPECT_TRUE(openALPR->Specific.ClassifyVehicle);
      }
    }
  }
}

}  // namespace
}  // namespace sentrova::recognition
