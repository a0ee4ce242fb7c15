/*
 * Tests the plate-recognition records against parameter blocks assembled by hand with the
 * RawBlock, Blk, Int, Str and Sgl helpers. They check the plate metadata byte for byte, at
 * defaults and fully filled, and how it reads empty, broken or partial blocks, character by
 * character. The plate record holds its JPEG as received and decodes it only when asked, which
 * keeps a list of large pictures small in memory and never decodes a picture whose header claims
 * too many pixels. A list stores each record under REC<n> with a class name, and the server status
 * is cleared by SetDefaults.
 */
#include "recognition/records/LPRData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognition/records/LPRTypes.h"
#include "tests/support/PeakMemory.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// Builds the eight corners in X1..Y4 order from values[0..7]; values must hold at least eight
// entries, since they are indexed without a check.
RawParam Coordinates(const std::string& name, std::vector<std::int32_t> values) {
  static const char* const kKeys[] = {"X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};
  std::vector<RawParam> params;
  for (std::size_t i = 0; i < 8; ++i) params.push_back(Int(kKeys[i], values[i]));
  return Blk(name, params);
}

// One character's keys in the order the record writes them: its CRD quadrilateral, then BCK, CLR,
// COD and CNF.
std::vector<RawParam> CharParams(std::vector<std::int32_t> coordinates, std::int32_t background, std::int32_t color,
                                 std::int32_t code, std::int32_t confidence) {
  return {Coordinates("CRD", coordinates), Int("BCK", background), Int("CLR", color), Int("COD", code),
          Int("CNF", confidence)};
}

// The quadrilateral of a record at defaults, and what a character written without coordinates
// carries.
const std::vector<std::int32_t> kZero(8, 0);

// Every key of the metadata in write order, from the values given.
std::vector<std::uint8_t> MetadataBlock(const std::string& plate, const std::vector<std::int32_t>& crd,
                                        std::int32_t bck, std::int32_t clr, std::int32_t typ,
                                        const std::vector<RawParam>& chr, const std::string& cou, std::int32_t spd,
                                        const std::string& pdj, const std::vector<std::int32_t>& vcd,
                                        const std::string& vyr, const std::string& vty, const std::string& man,
                                        float manc, const std::string& vmd, float vmdc, std::int32_t vco,
                                        float vcoc) {
  // Each value-with-confidence field is written as two keys, the value then a single-precision
  // confidence (MAN/MANC, VMD/VMDC, VCO/VCOC); VCO is an integer, not a string.
  return RawBlock({Str("LicensePlate", plate), Coordinates("CRD", crd), Int("BCK", bck), Int("CLR", clr),
                   Int("TYP", typ), Blk("CHR", chr), Str("COU", cou), Int("SPD", spd), Str("PDJ", pdj),
                   Coordinates("VCD", vcd), Str("VYR", vyr), Str("VTY", vty), Str("MAN", man), Sgl("MANC", manc),
                   Str("VMD", vmd), Sgl("VMDC", vmdc), Int("VCO", vco), Sgl("VCOC", vcoc)});
}

// Every field differs from its default, but the second character sets only Code and Confidence, so
// FilledBlock writes it with kZero coordinates and colours 0; the negative vehicle corners check
// signed integers.
TLPRLicensePlateMetadata Filled() {
  TLPRLicensePlateMetadata m;
  m.SetDefaults();
  m.LicensePlate = "ABC1D23";
  m.Coordinates = {1, 2, 3, 4, 5, 6, 7, 8};
  m.BackgroundColor = 0xFFFFFF;
  m.Color = 0;
  m.PlateType = 3;
  TLPRPlateChar a;
  a.Coordinates = {1, 1, 2, 1, 2, 2, 1, 2};
  a.BackgroundColor = 9;
  a.Color = 8;
  a.Code = 'A';
  a.Confidence = 97;
  TLPRPlateChar b;
  b.Code = 'B';
  b.Confidence = 90;
  m.Tips = {a, b};
  m.Country = "BR";
  m.Speed = 62;
  m.PlatewiseDataJSON = R"({"Result":1})";
  m.VehicleCoordinates = {-10, -20, 300, -20, 300, 200, -10, 200};
  m.VehicleYear = "2019";
  m.VehicleType = "car";
  m.Make = TLPRValueWithConfidence<std::string>::Create("VW", 0.75f);
  m.Model = TLPRValueWithConfidence<std::string>::Create("Gol", 0.5f);
  m.VehicleColor = TLPRValueWithConfidence<std::int32_t>::Create(0x0000FF, 0.25f);
  return m;
}

// The exact bytes Filled() must serialize to: CHR starts with CO, the character count, and the
// characters follow as CHR1, CHR2, numbered from 1.
std::vector<std::uint8_t> FilledBlock() {
  return MetadataBlock("ABC1D23", {1, 2, 3, 4, 5, 6, 7, 8}, 0xFFFFFF, 0, 3,
                       {Int("CO", 2), Blk("CHR1", CharParams({1, 1, 2, 1, 2, 2, 1, 2}, 9, 8, 'A', 97)),
                        Blk("CHR2", CharParams(kZero, 0, 0, 'B', 90))},
                       "BR", 62, R"({"Result":1})", {-10, -20, 300, -20, 300, 200, -10, 200}, "2019", "car", "VW",
                       0.75f, "Gol", 0.5f, 0x0000FF, 0.25f);
}

TEST(PlateMetadata, DefaultAndFilledRecordsByteForByte) {
  TLPRLicensePlateMetadata defaults;
  defaults.SetDefaults();
  // Defaults as written: plate "-", plate colours -1, VCO -1, every confidence 0, an empty CHR
  // with CO 0.
  EXPECT_EQ(V(defaults.Serialize()), MetadataBlock("-", kZero, -1, -1, 0, {Int("CO", 0)}, "", 0, "", kZero, "", "",
                                                   "", 0, "", 0, -1, 0));

  const TLPRLicensePlateMetadata filled = Filled();
  EXPECT_EQ(V(filled.Serialize()), FilledBlock());
  TLPRLicensePlateMetadata back;
  ASSERT_TRUE(back.Deserialize(Bytes(FilledBlock())));
  // Comparing the re-serialized bytes covers every field at once; the checks below pick out the
  // quadrilaterals and a character.
  EXPECT_EQ(back.Serialize(), filled.Serialize());
  // The two quadrilaterals travel apart, under "CRD" and "VCD".
  EXPECT_EQ(back.Coordinates, filled.Coordinates);
  EXPECT_EQ(back.VehicleCoordinates, filled.VehicleCoordinates);
  ASSERT_EQ(back.Tips.size(), 2u);
  EXPECT_EQ(back.Tips[0], filled.Tips[0]);
  EXPECT_EQ(back.VehicleColor.Confidence, 0.25f);

  // An empty block: the plate text is empty, not "-"; everything else keeps
  // its default.
  TLPRLicensePlateMetadata empty = filled;
  // Starting from the filled record shows that Deserialize resets fields absent from the block
  // rather than leaving the old values.
  ASSERT_TRUE(empty.Deserialize(Bytes(RawBlock({}))));
  EXPECT_EQ(empty.LicensePlate, "");
  EXPECT_EQ(empty.BackgroundColor, -1);
  EXPECT_EQ(empty.VehicleColor.Value, -1);
  EXPECT_TRUE(empty.Tips.empty());
  // So does a block that does not parse.
  ASSERT_TRUE(empty.Deserialize({0x02, 0x01}));
  // Color was 0 in Filled(), so -1 shows the reset ran even though the input did not parse and the
  // call answered true.
  EXPECT_EQ(empty.Color, -1);
}

TEST(PlateMetadata, TheQuadrilateralsAndCharactersDecideTheAnswer) {
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Block;
    bool Result;
    std::size_t Tips;
    std::int32_t VehicleX1;
  };
  // Two bytes that do not parse as a block, stored raw under a key that expects one.
  const std::vector<std::uint8_t> notABlock{0x07, 0x07};
  for (const Case& c : std::vector<Case>{
           {"no characters", RawBlock({Blk("CHR", {Int("CO", 0)})}), true, 0, 0},
           {"two characters", RawBlock({Blk("CHR", {Int("CO", 2), Blk("CHR1", CharParams(kZero, 1, 2, 3, 4)),
                                                    Blk("CHR2", CharParams(kZero, 5, 6, 7, 8))})}),
            true, 2, 0},
           // A character whose block is missing reads as zero (its coordinates
           // read their own zero bytes).
           {"a missing character", RawBlock({Blk("CHR", {Int("CO", 2), Blk("CHR1", CharParams(kZero, 1, 2, 3, 4))})}),
            true, 2, 0},
           // Characters announced beyond the announced-count ceiling: refused, nothing sized.
           {"a count beyond the block", RawBlock({Blk("CHR", {Int("CO", 0x7FFFFFFF)})}), false, 0, 0},
           {"coordinates not a block",
            RawBlock({{"CRD", kRawBytes, notABlock}, Coordinates("VCD", {9, 9, 9, 9, 9, 9, 9, 9}),
                      Blk("CHR", {Int("CO", 1), Blk("CHR1", CharParams(kZero, 1, 2, 3, 4))})}),
            false, 0, 0},
           {"vehicle coordinates not a block",
            RawBlock({{"VCD", kRawBytes, notABlock}, Blk("CHR", {Int("CO", 1), Blk("CHR1", CharParams(kZero, 1, 2, 3, 4))})}),
            false, 0, 0},
           {"vehicle coordinates read", RawBlock({Coordinates("VCD", {9, 9, 9, 9, 9, 9, 9, 9})}), true, 0, 9},
       }) {
    // Each case starts filled, with two characters and VehicleX1 -10, so an expected 0 proves the
    // field was reset; in the oversized-count case the list is emptied, not sized to the count.
    TLPRLicensePlateMetadata m = Filled();
    EXPECT_EQ(m.Deserialize(Bytes(c.Block)), c.Result) << c.What;
    EXPECT_EQ(m.Tips.size(), c.Tips) << c.What;
    EXPECT_EQ(m.VehicleCoordinates.X1, c.VehicleX1) << c.What;
  }

  // A first character whose coordinates do not parse: false; it keeps the
  // colours, code and confidence of its block with zero coordinates, and the
  // second stays zero.
  TLPRPlateCharArray tips;
  // Built by hand so that CRD holds the raw bytes rather than a coordinate block.
  const auto chr1 = RawBlock({{"CRD", kRawBytes, notABlock}, Int("BCK", 1), Int("CLR", 2), Int("COD", 3), Int("CNF", 4)});
  EXPECT_FALSE(DeserializePlateCharArray(
      Bytes(RawBlock({Int("CO", 2), {"CHR1", kRawBytes, chr1}, Blk("CHR2", CharParams({5, 5, 5, 5, 5, 5, 5, 5}, 5, 5, 5, 5))})),
      tips));
  // The array is sized from CO before any character is read, so it still holds two entries when
  // the first one fails.
  ASSERT_EQ(tips.size(), 2u);
  EXPECT_EQ(tips[0].BackgroundColor, 1);
  EXPECT_EQ(tips[0].Confidence, 4);
  EXPECT_EQ(tips[0].Coordinates, TLPRCoordinates{});
  // CHR2 carries fives everywhere, yet the second entry stays at its default: nothing past the
  // failing character reaches the array.
  EXPECT_EQ(tips[1], TLPRPlateChar{});
  // Two characters are written as "CO" 2, "CHR1" and "CHR2".
  EXPECT_EQ(V(SerializePlateCharArray(tips)),
            RawBlock({Int("CO", 2), Blk("CHR1", CharParams(kZero, 1, 2, 3, 4)), Blk("CHR2", CharParams(kZero, 0, 0, 0, 0))}));
  // Coordinates that are not a block answer false and stay zero.
  TLPRCoordinates coordinates{1, 1, 1, 1, 1, 1, 1, 1};
  // Starting from ones shows that the failed read clears all eight corners.
  EXPECT_FALSE(coordinates.Deserialize(Bytes(notABlock)));
  EXPECT_EQ(coordinates, TLPRCoordinates{});
}

// Each PlateRecord test runs with a media::test::TTestRegistry in place for its whole body.
class PlateRecord : public ::testing::Test {
protected:
  media::test::TTestRegistry Registry;
};

// The five keys of a plate record in write order; DateTime has its own raw type, and the metadata
// and engine properties are nested blocks carried as raw bytes.
std::vector<std::uint8_t> PlateBlock(double when, const std::vector<std::uint8_t>& jpeg, const std::string& plate,
                                     const std::vector<std::uint8_t>& metadata, bool analyze) {
  return RawBlock({{"DateTime", kRawDateTime, DoubleBytes(when)},
                   {"JPEGData", kRawBytes, jpeg},
                   Str("LicensePlate", plate),
                   {"Metadata", kRawBytes, metadata},
                   {"EngineProperties", kRawBytes, RawBlock({BoolText("AnalyzePlateColors", analyze)})}});
}

// Serialize encodes Image as a JPEG at quality 70, which is why the expected bytes come from
// EncodeFixture with that quality.
TEST_F(PlateRecord, ByteForByteWithItsPictureAtQuality70) {
  TLPRLicensePlateData plate;
  plate.DateTime = 45000.25;
  plate.Image = media::test::MarkedPicture(21, 13);
  plate.LicensePlate = "ABC1D23";
  plate.Metadata = Filled();
  plate.EngineProperties.AnalyzePlateColors = true;
  const core::TBytes jpeg = media::test::EncodeFixture(plate.Image, {.Quality = 70});
  const auto expected = PlateBlock(45000.25, V(jpeg), "ABC1D23", FilledBlock(), true);
  EXPECT_EQ(V(plate.Serialize()), expected);

  TLPRLicensePlateData back;
  ASSERT_TRUE(back.Deserialize(Bytes(expected)));
  EXPECT_EQ(back.DateTime, 45000.25);
  EXPECT_EQ(back.LicensePlate, "ABC1D23");
  EXPECT_EQ(back.Metadata.Serialize(), plate.Metadata.Serialize());
  EXPECT_TRUE(back.EngineProperties.AnalyzePlateColors);
  // The picture is kept as it came until it is asked for.
  EXPECT_TRUE(back.Image.Empty());
  EXPECT_EQ(back.GetReceivedPicture(), jpeg);
  EXPECT_EQ(back.JPEGData(), jpeg);
  // Decoding moves the picture into Image and drops the received bytes, as the next line checks.
  ASSERT_TRUE(back.DecodePicture());
  EXPECT_TRUE(back.GetReceivedPicture().empty());
  EXPECT_EQ(back.Image.Width(), 21);
  EXPECT_EQ(back.Image.AbsHeight(), 13);
  EXPECT_EQ(back.Image.Bpp(), 24);
  // JPEG is lossy, so the decoded pixels are compared within 48 per channel, not exactly.
  EXPECT_LE(media::test::MaxChannelDifference(back.Image, plate.Image), 48);

  // A copy made from the record holds the same values and picture.
  TLPRLicensePlateData copy(back);
  EXPECT_EQ(copy.Serialize(), back.Serialize());
}

// The first JPEGData call encodes the 40 x 30 picture; the second must reflect only the later 9 x
// -7, 32-bit one.
TEST_F(PlateRecord, EveryDepthAndASmallerPictureAfterALargerOne) {
  TLPRLicensePlateData plate;
  plate.Image = media::test::MarkedPicture(40, 30);
  ASSERT_FALSE(plate.JPEGData().empty());
  // The working bitmap follows the picture's size: nothing of the larger
  // picture remains in the smaller one's bytes.
  plate.Image = media::test::MarkedPicture(9, -7, 32);
  media::TFastDIB bgr;
  bgr.SetSize(9, 7, 24);
  // The expected JPEG comes from the same seven rows converted to 24-bit BGR, each row y taken
  // through RowToBGR.
  for (int y = 0; y < 7; ++y) plate.Image.RowToBGR(y, bgr.PictureRow(y));
  EXPECT_EQ(plate.JPEGData(), media::test::EncodeFixture(bgr, {.Quality = 70}));
}

// With no picture, JPEGData is written as zero bytes and DateTime as 0, but all five keys are
// still present.
TEST_F(PlateRecord, AnEmptyPictureWritesAllFiveKeysAndReadsBackWithoutAPicture) {
  TLPRLicensePlateData plate;
  plate.LicensePlate = "XYZ";
  plate.Metadata.SetDefaults();
  const auto expected =
      PlateBlock(0, {}, "XYZ",
                 MetadataBlock("-", kZero, -1, -1, 0, {Int("CO", 0)}, "", 0, "", kZero, "", "", "", 0, "", 0, -1, 0),
                 false);
  EXPECT_EQ(V(plate.Serialize()), expected);
  TLPRLicensePlateData back;
  // A picture set before reading is cleared, because the block carries an empty JPEGData.
  back.Image = media::test::MarkedPicture(4, 4);
  ASSERT_TRUE(back.Deserialize(Bytes(expected)));
  EXPECT_TRUE(back.Image.Empty());
  EXPECT_EQ(back.LicensePlate, "XYZ");
}

TEST_F(PlateRecord, TheReaderIsStrictAboutItsFiveKeysAndThePicture) {
  const core::TBytes jpeg = media::test::EncodeFixture(media::test::MarkedPicture(8, 8), {.Quality = 70});
  const auto meta = RawBlock({Str("LicensePlate", "M")});
  const auto props = RawBlock({BoolText("AnalyzePlateColors", true)});
  const RawParam when{"DateTime", kRawDateTime, DoubleBytes(2)};
  const RawParam picture{"JPEGData", kRawBytes, V(jpeg)};
  const RawParam text = Str("LicensePlate", "P");
  const RawParam metadata{"Metadata", kRawBytes, meta};
  const RawParam engine{"EngineProperties", kRawBytes, props};
  struct Case {
    const char* What;
    std::vector<RawParam> Params;
    bool Result;
    std::string Plate;  // what LicensePlate holds afterwards
    int Width;          // of the picture afterwards (it starts at 3)
  };
  // The cases show the reading order: a missing or mistyped DateTime fails before LicensePlate is
  // touched, while a failure at EngineProperties or in the picture leaves the new text "P"; in
  // every failing case the old 3 x 3 picture stays.
  for (const Case& c : std::vector<Case>{
           {"all five", {when, picture, text, metadata, engine}, true, "P", 8},
           {"no engine properties", {when, picture, text, metadata}, false, "P", 3},
           {"no date", {picture, text, metadata, engine}, false, "old", 3},
           {"date of another type", {{"DateTime", kRawDouble, DoubleBytes(2)}, picture, text, metadata, engine}, false,
            "old", 3},
           {"picture not a JPEG", {when, {"JPEGData", kRawBytes, {1, 2, 3}}, text, metadata, engine}, false, "P", 3},
           {"no plate text", {when, picture, metadata, engine}, false, "old", 3},
       }) {
    TLPRLicensePlateData plate;
    plate.LicensePlate = "old";
    plate.Image = media::test::MarkedPicture(3, 3);
    EXPECT_EQ(plate.Deserialize(Bytes(RawBlock(c.Params))), c.Result) << c.What;
    EXPECT_EQ(plate.LicensePlate, c.Plate) << c.What;
    media::TFastDIB picture;
    // With no received bytes, this yields the picture the record already holds, so a width of 3
    // means the old picture survived.
    plate.DecodePicture(picture);
    EXPECT_EQ(picture.Width(), c.Width) << c.What;
  }
}

TEST_F(PlateRecord, AListStoresEachRecordWithItsClassName) {
  TLPRLicensePlateDataList list;
  for (const char* text : {"A", "B", "C"}) {
    auto* plate = new TLPRLicensePlateData();
    plate->LicensePlate = text;
    plate->Metadata.SetDefaults();
    list.Add(plate);
  }
  core::TCommParams params;
  ASSERT_TRUE(list.SaveParams(params));
  // The list writes its count under CO and each record under REC0, REC1 and so on, each holding
  // ClassName and Data.
  ASSERT_EQ(params.ReadIntegerParam("CO", false, 0), 3);
  core::TCommParams entry;
  ASSERT_TRUE(entry.Deserialize(params.ReadBytesParam("REC2", false, {})));
  EXPECT_EQ(entry.ReadStringParam("ClassName", false, ""), "TLPRLicensePlateData");

  // Whatever class name an entry names, a plate record is made for it.
  std::vector<RawParam> entries{Int("CO", 3)};
  // Rebuilds the saved entries so that REC1 names another class while its Data bytes stay the
  // same.
  for (int i = 0; i < 3; ++i) {
    core::TCommParams one;
    one.Deserialize(params.ReadBytesParam("REC" + std::to_string(i), false, {}));
    entries.push_back(Blk("REC" + std::to_string(i), {Str("ClassName", i == 1 ? "TSomethingElse" : "TLPRLicensePlateData"),
                                                      {"Data", kRawBytes, V(one.ReadBytesParam("Data", false, {}))}}));
  }
  TLPRLicensePlateDataList back;
  ASSERT_TRUE(back.Deserialize(Bytes(RawBlock(entries))));
  ASSERT_EQ(back.Count(), 3);
  // "B" at index 1 shows that the TSomethingElse entry was still read as a plate record.
  EXPECT_EQ(back.Items(1)->LicensePlate, "B");
}

// A JPEG of a flat picture: a few dozen kilobytes for millions of pixels.
core::TBytes FlatJPEG(int width, int height) {
  media::TFastDIB flat;
  flat.SetSize(width, height, 24);
  for (int y = 0; y < height; ++y) std::fill_n(flat.Scanlines(y), width * 3, std::uint8_t{0x80});
  return media::test::EncodeFixture(flat, {.Quality = 70});
}

// The answer of a single-frame request: count plate records with that picture.
std::vector<std::uint8_t> PlateListBlock(int count, const core::TBytes& jpeg) {
  // One plate block, with an empty metadata block, is reused for every entry.
  const std::vector<std::uint8_t> plate = PlateBlock(45000.5, V(jpeg), "ABC1234", RawBlock({}), false);
  std::vector<RawParam> entries{Int("CO", count)};
  for (int i = 0; i < count; ++i) {
    entries.push_back(Blk("REC" + std::to_string(i), {Str("ClassName", "TLPRLicensePlateData"), {"Data", kRawBytes, plate}}));
  }
  return RawBlock(entries);
}

TEST_F(PlateRecord, AListOfLargePicturesHoldsTheirBytesNotTheirPixels) {
  // 100 records of a 2000 x 2000 picture: 12 MB of pixels each, and each
  // record held two decoded copies (2.3 GB for one answer).
  const core::TBytes jpeg = FlatJPEG(2000, 2000);
  // Under 100 000 bytes each, the hundred received JPEGs take less than 10 MB, against 2000 x 2000
  // x 3 = 12 000 000 bytes of pixels per decoded copy.
  ASSERT_LT(jpeg.size(), 100'000u);
  const core::TBytes answer = Bytes(PlateListBlock(100, jpeg));
  // Failures inside the measured lambda are thrown, since assertions cannot be used there.
  const std::size_t growth = testing::PeakGrowthOf([&answer] {
    TLPRLicensePlateDataList list;
    if (!list.Deserialize(answer) || list.Count() != 100) throw std::runtime_error("the list did not load");
    if (list.Items(99)->GetReceivedPicture().size() == 0) throw std::runtime_error("no picture kept");
  });
  ASSERT_NE(growth, SIZE_MAX);
  // The bound is 100 MiB (100 << 20 = 104 857 600 bytes), far below the 1.2 GB that one decoded
  // copy per record would need.
  EXPECT_LT(growth, 100u << 20) << growth;

  // Asked for, the pictures are decoded one at a time, each as it came.
  TLPRLicensePlateDataList list;
  ASSERT_TRUE(list.Deserialize(answer));
  media::TFastDIB picture;
  // Visits records 0, 33, 66 and 99.
  for (int i = 0; i < list.Count(); i += 33) {
    ASSERT_TRUE(list.Items(i)->DecodePicture(picture)) << i;
    EXPECT_EQ(picture.Width(), 2000);
    EXPECT_EQ(picture.AbsHeight(), 2000);
    // Decoding into a caller's bitmap leaves Image empty and keeps the received bytes, so JPEGData
    // still returns them unchanged.
    EXPECT_TRUE(list.Items(i)->Image.Empty());
    EXPECT_EQ(list.Items(i)->JPEGData(), jpeg);
  }
}

TEST_F(PlateRecord, APictureBeyondTheBoundIsNeverDecoded) {
  // A small picture whose frame header claims 20000 x 20000 pixels: the
  // record loads (its bytes go on as they came), the picture is not decoded.
  core::TBytes jpeg = FlatJPEG(16, 16);
  bool patched = false;
  // The i + 8 bound keeps the four bytes written below inside the buffer.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      jpeg[i + 5] = 0x4E;
      jpeg[i + 6] = 0x20;
      jpeg[i + 7] = 0x4E;
      jpeg[i + 8] = 0x20;
      patched = true;
      break;
    }
  }
  // Guards against an encoder output without this marker, in which case nothing below would be
  // tested.
  ASSERT_TRUE(patched);
  TLPRLicensePlateData plate;
  ASSERT_TRUE(plate.Deserialize(Bytes(PlateBlock(45000.5, V(jpeg), "P", RawBlock({}), false))));
  EXPECT_EQ(plate.GetReceivedPicture(), jpeg);
  media::TFastDIB picture;
  picture.SetSize(3, 3, 24);
  // The refused decode also empties the destination, which was 3 x 3 before.
  EXPECT_FALSE(plate.DecodePicture(picture));
  EXPECT_TRUE(picture.Empty());
  EXPECT_FALSE(plate.DecodePicture());
  // Even after both refused decodes, the record still hands out its bytes exactly as received.
  EXPECT_EQ(plate.JPEGData(), jpeg);
}

TEST(ServerStatus, SetDefaultsEmptiesEveryField) {
  // The address and all five counters start non-empty, so each one must be cleared for the checks
  // to pass.
  TLPRServerStatus status{"10.0.0.1:8650", 1, 2, 3, 4, 5};
  status.SetDefaults();
  EXPECT_EQ(status.Address, "");
  EXPECT_EQ(status.LostFramesLocal + status.LostFramesServer + status.IgnoredFrames + status.ProcessedFrames +
                status.ErrorFrames,
            0);
}

}  // namespace
}  // namespace sentrova::recognition
