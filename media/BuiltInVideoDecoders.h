#pragma once
// The video decoders this build carries, registered with the decoder base
// (media/VideoDecoding.h). The base knows no decoder: a new decoder adds its
// line to BuiltInVideoDecoders.cpp.

namespace sentrova::media {

// Registers the class of every decoder type, replacing what was registered
// for those types. Called at start (a start-up routine of the media library, see
// media/MediaRoutines.h) and by tests and tools that decode; any thread, any
// number of times.
void RegisterBuiltInVideoDecoders();

}  // namespace sentrova::media
