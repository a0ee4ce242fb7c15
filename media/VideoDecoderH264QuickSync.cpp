/*
 * Specializes the QuickSync decoder for H.264: the base is built with 0 and this record, and
 * FindStart tells the base where decoding begins. The record is active only while both the
 * QuickSync and QuickSync H.264 options are on.
 */
#include "media/VideoDecoderH264QuickSync.h"

#include <memory>

#include "media/DecoderOptions.h"
#include "media/VideoDecoderIPP.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

TVideoDecoderH264QuickSync::TVideoDecoderH264QuickSync() : TVideoDecoderQuickSync(0, DecoderClass()) {}

// Gives the first 00 00 01 at or after offset 0, or -1 when the frame holds none.
int TVideoDecoderH264QuickSync::FindStart(const void* data, int len) const { return FindStartCode(data, len, 0); }

const TVideoDecoderClass& TVideoDecoderH264QuickSync::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH264QuickSync",
      TVideoDecoderType::vdH264QuickSync,
      core::TVideoCompressionType::vcH264,
      VideoFrameTypeRange(kH264KeyFrame, kH264BFrame),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H264_QuickSync_Activated",
      [] { return DecoderOptions().QuickSyncEnabled && DecoderOptions().QuickSyncH264Enabled; },
      {"QVX32QuickSync.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH264QuickSync>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
