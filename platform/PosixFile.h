#pragma once
// Small helpers over POSIX file descriptors.

#include <sys/stat.h>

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

// A file an operator keeps (settings, certificates), opened for reading.
struct OpenedRegularFile {
  int Fd = -1;           // open on a regular file, for the caller to close; -1 when not
  bool Missing = false;  // nothing of that name (or a folder on the way is missing)
  bool NotRegular = false;  // something other than a regular file: a folder, a FIFO, a device, a socket
  bool SymbolicLink = false;  // OpenRegularFileBelow: a symbolic link in the file's place or on its way
  int Error = 0;            // the errno of the open or fstat that failed
  std::string Problem;   // why Fd is -1, for a message after the file's name ("it is a folder")
  struct stat Info {};   // the opened file's status, when Fd is open
};

// Opens path read-only without ever waiting in the open: with O_NONBLOCK, so
// that a FIFO (or a device) put where the file belongs opens at once instead
// of waiting for a writer, and then refused unless it is a regular file. The
// type is taken from the opened descriptor, so a swap between a look and the
// open changes nothing. Reads from the descriptor behave as usual (a regular
// file never blocks). Any thread.
OpenedRegularFile OpenRegularFile(const std::string& path);

// As OpenRegularFile, for a file that relative names below folder, where
// someone other than the operator chose the name (a service's certificate):
// no symbolic link below folder is followed, neither in the file's place nor
// on its way (SymbolicLink, Problem "it is a symbolic link" or "a folder on
// its way is a symbolic link"). Each folder on the way is opened from the one
// before without following a link, and the file from the last, so a swap
// between a look and the open changes nothing. folder itself is the
// operator's and is followed as it is. relative is '/'-separated; empty and
// "." steps are skipped and a ".." step is refused (Problem "it leaves the
// folder"). Any thread.
OpenedRegularFile OpenRegularFileBelow(const std::string& folder, std::string_view relative);

// Whether path names the file that info describes (the same device and
// inode: another name of it, a hard or symbolic link, counts); false when
// path cannot be looked at. Any thread.
bool NamesSameFile(const std::string& path, const struct stat& info);

// Why a file of this mode is not read as a regular one ("it is a folder",
// "it is a named pipe (FIFO), not a regular file", ...); empty for a regular file.
std::string NotRegularFileProblem(mode_t mode);

// Reads fd to its end into bytes (appending), going on after interruptions.
// 0, or the errno of the read that failed. Leaves fd open.
int ReadToEnd(int fd, std::string& bytes);

// Reads a file that this program wrote itself and that others may be able to
// replace in its folder: the last component of path is opened without
// following a symbolic link (O_NOFOLLOW), without waiting on a FIFO, and what
// was opened must be a plain file with a single name. So a link put in place of
// the file never leads the read to another file, and a FIFO never holds the
// caller. The folders on the way are followed as they are: they are the
// operator's. Any thread.
OwnFileRead ReadOwnFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

}  // namespace sentrova::platform
