#include "platform/IoContexts.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ExceptionText.h"
#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

namespace sentrova::platform {

namespace asio = boost::asio;

namespace {

// The set and loop the calling thread runs, for RunsOnThisThread.
thread_local const void* tRunningSet = nullptr;
thread_local std::size_t tRunningIndex = 0;
thread_local asio::io_context* tRunningLoop = nullptr;

}  // namespace

struct IoContexts::Impl {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  struct Loop {
    // One thread per context: Asio may then skip the locks a context shared
    // between threads would need.
    asio::io_context Context{1};
    std::optional<WorkGuard> Work;
    std::thread Thread;
  };

  Impl(std::string threadName, std::size_t count, FailureReport onFailure)
      : Name(std::move(threadName)), OnFailure(std::move(onFailure)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, count); ++i) Loops.push_back(std::make_unique<Loop>());
  }

  void Run(std::size_t index) {
    SetCurrentThreadName(Name);
    // Normal too: a thread starts with the nice value of the one that made it.
    ApplyCurrentThreadNice(NiceOffset, Name);
    tRunningSet = this;
    tRunningIndex = index;
    asio::io_context& context = Loops[index]->Context;
    tRunningLoop = &context;
    for (;;) {
      try {
        context.run();
        break;
      } catch (...) {
        // A completion threw (out of memory, most likely): report it and go
        // on serving the others of this loop.
        if (OnFailure) {
          try {
            OnFailure(ExceptionText(std::current_exception()));
          } catch (...) {
            // The report is best effort.
          }
        }
      }
    }
    tRunningSet = nullptr;
    tRunningLoop = nullptr;
  }

  const std::string Name;
  const FailureReport OnFailure;
  int NiceOffset = 0;  // set before the threads start
  std::vector<std::unique_ptr<Loop>> Loops;
  std::atomic<std::size_t> Turn{0};
  bool Started = false;  // owner thread only
  bool Stopped = false;  // owner thread only
};

IoContexts::IoContexts(std::string threadName, std::size_t count, FailureReport onFailure)
    : State(std::make_unique<Impl>(std::move(threadName), count, std::move(onFailure))) {}

IoContexts::~IoContexts() {
  Stop();
  Join();
}

void IoContexts::SetThreadNiceOffset(int offset) { State->NiceOffset = offset; }

void IoContexts::Start() {
  if (State->Started) return;
  State->Started = true;
  State->Stopped = false;
  for (auto& loop : State->Loops) {
    loop->Context.restart();
    loop->Work.emplace(asio::make_work_guard(loop->Context));
  }
  try {
    for (std::size_t i = 0; i < State->Loops.size(); ++i) {
      State->Loops[i]->Thread = std::thread([impl = State.get(), i] { impl->Run(i); });
    }
  } catch (...) {
    Stop();
    Join();
    throw;
  }
}

void IoContexts::Stop() {
  if (State->Stopped) return;
  State->Stopped = true;
  for (auto& loop : State->Loops) {
    loop->Work.reset();
    loop->Context.stop();
  }
}

void IoContexts::Join() {
  for (auto& loop : State->Loops) {
    if (!loop->Thread.joinable()) continue;
    if (loop->Thread.get_id() == std::this_thread::get_id()) {
      // The owner's rule was broken: a thread cannot wait for itself. It
      // returns after the completion it runs now (its loop is stopped).
      loop->Thread.detach();
      continue;
    }
    loop->Thread.join();
  }
  State->Started = false;
}

std::size_t IoContexts::Size() const { return State->Loops.size(); }

asio::io_context& IoContexts::At(std::size_t index) { return State->Loops.at(index)->Context; }

std::size_t IoContexts::NextIndex() {
  return State->Turn.fetch_add(1, std::memory_order_relaxed) % State->Loops.size();
}

asio::io_context& IoContexts::Next() { return At(NextIndex()); }

bool IoContexts::RunsOnThisThread(std::size_t index) const {
  return tRunningSet == State.get() && tRunningIndex == index;
}

asio::io_context* IoContexts::CurrentLoop() { return tRunningLoop; }

bool IoContexts::PostToCurrentLoop(std::function<void()>& job) {
  if (tRunningLoop == nullptr) return false;
  asio::post(*tRunningLoop, std::move(job));
  return true;
}

std::size_t DefaultIoThreadCount() {
  // The cores this process may run on (taskset, a container's CPU set), not
  // every core of the machine: a loop beyond them only waits for a core.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace sentrova::platform
