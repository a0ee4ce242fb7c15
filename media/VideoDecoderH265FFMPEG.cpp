/*
 * Decodes H.265 frames through the FFmpeg-based base decoder, starting at the first NAL unit that
 * FindNalStart accepts. It also supplies the class record that registers and creates the decoder.
 * The protected constructor lets the CUDA subclass keep this trimming while passing its own codec
 * type and record.
 */
#include "media/VideoDecoderH265FFMPEG.h"

#include <memory>

#include "media/H265.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

TVideoDecoderH265FFMPEG::TVideoDecoderH265FFMPEG() : TVideoDecoderFFMPEG(TVideoCodecType::vcH265, DecoderClass()) {}

TVideoDecoderH265FFMPEG::TVideoDecoderH265FFMPEG(TVideoCodecType codecType, const TVideoDecoderClass& decoderClass)
    : TVideoDecoderFFMPEG(codecType, decoderClass) {}

TDecodeResult TVideoDecoderH265FFMPEG::DecodeFrame(std::uint16_t frameType, const void* data, int len,
                                                   TFastDIB& output) {
  // FindNalStart also reports the NAL unit type through this out-parameter. Only the offset is
  // used here.
  std::uint8_t type = 0;
  const int start = FindNalStart(data, len, 0, type);
  // A negative offset means no acceptable NAL start, and the frame fails without reaching the
  // codec. Otherwise len shrinks by the same offset so pointer and length stay consistent: an
  // offset of 3 in 100 bytes leaves 97.
  if (start < 0) return TDecodeResult::drFailed;
  return TVideoDecoderFFMPEG::DecodeFrame(frameType, static_cast<const std::uint8_t*>(data) + start, len - start,
                                          output);
}

const TVideoDecoderClass& TVideoDecoderH265FFMPEG::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH265FFMPEG",
      TVideoDecoderType::vdH265FFMPEG,
      core::TVideoCompressionType::vcH265,
      VideoFrameTypeRange(kH265KeyFrame, kH265BFrame),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H265_FFMPEG_Activated",
      nullptr,
      {"QVX32Codecs.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH265FFMPEG>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
