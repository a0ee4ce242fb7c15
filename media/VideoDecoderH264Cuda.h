#pragma once
// The H.264 decoder on an NVIDIA GPU through the FFmpeg wrapper's CUDA codec,
// placed by the GPU load manager (media/VideoDecoderFFMPEG.h): frame types
// 300-302, top-down 24-bit bitmaps, switched by "VideoDecoder_H264_CUDA_Activated"
// when CUDA and its H.264 use are on (nothing in the system turns them on).
// Every key frame goes through a H.264 parser first: a new picture size
// re-opens the codec on the same GPU. Nothing the parser meets in a frame
// leaves DecodeFrame as an exception.

#include <memory>

#include "media/H264.h"
#include "media/VideoDecoderH264FFMPEG.h"

namespace sentrova::media {

class TVideoDecoderH264Cuda final : public TVideoDecoderH264FFMPEG {
public:
  TVideoDecoderH264Cuda();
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

  std::unique_ptr<TH264StreamParser> Parser = std::make_unique<TH264StreamParser>();
};

}  // namespace sentrova::media
