/*
 * Hands the media library's start-up and shutdown procedures to core's registration lists, each
 * with a label. Initialization and finalization entries are registered interleaved, so each list
 * receives its own order. One finalization, ClearDecoderSelection, stands against the three
 * codec-entry selections, and the built-in video decoders have none.
 */
#include "media/MediaRoutines.h"

#include "core/StartupRoutines.h"
#include "media/BuiltInVideoDecoders.h"
#include "media/CodecLibraries.h"
#include "media/MediaBuffers.h"
#include "media/QVXNVML.h"
#include "media/SRTPLibrary.h"
#include "media/VideoDecoderFFMPEG.h"

namespace sentrova::media {

void RegisterMediaRoutines() {
  core::RegisterInitializationProc(&BindCodecLibraries, "codec libraries");
  core::RegisterFinalizationProc(&UnbindCodecLibraries, "codec libraries");
  core::RegisterInitializationProc(&BindNVML, "NVML library");
  core::RegisterFinalizationProc(&UnbindNVML, "NVML library");
  core::RegisterInitializationProc(&SelectH263DecoderAPI, "H.263 decoder entries");
  core::RegisterInitializationProc(&SelectH264CodecAPI, "H.264 codec entries");
  core::RegisterInitializationProc(&SelectMPEG4CodecAPI, "MPEG-4 codec entries");
  core::RegisterFinalizationProc(&ClearDecoderSelection, "decoder entries");
  core::RegisterInitializationProc(&BindFamilySRTP, "SRTP library");
  core::RegisterFinalizationProc(&UnloadSRTP, "SRTP library");
  core::RegisterInitializationProc(&InitFFMPEGDecoders, "FFmpeg decoders");
  core::RegisterFinalizationProc(&FinalizeFFMPEGDecoders, "FFmpeg decoders");
  core::RegisterInitializationProc(&RegisterBuiltInVideoDecoders, "built-in video decoders");
  // Registered last and with no initialization partner, because the scheduler is made on first use
  // rather than at start-up.
  core::RegisterFinalizationProc(&ReleaseCadencedBufferScheduler, "cadenced buffer scheduler");
}

}  // namespace sentrova::media
