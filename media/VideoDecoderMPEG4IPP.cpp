/*
 * Binds the shared decoding path of VideoDecoderIPP to the MPEG-4 decoder entries. It keeps the
 * base defaults: no start-code trimming and no hook after decoding.
 */
#include "media/VideoDecoderMPEG4IPP.h"

#include <memory>

namespace sentrova::media {

TVideoDecoderMPEG4IPP::TVideoDecoderMPEG4IPP() : TVideoDecoderIPP(MPEG4DecoderAPI(), DecoderClass()) {}

const TVideoDecoderClass& TVideoDecoderMPEG4IPP::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderMPEG4IPP",
      TVideoDecoderType::vdMPEG4IPP,
      core::TVideoCompressionType::vcMPEG4,
      VideoFrameTypeRange(100, 103),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_MPEG4_IPP_Activated",
      nullptr,
      {},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderMPEG4IPP>(); },
      []() -> TStringArray {
        // An empty name gives an empty list, not a list holding one empty string.
        const std::string library = GetMPEG4DecoderLibrary();
        return library.empty() ? TStringArray() : TStringArray{library};
      }};
  return decoderClass;
}

}  // namespace sentrova::media
