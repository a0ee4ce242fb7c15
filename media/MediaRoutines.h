#pragma once
// The media library's start-up entry. A program that links media calls it
// after core::RegisterCoreRoutines and before the entries of the layers above.

namespace sentrova::media {

// Registers the built-in video decoders with the decoder base at start. Main
// thread, once per run of the lists.
void RegisterMediaRoutines();

}  // namespace sentrova::media
