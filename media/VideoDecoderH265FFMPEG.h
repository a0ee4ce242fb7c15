#pragma once
// The H.265 decoder through the FFmpeg wrapper (media/VideoDecoderFFMPEG.h):
// frame types 400-402, top-down 24-bit bitmaps, switched by
// "VideoDecoder_H265_FFMPEG_Activated". Decoding starts at the first start code with a valid H.265 NAL header;
// a frame without one fails.

#include "media/VideoDecoderFFMPEG.h"

namespace sentrova::media {

class TVideoDecoderH265FFMPEG : public TVideoDecoderFFMPEG {
public:
  TVideoDecoderH265FFMPEG();
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }

protected:
  // For the CUDA variant.
  TVideoDecoderH265FFMPEG(TVideoCodecType codecType, const TVideoDecoderClass& decoderClass);
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;
};

}  // namespace sentrova::media
