#pragma once
// Pictures and JPEG fixtures for the media tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Bytes.h"
#include "media/FastDIB.h"
#include "platform/Registry.h"

namespace sentrova::media::test {

// A colour that tells every pixel of a small picture apart.
inline TFColor MarkerColor(int x, int y) {
  return {static_cast<std::uint8_t>(x * 7 + 1), static_cast<std::uint8_t>(y * 11 + 3),
          static_cast<std::uint8_t>((x + y) * 5 + 9)};
}

// A picture of width x |height| at 24 or 32 bits whose pixel (x, y), y from
// the top, is MarkerColor(x, y).
TFastDIB MarkedPicture(int width, int height, int bpp = 24);
// Sets picture pixel (x, y), y from the top, through the bytes blue, green, red.
void SetPixel(TFastDIB& dib, int x, int y, TFColor color);

// A smooth colour picture (gradients), which JPEG keeps close.
TFastDIB GradientPicture(int width, int height);

struct TJPEGFixture {
  int Components = 3;        // 1: grey, 3: colour
  bool Progressive = false;  // the library's standard progression
  bool ManyScans = false;    // progressive, one scan per coefficient and component
  int Quality = 90;
};
// Encodes the picture (24-bit) with libjpeg-turbo directly.
core::TBytes EncodeFixture(const TFastDIB& picture, const TJPEGFixture& fixture);

// Largest difference of any channel between two pictures of the same size,
// compared the right way up.
int MaxChannelDifference(const TFastDIB& a, const TFastDIB& b);

// An in-memory registry for the test's lifetime.
struct TTestRegistry {
  TTestRegistry();
  std::shared_ptr<platform::MemoryRegistryStore> Store;
  platform::ScopedRegistryStore Scope;
  void SetCodecSwitch(const char* name, bool on);
};

}  // namespace sentrova::media::test
