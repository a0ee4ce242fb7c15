#pragma once
// The SRTP library, unbound at stop: the product family's "QVX32SRTP.dll" (as
// libQVX32SRTP.so in the program folder), bound by name at start when a host
// provides it, else Debian's libsrtp2 (libsrtp2.so.1), which exports the same
// entry points and is bound by LoadSRTP when a caller first needs SRTP (it
// brings in NSS: some MB and ms that a program which never uses SRTP should
// not pay at start). A library stays bound only when every entry is present
// and srtp_init answers 0; no other routine of the system calls it.
//
// Main thread, at start and stop.

#include <string>

#include "media/CodecLibraries.h"

namespace sentrova::media {

// The entry points bound (every one is required).
const std::vector<std::string>& SRTPEntryNames();

// Start-up routine: nothing when bound already; else binds the family's library.
void BindFamilySRTP();
// For a caller that needs SRTP: nothing when bound already; else the family's
// library, else Debian's.
void LoadSRTP();
// Shutdown routine: when bound, srtp_shutdown, then the library is unloaded.
void UnloadSRTP();
bool IsSRTPLoaded();
// The file bound: "libQVX32SRTP.so" or "libsrtp2.so.1"; "" when none.
std::string SRTPLibraryFile();
const TLibraryBinding& SRTPBinding();

}  // namespace sentrova::media
