// The FFmpeg decoders on real streams of Debian's ffmpeg: the first frame's
// planes as the wrapper hands them out and the bitmap the decoder makes,
// against ffmpeg's own decode of the same file; the CUDA variants' resolution
// watch on streams of two sizes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H26XTestSupport.h"
#include "MediaTestSupport.h"
#include "media/CodecLibraries.h"
#include "media/DecoderOptions.h"
#include "media/VideoDecoderH263FFMPEG.h"
#include "media/VideoDecoderH264Cuda.h"
#include "media/VideoDecoderH264FFMPEG.h"
#include "media/VideoDecoderH265Cuda.h"
#include "media/VideoDecoderH265FFMPEG.h"
#include "media/VideoDecoderMPEG4FFMPEG.h"
#include "tests/support/TempFolder.h"

namespace sentrova::media {
namespace {

using test::TBytes;

// Concatenates, in PictureRow order, only the first PixelBytesPerRow bytes of each row, so any
// padding the bitmap keeps at a row's end is left out and the result lines up with a tightly
// packed raw frame from ffmpeg.
TBytes PictureBytes(const TFastDIB& picture) {
  TBytes out;
  for (int y = 0; y < picture.AbsHeight(); ++y) {
    const std::uint8_t* row = picture.PictureRow(y);
    out.insert(out.end(), row, row + picture.PixelBytesPerRow());
  }
  return out;
}

// The frame points at bytes.data(), so the vector must stay alive while the frame is in use; the
// third field is always 0 here.
core::TVideoFrame FrameOf(const TBytes& bytes, std::uint16_t frameType) {
  return core::TVideoFrame{bytes.data(), static_cast<int>(bytes.size()), 0, frameType};
}

void RequireTools() {
  ASSERT_TRUE(test::HaveFFmpeg()) << "ffmpeg and ffprobe are needed: scripts/install-deps.sh --for test";
}

struct StreamCase {
  test::TStreamRecipe Recipe;
  TVideoCodecType Codec;
  // The decoder's bitmap is compared too: for 8-bit 4:2:0 streams, whose
  // pictures go to BGR in one step as in ffmpeg; other formats pass through
  // 4:2:0 first, which ffmpeg does not do on its way to BGR.
  bool CompareBitmap;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Recipe.Name; }

// Any codec other than H.264, H.265 and H.263 gets the MPEG-4 decoder, so a StreamCase with a new
// codec needs its own case here.
std::unique_ptr<TVideoDecoderFFMPEG> MakeDecoder(TVideoCodecType codec) {
  switch (codec) {
    case TVideoCodecType::vcH264: return std::make_unique<TVideoDecoderH264FFMPEG>();
    case TVideoCodecType::vcH265: return std::make_unique<TVideoDecoderH265FFMPEG>();
    case TVideoCodecType::vcH263: return std::make_unique<TVideoDecoderH263FFMPEG>();
    default: return std::make_unique<TVideoDecoderMPEG4FFMPEG>();
  }
}

// The test passes this value for a stream's first packet and the value + 1 for every later one;
// codecs not named share the MPEG-4 value, as in MakeDecoder.
std::uint16_t KeyFrameType(TVideoCodecType codec) {
  switch (codec) {
    case TVideoCodecType::vcH264: return 300;
    case TVideoCodecType::vcH265: return 400;
    case TVideoCodecType::vcH263: return 200;
    default: return 100;
  }
}

class FFmpegStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FFmpegStreams, FirstFrameAsFFmpegDecodesIt) {
  RequireTools();
  test::TTestRegistry registry;
  testing::TempFolder folder;
  // MakeStream encodes the file into the temporary folder and ProbePackets splits it into packets;
  // the test needs at least two.
  const std::string file = test::MakeStream(folder.Path.string(), GetParam().Recipe);
  const std::vector<TBytes> packets = test::ProbePackets(file);
  ASSERT_GE(packets.size(), 2u);

  // The wrapper's planes: 8-bit 4:2:0, compared plane by plane with ffmpeg's
  // decode converted to that format.
  const TCodecsAPI* codecs = CodecsAPI();
  ASSERT_NE(codecs, nullptr);
  // The codec API is driven directly first, before the decoder class; the handle is released with
  // CodecsFreeAVCodec and the decoded frame with FreeAVFrame.
  void* codec = CodecsCreateVideoDecoder(GetParam().Codec, TVideoCodecOptions());
  ASSERT_NE(codec, nullptr);
  void* frame = nullptr;
  std::int32_t width = 0, height = 0, error = 0;
  std::uint8_t got = 0;
  int needMore = 0;
  // Packets are fed until one yields a frame. needMore counts those that did not: for example, 2
  // when the first picture comes out of the third packet. The bitmap decoder below must answer
  // drNotEnoughData for exactly that many.
  for (std::size_t i = 0; i < packets.size() && frame == nullptr; ++i) {
    frame = codecs->DecodeVideoPacket(codec, packets[i].data(), static_cast<std::int32_t>(packets[i].size()), &width,
                                      &height, &got, &error);
    if (frame == nullptr) {
      EXPECT_EQ(error, -11) << "a stream of whole frames only ever waits for more";
      ++needMore;
    }
  }
  ASSERT_NE(frame, nullptr);
  const test::TProbeSize size = test::ProbeSize(file);
  EXPECT_EQ(width, size.Width);
  EXPECT_EQ(height, size.Height);
  // The reference is a packed yuv420p frame: the full-size plane, then two planes of half size
  // rounded up. For 1918x1078 that is 1918*1078 + 2*959*539 bytes, which the ASSERT checks.
  const TBytes yuv = test::ReferenceFirstFrame(file, "yuv420p");
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  ASSERT_EQ(yuv.size(), static_cast<std::size_t>(width * height + 2 * chromaWidth * chromaHeight));
  std::size_t offset = 0;
  // Each plane is read row by row through its stride, keeping only the visible w bytes, so the
  // wrapper's stride padding stays out of the checksum; offset walks the reference in the same
  // plane order.
  for (int plane = 0; plane < 3; ++plane) {
    void* data = nullptr;
    std::int32_t stride = 0;
    codecs->GetAVFrameData(frame, plane, &data, &stride);
    const int w = plane == 0 ? width : chromaWidth;
    const int h = plane == 0 ? height : chromaHeight;
    TBytes ours;
    for (int y = 0; y < h; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(y) * stride;
      ours.insert(ours.end(), row, row + w);
    }
    EXPECT_EQ(test::Checksum(ours.data(), ours.size()), test::Checksum(yuv.data() + offset, ours.size()))
        << "plane " << plane;
    offset += ours.size();
  }
  codecs->FreeAVFrame(frame);
  CodecsFreeAVCodec(codec);

  // The decoder: a top-down 24-bit bitmap; packets before the first picture
  // answer drNotEnoughData.
  auto decoder = MakeDecoder(GetParam().Codec);
  ASSERT_TRUE(decoder->IsReady());
  EXPECT_EQ(decoder->GetFrameDecodingLatency(), 0);
  TFastDIB output;
  const std::uint16_t key = KeyFrameType(GetParam().Codec);
  std::size_t next = 0;
  // These packets mirror the count from the codec pass above: key goes with packet 0 only, and key
  // + 1 with the rest.
  for (; next < static_cast<std::size_t>(needMore); ++next) {
    EXPECT_EQ(decoder->DecodeVideoFrame(FrameOf(packets[next], next == 0 ? key : key + 1), &output),
              TDecodeResult::drNotEnoughData);
  }
  // The packet that gave the first frame in the codec pass must give drOK here.
  ASSERT_EQ(decoder->DecodeVideoFrame(FrameOf(packets[next], next == 0 ? key : key + 1), &output), TDecodeResult::drOK);
  EXPECT_TRUE(output.TopDown());
  EXPECT_EQ(output.Width(), size.Width);
  EXPECT_EQ(output.AbsHeight(), size.Height);
  // The bitmap, with row padding dropped by PictureBytes, is compared with ffmpeg's own bgr24
  // decode of the same file.
  if (GetParam().CompareBitmap) {
    const TBytes bgr = test::ReferenceFirstFrame(file, "bgr24");
    const TBytes ours = PictureBytes(output);
    EXPECT_EQ(test::Checksum(ours.data(), ours.size()), test::Checksum(bgr.data(), bgr.size()));
  }
  // The remaining packets only have to avoid drFailed; whether each answers drOK or
  // drNotEnoughData is not checked.
  for (++next; next < packets.size(); ++next) {
    EXPECT_NE(decoder->DecodeVideoFrame(FrameOf(packets[next], key + 1), &output), TDecodeResult::drFailed) << next;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Debian, FFmpegStreams,
    ::testing::Values(
        StreamCase{{"h264_420_1918x1078.264", "libx264", "1918x1078", "yuv420p", "", 3}, TVideoCodecType::vcH264, true},
        // Rows of a width of 64 pixels: written into the bitmap straight, but for the last two.
        StreamCase{{"h264_420_640x362.264", "libx264", "640x362", "yuv420p", "", 3}, TVideoCodecType::vcH264, true},
        StreamCase{{"h264_bframes_642x358.264", "libx264", "642x358", "yuv420p", "-bf 2 -x264-params b-adapt=0", 6},
                   TVideoCodecType::vcH264, true},
        StreamCase{{"h264_444_322x242.264", "libx264", "322x242", "yuv444p", "", 3}, TVideoCodecType::vcH264, false},
        StreamCase{{"h265_420_1918x1078.265", "libx265", "1918x1078", "yuv420p", "", 3}, TVideoCodecType::vcH265, true},
        StreamCase{{"h265_10bit_642x358.265", "libx265", "642x358", "yuv420p10le", "", 3}, TVideoCodecType::vcH265,
                   false},
        StreamCase{{"h265_gray_322x242.265", "libx265", "322x242", "gray", "", 3}, TVideoCodecType::vcH265, false},
        StreamCase{{"h263_352x288.h263", "h263", "352x288", "yuv420p", "", 3}, TVideoCodecType::vcH263, true},
        StreamCase{{"mpeg4_642x358.m4v", "mpeg4", "642x358", "yuv420p", "", 3}, TVideoCodecType::vcMPEG4, true}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
      // gtest accepts only letters, digits and underscores in parameter names, so each '.' becomes
      // '_', as in h264_420_640x362_264.
      std::string name = info.param.Recipe.Name;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      return name;
    });

TEST(FFmpegDecoders, FramesWithoutAStartOrOfNoiseFail) {
  test::TTestRegistry registry;
  TFastDIB output;
  TVideoDecoderH264FFMPEG h264;
  TVideoDecoderH265FFMPEG h265;
  ASSERT_TRUE(h264.IsReady());
  ASSERT_TRUE(h265.IsReady());
  // Both decoders must refuse these bytes outright with drFailed, rather than waiting for more
  // data.
  const TBytes noStart = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x00, 0x00, 0x01};
  EXPECT_EQ(h264.DecodeVideoFrame(FrameOf(noStart, 300), &output), TDecodeResult::drFailed);
  EXPECT_EQ(h265.DecodeVideoFrame(FrameOf(noStart, 400), &output), TDecodeResult::drFailed);
  // An H.264 start code with a header no H.265 unit has: no H.265 start.
  const TBytes h264Start = {0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00};
  EXPECT_EQ(h265.DecodeVideoFrame(FrameOf(h264Start, 400), &output), TDecodeResult::drFailed);
  // The 5000 bytes follow i*131+7 cut to a byte (7, 138, 13 for i = 0, 1, 2). They are headed by
  // the same start code and first header byte as h264Start, so the decoder gets past the start
  // check and meets noise. Any answer but drOK passes.
  TBytes noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
  noise[0] = 0;
  noise[1] = 0;
  noise[2] = 1;
  noise[3] = 0x65;
  EXPECT_NE(h264.DecodeVideoFrame(FrameOf(noise, 300), &output), TDecodeResult::drOK);
}

TEST(FFmpegDecoders, LatencyFollowsTheThreadCount) {
  test::TTestRegistry registry;
  // DecoderOptions is shared by the whole process. The latency follows its current value on each
  // call, so lowering the value to 1 later turns the same decoder's latency to 0.
  DecoderOptions().FFMPEGThreadCount = 2;
  TVideoDecoderH264FFMPEG threaded;
  EXPECT_EQ(threaded.GetFrameDecodingLatency(), 1);
  TVideoCodecOptions options;
  // ThreadCount comes out as 2 from DecoderOptions, not as the 3 passed in.
  threaded.MakeCodecOptions(3, options);
  EXPECT_EQ(options.ThreadCount, 2);
  EXPECT_EQ(options.GPUIndex, 0);  // not a GPU codec
  DecoderOptions().FFMPEGThreadCount = 1;
  EXPECT_EQ(threaded.GetFrameDecodingLatency(), 0);
  threaded.MakeCodecOptions(0, options);
  EXPECT_EQ(options.ThreadCount, 2);  // fixed by the first call
}

TEST(FFmpegDecoders, ResetCodecKeepsDecoding) {
  RequireTools();
  test::TTestRegistry registry;
  testing::TempFolder folder;
  const std::string file = test::MakeStream(folder.Path.string(), {"small.264", "libx264", "162x98", "yuv420p", "", 2});
  const std::vector<TBytes> packets = test::ProbePackets(file);
  TVideoDecoderH264FFMPEG decoder;
  TFastDIB output;
  // The same first packet is decoded before and after ResetCodec; equal picture bytes show that
  // the reset codec still decodes it to the same picture.
  ASSERT_EQ(decoder.DecodeVideoFrame(FrameOf(packets[0], 300), &output), TDecodeResult::drOK);
  const TBytes first = PictureBytes(output);
  decoder.ResetCodec();
  EXPECT_NE(decoder.AVCodec, nullptr);
  ASSERT_EQ(decoder.DecodeVideoFrame(FrameOf(packets[0], 300), &output), TDecodeResult::drOK);
  EXPECT_EQ(PictureBytes(output), first);
}

// The watch of the CUDA decoders, on key frames of two sizes; it runs whether
// or not a GPU codec is open (here none is: no NVIDIA driver).
TEST(CudaDecoders, ANewSizeReopensTheCodecOnce) {
  RequireTools();
  test::TTestRegistry registry;
  testing::TempFolder folder;
  struct Codec {
    const char* Name;
    const char* Encoder;
  };
  // Packet 0 of each file is its first frame, at 1920x1080 or at 1280x720.
  for (const Codec& codec : {Codec{"264", "libx264"}, Codec{"265", "libx265"}}) {
    const std::string big = test::MakeStream(folder.Path.string(),
                                             {(std::string("big.") + codec.Name).c_str(), codec.Encoder, "1920x1080",
                                              "yuv420p", "", 1});
    const std::string small = test::MakeStream(folder.Path.string(),
                                               {(std::string("small.") + codec.Name).c_str(), codec.Encoder, "1280x720",
                                                "yuv420p", "", 1});
    const TBytes bigFrame = test::ProbePackets(big)[0];
    const TBytes smallFrame = test::ProbePackets(small)[0];
    std::unique_ptr<TVideoDecoder> decoder;
    // Calls WatchResolution on whichever CUDA class decoder holds; the reference cast throws
    // std::bad_cast if it is neither.
    const auto watch = [&](const TBytes& frame) {
      if (auto* d = dynamic_cast<TVideoDecoderH264Cuda*>(decoder.get())) {
        return d->WatchResolution(frame.data(), static_cast<int>(frame.size()));
      }
      return dynamic_cast<TVideoDecoderH265Cuda&>(*decoder).WatchResolution(frame.data(), static_cast<int>(frame.size()));
    };
    if (std::string(codec.Name) == "264") {
      decoder = std::make_unique<TVideoDecoderH264Cuda>();
    } else {
      decoder = std::make_unique<TVideoDecoderH265Cuda>();
    }
    EXPECT_FALSE(decoder->IsReady());  // CUDA is off
    // The order matters. The first big frame sets the size without a reopen, and its repeat stays
    // false. The first small frame is the one change, and its repeat is false again.
    EXPECT_FALSE(watch(bigFrame)) << "the first key frame of a stream never re-opens";
    EXPECT_FALSE(watch(bigFrame));
    EXPECT_TRUE(watch(smallFrame)) << codec.Name;
    EXPECT_FALSE(watch(smallFrame));
    const TBytes noise(300, 0x11);
    EXPECT_FALSE(watch(noise));  // no parameter set: the size read last stands
  }
}

}  // namespace
}  // namespace sentrova::media
