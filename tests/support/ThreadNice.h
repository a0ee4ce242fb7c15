#pragma once
// Thread priorities as the kernel sees them, for tests of what a thread runs
// at: the nice value read on the thread itself, the value a priority offset
// should give, whether this process may raise a thread's priority, and a
// scope in which the calling thread (and every thread it makes) may not,
// even when the test runs as root.

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sentrova::testing {

// The calling thread's own nice value (Linux keeps one per thread).
inline int OwnThreadNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// The value the process started at: its main thread's (the thread that
// shares the process's id), read once, as the platform reads its normal value.
// A test measures against it, never against 0: a CI runner or a busy
// developer may start the tests under `nice`.
inline int ProcessStartNice() {
  static const int start = [] {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return value == -1 && errno != 0 ? 0 : value;
  }();
  return start;
}

// The process's normal value moved by offset, within the kernel's range.
inline int NiceAtOffset(int offset) { return std::clamp(ProcessStartNice() + offset, -20, 19); }

// Whether a thread at offset runs at a value other than normal: from a start
// of 19 nothing runs lower, from -20 nothing higher, and there a test cannot
// tell a thread set to offset from one left at its creator's value.
inline bool NiceOffsetShows(int offset) { return NiceAtOffset(offset) != NiceAtOffset(0); }

// Whether the calling thread may raise a thread's priority: CAP_SYS_NICE in
// its effective set, or room under RLIMIT_NICE.
inline bool CanRaiseThreadNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_SYS_NICE)) != 0) return true;
  rlimit limit{};
  return getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur > static_cast<rlim_t>(20 - NiceAtOffset(0));
}

// While it lives, the calling thread may not raise a thread's priority, and
// neither may the threads it makes (they inherit its capabilities): it drops
// CAP_SYS_NICE from its effective set (capabilities are per thread; the
// permitted set keeps it, so the end of the scope takes it back) and sets the
// process's RLIMIT_NICE soft limit to 0 (the hard limit is kept). Threads made
// inside the scope keep the reduced set for their life: end them inside it.
class WithoutRaisingThreadNice {
public:
  WithoutRaisingThreadNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capget, &header, Saved) == 0) {
      __user_cap_data_struct reduced[2] = {Saved[0], Saved[1]};
      reduced[0].effective &= ~(1u << CAP_SYS_NICE);
      Dropped = syscall(SYS_capset, &header, reduced) == 0;
    }
    if (getrlimit(RLIMIT_NICE, &SavedLimit) == 0) {
      rlimit none = SavedLimit;
      none.rlim_cur = 0;
      Limited = setrlimit(RLIMIT_NICE, &none) == 0;
    }
  }
  ~WithoutRaisingThreadNice() {
    if (Dropped) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      syscall(SYS_capset, &header, Saved);
    }
    if (Limited) setrlimit(RLIMIT_NICE, &SavedLimit);
  }
  WithoutRaisingThreadNice(const WithoutRaisingThreadNice&) = delete;
  WithoutRaisingThreadNice& operator=(const WithoutRaisingThreadNice&) = delete;

private:
  __user_cap_data_struct Saved[2]{};
  rlimit SavedLimit{};
  bool Dropped = false;
  bool Limited = false;
};

}  // namespace sentrova::testing
