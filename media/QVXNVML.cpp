/*
 * Binds NVML's shared library by name and reads per-GPU figures through entries looked up on each
 * call. A TNVMLQuery initialises NVML in its constructor and counts the GPUs, setting FInitialized
 * only when both succeed, and its destructor then calls nvmlShutdown to balance that. GetUsage
 * asks each device in turn for utilisation, memory and decoder load. The binding is one file-scope
 * object shared by every query.
 */
#include "media/QVXNVML.h"

#include <cmath>

namespace sentrova::media {

namespace {

// NVML's records, as its C interface lays them out.
struct TNvmlUtilization {
  unsigned int Gpu;
  unsigned int Memory;
};
struct TNvmlMemory {
  unsigned long long Total;
  unsigned long long Free;
  unsigned long long Used;
};
using TNvmlDevice = void*;

extern "C" {
using TNvmlInitProc = int (*)();
using TNvmlGetCountProc = int (*)(unsigned int* count);
using TNvmlGetHandleProc = int (*)(unsigned int index, TNvmlDevice* device);
using TNvmlUtilizationProc = int (*)(TNvmlDevice device, TNvmlUtilization* utilization);
using TNvmlMemoryProc = int (*)(TNvmlDevice device, TNvmlMemory* memory);
using TNvmlDecoderProc = int (*)(TNvmlDevice device, unsigned int* utilization, unsigned int* samplingPeriodUs);
}

TLibraryBinding binding;

template <class F>
F Entry(const char* name) {
  // Casts the looked-up address to the C signature; callers test the result for null before
  // calling it.
  return reinterpret_cast<F>(binding.Entry(name));
}

}  // namespace

void BindNVML() {
  if (binding.Loaded()) return;
  BindLibraryFile(binding, "nvml.dll", kNVMLLibraryFile, false,
                  {"nvmlInit", "nvmlShutdown", "nvmlDeviceGetCount", "nvmlDeviceGetHandleByIndex",
                   "nvmlDeviceGetUtilizationRates", "nvmlDeviceGetMemoryInfo", "nvmlDeviceGetTemperature",
                   "nvmlDeviceGetClockInfo", "nvmlDeviceGetFanSpeed", "nvmlDeviceGetDecoderUtilization"},
                  {TVersionGate::vgEntries, 0, 0, {"nvmlInit", "nvmlShutdown"}});
}

void UnbindNVML() { UnbindLibrary(binding); }

bool IsNVMLLoaded() { return binding.Loaded(); }

TNVMLQuery::TNVMLQuery() {
  const auto init = Entry<TNvmlInitProc>("nvmlInit");
  // On failure FInitialized stays false, so neither GetUsage nor the destructor touches NVML
  // afterwards.
  if (init == nullptr || init() != 0) return;
  const auto getCount = Entry<TNvmlGetCountProc>("nvmlDeviceGetCount");
  unsigned int count = 0;
  if (getCount == nullptr || getCount(&count) != 0) {
    // Balances the successful nvmlInit here, because the destructor skips shutdown while
    // FInitialized is false.
    Entry<TNvmlInitProc>("nvmlShutdown")();
    return;
  }
  FGPUCount = count;
  FInitialized = true;
}

TNVMLQuery::~TNVMLQuery() {
  if (!FInitialized) return;
  const auto shutdown = Entry<TNvmlInitProc>("nvmlShutdown");
  if (shutdown) shutdown();
}

TNVMLQueryResult TNVMLQuery::GetUsage(TNVMLData& data) {
  // Loaded is checked again because the library may have been unbound after this query was
  // constructed.
  if (!FInitialized || !binding.Loaded()) return TNVMLQueryResult::qrErrorOpeningLibrary;
  if (FGPUCount == 0) return TNVMLQueryResult::qrErrorNoNVidiaGPUFound;
  const auto getHandle = Entry<TNvmlGetHandleProc>("nvmlDeviceGetHandleByIndex");
  const auto getUtilization = Entry<TNvmlUtilizationProc>("nvmlDeviceGetUtilizationRates");
  const auto getMemory = Entry<TNvmlMemoryProc>("nvmlDeviceGetMemoryInfo");
  const auto getDecoder = Entry<TNvmlDecoderProc>("nvmlDeviceGetDecoderUtilization");
  // Resets every element to zero, so a walk stopped early leaves the GPUs before the failure
  // filled and the rest zeroed.
  data.GPUs.assign(FGPUCount, TNVMLUsageData());
  for (std::uint32_t i = 0; i < FGPUCount; ++i) {
    TNVMLUsageData& gpu = data.GPUs[i];
    TNvmlDevice device = nullptr;
    if (getHandle == nullptr || getHandle(i, &device) != 0) return TNVMLQueryResult::qrErrorUnknown;
    TNvmlUtilization utilization{};
    if (getUtilization == nullptr || getUtilization(device, &utilization) != 0) return TNVMLQueryResult::qrErrorUnknown;
    gpu.ProcessorUsage = static_cast<std::int32_t>(utilization.Gpu);
    TNvmlMemory memory{};
    if (getMemory == nullptr || getMemory(device, &memory) != 0) return TNVMLQueryResult::qrErrorUnknown;
    gpu.TotalMemory = static_cast<std::int64_t>(memory.Total);
    gpu.FreeMemory = static_cast<std::int64_t>(memory.Free);
    gpu.UsedMemory = static_cast<std::int64_t>(memory.Used);
    unsigned int decoder = 0;
    unsigned int period = 0;
    if (getDecoder == nullptr || getDecoder(device, &decoder, &period) != 0) return TNVMLQueryResult::qrErrorUnknown;
    // MemoryUsage below is Used * 100 / Total rounded to nearest even; for example, 1 GiB used of
    // 8 GiB gives 12.5, which becomes 12.
    gpu.DecoderUsage = static_cast<std::int32_t>(decoder);
    // Rounded half to even, as the platform rounds.
    gpu.MemoryUsage = memory.Total == 0
                          ? 100
                          : static_cast<std::int32_t>(std::nearbyint(static_cast<double>(memory.Used) * 100.0 /
                                                                     static_cast<double>(memory.Total)));
  }
  // Reached only when every GPU answered all four calls.
  return TNVMLQueryResult::qrOK;
}

}  // namespace sentrova::media
