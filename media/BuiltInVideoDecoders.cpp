#include "media/BuiltInVideoDecoders.h"

#include <array>
#include <cstdint>

#include "media/DecoderOptions.h"
#include "media/VideoDecoderJPEGNative.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

namespace {

using core::TVideoCompressionType;
using enum TVideoDecoderType;
using enum TDecodedBitmapOrientation;

bool QuickSyncH264Allowed() {
  return DecoderOptions().QuickSyncEnabled && DecoderOptions().QuickSyncH264Enabled;
}
bool QuickSyncH265Allowed() {
  return DecoderOptions().QuickSyncEnabled && DecoderOptions().QuickSyncH265Enabled;
}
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
// its own unit and gets a line in RegisterBuiltInVideoDecoders. The IPP
// decoders name the file of the library bound for them, and none is bound in
// this program.
const std::array<TVideoDecoderClass, 14>& ClassesWithoutLibrary() {
  static const TStringArray ffmpegFiles = {"QVX32Codecs.dll", "QVX32ImageUtils.dll"};
  static const TStringArray quickSyncFiles = {"QVX32QuickSync.dll", "QVX32ImageUtils.dll"};
  static const std::array<TVideoDecoderClass, 14> classes = {{
      {"TVideoDecoderJPEGIJL15", vdJPEGIJL15, TVideoCompressionType::vcJPEG, {1, 10}, dbBottomUp,
       "VideoDecoder_JPEG_IJL15_Activated", nullptr, {"IJL15fix.dll"}, nullptr},
      {"TVideoDecoderJPEGIPP", vdJPEGIPP, TVideoCompressionType::vcJPEG, {1, 10, 11}, dbTopDown,
       "VideoDecoder_JPEG_IPP_Activated", nullptr, {"QVX32CodecJPEG.dll"}, nullptr},
      {"TVideoDecoderH263IPP", vdH263IPP, TVideoCompressionType::vcH263, Range(200, 205), dbTopDown,
       "VideoDecoder_H263_IPP_Activated", nullptr, {}, nullptr},
      {"TVideoDecoderH263FFMPEG", vdH263FFMPEG, TVideoCompressionType::vcH263, Range(200, 205), dbTopDown,
       "VideoDecoder_H263_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
      {"TVideoDecoderH264IPP", vdH264IPP, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_IPP_Activated", nullptr, {}, nullptr},
      {"TVideoDecoderH264FFMPEG", vdH264FFMPEG, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
      {"TVideoDecoderH264QuickSync", vdH264QuickSync, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_QuickSync_Activated", QuickSyncH264Allowed, quickSyncFiles, nullptr},
      {"TVideoDecoderH264Cuda", vdH264Cuda, TVideoCompressionType::vcH264, Range(300, 302), dbTopDown,
       "VideoDecoder_H264_CUDA_Activated", CudaH264Allowed, ffmpegFiles, nullptr},
      {"TVideoDecoderH265FFMPEG", vdH265FFMPEG, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
      {"TVideoDecoderH265QuickSync", vdH265QuickSync, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_QuickSync_Activated", QuickSyncH265Allowed, quickSyncFiles, nullptr},
      {"TVideoDecoderH265Cuda", vdH265Cuda, TVideoCompressionType::vcH265, Range(400, 402), dbTopDown,
       "VideoDecoder_H265_CUDA_Activated", CudaH265Allowed, ffmpegFiles, nullptr},
      {"TVideoDecoderMPEG4IPP", vdMPEG4IPP, TVideoCompressionType::vcMPEG4, Range(100, 103), dbTopDown,
       "VideoDecoder_MPEG4_IPP_Activated", nullptr, {}, nullptr},
      {"TVideoDecoderMPEG4FFMPEG", vdMPEG4FFMPEG, TVideoCompressionType::vcMPEG4, Range(100, 103), dbTopDown,
       "VideoDecoder_MPEG4_FFMPEG_Activated", nullptr, ffmpegFiles, nullptr},
      {"TVideoDecoderMxPEG", vdMxPEG, TVideoCompressionType::vcMxPEG, {500, 501}, dbBottomUp,
       "VideoDecoder_MXPEG_Activated", nullptr, {"QVX32CodecMxPEG.dll"}, nullptr},
  }};
  return classes;
}

}  // namespace

void RegisterBuiltInVideoDecoders() {
  RegisterVideoDecoderClass(TVideoDecoderJPEGNative::DecoderClass());
  for (const TVideoDecoderClass& decoderClass : ClassesWithoutLibrary()) RegisterVideoDecoderClass(decoderClass);
}

}  // namespace sentrova::media
