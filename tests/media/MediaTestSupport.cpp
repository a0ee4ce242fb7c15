/*
 * Builds the pictures and JPEG byte streams that the media tests compare against. MarkedPicture
 * and GradientPicture fill a TFastDIB through SetPixel, EncodeFixture compresses such a picture
 * with libjpeg into a byte vector, and MaxChannelDifference measures how far a decoded picture
 * strays from its source. TTestRegistry pairs a memory registry store with a scope built from it,
 * so a test can write codec switches into that store.
 */
#include "MediaTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

#include "media/VideoDecoding.h"

namespace sentrova::media::test {

TFastDIB MarkedPicture(int width, int height, int bpp) {
  TFastDIB dib;
  dib.SetSize(width, height, bpp);
  // Rows are counted with AbsHeight() and columns with the width argument; each pixel gets its own
  // MarkerColor.
  for (int y = 0; y < dib.AbsHeight(); ++y) {
    for (int x = 0; x < width; ++x) SetPixel(dib, x, y, MarkerColor(x, y));
  }
  return dib;
}

void SetPixel(TFastDIB& dib, int x, int y, TFColor color) {
  // The byte offset is x times the bytes per pixel: x = 2 lands at byte 6 at 24 bpp and at byte 8
  // at 32 bpp. Only three bytes are written, so at 32 bpp the fourth byte keeps whatever SetSize
  // left there.
  std::uint8_t* p = dib.PictureRow(y) + x * (dib.Bpp() / 8);
  p[0] = color.b;
  p[1] = color.g;
  p[2] = color.r;
}

TFastDIB GradientPicture(int width, int height) {
  TFastDIB dib;
  dib.SetSize(width, height, 24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each channel scales its coordinate to 0..255. With width 5, x = 4 gives 255 and x = 2
      // gives 510 / 4 = 127. std::max(1, ...) keeps a one-pixel side from dividing by zero, and
      // that side then stays 0.
      SetPixel(dib, x, y,
               {static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)),
                static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1)),
                static_cast<std::uint8_t>(128)});
    }
  }
  return dib;
}

core::TBytes EncodeFixture(const TFastDIB& picture, const TJPEGFixture& fixture) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // libjpeg's standard error manager handles any encoder error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // The library allocates and grows `out` and sets `outSize` as it writes. The buffer is copied at
  // the end and then released with std::free.
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(picture.Width());
  cinfo.image_height = static_cast<JDIMENSION>(picture.AbsHeight());
  cinfo.input_components = 3;
  // JCS_EXT_BGR, a libjpeg-turbo extension, reads each row as blue, green, red, the byte order
  // that SetPixel writes.
  cinfo.in_color_space = JCS_EXT_BGR;
  // jpeg_set_defaults picks its settings from in_color_space, so the input description must be set
  // first. The colour space and quality are then set on top of those defaults.
  jpeg_set_defaults(&cinfo);
  // Grey output drops num_components to 1, and the ManyScans script below reads that count.
  if (fixture.Components == 1) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  jpeg_set_quality(&cinfo, fixture.Quality, TRUE);
  std::vector<jpeg_scan_info> scans;
  // The script has one DC scan covering every component, then one scan per component for each AC
  // coefficient 1 to 63. Colour gives 1 + 3 * 63 = 190 scans and grey gives 64. `scans` stays
  // alive until the function returns, which it must, because cinfo.scan_info points into it
  // through compression.
  if (fixture.ManyScans) {
    const int components = cinfo.num_components;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) dc.component_index[c] = c;
    dc.Ss = 0;
    dc.Se = 0;
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) {
      for (int k = 1; k < 64; ++k) {
        jpeg_scan_info ac{};
        ac.comps_in_scan = 1;
        ac.component_index[0] = c;
        ac.Ss = k;
        ac.Se = k;
        scans.push_back(ac);
      }
    }
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
  } else if (fixture.Progressive) {
    jpeg_simple_progression(&cinfo);
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Rows are fed top first, one per call. libjpeg's row type is non-const, hence the const_cast,
  // though the encoder only reads the row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.PictureRow(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before the compressor and its buffer are released.
  core::TBytes bytes(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

int MaxChannelDifference(const TFastDIB& a, const TFastDIB& b) {
  // Different sizes throw std::logic_error. Identical pictures give 0. Pixels (10, 20, 30) and
  // (12, 15, 30) give 5.
  if (a.Width() != b.Width() || a.AbsHeight() != b.AbsHeight()) throw std::logic_error("sizes differ");
  int worst = 0;
  for (int y = 0; y < a.AbsHeight(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const TFColor p = a.PixelColor(x, y);
      const TFColor q = b.PixelColor(x, y);
      worst = std::max({worst, std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r)});
    }
  }
  return worst;
}

TTestRegistry::TTestRegistry()
    : Store(std::make_shared<platform::MemoryRegistryStore>()), Scope(Store) {}

void TTestRegistry::SetCodecSwitch(const char* name, bool on) {
  // The switch is stored as a DWORD of 1 or 0 under LocalMachine, for names such as
  // VideoDecoder_JPEG_Native_Activated.
  Store->WriteValue(platform::RegistryHive::LocalMachine, kCodecsRegistryKey, name,
                    platform::RegistryValue::FromDWord(on ? 1 : 0));
}

}  // namespace sentrova::media::test
