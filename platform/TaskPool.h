#pragma once
// A bounded pool of named threads for work that may block (a delivery to an
// outside service, a handler). Threads are started as queued work needs them,
// up to a fixed bound, and stay until Shutdown; beyond the bound jobs wait in
// the order they were posted, never refused while the pool runs.
//
// Two queues: Post queues behind everything posted before; PostFirst queues
// ahead of every Post job (short follow-up work, such as the rest of a
// delivery once its transfer has ended, which should not wait behind new
// deliveries) and is still run by Shutdown, which drops only Post jobs.
//
// Threads: Post, PostFirst and ThreadCount from any thread, jobs included.
// Shutdown and the destructor from a thread outside the pool (they join it).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadSafety.h"

namespace sentrova::platform {

class TaskPool {
public:
  // threadName names every thread of the pool; maxThreads is at least 1.
  TaskPool(std::string threadName, std::size_t maxThreads);
  ~TaskPool();  // Shutdown
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues job. False when the pool is shut down, or when it has no thread
  // and none can be started: job is then left as it was, for the caller to
  // run or drop. A job that throws is caught and dropped.
  bool Post(std::function<void()>&& job);
  // As Post, ahead of every job queued by Post.
  bool PostFirst(std::function<void()>&& job);

  // Refuses further jobs, drops the Post jobs that have not started (they are
  // destroyed on the calling thread, after the pool's lock is left), lets the
  // threads run the PostFirst jobs still queued and the jobs that run, and
  // joins every thread. A second call does nothing.
  void Shutdown();

  // Threads started so far.
  std::size_t ThreadCount();

private:
  bool Queue(std::function<void()>& job, bool first);
  void Run();

  const std::string ThreadName;
  const std::size_t MaxThreads;
  TMutex Lock;
  std::condition_variable Wake;
  std::deque<std::function<void()>> FirstJobs GUARDED_BY(Lock);
  std::deque<std::function<void()>> Jobs GUARDED_BY(Lock);
  std::vector<std::thread> Threads GUARDED_BY(Lock);
  std::size_t Idle GUARDED_BY(Lock) = 0;  // threads waiting for a job
  bool Stopped GUARDED_BY(Lock) = false;
};

}  // namespace sentrova::platform
