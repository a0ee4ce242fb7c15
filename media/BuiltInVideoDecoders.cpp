#include "media/BuiltInVideoDecoders.h"

#include <array>
#include <cstdint>

#include "media/DecoderOptions.h"
#include "media/VideoDecoderH263IPP.h"
#include "media/VideoDecoderH264IPP.h"
#include "media/VideoDecoderH264QuickSync.h"
#include "media/VideoDecoderH265QuickSync.h"
#include "media/VideoDecoderJPEGIJL15.h"
#include "media/VideoDecoderJPEGIPP.h"
#include "media/VideoDecoderJPEGNative.h"
#include "media/VideoDecoderMPEG4IPP.h"
#include "media/VideoDecoderMxPEG.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

namespace {

using core::TVideoCompressionType;
using enum TVideoDecoderType;
using enum TDecodedBitmapOrientation;

bool CudaH264Allowed() { return DecoderOptions().CudaEnabled && DecoderOptions().CudaH264Enabled; }
bool CudaH265Allowed() { return DecoderOptions().CudaEnabled && DecoderOptions().CudaH265Enabled; }

TVideoFrameTypeSet Range(std::uint16_t first, std::uint16_t last) {
  TVideoFrameTypeSet types;
  for (std::uint16_t t = first; t <= last; ++t) types.push_back(t);
  return types;
}

// The classes of the decoders whose codec library this build does not carry
// (no Construct): CreateVideoDecoder makes them, when switched on, as decoders
// that are never ready. A decoder that comes to this build takes its row to
// its own unit and gets a line in RegisterBuiltInVideoDecoders.
const std::array<TVideoDecoderClass, 6>& ClassesWithoutLibrary() {
  static const TStringArray ffmpegFiles = {"QVX32Codecs.dll", "QVX32ImageUtils.dll"};
  static const std::array<TVideoDecoderClass, 6> classes = {{
      {"TVideoDecoderH263FFMPEG", vdH263FFMPEG, TVideoCompressionType::vcH263, Range(200, 205), dbTopDown,
       "VideoDecoder_H263_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
      {"TVideoDecoderH264FFMPEG", vdH264FFMPEG, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
      {"TVideoDecoderH264Cuda", vdH264Cuda, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_CUDA_Activated", CudaH264Allowed, ffmpegFiles, nullptr},
      {"TVideoDecoderH265FFMPEG", vdH265FFMPEG, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
      {"TVideoDecoderH265Cuda", vdH265Cuda, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_CUDA_Activated", CudaH265Allowed, ffmpegFiles, nullptr},
      {"TVideoDecoderMPEG4FFMPEG", vdMPEG4FFMPEG, TVideoCompressionType::vcMPEG4, Range(100, 103), dbTopDown,
       "VideoDecoder_MPEG4_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
  }};
  return classes;
}

}  // namespace

void RegisterBuiltInVideoDecoders() {
  RegisterVideoDecoderClass(TVideoDecoderJPEGNative::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderJPEGIJL15::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderJPEGIPP::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH263IPP::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH264IPP::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderMPEG4IPP::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH264QuickSync::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH265QuickSync::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderMxPEG::DecoderClass());
  for (const TVideoDecoderClass& decoderClass : ClassesWithoutLibrary()) RegisterVideoDecoderClass(decoderClass);
}

}  // namespace sentrova::media
