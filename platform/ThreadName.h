#pragma once
// Thread names for debugging. The thread keeps its full name for our own use
// (logs, diagnostics); the kernel's name, seen by ps, top and gdb, is cut to 15
// bytes at a character boundary.
//
// The process's main thread is the exception: its kernel name is the name
// that ps, pgrep -x, ss -p and systemd show for the whole process, so it keeps
// the program's name and only the full name is recorded.

#include <string>
#include <string_view>

namespace sentrova::platform {

// Names the calling thread (on the main thread, for our own use only; see above).
void SetCurrentThreadName(std::string_view name);

// The full name given to the calling thread, or empty when it was never named.
const std::string& GetCurrentThreadName();

// The name the kernel will hold for name: at most 15 bytes, never half a UTF-8 character.
std::string KernelThreadName(std::string_view name);

}  // namespace sentrova::platform
