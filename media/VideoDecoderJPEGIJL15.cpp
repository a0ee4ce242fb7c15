/*
 * Decodes JPEG frames with the IJL entries in two reads. A parameter read gives the size and
 * channel count, then a whole-image read writes straight into the output bitmap. The properties
 * are initialized and freed around each frame, so no library state survives between calls. The
 * decoder is ready only while the library is loaded and its class is switched on.
 */
#include "media/VideoDecoderJPEGIJL15.h"

#include <exception>
#include <memory>

#include "media/CodecLibraries.h"
#include "media/DecoderOptions.h"
#include "media/JPEGLibraries.h"

namespace sentrova::media {

using jpeg::TIJLCoreProperties;

bool TVideoDecoderJPEGIJL15::IsReady() const { return IsIJLLoaded() && DecoderClass().GetDecoderActivated(); }

TDecodeResult TVideoDecoderJPEGIJL15::DecodeFrame(std::uint16_t, const void* data, int len, TFastDIB& output) {
  const TIJLAPI* api = IJLAPI();
  // With no entry table bound, the frame fails before ijlInit, so there is nothing to free.
  if (api == nullptr) return TDecodeResult::drFailed;
  TIJLCoreProperties properties{};
  if (api->ijlInit(&properties) != jpeg::IJL_OK) return TDecodeResult::drFailed;
  // result starts as failure, so any path that skips the whole-image read, or throws, still
  // reaches ijlFree with drFailed.
  TDecodeResult result = TDecodeResult::drFailed;
  try {
    properties.JPGBytes = static_cast<const std::uint8_t*>(data);
    properties.JPGSizeBytes = len;
    // The size is checked before the bitmap is made: a library need not do it.
    if (api->ijlRead(&properties, jpeg::IJL_JBUFF_READPARAMS) == jpeg::IJL_OK && properties.JPGWidth > 0 && properties.JPGHeight > 0 &&
        static_cast<std::uint64_t>(properties.JPGWidth) * static_cast<std::uint64_t>(properties.JPGHeight) <=
            DecoderOptions().MaxImagePixels.load()) {
      // One channel gives an 8-bit bitmap whose palette entries 0 to 255 run from black to white.
      // Any other channel count is read as 3-channel BGR into 24 bits.
      if (properties.JPGChannels == 1) {
        properties.DIBChannels = 1;
        properties.DIBColor = jpeg::IJL_G;
        output.SetSize(properties.JPGWidth, properties.JPGHeight, 8);
        output.FillColors(0, 255, TFColor{0, 0, 0}, TFColor{255, 255, 255});
      } else {
        properties.DIBChannels = 3;
        properties.DIBColor = jpeg::IJL_BGR;
        output.SetSize(properties.JPGWidth, properties.JPGHeight, 24);
      }
      // DIBPadBytes takes the bitmap's Gap so the rows the library writes line up with the
      // bitmap's stride.
      properties.DIBWidth = properties.JPGWidth;
      properties.DIBHeight = -properties.JPGHeight;  // the library's way of asking for bottom-up rows
      properties.DIBBytes = output.Bits();
      properties.DIBPadBytes = output.Gap();
      if (api->ijlRead(&properties, jpeg::IJL_JBUFF_READWHOLEIMAGE) == jpeg::IJL_OK) result = TDecodeResult::drOK;
    }
  } catch (const std::exception&) {
    result = TDecodeResult::drFailed;
  }
  // Runs on every path after a successful ijlInit, including after an exception.
  api->ijlFree(&properties);
  return result;
}

const TVideoDecoderClass& TVideoDecoderJPEGIJL15::DecoderClass() {
  // Takes frame types 1 and 10 only, while the other JPEG decoders also take 11.
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderJPEGIJL15",
      TVideoDecoderType::vdJPEGIJL15,
      core::TVideoCompressionType::vcJPEG,
      {1, 10},
      TDecodedBitmapOrientation::dbBottomUp,
      "VideoDecoder_JPEG_IJL15_Activated",
      nullptr,
      {"IJL15fix.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderJPEGIJL15>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
