#pragma once
// The handler threads of one HTTP server, shared by who sends.
//
// Each sender (a peer address, see HttpPeerKey) runs at most ThreadsPerPeer
// handlers at once; the pool has SpareThreads more than that, so that while
// one sender holds all it may, another still finds a thread. Requests beyond
// what may start wait in a queue of their sender's, in the order they came;
// a thread that frees takes the first waiting request of the next sender in
// turn (round robin among the senders with requests waiting and room under
// their share). What waits is bounded, per sender and in all: beyond either
// bound a request is refused at once (the server answers HttpBusyAnswer),
// never queued without end. A request whose client goes while it waits is
// taken out (Withdraw) and never runs.
//
// A request that finds its sender under its share, nothing of its sender
// waiting and a thread free costs one lock and one look-up of its sender.
//
// Threads are started as admitted work needs them, up to ThreadsPerPeer plus
// SpareThreads, named as the constructor says, and stay until Shutdown.
// Post, Withdraw and the queries from any thread, jobs included; Shutdown and
// the destructor from a thread outside the pool (they join it).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/HttpPeerKey.h"
#include "platform/HttpServerTypes.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {

// The bounds of the handler threads and of what waits for them.
struct HttpHandlerLimits {
  std::size_t ThreadsPerPeer = 1;  // handlers one sender runs at once
  std::size_t SpareThreads = 0;    // threads beyond those, which another sender finds free
  std::size_t QueuedPerPeer = 1;   // requests of one sender waiting
  std::size_t Queued = 1;          // requests of all senders waiting

  // The server's configuration with its defaults filled in (see
  // HttpServerConfig::HandlerThreads and what follows it).
  static HttpHandlerLimits Of(const HttpServerConfig& config);
  std::size_t Threads() const { return ThreadsPerPeer + SpareThreads; }
};

// What became of a request handed to the queue.
enum class HttpHandlerAdmission : std::uint8_t {
  Started,        // a thread runs it now
  Queued,         // it waits for a thread
  PeerQueueFull,  // refused: QueuedPerPeer of its sender's wait already
  QueueFull,      // refused: Queued wait already
  Stopped,        // refused: the queue is shut down, or no thread could be had
};

// The answer to a request the queue refused (PeerQueueFull, QueueFull): 503,
// a plain text that says which bound it met, and "Retry-After: 1".
HttpResponse HttpBusyAnswer(HttpHandlerAdmission refusal, const HttpHandlerLimits& limits);

class HttpHandlerQueue {
public:
  // Names a request that waits, for Withdraw.
  using Ticket = std::uint64_t;

  HttpHandlerQueue(std::string threadName, const HttpHandlerLimits& limits);
  ~HttpHandlerQueue();  // Shutdown
  HttpHandlerQueue(const HttpHandlerQueue&) = delete;
  HttpHandlerQueue& operator=(const HttpHandlerQueue&) = delete;

  // Starts job for peer when it may start now, else queues it (ticket then
  // names it) or refuses it. A refused job is left as it was, for the caller
  // to drop. A job that throws is caught and dropped.
  HttpHandlerAdmission Post(const HttpPeerKey& peer, std::function<void()>&& job, Ticket& ticket);

  // Takes a job that still waits out of its sender's queue (its client has
  // gone): true when it was waiting; it is then destroyed on the calling
  // thread, outside the queue's lock, and never runs. False when it has
  // started (or was never queued).
  bool Withdraw(const HttpPeerKey& peer, Ticket ticket);

  // Refuses further jobs, drops those that wait or have not been taken by a
  // thread yet (destroyed on the calling thread, outside the lock), lets the
  // running ones end and joins every thread. A second call does nothing.
  void Shutdown();

  const HttpHandlerLimits& Limits() const { return Bounds; }
  // Threads started so far; jobs running (or handed to a thread); jobs waiting.
  std::size_t ThreadCount();
  std::size_t RunningCount();
  std::size_t WaitingCount();

private:
  struct Waiting {
    Ticket Id = 0;
    std::function<void()> Job;
  };
  struct PeerState {
    HttpPeerKey Key;             // its key in Peers
    std::size_t Running = 0;     // its jobs started and not ended
    std::deque<Waiting> Queue;   // its jobs waiting, oldest first
    bool InTurn = false;         // in Turns
  };
  struct Starting {
    PeerState* Peer = nullptr;
    std::function<void()> Job;
  };
  using PeerMap = std::unordered_map<HttpPeerKey, PeerState, HttpPeerKeyHash>;

  PeerState& PeerOf(const HttpPeerKey& key) REQUIRES(Lock);
  // Forgets peer when nothing of it runs or waits and it is out of Turns.
  void ForgetIfIdle(PeerState& peer) REQUIRES(Lock);
  // The next waiting job that may start on a thread that has come free, its
  // sender counted as running it; none when no sender in turn has one.
  std::optional<Starting> TakeNext() REQUIRES(Lock);
  void Run();

  const std::string ThreadName;
  const HttpHandlerLimits Bounds;
  TMutex Lock;
  std::condition_variable Wake;
  PeerMap Peers GUARDED_BY(Lock);
  // A sender's entry made ready for the next new one: an entry's queue holds
  // memory of its own even when empty, so a sender that comes and goes at
  // every request reuses it instead of making one each time.
  std::optional<PeerMap::node_type> Spare GUARDED_BY(Lock);
  // Senders with jobs waiting and room under their share, in turn. Entries
  // whose queue has emptied meanwhile (a withdrawal) are passed over.
  std::deque<PeerState*> Turns GUARDED_BY(Lock);
  std::deque<Starting> Admitted GUARDED_BY(Lock);  // started by Post, not yet taken by a thread
  std::vector<std::thread> Threads GUARDED_BY(Lock);
  std::size_t Idle GUARDED_BY(Lock) = 0;     // threads waiting for a job
  std::size_t Busy GUARDED_BY(Lock) = 0;     // jobs admitted or running, every sender's
  std::size_t Waited GUARDED_BY(Lock) = 0;   // jobs in the senders' queues
  Ticket NextTicket GUARDED_BY(Lock) = 1;
  bool Stopped GUARDED_BY(Lock) = false;
};

}  // namespace sentrova::platform
