/*
 * Specializes the QuickSync decoder for H.265: the base is built with 1 and this record, and
 * FindStart locates the first accepted NAL start. The record is active only while both the
 * QuickSync and QuickSync H.265 options are on.
 */
#include "media/VideoDecoderH265QuickSync.h"

#include <memory>

#include "media/DecoderOptions.h"
#include "media/H265.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

TVideoDecoderH265QuickSync::TVideoDecoderH265QuickSync() : TVideoDecoderQuickSync(1, DecoderClass()) {}

int TVideoDecoderH265QuickSync::FindStart(const void* data, int len) const {
  // The NAL type written to type is dropped, because the base needs only the offset, which is -1
  // when none is found.
  std::uint8_t type = 0;
  return FindNalStart(data, len, 0, type);
}

const TVideoDecoderClass& TVideoDecoderH265QuickSync::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH265QuickSync",
      TVideoDecoderType::vdH265QuickSync,
      core::TVideoCompressionType::vcH265,
      VideoFrameTypeRange(kH265KeyFrame, kH265BFrame),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H265_QuickSync_Activated",
      [] { return DecoderOptions().QuickSyncEnabled && DecoderOptions().QuickSyncH265Enabled; },
      {"QVX32QuickSync.dll", "QVX32ImageUtils.dll"},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH265QuickSync>(); }};
  return decoderClass;
}

}  // namespace sentrova::media
