#pragma once
// The H.265 decoder on an NVIDIA GPU through the FFmpeg wrapper's CUDA codec,
// placed by the GPU load manager (media/VideoDecoderFFMPEG.h): frame types
// 400-402, top-down 24-bit bitmaps, switched by "VideoDecoder_H265_CUDA_Activated"
// when CUDA and its H.265 use are on (nothing in the system turns them on).
// Every key frame goes through a H.265 parser first: a new picture size
// re-opens the codec on the same GPU. Nothing the parser meets in a frame
// leaves DecodeFrame as an exception.

#include <memory>

#include "media/H265.h"
#include "media/VideoDecoderH265FFMPEG.h"

namespace sentrova::media {

class TVideoDecoderH265Cuda final : public TVideoDecoderH265FFMPEG {
public:
  TVideoDecoderH265Cuda();
  static const TVideoDecoderClass& DecoderClass();
  const TVideoDecoderClass& ClassType() const override { return DecoderClass(); }

  // The resolution watch of a key frame: reads its picture size and, when
  // an earlier key frame had another one, re-opens the codec. Answers
  // whether the size changed. Never throws.
  bool WatchResolution(const void* data, int len);

  int LastWidth = 0;
  int LastHeight = 0;

protected:
  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;

private:

  std::unique_ptr<TH265Parser> Parser = std::make_unique<TH265Parser>();
};

}  // namespace sentrova::media
