/*
 * Sizes, reads and copies the bitmaps declared in FastDIB.h. SetSize and SetHeader all go through
 * SetSizeEx, which checks the depth, works out the 4-byte-aligned row length, sets the channel
 * masks and resizes the pixel block. PixelColor, RowToBGR and Draw reach rows through PictureRow,
 * so they count rows from the top whatever the sign of Height. 16- and 32-bit pixels are split
 * with the channels SetChannels derived and widened to 8 bits by ExpandChannel.
 */
#include "media/FastDIB.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace sentrova::media {

namespace {

// Shift and width come from the mask's trailing zeros and set bits: 0x07E0 gives shift 5 and 6
// bits. A zero mask leaves both at 0, so ReadChannel then yields 0.
TFChannel ChannelOf(std::uint32_t mask) {
  TFChannel channel;
  channel.Mask = mask;
  if (mask != 0) {
    channel.Shift = std::countr_zero(mask);
    channel.Bits = std::popcount(mask);
  }
  return channel;
}

std::uint8_t ReadChannel(std::uint32_t pixel, const TFChannel& channel) {
  return ExpandChannel((pixel & channel.Mask) >> channel.Shift, channel.Bits);
}

}  // namespace

std::uint8_t ExpandChannel(std::uint32_t value, int bits) {
  if (bits <= 0) return 0;
  // Channels of 8 bits or more keep their top 8 bits: 10-bit 0x3FF >> 2 gives 0xFF.
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  std::uint32_t result = value << (8 - bits);
  // Each pass copies the high bits down into the empty low bits, doubling the filled width: 5-bit
  // 0x1F becomes 0xF8, then 0xF8 | 0x07 = 0xFF, and the loop stops at 10.
  for (int filled = bits; filled < 8; filled *= 2) result |= result >> filled;
  return static_cast<std::uint8_t>(result);
}

void TFastDIB::SetSize(int width, int height, int bpp) {
  if (bpp == 16) {
    SetSizeEx(width, height, bpp, 0xF800, 0x07E0, 0x001F);
  } else {
    SetSizeEx(width, height, bpp, 0xFF0000, 0x00FF00, 0x0000FF);
  }
}

void TFastDIB::SetSizeEx(int width, int height, int bpp, std::uint32_t rMask, std::uint32_t gMask,
                         std::uint32_t bMask) {
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) throw std::invalid_argument("Unsupported bit depth");
  if (width < 0) throw std::invalid_argument("Negative width");
  // The row length is computed in 64 bits so that wide rows cannot overflow before the check. For
  // width 3 at 24 bpp: (72 + 31) / 32 * 4 = 12 bytes.
  const std::int64_t rowBytes = ((static_cast<std::int64_t>(width) * bpp + 31) / 32) * 4;
  // INT_MIN is refused because AbsHeight negates the height.
  if (rowBytes > std::numeric_limits<int>::max() || height == std::numeric_limits<int>::min()) {
    throw std::length_error("Bitmap too large");
  }
  PixelWidth = width;
  SignedHeight = height;
  BitsPerPixel = bpp;
  RowBytes = static_cast<int>(rowBytes);
  if (bpp == 16 || bpp == 32) {
    SetChannels(rMask, gMask, bMask);
  } else {
    SetChannels(0, 0, 0);
  }
  const std::size_t size = static_cast<std::size_t>(RowBytes) * static_cast<std::size_t>(AbsHeight());
  // Old pixels survive only when the byte size is unchanged; assign zeroes any new block.
  if (Pixels.size() != size) Pixels.assign(size, 0);
}

void TFastDIB::SetHeader(const TFastDIB& other) { SetHeader(other, other.Width(), other.Height()); }

void TFastDIB::SetHeader(const TFastDIB& other, int width, int height) {
  SetSizeEx(width, height, other.Bpp(), other.Red.Mask, other.Green.Mask, other.Blue.Mask);
  Colors = other.Colors;
}

void TFastDIB::ZeroPixels() { std::fill(Pixels.begin(), Pixels.end(), std::uint8_t{0}); }

// Depth, masks and palette are left as they were.
void TFastDIB::Clear() {
  PixelWidth = 0;
  SignedHeight = 0;
  RowBytes = 0;
  Pixels.clear();
  Pixels.shrink_to_fit();
}

void TFastDIB::SetChannels(std::uint32_t rMask, std::uint32_t gMask, std::uint32_t bMask) {
  Red = ChannelOf(rMask);
  Green = ChannelOf(gMask);
  Blue = ChannelOf(bMask);
}

void TFastDIB::FillColors(int first, int last, TFColor from, TFColor to) {
  // Indices are clamped to 0..255, and a range that is reversed after clamping changes nothing.
  // When span is 0 no division is done. Grading 0..255 from black to white sets entry i to (i, i,
  // i).
  first = std::clamp(first, 0, 255);
  last = std::clamp(last, 0, 255);
  if (last < first) return;
  const int span = last - first;
  auto grade = [span](int a, int b, int i) {
    return static_cast<std::uint8_t>(span == 0 ? a : a + (b - a) * i / span);
  };
  for (int i = 0; i <= span; ++i) {
    Colors[first + i] = {grade(from.b, to.b, i), grade(from.g, to.g, i), grade(from.r, to.r, i), 0};
  }
}

TFColor TFastDIB::PixelColor(int x, int y) const {
  const std::uint8_t* row = PictureRow(y);
  switch (BitsPerPixel) {
    case 8: {
      const TFColorA& c = Colors[row[x]];
      return {c.b, c.g, c.r};
    }
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      return {ReadChannel(v, Blue), ReadChannel(v, Green), ReadChannel(v, Red)};
    }
    case 24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    // All depths other than 8, 16 and 24 are read as 32-bit pixels.
    default: {
      std::uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return {ReadChannel(v, Blue), ReadChannel(v, Green), ReadChannel(v, Red)};
    }
  }
}

void TFastDIB::RowToBGR(int y, std::uint8_t* out) const {
  const std::uint8_t* row = PictureRow(y);
  if (BitsPerPixel == 24) {
    std::memcpy(out, row, static_cast<std::size_t>(PixelWidth) * 3);
    return;
  }
  if (BitsPerPixel == 8) {
    for (int x = 0; x < PixelWidth; ++x, out += 3) {
      const TFColorA& c = Colors[row[x]];
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
    }
    return;
  }
  // 16- and 32-bit rows go through PixelColor pixel by pixel, so PictureRow is looked up again for
  // each pixel.
  for (int x = 0; x < PixelWidth; ++x, out += 3) {
    const TFColor c = PixelColor(x, y);
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
  }
}

void TFastDIB::Draw(TFastDIB& target) const {
  // Each side's row y is taken from its own top, so pictures with opposite row orders are still
  // copied the right way up.
  if (target.Bpp() != BitsPerPixel) return;
  const int rows = std::min(AbsHeight(), target.AbsHeight());
  const std::size_t bytes =
      static_cast<std::size_t>(std::min(PixelWidth, target.Width())) * static_cast<std::size_t>(BitsPerPixel / 8);
  for (int y = 0; y < rows; ++y) std::memcpy(target.PictureRow(y), PictureRow(y), bytes);
}

}  // namespace sentrova::media
