/*
 * Decodes JPEG frames with a TJPEGImage member that is kept across calls. Its true or false result
 * maps to drOK or drFailed, and any std::exception becomes drFailed. The record lists no library
 * to load and takes frame types 1, 10 and 11 with bottom-up output.
 */
#include "media/VideoDecoderJPEGNative.h"

#include <exception>
#include <memory>

namespace sentrova::media {

const TVideoDecoderClass& TVideoDecoderJPEGNative::DecoderClass() {
  // The empty library list means nothing must be loaded before this decoder is created.
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderJPEGNative",
      TVideoDecoderType::vdJPEGNative,
      core::TVideoCompressionType::vcJPEG,
      {1, 10, 11},
      TDecodedBitmapOrientation::dbBottomUp,
      "VideoDecoder_JPEG_Native_Activated",
      nullptr,
      {},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderJPEGNative>(); }};
  return decoderClass;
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
