/*
 * Checks picture turns, general rotation, frame interlacing and grey conversion on small pictures
 * built with the test helpers. The three Expect helpers hold the pixel mapping each kind of turn
 * must meet. The tests run the turns either through a TVideoPostProcessing filter list or by
 * calling the rotate routines directly. A negative height marks a top-down picture, and the tests
 * check that size, depth and row order come through each routine. Grey conversion is checked
 * against ramp tables: each grey pixel is the sum of three ramp entries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "MediaTestSupport.h"
#include "media/FrameInterlacing.h"
#include "media/ImageRoutines.h"
#include "media/VideoPostProcessing.h"

namespace sentrova::media {
namespace {

using test::MarkedPicture;
using test::MarkerColor;
using enum TVideoPostProcessingFilter;

// What a viewer sees after a clockwise quarter turn of a w x h picture: the
// pixel at (x, y) comes from (y, h - 1 - x).
void ExpectTurnedClockwise(const TFastDIB& source, const TFastDIB& turned) {
  ASSERT_EQ(turned.Width(), source.AbsHeight());
  ASSERT_EQ(turned.AbsHeight(), source.Width());
  for (int y = 0; y < turned.AbsHeight(); ++y) {
    for (int x = 0; x < turned.Width(); ++x) {
      ASSERT_EQ(turned.PixelColor(x, y), source.PixelColor(y, source.AbsHeight() - 1 - x)) << x << "," << y;
    }
  }
}

// Counter-clockwise quarter turn: pixel (x, y) of the turned picture comes from (w - 1 - y, x), so
// on a 7 x 5 source the turned (0, 0) reads source (6, 0).
void ExpectTurnedCounterClockwise(const TFastDIB& source, const TFastDIB& turned) {
  ASSERT_EQ(turned.Width(), source.AbsHeight());
  ASSERT_EQ(turned.AbsHeight(), source.Width());
  for (int y = 0; y < turned.AbsHeight(); ++y) {
    for (int x = 0; x < turned.Width(); ++x) {
      ASSERT_EQ(turned.PixelColor(x, y), source.PixelColor(source.Width() - 1 - y, x)) << x << "," << y;
    }
  }
}

// A half turn keeps the size and mirrors both axes; this mapping is exact only for odd sides, as
// the even-side test below shows.
void ExpectTurnedHalf(const TFastDIB& source, const TFastDIB& turned) {
  ASSERT_EQ(turned.Width(), source.Width());
  ASSERT_EQ(turned.AbsHeight(), source.AbsHeight());
  for (int y = 0; y < turned.AbsHeight(); ++y) {
    for (int x = 0; x < turned.Width(); ++x) {
      ASSERT_EQ(turned.PixelColor(x, y), source.PixelColor(source.Width() - 1 - x, source.AbsHeight() - 1 - y));
    }
  }
}

// Odd sides: the whole-pixel centre is the true centre and the turn is exact.
TEST(PostProcessing, QuarterTurnsAsTheViewerAskedInBothRowOrders) {
  // A negative height makes a top-down picture, and the turned output must keep both that row
  // order and the pixel depth.
  for (int height : {5, -5}) {
    for (int bpp : {24, 32}) {
      SCOPED_TRACE(::testing::Message() << "height " << height << " bpp " << bpp);
      TVideoPostProcessing post;
      TFastDIB buffer = MarkedPicture(7, height, bpp);
      TFastDIB output;
      post.ApplyPostProcessing(output, buffer, {pfRotate90CW});
      EXPECT_EQ(output.TopDown(), height < 0);
      EXPECT_EQ(output.Bpp(), bpp);
      ExpectTurnedClockwise(buffer, output);

      post.ApplyPostProcessing(output, buffer, {pfRotate90CCW});
      ExpectTurnedCounterClockwise(buffer, output);

      post.ApplyPostProcessing(output, buffer, {pfRotate90CW, pfRotate90CCW});  // clockwise wins
      ExpectTurnedClockwise(buffer, output);

      post.ApplyPostProcessing(output, buffer, {pfRotate180});
      // The half turn keeps the signed height, so row order survives as well as size.
      EXPECT_EQ(output.Height(), height);
      ExpectTurnedHalf(buffer, output);
    }
  }
}

TEST(PostProcessing, EveryDepthTurns) {
  for (int bpp : {8, 16}) {
    TFastDIB source;
    // Each pixel holds its own index y * 3 + x so that no two pixels match; at 16 bits the high
    // byte adds the column as well.
    source.SetSize(3, 5, bpp);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 3; ++x) {
        std::uint8_t* p = source.PictureRow(y) + x * (bpp / 8);
        p[0] = static_cast<std::uint8_t>(y * 3 + x);
        if (bpp == 16) p[1] = static_cast<std::uint8_t>(0x80 | x);
      }
    }
    // Fills palette entries 0 to 255 between black and white, so PixelColor can compare the 8-bit
    // indices as colours.
    source.FillColors(0, 255, {0, 0, 0}, {255, 255, 255});
    TFastDIB turned;
    RotateBitmap90CW(source, turned);
    EXPECT_EQ(turned.Bpp(), bpp);
    ExpectTurnedClockwise(source, turned);
    RotateBitmap180(source, turned);
    ExpectTurnedHalf(source, turned);
  }
}

// Even sides: the picture turns about a whole-pixel centre half a pixel off the
// true one, so it lands one pixel over and one edge line stays cleared.
TEST(PostProcessing, EvenSidesTurnAboutTheWholePixelCentre) {
  TFastDIB buffer = MarkedPicture(640, 480);
  TFastDIB output;
  TVideoPostProcessing post;
  post.ApplyPostProcessing(output, buffer, {pfRotate90CW});
  EXPECT_EQ(output.Width(), 480);
  EXPECT_EQ(output.Height(), 640);
  post.ApplyPostProcessing(output, buffer, {pfRotate180});
  EXPECT_EQ(output.Width(), 640);
  EXPECT_EQ(output.Height(), 480);

  TFastDIB small = MarkedPicture(4, 2);  // bottom-up
  TFastDIB turned;
  RotateBitmap180(small, turned);
  // Target memory pixel (x, row) reads source (4 - x, 2 - row): row 0 and
  // column 0 have nothing to read and stay cleared.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(std::memcmp(turned.Scanlines(0) + 3 * x, "\0\0\0", 3), 0);
  // Column 0 of row 1 is cleared as well, and columns 1 to 3 carry source columns 3 to 1 of the
  // same memory row.
  EXPECT_EQ(std::memcmp(turned.Scanlines(1), "\0\0\0", 3), 0);
  for (int x = 1; x < 4; ++x) EXPECT_EQ(std::memcmp(turned.Scanlines(1) + 3 * x, small.Scanlines(1) + 3 * (4 - x), 3), 0);
}

TEST(PostProcessing, TurnClearsWhatTheTargetHeldBefore) {
  TFastDIB source = MarkedPicture(4, 2);
  TFastDIB target = MarkedPicture(4, 2);
  // The 0xEE bytes are there to be overwritten: pixel (0, 0) has no source pixel under the
  // whole-pixel centre, so a 0 there shows the whole target is cleared before copying.
  std::memset(target.Bits(), 0xEE, target.SizeImage());
  RotateBitmap180(source, target);
  EXPECT_EQ(target.Scanlines(0)[0], 0);
}

TEST(PostProcessing, GeneralRotationLeavesOutsidePixelsAndSmooths) {
  TFastDIB source = MarkedPicture(3, 3);
  TFastDIB target;
  target.SetSize(3, 3, 24);
  std::memset(target.Bits(), 0x55, target.SizeImage());
  // The identity about the centre copies every pixel.
  RotateBitmap(source, target, 1, 1, 0, 65536, false);
  EXPECT_EQ(test::MaxChannelDifference(source, target), 0);
  // A half turn about a centre far outside reads nothing and leaves everything as it was.
  TFastDIB shifted;
  shifted.SetSize(3, 3, 24);
  std::memset(shifted.Bits(), 0x55, shifted.SizeImage());
  // With the centre at x = 10, a half turn sends target column x to about 20 - x, which lies past
  // the 3-wide source.
  RotateBitmap(source, shifted, 10, 1, 0, -65536, false);
  EXPECT_EQ(shifted.Scanlines(0)[0], 0x55);
  // Smoothing at whole positions gives the same pixels as copying.
  TFastDIB smooth;
  smooth.SetSize(3, 3, 24);
  RotateBitmap(source, smooth, 1, 1, 0, 65536, true);
  EXPECT_EQ(test::MaxChannelDifference(source, smooth), 0);
  // Depths without a worker do nothing, and depths must match.
  TFastDIB other;
  other.SetSize(3, 3, 8);
  other.Colors[0] = {1, 2, 3, 0};
  // A 24-bit source into an 8-bit target must leave byte 0 at its 0.
  RotateBitmap(source, other, 1, 1, 0, 65536, false);
  EXPECT_EQ(other.Scanlines(0)[0], 0);
}

TEST(PostProcessing, InterlacingWeavesTheTwoHalves) {
  TFastDIB picture;
  picture.SetSize(2, 4, 8);
  // Each row is filled with its own index, so the weave order can be read from byte 0.
  for (int r = 0; r < 4; ++r) std::memset(picture.Scanlines(r), r, 2);
  TFrameInterlacing interlacing;
  interlacing.Interlace(picture);
  // Even output rows take the first half and odd rows the second: row 1 reads source row 2 (half =
  // 2), and row 2 reads source row 1.
  const int expected[4] = {0, 2, 1, 3};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(picture.Scanlines(r)[0], expected[r]) << r;
  // The work buffer takes the picture's signed height: 4 here, and -5 for the top-down picture
  // below.
  EXPECT_EQ(interlacing.Buffer.Height(), 4);

  TFastDIB odd;  // five rows: half = 2, so 0, 2, 1, 3, 2
  odd.SetSize(1, -5, 8);
  for (int r = 0; r < 5; ++r) odd.Scanlines(r)[0] = static_cast<std::uint8_t>(r);
  interlacing.Interlace(odd);
  EXPECT_EQ(interlacing.Buffer.Height(), -5);
  // Even row 2k reads source row k and odd row 2k + 1 reads row 2 + k, so output row 4 reads
  // source row 2 a second time.
  const int oddExpected[5] = {0, 2, 1, 3, 2};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(odd.Scanlines(r)[0], oddExpected[r]) << r;
}

TEST(PostProcessing, InterlaceThenTurn) {
  TFastDIB buffer = MarkedPicture(3, 4);
  TFastDIB woven = buffer;
  TFrameInterlacing interlacing;
  interlacing.Interlace(woven);
  TFastDIB output;
  TVideoPostProcessing post;
  // The filters act on the buffer in list order: it is woven in place, then the woven picture is
  // turned into output.
  post.ApplyPostProcessing(output, buffer, {pfFrameInterlace, pfRotate180});
  EXPECT_EQ(test::MaxChannelDifference(buffer, woven), 0);  // the buffer was woven in place
  ASSERT_EQ(output.Width(), 3);
  // Odd width, even height: the rows land one over and the bottom one stays cleared.
  for (int y = 0; y < 3; ++y) {
    // Output row 0 reads woven row 2, so woven row 3 lands nowhere and output row 3 is left black.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(output.PixelColor(x, y), woven.PixelColor(2 - x, 2 - y));
  }
  for (int x = 0; x < 3; ++x) EXPECT_EQ(output.PixelColor(x, 3), (TFColor{0, 0, 0}));

  TFastDIB plain = MarkedPicture(3, 4);
  TFastDIB unused;
  // With the interlace filter alone, the first argument is woven where it stands and the second
  // stays empty.
  post.ApplyPostProcessing(plain, unused, {pfFrameInterlace});
  EXPECT_EQ(test::MaxChannelDifference(plain, woven), 0);
  EXPECT_TRUE(unused.Empty());
}

TEST(Grayscale, RampTable) {
  TRampTable table{};
  // Ramp from entry 0 at 0 to entry 255 at 85. Entry 128 checks 128 × 22102 = 2,829,056, which
  // shifted right by 16 gives 43.
  FillRampTable(table, 0, 0, 255, 85);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[1], 0);  // 22102 >> 16
  EXPECT_EQ(table[3], 1);  // 66306 >> 16
  EXPECT_EQ(table[128], 43);
  EXPECT_EQ(table[255], 85);
  TRampTable untouched{};
  untouched.fill(7);
  // A range whose first index is not below its last (5 to 5, then 6 to 5) writes nothing, so entry
  // 5 keeps its fill of 7.
  FillRampTable(untouched, 5, 0, 5, 85);
  FillRampTable(untouched, 6, 0, 5, 85);
  EXPECT_EQ(untouched[5], 7);
}

TEST(Grayscale, ColoursOfEveryDepth) {
  for (int bpp : {24, 32}) {
    TFastDIB source;
    source.SetSize(4, 1, bpp);
    test::SetPixel(source, 0, 0, {255, 255, 255});
    test::SetPixel(source, 1, 0, {0, 0, 0});
    test::SetPixel(source, 2, 0, {0, 0, 255});  // pure red
    test::SetPixel(source, 3, 0, {0, 255, 0});
    if (bpp == 32) source.PictureRow(0)[4 * 1 + 3] = 0xFF;  // the fourth byte is ignored
    TFastDIB grey;
    ConvertToGrayscale(source, grey);
    ASSERT_EQ(grey.Bpp(), 8);
    const std::uint8_t* row = grey.PictureRow(0);
    // Colours are given blue first. Each grey value is the ramp sum of the three channels: white
    // gives 85 × 3 = 255, and one full channel gives 85.
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 85);
    EXPECT_EQ(row[3], 85);
    // The grey picture carries a palette running from black at entry 0 to white at entry 255.
    EXPECT_EQ(grey.Colors[0], (TFColorA{0, 0, 0, 0}));
    EXPECT_EQ(grey.Colors[255], (TFColorA{255, 255, 255, 0}));
    EXPECT_EQ(grey.Colors[128].r, 128);
  }

  TFastDIB sixteen;
  sixteen.SetSize(3, 1, 16);
  const std::uint16_t pixels[3] = {0xFFFF, 0xF800, 0x07E0};  // white, red, green in 5-6-5
  std::memcpy(sixteen.Bits(), pixels, sizeof pixels);
  TFastDIB grey;
  ConvertToGrayscale(sixteen, grey);
  // Plain SetSize at 16 bits reads pixels as 5-6-5, so full red 0xF800 expands to 255 and gives
  // the one-channel 85.
  EXPECT_EQ(grey.PictureRow(0)[0], 255);
  EXPECT_EQ(grey.PictureRow(0)[1], 85);
  EXPECT_EQ(grey.PictureRow(0)[2], 85);

  TFastDIB fifteen;  // 5-5-5 masks: expansion by bit replication
  // The three masks give red, green and blue five bits each.
  fifteen.SetSizeEx(2, 1, 16, 0x7C00, 0x03E0, 0x001F);
  const std::uint16_t pixels15[2] = {0x7FFF, 0x0010};  // white; blue 16 of 31 -> 132
  std::memcpy(fifteen.Bits(), pixels15, sizeof pixels15);
  ConvertToGrayscale(fifteen, grey);
  EXPECT_EQ(grey.PictureRow(0)[0], 255);
  EXPECT_EQ(grey.PictureRow(0)[1], (132 * 22102) >> 16);

  TFastDIB paletted;
  paletted.SetSize(2, 1, 8);
  paletted.Colors[7] = {0, 0, 255, 0};
  paletted.Colors[9] = {255, 255, 255, 0};
  paletted.PictureRow(0)[0] = 7;
  paletted.PictureRow(0)[1] = 9;
  // An 8-bit source is converted through its palette: index 7 is red, giving 85, and index 9 is
  // white, giving 255.
  ConvertToGrayscale(paletted, grey);
  EXPECT_EQ(grey.PictureRow(0)[0], 85);
  EXPECT_EQ(grey.PictureRow(0)[1], 255);
}

TEST(Grayscale, WideRowsOfColoursGiveTheRampSumForEveryPixel) {
  TRampTable t{};
  FillRampTable(t, 0, 0, 255, 85);
  // A fixed seed makes a failing width repeat with the same bytes.
  std::mt19937 random(11);
  // Widths below, on and past the blocks that rows are converted in.
  for (int bpp : {24, 32}) {
    for (int width : {1, 31, 32, 33, 95, 200}) {
      TFastDIB source;
      source.SetSize(width, 3, bpp);
      for (std::size_t i = 0; i < source.SizeImage(); ++i) source.Bits()[i] = static_cast<std::uint8_t>(random());
      TFastDIB grey;
      ConvertToGrayscale(source, grey);
      // Mismatches are counted rather than asserted, so one run reports every width and depth that
      // differs.
      int wrong = 0;
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* p = source.PictureRow(y) + x * (bpp / 8);
          wrong += grey.PictureRow(y)[x] != t[p[0]] + t[p[1]] + t[p[2]];
        }
      }
      EXPECT_EQ(wrong, 0) << bpp << " bits, " << width << " wide";
    }
  }
}

TEST(Grayscale, KeepsSizeAndRowOrder) {
  TFastDIB source = MarkedPicture(5, -3);
  test::SetPixel(source, 0, 0, {255, 255, 255});
  TFastDIB grey;
  ConvertToGrayscale(source, grey);
  EXPECT_EQ(grey.Width(), 5);
  EXPECT_EQ(grey.Height(), -3);
  // BWidth is the padded row length: 5 one-byte pixels round up to 8, a multiple of four.
  EXPECT_EQ(grey.BWidth(), 8);
  EXPECT_EQ(grey.PixelColor(0, 0), (TFColor{255, 255, 255}));
  // ExpandChannel repeats the top bits into the low ones: 0x20 in 6 bits is 100000, which becomes
  // 10000010, or 0x82; 0xA in 4 bits becomes 0xAA.
  EXPECT_EQ(ExpandChannel(31, 5), 255);
  EXPECT_EQ(ExpandChannel(0x20, 6), 0x82);
  EXPECT_EQ(ExpandChannel(0xA, 4), 0xAA);
}

}  // namespace
}  // namespace sentrova::media
