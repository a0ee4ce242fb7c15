/*
 * Holds the decoding path shared by decoders over a table of library entries. The constructor
 * copies the table and creates a handle, and the destructor frees it. DecodeFrame sizes the bitmap
 * from the last reported parameters, decodes, refreshes the parameters, and decodes again if the
 * size changed. Subclasses choose start-code trimming and a hook that runs after decoding.
 */
#include "media/VideoDecoderIPP.h"

#include <exception>

#include "media/DecoderOptions.h"
#include "media/H26XCommon.h"

namespace sentrova::media {

int FindStartCode(const void* data, int len, int start) {
  // The predicate accepts everything, so the first 00 00 01 found counts whatever follows it.
  return FindStartCode(static_cast<const std::uint8_t*>(data), len, start, [](int) { return true; });
}

TVideoDecoderIPP::TVideoDecoderIPP(const TIPPDecoderAPI* api, const TVideoDecoderClass& decoderClass) {
  // With no entries or the class switched off, Handle stays null, so IsReady reports false and the
  // destructor frees nothing.
  if (api == nullptr || !decoderClass.GetDecoderActivated()) return;
  API = *api;
  Handle = API.CreateDecoder();
}

TVideoDecoderIPP::~TVideoDecoderIPP() {
  if (Handle != nullptr) API.FreeDecoder(Handle);
}

namespace {

// Sizes output for a picture the library reports; false for a size no bitmap
// should take.
bool SizeOutput(TFastDIB& output, std::int32_t width, std::int32_t height) {
  // Negative sizes and sizes above MaxImagePixels are refused. The 64-bit product keeps
  // 70000x70000 (4,900,000,000) from wrapping.
  if (width < 0 || height < 0) return false;
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > DecoderOptions().MaxImagePixels.load()) {
    return false;
  }
  // The negative height asks for a top-down bitmap.
  output.SetSize(width, -height, 24);
  return true;
}

}  // namespace

TDecodeResult TVideoDecoderIPP::DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) {
  try {
    // Before the first frame all VideoParameters are 0, so the bitmap starts at 0x0 and the first
    // decode falls into the resize branch below.
    if (!SizeOutput(output, Width(), Height())) return TDecodeResult::drFailed;
    if (StartsAtStartCode()) {
      const int start = FindStartCode(data, len, 0);
      if (start < 0) return TDecodeResult::drFailed;
      data = static_cast<const std::uint8_t*>(data) + start;
      len -= start;
    }
    const std::int32_t r = API.DecodeData(Handle, data, len, output.Bits(), OutputParameter());
    // A return of 1 means more data is needed; 0, 2 and 3 count as decoded, and any other value
    // fails.
    if (r == 1) return TDecodeResult::drNotEnoughData;
    if (r != 0 && r != 2 && r != 3) return TDecodeResult::drFailed;
    AfterDecode();
    // The parameters are refreshed after every decode. An output parameter of 0 fails the frame.
    if (!API.GetVideoParameters(Handle, VideoParameters) || OutputParameter() == 0) return TDecodeResult::drFailed;
    if (Width() == output.Width() && Height() == output.AbsHeight()) return TDecodeResult::drOK;
    // A new size: the same data once more into a bitmap of that size.
    if (!SizeOutput(output, Width(), Height())) return TDecodeResult::drFailed;
    // The second decode accepts only 0 as success, not the 2 and 3 the first call allows.
    const std::int32_t again = API.DecodeData(Handle, data, len, output.Bits(), OutputParameter());
    if (again == 0) return TDecodeResult::drOK;
    return again == 1 ? TDecodeResult::drNotEnoughData : TDecodeResult::drFailed;
  } catch (const std::exception&) {
    return TDecodeResult::drFailed;
  }
}

}  // namespace sentrova::media
