#pragma once
// The media library's start-up entry. A program that links media calls it
// after core::RegisterCoreRoutines and before the entries of the layers above.

namespace sentrova::media {

// Registers, in this order, the start-up routines of the media library: the
// binding of the outside codec, image, JPEG and GPU libraries by name, the
// choice of the H.263, H.264 and MPEG-4 decoder entries, the family's SRTP
// library (Debian's is bound on first use: media/SRTPLibrary.h),
// the FFmpeg decoders' creation lock (their shutdown routine releases the GPU
// load manager) and the built-in video decoders; and the shutdown routines that undo them
// in reverse (the libraries are unloaded last), the first of which releases
// the cadenced-buffer scheduler when one was made. Main thread, once per run
// of the lists.
void RegisterMediaRoutines();

}  // namespace sentrova::media
