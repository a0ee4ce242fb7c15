#pragma once
// The H.263 decoder over the maker's H.263 decoder entries (the codec's own
// library, "QVXDecoders.dll" or FFmpeg: media/CodecLibraries.h): frame types
// 200-205, top-down 24-bit bitmaps, switched by
// "VideoDecoder_H263_IPP_Activated". A stream's first frame is decoded twice:
// once to learn the size, once into a bitmap of that size.

#include "media/VideoDecoderIPP.h"

namespace sentrova::media {

class TVideoDecoderH263IPP final : public TVideoDecoderIPP {
public:
  TVideoDecoderH263IPP();
  // The class record of vdH263IPP (registered by media/BuiltInVideoDecoders.h).
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
};

}  // namespace sentrova::media
