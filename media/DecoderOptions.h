#pragma once
// Process-wide decoder options. The GPU options keep their start values unless
// a host sets them before decoders are created; decoders only read them. Any
// thread may read or set them.
//
// QuickSync and CUDA decoders are switched on only by QuickSyncEnabled and
// CudaEnabled, which nothing in the system sets. The GPU load manager reads
// CudaLoadBalancing (whether decoder use counts and relief runs) and the two
// per-cent thresholds; CudaLatencyMode and FFMPEGThreadCount go to the FFmpeg
// codecs and decide the latency the FFmpeg decoders report.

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
  std::atomic<bool> CudaLoadBalancing{true};
  std::atomic<int> CudaMaxDecoderUsage{80};  // per cent
  std::atomic<int> CudaMaxMemoryUsage{80};   // per cent
  std::atomic<bool> CudaLatencyMode{false};
  std::atomic<int> FFMPEGThreadCount{1};
  // The largest picture, in pixels, that an image decoder accepts. Images
  // arrive from outside: the size is checked from the header before any pixel
  // memory is allocated. The default takes a 48-megapixel camera picture.
  std::atomic<std::uint64_t> MaxImagePixels{kDefaultMaxImagePixels};

  static constexpr std::uint64_t kDefaultMaxImagePixels = 50'000'000;
};

TDecoderOptions& DecoderOptions();

}  // namespace sentrova::media
