/*
 * Puts every decoder class this build carries into the decoder registry, one
 * RegisterVideoDecoderClass call per decoder type, so the registry code needs no decoder header.
 */
#include "media/BuiltInVideoDecoders.h"

#include "media/VideoDecoderH263FFMPEG.h"
#include "media/VideoDecoderH263IPP.h"
#include "media/VideoDecoderH264Cuda.h"
#include "media/VideoDecoderH264FFMPEG.h"
#include "media/VideoDecoderH264IPP.h"
#include "media/VideoDecoderH264QuickSync.h"
#include "media/VideoDecoderH265Cuda.h"
#include "media/VideoDecoderH265FFMPEG.h"
#include "media/VideoDecoderH265QuickSync.h"
#include "media/VideoDecoderJPEGIJL15.h"
#include "media/VideoDecoderJPEGIPP.h"
#include "media/VideoDecoderJPEGNative.h"
#include "media/VideoDecoderMPEG4FFMPEG.h"
#include "media/VideoDecoderMPEG4IPP.h"
#include "media/VideoDecoderMxPEG.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

// Fifteen classes by codec: JPEG three, H.263 two, H.264 four, H.265 three, MPEG-4 two, MxPEG one.
// Nothing here checks whether a back end's library is present; every class is registered
// regardless.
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
  RegisterVideoDecoderClass(TVideoDecoderH263FFMPEG::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH264FFMPEG::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH265FFMPEG::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderMPEG4FFMPEG::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH264Cuda::DecoderClass());
  RegisterVideoDecoderClass(TVideoDecoderH265Cuda::DecoderClass());
}

}  // namespace sentrova::media
