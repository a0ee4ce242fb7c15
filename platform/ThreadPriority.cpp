#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ThreadSafety.h"

namespace sentrova::platform {

namespace {

constexpr int kNiceHighest = -20;
constexpr int kNiceLowest = 19;

// getpriority answers -1 for a nice value of -1 too: errno tells them apart.
std::optional<int> ReadThreadNice(NativeThreadId tid) {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (value == -1 && errno != 0) return std::nullopt;
  return value;
}

bool WriteThreadNice(NativeThreadId tid, int value) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0;
}

bool NiceRefused(int error) { return error == EPERM || error == EACCES; }

// The two kinds of refusal, each told once per sink.
enum ThreadNiceRefusal { kAboveNormal, kBackToNormal, kThreadNiceRefusals };

struct ThreadPriorityNotices {
  TMutex Lock;
  ThreadPriorityNotice Sink GUARDED_BY(Lock) = nullptr;
  bool Told[kThreadNiceRefusals] GUARDED_BY(Lock) = {};
  // Refusals made while no sink was set, with their lines.
  std::vector<std::pair<ThreadNiceRefusal, std::string>> Held GUARDED_BY(Lock);
};

// Constant-initialised plain lock and fields: no manager.
ThreadPriorityNotices threadPriorityNotices;

std::string ThreadNiceRefusalLine(ThreadNiceRefusal kind, std::string_view threadName) {
  std::string line;
  if (kind == kAboveNormal) {
    line = "Thread priorities above normal are not permitted (CAP_SYS_NICE is missing): thread \"";
    line.append(threadName);
    line += "\" and any later one asking for more run at normal priority";
  } else {
    line = "Thread \"";
    line.append(threadName);
    line +=
        "\" keeps the lower priority of the thread that made it: rising back is not permitted (CAP_SYS_NICE is "
        "missing), and so for any later such thread";
  }
  return line;
}

}  // namespace

NativeThreadId CurrentNativeThreadId() { return static_cast<NativeThreadId>(gettid()); }

int NormalThreadNice() {
  // The main thread's id is the process's.
  static const int normal = ReadThreadNice(static_cast<NativeThreadId>(getpid())).value_or(0);
  return normal;
}

ThreadNiceOutcome SetThreadNice(NativeThreadId tid, int offset) {
  const int normal = NormalThreadNice();
  const int wanted = std::clamp(normal + offset, kNiceHighest, kNiceLowest);
  const std::optional<int> current = ReadThreadNice(tid);
  if (!current) return ThreadNiceOutcome::Failed;
  if (*current == wanted || WriteThreadNice(tid, wanted)) return ThreadNiceOutcome::Set;
  // Only a rise above the value the thread has is refused; ESRCH: it has ended.
  if (!NiceRefused(errno)) return ThreadNiceOutcome::Failed;
  // Normal is the next best; the rise to it may be refused as well (within
  // RLIMIT_NICE it may not).
  if (wanted < normal && (*current == normal || WriteThreadNice(tid, normal))) return ThreadNiceOutcome::RunsNormal;
  return ThreadNiceOutcome::RunsLower;
}

void TellThreadNiceRefusal(ThreadNiceOutcome outcome, std::string_view threadName) {
  ThreadNiceRefusal kind;
  if (outcome == ThreadNiceOutcome::RunsNormal) {
    kind = kAboveNormal;
  } else if (outcome == ThreadNiceOutcome::RunsLower) {
    kind = kBackToNormal;
  } else {
    return;
  }
  ThreadPriorityNotice sink = nullptr;
  std::string line;
  {
    TMutexLock guard(threadPriorityNotices.Lock);
    if (threadPriorityNotices.Told[kind]) return;
    threadPriorityNotices.Told[kind] = true;
    line = ThreadNiceRefusalLine(kind, threadName);
    sink = threadPriorityNotices.Sink;
    if (sink == nullptr) {
      threadPriorityNotices.Held.emplace_back(kind, std::move(line));
      return;
    }
  }
  try {
    sink(line);
  } catch (...) {
    // A notice is best effort.
  }
}

ThreadNiceOutcome ApplyCurrentThreadNice(int offset, std::string_view threadName) {
  const ThreadNiceOutcome outcome = SetThreadNice(CurrentNativeThreadId(), offset);
  TellThreadNiceRefusal(outcome, threadName);
  return outcome;
}

void SetThreadPriorityNotice(ThreadPriorityNotice notice) {
  std::vector<std::pair<ThreadNiceRefusal, std::string>> held;
  {
    TMutexLock guard(threadPriorityNotices.Lock);
    threadPriorityNotices.Sink = notice;
    // A new sink hears each kind once more; what was held is told to it as its first.
    std::fill(std::begin(threadPriorityNotices.Told), std::end(threadPriorityNotices.Told), false);
    held.swap(threadPriorityNotices.Held);
    if (notice == nullptr) return;
    for (const auto& [kind, line] : held) threadPriorityNotices.Told[kind] = true;
  }
  for (const auto& [kind, line] : held) {
    try {
      notice(line);
    } catch (...) {
    }
  }
}

}  // namespace sentrova::platform
