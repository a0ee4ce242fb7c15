#include "media/H265.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "H26XTestSupport.h"

namespace sentrova::media {
namespace {

using test::TBitWriter;
using test::TBytes;

TBytes Header(int type) { return {static_cast<std::uint8_t>(type << 1), 0x01}; }

void ProfileTierLevel(TBitWriter& w, int profile = 1) {
  w.Bits(0, 2);
  w.Bit(false);
  w.Bits(static_cast<std::uint64_t>(profile), 5);
  w.Bits(0x60000000, 32);
  w.Bits(0x9000, 16);
  w.Bits(0, 32);
  w.Bits(93, 8);  // general_level_idc
}

TBytes Vps(int id = 0) {
  TBitWriter w;
  w.Bits(static_cast<std::uint64_t>(id), 4);
  w.Bits(3, 2);
  w.Bits(0, 6);
  w.Bits(0, 3);
  w.Bit(true);
  w.Bits(0xFFFF, 16);
  ProfileTierLevel(w);
  w.Bit(true);
  w.UE(4);
  w.UE(0);
  w.UE(0);
  w.Bits(0, 6);
  w.UE(0);
  w.Bit(false);
  w.Bit(false);
  return test::NalUnit(Header(32), w.Trailing());
}

struct SpsFields {
  int Id = 0;
  int ChromaFormat = 1;
  int Width = 1920;
  int Height = 1088;
  std::optional<std::array<int, 4>> Window = std::nullopt;  // left, right, top, bottom
  int BitDepth = 8;
  int Log2MinCbMinus3 = 0;
  int Log2DiffCb = 3;
  int LongTermCount = -1;  // -1: no long-term pictures
  int Profile = 1;
};

TBytes Sps(const SpsFields& f) {
  TBitWriter w;
  w.Bits(0, 4);
  w.Bits(0, 3);
  w.Bit(true);
  ProfileTierLevel(w, f.Profile);
  w.UE(static_cast<std::uint64_t>(f.Id));
  w.UE(static_cast<std::uint64_t>(f.ChromaFormat));
  if (f.ChromaFormat == 3) w.Bit(false);
  w.UE(static_cast<std::uint64_t>(f.Width));
  w.UE(static_cast<std::uint64_t>(f.Height));
  w.Bit(f.Window.has_value());
  if (f.Window) {
    for (int v : *f.Window) w.UE(static_cast<std::uint64_t>(v));
  }
  w.UE(static_cast<std::uint64_t>(f.BitDepth - 8));
  w.UE(static_cast<std::uint64_t>(f.BitDepth - 8));
  w.UE(4);  // log2_max_pic_order_cnt_lsb_minus4
  w.Bit(true);
  w.UE(4);
  w.UE(0);
  w.UE(0);
  w.UE(static_cast<std::uint64_t>(f.Log2MinCbMinus3));
  w.UE(static_cast<std::uint64_t>(f.Log2DiffCb));
  w.UE(0);  // log2_min_luma_transform_block_size_minus2
  w.UE(3);
  w.UE(1);
  w.UE(1);
  w.Bit(false);  // scaling lists
  w.Bit(false);
  w.Bit(true);
  w.Bit(false);  // pcm
  // Two short-term sets, the second predicted from the first.
  w.UE(2);
  w.UE(1);  // one negative picture
  w.UE(0);
  w.UE(0);  // delta 1
  w.Bit(true);
  w.Bit(true);  // inter_ref_pic_set_prediction_flag
  w.Bit(true);  // negative delta_rps
  w.UE(0);      // abs 1
  w.Bit(true);
  w.Bit(true);
  w.Bit(f.LongTermCount >= 0);
  if (f.LongTermCount >= 0) {
    w.UE(static_cast<std::uint64_t>(f.LongTermCount));
    for (int i = 0; i < f.LongTermCount; ++i) {
      w.Bits(static_cast<std::uint64_t>(i), 8);
      w.Bit(true);
    }
  }
  w.Bit(true);
  w.Bit(true);
  w.Bit(false);  // vui
  w.Bit(false);  // extension
  return test::NalUnit(Header(33), w.Trailing());
}

TBytes Pps(int id = 0, int spsId = 0, bool dependentSlices = false) {
  TBitWriter w;
  w.UE(static_cast<std::uint64_t>(id));
  w.UE(static_cast<std::uint64_t>(spsId));
  w.Bit(dependentSlices);
  w.Bit(false);
  w.Bits(0, 3);
  w.Bit(false);
  w.Bit(false);
  w.UE(0);
  w.UE(0);
  w.SE(0);
  w.Bit(false);
  w.Bit(false);
  w.Bit(false);
  w.SE(0);
  w.SE(0);
  for (int i = 0; i < 6; ++i) w.Bit(false);
  w.Bit(true);   // loop filter across slices
  w.Bit(false);  // deblocking control
  w.Bit(false);  // scaling lists
  w.Bit(false);
  w.UE(0);
  w.Bit(false);
  w.Bit(false);
  return test::NalUnit(Header(34), w.Trailing());
}

// A slice segment of the 1920x1088 picture (CTB 64: 510 CTBs, 9 address bits).
TBytes Slice(int type, bool first, int sliceType, std::uint8_t marker = 0x33, int address = 0,
             bool dependent = false, bool dependentEnabled = false) {
  TBitWriter w;
  w.Bit(first);
  if (type >= 16 && type <= 23) w.Bit(false);
  w.UE(0);
  if (!first) {
    if (dependentEnabled) w.Bit(dependent);
    w.Bits(static_cast<std::uint64_t>(address), 9);
  }
  if (!dependent) w.UE(static_cast<std::uint64_t>(sliceType));
  w.Bits(marker, 8);
  w.Bits(0xC3A5, 16);
  return test::NalUnit(Header(type), w.Trailing());
}

TBytes Aud() { return test::NalUnit(Header(35), {0x50}); }

struct Collected {
  std::vector<TBytes> Frames;
  std::vector<std::uint16_t> Types;
};

void Collect(TH265Parser& parser, Collected& out) {
  parser.OnFrame = [&out](TH265Parser*, const core::TVideoFrame& frame) {
    const auto* p = static_cast<const std::uint8_t*>(frame.Data);
    out.Frames.emplace_back(p, p + frame.Len);
    out.Types.push_back(frame.FrameType);
  };
}

bool Add(TH265Parser& parser, const TBytes& data) {
  return parser.AddH265Data(data.data(), static_cast<int>(data.size()), true, 0);
}

TEST(H265Parser, NalHeaderChecks) {
  std::uint8_t type = 0;
  EXPECT_TRUE(CheckNalHeader(0x4001, type));
  EXPECT_EQ(type, 32);
  EXPECT_FALSE(CheckNalHeader(0xC001, type));  // forbidden bit
  EXPECT_FALSE(CheckNalHeader(0x5201, type));  // type 41
  EXPECT_FALSE(CheckNalHeader(0x4009, type));  // layer 1
  EXPECT_FALSE(CheckNalHeader(0x4000, type));  // temporal id 0
  EXPECT_TRUE(IsIrapNal(16));
  EXPECT_TRUE(IsIrapNal(23));
  EXPECT_FALSE(IsIrapNal(24));
  EXPECT_TRUE(CheckImageSize(16384, 16000));
  EXPECT_FALSE(CheckImageSize(16384, 16384));
  EXPECT_FALSE(CheckImageSize(0, 10));
  EXPECT_FALSE(CheckImageSize(std::int64_t{1} << 40, 1));
}

TEST(H265Parser, KeyFrameCarriesTheParameterSetsAndCompletesAtTheNextPicture) {
  TH265Parser parser;
  Collected got;
  Collect(parser, got);
  const TBytes idr = Slice(19, true, 2);
  ASSERT_TRUE(Add(parser, test::Join({Vps(), Sps(SpsFields{}), Pps(), idr})));
  EXPECT_TRUE(got.Frames.empty());
  const TBytes p = Slice(1, true, 1, 0x44);
  ASSERT_TRUE(Add(parser, test::Join({p, Aud()})));  // the unit after p lets p be read
  ASSERT_EQ(got.Frames.size(), 1u);
  EXPECT_EQ(got.Frames[0], test::Units({Vps(), Sps(SpsFields{}), Pps(), idr}));
  EXPECT_EQ(got.Types[0], 400);
  EXPECT_EQ(parser.GetWidth(), 1920);
  EXPECT_EQ(parser.GetHeight(), 1088);
  ASSERT_NE(parser.CurrentSps, nullptr);
  EXPECT_EQ(parser.CurrentSps->CtbWidth, 30);
  EXPECT_EQ(parser.SPSList()[0].StRps[1].NumDeltaPocs, 2);

  // Two slices of one picture, P then B: the picture takes its last slice's type.
  const TBytes second = Slice(1, false, 0, 0x55, 255);
  const TBytes next = Slice(1, true, 1, 0x66);
  ASSERT_TRUE(Add(parser, test::Join({second, next, Aud()})));
  ASSERT_EQ(got.Frames.size(), 2u);
  EXPECT_EQ(got.Frames[1], test::Units({p, second}));  // access unit delimiters are passed over
  EXPECT_EQ(got.Types[1], 402);
}

TEST(H265Parser, FedByteByByteGivesTheSameFrames) {
  const TBytes stream = test::Join({Vps(), Sps(SpsFields{}), Pps(), Slice(19, true, 2), Slice(1, true, 1),
                                    Slice(1, true, 0), Slice(1, true, 1), Aud()});
  Collected whole;
  Collected bytewise;
  TH265Parser a;
  Collect(a, whole);
  Add(a, stream);
  TH265Parser b;
  Collect(b, bytewise);
  for (std::uint8_t byte : stream) b.AddH265Data(&byte, 1, true, 0);
  EXPECT_EQ(whole.Frames.size(), 3u);
  EXPECT_EQ(whole.Frames, bytewise.Frames);
  EXPECT_EQ(whole.Types, (std::vector<std::uint16_t>{400, 401, 402}));
}

TEST(H265Parser, OutputSizeFromTheConformanceWindow) {
  struct Case {
    const char* Name;
    SpsFields Fields;
    int Width;
    int Height;
  };
  const std::vector<Case> cases = {
      {"4:2:0, bottom 4", {.Window = std::array<int, 4>{0, 0, 0, 4}}, 1920, 1080},
      {"left + right reach the width", {.Window = std::array<int, 4>{480, 480, 0, 4}}, 1920, 1088},
      {"4:2:2 rows in samples", {.ChromaFormat = 2, .Window = std::array<int, 4>{1, 0, 0, 8}}, 1918, 1080},
      {"4:4:4 in samples", {.ChromaFormat = 3, .Window = std::array<int, 4>{1, 1, 0, 8}, .Profile = 4}, 1918, 1080},
      {"monochrome in samples", {.ChromaFormat = 0, .Window = std::array<int, 4>{0, 2, 0, 8}, .Profile = 4}, 1918,
       1080},
  };
  for (const Case& c : cases) {
    TH265Parser parser;
    ASSERT_TRUE(Add(parser, test::Join({Vps(), Sps(c.Fields), Aud()}))) << c.Name;
    EXPECT_TRUE(parser.SPSList()[0].Parsed) << c.Name;
    EXPECT_EQ(parser.GetWidth(), c.Width) << c.Name;
    EXPECT_EQ(parser.GetHeight(), c.Height) << c.Name;
  }
}

TEST(H265Parser, SpsOutsideTheLimitsIsNotRead) {
  struct Case {
    const char* Name;
    SpsFields Fields;
  };
  const std::vector<Case> cases = {
      {"CTB 8", {.Log2DiffCb = 0}},
      {"CTB 128", {.Log2DiffCb = 4}},
      {"bit depth 11", {.BitDepth = 11}},
      {"32 long-term pictures", {.LongTermCount = 32}},
      {"too large", {.Width = 16384, .Height = 16384}},
  };
  for (const Case& c : cases) {
    TH265Parser parser;
    Add(parser, test::Join({Vps(), Sps(c.Fields), Aud()}));
    EXPECT_FALSE(parser.SPSList()[0].Parsed) << c.Name;
    EXPECT_EQ(parser.GetWidth(), 0) << c.Name;
  }
  TH265Parser parser;
  Add(parser, test::Join({Vps(), Sps({.LongTermCount = 31}), Aud()}));
  EXPECT_TRUE(parser.SPSList()[0].Parsed);
}

TEST(H265Parser, SizeIsThatOfTheSpsReadLast) {
  TH265Parser parser;
  Add(parser, test::Join({Vps(), Sps({.Id = 0, .Window = std::array<int, 4>{0, 0, 0, 4}}),
                          Sps({.Id = 1, .Width = 1280, .Height = 720}), Aud()}));
  EXPECT_EQ(parser.GetWidth(), 1280);
  EXPECT_EQ(parser.GetHeight(), 720);
  // A slice that refers to SPS 0 makes it the current one again.
  Add(parser, test::Join({Pps(0, 0), Slice(19, true, 2), Aud()}));
  EXPECT_EQ(parser.GetWidth(), 1920);
  EXPECT_EQ(parser.GetHeight(), 1080);
  // The GPU decoder's use: reset, one key frame, read the size.
  parser.Reset();
  Add(parser, test::Join({Vps(), Sps({.Id = 0, .Width = 1280, .Height = 720}), Pps(), Slice(19, true, 2)}));
  EXPECT_EQ(parser.GetWidth(), 1280);
}

TEST(H265Parser, BufferLimitDropsEverything) {
  TH265Parser parser;
  const TBytes chunk(TH265Parser::kMaxBufferedBytes, 0x11);
  ASSERT_TRUE(parser.AddH265Data(chunk.data(), static_cast<int>(chunk.size()), false, 0));
  EXPECT_EQ(parser.BufferedBytes(), TH265Parser::kMaxBufferedBytes);
  const std::uint8_t one = 0x22;
  EXPECT_FALSE(parser.AddH265Data(&one, 1, false, 0));
  EXPECT_EQ(parser.BufferedBytes(), 0);
  EXPECT_TRUE(parser.AddH265Data(&one, 1, false, 0));
}

TEST(H265Parser, UnitsTheParserDoesNotSplitTravelWithTheUnitBefore) {
  TH265Parser parser;
  Collected got;
  Collect(parser, got);
  const TBytes idr = Slice(19, true, 2);
  const TBytes type45 = test::NalUnit(Header(45), {0x12, 0x34, 0x56});
  Add(parser, test::Join({Vps(), Sps(SpsFields{}), Pps(), idr, type45, Slice(1, true, 1), Aud()}));
  ASSERT_EQ(got.Frames.size(), 1u);
  EXPECT_EQ(got.Frames[0], test::Units({Vps(), Sps(SpsFields{}), Pps(), test::Join({idr, type45})}));
}

TEST(H265Parser, DependentSliceSegmentsStayInTheirPicture) {
  TH265Parser parser;
  Collected got;
  Collect(parser, got);
  const TBytes first = Slice(19, true, 2, 0x10, 0, false, true);
  const TBytes dependent = Slice(19, false, 0, 0x20, 100, true, true);
  Add(parser, test::Join({Vps(), Sps(SpsFields{}), Pps(0, 0, true), first, dependent, Slice(1, true, 1), Aud()}));
  ASSERT_EQ(got.Frames.size(), 1u);
  EXPECT_EQ(got.Frames[0], test::Units({Vps(), Sps(SpsFields{}), Pps(0, 0, true), first, dependent}));
  EXPECT_EQ(got.Types[0], 400);
}

TEST(H265Parser, NewParameterSetsDoNotJoinThePictureBeforeThem) {
  TH265Parser parser;
  Collected got;
  Collect(parser, got);
  const TBytes idr = Slice(19, true, 2);
  Add(parser, test::Join({Vps(), Sps(SpsFields{}), Pps(), idr, Vps(1), Aud()}));
  ASSERT_EQ(got.Frames.size(), 1u);
  EXPECT_EQ(got.Frames[0], test::Units({Vps(), Sps(SpsFields{}), Pps(), idr}));
}

TEST(H265Parser, DamagedUnitsNeverThrow) {
  const TBytes stream = test::Join({Vps(), Sps({.Window = std::array<int, 4>{0, 0, 0, 4}}), Pps(),
                                    Slice(19, true, 2), Slice(1, false, 1, 0x44, 7)});
  // Every unit cut short in turn, and every prefix of the stream.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    TH265Parser parser;
    TBytes damaged(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    damaged.insert(damaged.end(), {0x00, 0x00, 0x01, 0x46, 0x01, 0x50});
    EXPECT_NO_THROW(Add(parser, damaged)) << cut;
    EXPECT_NO_THROW(Add(parser, Aud())) << cut;
  }
  // A truncated parameter set is dropped; the units after it read on the next pass.
  TH265Parser parser;
  TBytes vps = Vps();
  vps.resize(12);
  Add(parser, test::Join({vps, Vps(), Sps({.Window = std::array<int, 4>{0, 0, 0, 4}}), Aud()}));
  Add(parser, Aud());
  EXPECT_EQ(parser.GetHeight(), 1080);
}

}  // namespace
}  // namespace sentrova::media
