#include "media/VideoDecoding.h"

#include <array>
#include <exception>

#include "core/Config.h"
#include "media/DecoderOptions.h"
#include "media/VideoDecoderJPEGNative.h"

namespace sentrova::media {

namespace {

using core::TVideoCompressionType;
using enum TVideoDecoderType;
using enum TDecodedBitmapOrientation;

// A decoder whose codec library this program does not carry: it is never
// ready, as a decoder whose library is missing.
class TVideoDecoderWithoutLibrary final : public TVideoDecoder {
public:
  explicit TVideoDecoderWithoutLibrary(TVideoDecoderType decoderType) : DecoderType(decoderType) {}
  const TVideoDecoderClass& ClassType() const override { return *GetVideoDecoderClass(DecoderType); }

protected:
  TDecodeResult DecodeFrame(std::uint16_t, const void*, int, TFastDIB&) override { return TDecodeResult::drFailed; }

private:
  TVideoDecoderType DecoderType;
};

template <TVideoDecoderType Type>
std::unique_ptr<TVideoDecoder> ConstructWithoutLibrary() {
  return std::make_unique<TVideoDecoderWithoutLibrary>(Type);
}

std::unique_ptr<TVideoDecoder> ConstructJPEGNative() { return std::make_unique<TVideoDecoderJPEGNative>(); }

bool QuickSyncH264Allowed() {
  return DecoderOptions().QuickSyncEnabled && DecoderOptions().QuickSyncH264Enabled;
}
bool QuickSyncH265Allowed() {
  return DecoderOptions().QuickSyncEnabled && DecoderOptions().QuickSyncH265Enabled;
}
bool CudaH264Allowed() { return DecoderOptions().CudaEnabled && DecoderOptions().CudaH264Enabled; }
bool CudaH265Allowed() { return DecoderOptions().CudaEnabled && DecoderOptions().CudaH265Enabled; }

TVideoFrameTypeSet Range(std::uint16_t first, std::uint16_t last) {
  TVideoFrameTypeSet types;
  for (std::uint16_t t = first; t <= last; ++t) types.push_back(t);
  return types;
}

const TStringArray kFFmpegFiles = {"QVX32Codecs.dll", "QVX32ImageUtils.dll"};
const TStringArray kQuickSyncFiles = {"QVX32QuickSync.dll", "QVX32ImageUtils.dll"};

// Index = the type's ordinal - 1. The IPP decoders name the file of the
// library bound for them, and none is bound in this program.
const std::array<TVideoDecoderClass, 15>& ClassTable() {
  static const std::array<TVideoDecoderClass, 15> table = {{
      {"TVideoDecoderJPEGIJL15", vdJPEGIJL15, TVideoCompressionType::vcJPEG, {1, 10}, dbBottomUp,
       "VideoDecoder_JPEG_IJL15_Activated", nullptr, {"IJL15fix.dll"}, ConstructWithoutLibrary<vdJPEGIJL15>},
      {"TVideoDecoderJPEGIPP", vdJPEGIPP, TVideoCompressionType::vcJPEG, {1, 10, 11}, dbTopDown,
       "VideoDecoder_JPEG_IPP_Activated", nullptr, {"QVX32CodecJPEG.dll"}, ConstructWithoutLibrary<vdJPEGIPP>},
      {"TVideoDecoderJPEGNative", vdJPEGNative, TVideoCompressionType::vcJPEG, {1, 10, 11}, dbBottomUp,
       "VideoDecoder_JPEG_Native_Activated", nullptr, {}, ConstructJPEGNative},
      {"TVideoDecoderH263IPP", vdH263IPP, TVideoCompressionType::vcH263, Range(200, 205), dbTopDown,
       "VideoDecoder_H263_IPP_Activated", nullptr, {}, ConstructWithoutLibrary<vdH263IPP>},
      {"TVideoDecoderH263FFMPEG", vdH263FFMPEG, TVideoCompressionType::vcH263, Range(200, 205), dbTopDown,
       "VideoDecoder_H263_FFMPEG_Activated", nullptr, kFFmpegFiles, ConstructWithoutLibrary<vdH263FFMPEG>},
      {"TVideoDecoderH264IPP", vdH264IPP, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_IPP_Activated", nullptr, {}, ConstructWithoutLibrary<vdH264IPP>},
      {"TVideoDecoderH264FFMPEG", vdH264FFMPEG, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_FFMPEG_Activated", nullptr, kFFmpegFiles, ConstructWithoutLibrary<vdH264FFMPEG>},
      {"TVideoDecoderH264QuickSync", vdH264QuickSync, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_QuickSync_Activated", QuickSyncH264Allowed, kQuickSyncFiles,
       ConstructWithoutLibrary<vdH264QuickSync>},
      {"TVideoDecoderH264Cuda", vdH264Cuda, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_CUDA_Activated", CudaH264Allowed, kFFmpegFiles, ConstructWithoutLibrary<vdH264Cuda>},
      {"TVideoDecoderH265FFMPEG", vdH265FFMPEG, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_FFMPEG_Activated", nullptr, kFFmpegFiles, ConstructWithoutLibrary<vdH265FFMPEG>},
      {"TVideoDecoderH265QuickSync", vdH265QuickSync, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_QuickSync_Activated", QuickSyncH265Allowed, kQuickSyncFiles,
       ConstructWithoutLibrary<vdH265QuickSync>},
      {"TVideoDecoderH265Cuda", vdH265Cuda, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_CUDA_Activated", CudaH265Allowed, kFFmpegFiles, ConstructWithoutLibrary<vdH265Cuda>},
      {"TVideoDecoderMPEG4IPP", vdMPEG4IPP, TVideoCompressionType::vcMPEG4, Range(100, 103), dbTopDown,
       "VideoDecoder_MPEG4_IPP_Activated", nullptr, {}, ConstructWithoutLibrary<vdMPEG4IPP>},
      {"TVideoDecoderMPEG4FFMPEG", vdMPEG4FFMPEG, TVideoCompressionType::vcMPEG4, Range(100, 103), dbTopDown,
       "VideoDecoder_MPEG4_FFMPEG_Activated", nullptr, kFFmpegFiles, ConstructWithoutLibrary<vdMPEG4FFMPEG>},
      {"TVideoDecoderMxPEG", vdMxPEG, TVideoCompressionType::vcMxPEG, {500, 501}, dbBottomUp,
       "VideoDecoder_MXPEG_Activated", nullptr, {"QVX32CodecMxPEG.dll"}, ConstructWithoutLibrary<vdMxPEG>},
  }};
  return table;
}

}  // namespace

bool TVideoDecoderClass::GetDecoderActivated() const {
  if (OptionsAllow != nullptr && !OptionsAllow()) return false;
  return core::ReadRegistryBoolean(kCodecsRegistryKey, ActivationValue, true);
}

TVideoDecoder::~TVideoDecoder() = default;

TDecodeResult TVideoDecoder::DecodeVideoFrame(const core::TVideoFrame& videoFrame, TFastDIB* output) {
  if (output == nullptr || !IsReady()) return TDecodeResult::drFailed;
  const void* data = videoFrame.Data;
  int len = videoFrame.Len;
  if (data == nullptr || len <= 0) return TDecodeResult::drFailed;
  StripFrameMetadata(data, len, &MetadataList);
  const TDecodeResult result = DecodeFrame(videoFrame.FrameType, data, len, GetDecodeTarget(*output));
  if (result == TDecodeResult::drOK) ApplyFramePostProcessing(*output);
  return result;
}

TVideoPostProcessingFilters TVideoDecoder::GetPostProcessingFilters() const {
  using enum TVideoFrameMetadataImageFilterRotationType;
  TVideoPostProcessingFilters filters;
  for (int i = 0; i < MetadataList.Count(); ++i) {
    const TVideoFrameMetadata* item = MetadataList.Item(i);
    if (dynamic_cast<const TVideoFrameMetadataFrameInterlace*>(item) != nullptr) {
      filters.Include(TVideoPostProcessingFilter::pfFrameInterlace);
    } else if (const auto* imageFilters = dynamic_cast<const TVideoFrameMetadataImageFilters*>(item)) {
      switch (imageFilters->Filters.Rotation) {
        case ifr90Clockwise: filters.Include(TVideoPostProcessingFilter::pfRotate90CW); break;
        case ifr90CounterClockwise: filters.Include(TVideoPostProcessingFilter::pfRotate90CCW); break;
        case ifr180: filters.Include(TVideoPostProcessingFilter::pfRotate180); break;
        default: break;
      }
    }
  }
  return filters;
}

TFastDIB& TVideoDecoder::GetDecodeTarget(TFastDIB& output) {
  if (!NeedsScratchBitmap()) return output;
  if (!ScratchBitmap) ScratchBitmap = std::make_unique<TFastDIB>();
  return *ScratchBitmap;
}

void TVideoDecoder::ApplyFramePostProcessing(TFastDIB& output) {
  const TVideoPostProcessingFilters filters = GetPostProcessingFilters();
  if (filters.Empty()) return;
  // A turn was decoded into the scratch bitmap (GetDecodeTarget made it);
  // without one nothing reads the buffer, which may not exist yet.
  PostProcessing.ApplyPostProcessing(output, ScratchBitmap ? *ScratchBitmap : output, filters);
}

const TVideoDecoderClass* GetVideoDecoderClass(TVideoDecoderType decoderType) {
  const int index = static_cast<int>(decoderType) - 1;
  if (index < 0 || index >= static_cast<int>(ClassTable().size())) return nullptr;
  return &ClassTable()[static_cast<std::size_t>(index)];
}

std::unique_ptr<TVideoDecoder> CreateVideoDecoder(TVideoDecoderType decoderType) {
  const TVideoDecoderClass* decoderClass = GetVideoDecoderClass(decoderType);
  if (decoderClass == nullptr || !decoderClass->GetDecoderActivated()) return nullptr;
  return decoderClass->Construct();
}

}  // namespace sentrova::media
