/*
 * Decodes MxPEG frames through a handle on the MxPEG library's entries. A frame must first pass
 * TMxPEGSimpleFrameParser. The library then decodes it into a picture buffer, the video parameters
 * give the size, and the picture is copied into a 24-bit bitmap. The constructor and destructor
 * pair creating and freeing the handle, and IsReady follows it.
 */
#include "media/VideoDecoderMxPEG.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "media/DecoderOptions.h"
#include "media/MxPEG.h"

namespace sentrova::media {

TVideoDecoderMxPEG::TVideoDecoderMxPEG() {
  const TMxPEGAPI* api = MxPEGAPI();
  if (api == nullptr || !DecoderClass().GetDecoderActivated()) return;
  API = *api;
  Handle = API.CreateDecoder();
}

TVideoDecoderMxPEG::~TVideoDecoderMxPEG() {
  if (Handle != nullptr) API.FreeDecoder(Handle);
}

TDecodeResult TVideoDecoderMxPEG::DecodeFrame(std::uint16_t, const void* data, int len, TFastDIB& output) {
  try {
    TMxPEGSimpleFrameData parsed;
    // Parsing acts as a gate: a frame it rejects never reaches the library.
    if (!TMxPEGSimpleFrameParser::ParseFrame(data, len, parsed)) return TDecodeResult::drFailed;
    void* picture = nullptr;
    std::int32_t pictureLen = 0;
    // Any nonzero return from the library fails the frame.
    if (API.DecodeData(Handle, data, len, &picture, &pictureLen) != 0) return TDecodeResult::drFailed;
    std::int32_t parameters[4] = {};
    if (!API.GetVideoParameters(Handle, parameters)) return TDecodeResult::drFailed;
    const std::int32_t width = parameters[0];
    const std::int32_t height = parameters[1];
    // Only negative sizes and products above MaxImagePixels are refused, so a 0 width or height
    // passes and gives an empty bitmap.
    if (width < 0 || height < 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > DecoderOptions().MaxImagePixels.load()) {
      return TDecodeResult::drFailed;
    }
    // The positive height gives bottom-up rows, matching dbBottomUp in the record.
    output.SetSize(width, height, 24);
    // The copy is capped at SizeImage: a 1,000,000-byte picture into a 640x480 24-bit bitmap of
    // 921,600 bytes copies 921,600. A null or empty picture leaves the bitmap as SetSize left it,
    // yet still returns drOK.
    if (picture != nullptr && pictureLen > 0) {
      const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(pictureLen), output.SizeImage());
      std::memcpy(output.Bits(), picture, count);
    }
    return TDecodeResult::drOK;
  } catch (const std::exception&) {
    return TDecodeResult::drFailed;
  }
}

const TVideoDecoderClass& TVideoDecoderMxPEG::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderMxPEG",
      TVideoDecoderType::vdMxPEG,
      core::TVideoCompressionType::vcMxPEG,
      {500, 501},
      TDecodedBitmapOrientation::dbBottomUp,
      "VideoDecoder_MXPEG_Activated",
      nullptr,
      {"QVX32CodecMxPEG.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderMxPEG>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
