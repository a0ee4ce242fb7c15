/*
 * Turns a TFastDIB into the bytes of a BMP file and writes them out. SaveBitmapToBytes sizes the
 * colour table and the pixel block, refuses anything whose total passes 32 bits, then emits both
 * headers least significant byte first through Put16 and Put32, followed by the palette or masks
 * and the rows copied from Bits(). SaveBitmapToFile only hands those bytes to the platform's file
 * replacement.
 */
#include "media/BitmapFile.h"

#include <cstdint>
#include <string_view>

#include "platform/IniFile.h"

namespace sentrova::media {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBiRGB = 0;
constexpr std::uint32_t kBiBitfields = 3;

void Put16(core::TBytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Least significant byte first, as every BMP field is stored: 0x00000436 becomes 36 04 00 00.
void Put32(core::TBytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

core::TBytes SaveBitmapToBytes(const TFastDIB& bitmap) {
  if (bitmap.Empty()) return {};
  const int bpp = bitmap.Bpp();
  const bool paletted = bpp == 8;
  const bool masked = bpp == 16 || bpp == 32;
  // 8 bpp gives 256 four-byte entries, 1024 bytes; 16 or 32 bpp gives three masks, 12 bytes; other
  // depths have no table. So 24 bpp pixels start at 14 + 40 = 54 and 8 bpp pixels at 14 + 40 +
  // 1024 = 1078.
  const std::uint32_t tableSize = paletted ? 256u * 4u : (masked ? 3u * 4u : 0u);
  // Computed in 64 bits so that a huge DIB cannot wrap before the limit test below.
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(bitmap.BWidth()) * bitmap.AbsHeight();
  const std::uint64_t offset = kFileHeaderSize + kInfoHeaderSize + tableSize;
  const std::uint64_t fileSize = offset + pixelBytes;
  if (fileSize > 0xFFFFFFFFull) return {};  // the format's sizes are 32 bits

  core::TBytes out;
  out.reserve(static_cast<std::size_t>(fileSize));
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<std::uint32_t>(fileSize));
  Put32(out, 0);  // reserved
  Put32(out, static_cast<std::uint32_t>(offset));
  // BITMAPINFOHEADER
  Put32(out, kInfoHeaderSize);
  Put32(out, static_cast<std::uint32_t>(bitmap.Width()));
  // Going through int32 keeps the two's-complement pattern of a negative (top-down) height.
  Put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(bitmap.Height())));
  Put16(out, 1);  // planes
  Put16(out, static_cast<std::uint16_t>(bpp));
  Put32(out, masked ? kBiBitfields : kBiRGB);
  Put32(out, static_cast<std::uint32_t>(pixelBytes));
  Put32(out, 0);  // horizontal resolution: none given
  Put32(out, 0);  // vertical resolution
  Put32(out, paletted ? 256 : 0);  // colours used
  Put32(out, 0);                   // important colours: all
  if (paletted) {
    // Each entry is written blue, green, red, then a zero byte, the order the file format keeps.
    for (const TFColorA& entry : bitmap.Colors) {
      out.push_back(entry.b);
      out.push_back(entry.g);
      out.push_back(entry.r);
      out.push_back(0);
    }
  } else if (masked) {
    Put32(out, bitmap.RChannel().Mask);
    Put32(out, bitmap.GChannel().Mask);
    Put32(out, bitmap.BChannel().Mask);
  }
  out.insert(out.end(), bitmap.Bits(), bitmap.Bits() + pixelBytes);
  return out;
}

bool SaveBitmapToFile(const TFastDIB& bitmap, const std::string& fileName, unsigned mode) {
  const core::TBytes bytes = SaveBitmapToBytes(bitmap);
  // Empty means an empty picture or one too large for 32-bit sizes.
  if (bytes.empty()) return false;
  return platform::ReplaceFileContents(
      fileName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode,
      /*followLink=*/false);
}

}  // namespace sentrova::media
