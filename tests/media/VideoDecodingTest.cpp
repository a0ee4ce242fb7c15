/*
 * Tests the video decoder class table and how decoders are built and run. The table test checks
 * every built-in type's name, family, frame set, orientation, switch name and library files. The
 * creation tests write registry switches or decoder options and watch CreateVideoDecoder follow
 * them. The DecodeVideoFrame tests drive PaintingDecoder, whose output is known, so they can see
 * input checks, metadata stripping, the scratch bitmap and post-processing filters. The fixture
 * re-registers the built-in classes around each test, so a test's own class or switch cannot reach
 * the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "MediaTestSupport.h"
#include "media/BuiltInVideoDecoders.h"
#include "media/CodecLibraries.h"
#include "media/DecoderOptions.h"
#include "media/VideoDecoderJPEGNative.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {
namespace {

using core::TVideoCompressionType;
using enum TVideoDecoderType;

// Counts registry reads, so a test can see that a class answered without one.
class CountingStore final : public platform::RegistryStore {
public:
  // Key and write calls pass straight through; only ReadValue is counted.
  bool KeyExists(platform::RegistryHive hive, std::string_view key) override { return Inner.KeyExists(hive, key); }
  bool CreateKey(platform::RegistryHive hive, std::string_view key) override { return Inner.CreateKey(hive, key); }
  std::optional<platform::RegistryValue> ReadValue(platform::RegistryHive hive, std::string_view key,
                                                   std::string_view name) override {
    // The count is taken before delegating, so reads of absent values are counted too.
    ++Reads;
    return Inner.ReadValue(hive, key, name);
  }
  bool WriteValue(platform::RegistryHive hive, std::string_view key, std::string_view name,
                  const platform::RegistryValue& value) override {
    return Inner.WriteValue(hive, key, name, value);
  }
  std::atomic<int> Reads{0};

private:
  platform::MemoryRegistryStore Inner;
};

// A decoder that paints a marked picture of the size held in the frame's two
// bytes (width, height) and answers what the test asks.
class PaintingDecoder final : public TVideoDecoder {
public:
  bool IsReady() const override { return Ready; }
  // It reports the native JPEG class, so ClassType() refers to a registered class.
  const TVideoDecoderClass& ClassType() const override { return TVideoDecoderJPEGNative::DecoderClass(); }
  using TVideoDecoder::GetPostProcessingFilters;

  // IsReady() answers with this flag, so a test can make the decoder not ready.
  bool Ready = true;
  // Result of every DecodeFrame call; only drOK paints.
  TDecodeResult Answer = TDecodeResult::drOK;
  // Number of times the base class reached DecodeFrame, which shows whether a refused call got
  // this far.
  int Calls = 0;
  // Length handed on after any metadata block has been stripped.
  int LastLen = 0;
  // Shows whether decoding went straight into the caller's output or into another bitmap.
  TFastDIB* LastTarget = nullptr;

protected:
  // data[0] and data[1] are read as width and height, so every frame the tests build ends with
  // those two bytes. When Answer is not drOK the target is left unpainted.
  TDecodeResult DecodeFrame(std::uint16_t, const void* data, int len, TFastDIB& output) override {
    ++Calls;
    LastLen = len;
    LastTarget = &output;
    if (Answer == TDecodeResult::drOK) {
      const auto* b = static_cast<const std::uint8_t*>(data);
      output = test::MarkedPicture(b[0], b[1]);
    }
    return Answer;
  }
};

core::TBytes FrameWith(std::initializer_list<std::uint8_t> metadata, std::uint8_t width, std::uint8_t height) {
  // Metadata bytes come first and the size last: FrameWith({}, 3, 2) is {3, 2}.
  core::TBytes frame(metadata);
  frame.push_back(width);
  frame.push_back(height);
  return frame;
}

core::TVideoFrame VideoFrameOf(const core::TBytes& bytes) {
  core::TVideoFrame frame;
  // Data points into `bytes`, so the vector must outlive the frame. FrameType 1 is a JPEG key
  // frame.
  frame.Data = bytes.data();
  frame.Len = static_cast<int>(bytes.size());
  frame.FrameType = 1;
  return frame;
}

// A block with one image-filters item turning by `rotation`.
core::TBytes RotationBlock(TVideoFrameMetadataImageFilterRotationType rotation, bool interlace) {
  TVideoFrameMetadataList list;
  // The interlace item, when asked for, is created before the image-filters item. The block is
  // then serialised by BuildFrameMetadata.
  if (interlace) list.CreateMetadata(TVideoFrameMetadataType::fmFrameInterlace);
  static_cast<TVideoFrameMetadataImageFilters*>(list.CreateMetadata(TVideoFrameMetadataType::fmImageFilters))
      ->Filters.Rotation = rotation;
  return BuildFrameMetadata(list);
}

// The decoders this build carries, registered as the program does at start.
class DecoderClasses : public ::testing::Test {
protected:
  // Each test starts from the built-in table, whatever an earlier test registered.
  void SetUp() override { RegisterBuiltInVideoDecoders(); }
  void TearDown() override { RegisterBuiltInVideoDecoders(); }  // undoes a test's own registration
};

TEST_F(DecoderClasses, TableAnswersForEveryType) {
  struct Row {
    TVideoDecoderType type;
    const char* name;
    TVideoCompressionType compression;
    TVideoFrameTypeSet frames;
    TDecodedBitmapOrientation orientation;
    const char* value;
    TStringArray files;
  };
  using enum TDecodedBitmapOrientation;
  // The FFMPEG and CUDA rows share one file list and the two QuickSync rows share the other.
  const TStringArray ffmpeg = {"QVX32Codecs.dll", "QVX32ImageUtils.dll"};
  const TStringArray quickSync = {"QVX32QuickSync.dll", "QVX32ImageUtils.dll"};
  // Only IJL15, Native and MxPEG decode bottom-up. IJL15 alone leaves out frame type 11, and IPP
  // and Native need no file for H.263, H.264 and MPEG-4.
  const std::vector<Row> rows = {
      {vdJPEGIJL15, "TVideoDecoderJPEGIJL15", TVideoCompressionType::vcJPEG, {1, 10}, dbBottomUp,
       "VideoDecoder_JPEG_IJL15_Activated", {"IJL15fix.dll"}},
      {vdJPEGIPP, "TVideoDecoderJPEGIPP", TVideoCompressionType::vcJPEG, {1, 10, 11}, dbTopDown,
       "VideoDecoder_JPEG_IPP_Activated", {"QVX32CodecJPEG.dll"}},
      {vdJPEGNative, "TVideoDecoderJPEGNative", TVideoCompressionType::vcJPEG, {1, 10, 11}, dbBottomUp,
       "VideoDecoder_JPEG_Native_Activated", {}},
      {vdH263IPP, "TVideoDecoderH263IPP", TVideoCompressionType::vcH263, {200, 201, 202, 203, 204, 205}, dbTopDown,
       "VideoDecoder_H263_IPP_Activated", {}},
      {vdH263FFMPEG, "TVideoDecoderH263FFMPEG", TVideoCompressionType::vcH263, {200, 201, 202, 203, 204, 205},
       dbTopDown, "VideoDecoder_H263_FFMPEG_Activated", ffmpeg},
      {vdH264IPP, "TVideoDecoderH264IPP", TVideoCompressionType::vcH264, {300, 301, 302}, dbTopDown,
       "VideoDecoder_H264_IPP_Activated", {}},
      {vdH264FFMPEG, "TVideoDecoderH264FFMPEG", TVideoCompressionType::vcH264, {300, 301, 302}, dbTopDown,
       "VideoDecoder_H264_FFMPEG_Activated", ffmpeg},
      {vdH264QuickSync, "TVideoDecoderH264QuickSync", TVideoCompressionType::vcH264, {300, 301, 302}, dbTopDown,
       "VideoDecoder_H264_QuickSync_Activated", quickSync},
      {vdH264Cuda, "TVideoDecoderH264Cuda", TVideoCompressionType::vcH264, {300, 301, 302}, dbTopDown,
       "VideoDecoder_H264_CUDA_Activated", ffmpeg},
      {vdH265FFMPEG, "TVideoDecoderH265FFMPEG", TVideoCompressionType::vcH265, {400, 401, 402}, dbTopDown,
       "VideoDecoder_H265_FFMPEG_Activated", ffmpeg},
      {vdH265QuickSync, "TVideoDecoderH265QuickSync", TVideoCompressionType::vcH265, {400, 401, 402}, dbTopDown,
       "VideoDecoder_H265_QuickSync_Activated", quickSync},
      {vdH265Cuda, "TVideoDecoderH265Cuda", TVideoCompressionType::vcH265, {400, 401, 402}, dbTopDown,
       "VideoDecoder_H265_CUDA_Activated", ffmpeg},
      {vdMPEG4IPP, "TVideoDecoderMPEG4IPP", TVideoCompressionType::vcMPEG4, {100, 101, 102, 103}, dbTopDown,
       "VideoDecoder_MPEG4_IPP_Activated", {}},
      {vdMPEG4FFMPEG, "TVideoDecoderMPEG4FFMPEG", TVideoCompressionType::vcMPEG4, {100, 101, 102, 103}, dbTopDown,
       "VideoDecoder_MPEG4_FFMPEG_Activated", ffmpeg},
      {vdMxPEG, "TVideoDecoderMxPEG", TVideoCompressionType::vcMxPEG, {500, 501}, dbBottomUp,
       "VideoDecoder_MXPEG_Activated", {"QVX32CodecMxPEG.dll"}},
  };
  for (const Row& row : rows) {
    const TVideoDecoderClass* c = GetVideoDecoderClass(row.type);
    ASSERT_NE(c, nullptr) << row.name;
    EXPECT_STREQ(c->ClassName, row.name);
    EXPECT_EQ(c->GetDecoderType(), row.type);
    EXPECT_EQ(c->GetCompressionType(), row.compression) << row.name;
    EXPECT_EQ(c->GetSupportedFrames(), row.frames) << row.name;
    EXPECT_EQ(c->GetBitmapOrientation(), row.orientation) << row.name;
    EXPECT_STREQ(c->ActivationValue, row.value);
    EXPECT_EQ(c->GetDecoderFiles(), row.files) << row.name;
  }
  // vdNone and codes outside the registered types have no class.
  EXPECT_EQ(GetVideoDecoderClass(vdNone), nullptr);
  EXPECT_EQ(GetVideoDecoderClass(static_cast<TVideoDecoderType>(16)), nullptr);
  EXPECT_EQ(GetVideoDecoderClass(static_cast<TVideoDecoderType>(255)), nullptr);
}

TEST_F(DecoderClasses, CreationFollowsTheRegistrySwitch) {
  // Switches written below go to a memory store that lasts as long as `registry`.
  test::TTestRegistry registry;
  EXPECT_EQ(CreateVideoDecoder(vdNone), nullptr);
  EXPECT_EQ(CreateVideoDecoder(static_cast<TVideoDecoderType>(16)), nullptr);
  // No switch has been written yet, and an absent switch still lets the decoder be created.
  auto decoder = CreateVideoDecoder(vdJPEGNative);
  ASSERT_NE(decoder, nullptr);
  EXPECT_NE(dynamic_cast<TVideoDecoderJPEGNative*>(decoder.get()), nullptr);
  EXPECT_TRUE(decoder->IsReady());
  EXPECT_EQ(decoder->GetFrameDecodingLatency(), 0);
  EXPECT_EQ(&decoder->ClassType(), GetVideoDecoderClass(vdJPEGNative));

  // Creation reads the switch each time: off gives nullptr, and on again gives a decoder.
  registry.SetCodecSwitch("VideoDecoder_JPEG_Native_Activated", false);
  EXPECT_EQ(CreateVideoDecoder(vdJPEGNative), nullptr);
  EXPECT_FALSE(GetVideoDecoderClass(vdJPEGNative)->GetDecoderActivated());
  registry.SetCodecSwitch("VideoDecoder_JPEG_Native_Activated", true);
  EXPECT_NE(CreateVideoDecoder(vdJPEGNative), nullptr);
}

TEST_F(DecoderClasses, GpuDecodersAskTheirOptionsBeforeTheRegistry) {
  auto store = std::make_shared<CountingStore>();
  // The counting store is installed for this test only.
  platform::ScopedRegistryStore scope(store);
  // Both GPU options must start off for the zero-read check to mean anything.
  ASSERT_FALSE(DecoderOptions().QuickSyncEnabled);
  ASSERT_FALSE(DecoderOptions().CudaEnabled);
  for (auto type : {vdH264QuickSync, vdH265QuickSync, vdH264Cuda, vdH265Cuda}) {
    EXPECT_EQ(CreateVideoDecoder(type), nullptr);
  }
  // With their option off, the GPU decoders refuse before any registry read.
  EXPECT_EQ(store->Reads, 0);

  DecoderOptions().QuickSyncEnabled = true;
  auto quickSync = CreateVideoDecoder(vdH264QuickSync);
  // The option is reset before the assertions, so a failing ASSERT cannot leave it on for later
  // tests.
  DecoderOptions().QuickSyncEnabled = false;
  EXPECT_GT(store->Reads, 0);
  ASSERT_NE(quickSync, nullptr);
  EXPECT_EQ(quickSync->ClassType().GetDecoderType(), vdH264QuickSync);
}

TEST_F(DecoderClasses, DecodersWithoutTheirLibraryAreNeverReady) {
  test::TTestRegistry registry;
  // The IPP decoders before their entries were chosen, and QuickSync, which
  // has no stand-in, switched on.
  ClearDecoderSelection();
  DecoderOptions().QuickSyncEnabled = true;
  for (auto type : {vdH263IPP, vdH264IPP, vdMPEG4IPP, vdH264QuickSync, vdH265QuickSync}) {
    auto decoder = CreateVideoDecoder(type);
    ASSERT_NE(decoder, nullptr) << static_cast<int>(type);
    EXPECT_FALSE(decoder->IsReady()) << static_cast<int>(type);
    EXPECT_EQ(decoder->ClassType().GetDecoderType(), type);
    // The bytes' contents do not matter: a decoder that is not ready returns drFailed whatever the
    // frame holds.
    const core::TBytes bytes = {0, 0, 1, 0x65, 2, 3};
    TFastDIB output;
    EXPECT_EQ(decoder->DecodeVideoFrame(VideoFrameOf(bytes), &output), TDecodeResult::drFailed);
  }
  DecoderOptions().QuickSyncEnabled = false;
  // A switched-off MxPEG is a different outcome from not ready: no decoder is created at all.
  registry.SetCodecSwitch("VideoDecoder_MXPEG_Activated", false);
  EXPECT_EQ(CreateVideoDecoder(vdMxPEG), nullptr);
}

TEST_F(DecoderClasses, ARegisteredClassReplacesTheOneOfItsType) {
  test::TTestRegistry registry;
  // The copy keeps MxPEG's type and settings and changes only the name and constructor.
  TVideoDecoderClass painting = *GetVideoDecoderClass(vdMxPEG);
  painting.ClassName = "PaintingDecoder";
  painting.Construct = []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<PaintingDecoder>(); };
  RegisterVideoDecoderClass(painting);
  // The table keeps the address of `painting` itself. TearDown's re-registration puts the built-in
  // MxPEG class back.
  EXPECT_EQ(GetVideoDecoderClass(vdMxPEG), &painting);
  const auto decoder = CreateVideoDecoder(vdMxPEG);
  EXPECT_NE(dynamic_cast<PaintingDecoder*>(decoder.get()), nullptr);

  // Types outside the table throw std::out_of_range, and the MxPEG entry stays the registered
  // copy.
  for (auto type : {vdNone, static_cast<TVideoDecoderType>(16)}) {
    TVideoDecoderClass outside = painting;
    outside.DecoderType = type;
    EXPECT_THROW(RegisterVideoDecoderClass(outside), std::out_of_range) << static_cast<int>(type);
  }
  EXPECT_EQ(GetVideoDecoderClass(vdMxPEG), &painting);
}

TEST(DecodeVideoFrame, RefusesNoOutputNoDataAndDecodersNotReady) {
  PaintingDecoder decoder;
  // A metadata block followed by a 2x2 size. The first decode leaves one metadata item.
  const core::TBytes first = FrameWith({0xD5, 0xFF, 0x5A, 0xDA, 0x00, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00}, 2, 2);
  TFastDIB output;
  ASSERT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(first), &output), TDecodeResult::drOK);
  ASSERT_EQ(decoder.Metadata().Count(), 1);

  // Zero length, null data, null output and a decoder that is not ready each give drFailed. Calls
  // stays at 1, so none of these reached DecodeFrame, and the metadata from the first decode is
  // kept.
  core::TVideoFrame empty = VideoFrameOf(first);
  empty.Len = 0;
  EXPECT_EQ(decoder.DecodeVideoFrame(empty, &output), TDecodeResult::drFailed);
  empty.Len = 5;
  empty.Data = nullptr;
  EXPECT_EQ(decoder.DecodeVideoFrame(empty, &output), TDecodeResult::drFailed);
  EXPECT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(first), nullptr), TDecodeResult::drFailed);
  decoder.Ready = false;
  EXPECT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(first), &output), TDecodeResult::drFailed);
  EXPECT_EQ(decoder.Calls, 1);
  EXPECT_EQ(decoder.Metadata().Count(), 1);  // left as it was
}

TEST(DecodeVideoFrame, WithoutMetadataDecodesStraightIntoTheOutput) {
  PaintingDecoder decoder;
  const core::TBytes frame = FrameWith({}, 3, 2);
  TFastDIB output;
  ASSERT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(frame), &output), TDecodeResult::drOK);
  // With no metadata, decoding writes straight into the output and receives the whole two-byte
  // frame.
  EXPECT_EQ(decoder.LastTarget, &output);
  EXPECT_EQ(decoder.LastLen, 2);
  EXPECT_EQ(decoder.Metadata().Count(), 0);
  EXPECT_EQ(test::MaxChannelDifference(output, test::MarkedPicture(3, 2)), 0);
}

TEST(DecodeVideoFrame, AQuarterTurnGoesThroughTheScratchBitmap) {
  PaintingDecoder decoder;
  const core::TBytes block = RotationBlock(TVideoFrameMetadataImageFilterRotationType::ifr90Clockwise, false);
  core::TBytes frame = block;
  frame.push_back(5);
  frame.push_back(3);
  TFastDIB output;
  // The decoder paints 5x3 into a scratch bitmap, sees only the two size bytes, and the quarter
  // turn gives a 3x5 output.
  ASSERT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(frame), &output), TDecodeResult::drOK);
  EXPECT_NE(decoder.LastTarget, &output);
  EXPECT_EQ(decoder.LastLen, 2);
  ASSERT_EQ(output.Width(), 3);
  ASSERT_EQ(output.Height(), 5);
  const TFastDIB source = test::MarkedPicture(5, 3);
  for (int y = 0; y < 5; ++y) {
    // output(x, y) = source(y, 2 - x). For example, output(0, 0) is source(0, 2) and output(2, 4)
    // is source(4, 0), a clockwise turn.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(output.PixelColor(x, y), source.PixelColor(y, 2 - x));
  }

  // The same frame that the decoder cannot finish yet leaves the output alone.
  const TFastDIB before = output;
  decoder.Answer = TDecodeResult::drNotEnoughData;
  EXPECT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(frame), &output), TDecodeResult::drNotEnoughData);
  EXPECT_EQ(output.Width(), before.Width());
  EXPECT_EQ(test::MaxChannelDifference(output, before), 0);
  decoder.Answer = TDecodeResult::drFailed;
  EXPECT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(frame), &output), TDecodeResult::drFailed);
  EXPECT_EQ(test::MaxChannelDifference(output, before), 0);
}

TEST(DecodeVideoFrame, InterlaceAndHalfTurnGiveBothFilters) {
  PaintingDecoder decoder;
  const core::TBytes block = RotationBlock(TVideoFrameMetadataImageFilterRotationType::ifr180, true);
  core::TBytes frame = block;
  frame.push_back(3);
  frame.push_back(5);
  TFastDIB output;
  ASSERT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(frame), &output), TDecodeResult::drOK);
  using enum TVideoPostProcessingFilter;
  // Both metadata items come back as post-processing filters, interlace and a half turn.
  EXPECT_EQ(decoder.GetPostProcessingFilters(), (TVideoPostProcessingFilters{pfFrameInterlace, pfRotate180}));
  TFastDIB woven = test::MarkedPicture(3, 5);
  TFrameInterlacing interlacing;
  interlacing.Interlace(woven);
  for (int y = 0; y < 5; ++y) {
    // The expected picture is interlaced first and then turned: output(0, 0) is woven(2, 4).
    for (int x = 0; x < 3; ++x) EXPECT_EQ(output.PixelColor(x, y), woven.PixelColor(2 - x, 4 - y));
  }
}

TEST(DecodeVideoFrame, RotationNoneAsksForNothing) {
  PaintingDecoder decoder;
  core::TBytes frame = RotationBlock(TVideoFrameMetadataImageFilterRotationType::ifrNone, false);
  frame.push_back(2);
  frame.push_back(2);
  TFastDIB output;
  ASSERT_EQ(decoder.DecodeVideoFrame(VideoFrameOf(frame), &output), TDecodeResult::drOK);
  // ifrNone gives no filter and no scratch bitmap: decoding goes straight into the output.
  EXPECT_TRUE(decoder.GetPostProcessingFilters().Empty());
  EXPECT_EQ(decoder.LastTarget, &output);
}

}  // namespace
}  // namespace sentrova::media
