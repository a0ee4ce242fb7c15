/*
 * Ties the H.263 decoder of the IPP base to H263DecoderAPI and a class record. Unlike the FFmpeg
 * variant, it lists no fixed files and names its library at run time.
 */
#include "media/VideoDecoderH263IPP.h"

#include <memory>

namespace sentrova::media {

TVideoDecoderH263IPP::TVideoDecoderH263IPP() : TVideoDecoderIPP(H263DecoderAPI(), DecoderClass()) {}

const TVideoDecoderClass& TVideoDecoderH263IPP::DecoderClass() {
  static const TVideoDecoderClass decoderClass{
      "TVideoDecoderH263IPP",
      TVideoDecoderType::vdH263IPP,
      core::TVideoCompressionType::vcH263,
      VideoFrameTypeRange(200, 205),
      TDecodedBitmapOrientation::dbTopDown,
      "VideoDecoder_H263_IPP_Activated",
      nullptr,
      {},
      []() -> std::unique_ptr<TVideoDecoder> { return std::make_unique<TVideoDecoderH263IPP>(); },
      []() -> TStringArray {
        // Worked out each time the list is asked for: empty when GetH263DecoderLibrary names no
        // library, otherwise that one file.
        const std::string library = GetH263DecoderLibrary();
        return library.empty() ? TStringArray() : TStringArray{library};
      }};
  return decoderClass;
}

}  // namespace sentrova::media
