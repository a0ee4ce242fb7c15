/*
 * Exercises still-image work end to end. DecodeImageBytes, DecodeImageData and DecodeImageStream
 * decode a JPEG into a TFastDIB through the decoder type asked for, and apply any leading frame
 * metadata. TImageConverter::ToJPEG and TJPEGImage encode pictures and load them back. Decoding
 * depends on RegisterBuiltInVideoDecoders having run and on the codec switches of the
 * TTestRegistry each test holds. Two pieces of shared state are exercised:
 * DecoderOptions().MaxImagePixels caps decoded sizes, and the pixel store recycles picture memory
 * between bitmaps. The file ends with TFastDIB's layout rules and TImageCrop serialization.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MediaTestSupport.h"
#include "core/CommParams.h"
#include "core/FileSystem.h"
#include "media/BuiltInVideoDecoders.h"
#include "media/DecoderOptions.h"
#include "media/GraphicsLibrary.h"
#include "media/ImageRoutines.h"
#include "media/PixelMemory.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadCpuTime.h"

namespace sentrova::media {
namespace {

using enum TVideoDecoderType;

// The Registry member is built before SetUp runs, so each test starts with a fresh set of codec
// switches.
class ImageDecoding : public ::testing::Test {
protected:
  void SetUp() override { RegisterBuiltInVideoDecoders(); }  // as the program does at start
  test::TTestRegistry Registry;
};

// Sets the largest accepted picture for one test.
class MaxPixelsScope {
public:
  // exchange stores the new cap and returns the old one in one step. The destructor puts the old
  // cap back even when an ASSERT ends the test early.
  explicit MaxPixelsScope(std::uint64_t value) : Previous(DecoderOptions().MaxImagePixels.exchange(value)) {}
  ~MaxPixelsScope() { DecoderOptions().MaxImagePixels = Previous; }

private:
  std::uint64_t Previous;
};

// Replaces the frame size in the first SOF marker of a JPEG stream.
core::TBytes WithFrameSize(core::TBytes jpeg, int width, int height) {
  // Scans from the third byte for a marker byte followed by one of the two frame types; i + 8 <
  // size keeps all four written bytes in range. Height and then width are written as two
  // big-endian bytes each, at offsets 5 to 8 from the marker.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no SOF marker";
  return jpeg;
}

TEST_F(ImageDecoding, AColourImageGivesABottomUp24BitBitmap) {
  const TFastDIB picture = test::GradientPicture(640, 480);
  const core::TBytes jpeg = test::EncodeFixture(picture, {});
  TFastDIB output;
  ASSERT_TRUE(DecodeImageBytes(jpeg, &output, vdJPEGNative));
  EXPECT_EQ(output.Width(), 640);
  EXPECT_EQ(output.Height(), 480);
  EXPECT_EQ(output.Bpp(), 24);
  // The encoding is lossy, so decoded pixels only need to be within 12 per channel of the source.
  EXPECT_LE(test::MaxChannelDifference(output, picture), 12);
}

TEST_F(ImageDecoding, GreyAndProgressiveImagesDecode) {
  const TFastDIB picture = test::GradientPicture(97, 61);
  TFastDIB output;
  ASSERT_TRUE(DecodeImageBytes(test::EncodeFixture(picture, {.Components = 1}), &output, vdJPEGNative));
  // A one-component image still comes out at 24 bits, with r, g and b equal.
  EXPECT_EQ(output.Bpp(), 24);
  const TFColor c = output.PixelColor(50, 30);
  EXPECT_EQ(c.r, c.g);
  EXPECT_EQ(c.g, c.b);
  ASSERT_TRUE(DecodeImageBytes(test::EncodeFixture(picture, {.Progressive = true}), &output, vdJPEGNative));
  EXPECT_LE(test::MaxChannelDifference(output, picture), 12);
}

TEST_F(ImageDecoding, RefusalsLeaveTheOutputAlone) {
  const core::TBytes jpeg = test::EncodeFixture(test::GradientPicture(16, 16), {});
  // The 3x2 marked picture, with its copy in before, shows that no refusal touches the output.
  TFastDIB output = test::MarkedPicture(3, 2);
  const TFastDIB before = output;
  EXPECT_FALSE(DecodeImageBytes({}, &output, vdJPEGNative));
  EXPECT_FALSE(DecodeImageBytes(jpeg, &output, vdNone));
  EXPECT_FALSE(DecodeImageBytes(jpeg, &output, static_cast<TVideoDecoderType>(42)));
  EXPECT_FALSE(DecodeImageBytes(jpeg, nullptr, vdJPEGNative));
  EXPECT_FALSE(DecodeImageData(nullptr, 10, &output, vdJPEGNative));
  EXPECT_FALSE(DecodeImageBytes(jpeg, &output, vdH264FFMPEG));  // no library here
  // With the switch off, the native decoder refuses; turning it back on shows that the switch
  // alone caused the refusal.
  Registry.SetCodecSwitch("VideoDecoder_JPEG_Native_Activated", false);
  EXPECT_FALSE(DecodeImageBytes(jpeg, &output, vdJPEGNative));
  EXPECT_EQ(output.Width(), 3);
  EXPECT_EQ(test::MaxChannelDifference(output, before), 0);
  Registry.SetCodecSwitch("VideoDecoder_JPEG_Native_Activated", true);
  EXPECT_TRUE(DecodeImageBytes(jpeg, &output, vdJPEGNative));
}

TEST_F(ImageDecoding, GarbageTruncationAndCorruptionFail) {
  const core::TBytes jpeg = test::EncodeFixture(test::GradientPicture(320, 240), {});
  TFastDIB output;
  EXPECT_FALSE(DecodeImageBytes({1, 2, 3, 4, 5, 6, 7, 8}, &output, vdJPEGNative));
  EXPECT_FALSE(DecodeImageBytes({0xFF, 0xD8}, &output, vdJPEGNative));
  // Even a cut of only the last 2 bytes must fail, so the decoder needs the whole stream.
  for (std::size_t cut : {std::size_t{3}, std::size_t{200}, jpeg.size() / 2, jpeg.size() - 10, jpeg.size() - 2}) {
    const core::TBytes truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(DecodeImageBytes(truncated, &output, vdJPEGNative)) << cut;
  }
  // Random bytes over the entropy data: a failure or a picture, never a crash.
  std::mt19937 random(7);
  // The seed is fixed, so every run tries the same 200 damaged copies, each with 20 random bytes
  // overwritten; the decode results are not checked.
  for (int round = 0; round < 200; ++round) {
    core::TBytes damaged = jpeg;
    for (int i = 0; i < 20; ++i) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    DecodeImageBytes(damaged, &output, vdJPEGNative);
  }
  EXPECT_TRUE(DecodeImageBytes(jpeg, &output, vdJPEGNative));  // the decoder is fine afterwards
}

TEST_F(ImageDecoding, PictureSizeIsCheckedFromTheHeader) {
  const core::TBytes jpeg = test::EncodeFixture(test::GradientPicture(64, 48), {});
  TFastDIB output;
  {
    // A cap of 64*48 - 1 = 3071 pixels, one below the picture's 3072, makes the decode fail and
    // leaves the output empty. Once the scope ends, the old cap is back and the same bytes decode.
    MaxPixelsScope cap(64 * 48 - 1);
    EXPECT_FALSE(DecodeImageBytes(jpeg, &output, vdJPEGNative));
    EXPECT_TRUE(output.Empty());
  }
  EXPECT_TRUE(DecodeImageBytes(jpeg, &output, vdJPEGNative));

  // A header that announces 65000 x 65000 over a few hundred bytes is refused
  // before anything the size of that picture is allocated.
  // On this thread's CPU time, which a busy machine does not stretch.
  const auto started = testing::ThreadCpuTime();
  TFastDIB huge;
  // 65000 x 65000 is 4,225,000,000 pixels. The refusal must come from the header alone, so the
  // thread's CPU time stays under 5 seconds.
  EXPECT_FALSE(DecodeImageBytes(WithFrameSize(jpeg, 65000, 65000), &huge, vdJPEGNative));
  EXPECT_TRUE(huge.Empty());
  EXPECT_LT(testing::ThreadCpuTime() - started, std::chrono::seconds(5));
}

TEST_F(ImageDecoding, ProgressiveImagesWithEndlessScansAreRefused) {
  const TFastDIB picture = test::GradientPicture(32, 32);
  const core::TBytes many = test::EncodeFixture(picture, {.ManyScans = true});  // 190 scans
  TFastDIB output;
  // The scan limit lies between the grey image's 64 scans, which are accepted, and the colour
  // image's 190, which are refused.
  EXPECT_FALSE(DecodeImageBytes(many, &output, vdJPEGNative));
  const core::TBytes grey = test::EncodeFixture(picture, {.Components = 1, .ManyScans = true});  // 64 scans
  EXPECT_TRUE(DecodeImageBytes(grey, &output, vdJPEGNative));
}

// A memory stream as the class library has it: a block, a size and a position.
class BlockStream {
public:
  explicit BlockStream(core::TBytes bytes) : Block(std::move(bytes)) {}
  // Memory gives nullptr for an empty block, which is the case the last check of the next test
  // feeds in.
  const void* Memory() const { return Block.empty() ? nullptr : Block.data(); }
  std::int64_t Size() const { return static_cast<std::int64_t>(Block.size()); }
  std::int64_t Position = 0;

private:
  core::TBytes Block;
};

TEST_F(ImageDecoding, StreamDecodesFromItsFirstByteWhateverItsPosition) {
  const TFastDIB picture = test::GradientPicture(40, 30);
  BlockStream stream(test::EncodeFixture(picture, {}));
  // Position starts at the end, yet decoding must read from byte 0 and leave Position where it
  // was.
  stream.Position = stream.Size();
  TFastDIB output;
  ASSERT_TRUE(DecodeImageStream(stream, &output, vdJPEGNative));
  EXPECT_EQ(output.Width(), 40);
  EXPECT_EQ(stream.Position, stream.Size());
  EXPECT_FALSE(DecodeImageStream(BlockStream({}), &output, vdJPEGNative));
}

TEST_F(ImageDecoding, AFrameWithATurnComesOutTurned) {
  TVideoFrameMetadataList list;
  static_cast<TVideoFrameMetadataImageFilters*>(list.CreateMetadata(TVideoFrameMetadataType::fmImageFilters))
      ->Filters.Rotation = TVideoFrameMetadataImageFilterRotationType::ifr90CounterClockwise;
  core::TBytes frame = BuildFrameMetadata(list);
  const core::TBytes jpeg = test::EncodeFixture(test::GradientPicture(640, 480), {});
  frame.insert(frame.end(), jpeg.begin(), jpeg.end());
  TFastDIB output;
  ASSERT_TRUE(DecodeImageBytes(frame, &output, vdJPEGNative));
  // A 640x480 picture turned a quarter comes out 480 wide and 640 high.
  EXPECT_EQ(output.Width(), 480);
  EXPECT_EQ(output.Height(), 640);
  // Counter-clockwise: the right edge of the gradient (blue high) is now at the top.
  EXPECT_GT(output.PixelColor(240, 5).b, 240);
  // Row 634, near the bottom, now holds the gradient's low-blue left edge.
  EXPECT_LT(output.PixelColor(240, 634).b, 15);
}

// The encoder's tests read their images back through the decoders.
class ImageConverter : public ::testing::Test {
protected:
  void SetUp() override { RegisterBuiltInVideoDecoders(); }  // as the program does at start
};

TEST_F(ImageConverter, ToJPEGKeepsThePictureAndTheQuality) {
  EXPECT_EQ(TImageConverter::ToJPEG(nullptr, 70), nullptr);
  // A negative height makes a top-down picture; ToJPEG reports the positive height 80.
  const TFastDIB picture = test::GradientPicture(120, -80);  // top-down
  auto jpeg = TImageConverter::ToJPEG(&picture, 70);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->CompressionQuality(), 70);
  EXPECT_EQ(jpeg->Bitmap().Bpp(), 24);
  EXPECT_EQ(jpeg->Width(), 120);
  EXPECT_EQ(jpeg->Height(), 80);
  const core::TBytes bytes = jpeg->SaveToBytes();
  ASSERT_GT(bytes.size(), 100u);
  // 0xFF 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  TFastDIB back;
  test::TTestRegistry registry;
  ASSERT_TRUE(DecodeImageBytes(bytes, &back, vdJPEGNative));
  EXPECT_LE(test::MaxChannelDifference(back, picture), 20);

  // Lower quality, smaller file.
  jpeg->SetCompressionQuality(10);
  EXPECT_LT(jpeg->SaveToBytes().size(), bytes.size());
  // A quality above the range is clamped to 100.
  jpeg->SetCompressionQuality(500);
  EXPECT_EQ(jpeg->CompressionQuality(), 100);
}

TEST_F(ImageConverter, AGreyCopyGoesThroughAnEightBitBitmapAndStaysGrey) {
  test::TTestRegistry registry;
  TFastDIB grey;
  ConvertToGrayscale(test::GradientPicture(50, 40), grey);
  auto jpeg = TImageConverter::ToJPEG(&grey, 70);
  ASSERT_NE(jpeg, nullptr);
  // ConvertToGrayscale gives an 8-bit bitmap, and ToJPEG keeps that depth instead of widening it.
  EXPECT_EQ(jpeg->Bitmap().Bpp(), 8);
  TFastDIB back;
  ASSERT_TRUE(DecodeImageBytes(jpeg->SaveToBytes(), &back, vdJPEGNative));
  const TFColor c = back.PixelColor(25, 20);
  EXPECT_NEAR(c.r, c.b, 3);
  // In the grey copy, the raw byte at (25, 20) is the grey level, so the decoded channel must lie
  // near it.
  EXPECT_NEAR(c.r, grey.PictureRow(20)[25], 6);
}

// The picture read pixel by pixel as bytes blue, green, red and encoded by
// libjpeg-turbo alone at the encoder's settings: what the encoder must write,
// byte for byte, whatever depth it is given and whichever road it takes.
core::TBytes PlainEncoding(const TFastDIB& picture, int quality) {
  // Redraws any depth as a 24-bit bitmap through PixelColor, so palettes and bit masks are
  // resolved before libjpeg-turbo sees the pixels.
  TFastDIB bgr;
  bgr.SetSize(picture.Width(), picture.AbsHeight(), 24);
  for (int y = 0; y < picture.AbsHeight(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) test::SetPixel(bgr, x, y, picture.PixelColor(x, y));
  }
  return test::EncodeFixture(bgr, {.Quality = quality});
}

// Camera-like noise on a gradient, so that every coefficient is at work.
TFastDIB NoisyPicture(int width, int height, int bpp, unsigned seed) {
  TFastDIB picture;
  picture.SetSize(width, height, bpp);
  std::mt19937 random(seed);
  for (int y = 0; y < picture.AbsHeight(); ++y) {
    std::uint8_t* row = picture.PictureRow(y);
    for (int b = 0; b < picture.PixelBytesPerRow(); ++b) {
      // Each byte is (b*3 + y*5)/4 plus 0 to 47 of noise, cut to a byte. At b = 8 and y = 4 the
      // base is (24 + 20)/4 = 11, so the byte lies in 11 to 58.
      row[b] = static_cast<std::uint8_t>((b * 3 + y * 5) / 4 + random() % 48);
    }
  }
  return picture;
}

TEST_F(ImageConverter, EveryDepthEncodesToTheBytesOfItsColours) {
  test::TTestRegistry registry;
  struct Case {
    const char* What;
    TFastDIB Picture;
  };
  std::vector<Case> cases;
  // Sizes on and off the 8- and 16-pixel blocks, both row orders.
  for (const auto& [width, height] : {std::pair{1, 1}, {7, 5}, {17, -9}, {64, 48}, {250, -131}, {33, 16}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    TFastDIB grey;
    ConvertToGrayscale(NoisyPicture(width, height, 24, 1), grey);
    cases.push_back({"grey copy", grey});
    // The copy keeps the grey pixels, but its palette maps index i to level 255 - i. An encoder
    // that took pixel values as grey levels would therefore write different bytes.
    TFastDIB inverted = grey;  // grey palette, but not pixel value = grey level
    for (int i = 0; i < 256; ++i) {
      const auto level = static_cast<std::uint8_t>(255 - i);
      inverted.Colors[i] = {level, level, level, 0};
    }
    cases.push_back({"inverted grey palette", inverted});
    TFastDIB paletted = NoisyPicture(width, height, 8, 2);
    for (int i = 0; i < 256; ++i) {
      paletted.Colors[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                            static_cast<std::uint8_t>(i * 7), 0};
    }
    cases.push_back({"colour palette", paletted});
    cases.push_back({"16 bits", NoisyPicture(width, height, 16, 3)});
    cases.push_back({"24 bits", NoisyPicture(width, height, 24, 4)});
    cases.push_back({"32 bits", NoisyPicture(width, height, 32, 5)});
    TFastDIB fifteen;
    // The masks give five bits to each channel. The pixel bytes come from a 16-bit noisy picture
    // of the same size, so both hold SizeImage bytes.
    fifteen.SetSizeEx(width, height, 16, 0x7C00, 0x03E0, 0x001F);
    std::memcpy(fifteen.Bits(), NoisyPicture(width, height, 16, 6).Bits(), fifteen.SizeImage());
    cases.push_back({"15 bits", fifteen});
    for (const Case& c : cases) {
      for (int quality : {70, 100, 5}) {
        const auto jpeg = TImageConverter::ToJPEG(&c.Picture, quality);
        EXPECT_EQ(jpeg->SaveToBytes(), PlainEncoding(c.Picture, quality)) << c.What << " " << size << " q" << quality;
      }
    }
    // cases is emptied after each size, so each size runs only its own seven pictures.
    cases.clear();
  }
}

// Decoders, encoders and picture memory are reused per thread and shared
// between threads: the road on many threads at once gives what it gives alone.
using StillImageRoad = ImageConverter;

TEST_F(StillImageRoad, GivesTheSameBytesOnManyThreadsAtOnce) {
  test::TTestRegistry registry;
  // Pictures of different sizes, so that threads swap sizes between rounds.
  std::vector<core::TBytes> images;
  for (const auto& [width, height] : {std::pair{320, 240}, {97, 61}, {640, 360}, {33, 17}}) {
    images.push_back(test::EncodeFixture(NoisyPicture(width, height, 24, static_cast<unsigned>(width)), {}));
  }
  // road decodes an image, makes a grey copy, and returns the grey JPEG followed by the colour
  // JPEG; an empty result marks a failed decode.
  const auto road = [](const core::TBytes& jpeg) {
    TFastDIB scene;
    if (!DecodeImageBytes(jpeg, &scene, vdJPEGNative)) return core::TBytes();
    TFastDIB grey;
    ConvertToGrayscale(scene, grey);
    core::TBytes out = TImageConverter::ToJPEG(&grey, 70)->SaveToBytes();
    const core::TBytes colour = TImageConverter::ToJPEG(&scene, 70)->SaveToBytes();
    out.insert(out.end(), colour.begin(), colour.end());
    return out;
  };
  std::vector<core::TBytes> expected;
  // expected is computed on this thread alone, before any other thread starts.
  for (const core::TBytes& jpeg : images) expected.push_back(road(jpeg));
  for (const core::TBytes& bytes : expected) ASSERT_FALSE(bytes.empty());

  constexpr int kThreads = 6;
  constexpr int kRounds = 12;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // (t + round) % 4 gives neighbouring threads different images in the same round and
        // changes the size from round to round on each thread.
        const std::size_t which = static_cast<std::size_t>(t + round) % images.size();
        // Each thread appends only to its own faults slot, so the threads share no string; a
        // mismatch records the round it happened in.
        if (road(images[which]) != expected[which]) faults[t] += " round " + std::to_string(round);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

TEST_F(ImageConverter, SixteenAndThirtyTwoBitPicturesEncode) {
  test::TTestRegistry registry;
  for (int bpp : {16, 32}) {
    TFastDIB picture;
    picture.SetSize(16, 16, bpp);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (bpp == 16) {
          // 0xFFFF sets every bit of a 16-bit pixel, which is white whatever the masks.
          const std::uint16_t white = 0xFFFF;
          std::memcpy(picture.PictureRow(y) + 2 * x, &white, 2);
        } else {
          test::SetPixel(picture, x, y, {255, 255, 255});
        }
      }
    }
    auto jpeg = TImageConverter::ToJPEG(&picture, 70);
    TFastDIB back;
    ASSERT_TRUE(DecodeImageBytes(jpeg->SaveToBytes(), &back, vdJPEGNative)) << bpp;
    EXPECT_GE(back.PixelColor(8, 8).g, 250);
  }
  TFastDIB empty;
  // An empty bitmap still yields a converter, but one that saves no bytes.
  auto nothing = TImageConverter::ToJPEG(&empty, 70);
  ASSERT_NE(nothing, nullptr);
  EXPECT_TRUE(nothing->SaveToBytes().empty());
}

TEST_F(ImageConverter, SaveToFileWritesTheImage) {
  sentrova::testing::TempFolder folder;
  const std::string file = folder.WithSlash() + "scene.jpg";
  const TFastDIB picture = test::GradientPicture(30, 20);
  auto jpeg = TImageConverter::ToJPEG(&picture, 70);
  ASSERT_TRUE(jpeg->SaveToFile(file));
  core::TBytes read;
  ASSERT_TRUE(core::ReadFileBytes(file, read));
  // The file must hold exactly the bytes SaveToBytes gives.
  EXPECT_EQ(read, jpeg->SaveToBytes());
}

TEST(JPEGImage, EightBitFormatGivesPalettedBitmaps) {
  const TFastDIB picture = test::GradientPicture(64, 32);
  TJPEGImage image;
  // jf8Bit makes LoadFromMemory produce an 8-bit paletted bitmap. A colour picture loses more that
  // way, so up to 60 per channel is allowed here against 12 elsewhere.
  image.PixelFormat = TJPEGPixelFormat::jf8Bit;
  ASSERT_TRUE(image.LoadFromMemory(test::EncodeFixture(picture, {}).data(),
                                   static_cast<int>(test::EncodeFixture(picture, {}).size())));
  EXPECT_EQ(image.Bitmap().Bpp(), 8);
  EXPECT_LE(test::MaxChannelDifference(image.Bitmap(), picture), 60);
  const core::TBytes grey = test::EncodeFixture(picture, {.Components = 1});
  ASSERT_TRUE(image.LoadFromMemory(grey.data(), static_cast<int>(grey.size())));
  EXPECT_EQ(image.Bitmap().Bpp(), 8);
  // A grey image gets a palette in which entry 200 holds level 200.
  EXPECT_EQ(image.Bitmap().Colors[200], (TFColorA{200, 200, 200, 0}));
  // A length of 0 fails even with a valid pointer.
  EXPECT_FALSE(image.LoadFromMemory(grey.data(), 0));
}

TEST(Bitmaps, CreateRGB24BitmapIsEmptyAt24Bits) {
  auto bitmap = CreateRGB24Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Bpp(), 24);
  EXPECT_TRUE(bitmap->Empty());
}

TEST(Bitmaps, LayoutAndRefusedSizes) {
  TFastDIB dib;
  dib.SetSize(5, -3, 24);
  // A 5-pixel row at 24 bits needs 15 bytes, padded to 16, so Gap is 1 and SizeImage is 16 * 3 =
  // 48; the negative height makes the bitmap top-down.
  EXPECT_EQ(dib.BWidth(), 16);
  EXPECT_EQ(dib.Gap(), 1);
  EXPECT_EQ(dib.SizeImage(), 48u);
  EXPECT_TRUE(dib.TopDown());
  // 12 bits per pixel and a negative width raise invalid_argument; 2^30 pixels at 32 bits raises
  // length_error.
  EXPECT_THROW(dib.SetSize(4, 4, 12), std::invalid_argument);
  EXPECT_THROW(dib.SetSize(-1, 4, 24), std::invalid_argument);
  EXPECT_THROW(dib.SetSize(1 << 30, 1, 32), std::length_error);
  EXPECT_EQ(dib.Width(), 5);  // a refused size changes nothing
}

TEST(PixelStore, PictureMemoryComesBackClearedAndTheStoreStaysWithinItsBounds) {
  // Empties the store first, so the block counts start from zero.
  ReleasePixelStore();
  const std::uint8_t* first = nullptr;
  {
    TFastDIB picture;
    picture.SetSize(640, 480, 24);
    std::memset(picture.Bits(), 0xAB, picture.SizeImage());
    first = picture.Bits();
  }
  // Destroying the picture at the end of the scope returned its block to the store.
  EXPECT_EQ(PixelStoreState().Blocks, 1u);
  TFastDIB again;
  // 640x480 and 480x640 at 24 bits are both 921,600 bytes (1920*480 and 1440*640). The stored
  // block is handed out again, zeroed, and the store is left empty.
  again.SetSize(480, 640, 24);  // another picture of the same byte size
  EXPECT_EQ(again.Bits(), first);
  EXPECT_EQ(std::count(again.Bits(), again.Bits() + again.SizeImage(), 0), static_cast<long>(again.SizeImage()))
      << "the last picture's pixels must not show through";
  EXPECT_EQ(PixelStoreState().Blocks, 0u);

  const auto cycle = [](std::size_t bytes) { ReturnPixelBlock(TakePixelBlock(bytes), bytes); };
  // cycle takes a block and gives it straight back, so each call is one chance for the store to
  // keep a block of that size.
  cycle(kMaxPixelStoreBytes + 1);  // larger than the whole store: never kept
  cycle(kMinPixelBlockBytes - 1);  // small: the heap's
  EXPECT_EQ(PixelStoreState().Blocks, 0u);
  // kMaxPixelStoreBlocks + 5 different sizes come back, yet the store keeps only
  // kMaxPixelStoreBlocks of them.
  for (std::size_t i = 0; i < kMaxPixelStoreBlocks + 5; ++i) cycle(kMinPixelBlockBytes + i);
  EXPECT_EQ(PixelStoreState().Blocks, kMaxPixelStoreBlocks);
  // Three blocks of about half the byte cap cannot all be kept, so the total stays within the cap.
  for (int i = 0; i < 3; ++i) cycle(kMaxPixelStoreBytes / 2 + static_cast<std::size_t>(i));
  EXPECT_LE(PixelStoreState().Bytes, kMaxPixelStoreBytes);

  // A block nobody asks for again is let go once others have come back often enough.
  ReleasePixelStore();
  cycle(kMaxPixelStoreBytes / 2);
  // The half-size block sits while kMaxPixelBlockWait + 1 small blocks come and go, then is
  // dropped, leaving only the one small block.
  for (std::size_t i = 0; i <= kMaxPixelBlockWait; ++i) cycle(kMinPixelBlockBytes);
  EXPECT_EQ(PixelStoreState().Blocks, 1u);
  EXPECT_EQ(PixelStoreState().Bytes, kMinPixelBlockBytes);
  ReleasePixelStore();
  EXPECT_EQ(PixelStoreState().Bytes, 0u);
}

TEST(ImageCrop, RoundTripAndRefusals) {
  TImageCrop crop;
  crop.RefWidth = 1920;
  crop.RefHeight = 1080;
  crop.Rect = {10, -20, 300, 400};
  const core::TBytes data = crop.Serialize();
  TImageCrop read;
  ASSERT_TRUE(read.Deserialize(data));
  EXPECT_EQ(read, crop);

  // A failed Deserialize still clears the crop to its defaults.
  EXPECT_FALSE(read.Deserialize({}));
  EXPECT_EQ(read, TImageCrop{});

  core::TCommParams partial;  // only a width: the rest keep the cleared values
  // "RWI" alone sets RefWidth; every other field stays cleared.
  partial.CreateIntegerParam("RWI", 640);
  ASSERT_TRUE(read.Deserialize(partial.Serialize()));
  EXPECT_EQ(read.RefWidth, 640);
  EXPECT_EQ(read.RefHeight, 0);

  core::TCommParams badRect;
  // An "RCT" value of 3 bytes is no rectangle and makes the read fail.
  badRect.CreateBytesParam("RCT", core::TBytes{1, 2, 3});
  EXPECT_FALSE(read.Deserialize(badRect.Serialize()));

  crop.Clear();
  EXPECT_EQ(crop, TImageCrop{});
}

}  // namespace
}  // namespace sentrova::media
