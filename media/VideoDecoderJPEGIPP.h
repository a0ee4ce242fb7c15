#pragma once
// The JPEG decoder over the maker's JPEG codec (or its stand-in on
// libjpeg-turbo: media/CodecLibraries.h): frame types 1, 10 and 11, top-down
// 24-bit bitmaps, switched by "VideoDecoder_JPEG_IPP_Activated".

#include "media/CodecLibraries.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

class TVideoDecoderJPEGIPP final : public TVideoDecoder {
public:
  TVideoDecoderJPEGIPP();
  ~TVideoDecoderJPEGIPP() override;
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
  bool IsReady() const override { return Handle != nullptr; }

protected:
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;

private:
  TJPEGCodecAPI API;
  void* Handle = nullptr;
};

}  // namespace sentrova::media
