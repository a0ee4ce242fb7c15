/*
 * Puts a resolution watch in front of the FFmpeg H.264 path for the CUDA codec type. Each key
 * frame is parsed before the base decodes it, and a changed picture size re-makes the codec
 * through ResetCodec.
 */
#include "media/VideoDecoderH264Cuda.h"

#include <exception>

#include "core/Types.h"
#include "media/DecoderOptions.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

TVideoDecoderH264Cuda::TVideoDecoderH264Cuda()
    : TVideoDecoderH264FFMPEG(TVideoCodecType::vcH264Cuda, DecoderClass()) {}

bool TVideoDecoderH264Cuda::WatchResolution(const void* data, int len) {
  try {
    // Reset first, so each key frame is judged on its own, with no parser state left from earlier
    // frames.
    Parser->Reset();
    Parser->AddH264Frame(data, len, 0, 0);
    const int width = Parser->GetSps().GetWidth();
    const int height = Parser->GetSps().GetHeight();
    // The first key frame only records its size. Example: 1280x720 followed by 1920x1080 resets
    // the codec; 1280x720 twice does not.
    const bool changed = LastWidth != 0 && LastHeight != 0 && (width != LastWidth || height != LastHeight);
    if (changed) ResetCodec();
    LastWidth = width;
    LastHeight = height;
    return changed;
  } catch (const std::exception&) {
    return false;  // a frame the parser cannot read changes nothing; the codec judges it
  }
}

TDecodeResult TVideoDecoderH264Cuda::DecodeFrame(std::uint16_t frameType, const void* data, int len,
                                                 TFastDIB& output) {
  // Frames that are not key frames skip the parser. The watch's answer is ignored, and this frame
  // is decoded by the re-made codec at once.
  if (core::IsVideoKeyFrame(frameType)) WatchResolution(data, len);
  return TVideoDecoderH264FFMPEG::DecodeFrame(frameType, data, len, output);
}

const TVideoDecoderClass& TVideoDecoderH264Cuda::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH264Cuda",
      TVideoDecoderType::vdH264Cuda,
      core::TVideoCompressionType::vcH264,
      VideoFrameTypeRange(kH264KeyFrame, kH264BFrame),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H264_CUDA_Activated",
      [] { return DecoderOptions().CudaEnabled && DecoderOptions().CudaH264Enabled; },
      {"QVX32Codecs.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH264Cuda>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
