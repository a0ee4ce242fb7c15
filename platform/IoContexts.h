#pragma once
// A fixed set of Asio event loops, each run by one named thread of its own:
// the ground floor under every protocol. The HTTP server's connections, the
// asynchronous HTTP client's transfers and the network layer's sockets all
// run on such sets; nothing else starts a thread that waits on sockets.
//
// Each loop is an io_context with a work guard, so that its thread waits for
// work instead of returning when it has none. A completion that throws is
// caught at the top of the thread's run loop, reported to OnFailure, and the
// loop goes on: one bad completion must not stop the connections of the
// others on that thread.
//
// Which thread may call what: Start, Stop, Join and the destructor belong to
// the owner (the thread that made the set), never to one of the set's own
// threads; At, Next, Size and RunsOnThisThread may be called from any thread.
// Work is handed to a loop from another thread with boost::asio::post on the
// context; objects bound to a context (sockets, timers) are touched only on
// its thread while it runs.
//
// Asio itself stays out of this header (it is included where a context is
// used): the set hands out io_context references, declared here.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace sentrova::platform {

class IoContexts {
public:
  // Told the text of what a completion threw; on the thread that ran it. Must
  // not throw (what it throws is dropped).
  using FailureReport = std::function<void(const std::string& what)>;

  // count loops (at least one), their threads to be named threadName. Nothing
  // runs before Start.
  IoContexts(std::string threadName, std::size_t count, FailureReport onFailure = {});
  // Stops and joins (see Stop); never from one of the set's own threads.
  ~IoContexts();
  IoContexts(const IoContexts&) = delete;
  IoContexts& operator=(const IoContexts&) = delete;

  // The nice value the threads run at, as an offset from the process's normal
  // one (platform/ThreadPriority.h); 0, normal, unless set. Before Start.
  // Owner thread.
  void SetThreadNiceOffset(int offset);

  // Starts one thread per loop. Throws std::system_error when a thread cannot
  // be started; the threads started before it are then stopped and joined.
  // Does nothing when the threads run already. Owner thread.
  void Start();

  // Lets the loops go: the work guards are dropped and every loop is stopped,
  // so each thread returns after the completion it runs; completions still
  // queued are not run (they are destroyed with their context). Owner thread;
  // a second call does nothing.
  void Stop();
  // Waits until every thread has returned. Owner thread.
  void Join();

  std::size_t Size() const;
  boost::asio::io_context& At(std::size_t index);
  // The loops in turn, for spreading new work over the threads.
  std::size_t NextIndex();
  boost::asio::io_context& Next();

  // True on the thread that runs loop index.
  bool RunsOnThisThread(std::size_t index) const;

  // The loop that the calling thread runs, when it is a thread of any set
  // (while that set runs); null on every other thread. Work started on it
  // from one of its own completions needs no hand-over to another thread.
  static boost::asio::io_context* CurrentLoop();

  // Runs job on the loop that the calling thread runs, after the completion
  // that calls this has returned; false (job left as it was) on a thread of no
  // set. For work that must not run inside the caller's frames and need not
  // leave its thread. What job throws is reported like any completion's.
  static bool PostToCurrentLoop(std::function<void()>& job);

private:
  struct Impl;
  std::unique_ptr<Impl> State;
};

// One loop per core the process may run on (its CPU affinity): the default
// size of a set whose loops never block.
std::size_t DefaultIoThreadCount();

}  // namespace sentrova::platform
