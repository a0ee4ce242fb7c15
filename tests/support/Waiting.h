#pragma once
// Waiting in a test for something another thread or the calling thread's own
// message queue brings about, bounded by kWaitLimit: a limit reached only when
// something is broken, so the waits answer false instead of hanging the run.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/MessageQueue.h"

namespace sentrova::testing {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(10);

// Runs the calling thread's message queue until done() holds; false when the
// limit passes first. For what is delivered to this thread (timers, deferred
// calls, completions posted back to their creator): done() is read on this
// thread, between messages.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto queue = platform::ThreadMessageQueue::Current();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    queue->WaitAndProcess(std::chrono::milliseconds(5));
  }
  return true;
}

// Polls done() until it holds; false when the limit passes first. For what
// other threads bring about without this thread's queue: done() must be safe
// to read from here (an atomic, a locked read).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace sentrova::testing
