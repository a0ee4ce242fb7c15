#include "media/VideoDecoderJPEGNative.h"

#include <exception>

namespace sentrova::media {

const TVideoDecoderClass& TVideoDecoderJPEGNative::ClassType() const {
  return *GetVideoDecoderClass(TVideoDecoderType::vdJPEGNative);
}

TDecodeResult TVideoDecoderJPEGNative::DecodeFrame(std::uint16_t frameType, const void* data, int len,
                                                   TFastDIB& output) {
  try {
    return Image.DecodeInto(data, len, output) ? TDecodeResult::drOK : TDecodeResult::drFailed;
  } catch (const std::exception&) {
    return TDecodeResult::drFailed;
  }
}

}  // namespace sentrova::media
