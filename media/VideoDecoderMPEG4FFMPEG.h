#pragma once
// The MPEG-4 decoder through the FFmpeg wrapper (media/VideoDecoderFFMPEG.h):
// frame types 100-103, top-down 24-bit bitmaps, switched by
// "VideoDecoder_MPEG4_FFMPEG_Activated".

#include "media/VideoDecoderFFMPEG.h"

namespace sentrova::media {

class TVideoDecoderMPEG4FFMPEG final : public TVideoDecoderFFMPEG {
public:
  TVideoDecoderMPEG4FFMPEG();
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
};

}  // namespace sentrova::media
