// A stand-in for NVIDIA's management library, for the tests of the NVML
// binding and the GPU load manager on machines without an NVIDIA GPU. Its
// GPUs are what the environment variable FAKE_NVML_GPUS says, read at every
// call: one "used/total:decoder:gpu" group per GPU, separated by ";" (memory
// in bytes, the rest in per cent); an empty value gives no GPU. The entry
// named by FAKE_NVML_FAIL (for example "nvmlDeviceGetMemoryInfo") answers 999.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Gpu {
  unsigned long long Used = 0, Total = 0;
  unsigned int Decoder = 0, Processor = 0;
};

std::vector<Gpu> Gpus() {
  std::vector<Gpu> gpus;
  const char* text = std::getenv("FAKE_NVML_GPUS");
  if (text == nullptr) return gpus;
  std::string all = text;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string group = all.substr(start, end - start);
    Gpu gpu;
    if (std::sscanf(group.c_str(), "%llu/%llu:%u:%u", &gpu.Used, &gpu.Total, &gpu.Decoder, &gpu.Processor) >= 3) {
      gpus.push_back(gpu);
    }
    start = end + 1;
  }
  return gpus;
}

bool Fails(const char* entry) {
  const char* failing = std::getenv("FAKE_NVML_FAIL");
  return failing != nullptr && std::strcmp(failing, entry) == 0;
}

struct Utilization {
  unsigned int Gpu, Memory;
};
struct Memory {
  unsigned long long Total, Free, Used;
};

}  // namespace

EXPORT int nvmlInit() { return Fails("nvmlInit") ? 999 : 0; }
EXPORT int nvmlShutdown() { return 0; }
EXPORT int nvmlDeviceGetCount(unsigned int* count) {
  *count = static_cast<unsigned int>(Gpus().size());
  return Fails("nvmlDeviceGetCount") ? 999 : 0;
}
EXPORT int nvmlDeviceGetHandleByIndex(unsigned int index, void** device) {
  *device = reinterpret_cast<void*>(static_cast<std::size_t>(index) + 1);
  return Fails("nvmlDeviceGetHandleByIndex") ? 999 : 0;
}
EXPORT int nvmlDeviceGetUtilizationRates(void* device, Utilization* utilization) {
  const auto gpus = Gpus();
  const std::size_t i = reinterpret_cast<std::size_t>(device) - 1;
  if (i >= gpus.size() || Fails("nvmlDeviceGetUtilizationRates")) return 999;
  utilization->Gpu = gpus[i].Processor;
  utilization->Memory = 0;
  return 0;
}
EXPORT int nvmlDeviceGetMemoryInfo(void* device, Memory* memory) {
  const auto gpus = Gpus();
  const std::size_t i = reinterpret_cast<std::size_t>(device) - 1;
  if (i >= gpus.size() || Fails("nvmlDeviceGetMemoryInfo")) return 999;
  memory->Total = gpus[i].Total;
  memory->Used = gpus[i].Used;
  memory->Free = gpus[i].Total - gpus[i].Used;
  return 0;
}
EXPORT int nvmlDeviceGetDecoderUtilization(void* device, unsigned int* utilization, unsigned int* period) {
  const auto gpus = Gpus();
  const std::size_t i = reinterpret_cast<std::size_t>(device) - 1;
  if (i >= gpus.size() || Fails("nvmlDeviceGetDecoderUtilization")) return 999;
  *utilization = gpus[i].Decoder;
  *period = 167000;
  return 0;
}
EXPORT int nvmlDeviceGetTemperature(void*, int, unsigned int* value) { *value = 40; return 0; }
EXPORT int nvmlDeviceGetClockInfo(void*, int, unsigned int* value) { *value = 1000; return 0; }
EXPORT int nvmlDeviceGetFanSpeed(void*, unsigned int* value) { *value = 30; return 0; }
