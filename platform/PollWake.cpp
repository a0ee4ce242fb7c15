/*
 * Opens, signals and empties the eventfd that wakes a thread out of poll(2). Each signal adds one
 * to the counter, and a single read resets it to zero, so several signals before a drain wake the
 * thread once.
 */
#include "platform/PollWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace sentrova::platform {

PollWake::~PollWake() {
  if (FFd >= 0) ::close(FFd);
}

bool PollWake::Open() {
  if (FFd < 0) FFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return FFd >= 0;
}

void PollWake::Signal(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void DrainPollWake(const PollWake& wake, const std::vector<pollfd>& fds, int count) {
  if (count <= 0 || fds.empty() || fds[0].revents == 0) return;
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t taken = ::read(wake.Fd(), &value, sizeof value);
}

}  // namespace sentrova::platform
