#pragma once
// Tests that hand a FIFO to a reader which must refuse it: a reader that opens
// it anyway waits in open() until a writer comes, which would hold the test
// until CTest's own time-out ends the whole executable without saying where.
// EndsWithoutAWriter gives that wait a bound of its own.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace sentrova::testing {

// Runs work on a thread of its own: true when it ends within limit, a bound far
// beyond what reading a file takes. Past it, work is taken to wait for a writer
// of the FIFO: the writing end is opened and closed until work ends (its open
// then sees the end of the file at once), so that the caller can fail naming
// the case rather than hang; false then.
inline bool EndsWithoutAWriter(const std::string& fifo, const std::function<void()>& work,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    // Opened without waiting: it succeeds only while a reader waits in open().
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  done.get();
  return false;
}

}  // namespace sentrova::testing
