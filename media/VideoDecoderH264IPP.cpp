/*
 * Binds the shared decoding path of VideoDecoderIPP to the H.264 decoder entries. It skips to the
 * first start code and, after each decode that succeeds, pushes a requested speed to the library.
 * The record's last lambda names the library found at run time.
 */
#include "media/VideoDecoderH264IPP.h"
#include "media/VideoFrameTypes.h"

#include <memory>

namespace sentrova::media {

TVideoDecoderH264IPP::TVideoDecoderH264IPP() : TVideoDecoderIPP(H264DecoderAPI(), DecoderClass()) {}

void TVideoDecoderH264IPP::AfterDecode() {
  // Nothing is done when the speeds already match or the library lacks the entry. DecodingSpeed
  // changes only once the library accepts, so a refused request is tried again after the next
  // frame.
  if (RequestedDecodingSpeed == DecodingSpeed || API.ChangeVideoDecodingSpeed == nullptr) return;
  if (API.ChangeVideoDecodingSpeed(Handle, RequestedDecodingSpeed)) DecodingSpeed = RequestedDecodingSpeed;
}

const TVideoDecoderClass& TVideoDecoderH264IPP::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH264IPP",
      TVideoDecoderType::vdH264IPP,
      core::TVideoCompressionType::vcH264,
      VideoFrameTypeRange(kH264KeyFrame, kH264BFrame),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H264_IPP_Activated",
      nullptr,
      {},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH264IPP>(); },
      []() -> TStringArray {
        const std::string library = GetH264DecoderLibrary();
        return library.empty() ? TStringArray() : TStringArray{library};
      }};
  return decoderClass;
}

}  // namespace sentrova::media
