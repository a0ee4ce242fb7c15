#pragma once
// The MPEG-4 decoder over the maker's MPEG-4 decoder entries (the codec's own
// library, "QVXDecoders.dll" or FFmpeg: media/CodecLibraries.h): frame types
// 100-103, top-down 24-bit bitmaps, switched by
// "VideoDecoder_MPEG4_IPP_Activated". A stream's first frame is decoded twice:
// once to learn the size, once into a bitmap of that size.

#include "media/VideoDecoderIPP.h"

namespace sentrova::media {

class TVideoDecoderMPEG4IPP final : public TVideoDecoderIPP {
public:
  TVideoDecoderMPEG4IPP();
  // The class record of vdMPEG4IPP (registered by media/BuiltInVideoDecoders.h).
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
};

}  // namespace sentrova::media
