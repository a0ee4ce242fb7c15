#include "platform/TaskPool.h"

#include <algorithm>
#include <utility>

#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

namespace sentrova::platform {

TaskPool::TaskPool(std::string threadName, std::size_t maxThreads)
    : ThreadName(std::move(threadName)), MaxThreads(std::max<std::size_t>(1, maxThreads)) {}

TaskPool::~TaskPool() { Shutdown(); }

bool TaskPool::Post(std::function<void()>&& job) { return Queue(job, false); }

bool TaskPool::PostFirst(std::function<void()>&& job) { return Queue(job, true); }

bool TaskPool::Queue(std::function<void()>& job, bool first) {
  TMutexLock guard(Lock);
  if (Stopped) return false;
  auto& queue = first ? FirstJobs : Jobs;
  queue.push_back(std::move(job));
  // A thread is started when more jobs wait than idle threads will take: an
  // idle thread that was woken but has not yet taken its job still counts as
  // idle, so comparing with the whole queue keeps every job from waiting
  // behind another while the bound allows a thread of its own.
  if (FirstJobs.size() + Jobs.size() > Idle && Threads.size() < MaxThreads) {
    try {
      Threads.emplace_back([this] { Run(); });
    } catch (...) {
      // No thread to be had: the threads that exist take the job in turn;
      // without any, the job goes back to the caller.
      if (Threads.empty()) {
        job = std::move(queue.back());
        queue.pop_back();
        return false;
      }
    }
  }
  Wake.notify_one();
  return true;
}

void TaskPool::Shutdown() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    TMutexLock guard(Lock);
    Stopped = true;
    dropped.swap(Jobs);
    threads.swap(Threads);
  }
  Wake.notify_all();
  dropped.clear();  // their captures go on this thread, outside the lock
  for (auto& thread : threads) thread.join();
}

std::size_t TaskPool::ThreadCount() {
  TMutexLock guard(Lock);
  return Threads.size();
}

void TaskPool::Run() {
  SetCurrentThreadName(ThreadName);
  // At normal priority, whatever the thread that started it runs at.
  ApplyCurrentThreadNice(0, ThreadName);
  TUniqueLock guard(Lock);
  for (;;) {
    ++Idle;
    Wake.wait(guard.Native(), [this]() REQUIRES(Lock) { return Stopped || !FirstJobs.empty() || !Jobs.empty(); });
    --Idle;
    std::function<void()> job;
    if (!FirstJobs.empty()) {
      job = std::move(FirstJobs.front());
      FirstJobs.pop_front();
    } else if (!Stopped && !Jobs.empty()) {
      job = std::move(Jobs.front());
      Jobs.pop_front();
    } else {
      return;  // stopped, and nothing left that must run
    }
    guard.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own failures; the thread serves the next one.
    }
    job = nullptr;  // its captures go before the lock is taken again
    guard.lock();
  }
}

}  // namespace sentrova::platform
