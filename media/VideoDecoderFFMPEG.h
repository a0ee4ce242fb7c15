#pragma once
// Video decoding through the FFmpeg wrapper's calls (media/CodecLibraries.h:
// the "QVX32Codecs.dll" contract, served by Debian's FFmpeg here) and the GPU
// load manager of its two CUDA variants.
//
// TVideoDecoderFFMPEG opens one codec of the wrapper per decoder, decodes a
// frame per call and converts the picture (planar 4:2:0, or luminance and
// interleaved chroma for the CUDA codecs) to a top-down 24-bit bitmap with the
// image utilities. Its subclasses live in their own units
// (media/VideoDecoderH264FFMPEG.h and the rest).
//
// The CUDA decoders (switched on only by the process-wide CudaEnabled option)
// open their codec through TVideoDecoderFFMPEGCudaManager, one per process
// (TVideoDecoderFFMPEGCudaManagerLazyFactory), which samples every GPU's
// decoder and memory use through NVML five times a second on its "Cuda
// Manager" thread, keeps a five-sample average per GPU, refuses new GPU codecs
// on a loaded GPU, places them on the least used one, and at most once a
// second asks the least demanding decoder of an overloaded GPU to fall back
// (RequestFallback: the decoder's owner reads it). Without NVML (no NVIDIA
// driver) every query fails: sampling stops and no GPU codec is ever opened,
// so every decoder runs on the CPU.
//
// Threads: a decoder decodes on one thread at a time; decoders are created
// and freed on any thread. The manager's sampling runs on its own thread.
// Guards: GPU choice and codec creation hold the process-wide creation lock;
// the decoder list its own lock (never together with the creation lock); the
// averages their own lock; a decoder's pixel rate is published atomically.
// Lock order: creation lock, then the wrapper's lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/LazyInitialization.h"
#include "media/CodecLibraries.h"
#include "media/QVXNVML.h"
#include "media/VideoDecoding.h"
#include "platform/ThreadSafety.h"

namespace sentrova::media {

// Pixels decoded per second, measured over about a second. Update runs on the
// decoding thread; GetRate may be read from any thread.
struct TPixelRateCounter {
  std::int64_t Total = 0;       // pixels since StartTick
  std::uint32_t StartTick = 0;  // tick count
  std::atomic<std::int64_t> Rate{0};

  void Reset();
  void Update(std::int32_t width, std::int32_t height);
  std::int64_t GetRate() const { return Rate.load(); }
};

// The last five samples of one GPU; not-yet-written samples count as 0.
struct TAverageGPUUsage {
  std::array<std::int32_t, 5> Samples{};
  std::int32_t Index = 0;

  void Reset() { *this = TAverageGPUUsage(); }
  void Add(std::int32_t value);
  std::int32_t GetMean() const;
};

struct TAverageGPUsUsage {
  std::vector<TAverageGPUUsage> GPUs;

  // Grows the array to hold gpu (new elements reset), then adds.
  void Add(int gpu, std::int32_t value);
  // 0 for a GPU index outside the array.
  std::int32_t GetMean(int gpu) const;
};

class TVideoDecoderFFMPEG : public TVideoDecoder {
public:
  ~TVideoDecoderFFMPEG() override;
  bool IsReady() const override { return AVCodec != nullptr; }
  // CUDA codecs: 1 in latency mode; the others: 1 with more than one codec thread.
  int GetFrameDecodingLatency() const override;
  TVideoCodecType GetVideoCodecType() const { return CodecType; }

  // The options of this decoder's codec: fixed by the first call (the GPU of
  // later calls is ignored), so a re-made codec lands on the same GPU.
  void MakeCodecOptions(int gpu, TVideoCodecOptions& options);
  // The GPU the codec was placed on; -1 before the options are fixed.
  int CodecGPU() const;
  TDecodeResult ConvertAVFrame(void* frame, TFastDIB& output);
  // Frees the codec and opens a new one with the same options (a new
  // resolution); the decoder stays in the GPU manager's list.
  void ResetCodec();

  void* AVCodec = nullptr;
  TPixelRateCounter PixelRate;

protected:
  // Opens the codec when the wrapper is bound and the class switched on:
  // through the GPU manager for the CUDA codec types.
  TVideoDecoderFFMPEG(TVideoCodecType codecType, const TVideoDecoderClass& decoderClass);

  // The frame type is not looked at.
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;

private:
  friend class TVideoDecoderFFMPEGCudaManager;
  const TVideoCodecType CodecType;
  TVideoCodecOptions CodecOptions;  // written once, before CodecOptionsSet
  std::atomic<bool> CodecOptionsSet{false};
  bool InManagerList = false;  // the GPU manager holds this decoder
};

// The decoders that hold a GPU codec; does not own them.
class TVideoDecoderFFMPEGList {
public:
  platform::TMutex Lock;
  std::vector<TVideoDecoderFFMPEG*> Items GUARDED_BY(Lock);

  // Of the decoders on gpu: the first with a rate above 0, then any later one
  // with a strictly lower rate (0 included); nullptr when none.
  TVideoDecoderFFMPEG* GetLowestDemandingDecoder(int gpu) REQUIRES(Lock);
};

class TVideoDecoderFFMPEGCudaManager {
public:
  // Queries NVML and starts sampling every 200 ms on the "Cuda Manager"
  // thread (tests pass false and call SampleUsage themselves).
  explicit TVideoDecoderFFMPEGCudaManager(bool startSampling = true);
  ~TVideoDecoderFFMPEGCudaManager();
  TVideoDecoderFFMPEGCudaManager(const TVideoDecoderFFMPEGCudaManager&) = delete;
  TVideoDecoderFFMPEGCudaManager& operator=(const TVideoDecoderFFMPEGCudaManager&) = delete;

  // A codec on the least used GPU when it may take one; nullptr else. The
  // decoder joins the list when it gets one.
  void* CreateAVCodec(TVideoDecoderFFMPEG* decoder, TVideoCodecType codec);
  // Frees the codec and takes the decoder out of the list.
  void ReleaseAVCodec(TVideoDecoderFFMPEG* decoder, void* avCodec);
  // Takes the decoder out of the list (its codec is gone already).
  void RemoveDecoder(TVideoDecoderFFMPEG* decoder);

  int GetLeastUsedGPUIndex(const std::vector<TNVMLUsageData>& usage) const;
  int GetGPUScore(const std::vector<TNVMLUsageData>& usage, int gpu) const;
  bool QueryUsage(TNVMLData& data);
  bool CanCreateOnGPU(int& gpu);
  void RelieveGPU(int gpu);
  // One sample of every GPU and, when due, relief: the timer's procedure.
  void SampleUsage();
  // Whether sampling still runs (it stops for good at the first failed query).
  bool SamplingEnabled() const { return Sampling.load(); }
  std::int32_t MeanDecoderUsage(int gpu) const;

  TVideoDecoderFFMPEGList Decoders;

private:
  class TSamplingThread;
  std::unique_ptr<TNVMLQuery> Query;
  mutable platform::TMutex UsageLock;
  TAverageGPUsUsage Usage GUARDED_BY(UsageLock);
  std::atomic<std::uint32_t> LastRelief{0};
  std::atomic<bool> Sampling{true};
  std::unique_ptr<TSamplingThread> Timer;  // last: stops before the rest goes
};

class TVideoDecoderFFMPEGCudaManagerLazyFactory
    : public core::TSingletonLazyFactory<TVideoDecoderFFMPEGCudaManager> {};

// The creation lock: GPU choice and codec creation run under it.
platform::TMutex& CudaCreationLock();

// Start-up and shutdown routines of the FFmpeg decoders' unit: the start-up
// one makes sure the creation lock exists; the shutdown one releases the GPU
// manager (its thread stops).
void InitFFMPEGDecoders();
void FinalizeFFMPEGDecoders();

}  // namespace sentrova::media
