#pragma once
// The CPU time the calling thread has used so far. A bound on the work one
// thread does (a parser fed hostile input, a scan that must not start over)
// is set on it rather than on the wall clock: a busy machine stretches the
// wall-clock time of the same work many times over, but hardly its CPU time.
// ProcessCpuTime does the same for a program the test started, where the
// work is done in that program (the reading of an answer it was sent).

#include <sys/types.h>
#include <time.h>

#include <chrono>

#include "tests/support/Descendants.h"
#include "tests/support/Waiting.h"

namespace sentrova::testing {

inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The CPU time the process pid has used so far, all its threads together;
// zero when it cannot be read (the process has gone).
inline std::chrono::nanoseconds ProcessCpuTime(pid_t pid) {
  clockid_t clock{};
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Whether the process pid uses less than budget of CPU time, all its threads
// together, over the next window: for a server whose loops must not turn
// while what it holds asks nothing of them (bytes left unread in a socket
// that a wait would find at once, listeners re-posted to fail again). False
// as soon as the budget is spent.
inline bool StaysIdle(pid_t pid, std::chrono::milliseconds budget = std::chrono::milliseconds(300),
                      std::chrono::milliseconds window = std::chrono::seconds(1)) {
  const auto before = ProcessCpuTime(pid);
  return !WaitUntil([&] { return ProcessCpuTime(pid) - before > budget; }, window);
}

// ProcessCpuTime added over pid and the processes below it that still run.
inline std::chrono::nanoseconds ServiceCpuTime(pid_t pid) {
  std::chrono::nanoseconds total = ProcessCpuTime(pid);
  for (const pid_t child : DescendantsOf(pid)) total += ProcessCpuTime(child);
  return total;
}

}  // namespace sentrova::testing
