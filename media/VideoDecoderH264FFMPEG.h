#pragma once
// The H.264 decoder through the FFmpeg wrapper (media/VideoDecoderFFMPEG.h):
// frame types 300-302, top-down 24-bit bitmaps, switched by
// "VideoDecoder_H264_FFMPEG_Activated". Decoding starts at the first start code;
// a frame without one fails.

#include "media/VideoDecoderFFMPEG.h"

namespace sentrova::media {

class TVideoDecoderH264FFMPEG : public TVideoDecoderFFMPEG {
public:
  TVideoDecoderH264FFMPEG();
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }

protected:
  // For the CUDA variant.
  TVideoDecoderH264FFMPEG(TVideoCodecType codecType, const TVideoDecoderClass& decoderClass);
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;
};

}  // namespace sentrova::media
