#pragma once
// The JPEG decoder over libjpeg-turbo: frame types 1, 10 and 11, 24-bit
// bottom-up bitmaps, always ready, switched by
// "VideoDecoder_JPEG_Native_Activated" (on when missing). Every caller that
// decodes a still image asks for this one.

#include <cstdint>

#include "media/JPEGImage.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

class TVideoDecoderJPEGNative final : public TVideoDecoder {
public:
  // The class record of vdJPEGNative (registered by media/BuiltInVideoDecoders.h).
  static const TVideoDecoderClass& DecoderClass();

  bool IsReady() const override { return true; }
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }

protected:
  // The frame type is not looked at. drFailed for data that are not a
  // complete JPEG image or a picture format other than 8 or 24 bits.
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;

private:
  TJPEGImage Image;  // reused for every frame
};

}  // namespace sentrova::media
