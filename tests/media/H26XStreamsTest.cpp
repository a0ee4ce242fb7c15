// The H.264 and H.265 parsers on real streams of Debian's ffmpeg (libx264,
// libx265), against what ffprobe reads from the same files.

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "H26XTestSupport.h"
#include "core/Types.h"
#include "media/H264.h"
#include "media/H265.h"
#include "tests/support/TempFolder.h"

namespace sentrova::media {
namespace {

using test::TBytes;
using test::TStreamRecipe;

// Builds H.264 and H.265 files with ffmpeg from one recipe per case and feeds them to
// TH264StreamParser and TH265Parser. Each test then checks the picture size and the number of
// frames delivered against what ffprobe reads from the same file. H.264 goes in one access unit
// per call, as split by SplitH264AccessUnits; H.265 goes in fixed pieces that ignore unit
// boundaries. StreamCase wraps the recipe so that gtest can print a case through PrintTo and name
// each instance through CaseName. Every file lives in a temporary folder owned by the test.
struct StreamCase {
  TStreamRecipe Recipe;
};

// gtest finds this overload and prints the case as its file name in failure messages, instead of
// dumping the struct's bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Recipe.Name; }

// gtest allows only letters, digits and underscores in instance names, so each dot becomes an
// underscore: "h264_420_1918x1078.264" becomes "h264_420_1918x1078_264".
std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info) {
  std::string name = info.param.Recipe.Name;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// Records a fatal failure with the install hint when either tool is missing from the PATH.
void RequireTools() {
  ASSERT_TRUE(test::HaveFFmpeg()) << "ffmpeg and ffprobe are needed: scripts/install-deps.sh --for test";
}

// -count_frames makes ffprobe decode the whole stream, and csv=p=0 leaves only the number on the
// line; std::stoi throws if the output is not a number.
int ProbeFrameCount(const std::string& file) {
  return std::stoi(test::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 '" + file + "'"));
}

class H264Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H264Streams, PictureSizeAndFramesAgreeWithFFprobe) {
  RequireTools();
  testing::TempFolder folder;
  const std::string file = test::MakeStream(folder.Path.string(), GetParam().Recipe);
  const TBytes stream = test::ReadFile(file);
  const test::TProbeSize probe = test::ProbeSize(file);
  ASSERT_GT(probe.Width, 0);

  TH264StreamParser parser;
  int frames = 0;
  bool firstIsKey = false;
  parser.OnFrame = [&](TH264StreamParser*, const core::TVideoFrame& frame) {
    // Only the first delivered frame's type is kept, and the test requires it to be 300.
    if (frames == 0) firstIsKey = frame.FrameType == 300;
    ++frames;
  };
  const std::vector<TBytes> units = test::SplitH264AccessUnits(stream);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // The last argument is 0 for the first access unit and 1 for every later one; every timestamp
    // passed is 0.
    parser.AddH264Frame(units[i].data(), static_cast<int>(units[i].size()), 0, i == 0 ? 0 : 1);
  }
  EXPECT_TRUE(parser.GetSps().Ready);
  EXPECT_EQ(parser.GetSps().GetWidth(), probe.Width);
  EXPECT_EQ(parser.GetSps().GetHeight(), probe.Height);
  // The H.264 parser must have delivered every frame by the last call, unlike the H.265 one below,
  // which holds back its last picture.
  EXPECT_EQ(frames, ProbeFrameCount(file));
  EXPECT_TRUE(firstIsKey);
}

// The sixth recipe field, 8 here, is the number of frames MakeStream asks ffmpeg for; cases
// without it keep the recipe's default. Odd sizes make MakeStream use testsrc.
INSTANTIATE_TEST_SUITE_P(
    Debian, H264Streams,
    ::testing::Values(StreamCase{{"h264_420_1918x1078.264", "libx264", "1918x1078", "yuv420p", ""}},
                      StreamCase{{"h264_422_1918x1078.264", "libx264", "1918x1078", "yuv422p", ""}},
                      // libx264 writes 4:4:4 as High 4:4:4 Predictive (profile 244);
                      // odd sizes leave a crop of single samples.
                      StreamCase{{"h264_444_1917x1077.264", "libx264", "1917x1077", "yuv444p", ""}},
                      StreamCase{{"h264_444_10bit_1917x1077.264", "libx264", "1917x1077", "yuv444p10le", ""}},
                      StreamCase{{"h264_gray_1918x1078.264", "libx264", "1918x1078", "gray", ""}},
                      StreamCase{{"h264_interlaced_1918x1076.264", "libx264", "1918x1076", "yuv420p",
                                  "-flags +ildct+ilme -x264-params interlaced=1"}},
                      StreamCase{{"h264_main_642x358.264", "libx264", "642x358", "yuv420p", "-profile:v main -bf 2",
                                  8}}),
    CaseName);

class H265Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H265Streams, PictureSizeAndFramesAgreeWithFFprobe) {
  RequireTools();
  testing::TempFolder folder;
  const std::string file = test::MakeStream(folder.Path.string(), GetParam().Recipe);
  const TBytes stream = test::ReadFile(file);
  const test::TProbeSize probe = test::ProbeSize(file);
  ASSERT_GT(probe.Width, 0);

  TH265Parser parser;
  std::vector<std::uint16_t> types;
  parser.OnFrame = [&](TH265Parser*, const core::TVideoFrame& frame) { types.push_back(frame.FrameType); };
  // In pieces that cut units anywhere.
  constexpr std::size_t kPiece = 7001;
  for (std::size_t at = 0; at < stream.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, stream.size() - at);
    // Every piece must be accepted; a false return ends the test.
    ASSERT_TRUE(parser.AddH265Data(stream.data() + at, static_cast<int>(n), true, 0));
  }
  EXPECT_EQ(parser.GetWidth(), probe.Width);
  EXPECT_EQ(parser.GetHeight(), probe.Height);
  // libx265 writes no tiles: the tile tables cover the picture's CTBs with one
  // tile, and the tile scan is the raster scan.
  const TH265PPS& pps = parser.PPSList()[0];
  ASSERT_TRUE(pps.Parsed);
  // For a CTB side of 64 and 642x358, this gives ceil(642/64) = 11 columns times ceil(358/64) = 6
  // rows, so 66 CTBs.
  const int ctb = 1 << parser.SPSList()[pps.SPSId].Log2CtbSize;
  const std::size_t ctbs = static_cast<std::size_t>(((probe.Width + ctb - 1) / ctb) * ((probe.Height + ctb - 1) / ctb));
  std::vector<std::int32_t> raster(ctbs);
  std::iota(raster.begin(), raster.end(), 0);
  // With a single tile, both address maps are the identity 0, 1, ..., ctbs-1, and every CTB has
  // tile id 0.
  EXPECT_EQ(pps.CtbAddrRsToTs.ToVector(), raster);
  EXPECT_EQ(pps.CtbAddrTsToRs.ToVector(), raster);
  EXPECT_EQ(pps.TileId.ToVector(), std::vector<std::int32_t>(ctbs, 0));
  // The last unit of the buffer waits for the start code after it, and the
  // last picture stays gathered until a later unit completes it.
  const TBytes endOfSequence = {0x00, 0x00, 0x01, 0x4A, 0x01};
  ASSERT_TRUE(parser.AddH265Data(endOfSequence.data(), static_cast<int>(endOfSequence.size()), true, 0));
  // Even after the end-of-sequence unit, one picture fewer than ffprobe counts has been delivered.
  ASSERT_EQ(static_cast<int>(types.size()), ProbeFrameCount(file) - 1);
  EXPECT_EQ(types.front(), 400);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, H265Streams,
    ::testing::Values(StreamCase{{"h265_420_1918x1078.265", "libx265", "1918x1078", "yuv420p", ""}},
                      StreamCase{{"h265_422_1918x1078.265", "libx265", "1918x1078", "yuv422p", ""}},
                      StreamCase{{"h265_444_1918x1078.265", "libx265", "1918x1078", "yuv444p", ""}},
                      StreamCase{{"h265_gray_1918x1078.265", "libx265", "1918x1078", "gray", ""}},
                      StreamCase{{"h265_10bit_1282x718.265", "libx265", "1282x718", "yuv420p10le", "", 6}},
                      StreamCase{{"h265_bframes_642x358.265", "libx265", "642x358", "yuv420p", "-bf 3", 10}}),
    CaseName);

}  // namespace
}  // namespace sentrova::media
