// The parsers fed the way cameras deliver bytes: in pieces of a network
// packet's size or smaller. The work must grow with the bytes fed, not with
// the bytes fed times the number of pieces, and the frames must not depend on
// where the pieces were cut.

#include <gtest/gtest.h>

#include <ctime>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "H26XTestSupport.h"
#include "core/Types.h"
#include "media/H264.h"
#include "media/H265.h"
#include "tests/support/TempFolder.h"

namespace sentrova::media {
namespace {

using test::TBitWriter;
using test::TBytes;

// Processor time since start: the machines running the tests are shared.
double SecondsSince(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }

struct Frame {
  TBytes Bytes;
  std::uint16_t Type = 0;
  core::TDateTime Timestamp = 0;
  bool operator==(const Frame&) const = default;
};

std::vector<Frame> Feed265(const TBytes& stream, std::size_t piece, double* seconds = nullptr) {
  TH265Parser parser;
  std::vector<Frame> frames;
  parser.OnFrame = [&frames](TH265Parser*, const core::TVideoFrame& frame) {
    const auto* p = static_cast<const std::uint8_t*>(frame.Data);
    frames.push_back({TBytes(p, p + frame.Len), frame.FrameType, frame.Timestamp});
  };
  const std::clock_t start = std::clock();
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    // One timestamp for the whole stream, so that frames cut from differently
    // fed copies compare equal.
    EXPECT_TRUE(parser.AddH265Data(stream.data() + at, static_cast<int>(n), true, 45000.5));
  }
  if (seconds != nullptr) *seconds = SecondsSince(start);
  return frames;
}

// Filler without two zero bytes in a row: no start code, no emulation prevention.
TBytes Filler(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  TBytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(1 + random() % 255);
  return bytes;
}

// An H.265 stream of Debian's ffmpeg: its parameter sets and slices.
TBytes RealH265Stream(const std::string& folder) {
  const std::string file =
      test::MakeStream(folder, {"feed_642x358.265", "libx265", "642x358", "yuv420p", "-x265-params log-level=error", 6});
  return test::ReadFile(file);
}

// The VPS, SPS and PPS units of a stream, up to its first slice.
TBytes ParameterSets(const TBytes& stream) {
  std::uint8_t type = 0;
  int at = FindNalStart(stream.data(), static_cast<int>(stream.size()), 0, type);
  while (at >= 0 && (type == 32 || type == 33 || type == 34 || type == 39)) {
    at = FindNalStart(stream.data(), static_cast<int>(stream.size()), at + 1, type);
  }
  EXPECT_GT(at, 0);
  // FindNalStart answers the 00 00 01; a four-byte start code's first 00 stays out.
  if (at > 0 && stream[static_cast<std::size_t>(at) - 1] == 0) --at;
  return TBytes(stream.begin(), stream.begin() + at);
}

// An IDR slice (type 19) of one I slice that opens a picture, with size bytes
// of slice data after its header: first_slice_segment_in_pic_flag 1,
// no_output_of_prior_pics_flag 0, slice_pic_parameter_set_id 0, slice_type 2.
TBytes BigIdrSlice(std::size_t size) {
  TBitWriter w;
  w.Bit(true);
  w.Bit(false);
  w.UE(0);
  w.UE(2);
  w.Bit(true);
  while (w.Used != 0) w.Bit(false);
  return test::Join({{0, 0, 0, 1, 0x26, 0x01}, w.Data, Filler(size, 7)});
}

TEST(H26XFeeding, AMegabyteH265UnitInPacketSizedPiecesIsScannedOnce) {
  testing::TempFolder folder;
  ASSERT_TRUE(test::HaveFFmpeg()) << "ffmpeg and ffprobe are needed: scripts/install-deps.sh --for test";
  const TBytes sets = ParameterSets(RealH265Stream(folder.Path.string()));
  // One picture of one 1 MB slice, then the next picture's first slice,
  // which completes it once its own end is seen (an end-of-sequence unit).
  const TBytes big = BigIdrSlice(1000000);
  const TBytes stream = test::Join({sets, big, BigIdrSlice(64), {0, 0, 1, 0x4A, 0x01}});

  double seconds = 0;
  const std::vector<Frame> pieces = Feed265(stream, 1400, &seconds);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].Type, 400);
  // The parameter sets as the builder keeps them, then the units gathered:
  // each from its 00 00 01 up to the first 00 of the next start code.
  TBytes expected = test::Join({sets, big, {0}});
  expected.erase(expected.begin());
  EXPECT_EQ(pieces[0].Bytes, expected);
  // Scanned from the buffer's start at every piece this took seconds; a
  // bound far above the sound figure, far below that one.
  EXPECT_LT(seconds, 1.5);
  EXPECT_EQ(Feed265(stream, stream.size()), pieces);
}

TEST(H26XFeeding, H265FramesDoNotDependOnWhereThePiecesAreCut) {
  testing::TempFolder folder;
  ASSERT_TRUE(test::HaveFFmpeg()) << "ffmpeg and ffprobe are needed: scripts/install-deps.sh --for test";
  TBytes stream = RealH265Stream(folder.Path.string());
  // Bytes before the first start code, and a long run without one inside the
  // stream (an SEI of filler), so that both resumable searches are crossed by
  // piece boundaries.
  const TBytes junk = Filler(3000, 3);
  const TBytes sei = test::Join({{0, 0, 0, 1, 0x4E, 0x01}, Filler(5000, 5)});
  const TBytes sets = ParameterSets(stream);
  stream = test::Join({junk, sets, sei, TBytes(stream.begin() + static_cast<long>(sets.size()), stream.end())});

  const std::vector<Frame> whole = Feed265(stream, stream.size());
  ASSERT_GE(whole.size(), 4u);
  for (std::size_t piece : {1u, 3u, 5u, 6u, 1400u, 7001u}) {
    EXPECT_EQ(Feed265(stream, piece), whole) << "pieces of " << piece;
  }
}

TEST(H26XFeeding, H265ScanningStartsAfreshAfterADroppedBufferAndAReset) {
  // A unit pending behind junk: the parser has scanned up to the end of the
  // bytes. Dropping them (the size bound) or Reset must forget that, so the
  // next bytes are scanned as a new stream from their first byte.
  const TBytes first = BigIdrSlice(2000);
  const TBytes second = BigIdrSlice(64);
  const TBytes partial = test::Join({Filler(100, 9), TBytes(first.begin(), first.begin() + 1000)});
  const TBytes two = test::Join({first, second});
  // Without parameter sets the first unit stops the pass and is dropped; the
  // second waits for its end (the first 00 of its start code went with the first).
  const int waiting = static_cast<int>(second.size()) - 1;

  TH265Parser parser;
  ASSERT_TRUE(parser.AddH265Data(partial.data(), static_cast<int>(partial.size()), true, 45000.5));
  EXPECT_EQ(parser.BufferedBytes(), static_cast<int>(partial.size()));
  const TBytes huge(TH265Parser::kMaxBufferedBytes, 1);
  EXPECT_FALSE(parser.AddH265Data(huge.data(), static_cast<int>(huge.size()), true, 45000.5));
  EXPECT_EQ(parser.BufferedBytes(), 0);
  ASSERT_TRUE(parser.AddH265Data(two.data(), static_cast<int>(two.size()), true, 45000.5));
  EXPECT_EQ(parser.BufferedBytes(), waiting);

  parser.Reset();
  ASSERT_TRUE(parser.AddH265Data(partial.data(), static_cast<int>(partial.size()), true, 45000.5));
  parser.Reset();
  ASSERT_TRUE(parser.AddH265Data(two.data(), static_cast<int>(two.size()), true, 45000.5));
  EXPECT_EQ(parser.BufferedBytes(), waiting);
}

// H.264: a stored header of many PPS units, then calls of many small IDR
// field slices of one parity. Each such slice used to copy the whole header
// into the frame buffer again.
TBytes H264FieldSps() {
  TBitWriter w;
  w.Bits(66, 8);
  w.Bits(0, 8);
  w.Bits(40, 8);
  w.UE(0);
  w.UE(0);  // log2_max_frame_num_minus4
  w.UE(2);  // pic_order_cnt_type
  w.UE(1);
  w.Bit(false);
  w.UE(79);
  w.UE(22);
  w.Bit(false);  // frame_mbs_only_flag: fields
  w.Bit(false);
  w.Bit(true);
  w.Bit(false);
  w.Bit(false);
  return test::NalUnit({0x67}, w.Trailing());
}

TBytes H264IdrFieldSlice(bool bottom) {
  TBitWriter w;
  w.UE(0);
  w.UE(7);
  w.UE(0);
  w.Bits(0, 4);
  w.Bit(true);  // field_pic_flag
  w.Bit(bottom);
  return test::NalUnit({0x65}, w.Trailing());
}

TEST(H26XFeeding, H264FieldSlicesDoNotCopyTheStoredHeaderEachTime) {
  TBytes header = H264FieldSps();
  // 8 MB: copies of a header that fits a processor's cache cost too little to show.
  for (int i = 0; i < 130000; ++i) {
    const TBytes pps = test::NalUnit({0x68}, Filler(60, static_cast<std::uint32_t>(i)));
    header.insert(header.end(), pps.begin(), pps.end());
  }
  TBytes slices;
  const TBytes slice = H264IdrFieldSlice(false);
  for (int i = 0; i < 20000; ++i) slices.insert(slices.end(), slice.begin(), slice.end());

  TH264StreamParser parser;
  std::vector<TBytes> frames;
  parser.OnFrame = [&frames](TH264StreamParser*, const core::TVideoFrame& frame) {
    const auto* p = static_cast<const std::uint8_t*>(frame.Data);
    frames.emplace_back(p, p + frame.Len);
  };
  parser.AddH264Frame(header.data(), static_cast<int>(header.size()), 45000.5, 0);
  ASSERT_EQ(parser.GetHeader().size(), header.size() - 1);  // up to the next start code's first 00
  const std::clock_t start = std::clock();
  parser.AddH264Frame(slices.data(), static_cast<int>(slices.size()), 45000.5, 0);
  const double seconds = SecondsSince(start);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(parser.PendingField, 1);
  // 20000 copies of an 8 MB header took seconds.
  EXPECT_LT(seconds, 1.0);

  // The field of the other parity ends the frame: the stored header, then
  // that call's bytes, as before.
  const TBytes bottom = H264IdrFieldSlice(true);
  parser.AddH264Frame(bottom.data(), static_cast<int>(bottom.size()), 45000.5, 0);
  ASSERT_EQ(frames.size(), 1u);
  TBytes expected(header.begin() + 1, header.end());
  expected.insert(expected.end(), bottom.begin(), bottom.end());
  EXPECT_EQ(frames[0], expected);
}

}  // namespace
}  // namespace sentrova::media
