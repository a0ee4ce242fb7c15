/*
 * Opens and reads files through POSIX descriptors so that a FIFO put in a file's place cannot
 * stall the caller, and, in OpenRegularFileBelow and ReadOwnFile, a symbolic link cannot redirect
 * it. OpenRegularFile and OpenRegularFileBelow both end in KeepIfRegular. It judges the type by
 * fstat on the opened descriptor, then either hands the descriptor over or closes it and fills in
 * the reason. ReadOwnFile keeps its descriptor in a DescriptorCloser and reads into a buffer
 * capped at the caller's limit. Every open, read and write here retries on EINTR.
 */
#include "platform/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace sentrova::platform {

// Each pass writes what is left: a short write moves the view past the bytes taken, and EINTR
// retries the same bytes. Empty input returns true without any write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

// Closes its descriptor when the scope ends and puts errno back as it was. A ReadOwnFile caller
// that got Failed therefore sees the errno of the fstat or read that failed, not that of close.
class DescriptorCloser {
public:
  explicit DescriptorCloser(int fd) : FFd(fd) {}
  ~DescriptorCloser() {
    const int saved = errno;
    ::close(FFd);
    errno = saved;
  }
  DescriptorCloser(const DescriptorCloser&) = delete;
  DescriptorCloser& operator=(const DescriptorCloser&) = delete;

private:
  int FFd;
};

// Takes fd, just opened, into opened when it is open on a regular file;
// closes it and says why not otherwise (the type is the descriptor's, so a
// swap after a look changes nothing).
OpenedRegularFile KeepIfRegular(int fd, OpenedRegularFile opened) {
  if (::fstat(fd, &opened.Info) != 0) {
    // The error is saved before close, which may change errno, and Problem is built from the saved
    // value.
    opened.Error = errno;
    ::close(fd);
    opened.Problem = std::strerror(opened.Error);
    return opened;
  }
  if (!S_ISREG(opened.Info.st_mode)) {
    ::close(fd);
    opened.NotRegular = true;
    opened.Problem = NotRegularFileProblem(opened.Info.st_mode);
    return opened;
  }
  opened.Fd = fd;
  return opened;
}

}  // namespace

// The tests go from specific types to the general wording; a mode that is none of these, such as a
// symbolic link's, gets the last line. A regular mode gives an empty string.
std::string NotRegularFileProblem(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a named pipe (FIFO), not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

OpenedRegularFile OpenRegularFile(const std::string& path) {
  OpenedRegularFile opened;
  int fd = -1;
  do {
    // O_NONBLOCK lets a FIFO open without a writer. O_NOCTTY keeps a terminal device from becoming
    // the controlling terminal. O_CLOEXEC keeps the descriptor out of child programs.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    opened.Error = errno;
    // ENOTDIR counts as missing: in a path such as a/b, where a is a regular file, nothing of that
    // name exists.
    opened.Missing = opened.Error == ENOENT || opened.Error == ENOTDIR;
    opened.Problem = std::strerror(opened.Error);
    return opened;
  }
  return KeepIfRegular(fd, std::move(opened));
}

OpenedRegularFile OpenRegularFileBelow(const std::string& folder, std::string_view relative) {
  OpenedRegularFile opened;
  const auto failed = [&opened](int error) {
    opened.Error = error;
    opened.Missing = error == ENOENT || error == ENOTDIR;
    opened.Problem = std::strerror(error);
    return opened;
  };
  // The relative path is split at each '/': for "certs//./a.pem" the steps are "certs" and
  // "a.pem". A ".." is refused anywhere, even in "a/../b", which would stay inside folder, so no
  // step can climb above folder.
  std::vector<std::string> steps;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view step = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      opened.Problem = "it leaves the folder";
      return opened;
    }
    steps.emplace_back(step);
  }
  // A path of only empty and "." steps names folder itself, which is reported as a folder without
  // opening anything.
  if (steps.empty()) {
    opened.NotRegular = true;
    opened.Problem = NotRegularFileProblem(S_IFDIR);
    return opened;
  }
  int at = -1;
  do {
    // Links in folder are followed, as the operator wrote it. O_DIRECTORY makes a non-folder fail
    // instead of becoming the base of the walk.
    at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (at < 0 && errno == EINTR);
  if (at < 0) return failed(errno);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    // Steps before the last must be folders. The last step has no O_DIRECTORY, so a folder in the
    // file's place opens and KeepIfRegular reports it as a folder. O_NOFOLLOW on every step makes
    // a link fail instead of being followed.
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
    int next = -1;
    do {
      next = ::openat(at, steps[i].c_str(), flags);
    } while (next < 0 && errno == EINTR);
    // errno is saved before fstatat and close can change it, so failed() reports the openat's own
    // error.
    const int error = errno;
    if (next < 0) {
      // O_NOFOLLOW answers ELOOP for a link; with O_DIRECTORY a kernel may
      // answer ENOTDIR first, so the entry itself is looked at.
      struct stat entry {};
      const bool link = error == ELOOP || (::fstatat(at, steps[i].c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                                           S_ISLNK(entry.st_mode));
      ::close(at);
      if (link) {
        opened.SymbolicLink = true;
        opened.Error = ELOOP;
        opened.Problem = last ? "it is a symbolic link" : "a folder on its way is a symbolic link";
        return opened;
      }
      return failed(error);
    }
    ::close(at);
    // Each step's descriptor replaces the one it was opened from, so only one is open at a time.
    // After the last step, at holds the file, which KeepIfRegular keeps or closes.
    at = next;
  }
  return KeepIfRegular(at, std::move(opened));
}

bool NamesSameFile(const std::string& path, const struct stat& info) {
  struct stat other {};
  // stat follows links, so a symbolic link to the file counts. Device and inode must both match,
  // because inode numbers repeat across file systems.
  return ::stat(path.c_str(), &other) == 0 && other.st_dev == info.st_dev && other.st_ino == info.st_ino;
}

// Reads in 16 KiB chunks until read returns 0. On an error, the bytes read so far stay appended to
// bytes.
int ReadToEnd(int fd, std::string& bytes) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

OwnFileRead ReadOwnFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A name that leads nowhere is Missing, a link in the last place is NotOwnFile, and any other
    // failure to open is Failed.
    if (errno == ENOENT || errno == ENOTDIR) return OwnFileRead::Missing;
    // O_NOFOLLOW on a symbolic link answers ELOOP.
    if (errno == ELOOP) return OwnFileRead::NotOwnFile;
    return OwnFileRead::Failed;
  }
  const DescriptorCloser closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return OwnFileRead::Failed;
  // A second name means someone linked the file in from elsewhere (or linked
  // it out, to read it after it is deleted here); this program never does.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return OwnFileRead::NotOwnFile;
  // A file whose size already exceeds maxBytes is refused before any read.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxBytes) return OwnFileRead::TooLarge;

  // The buffer starts at the size fstat gave and grows only up to maxBytes. With maxBytes 100 and
  // a 10-byte file: ten bytes are read, the buffer grows to min(100, max(20, 4096)) = 100, the
  // next read gives 0, and the result is cut back to 10. A file of exactly 100 bytes fills the
  // buffer, then the probe reads 0 and it counts as Read; had it grown to 150, the probe would
  // find a byte and answer TooLarge.
  std::string data(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t used = 0;
  while (true) {
    // One byte of room past the size seen: a file that grew meanwhile is read
    // up to the limit, never past it.
    if (used == data.size()) {
      if (data.size() >= maxBytes) {
        char probe = 0;
        ssize_t more = 0;
        do {
          more = ::read(fd, &probe, 1);
        } while (more < 0 && errno == EINTR);
        if (more < 0) return OwnFileRead::Failed;
        if (more > 0) return OwnFileRead::TooLarge;
        break;
      }
      data.resize(std::min(maxBytes, std::max<std::size_t>(data.size() * 2, 4096)));
    }
    const ssize_t count = ::read(fd, data.data() + used, data.size() - used);
    if (count < 0) {
      if (errno == EINTR) continue;
      return OwnFileRead::Failed;
    }
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
  }
  data.resize(used);
  bytes = std::move(data);
  return OwnFileRead::Read;
}

}  // namespace sentrova::platform
