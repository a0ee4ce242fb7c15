/*
 * Decodes H.264 frames through the FFmpeg-based base decoder after dropping any bytes before the
 * first 00 00 01 start code. It also supplies the class record that registers, describes and
 * creates this decoder. The protected constructor lets a subclass keep the same trimming while
 * passing another codec type and record.
 */
#include "media/VideoDecoderH264FFMPEG.h"

#include <memory>

#include "media/VideoDecoderIPP.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

TVideoDecoderH264FFMPEG::TVideoDecoderH264FFMPEG() : TVideoDecoderFFMPEG(TVideoCodecType::vcH264, DecoderClass()) {}

TVideoDecoderH264FFMPEG::TVideoDecoderH264FFMPEG(TVideoCodecType codecType, const TVideoDecoderClass& decoderClass)
    : TVideoDecoderFFMPEG(codecType, decoderClass) {}

TDecodeResult TVideoDecoderH264FFMPEG::DecodeFrame(std::uint16_t frameType, const void* data, int len,
                                                   TFastDIB& output) {
  // The scan starts at offset 0. A frame that begins 00 00 00 01 yields 1, so the leading zero is
  // dropped and the base decoder sees data starting at 00 00 01.
  const int start = FindStartCode(data, len, 0);
  if (start < 0) return TDecodeResult::drFailed;
  return TVideoDecoderFFMPEG::DecodeFrame(frameType, static_cast<const std::uint8_t*>(data) + start, len - start,
                                          output);
}

const TVideoDecoderClass& TVideoDecoderH264FFMPEG::DecoderClass() {
  // Built once on first call and returned by reference, so every instance's ClassType() shares one
  // record. nullptr fills the slot where the QuickSync and CUDA records pass an options check.
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH264FFMPEG",
      TVideoDecoderType::vdH264FFMPEG,
      core::TVideoCompressionType::vcH264,
      VideoFrameTypeRange(kH264KeyFrame, kH264BFrame),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H264_FFMPEG_Activated",
      nullptr,
      {"QVX32Codecs.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH264FFMPEG>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
