#pragma once
// TFastDIB: the device-independent bitmap that every decoder, filter and image
// routine of the media library works on. It stands in for both the bitmap
// library's DIB and the class library's bitmap (TBitmap below is the same type).
//
// Layout as in a Windows DIB section:
// - Width pixels per row; Height is signed: positive for a bottom-up picture
//   (memory row 0 is the bottom row of the picture), negative for a top-down one.
// - Bpp is 8, 16, 24 or 32. Rows are BWidth bytes apart: the pixel bytes rounded
//   up to a multiple of 4; Gap is that padding.
// - 8-bit pixels index the 256-entry palette Colors. 16- and 32-bit pixels are
//   read through the channel masks (RMask, GMask, BMask); 24-bit pixels are the
//   bytes blue, green, red; 32-bit ones blue, green, red and an unused byte.
// - Scanlines[i] is memory row i (Bits + i * BWidth), whatever the row order:
//   the routines that turn or weave pictures work in memory order and let the
//   sign of Height say which way up the result is.
//
// A DIB owns its pixels. It belongs to one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/PixelMemory.h"

namespace sentrova::media {

// One palette entry, in the byte order of the platform's RGBQUAD.
struct TFColorA {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  std::uint8_t a = 0;
  bool operator==(const TFColorA&) const = default;
};

// One colour without alpha, as 24-bit pixels hold it.
struct TFColor {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  bool operator==(const TFColor&) const = default;
};

// One channel of a 16- or 32-bit pixel: its mask, the shift that brings it down
// to bit 0, and its width in bits.
struct TFChannel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
};

class TFastDIB {
public:
  TFastDIB() = default;
  TFastDIB(const TFastDIB&) = default;
  TFastDIB& operator=(const TFastDIB&) = default;
  TFastDIB(TFastDIB&&) noexcept = default;
  TFastDIB& operator=(TFastDIB&&) noexcept = default;

  // Sizes the picture. bpp must be 8, 16, 24 or 32 (std::invalid_argument
  // otherwise; a row beyond 2 GiB is std::length_error); a width or height of
  // 0 gives an empty picture of that depth.
  // 16-bit pictures get the 5-6-5 masks, 32-bit ones 8-8-8. The pixel memory is
  // kept, not cleared, when the byte size stays the same, so a decoder writing
  // frame after frame of one size allocates once; new memory is zeroed. The
  // palette is kept.
  void SetSize(int width, int height, int bpp);
  // SetSize with the given channel masks (16 and 32 bits only; ignored otherwise).
  void SetSizeEx(int width, int height, int bpp, std::uint32_t rMask, std::uint32_t gMask, std::uint32_t bMask);
  // Takes another DIB's header (size, depth, masks, palette) and sizes the
  // pixel memory for it, without copying its pixels.
  void SetHeader(const TFastDIB& other);
  void SetHeader(const TFastDIB& other, int width, int height);
  // Flips the row order that the header announces without moving any row.
  void NegateHeight() { SignedHeight = -SignedHeight; }
  // Sets every pixel byte, padding included, to 0.
  void ZeroPixels();
  void Clear();

  int Width() const { return PixelWidth; }
  int Height() const { return SignedHeight; }
  int AbsHeight() const { return SignedHeight < 0 ? -SignedHeight : SignedHeight; }
  bool TopDown() const { return SignedHeight < 0; }
  int Bpp() const { return BitsPerPixel; }
  int BWidth() const { return RowBytes; }
  // The padding bytes at the end of each row.
  int Gap() const { return RowBytes - PixelBytesPerRow(); }
  int PixelBytesPerRow() const { return PixelWidth * (BitsPerPixel / 8); }
  std::size_t SizeImage() const { return Pixels.size(); }
  bool Empty() const { return PixelWidth == 0 || SignedHeight == 0; }

  std::uint8_t* Bits() { return Pixels.data(); }
  const std::uint8_t* Bits() const { return Pixels.data(); }
  std::uint8_t* Scanlines(int memoryRow) { return Pixels.data() + static_cast<std::size_t>(memoryRow) * RowBytes; }
  const std::uint8_t* Scanlines(int memoryRow) const {
    return Pixels.data() + static_cast<std::size_t>(memoryRow) * RowBytes;
  }
  // Row y of the picture counted from its top, whichever the row order.
  std::uint8_t* PictureRow(int y) { return Scanlines(TopDown() ? y : AbsHeight() - 1 - y); }
  const std::uint8_t* PictureRow(int y) const { return Scanlines(TopDown() ? y : AbsHeight() - 1 - y); }

  std::array<TFColorA, 256> Colors{};
  TFChannel RChannel() const { return Red; }
  TFChannel GChannel() const { return Green; }
  TFChannel BChannel() const { return Blue; }

  // Grades palette entries first..last linearly from one colour to the other
  // (each channel start + (end - start) * (i - first) / (last - first)).
  void FillColors(int first, int last, TFColor from, TFColor to);
  // The colour of picture pixel (x, y), y from the top, read through the
  // palette or the masks. For tests and slow paths only.
  TFColor PixelColor(int x, int y) const;
  // One picture row (y from the top) as bytes blue, green, red: what the
  // encoder and the depth conversions read. out holds Width * 3 bytes.
  void RowToBGR(int y, std::uint8_t* out) const;
  // Draws this picture onto target at (0, 0), as drawing onto a device
  // context does: the overlap of the two is copied the right way up. The two
  // must have the same depth; otherwise nothing is drawn.
  void Draw(TFastDIB& target) const;

private:
  void SetChannels(std::uint32_t rMask, std::uint32_t gMask, std::uint32_t bMask);

  int PixelWidth = 0;
  int SignedHeight = 0;
  int BitsPerPixel = 24;
  int RowBytes = 0;
  TFChannel Red, Green, Blue;
  // Picture-sized blocks come from and go back to the pixel store
  // (media/PixelMemory.h), so pictures of a size seen before take no fresh memory.
  std::vector<std::uint8_t, TPixelAllocator<std::uint8_t>> Pixels;
};

// The class library's bitmap: here the same type. Its pixel format is its Bpp.
using TBitmap = TFastDIB;

// Widens a channel value of `bits` bits to 8 bits by repeating its high bits
// (5 bits: x shl 3 or x shr 2; 6 bits: x shl 2 or x shr 4; 4 bits: x or x shl 4).
std::uint8_t ExpandChannel(std::uint32_t value, int bits);

}  // namespace sentrova::media
