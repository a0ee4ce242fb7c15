#pragma once
// The JPEG decoder over the Intel JPEG Library's calls (or their stand-in on
// libjpeg-turbo: media/CodecLibraries.h): frame types 1 and 10, bottom-up
// bitmaps of 8 bits with a grey palette for grey images and of 24 bits
// otherwise, switched by "VideoDecoder_JPEG_IJL15_Activated". It holds no
// library state between frames.

#include "media/VideoDecoding.h"

namespace sentrova::media {

class TVideoDecoderJPEGIJL15 final : public TVideoDecoder {
public:
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
  // The library is bound and the class switched on.
  bool IsReady() const override;

protected:
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;
};

}  // namespace sentrova::media
