#pragma once
// Small helpers over POSIX file descriptors.

#include <cstddef>
#include <string>
#include <string_view>

namespace sentrova::platform {

// Writes every byte, going on after short writes and interruptions. False on
// the first real error, with errno set.
bool WriteAll(int fd, std::string_view bytes);

enum class OwnFileRead {
  Read,        // bytes holds the whole file
  Missing,     // no entry of that name (or a folder on the way is missing)
  NotOwnFile,  // a symbolic link, a hard link to a file named elsewhere too, or
               // anything but a plain file (folder, FIFO, device, socket)
  TooLarge,    // larger than the caller's limit; nothing was read
  Failed,      // the file could not be opened or read (errno set)
};

// Reads a file that this program wrote itself and that others may be able to
// replace in its folder: the last component of path is opened without
// following a symbolic link (O_NOFOLLOW), without waiting on a FIFO, and what
// was opened must be a plain file with a single name. So a link put in place of
// the file never leads the read to another file, and a FIFO never holds the
// caller. The folders on the way are followed as they are: they are the
// operator's. Any thread.
OwnFileRead ReadOwnFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

}  // namespace sentrova::platform
