// The Windows bitmap file form of a TFastDIB: headers, palette or masks, and
// the rows in the DIB's own order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "media/BitmapFile.h"
#include "media/FastDIB.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TempFolder.h"

namespace sentrova::media {
namespace {

// Assembles a little-endian value; the top byte is widened before the shift by 24 so that a byte
// of 0x80 or more cannot land in an int's sign bit.
std::uint32_t U32(const core::TBytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
// Reinterprets the same bits as signed, so a top-down height of -3 reads back as -3.
std::int32_t I32(const core::TBytes& bytes, std::size_t at) { return static_cast<std::int32_t>(U32(bytes, at)); }
std::uint16_t U16(const core::TBytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST(BitmapFile, HeadersTablesAndRowsAsTheFormatLaysThemOut) {
  struct Case {
    int bpp;
    int height;
    std::uint32_t table;  // palette or masks, in bytes
    std::uint32_t compression;
  };
  // The cases are 24 bpp bottom-up and top-down, 8 bpp with 256 four-byte palette entries (1024
  // bytes), and 16 and 32 bpp with three four-byte masks (12 bytes) and compression 3 (bit
  // fields).
  for (const Case c : {Case{24, 3, 0, 0}, Case{24, -3, 0, 0}, Case{8, 3, 1024, 0}, Case{16, 3, 12, 3},
                       Case{32, 3, 12, 3}}) {
    TFastDIB dib;
    dib.SetSize(5, c.height, c.bpp);
    if (c.bpp == 8) dib.FillColors(0, 255, {0, 0, 0}, {255, 255, 255});
    // The running pattern wraps modulo 256, so a row written in the wrong place breaks the memcmp
    // below.
    for (std::size_t i = 0; i < dib.SizeImage(); ++i) dib.Bits()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const core::TBytes file = SaveBitmapToBytes(dib);
    // A 14-byte file header and a 40-byte info header come before the table; for 8 bpp the pixels
    // start at 54 + 1024 = 1078.
    const std::uint32_t offset = 14 + 40 + c.table;
    ASSERT_EQ(file.size(), offset + dib.SizeImage()) << c.bpp;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(U32(file, 2), file.size());
    EXPECT_EQ(U32(file, 10), offset);
    EXPECT_EQ(U32(file, 14), 40u);
    EXPECT_EQ(I32(file, 18), 5);
    EXPECT_EQ(I32(file, 22), c.height) << "the row order is the DIB's";
    EXPECT_EQ(U16(file, 26), 1);
    EXPECT_EQ(U16(file, 28), c.bpp);
    EXPECT_EQ(U32(file, 30), c.compression);
    EXPECT_EQ(U32(file, 34), dib.SizeImage());
    if (c.bpp == 8) {
      EXPECT_EQ(U32(file, 46), 256u);
      // Palette entries are blue, green, red, reserved, so +2 is red; a black-to-white ramp gives
      // entry 128 the value 128.
      EXPECT_EQ(file[54 + 4 * 128 + 2], 128) << "palette entry 128, red";
    }
    if (c.bpp == 16) {
      EXPECT_EQ(U32(file, 54), 0xF800u) << "the red mask";
    }
    EXPECT_EQ(std::memcmp(file.data() + offset, dib.Bits(), dib.SizeImage()), 0) << "rows padded to four bytes";
  }
  EXPECT_TRUE(SaveBitmapToBytes(TFastDIB()).empty());
}

TEST(BitmapFile, WritesTheFileButNeverMakesItsFolder) {
  sentrova::testing::TempFolder folder;
  const TFastDIB picture = test::MarkedPicture(4, 2);
  EXPECT_TRUE(SaveBitmapToFile(picture, (folder.Path / "a.bmp").string()));
  // No table, and two rows of 12 bytes, already a multiple of four: 54 + 24 = 78 bytes.
  EXPECT_EQ(std::filesystem::file_size(folder.Path / "a.bmp"), 14u + 40u + 12u * 2u);
  EXPECT_FALSE(SaveBitmapToFile(picture, (folder.Path / "missing" / "a.bmp").string()));
  EXPECT_FALSE(SaveBitmapToFile(TFastDIB(), (folder.Path / "b.bmp").string()));
}

}  // namespace
}  // namespace sentrova::media
