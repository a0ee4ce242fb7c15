/*
 * Decodes JPEG frames through the JPEG codec library's entries. The constructor copies the entry
 * table and creates a handle when the library is bound and the class is switched on, and the
 * destructor frees it. DecodeFrame reads the header for the size, then decodes into a top-down
 * 24-bit bitmap. IsReady follows whether the handle exists.
 */
#include "media/VideoDecoderJPEGIPP.h"

#include <exception>
#include <memory>

#include "media/DecoderOptions.h"

namespace sentrova::media {

TVideoDecoderJPEGIPP::TVideoDecoderJPEGIPP() {
  const TJPEGCodecAPI* api = JPEGCodecAPI();
  if (api == nullptr || !DecoderClass().GetDecoderActivated()) return;
  API = *api;
  Handle = API.CreateDecoder();
}

TVideoDecoderJPEGIPP::~TVideoDecoderJPEGIPP() {
  if (Handle != nullptr) API.FreeDecoder(Handle);
}

TDecodeResult TVideoDecoderJPEGIPP::DecodeFrame(std::uint16_t, const void* data, int len, TFastDIB& output) {
  try {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Read yields only width and height. The same data are passed again to Decode once the bitmap
    // is sized.
    if (!API.Read(Handle, data, len, &width, &height)) return TDecodeResult::drFailed;
    // Zero or negative sizes, and products above MaxImagePixels, fail before any bitmap is sized.
    // The 64-bit product keeps 50000x50000 (2,500,000,000) exact.
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > DecoderOptions().MaxImagePixels.load()) {
      return TDecodeResult::drFailed;
    }
    // The negative height gives the top-down rows that the class record declares.
    output.SetSize(width, -height, 24);
    return API.Decode(Handle, data, len, output.Bits()) ? TDecodeResult::drOK : TDecodeResult::drFailed;
  } catch (const std::exception&) {
    return TDecodeResult::drFailed;
  }
}

const TVideoDecoderClass& TVideoDecoderJPEGIPP::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderJPEGIPP",
      TVideoDecoderType::vdJPEGIPP,
      core::TVideoCompressionType::vcJPEG,
      {1, 10, 11},
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_JPEG_IPP_Activated",
      nullptr,
      {"QVX32CodecJPEG.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderJPEGIPP>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
