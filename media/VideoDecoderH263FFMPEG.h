#pragma once
// The H.263 decoder through the FFmpeg wrapper (media/VideoDecoderFFMPEG.h):
// frame types 200-205, top-down 24-bit bitmaps, switched by
// "VideoDecoder_H263_FFMPEG_Activated".

#include "media/VideoDecoderFFMPEG.h"

namespace sentrova::media {

class TVideoDecoderH263FFMPEG final : public TVideoDecoderFFMPEG {
public:
  TVideoDecoderH263FFMPEG();
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
};

}  // namespace sentrova::media
