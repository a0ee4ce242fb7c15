#pragma once
// The MxPEG decoder over the MxPEG codec library (or its stand-in on FFmpeg's
// MxPEG decoder: media/CodecLibraries.h): frame types 500 and 501, bottom-up
// 24-bit bitmaps, switched by "VideoDecoder_MXPEG_Activated". A frame must
// pass TMxPEGSimpleFrameParser before the library sees it.

#include "media/CodecLibraries.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

class TVideoDecoderMxPEG final : public TVideoDecoder {
public:
  TVideoDecoderMxPEG();
  ~TVideoDecoderMxPEG() override;
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }
  bool IsReady() const override { return Handle != nullptr; }

protected:
  // Copies no more of the library's picture than the bitmap holds.
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;

private:
  TMxPEGAPI API;
  void* Handle = nullptr;
};

}  // namespace sentrova::media
