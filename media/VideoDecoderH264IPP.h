#pragma once
// The H.264 decoder over the maker's H.264 decoder entries (the codec's own
// library, "QVXDecoders.dll" or FFmpeg: media/CodecLibraries.h): frame types
// 300-302, top-down 24-bit bitmaps, switched by
// "VideoDecoder_H264_IPP_Activated". Data before the first start code are
// skipped. The decoding speed follows RequestedDecodingSpeed where the
// library can change it (nothing in the system asks for another speed).

#include <cstdint>

#include "media/VideoDecoderIPP.h"

namespace sentrova::media {

class TVideoDecoderH264IPP final : public TVideoDecoderIPP {
public:
  TVideoDecoderH264IPP();
  // The class record of vdH264IPP (registered by media/BuiltInVideoDecoders.h).
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }

  std::int32_t DecodingSpeed = 0;
  std::int32_t RequestedDecodingSpeed = 0;

protected:
  bool StartsAtStartCode() const override { return true; }
  void AfterDecode() override;
};

}  // namespace sentrova::media
