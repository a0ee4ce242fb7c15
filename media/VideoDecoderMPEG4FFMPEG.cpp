/*
 * Registers the FFmpeg-based base decoder for MPEG-4 frame types 100 to 103. Frames pass to the
 * base unchanged, with none of the start-code trimming that the H.264 and H.265 variants add. The
 * record's factory makes a new instance on each call.
 */
#include "media/VideoDecoderMPEG4FFMPEG.h"

#include <memory>

namespace sentrova::media {

TVideoDecoderMPEG4FFMPEG::TVideoDecoderMPEG4FFMPEG() : TVideoDecoderFFMPEG(TVideoCodecType::vcMPEG4, DecoderClass()) {}

const TVideoDecoderClass& TVideoDecoderMPEG4FFMPEG::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderMPEG4FFMPEG",
      TVideoDecoderType::vdMPEG4FFMPEG,
      core::TVideoCompressionType::vcMPEG4,
      VideoFrameTypeRange(100, 103),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_MPEG4_FFMPEG_Activated",
      nullptr,
      {"QVX32Codecs.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderMPEG4FFMPEG>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
