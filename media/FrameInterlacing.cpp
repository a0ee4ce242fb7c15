/*
 * Weaves a bitmap's top-half and bottom-half fields into alternating rows inside the reusable
 * Buffer, then draws the woven picture back onto the same bitmap.
 */
#include "media/FrameInterlacing.h"

#include <cstring>

namespace sentrova::media {

void TFrameInterlacing::Interlace(TFastDIB& bitmap) {
  if (Buffer.Height() != bitmap.Height() || Buffer.Width() != bitmap.Width() || Buffer.Bpp() != bitmap.Bpp()) {
    Buffer.SetHeader(bitmap);
  }
  const int rows = bitmap.AbsHeight();
  const int half = rows / 2;
  const auto bytes = static_cast<std::size_t>(bitmap.PixelBytesPerRow());
  for (int r = 0; r < rows; ++r) {
    // For 6 rows the sources are 0, 3, 1, 4, 2, 5.
    const int line = (r % 2 == 0) ? r / 2 : half + (r - 1) / 2;
    std::memcpy(Buffer.Scanlines(r), bitmap.Scanlines(line), bytes);
  }
  Buffer.Draw(bitmap);
}

}  // namespace sentrova::media
