#pragma once
// Still images: decoding a compressed image held in memory into a TFastDIB,
// re-encoding a bitmap as JPEG, the 24-bit bitmap of plate records, and the
// crop rectangle of recognition settings.
//
// The decode helpers make a new decoder for every call (so its registry
// switch is read every time) and never throw: any failure is false. Images
// come from outside; see TJPEGImage for the limits on what is decoded.
//
// No state; any thread, each on its own bitmaps.

#include <cstdint>
#include <memory>

#include "core/Bytes.h"
#include "core/Rect.h"
#include "media/FastDIB.h"
#include "media/JPEGImage.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

// True only when a decoder of the type could be created and decoded the image
// (frame type 1) into output. False, touching nothing, for a null output, no
// data, vdNone or a decoder switched off in the registry.
bool DecodeImageData(const void* data, int len, TFastDIB* output, TVideoDecoderType decoderType);
bool DecodeImageBytes(const core::TBytes& data, TFastDIB* output, TVideoDecoderType decoderType);
// The whole block of a memory stream (anything with Memory() and Size()), from
// its first byte; its position is neither read nor moved.
template <class MemoryStream>
  requires requires(const MemoryStream& s) {
    s.Memory();
    s.Size();
  }
bool DecodeImageStream(const MemoryStream& stream, TFastDIB* output, TVideoDecoderType decoderType) {
  const auto size = stream.Size();
  if (size < 0 || size > 0x7FFFFFFF) return false;
  return DecodeImageData(stream.Memory(), static_cast<int>(size), output, decoderType);
}

class TImageConverter {
public:
  TImageConverter() = delete;
  // A new JPEG image holding the picture of input, at the quality given (the
  // bridge uses 70); nullptr for a null input. The caller owns it and saves it.
  // The picture goes through a bitmap of input's depth that keeps input's own
  // palette and masks, so an 8-bit grey copy stays grey.
  static std::unique_ptr<TJPEGImage> ToJPEG(const TFastDIB* input, int quality);
};

// A new, empty 24-bit bitmap; the caller owns it.
std::unique_ptr<TBitmap> CreateRGB24Bitmap();

// bitmap takes input's width, absolute height (bottom-up), depth, masks and
// palette, and input is drawn onto it the right way up.
void DrawDIBToBitmap(const TFastDIB& input, TBitmap& bitmap);

// The part of a picture that recognition looks at: Rect as drawn in a
// reference picture of RefWidth x RefHeight.
struct TImageCrop {
  std::int32_t RefWidth = 0;
  std::int32_t RefHeight = 0;
  core::TRect Rect;

  void Clear() { *this = TImageCrop{}; }
  // A TCommParams block: Integer "RWI", Integer "RHE", Bytes "RCT" (the
  // rectangle's own block). Empty when it cannot be made.
  core::TBytes Serialize() const;
  // Clears, then reads the block; values that are missing keep the cleared
  // ones. False for data that do not parse (the record is then cleared or
  // partly filled) or a rectangle that cannot be read.
  bool Deserialize(const core::TBytes& data);

  bool operator==(const TImageCrop&) const = default;
};

}  // namespace sentrova::media
