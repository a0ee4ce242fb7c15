/*
 * Decodes video through the FFmpeg wrapper with one codec per decoder, and places CUDA codecs on a
 * GPU by load. The constructor opens the codec directly or, for CUDA types, through the
 * process-wide manager, which picks a GPU under the creation lock and adds the decoder to its
 * list; the destructor gives the codec back the same way. DecodeFrame gets a picture from the
 * wrapper, checks its size, converts it into the bitmap and, for CUDA codecs, feeds the pixel-rate
 * counter. The manager's sampling thread keeps five-sample averages per GPU and asks the
 * lowest-rate decoder of an overloaded GPU to fall back.
 */
#include "media/VideoDecoderFFMPEG.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

#include "core/GeneralHelpers.h"
#include "core/Threads.h"
#include "media/DecoderOptions.h"
#include "platform/TickCount.h"

namespace sentrova::media {

// ---------------------------------------------------------------------------
// Counters

void TPixelRateCounter::Reset() {
  Total = 0;
  // Starts a new measuring window; Rate keeps its last value until a window of at least 1000 ticks
  // closes.
  StartTick = platform::GetTickCount();
  Rate = 0;
}

void TPixelRateCounter::Update(std::int32_t width, std::int32_t height) {
  Total += static_cast<std::int64_t>(width) * height;
  const std::uint32_t elapsed = core::GetElapsedTicks(StartTick);
  if (elapsed >= 1000) {
    // Multiplies before dividing, in 64 bits. Example: 25 frames of 1920x1080 (2,073,600 pixels
    // each) in 1000 ticks give 51,840,000; the same pixels in 1250 ticks give 41,472,000.
    Rate = Total * 1000 / elapsed;
    // The next window starts from 0; the window does not slide.
    Total = 0;
    StartTick = platform::GetTickCount();
  }
}

void TAverageGPUUsage::Add(std::int32_t value) {
  // A ring of five slots: the sixth sample overwrites the first.
  Samples[static_cast<std::size_t>(Index)] = value;
  Index = (Index + 1) % 5;
}

std::int32_t TAverageGPUUsage::GetMean() const {
  std::int64_t sum = 0;
  for (std::int32_t sample : Samples) sum += sample;
  // Always divides by 5, so after two samples of 50 the mean is 20, not 50.
  return static_cast<std::int32_t>(sum / 5);
}

void TAverageGPUsUsage::Add(int gpu, std::int32_t value) {
  if (gpu < 0) return;
  while (static_cast<int>(GPUs.size()) <= gpu) GPUs.emplace_back();
  GPUs[static_cast<std::size_t>(gpu)].Add(value);
}

std::int32_t TAverageGPUsUsage::GetMean(int gpu) const {
  if (gpu < 0 || gpu >= static_cast<int>(GPUs.size())) return 0;
  return GPUs[static_cast<std::size_t>(gpu)].GetMean();
}

// ---------------------------------------------------------------------------
// Decoder

platform::TMutex& CudaCreationLock() {
  // A function-local static, built on its first call and shared by every caller.
  static platform::TMutex lock;
  return lock;
}

// Called at start-up so the lock is built before any decoder thread asks for it.
void InitFFMPEGDecoders() { (void)CudaCreationLock(); }

void FinalizeFFMPEGDecoders() { TVideoDecoderFFMPEGCudaManagerLazyFactory::ReleaseObj(); }

TVideoDecoderFFMPEG::TVideoDecoderFFMPEG(TVideoCodecType codecType, const TVideoDecoderClass& decoderClass)
    : CodecType(codecType) {
  // Without the wrapper, or with the class switched off, AVCodec stays null and IsReady answers
  // false.
  if (IsCodecsLoaded() && decoderClass.GetDecoderActivated()) {
    if (IsCudaCodec(codecType)) {
      // The manager can also answer null, when the NVML query fails or the chosen GPU is over a
      // limit.
      AVCodec = TVideoDecoderFFMPEGCudaManagerLazyFactory::Singleton()->CreateAVCodec(this, codecType);
    } else {
      TVideoCodecOptions options;
      // Passes GPU 0, but GPUIndex is set only for CUDA types, so this codec's options carry no
      // GPU choice.
      MakeCodecOptions(0, options);
      AVCodec = CodecsCreateVideoDecoder(codecType, options);
    }
  }
  PixelRate.Reset();
}

TVideoDecoderFFMPEG::~TVideoDecoderFFMPEG() {
  // The manager is asked only while it exists: a decoder freed after the
  // shutdown routine released it must not make a new one.
  TVideoDecoderFFMPEGCudaManager* manager = nullptr;
  if (InManagerList && TVideoDecoderFFMPEGCudaManagerLazyFactory::Assigned()) {
    manager = TVideoDecoderFFMPEGCudaManagerLazyFactory::Singleton();
  }
  if (AVCodec != nullptr) {
    if (manager != nullptr) {
      manager->ReleaseAVCodec(this, AVCodec);
    } else {
      // Reached for codecs the manager never listed, and for any codec once the manager has been
      // released.
      CodecsFreeAVCodec(AVCodec);
    }
  } else if (manager != nullptr) {
    // A re-made codec that did not open leaves the decoder in the list.
    manager->RemoveDecoder(this);
  }
}

void TVideoDecoderFFMPEG::MakeCodecOptions(int gpu, TVideoCodecOptions& options) {
  if (CodecOptionsSet.load(std::memory_order_acquire)) {
    options = CodecOptions;
    return;
  }
  // Only the first call builds options; from then on the stored copy is returned unchanged.
  InitVideoCodecOptions(options);
  options.ThreadCount = DecoderOptions().FFMPEGThreadCount;
  if (IsCudaCodec(CodecType)) {
    options.CudaLatency = DecoderOptions().CudaLatencyMode ? 1 : 0;
    options.GPUIndex = gpu;
  }
  CodecOptions = options;
  // The release store publishes CodecOptions before the flag, so a reader whose acquire load sees
  // true also sees the complete options.
  CodecOptionsSet.store(true, std::memory_order_release);
}

int TVideoDecoderFFMPEG::CodecGPU() const {
  return CodecOptionsSet.load(std::memory_order_acquire) ? CodecOptions.GPUIndex : -1;
}

int TVideoDecoderFFMPEG::GetFrameDecodingLatency() const {
  if (IsCudaCodec(CodecType)) return DecoderOptions().CudaLatencyMode ? 1 : 0;
  return DecoderOptions().FFMPEGThreadCount > 1 ? 1 : 0;
}

TDecodeResult TVideoDecoderFFMPEG::ConvertAVFrame(void* frame, TFastDIB& output) {
  const TCodecsAPI* codecs = CodecsAPI();
  const TImageUtilsAPI* utils = ImageUtilsAPI();
  if (codecs == nullptr || utils == nullptr) return TDecodeResult::drFailed;
  void* planes[3] = {};
  std::int32_t strides[3] = {};
  // CUDA frames yield two planes (luminance, interleaved chroma) and the others three (Y, U, V);
  // only that many are fetched.
  const int count = IsCudaCodec(CodecType) ? 2 : 3;
  for (int i = 0; i < count; ++i) codecs->GetAVFrameData(frame, i, &planes[i], &strides[i]);
  bool converted;
  if (count == 2) {
    converted = utils->ConvertYCbCr420ToBGR(static_cast<std::uint8_t*>(planes[0]), strides[0],
                                            static_cast<std::uint8_t*>(planes[1]), strides[1], output.Bits(),
                                            output.BWidth(), output.Width(), output.AbsHeight());
  } else {
    converted = utils->ConvertYUV420ToBGR(static_cast<std::uint8_t*>(planes[0]), static_cast<std::uint8_t*>(planes[1]),
                                          static_cast<std::uint8_t*>(planes[2]), strides[0], strides[1], strides[2],
                                          output.Bits(), output.BWidth(), output.Width(), output.AbsHeight());
  }
  return converted ? TDecodeResult::drOK : TDecodeResult::drFailed;
}

TDecodeResult TVideoDecoderFFMPEG::DecodeFrame(std::uint16_t, const void* data, int len, TFastDIB& output) {
  const TCodecsAPI* codecs = CodecsAPI();
  if (codecs == nullptr) return TDecodeResult::drFailed;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t gotPicture = 0;
  std::int32_t error = 0;
  void* frame = codecs->DecodeVideoPacket(AVCodec, data, len, &width, &height, &gotPicture, &error);
  // The picture goes back to the wrapper whatever happens below.
  struct TFrameRelease {
    const TCodecsAPI* Codecs;
    void* Frame;
    ~TFrameRelease() {
      if (Frame != nullptr) Codecs->FreeAVFrame(Frame);
    }
  } release{codecs, frame};
  // Only an error of -11 maps to drNotEnoughData. Any other error, or no picture even with error
  // 0, gives drFailed; the guard above frees any frame.
  if (error < 0 || gotPicture == 0 || frame == nullptr) {
    return error == -11 ? TDecodeResult::drNotEnoughData : TDecodeResult::drFailed;
  }
  try {
    // The product is taken in 64 bits, so two large sizes cannot wrap below MaxImagePixels.
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > DecoderOptions().MaxImagePixels.load()) {
      return TDecodeResult::drFailed;
    }
    // The negative height, read back as AbsHeight during conversion, gives the top-down 24-bit
    // bitmap.
    output.SetSize(width, -height, 24);
    const TDecodeResult result = ConvertAVFrame(frame, output);
    // Only CUDA decoders feed the counter that the manager's list reads. It counts the frame even
    // when conversion failed.
    if (IsCudaCodec(CodecType)) PixelRate.Update(width, height);
    return result;
  } catch (const std::exception&) {
    return TDecodeResult::drFailed;
  }
}

void TVideoDecoderFFMPEG::ResetCodec() {
  // A decoder that never got a codec stays without one.
  if (AVCodec == nullptr) return;
  CodecsFreeAVCodec(AVCodec);
  TVideoCodecOptions options;
  MakeCodecOptions(0, options);
  // Opened directly through the wrapper, not through the manager. InManagerList keeps its value,
  // so if this answers null the destructor removes the decoder from the list.
  AVCodec = CodecsCreateVideoDecoder(CodecType, options);
  PixelRate.Reset();
}

// ---------------------------------------------------------------------------
// The decoder list

TVideoDecoderFFMPEG* TVideoDecoderFFMPEGList::GetLowestDemandingDecoder(int gpu) {
  TVideoDecoderFFMPEG* candidate = nullptr;
  std::int64_t candidateRate = 0;
  // The caller holds Decoders.Lock.
  for (TVideoDecoderFFMPEG* decoder : Items) {
    // Decoders whose options are not fixed report -1 and never match a GPU index.
    if (decoder->CodecGPU() != gpu) continue;
    const std::int64_t rate = decoder->PixelRate.GetRate();
    // A rate of 0 cannot start the search but can win later. Example: rates 0, 50, 0 pick the
    // third decoder; rates 0, 0 give nullptr.
    if (candidate == nullptr) {
      if (rate > 0) {
        candidate = decoder;
        candidateRate = rate;
      }
    } else if (rate < candidateRate) {
      candidate = decoder;
      candidateRate = rate;
    }
  }
  return candidate;
}

// ---------------------------------------------------------------------------
// The GPU manager

// A timer that is a thread of its own: the procedure every 200 ms while enabled.
class TVideoDecoderFFMPEGCudaManager::TSamplingThread final : public core::TSimpleThread {
public:
  // procedure answers whether sampling goes on.
  explicit TSamplingThread(std::function<bool()> procedure)
      : core::TSimpleThread(true, "Cuda Manager"), Procedure(std::move(procedure)) {
    // The thread starts inside the constructor, so Procedure must be callable from this point on.
    Start();
  }
  // Stops and joins the thread before Procedure and the wake members are destroyed.
  ~TSamplingThread() override { TerminateAndWait(); }

protected:
  void Execute() override {
    std::unique_lock lock(WakeLock);
    while (!Terminated()) {
      // Waits up to 200 ms or until a terminate wakes it; the predicate ignores spurious wake-ups.
      Wake.wait_for(lock, std::chrono::milliseconds(kIntervalMs), [this] { return Terminated(); });
      if (Terminated()) break;
      // Unlocked while Procedure runs, so TerminateRequested is not blocked for the length of a
      // sample.
      lock.unlock();
      bool goOn = true;
      try {
        goOn = Procedure();
      } catch (...) {
        // a failing sample is dropped; the next one comes in 200 ms
      }
      // Returning ends the thread; nothing starts it again.
      if (!goOn) return;  // sampling stopped for good
      lock.lock();
    }
  }
  // Notifying under WakeLock means the wake cannot land between Execute's Terminated check and its
  // wait.
  void TerminateRequested() override {
    std::lock_guard guard(WakeLock);
    Wake.notify_all();
  }

private:
  static constexpr int kIntervalMs = 200;
  std::function<bool()> Procedure;
  std::mutex WakeLock;
  std::condition_variable Wake;
};

TVideoDecoderFFMPEGCudaManager::TVideoDecoderFFMPEGCudaManager(bool startSampling)
    : Query(std::make_unique<TNVMLQuery>()), LastRelief(platform::GetTickCount()) {
  if (startSampling) {
    // The lambda captures this. The destructor resets Timer first, so this stays valid for as long
    // as the lambda can run.
    Timer = std::make_unique<TSamplingThread>([this] {
      SampleUsage();
      return SamplingEnabled();
    });
  }
}

TVideoDecoderFFMPEGCudaManager::~TVideoDecoderFFMPEGCudaManager() {
  Timer.reset();  // first: no sample runs while the rest goes
}

bool TVideoDecoderFFMPEGCudaManager::QueryUsage(TNVMLData& data) {
  return Query->GetUsage(data) == TNVMLQueryResult::qrOK;
}

std::int32_t TVideoDecoderFFMPEGCudaManager::MeanDecoderUsage(int gpu) const {
  platform::TMutexLock guard(UsageLock);
  return Usage.GetMean(gpu);
}

int TVideoDecoderFFMPEGCudaManager::GetGPUScore(const std::vector<TNVMLUsageData>& usage, int gpu) const {
  // An index with no NVML data scores 100, the worst.
  if (gpu < 0 || gpu >= static_cast<int>(usage.size())) return 100;
  const TDecoderOptions& options = DecoderOptions();
  const std::int32_t memory = usage[static_cast<std::size_t>(gpu)].MemoryUsage;
  const std::int32_t mean = MeanDecoderUsage(gpu);
  // Memory at or over its limit, or mean decoder usage at or over its limit with balancing on,
  // scores 100. Otherwise the score is the plain average; mean 40 and memory 60 give 50.
  if (memory >= options.CudaMaxMemoryUsage) return 100;
  if (options.CudaLoadBalancing && mean >= options.CudaMaxDecoderUsage) return 100;
  return (mean + memory) / 2;
}

int TVideoDecoderFFMPEGCudaManager::GetLeastUsedGPUIndex(const std::vector<TNVMLUsageData>& usage) const {
  // GPU 0 is the starting answer, and only a strictly lower score replaces it, so ties keep the
  // lower index.
  int best = GetGPUScore(usage, 0);
  int answer = 0;
  if (usage.size() < 2) return 0;
  for (int i = 1; i < static_cast<int>(usage.size()); ++i) {
    const int score = GetGPUScore(usage, i);
    if (score < best) {
      best = score;
      answer = i;
    }
  }
  return answer;
}

bool TVideoDecoderFFMPEGCudaManager::CanCreateOnGPU(int& gpu) {
  TNVMLData data;
  // A failed query, or a list with no GPUs, refuses creation, so without NVML no GPU codec is
  // opened.
  if (!QueryUsage(data) || data.GPUs.empty()) return false;
  gpu = GetLeastUsedGPUIndex(data.GPUs);
  const TDecoderOptions& options = DecoderOptions();
  // The chosen GPU is checked again, because every GPU can score 100 and the least used one may
  // still be over a limit.
  if (data.GPUs[static_cast<std::size_t>(gpu)].MemoryUsage >= options.CudaMaxMemoryUsage) return false;
  return !options.CudaLoadBalancing || MeanDecoderUsage(gpu) < options.CudaMaxDecoderUsage;
}

void* TVideoDecoderFFMPEGCudaManager::CreateAVCodec(TVideoDecoderFFMPEG* decoder, TVideoCodecType codec) {
  void* avCodec = nullptr;
  {
    // Choice and creation share one lock, so two decoders cannot both judge a GPU free before
    // either has opened its codec.
    platform::TMutexLock guard(CudaCreationLock());
    int gpu = 0;
    if (CanCreateOnGPU(gpu)) {
      TVideoCodecOptions options;
      decoder->MakeCodecOptions(gpu, options);
      avCodec = CodecsCreateVideoDecoder(codec, options);
    }
  }
  // The list lock is taken only after the creation lock is released, so the two never nest.
  if (avCodec != nullptr) {
    platform::TMutexLock guard(Decoders.Lock);
    Decoders.Items.push_back(decoder);
    decoder->InManagerList = true;
  }
  return avCodec;
}

void TVideoDecoderFFMPEGCudaManager::RemoveDecoder(TVideoDecoderFFMPEG* decoder) {
  platform::TMutexLock guard(Decoders.Lock);
  // Erases every entry of this pointer; for a decoder not in the list, only the flag changes.
  Decoders.Items.erase(std::remove(Decoders.Items.begin(), Decoders.Items.end(), decoder), Decoders.Items.end());
  decoder->InManagerList = false;
}

void TVideoDecoderFFMPEGCudaManager::ReleaseAVCodec(TVideoDecoderFFMPEG* decoder, void* avCodec) {
  CodecsFreeAVCodec(avCodec);
  RemoveDecoder(decoder);
}

void TVideoDecoderFFMPEGCudaManager::RelieveGPU(int gpu) {
  if (!DecoderOptions().CudaLoadBalancing) return;
  platform::TMutexLock guard(Decoders.Lock);
  // Only the lowest-rate decoder is asked, once per call, and it keeps its codec until its owner
  // acts.
  if (TVideoDecoderFFMPEG* decoder = Decoders.GetLowestDemandingDecoder(gpu)) decoder->RequestFallback();
}

void TVideoDecoderFFMPEGCudaManager::SampleUsage() {
  // Once this is false, every later tick returns here at once, and SamplingEnabled ends the
  // thread.
  if (!Sampling) return;
  TNVMLData data;
  if (!QueryUsage(data)) {
    // Because this returns before the averages are touched, a failed query leaves them as they
    // were.
    Sampling = false;  // stops for good; the last averages stay
    return;
  }
  {
    platform::TMutexLock guard(UsageLock);
    // Index i of NVML's list is GPU i in the averages.
    for (std::size_t i = 0; i < data.GPUs.size(); ++i) Usage.Add(static_cast<int>(i), data.GPUs[i].DecoderUsage);
  }
  const TDecoderOptions& options = DecoderOptions();
  // At most one relief pass per 1000 ticks. Relief needs a mean strictly over the limit, while
  // scoring already refuses a mean at the limit.
  if (options.CudaLoadBalancing && core::GetElapsedTicks(LastRelief) > 1000) {
    for (std::size_t i = 0; i < data.GPUs.size(); ++i) {
      if (MeanDecoderUsage(static_cast<int>(i)) > options.CudaMaxDecoderUsage) RelieveGPU(static_cast<int>(i));
    }
    // The clock restarts only after a full pass.
    LastRelief = platform::GetTickCount();
  }
}

}  // namespace sentrova::media
