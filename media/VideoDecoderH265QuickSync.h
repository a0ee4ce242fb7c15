#pragma once
// The H.265 decoder over the QuickSync library (media/VideoDecoderQuickSync.h):
// frame types 400-402, top-down 24-bit bitmaps, switched by
// "VideoDecoder_H265_QuickSync_Activated" when QuickSync and its H.265 use are on.

#include "media/VideoDecoderQuickSync.h"

namespace sentrova::media {

class TVideoDecoderH265QuickSync final : public TVideoDecoderQuickSync {
public:
  TVideoDecoderH265QuickSync();
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }

protected:
  int FindStart(const void* data, int len) const override;
};

}  // namespace sentrova::media
