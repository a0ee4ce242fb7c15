/*
 * Defines the H.263 decoder over the FFmpeg wrapper: it passes vcH263 and its class record to the
 * shared FFmpeg base, which does all the work.
 */
#include "media/VideoDecoderH263FFMPEG.h"

#include <memory>

namespace sentrova::media {

TVideoDecoderH263FFMPEG::TVideoDecoderH263FFMPEG() : TVideoDecoderFFMPEG(TVideoCodecType::vcH263, DecoderClass()) {}

const TVideoDecoderClass& TVideoDecoderH263FFMPEG::DecoderClass() {
  // Built on the first call and shared afterwards; its last member is a factory that makes a new
  // decoder on each call.
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH263FFMPEG",
      TVideoDecoderType::vdH263FFMPEG,
      core::TVideoCompressionType::vcH263,
      VideoFrameTypeRange(200, 205),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H263_FFMPEG_Activated",
      nullptr,
      {"QVX32Codecs.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH263FFMPEG>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
