#include "media/H265.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "H26XTestSupport.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ThreadCpuTime.h"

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
  int Log2DiffTb = 3;  // 2 with CTBs of 16 samples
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
  w.UE(static_cast<std::uint64_t>(f.Log2DiffTb));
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

// pps_tiles: the syntax after tiles_enabled_flag.
struct TileFields {
  int Columns = 1;
  int Rows = 1;
  bool Uniform = true;
  std::vector<int> Widths = {};   // all but the last column's, without uniform spacing
  std::vector<int> Heights = {};  // all but the last row's
};

TBytes Pps(int id = 0, int spsId = 0, bool dependentSlices = false, const std::optional<TileFields>& tiles = std::nullopt) {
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
  for (int i = 0; i < 4; ++i) w.Bit(false);
  w.Bit(tiles.has_value());  // tiles_enabled_flag
  w.Bit(false);              // entropy_coding_sync_enabled_flag
  if (tiles) {
    w.UE(static_cast<std::uint64_t>(tiles->Columns - 1));
    w.UE(static_cast<std::uint64_t>(tiles->Rows - 1));
    w.Bit(tiles->Uniform);
    if (!tiles->Uniform) {
      for (int width : tiles->Widths) w.UE(static_cast<std::uint64_t>(width - 1));
      for (int height : tiles->Heights) w.UE(static_cast<std::uint64_t>(height - 1));
    }
    w.Bit(true);  // loop filter across tiles
  }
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

// CTBs of 16 samples: the smallest, the most for a picture.
SpsFields Ctb16Sps(int width, int height) {
  return {.Width = width, .Height = height, .Log2DiffCb = 1, .Log2DiffTb = 2};
}

template <typename T>
std::vector<T> Values(const TH265SharedArray<T>& array) {
  return array.ToVector();
}

TEST(H265Parser, TileTablesOfHandWorkedLayouts) {
  struct Case {
    const char* Name;
    SpsFields Sps;
    std::optional<TileFields> Tiles;
    std::vector<std::uint32_t> ColumnWidth, RowHeight, ColBd, RowBd;
    std::vector<std::int32_t> ColIdxX, CtbAddrRsToTs, CtbAddrTsToRs, TileId, TilePosRs;
  };
  const std::vector<Case> cases = {
      // 8 x 6 CTBs; columns 3 and 5 wide, rows 2, 1 and 3 high. The tiles in
      // raster order, each CTB of a tile before the next tile's:
      //   tile 0: x 0-2, y 0-1 (tile scan 0-5)    tile 1: x 3-7, y 0-1 (6-15)
      //   tile 2: x 0-2, y 2   (16-18)            tile 3: x 3-7, y 2   (19-23)
      //   tile 4: x 0-2, y 3-5 (24-32)            tile 5: x 3-7, y 3-5 (33-47)
      {"explicit, 3 5 by 2 1 3",
       Ctb16Sps(128, 96),
       TileFields{.Columns = 2, .Rows = 3, .Uniform = false, .Widths = {3}, .Heights = {2, 1}},
       {3, 5},
       {2, 1, 3},
       {0, 3, 8},
       {0, 2, 3, 6},
       {0, 0, 0, 1, 1, 1, 1, 1},
       {0,  1,  2,  6,  7,  8,  9,  10,  //
        3,  4,  5,  11, 12, 13, 14, 15,  //
        16, 17, 18, 19, 20, 21, 22, 23,  //
        24, 25, 26, 33, 34, 35, 36, 37,  //
        27, 28, 29, 38, 39, 40, 41, 42,  //
        30, 31, 32, 43, 44, 45, 46, 47},
       {0,  1,  2,  8,  9,  10,                 // tile 0
        3,  4,  5,  6,  7,  11, 12, 13, 14, 15,  // tile 1
        16, 17, 18,                              // tile 2
        19, 20, 21, 22, 23,                      // tile 3
        24, 25, 26, 32, 33, 34, 40, 41, 42,      // tile 4
        27, 28, 29, 30, 31, 35, 36, 37, 38, 39, 43, 44, 45, 46, 47},
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3,
        4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
       {0, 3, 16, 19, 24, 27}},
      // 5 x 3 CTBs in 2 x 2 uniform tiles: columns 5/2 - 0 = 2 and 5 - 2 = 3
      // wide, rows 3/2 = 1 and 2 high.
      {"uniform, 2 by 2 on 5 x 3",
       Ctb16Sps(80, 48),
       TileFields{.Columns = 2, .Rows = 2},
       {2, 3},
       {1, 2},
       {0, 2, 5},
       {0, 1, 3},
       {0, 0, 1, 1, 1},
       {0, 1, 2, 3, 4,  //
        5, 6, 9, 10, 11,  //
        7, 8, 12, 13, 14},
       {0, 1, 2, 3, 4, 5, 6, 10, 11, 7, 8, 9, 12, 13, 14},
       {0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3},
       {0, 2, 5, 7}},
      // Every CTB a tile of its own: both scans are the raster scan.
      {"uniform, a tile a CTB",
       Ctb16Sps(48, 32),
       TileFields{.Columns = 3, .Rows = 2},
       {1, 1, 1},
       {1, 1},
       {0, 1, 2, 3},
       {0, 1, 2},
       {0, 1, 2},
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5}},
      {"no tiles: one tile, the raster scan",
       Ctb16Sps(48, 32),
       std::nullopt,
       {3},
       {2},
       {0, 3},
       {0, 2},
       {0, 0, 0},
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5},
       {0, 0, 0, 0, 0, 0},
       {0}},
  };
  for (const Case& c : cases) {
    TH265Parser parser;
    Add(parser, test::Join({Vps(), Sps(c.Sps), Pps(0, 0, false, c.Tiles), Aud()}));
    const TH265PPS& pps = parser.PPSList()[0];
    ASSERT_TRUE(pps.Parsed) << c.Name;
    EXPECT_EQ(Values(pps.ColumnWidth), c.ColumnWidth) << c.Name;
    EXPECT_EQ(Values(pps.RowHeight), c.RowHeight) << c.Name;
    EXPECT_EQ(Values(pps.ColBd), c.ColBd) << c.Name;
    EXPECT_EQ(Values(pps.RowBd), c.RowBd) << c.Name;
    EXPECT_EQ(Values(pps.ColIdxX), c.ColIdxX) << c.Name;
    EXPECT_EQ(Values(pps.CtbAddrRsToTs), c.CtbAddrRsToTs) << c.Name;
    EXPECT_EQ(Values(pps.CtbAddrTsToRs), c.CtbAddrTsToRs) << c.Name;
    EXPECT_EQ(Values(pps.TileId), c.TileId) << c.Name;
    EXPECT_EQ(Values(pps.TilePosRs), c.TilePosRs) << c.Name;
  }
}

TEST(H265Parser, TilesOutsideTheCtbGridAreNotRead) {
  struct Case {
    const char* Name;
    TileFields Tiles;
    bool Parsed;
  };
  // 8 x 6 CTBs of 128 x 96 samples.
  const std::vector<Case> cases = {
      {"a tile column a CTB column", {.Columns = 8, .Rows = 6}, true},
      {"more tile columns than CTB columns", {.Columns = 9, .Rows = 1}, false},
      {"more tile rows than CTB rows", {.Columns = 1, .Rows = 7}, false},
      {"explicit rows that leave none for the last", {.Columns = 2, .Rows = 3, .Uniform = false, .Widths = {3},
                                                       .Heights = {2, 4}}, false},
  };
  for (const Case& c : cases) {
    TH265Parser parser;
    Add(parser, test::Join({Vps(), Sps(Ctb16Sps(128, 96)), Pps(0, 0, false, c.Tiles), Aud()}));
    EXPECT_EQ(parser.PPSList()[0].Parsed, c.Parsed) << c.Name;
  }
}

TEST(H265Parser, TileTablesOfHostileSetsStayWithinTheirBound) {
  // Every PPS id of the table, each set a dozen bytes, on the largest
  // pictures the SPS check lets through.
  struct Case {
    const char* Name;
    SpsFields Sps;
    std::function<TileFields(int id)> Tiles;
    int Parsed;  // sets read
  };
  // 1017 x 1016 CTBs: a layout with a tile a CTB takes 15.8 MiB.
  const SpsFields largest = Ctb16Sps(16257, 16241);
  // 129,048 x 1 CTBs, two million samples wide.
  const SpsFields widest = Ctb16Sps(2064759, 2);
  const std::vector<Case> cases = {
      {"a large layout of its own for every set", largest,
       [](int id) { return TileFields{.Columns = 1017, .Rows = 1016 - id}; }, 2},
      {"one large layout for every set", largest, [](int) { return TileFields{.Columns = 1017, .Rows = 1016}; },
       256},
      {"a tile column a sample", widest, [](int id) { return TileFields{.Columns = 2064758 - id, .Rows = 1}; }, 0},
  };
  const auto feed = [](const Case& c, const std::vector<TBytes>& sets, int& parsed) {
    TH265Parser parser;
    Add(parser, test::Join({Vps(), Sps(c.Sps)}));
    // A set that is not read stops the pass: each arrives with a pass of its own.
    for (const TBytes& set : sets) Add(parser, set);
    Add(parser, Aud());
    parsed = 0;
    for (const TH265PPS& pps : parser.PPSList()) parsed += pps.Parsed ? 1 : 0;
  };
  std::vector<std::vector<TBytes>> sets(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int id = 0; id < 256; ++id) sets[i].push_back(Pps(id, 0, false, cases[i].Tiles(id)));
  }
  // Measured first: memory that this process frees stays with it, and a
  // child would find it there and take it without growing.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    int parsed = 0;
    const std::size_t growth = sentrova::testing::PeakGrowthOf([&] { feed(cases[i], sets[i], parsed); });
    ::testing::Test::RecordProperty(std::string("PeakGrowthBytes: ") + cases[i].Name, std::to_string(growth));
    EXPECT_LT(growth, TH265TileLayouts::kMaxHeldBytes + (std::size_t{8} << 20)) << cases[i].Name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    int parsed = 0;
    feed(cases[i], sets[i], parsed);
    EXPECT_EQ(parsed, cases[i].Parsed) << cases[i].Name;
  }
}

TEST(H265Parser, LayoutsThatTakeTurnsCostWorkTheStreamPaysFor) {
  // Sets of one id that take turns between two layouts of the largest
  // picture: each a dozen bytes that ask for 16 MiB of tables.
  std::vector<TBytes> sets;
  for (int i = 0; i < 400; ++i) sets.push_back(Pps(0, 0, false, TileFields{.Columns = 1017, .Rows = 1016 - i % 2}));
  TH265Parser parser;
  Add(parser, test::Join({Vps(), Sps(Ctb16Sps(16257, 16241))}));
  const auto start = sentrova::testing::ThreadCpuTime();
  for (const TBytes& set : sets) Add(parser, set);
  Add(parser, Aud());
  const auto spent = sentrova::testing::ThreadCpuTime() - start;
  EXPECT_LT(spent, std::chrono::seconds(1));
  ASSERT_TRUE(parser.PPSList()[0].Parsed);
  // Once the stream has brought enough bytes (here a unit the parser passes
  // over), a new layout is read again.
  Add(parser, test::Join({test::NalUnit(Header(35), TBytes(300000, 0x55)),
                          Pps(0, 0, false, TileFields{.Columns = 1017, .Rows = 1014}), Aud()}));
  EXPECT_EQ(parser.PPSList()[0].TilePosRs.size(), 1017u * 1014u);
}

TEST(H265Parser, LayoutsHeldTogetherStayWithinTheirBoundWhenTheStreamHasPaid) {
  // Sets of three ids, each with a layout of the largest picture (15.8 MiB),
  // every one after enough stream bytes to pay for it: the credit never
  // stops them, so only the bound on what is held at once does.
  const auto paid = [] { return test::NalUnit(Header(35), TBytes(300000, 0x55)); };
  const auto large = [](int id) { return Pps(id, 0, false, TileFields{.Columns = 1017, .Rows = 1016 - id}); };
  TH265Parser parser;
  Add(parser, test::Join({Vps(), Sps(Ctb16Sps(16257, 16241))}));
  for (int id = 0; id < 3; ++id) Add(parser, test::Join({paid(), large(id), Aud()}));
  const auto& sets = parser.PPSList();
  EXPECT_TRUE(sets[0].Parsed);
  EXPECT_TRUE(sets[1].Parsed);
  EXPECT_FALSE(sets[2].Parsed) << "a third layout of 15.8 MiB would hold 47 MiB";
  // The first set replaced by one on a small picture lets its layout go:
  // the third id's set, paid for again, is read then.
  SpsFields small = Ctb16Sps(128, 96);
  small.Id = 1;
  Add(parser, test::Join({Sps(small), Pps(0, 1, false), Aud()}));
  ASSERT_TRUE(sets[0].Parsed);
  EXPECT_EQ(sets[0].TilePosRs.size(), 1u);
  Add(parser, test::Join({paid(), large(2), Aud()}));
  ASSERT_TRUE(sets[2].Parsed);
  EXPECT_EQ(sets[2].TilePosRs.size(), 1017u * 1014u);
}

}  // namespace
}  // namespace sentrova::media
