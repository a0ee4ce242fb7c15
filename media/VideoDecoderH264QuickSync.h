#pragma once
// The H.264 decoder over the QuickSync library (media/VideoDecoderQuickSync.h):
// frame types 300-302, top-down 24-bit bitmaps, switched by
// "VideoDecoder_H264_QuickSync_Activated" when QuickSync and its H.264 use are on.

#include "media/VideoDecoderQuickSync.h"

namespace sentrova::media {

class TVideoDecoderH264QuickSync final : public TVideoDecoderQuickSync {
public:
  TVideoDecoderH264QuickSync();
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
  int GetFrameDecodingLatency() const override { return 1; }

protected:
  int FindStart(const void* data, int len) const override;
};

}  // namespace sentrova::media
