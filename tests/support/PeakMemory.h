#pragma once
// The peak resident memory of a process, as the kernel counts it (VmHWM of
// /proc/<pid>/status), for tests that bound what an attack may make a program
// hold. 0 when /proc cannot tell. PeakGrowthOf runs a piece of work in a
// child process and answers the peak memory it added; PeakGrowthHere the same
// in the test's own process.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/Descendants.h"

namespace sentrova::testing {

// What a byte a program allocates costs in resident memory under the build's
// sanitizer: ThreadSanitizer keeps shadow memory beside every byte the
// program touches, so a bound measured in a plain build is multiplied by
// this where the same test runs under it (the faults such bounds catch cost
// several times the bound, so they still fail it).
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kSanitizerMemoryScale = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::size_t kSanitizerMemoryScale = 4;
#else
inline constexpr std::size_t kSanitizerMemoryScale = 1;
#endif
#else
inline constexpr std::size_t kSanitizerMemoryScale = 1;
#endif

// A size /proc/<pid>/status gives under field ("VmHWM:"), in bytes; 0 when
// /proc cannot tell.
inline std::size_t StatusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return static_cast<std::size_t>(std::stoull(line.substr(field.size()))) * 1024;
  }
  return 0;
}

inline std::size_t PeakResidentBytes(pid_t pid) { return StatusBytes(pid, "VmHWM:"); }

// The peak resident memory of a process and of the processes below it that
// still run, added: what a service that runs work in processes of its own
// (the companion's database workers) held at its worst, or a little more
// (each peak may come at another moment).
inline std::size_t ServicePeakResidentBytes(pid_t pid) {
  std::size_t total = PeakResidentBytes(pid);
  for (const pid_t child : DescendantsOf(pid)) total += PeakResidentBytes(child);
  return total;
}

// The resident memory of a process now (VmRSS); 0 when /proc cannot tell.
inline std::size_t ResidentBytes(pid_t pid) { return StatusBytes(pid, "VmRSS:"); }

// The resident memory of a process and of the processes below it now, added
// (each VmRSS read at about the same moment): sampled often, its largest
// value is the service's peak, where ServicePeakResidentBytes adds up peaks
// of several moments.
inline std::size_t ServiceResidentBytes(pid_t pid) {
  std::size_t total = ResidentBytes(pid);
  for (const pid_t child : DescendantsOf(pid)) total += ResidentBytes(child);
  return total;
}

// Runs work in this process and answers how far the process's peak resident
// memory rose above what it held when work began: for work that needs the
// process's own threads (its I/O loops), which a forked child has not. The
// process's peak is reset for it, and what other threads take meanwhile
// counts too. SIZE_MAX when the kernel cannot tell.
inline std::size_t PeakGrowthHere(const std::function<void()>& work) {
  // Writing 5 to clear_refs makes the peak the resident size of now.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::size_t before = ResidentBytes(getpid());
  work();
  const std::size_t peak = PeakResidentBytes(getpid());
  if (before == 0 || peak == 0) return SIZE_MAX;
  return peak > before ? peak - before : 0;
}

// Runs work in a forked child of the test and answers how far the child's
// peak resident memory rose above what it held when work began: what the
// work made the process hold at its worst. The child starts from the test's
// memory as it is (build the input before the call) and ends without running
// destructors. SIZE_MAX when the child failed or the kernel cannot tell.
// Single-threaded work only: the child has none of the test's other threads.
inline std::size_t PeakGrowthOf(const std::function<void()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return SIZE_MAX;
  const pid_t child = fork();
  if (child < 0) return SIZE_MAX;
  if (child == 0) {
    close(channel[0]);
    // Writing 5 to clear_refs makes the peak the resident size of now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::size_t before = ResidentBytes(getpid());
    std::uint64_t growth = UINT64_MAX;
    try {
      work();
      const std::size_t peak = PeakResidentBytes(getpid());
      if (before > 0 && peak > 0) growth = peak > before ? peak - before : 0;
    } catch (...) {
    }
    const bool written = write(channel[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  std::uint64_t growth = UINT64_MAX;
  const bool read = ::read(channel[0], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || growth == UINT64_MAX) return SIZE_MAX;
  return static_cast<std::size_t>(growth);
}

}  // namespace sentrova::testing
