#pragma once
// Process-wide decoder options. The GPU options keep their start values unless
// a host sets them before decoders are created; decoders only read them. Any
// thread may read or set them.

#include <atomic>
#include <cstdint>

namespace sentrova::media {

struct TDecoderOptions {
  std::atomic<bool> QuickSyncEnabled{false};
  std::atomic<bool> QuickSyncH264Enabled{true};
  std::atomic<bool> QuickSyncH265Enabled{true};
  std::atomic<bool> CudaEnabled{false};
  std::atomic<bool> CudaH264Enabled{true};
  std::atomic<bool> CudaH265Enabled{true};
  // The largest picture, in pixels, that an image decoder accepts. Images
  // arrive from outside: the size is checked from the header before any pixel
  // memory is allocated. The default takes a 48-megapixel camera picture.
  std::atomic<std::uint64_t> MaxImagePixels{kDefaultMaxImagePixels};

  static constexpr std::uint64_t kDefaultMaxImagePixels = 50'000'000;
};

TDecoderOptions& DecoderOptions();

}  // namespace sentrova::media
