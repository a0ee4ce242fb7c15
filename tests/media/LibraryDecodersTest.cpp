// The library-backed decoders on real frames: H.263, H.264 and MPEG-4 streams
// of Debian's ffmpeg through the maker's decoder entries as FFmpeg serves
// them, checked against ffmpeg's own decode of the same file; JPEG through
// the JPEG codec's and the Intel JPEG Library's calls as libjpeg-turbo serves
// them; MxPEG frames through FFmpeg's MxPEG decoder; the MxPEG frame parser.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "H26XTestSupport.h"
#include "MediaTestSupport.h"
#include "media/CodecLibraries.h"
#include "media/GraphicsLibrary.h"
#include "media/MxPEG.h"
#include "media/VideoDecoderH263IPP.h"
#include "media/VideoDecoderH264IPP.h"
#include "media/VideoDecoderJPEGIJL15.h"
#include "media/VideoDecoderJPEGIPP.h"
#include "media/VideoDecoderJPEGNative.h"
#include "media/VideoDecoderMPEG4IPP.h"
#include "media/VideoDecoderMxPEG.h"
#include "tests/support/TempFolder.h"

namespace sentrova::media {
namespace {

using test::TBytes;

// The picture's rows, top first, without padding.
TBytes PictureBytes(const TFastDIB& picture) {
  const int rowBytes = picture.PixelBytesPerRow();
  TBytes out;
  out.reserve(static_cast<std::size_t>(rowBytes) * picture.AbsHeight());
  for (int y = 0; y < picture.AbsHeight(); ++y) {
    const std::uint8_t* row = picture.PictureRow(y);
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

core::TVideoFrame FrameOf(const TBytes& bytes, std::uint16_t frameType) {
  return core::TVideoFrame{bytes.data(), static_cast<int>(bytes.size()), 0, frameType};
}

// The entries chosen as at start, with none of the maker's libraries bound.
struct ChosenEntries {
  ChosenEntries() {
    SelectH263DecoderAPI();
    SelectH264CodecAPI();
    SelectMPEG4CodecAPI();
  }
  ~ChosenEntries() { ClearDecoderSelection(); }
  test::TTestRegistry Registry;
};

struct IPPCase {
  test::TStreamRecipe Recipe;
  std::uint16_t KeyFrameType;
};

void PrintTo(const IPPCase& c, std::ostream* os) { *os << c.Recipe.Name; }

class IPPDecoders : public ::testing::TestWithParam<IPPCase> {};

std::unique_ptr<TVideoDecoder> MakeIPP(std::uint16_t keyFrameType) {
  if (keyFrameType == 200) return std::make_unique<TVideoDecoderH263IPP>();
  if (keyFrameType == 300) return std::make_unique<TVideoDecoderH264IPP>();
  return std::make_unique<TVideoDecoderMPEG4IPP>();
}

TEST_P(IPPDecoders, DecodeAStreamAsFFmpegDoes) {
  ASSERT_TRUE(test::HaveFFmpeg()) << "ffmpeg and ffprobe are needed: scripts/install-deps.sh --for test";
  ChosenEntries entries;
  testing::TempFolder folder;
  const std::string file = test::MakeStream(folder.Path.string(), GetParam().Recipe);
  const std::vector<TBytes> packets = test::ProbePackets(file);
  ASSERT_GE(packets.size(), 3u);

  auto decoder = MakeIPP(GetParam().KeyFrameType);
  ASSERT_TRUE(decoder->IsReady());
  EXPECT_EQ(decoder->ClassType().GetDecoderFiles(), TStringArray{GetH264DecoderLibrary()});
  TFastDIB output;
  // The first frame: decoded to learn the size, then once more into a bitmap of that size.
  ASSERT_EQ(decoder->DecodeVideoFrame(FrameOf(packets[0], GetParam().KeyFrameType), &output), TDecodeResult::drOK);
  const auto& ipp = dynamic_cast<const TVideoDecoderIPP&>(*decoder);
  EXPECT_GT(ipp.OutputParameter(), 0);
  EXPECT_TRUE(output.TopDown());
  EXPECT_EQ(output.Bpp(), 24);
  const TBytes reference = test::ReferenceFirstFrame(file, "bgr24");
  const TBytes ours = PictureBytes(output);
  ASSERT_EQ(ours.size(), reference.size()) << output.Width() << "x" << output.AbsHeight();
  EXPECT_EQ(test::Checksum(ours.data(), ours.size()), test::Checksum(reference.data(), reference.size()));
  EXPECT_TRUE(ours == reference);
  for (std::size_t i = 1; i < packets.size(); ++i) {
    EXPECT_EQ(decoder->DecodeVideoFrame(FrameOf(packets[i], GetParam().KeyFrameType + 1), &output), TDecodeResult::drOK)
        << i;
  }
  // Bytes that are no frame: a failure, never a crash.
  const TBytes noise(2000, 0x5A);
  EXPECT_NE(decoder->DecodeVideoFrame(FrameOf(noise, GetParam().KeyFrameType), &output), TDecodeResult::drOK);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, IPPDecoders,
    ::testing::Values(IPPCase{{"h264_642x358.264", "libx264", "642x358", "yuv420p", "", 5}, 300},
                      IPPCase{{"h263_352x288.h263", "h263", "352x288", "yuv420p", "", 5}, 200},
                      IPPCase{{"mpeg4_642x358.m4v", "mpeg4", "642x358", "yuv420p", "", 5}, 100}),
    [](const ::testing::TestParamInfo<IPPCase>& info) { return std::to_string(info.param.KeyFrameType); });

TEST(IPPDecoders, H264WithoutAStartCodeFailsWithoutCallingTheLibrary) {
  ChosenEntries entries;
  TVideoDecoderH264IPP decoder;
  ASSERT_TRUE(decoder.IsReady());
  // 00 00 01 only in the last four bytes: not looked at.
  const TBytes late = {0x12, 0x34, 0x56, 0x00, 0x00, 0x01, 0x65};
  TFastDIB output;
  EXPECT_EQ(decoder.DecodeVideoFrame(FrameOf(late, 300), &output), TDecodeResult::drFailed);
  EXPECT_EQ(decoder.OutputParameter(), 0);  // the library never answered
  EXPECT_EQ(FindStartCode(late.data(), static_cast<int>(late.size()), 0), -1);
  const TBytes early = {0x00, 0x00, 0x01, 0x65, 0x00, 0x00};
  EXPECT_EQ(FindStartCode(early.data(), static_cast<int>(early.size()), 0), 0);
  EXPECT_EQ(FindStartCode(early.data(), static_cast<int>(early.size()), 1), -1);
}

TEST(JPEGDecoders, TheJPEGCodecAndTheIntelLibraryGiveTheNativePicture) {
  test::TTestRegistry registry;
  for (int components : {3, 1}) {
    const TFastDIB source = test::GradientPicture(203, 121);
    const core::TBytes jpeg = test::EncodeFixture(source, {components, false, false, 85});
    TFastDIB native;
    TVideoDecoderJPEGNative nativeDecoder;
    ASSERT_EQ(nativeDecoder.DecodeVideoFrame(FrameOf(jpeg, 1), &native), TDecodeResult::drOK);

    TVideoDecoderJPEGIPP ipp;
    ASSERT_TRUE(ipp.IsReady());
    TFastDIB topDown;
    ASSERT_EQ(ipp.DecodeVideoFrame(FrameOf(jpeg, 1), &topDown), TDecodeResult::drOK);
    EXPECT_TRUE(topDown.TopDown());
    EXPECT_EQ(topDown.Bpp(), 24);
    EXPECT_EQ(PictureBytes(topDown), PictureBytes(native)) << components;

    TVideoDecoderJPEGIJL15 ijl;
    ASSERT_TRUE(ijl.IsReady());
    TFastDIB bottomUp;
    ASSERT_EQ(ijl.DecodeVideoFrame(FrameOf(jpeg, 1), &bottomUp), TDecodeResult::drOK);
    EXPECT_FALSE(bottomUp.TopDown());
    if (components == 1) {
      // Grey: 8 bits with a grey palette, the levels the native decoder gives.
      ASSERT_EQ(bottomUp.Bpp(), 8);
      EXPECT_EQ(bottomUp.Colors[0], (TFColorA{0, 0, 0, 0}));
      EXPECT_EQ(bottomUp.Colors[255], (TFColorA{255, 255, 255, 0}));
      for (int y = 0; y < bottomUp.AbsHeight(); y += 7) {
        for (int x = 0; x < bottomUp.Width(); x += 5) EXPECT_EQ(bottomUp.PixelColor(x, y), native.PixelColor(x, y));
      }
    } else {
      EXPECT_EQ(bottomUp.Bpp(), 24);
      EXPECT_EQ(PictureBytes(bottomUp), PictureBytes(native));
    }
    // Cut short or not a JPEG: failed.
    const core::TBytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    EXPECT_EQ(ipp.DecodeVideoFrame(FrameOf(cut, 1), &topDown), TDecodeResult::drFailed);
    EXPECT_EQ(ijl.DecodeVideoFrame(FrameOf(cut, 1), &bottomUp), TDecodeResult::drFailed);
  }
}

// --- MxPEG ---------------------------------------------------------------------

TBytes Segment(std::uint8_t marker, const TBytes& payload) {
  TBytes out = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                static_cast<std::uint8_t>(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A JPEG with a comment right after its start of image.
TBytes WithComment(const TBytes& jpeg, const std::string& text) {
  TBytes out(jpeg.begin(), jpeg.begin() + 2);
  const TBytes comment = Segment(0xFE, TBytes(text.begin(), text.end()));
  out.insert(out.end(), comment.begin(), comment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(MxPEG, FrameParserWalksTheMarkers) {
  // SOI, a comment "MXM", DQT, SOF0 of 40 x 30, DHT, SOS with data, EOI.
  const TBytes frame = test::Join({{0xFF, 0xD8}, Segment(0xFE, {'M', 'X', 'M', 0, 1, 2, 3, 4}),
                                   Segment(0xDB, TBytes(65, 1)), Segment(0xC0, {8, 0, 30, 0, 40, 3, 1, 0x22, 0}),
                                   Segment(0xC4, TBytes(20, 2)), Segment(0xDA, {1, 1, 0, 0, 63, 0}),
                                   {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9}});
  TMxPEGSimpleFrameData parsed;
  ASSERT_TRUE(TMxPEGSimpleFrameParser::ParseFrame(frame.data(), static_cast<int>(frame.size()), parsed));
  EXPECT_EQ(parsed.FrameType, 501);
  EXPECT_EQ(parsed.FrameWidth, 40);
  EXPECT_EQ(parsed.FrameHeight, 30);
  EXPECT_EQ(parsed.FrameData, frame.data());
  EXPECT_EQ(parsed.FrameLen, static_cast<int>(frame.size()));

  // The camera's key-frame comment, and audio in APP13.
  TBytes audio = Segment(0xED, TBytes(30, 7));
  const TBytes keyFrame = test::Join({{0xFF, 0xD8}, Segment(0xFE, {'#', ':', 'M', '1', 'I', 'M', 'G', 0}), audio,
                                      Segment(0xDA, {0}), {0xFF, 0xD9}});
  ASSERT_TRUE(TMxPEGSimpleFrameParser::ParseFrame(keyFrame.data(), static_cast<int>(keyFrame.size()), parsed));
  EXPECT_EQ(parsed.FrameType, 500);
  EXPECT_EQ(parsed.AudioLen, 34 - 16);  // the segment's 34 bytes less the header
  // An APP13 block shorter than its 16-byte header carries no audio.
  const TBytes shortAudio = test::Join({{0xFF, 0xD8}, Segment(0xFE, {'M', 'X', 'M', 0, 0, 0, 0, 0}),
                                        Segment(0xED, {1, 2, 3}), Segment(0xDA, {0}), {0xFF, 0xD9}});
  ASSERT_TRUE(TMxPEGSimpleFrameParser::ParseFrame(shortAudio.data(), static_cast<int>(shortAudio.size()), parsed));
  EXPECT_EQ(parsed.AudioLen, 0);
  EXPECT_EQ(parsed.AudioData, nullptr);

  struct Case {
    const char* Name;
    TBytes Data;
  };
  const std::vector<Case> failing = {
      {"APP1", test::Join({{0xFF, 0xD8}, Segment(0xE1, {1, 2}), Segment(0xDA, {0}), {0xFF, 0xD9}})},
      {"no frame kind", test::Join({{0xFF, 0xD8}, Segment(0xDA, {0}), {0xFF, 0xD9}})},
      {"no end of image", test::Join({{0xFF, 0xD8}, Segment(0xFE, {'M', 'X', 'M', 0, 0, 0, 0}), Segment(0xDA, {0})})},
      {"segment past the end", {0xFF, 0xD8, 0xFF, 0xFE, 0x7F, 0xFF, 'M'}},
      {"one byte", {0xFF}},
  };
  for (const Case& c : failing) {
    EXPECT_FALSE(TMxPEGSimpleFrameParser::ParseFrame(c.Data.data(), static_cast<int>(c.Data.size()), parsed)) << c.Name;
  }
  // Every prefix: no read past the end.
  for (std::size_t cut = 0; cut < frame.size(); ++cut) {
    TMxPEGSimpleFrameParser::ParseFrame(frame.data(), static_cast<int>(cut), parsed);
  }
}

TEST(MxPEG, DecoderGivesTheJPEGsPictureBottomUp) {
  ASSERT_TRUE(test::HaveFFmpeg()) << "ffmpeg and ffprobe are needed: scripts/install-deps.sh --for test";
  test::TTestRegistry registry;
  testing::TempFolder folder;
  const std::string jpegFile = test::MakeStream(folder.Path.string(), {"frame.jpg", "mjpeg", "322x242", "yuvj420p", "", 1});
  // A key frame: the camera's "#:M1IMG" comment in a whole JPEG image.
  const TBytes frame = WithComment(test::ReadFile(jpegFile), "#:M1IMG key frame");
  TVideoDecoderMxPEG decoder;
  ASSERT_TRUE(decoder.IsReady());
  TFastDIB output;
  ASSERT_EQ(decoder.DecodeVideoFrame(FrameOf(frame, 500), &output), TDecodeResult::drOK);
  EXPECT_FALSE(output.TopDown());
  EXPECT_EQ(output.Width(), 322);
  EXPECT_EQ(output.AbsHeight(), 242);
  const TBytes reference = test::ReferenceFirstFrame(jpegFile, "bgr24");
  const TBytes ours = PictureBytes(output);
  ASSERT_EQ(ours.size(), reference.size());
  EXPECT_TRUE(ours == reference) << test::Checksum(ours.data(), ours.size()) << " "
                                 << test::Checksum(reference.data(), reference.size());
  // A plain JPEG without the camera's comment is no MxPEG frame; an "MXM"
  // comment whose block map does not fit the picture does not decode.
  const TBytes plain = test::ReadFile(jpegFile);
  EXPECT_EQ(decoder.DecodeVideoFrame(FrameOf(plain, 501), &output), TDecodeResult::drFailed);
  const TBytes badMap = WithComment(test::ReadFile(jpegFile), "MXM\x01\xff\xff\xff\xff block map");
  EXPECT_EQ(decoder.DecodeVideoFrame(FrameOf(badMap, 501), &output), TDecodeResult::drFailed);
}

}  // namespace
}  // namespace sentrova::media
