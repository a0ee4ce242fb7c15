// The GPU load manager with the NVML stand-in of tests/media/fakes (this
// machine has no NVIDIA GPU): GPU choice and refusal, the five-sample
// averages, relief of the least demanding decoder, and the road without
// NVML, where every decoder stays on the CPU.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "MediaTestSupport.h"
#include "media/DecoderOptions.h"
#include "media/QVXNVML.h"
#include "media/VideoDecoderFFMPEG.h"
#include "media/VideoDecoderH264Cuda.h"
#include "media/VideoDecoderH264FFMPEG.h"
#include "platform/ProgramFolder.h"
#include "platform/TickCount.h"
#include "tests/support/TempFolder.h"

namespace sentrova::media {
namespace {

namespace fs = std::filesystem;

// NVML from the stand-in, with the GPUs of FAKE_NVML_GPUS.
class FakeGPUs {
public:
  explicit FakeGPUs(const std::string& gpus) {
    platform::SetProgramFolder(Folder.Path.string());
    fs::copy_file(fs::path(MEDIA_FAKES_DIR) / "fake_nvml.so", Folder.Path / kNVMLLibraryFile);
    Set(gpus);
    BindNVML();
  }
  ~FakeGPUs() {
    UnbindNVML();
    ::unsetenv("FAKE_NVML_GPUS");
    ::unsetenv("FAKE_NVML_FAIL");
    platform::ResetProgramFolder();
  }
  void Set(const std::string& gpus) { ::setenv("FAKE_NVML_GPUS", gpus.c_str(), 1); }

private:
  test::TTestRegistry Registry;
  testing::TempFolder Folder;
};

// "used/total:decoder:gpu" for one GPU at the given per cents.
std::string Gpu(int memoryPercent, int decoderPercent) {
  return std::to_string(memoryPercent) + "/100:" + std::to_string(decoderPercent) + ":50";
}

// Whether a thread of this process carries the name (a thread names itself
// when it starts: waited for up to two seconds).
bool ThreadNamed(const std::string& name, bool expected = true) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    bool found = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      std::getline(comm, line);
      found = found || line == name;
    }
    if (found == expected) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !expected;
}

void Sample(TVideoDecoderFFMPEGCudaManager& manager, int times) {
  for (int i = 0; i < times; ++i) manager.SampleUsage();
}

TEST(CudaManager, AveragesOfFiveSamples) {
  TAverageGPUsUsage usage;
  for (int i = 0; i < 3; ++i) usage.Add(0, 100);
  EXPECT_EQ(usage.GetMean(0), 60);  // the two samples not yet written count as 0
  usage.Add(0, 100);
  usage.Add(0, 0);
  EXPECT_EQ(usage.GetMean(0), 80);
  usage.Add(0, 100);  // replaces the first sample
  EXPECT_EQ(usage.GetMean(0), 80);
  for (int i = 0; i < 5; ++i) usage.Add(0, 100);
  EXPECT_EQ(usage.GetMean(0), 100);
  usage.Add(2, 50);
  ASSERT_EQ(usage.GPUs.size(), 3u);
  EXPECT_EQ(usage.GetMean(1), 0);
  EXPECT_EQ(usage.GetMean(2), 10);
  EXPECT_EQ(usage.GetMean(7), 0);
  EXPECT_EQ(usage.GetMean(-1), 0);
}

TEST(CudaManager, GPUChoiceAndRefusal) {
  FakeGPUs gpus(Gpu(85, 0));
  TVideoDecoderFFMPEGCudaManager manager(false);
  int gpu = -1;
  EXPECT_FALSE(manager.CanCreateOnGPU(gpu));  // 85 % memory
  gpus.Set(Gpu(79, 79));
  Sample(manager, 5);
  EXPECT_EQ(manager.MeanDecoderUsage(0), 79);
  EXPECT_TRUE(manager.CanCreateOnGPU(gpu));
  EXPECT_EQ(gpu, 0);
  gpus.Set(Gpu(80, 79));
  EXPECT_FALSE(manager.CanCreateOnGPU(gpu));  // 80 % memory
  gpus.Set(Gpu(79, 80));
  Sample(manager, 5);
  EXPECT_FALSE(manager.CanCreateOnGPU(gpu));  // a decoder mean of 80
  DecoderOptions().CudaLoadBalancing = false;
  EXPECT_TRUE(manager.CanCreateOnGPU(gpu));  // the decoder use counts only with balancing
  DecoderOptions().CudaLoadBalancing = true;
}

TEST(CudaManager, LeastUsedGPU) {
  FakeGPUs gpus(Gpu(40, 40) + ";" + Gpu(40, 40));
  TVideoDecoderFFMPEGCudaManager manager(false);
  Sample(manager, 5);
  TNVMLData data;
  ASSERT_TRUE(manager.QueryUsage(data));
  EXPECT_EQ(manager.GetGPUScore(data.GPUs, 0), 40);
  EXPECT_EQ(manager.GetLeastUsedGPUIndex(data.GPUs), 0);  // ties keep the lower index
  EXPECT_EQ(manager.GetGPUScore(data.GPUs, 5), 100);

  // The GPU count is read when the manager's query is made.
  gpus.Set(Gpu(40, 40) + ";" + Gpu(10, 30) + ";" + Gpu(10, 30));
  TVideoDecoderFFMPEGCudaManager second(false);
  Sample(second, 5);
  ASSERT_TRUE(second.QueryUsage(data));
  EXPECT_EQ(second.GetGPUScore(data.GPUs, 1), 20);
  EXPECT_EQ(second.GetLeastUsedGPUIndex(data.GPUs), 1);

  gpus.Set(Gpu(90, 0) + ";" + Gpu(95, 0) + ";" + Gpu(100, 0));
  int gpu = -1;
  ASSERT_TRUE(second.QueryUsage(data));
  EXPECT_EQ(second.GetLeastUsedGPUIndex(data.GPUs), 0);  // every GPU scores 100
  EXPECT_FALSE(second.CanCreateOnGPU(gpu));
}

std::atomic<std::uint32_t> fakeTicks{100000};
std::uint32_t FakeTicks() { return fakeTicks.load(); }

TEST(CudaManager, ReliefMarksTheLeastDemandingDecoderAtMostOnceASecond) {
  FakeGPUs gpus(Gpu(10, 100));
  platform::ScopedTickSource clock(&FakeTicks);
  TVideoDecoderFFMPEGCudaManager manager(false);
  // Decoders on GPU 0 (CPU decoders, whose options name GPU 0) with rates 0, 500, 0.
  TVideoDecoderH264FFMPEG a, b, c;
  a.PixelRate.Rate = 0;
  b.PixelRate.Rate = 500;
  c.PixelRate.Rate = 0;
  {
    platform::TMutexLock guard(manager.Decoders.Lock);
    manager.Decoders.Items = {&a, &b, &c};
    EXPECT_EQ(manager.Decoders.GetLowestDemandingDecoder(0), &c);
    EXPECT_EQ(manager.Decoders.GetLowestDemandingDecoder(1), nullptr);
  }
  // 0, then 100 four times: a mean of 80 is not above 80.
  gpus.Set(Gpu(10, 0));
  Sample(manager, 1);
  gpus.Set(Gpu(10, 100));
  Sample(manager, 3);
  fakeTicks += 1001;
  Sample(manager, 1);
  EXPECT_EQ(manager.MeanDecoderUsage(0), 80);
  EXPECT_FALSE(c.FallbackRequested);
  // A sixth sample of 100 replaces the 0, but relief waits a second.
  fakeTicks += 200;
  Sample(manager, 1);
  EXPECT_EQ(manager.MeanDecoderUsage(0), 100);
  EXPECT_FALSE(c.FallbackRequested);
  for (int i = 0; i < 4; ++i) Sample(manager, 1);
  EXPECT_EQ(manager.MeanDecoderUsage(0), 100);
  fakeTicks += 1001;
  Sample(manager, 1);
  EXPECT_TRUE(c.FallbackRequested);
  EXPECT_FALSE(a.FallbackRequested);
  EXPECT_FALSE(b.FallbackRequested);
  platform::TMutexLock guard(manager.Decoders.Lock);
  manager.Decoders.Items.clear();
}

TEST(CudaManager, AFailedQueryStopsSamplingForGood) {
  FakeGPUs gpus(Gpu(10, 30));
  TVideoDecoderFFMPEGCudaManager manager(false);
  Sample(manager, 5);
  EXPECT_EQ(manager.MeanDecoderUsage(0), 30);
  ::setenv("FAKE_NVML_FAIL", "nvmlDeviceGetMemoryInfo", 1);
  manager.SampleUsage();
  EXPECT_FALSE(manager.SamplingEnabled());
  int gpu = -1;
  EXPECT_FALSE(manager.CanCreateOnGPU(gpu));
  ::unsetenv("FAKE_NVML_FAIL");
  gpus.Set(Gpu(10, 90));
  Sample(manager, 5);
  EXPECT_EQ(manager.MeanDecoderUsage(0), 30);  // the last averages stay
}

TEST(CudaManager, PixelRateOverASecond) {
  platform::ScopedTickSource clock(&FakeTicks);
  TPixelRateCounter rate;
  rate.Reset();
  rate.Update(1920, 1080);
  EXPECT_EQ(rate.GetRate(), 0);
  fakeTicks += 500;
  rate.Update(1920, 1080);
  fakeTicks += 500;
  rate.Update(1920, 1080);
  EXPECT_EQ(rate.GetRate(), 3 * 1920 * 1080);
  EXPECT_EQ(rate.Total, 0);
}

// The road a host takes when it switches CUDA on.
TEST(CudaManager, CudaDecodersWithoutAGPUCodecAreNotReadyAndLeaveNothingBehind) {
  test::TTestRegistry registry;
  DecoderOptions().CudaEnabled = true;
  {
    // No NVML: the manager refuses every GPU codec; the samples stop.
    testing::TempFolder empty;
    platform::SetProgramFolder(empty.Path.string());
    BindNVML();
    if (!IsNVMLLoaded()) {
      TVideoDecoderH264Cuda decoder;
      EXPECT_FALSE(decoder.IsReady());
      TVideoDecoderFFMPEGCudaManager* manager = TVideoDecoderFFMPEGCudaManagerLazyFactory::Singleton();
      EXPECT_EQ(manager, TVideoDecoderFFMPEGCudaManagerLazyFactory::Singleton());
      TNVMLData data;
      EXPECT_FALSE(manager->QueryUsage(data));
    }
    FinalizeFFMPEGDecoders();
    EXPECT_FALSE(TVideoDecoderFFMPEGCudaManagerLazyFactory::Assigned());
    platform::ResetProgramFolder();
  }
  {
    // A GPU that takes codecs, but no CUDA driver: the codec does not open,
    // and the decoder does not join the manager's list.
    FakeGPUs gpus(Gpu(10, 10));
    {
      TVideoDecoderH264Cuda decoder;
      EXPECT_FALSE(decoder.IsReady());
      TVideoDecoderFFMPEGCudaManager* manager = TVideoDecoderFFMPEGCudaManagerLazyFactory::Singleton();
      EXPECT_TRUE(manager->SamplingEnabled());
      EXPECT_TRUE(ThreadNamed("Cuda Manager"));
      platform::TMutexLock guard(manager->Decoders.Lock);
      EXPECT_TRUE(manager->Decoders.Items.empty());
    }
    FinalizeFFMPEGDecoders();
    EXPECT_FALSE(ThreadNamed("Cuda Manager", false));
  }
  DecoderOptions().CudaEnabled = false;
}

}  // namespace
}  // namespace sentrova::media
