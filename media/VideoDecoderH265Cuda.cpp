/*
 * Decodes H.265 through the FFmpeg path with the CUDA codec type and adds a resolution watch on
 * key frames. Each key frame is parsed for its picture size. A size that differs from the previous
 * key frame's resets the codec before the frame is decoded. LastWidth and LastHeight carry that
 * size between calls, and 0 means no key frame has been seen yet.
 */
#include "media/VideoDecoderH265Cuda.h"

#include <exception>

#include "core/Types.h"
#include "media/DecoderOptions.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

TVideoDecoderH265Cuda::TVideoDecoderH265Cuda()
    : TVideoDecoderH265FFMPEG(TVideoCodecType::vcH265Cuda, DecoderClass()) {}

bool TVideoDecoderH265Cuda::WatchResolution(const void* data, int len) {
  try {
    // Reset so that the size read below comes from this frame alone.
    Parser->Reset();
    Parser->AddH265Data(data, len, true, 0);
    const int width = Parser->GetWidth();
    const int height = Parser->GetHeight();
    // The first key frame never counts as a change while both Last values are 0: 1920x1080 after
    // 0x0 is no change, while 1280x720 after 1920x1080 is.
    const bool changed = LastWidth != 0 && LastHeight != 0 && (width != LastWidth || height != LastHeight);
    if (changed) ResetCodec();
    LastWidth = width;
    LastHeight = height;
    return changed;
  } catch (const std::exception&) {
    return false;  // a frame the parser cannot read changes nothing; the codec judges it
  }
}

TDecodeResult TVideoDecoderH265Cuda::DecodeFrame(std::uint16_t frameType, const void* data, int len,
                                                 TFastDIB& output) {
  // Only key frames are parsed. The watch runs before decoding, so a reset codec receives this key
  // frame first.
  if (core::IsVideoKeyFrame(frameType)) WatchResolution(data, len);
  return TVideoDecoderH265FFMPEG::DecodeFrame(frameType, data, len, output);
}

const TVideoDecoderClass& TVideoDecoderH265Cuda::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH265Cuda",
      TVideoDecoderType::vdH265Cuda,
      core::TVideoCompressionType::vcH265,
      VideoFrameTypeRange(kH265KeyFrame, kH265BFrame),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H265_CUDA_Activated",
      [] { return DecoderOptions().CudaEnabled && DecoderOptions().CudaH265Enabled; },
      {"QVX32Codecs.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH265Cuda>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
