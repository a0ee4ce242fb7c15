#pragma once
// The CPU time the calling thread has used so far. A bound on the work one
// thread does (a parser fed hostile input, a scan that must not start over)
// is set on it rather than on the wall clock: a busy machine stretches the
// wall-clock time of the same work many times over, but hardly its CPU time.

#include <time.h>

#include <chrono>

namespace sentrova::testing {

inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace sentrova::testing
