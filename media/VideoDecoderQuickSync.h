#pragma once
// What the two QuickSync decoders share (media/VideoDecoderH264QuickSync.h,
// media/VideoDecoderH265QuickSync.h): the QuickSync library's decoder handle
// and the decoding road, which converts the library's two planes (luminance,
// and Lines rows of Pitch bytes later the interleaved chroma) to a top-down
// 24-bit bitmap with the image utilities. The QuickSync library has no
// stand-in: without it (on every host but one that provides it) these
// decoders are never ready. They are switched on only when the process-wide
// QuickSync options are.
//
// One thread at a time per decoder.

#include <cstdint>

#include "media/CodecLibraries.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

class TVideoDecoderQuickSync : public TVideoDecoder {
public:
  ~TVideoDecoderQuickSync() override;
  bool IsReady() const override { return Handle != nullptr; }

protected:
  // codec: 0 H.264, 1 H.265.
  TVideoDecoderQuickSync(std::int32_t codec, const TVideoDecoderClass& decoderClass);
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;
  // The offset of the first unit the library is to see; -1 when none.
  virtual int FindStart(const void* data, int len) const = 0;

  TQuickSyncAPI API;
  void* Handle = nullptr;
};

}  // namespace sentrova::media
