#pragma once
// NVIDIA's management library (NVML), bound by name: the GPU figures the GPU
// load manager samples. On this system the library is libnvidia-ml.so.1,
// which NVIDIA's driver installs; it is looked for in the program folder, then
// on the system's search path. Without it (no NVIDIA driver, as on most
// hosts) every query answers qrErrorOpeningLibrary and nothing else happens.
// The library stays bound only when it has nvmlInit and nvmlShutdown.
//
// Threads: binding and unbinding on the main thread at start and stop; a
// TNVMLQuery may be used from any thread (NVML's calls are thread-safe), one
// call at a time per query.

#include <cstdint>
#include <vector>

#include "media/CodecLibraries.h"

namespace sentrova::media {

inline constexpr const char* kNVMLLibraryFile = "libnvidia-ml.so.1";

enum class TNVMLQueryResult : std::uint8_t { qrOK, qrErrorOpeningLibrary, qrErrorNoNVidiaGPUFound, qrErrorUnknown };

struct TNVMLUsageData {
  std::int32_t ProcessorUsage = 0;  // per cent
  std::int32_t MemoryUsage = 0;     // per cent
  std::int32_t DecoderUsage = 0;    // per cent
  std::int64_t TotalMemory = 0;     // bytes
  std::int64_t FreeMemory = 0;
  std::int64_t UsedMemory = 0;
};

struct TNVMLData {
  std::vector<TNVMLUsageData> GPUs;
  void Clear() {
    for (TNVMLUsageData& gpu : GPUs) gpu = TNVMLUsageData();
  }
};

// Start-up and shutdown routines of the binding (the shutdown unloads
// without calling nvmlShutdown: each query shuts down what it initialised).
void BindNVML();
void UnbindNVML();
bool IsNVMLLoaded();

class TNVMLQuery {
public:
  // Initialises NVML and counts the GPUs when the library is bound.
  TNVMLQuery();
  // nvmlShutdown when initialised.
  ~TNVMLQuery();
  TNVMLQuery(const TNVMLQuery&) = delete;
  TNVMLQuery& operator=(const TNVMLQuery&) = delete;

  // One element per GPU, filled in index order; the first failing call stops
  // the walk with qrErrorUnknown. A GPU that reports no total memory counts
  // as full (100 per cent), so that no codec is placed on it.
  TNVMLQueryResult GetUsage(TNVMLData& data);

  bool FInitialized = false;
  std::uint32_t FGPUCount = 0;
};

}  // namespace sentrova::media
