/*
 * Tests for the H.264 stream parser. Helpers build SPS, PPS and slice units bit by bit with
 * TBitWriter, and each test feeds them to TH264StreamParser. The tests then check the picture
 * size, aspect ratio and timing read from the SPS, and which SPS the parser turns down. Collect
 * hooks OnFrame so that every frame the parser emits is copied with its type, and tests compare
 * those exact bytes. Cases cover the start-code search, cropping under each chroma format and
 * under field coding, pairing of field pictures, stored parameter sets put in front of a bare IDR,
 * and damaged or cut units passed over without exceptions.
 */
#include "media/H264.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "H26XTestSupport.h"

namespace sentrova::media {
namespace {

using test::TBitWriter;
using test::TBytes;

// Describes one SPS to build; the defaults give a 4:2:0, frame-coded 1280x720 stream with no VUI,
// which later tests use as the good baseline.
struct SpsFields {
  int Profile = 66;
  int ChromaFormat = 1;  // written only for the profiles that carry it
  bool SeparatePlanes = false;
  int BitDepthMinus8 = 0;
  int ScalingLists = 0;  // a scaling matrix of this many lists, each present with every delta 0
  int Log2MaxFrameNumMinus4 = 0;
  int PocType = 0;
  // Sizes are minus one in macroblocks: 79 gives 80 * 16 = 1280 samples and 44 gives 45 * 16 =
  // 720; with FrameMbsOnly off the height unit doubles (2 * 45 * 16 = 1440).
  int WidthMinus1 = 79;
  int HeightMinus1 = 44;
  bool FrameMbsOnly = true;
  std::optional<std::array<int, 4>> Crop = std::nullopt;  // left, right, top, bottom
  bool Vui = false;
  int AspectIdc = -1;  // -1: no aspect ratio
  int SarW = 0, SarH = 0;
  // First is num_units_in_tick, second is time_scale; the parser rejects zero in either.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> Timing = std::nullopt;
};

// The profiles whose SPS carries the chroma format fields.
constexpr std::array<int, 14> kHighProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};

// A linear search of the fourteen entries, used by Sps to decide whether to write the chroma
// block.
bool IsHighProfile(int profile) {
  return std::find(kHighProfiles.begin(), kHighProfiles.end(), profile) != kHighProfiles.end();
}

// Writes the fields in SPS syntax order; any field the parser only has to skip gets a fixed value.
TBytes Sps(const SpsFields& f) {
  TBitWriter w;
  w.Bits(static_cast<std::uint64_t>(f.Profile), 8);
  w.Bits(0, 8);
  w.Bits(40, 8);
  w.UE(0);
  // Only high profiles carry the chroma block, so for others the parser must assume 4:2:0, which
  // is why a profile-66 crop counts in pairs.
  if (IsHighProfile(f.Profile)) {
    w.UE(static_cast<std::uint64_t>(f.ChromaFormat));
    // separate_colour_plane_flag exists only for chroma format 3.
    if (f.ChromaFormat == 3) w.Bit(f.SeparatePlanes);
    w.UE(static_cast<std::uint64_t>(f.BitDepthMinus8));
    w.UE(static_cast<std::uint64_t>(f.BitDepthMinus8));
    w.Bit(false);
    // The first six lists are 4x4 (16 deltas) and the rest 8x8 (64), so with 12 lists the parser
    // must skip 6*16 + 6*64 = 480 signed values to stay aligned.
    w.Bit(f.ScalingLists > 0);
    for (int i = 0; i < f.ScalingLists; ++i) {
      w.Bit(true);
      for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.SE(0);
    }
  }
  w.UE(static_cast<std::uint64_t>(f.Log2MaxFrameNumMinus4));
  w.UE(static_cast<std::uint64_t>(f.PocType));
  // POC type 0 carries one more field; type 3 is out of range and the parser refuses it.
  if (f.PocType == 0) w.UE(2);
  w.UE(1);
  w.Bit(false);
  w.UE(static_cast<std::uint64_t>(f.WidthMinus1));
  w.UE(static_cast<std::uint64_t>(f.HeightMinus1));
  w.Bit(f.FrameMbsOnly);
  // mb_adaptive_frame_field_flag is present only when fields are allowed.
  if (!f.FrameMbsOnly) w.Bit(false);
  w.Bit(true);
  w.Bit(f.Crop.has_value());
  if (f.Crop) {
    // Offsets go in left, right, top, bottom order, in crop units, which depend on chroma format
    // and field coding.
    for (int v : *f.Crop) w.UE(static_cast<std::uint64_t>(v));
  }
  w.Bit(f.Vui);
  if (f.Vui) {
    w.Bit(f.AspectIdc >= 0);
    if (f.AspectIdc >= 0) {
      w.Bits(static_cast<std::uint64_t>(f.AspectIdc), 8);
      // Index 255 means an explicit SAR, read from the two 16-bit values that follow.
      if (f.AspectIdc == 255) {
        w.Bits(static_cast<std::uint64_t>(f.SarW), 16);
        w.Bits(static_cast<std::uint64_t>(f.SarH), 16);
      }
    }
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
    w.Bit(f.Timing.has_value());
    if (f.Timing) {
      w.Bits(f.Timing->first, 32);
      w.Bits(f.Timing->second, 32);
      // fixed_frame_rate_flag, written only with timing info.
      w.Bit(true);
    }
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
  }
  // Header byte 0x67 gives NAL type 7, as the GetNalType check below shows.
  return test::NalUnit({0x67}, w.Trailing());
}

// A fixed PPS payload: the tests only need a PPS unit that is present and byte-stable.
TBytes Pps() { return test::NalUnit({0x68}, {0xCE, 0x38, 0x80}); }

// A slice of a picture: kind 0 frame, 1 top field, 2 bottom field (fields
// need an SPS without frame_mbs_only). frameNumBits follows the SPS.
TBytes Slice(bool idr, int kind, int frameNumBits = 4, std::uint8_t marker = 0x5A) {
  TBitWriter w;
  w.UE(0);
  w.UE(idr ? 7 : 5);
  w.UE(0);
  // Width matches Log2MaxFrameNumMinus4 = 0 in the default SPS, so 4 bits.
  w.Bits(0, frameNumBits);
  if (kind != 0) {
    w.Bit(true);
    w.Bit(kind == 2);
  }
  // A marker byte and a fixed pattern follow the header fields, so that slices built with
  // different markers differ in their bytes.
  w.Bits(marker, 8);
  w.Bits(0xA5C3, 16);
  // 0x65 gives type 5 (IDR) and 0x41 gives type 1 (non-IDR).
  return test::NalUnit({static_cast<std::uint8_t>(idr ? 0x65 : 0x41)}, w.Trailing());
}

// Parallel vectors: index i of each describes the i-th emitted frame.
struct Collected {
  std::vector<TBytes> Frames;
  std::vector<std::uint16_t> Types;
};

void Collect(TH264StreamParser& parser, Collected& out) {
  parser.OnFrame = [&out](TH264StreamParser*, const core::TVideoFrame& frame) {
    // Copies the Len bytes at Data so the comparisons don't depend on the parser's buffer after
    // the callback returns; out must outlive the parser's use of OnFrame.
    const auto* p = static_cast<const std::uint8_t*>(frame.Data);
    out.Frames.emplace_back(p, p + frame.Len);
    out.Types.push_back(frame.FrameType);
  };
}

TEST(H264Parser, FindsStartCodesOfHandledTypesOnly) {
  const TBytes data = {0x00, 0x00, 0x01, 0x1F, 0xAA,  // type 31: not handled
                       0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01};
  // The type-31 unit at offset 0 is passed over, so the search lands on the SPS start code.
  EXPECT_EQ(FindNalStart(data.data(), static_cast<int>(data.size()), 0), 6);  // second byte of the four-byte code
  EXPECT_EQ(FindNalStart(data.data(), static_cast<int>(data.size()), 7), -1);  // the last start code has no room
  // With only 4 bytes, the one start code present belongs to the type-31 unit.
  EXPECT_EQ(FindNalStart(data.data(), 4, 0), -1);
  EXPECT_EQ(FindNalStart(nullptr, 10, 0), -1);
  EXPECT_EQ(GetNalType(0x67), 7);
  // An unhandled type gives 255, not its raw value.
  EXPECT_EQ(GetNalType(0x1F), 255);
  EXPECT_EQ(GetNalRefIdc(0x67), 3);
  // The top (forbidden) bit of 0xE7 is set.
  EXPECT_FALSE(IsNalHeaderValid(0xE7));
}

TEST(H264Parser, PictureSizeFromTheSps) {
  struct Case {
    const char* Name;
    SpsFields Fields;
    int Width;
    int Height;
  };
  SpsFields cropped;
  // Bottom 4 in 4:2:0 crops 2 * 4 = 8 rows: 720 - 8 = 712.
  cropped.Crop = std::array<int, 4>{0, 0, 0, 4};
  SpsFields fields;
  fields.FrameMbsOnly = false;
  // 23 map units * 2 * 16 = 736 rows for field coding.
  fields.HeightMinus1 = 22;
  SpsFields fieldsCropped = fields;  // crop rows count twice for field-coded pictures
  // The crop unit is 2 * 2 = 4 rows, so 4 * 4 = 16 rows come off: 736 - 16 = 720.
  fieldsCropped.Crop = std::array<int, 4>{0, 0, 0, 4};
  SpsFields full444;
  full444.Profile = 144;
  full444.ChromaFormat = 3;
  full444.Crop = std::array<int, 4>{1, 2, 3, 4};
  SpsFields mono;
  mono.Profile = 100;
  mono.ChromaFormat = 0;
  mono.Crop = std::array<int, 4>{1, 1, 2, 2};
  SpsFields chroma422;
  chroma422.Profile = 122;
  chroma422.ChromaFormat = 2;
  // In 4:2:2 the crop unit is 2 across but 1 down: 1280 - 2 * 1 and 720 - 3.
  chroma422.Crop = std::array<int, 4>{1, 0, 0, 3};
  SpsFields wide;  // more macroblocks than a byte holds
  wide.WidthMinus1 = 299;
  // 300 macroblocks * 16 = 4800.
  wide.HeightMinus1 = 299;
  const std::vector<Case> cases = {
      {"cropped 4:2:0", cropped, 1280, 712},
      {"field coded", fields, 1280, 736},
      {"field coded, cropped", fieldsCropped, 1280, 720},
      {"4:4:4 in samples", full444, 1280 - 3, 720 - 7},
      {"monochrome in samples", mono, 1280 - 2, 720 - 4},
      {"4:2:2 rows in samples", chroma422, 1280 - 2, 720 - 3},
      {"4800 wide", wide, 4800, 4800},
  };
  for (const Case& c : cases) {
    TH264StreamParser parser;
    const TBytes sps = Sps(c.Fields);
    ASSERT_TRUE(parser.ReadSps(sps.data(), static_cast<int>(sps.size()))) << c.Name;
    EXPECT_EQ(parser.GetSps().GetWidth(), c.Width) << c.Name;
    EXPECT_EQ(parser.GetSps().GetHeight(), c.Height) << c.Name;
    EXPECT_TRUE(parser.GetSps().Ready) << c.Name;
  }
}

// The parser keeps the last good SPS; a failed read must not overwrite its width.
TEST(H264Parser, SpsThatDoesNotReadLeavesTheLastOne) {
  TH264StreamParser parser;
  const TBytes good = Sps(SpsFields{});
  ASSERT_TRUE(parser.ReadSps(good.data(), static_cast<int>(good.size())));

  struct Case {
    const char* Name;
    SpsFields Fields;
  };
  SpsFields aspect17;
  aspect17.Vui = true;
  aspect17.AspectIdc = 17;
  SpsFields zeroTick;
  zeroTick.Vui = true;
  zeroTick.Timing = std::make_pair(0u, 50u);
  SpsFields zeroScale;
  zeroScale.Vui = true;
  zeroScale.Timing = std::make_pair(1u, 0u);
  SpsFields pocType3;
  pocType3.PocType = 3;
  SpsFields noPicture;
  noPicture.Crop = std::array<int, 4>{320, 320, 0, 0};  // 2 * 640 samples of 1280
  for (const Case& c : std::vector<Case>{{"aspect ratio 17", aspect17},
                                          {"num_units_in_tick 0", zeroTick},
                                          {"time_scale 0", zeroScale},
                                          {"poc type 3", pocType3},
                                          {"crop leaves nothing", noPicture}}) {
    const TBytes sps = Sps(c.Fields);
    EXPECT_FALSE(parser.ReadSps(sps.data(), static_cast<int>(sps.size()))) << c.Name;
    EXPECT_EQ(parser.GetSps().GetWidth(), 1280) << c.Name;
  }
  // Truncated anywhere: false, never an exception.
  const TBytes big = Sps(SpsFields{.Vui = true, .AspectIdc = 255, .SarW = 4, .SarH = 3,
                                   .Timing = std::make_pair(1001u, 60000u)});
  // Every prefix up to three bytes short of the whole must fail cleanly.
  for (std::size_t cut = 0; cut + 2 < big.size(); ++cut) {
    EXPECT_FALSE(parser.ReadSps(big.data(), static_cast<int>(cut))) << cut;
  }
  ASSERT_TRUE(parser.ReadSps(big.data(), static_cast<int>(big.size())));
  EXPECT_EQ(parser.GetSps().SarWidth, 4);
  EXPECT_EQ(parser.GetSps().SarHeight, 3);
  EXPECT_EQ(parser.GetSps().NumUnitsInTick, 1001);
  EXPECT_EQ(parser.GetSps().TimeScale, 60000);
}

TEST(H264Parser, AspectRatioTable) {
  SpsFields f;
  f.Vui = true;
  f.AspectIdc = 0;
  TH264StreamParser parser;
  TBytes sps = Sps(f);
  ASSERT_TRUE(parser.ReadSps(sps.data(), static_cast<int>(sps.size())));
  EXPECT_EQ(parser.GetSps().SarWidth, 1);
  EXPECT_EQ(parser.GetSps().SarHeight, 1);
  f.AspectIdc = 13;
  sps = Sps(f);
  ASSERT_TRUE(parser.ReadSps(sps.data(), static_cast<int>(sps.size())));
  // Table index 13 gives 160:99.
  EXPECT_EQ(parser.GetSps().SarWidth, 160);
  EXPECT_EQ(parser.GetSps().SarHeight, 99);
}

TEST(H264Parser, EveryHighProfileCarriesTheChromaFormatFields) {
  struct Case {
    std::string Name;
    SpsFields Fields;
    int Width;
    int Height;
  };
  std::vector<Case> cases;
  for (int profile : kHighProfiles) {
    SpsFields f;  // 4:4:4: the crop counts single samples
    f.Profile = profile;
    f.ChromaFormat = 3;
    f.Crop = std::array<int, 4>{1, 2, 3, 4};
    cases.push_back({"profile " + std::to_string(profile) + " 4:4:4", f, 1280 - 3, 720 - 7});
  }
  for (int profile : {66, 77, 88}) {  // no chroma fields: 4:2:0, crop in pairs
    SpsFields f;
    f.Profile = profile;
    f.Crop = std::array<int, 4>{1, 2, 3, 4};
    // Without chroma fields the crop is in pairs: (1 + 2) * 2 = 6 and (3 + 4) * 2 = 14.
    cases.push_back({"profile " + std::to_string(profile), f, 1280 - 6, 720 - 14});
  }
  SpsFields matrix444;  // 4:4:4 has twelve scaling lists, six of them 8x8
  matrix444.Profile = 244;
  matrix444.ChromaFormat = 3;
  matrix444.ScalingLists = 12;
  matrix444.Crop = std::array<int, 4>{0, 3, 0, 11};
  // 1280 - 3 = 1277 and 720 - 11 = 709; this only holds if all twelve lists were skipped in step.
  cases.push_back({"4:4:4 with a scaling matrix", matrix444, 1277, 709});
  SpsFields matrix420 = matrix444;
  matrix420.Profile = 100;
  matrix420.ChromaFormat = 1;
  matrix420.ScalingLists = 8;
  // 4:2:0 with eight lists: crops of 1 * 2 and 4 * 2 give 1278 x 712.
  matrix420.Crop = std::array<int, 4>{0, 1, 0, 4};
  cases.push_back({"4:2:0 with a scaling matrix", matrix420, 1278, 712});
  SpsFields depth14 = matrix444;
  depth14.BitDepthMinus8 = 6;
  cases.push_back({"14 bits", depth14, 1277, 709});
  for (const Case& c : cases) {
    TH264StreamParser parser;
    const TBytes sps = Sps(c.Fields);
    ASSERT_TRUE(parser.ReadSps(sps.data(), static_cast<int>(sps.size()))) << c.Name;
    EXPECT_EQ(parser.GetSps().ProfileIdc, c.Fields.Profile) << c.Name;
    EXPECT_EQ(parser.GetSps().GetWidth(), c.Width) << c.Name;
    EXPECT_EQ(parser.GetSps().GetHeight(), c.Height) << c.Name;
  }
  // Beyond 14 bits is no stream of the standard.
  SpsFields depth15 = depth14;
  // A depth of 8 + 7 = 15 bits must be refused.
  depth15.BitDepthMinus8 = 7;
  TH264StreamParser parser;
  const TBytes sps = Sps(depth15);
  EXPECT_FALSE(parser.ReadSps(sps.data(), static_cast<int>(sps.size())));
}

TEST(H264Parser, FramePicturesAreEmittedAtOnce) {
  TH264StreamParser parser;
  Collected got;
  Collect(parser, got);
  const TBytes withHeaders = test::Join({Sps(SpsFields{}), Pps(), Slice(true, 0)});
  parser.AddH264Frame(withHeaders.data(), static_cast<int>(withHeaders.size()), 0, 0);
  ASSERT_EQ(got.Frames.size(), 1u);
  EXPECT_EQ(got.Frames[0], withHeaders);  // the caller's own buffer
  // 300 marks a frame holding an IDR slice; 301 a non-IDR one.
  EXPECT_EQ(got.Types[0], 300);
  EXPECT_EQ(parser.GetHeader(), test::Units({Sps(SpsFields{}), Pps()}));

  // An IDR picture alone gets the stored SPS and PPS in front of it.
  const TBytes idr = Slice(true, 0, 4, 0x11);
  parser.AddH264Frame(idr.data(), static_cast<int>(idr.size()), 0, 0);
  ASSERT_EQ(got.Frames.size(), 2u);
  // The stored SPS and PPS from the first call are put in front of the bare IDR.
  EXPECT_EQ(got.Frames[1], test::Join({test::Units({Sps(SpsFields{}), Pps()}), idr}));

  const TBytes p = Slice(false, 0);
  parser.AddH264Frame(p.data(), static_cast<int>(p.size()), 0, 1);
  ASSERT_EQ(got.Frames.size(), 3u);
  EXPECT_EQ(got.Frames[2], p);
  EXPECT_EQ(got.Types[2], 301);
  parser.AddH264Frame(p.data(), static_cast<int>(p.size()), 0, 9);
  // With the last argument 9 the emitted type comes out 0.
  EXPECT_EQ(got.Types.back(), 0);
}

TEST(H264Parser, TwoFieldsOfOppositeParityMakeOneFrame) {
  SpsFields interlaced;
  interlaced.FrameMbsOnly = false;
  TH264StreamParser parser;
  Collected got;
  Collect(parser, got);
  const TBytes first = test::Join({Sps(interlaced), Pps(), Slice(true, 1)});
  parser.AddH264Frame(first.data(), static_cast<int>(first.size()), 0, 0);
  EXPECT_TRUE(got.Frames.empty());
  // 1 marks a pending top field; 255 means none is pending.
  EXPECT_EQ(parser.PendingField, 1);
  const TBytes sameParity = Slice(false, 1);
  parser.AddH264Frame(sameParity.data(), static_cast<int>(sameParity.size()), 0, 1);
  // The second top field takes the place of the first.
  EXPECT_TRUE(got.Frames.empty());  // two top fields in a row give no frame
  const TBytes second = Slice(false, 2);
  parser.AddH264Frame(second.data(), static_cast<int>(second.size()), 0, 1);
  ASSERT_EQ(got.Frames.size(), 1u);
  // The emitted frame is the first field's unit followed by the opposite-parity field.
  EXPECT_EQ(got.Frames[0], test::Join({first, second}));
  EXPECT_EQ(got.Types[0], 300);  // the first field's type
  EXPECT_EQ(parser.PendingField, 255);

  parser.AddH264Frame(first.data(), static_cast<int>(first.size()), 0, 0);
  parser.Reset();
  EXPECT_EQ(parser.PendingField, 255);
  // The height is 2 * 45 * 16 because this SPS is not frame_mbs_only.
  EXPECT_EQ(parser.GetSps().GetHeight(), 2 * 45 * 16);  // the SPS survives a reset
}

TEST(H264Parser, DamagedUnitsArePassedOver) {
  TH264StreamParser parser;
  Collected got;
  Collect(parser, got);
  TBytes forbidden = Slice(false, 0);
  // Sets the top bit of byte 4; while SkipInvalidNals keeps its default the unit is dropped, and
  // with the flag off the same bytes give a frame.
  forbidden[4] |= 0x80;
  parser.AddH264Frame(forbidden.data(), static_cast<int>(forbidden.size()), 0, 1);
  EXPECT_TRUE(got.Frames.empty());
  parser.SkipInvalidNals = false;
  parser.AddH264Frame(forbidden.data(), static_cast<int>(forbidden.size()), 0, 1);
  EXPECT_EQ(got.Frames.size(), 1u);

  // A slice cut inside its first fields: no frame and no exception.
  const TBytes cut = {0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00};
  EXPECT_NO_THROW(parser.AddH264Frame(cut.data(), static_cast<int>(cut.size()), 0, 1));
  EXPECT_EQ(got.Frames.size(), 1u);
  const TBytes noStartCode = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  EXPECT_NO_THROW(parser.AddH264Frame(noStartCode.data(), static_cast<int>(noStartCode.size()), 0, 0));
  // A null buffer with a nonzero length must also be passed over.
  EXPECT_NO_THROW(parser.AddH264Frame(nullptr, 10, 0, 0));
  EXPECT_EQ(got.Frames.size(), 1u);
}

}  // namespace
}  // namespace sentrova::media
