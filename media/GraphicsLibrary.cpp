/*
 * Still-image helpers: a decoder made for each call turns a memory block into a TFastDIB, a
 * TFastDIB goes through a TBitmap into a JPEG, and a crop record round-trips through a TCommParams
 * block.
 */
#include "media/GraphicsLibrary.h"

#include <exception>
#include <utility>

#include "core/CommParams.h"

namespace sentrova::media {

bool DecodeImageData(const void* data, int len, TFastDIB* output, TVideoDecoderType decoderType) {
  try {
    // When the factory returns no decoder, the call ends with false before any frame is built.
    const std::unique_ptr<TVideoDecoder> decoder = CreateVideoDecoder(decoderType);
    if (!decoder) return false;
    core::TVideoFrame frame;
    frame.Data = data;
    frame.Len = len;
    frame.FrameType = 1;
    // Only drOK counts as success; any other decode result, like any exception caught below, gives
    // false.
    return decoder->DecodeVideoFrame(frame, output) == TDecodeResult::drOK;
  } catch (const std::exception&) {
    return false;
  }
}

bool DecodeImageBytes(const core::TBytes& data, TFastDIB* output, TVideoDecoderType decoderType) {
  return DecodeImageData(data.data(), static_cast<int>(data.size()), output, decoderType);
}

std::unique_ptr<TJPEGImage> TImageConverter::ToJPEG(const TFastDIB* input, int quality) {
  if (input == nullptr) return nullptr;
  auto image = std::make_unique<TJPEGImage>();
  TBitmap bitmap;
  DrawDIBToBitmap(*input, bitmap);
  image->Assign(std::move(bitmap));
  image->SetCompressionQuality(quality);
  return image;
}

std::unique_ptr<TBitmap> CreateRGB24Bitmap() {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(0, 0, 24);
  return bitmap;
}

void DrawDIBToBitmap(const TFastDIB& input, TBitmap& bitmap) {
  bitmap.SetHeader(input, input.Width(), input.AbsHeight());
  input.Draw(bitmap);
}

core::TBytes TImageCrop::Serialize() const {
  try {
    core::TCommParams params;
    params.CreateIntegerParam("RWI", RefWidth);
    params.CreateIntegerParam("RHE", RefHeight);
    params.CreateBytesParam("RCT", core::SerializeRect(Rect));
    return params.Serialize();
  } catch (const std::exception&) {
    return {};
  }
}

bool TImageCrop::Deserialize(const core::TBytes& data) {
  // Clearing first makes the defaults passed to each read below the cleared values, so missing
  // fields come out as 0 and a default Rect.
  Clear();
  try {
    core::TCommParams params;
    if (!params.Deserialize(data)) return false;
    RefWidth = params.ReadIntegerParam("RWI", true, RefWidth);
    RefHeight = params.ReadIntegerParam("RHE", true, RefHeight);
    // A missing RCT falls back to the serialized default rectangle, which DeserializeRect then
    // reads back into Rect.
    const core::TBytes rect = params.ReadBytesParam("RCT", true, core::SerializeRect(Rect));
    return core::DeserializeRect(Rect, rect);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace sentrova::media
