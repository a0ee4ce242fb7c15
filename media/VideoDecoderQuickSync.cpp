/*
 * Opens one QuickSync codec per instance and turns each access unit into a top-down 24-bit bitmap.
 * The constructor copies the library's function table and opens a codec only when the table exists
 * and the class is switched on. DecodeFrame skips the leading bytes FindStart marks, asks the
 * library for the picture's planes, checks their size, and converts them with the image utilities.
 */
#include "media/VideoDecoderQuickSync.h"

#include <exception>

#include "core/Types.h"
#include "media/DecoderOptions.h"

namespace sentrova::media {

TVideoDecoderQuickSync::TVideoDecoderQuickSync(std::int32_t codec, const TVideoDecoderClass& decoderClass) {
  const TQuickSyncAPI* api = QuickSyncAPI();
  // Handle stays null here, which makes IsReady false, so DecodeVideoFrame never reaches
  // DecodeFrame and the destructor calls nothing.
  if (api == nullptr || !decoderClass.GetDecoderActivated()) return;
  API = *api;
  Handle = API.CreateVideoDecoder(codec);
}

TVideoDecoderQuickSync::~TVideoDecoderQuickSync() {
  if (Handle != nullptr) API.FreeVideoDecoder(Handle);
}

TDecodeResult TVideoDecoderQuickSync::DecodeFrame(std::uint16_t frameType, const void* data, int len,
                                                  TFastDIB& output) {
  try {
    const int start = FindStart(data, len);
    if (start < 0) return TDecodeResult::drFailed;
    void* frame = nullptr;
    std::uint8_t* y = nullptr;
    std::int32_t width = 0, height = 0, pitch = 0, lines = 0;
    const std::int32_t answer = API.DecodeVideoFrame(Handle, static_cast<const std::uint8_t*>(data) + start,
                                                     len - start, core::IsVideoKeyFrame(frameType), &frame, &y, &width,
                                                     &height, &pitch, &lines);
    // Answer 2 means the library is holding the data back; the caller gets drNotEnoughData and
    // output is left untouched.
    if (answer == 2) return TDecodeResult::drNotEnoughData;
    if (answer != 0 || y == nullptr || width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > DecoderOptions().MaxImagePixels.load()) {
      return TDecodeResult::drFailed;
    }
    // A negative height makes the bitmap top-down, the row order in which the planes are
    // converted.
    output.SetSize(width, -height, 24);
    const TImageUtilsAPI* utils = ImageUtilsAPI();
    if (utils == nullptr) return TDecodeResult::drFailed;
    const bool converted = utils->ConvertYCbCr420ToBGR(y, pitch, y + static_cast<std::ptrdiff_t>(pitch) * lines, pitch,
                                                       output.Bits(), output.BWidth(), width, height);
    return converted ? TDecodeResult::drOK : TDecodeResult::drFailed;
  } catch (const std::exception&) {
    return TDecodeResult::drFailed;
  }
}

}  // namespace sentrova::media
