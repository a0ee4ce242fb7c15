#pragma once
// The handler threads of one HTTP server, shared by who sends.
//
// Each sender (a peer address, see HttpPeerKey) runs at most ThreadsPerPeer
// handlers at once; the pool has SpareThreads more than that, so that while
// one sender holds all it may, another still finds a thread. So one sender
// alone may run ThreadsPerPeer at once, however many others wait on it.
// Requests beyond what may start wait in a queue of their sender's, in the
// order they came; a thread that frees takes the first waiting request of
// the sender that runs the fewest (among those under their share; of those
// that run as few, the one that has waited its turn longest), so that the
// threads are shared out evenly among the senders that want them and any
// one may use what the others leave. A waiting request is never refused for
// its sender: only beyond Queued requests of all senders together (which
// the server ties to its connection cap, each waiting request holding a
// connection) is one refused at once (the server answers HttpBusyAnswer). A
// request whose client goes while it waits is taken out (Withdraw), never
// runs, and leaves its place to the next.
//
// The server's connection cap may need a slot that only a waiting request
// holds: RefuseForRoom then takes out the request queued last by the sender
// with the most waiting (never one that has started), which its refusal
// answers instead. The senders are ranked by what they have waiting as they
// change, so finding that one costs as little as posting a request.
//
// A request may name a class (Post): the handlers of one class wait for
// something of the owner's that only so many hold at once (the companion:
// the pooled connections of one connection name), so a class admits at most
// ClassJobs of them at once, waiting for a thread or running, and
// SpareClassJobs more for a sender that holds none of it. A request of a
// class that is full is parked: it holds no thread and takes nothing of its
// sender's share, so that the sender's requests of other classes run
// meanwhile. It waits (counted with the waiting ones, Withdraw and
// RefuseForRoom reach it as any) until its class admits it: a place that
// frees goes to the sender with requests parked there that holds the fewest
// of the class (of those that hold as few, the one that came to that count
// first), a spare one only to a sender that holds none; while requests are
// parked, a new one of the class is parked too unless a spare one is its.
// Admitted, it waits for a thread under its sender's share in its place
// among its sender's requests, as any request does.
//
// A request that finds its sender under its share, nothing of its sender
// waiting and a thread free costs one lock and one look-up of its sender,
// and, with a class, one look-up of the class and one of its sender there.
//
// Threads are started as admitted work needs them, up to ThreadsPerPeer plus
// SpareThreads, named as the constructor says, and stay until Shutdown.
// Post, Withdraw and the queries from any thread, jobs included; Shutdown and
// the destructor from a thread outside the pool (they join it).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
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
  std::size_t Queued = 1;          // requests of all senders waiting
  // Requests of one class admitted at once (0: classes bound nothing), and
  // how many more a sender that holds none of the class may have.
  std::size_t ClassJobs = 0;
  std::size_t SpareClassJobs = 0;

  // The server's configuration with its defaults filled in (see
  // HttpServerConfig::HandlerThreads and what follows it).
  static HttpHandlerLimits Of(const HttpServerConfig& config);
  std::size_t Threads() const { return ThreadsPerPeer + SpareThreads; }
};

// What became of a request handed to the queue.
enum class HttpHandlerAdmission : std::uint8_t {
  Started,    // a thread runs it now
  Queued,     // it waits for a thread
  QueueFull,  // refused: Queued wait already
  Stopped,    // refused: the queue is shut down, or no thread could be had
};

// The answer to a request the queue refused (QueueFull): 503, a plain text
// that says which bound it met, and "Retry-After: 1".
HttpResponse HttpBusyAnswer(const HttpHandlerLimits& limits);

// The answer to a waiting request refused to make room at the connection cap
// (RefuseForRoom): 503, a plain text that says so and why its sender was
// the one, and "Retry-After: 1".
HttpResponse HttpRoomAnswer(std::size_t maxConnections);

class HttpHandlerQueue {
public:
  // Names a request that waits, for Withdraw.
  using Ticket = std::uint64_t;

  HttpHandlerQueue(std::string threadName, const HttpHandlerLimits& limits);
  ~HttpHandlerQueue();  // Shutdown
  HttpHandlerQueue(const HttpHandlerQueue&) = delete;
  HttpHandlerQueue& operator=(const HttpHandlerQueue&) = delete;

  // Tells a queued job's owner that the job was taken out to make room and
  // will not run; answers false when the owner had gone already. Called
  // on the thread of RefuseForRoom, outside the lock, while the job (and
  // what it keeps alive) still exists.
  using Refusal = std::function<bool()>;

  // Starts job for peer when it may start now, else queues it (ticket then
  // names it) or refuses it. A refused job is left as it was, for the caller
  // to drop. A job that throws is caught and dropped. refusal: what
  // RefuseForRoom tells, should it take the job out while it waits (a job
  // without one is dropped then). jobClass: the job's class, empty for none
  // (see above); a job parked for its class answers Queued.
  HttpHandlerAdmission Post(const HttpPeerKey& peer, std::function<void()>&& job, Ticket& ticket,
                            Refusal refusal = {}, std::string jobClass = {});

  // Takes a job that still waits out of its sender's queue (its client has
  // gone): true when it was waiting; it is then destroyed on the calling
  // thread, outside the queue's lock, and never runs. False when it has
  // started (or was never queued).
  bool Withdraw(const HttpPeerKey& peer, Ticket ticket);

  // Makes room for others: takes the job that was queued last by the sender
  // with the most jobs waiting (of those with as many, the one that came to
  // that count first) out of its queue, calls its refusal and then drops
  // it, both on the calling thread outside the lock. Answers what the
  // refusal answered, or nothing when no job waits. A job that has started
  // is never taken.
  std::optional<bool> RefuseForRoom();

  // Refuses further jobs, drops those that wait or have not been taken by a
  // thread yet (destroyed on the calling thread, outside the lock), lets the
  // running ones end and joins every thread. A second call does nothing.
  void Shutdown();

  const HttpHandlerLimits& Limits() const { return Bounds; }
  // Threads started so far; jobs running (or handed to a thread); jobs waiting.
  std::size_t ThreadCount();
  std::size_t RunningCount();
  std::size_t WaitingCount();
  // Jobs of jobClass admitted (waiting for a thread or running), and parked.
  std::size_t AdmittedCount(const std::string& jobClass);
  std::size_t ParkedCount(const std::string& jobClass);

private:
  struct PeerState;
  struct ClassState;
  struct ClassShare;
  // A place in one of the lists of senders (a turn, a rank) or of a class's
  // senders; made empty by {} (no member initialisers: the classes are not
  // complete where the maps below ask whether an entry can be made).
  template <class T>
  struct Link {
    T* Previous;
    T* Next;
    bool Listed;
  };
  template <class T>
  struct List {
    T* First = nullptr;
    T* Last = nullptr;
  };
  using PeerLink = Link<PeerState>;
  using PeerList = List<PeerState>;
  struct Waiting {
    std::function<void()> Job;
    Refusal Refused;
    ClassShare* Share = nullptr;  // its sender's part of its class; null: none
  };
  struct PeerState {
    HttpPeerKey Key;             // its key in Peers
    std::size_t Running = 0;     // its jobs started and not ended
    // Its jobs waiting for a thread, by ticket: oldest first, and one whose
    // client went is found at once.
    std::map<Ticket, Waiting> Queue;
    // Its jobs parked for their class, by ticket, and where each is.
    std::map<Ticket, ClassShare*> Parked;
    // In Turns[Running] while it has jobs waiting and room under its share.
    PeerLink Turn{};
    // In Ranks[RankedAt] while it has jobs waiting or parked, RankedAt being
    // how many.
    PeerLink Rank{};
    std::size_t RankedAt = 0;
  };
  // One sender's part of one class.
  struct ClassShare {
    ClassState* Class = nullptr;
    PeerState* Peer = nullptr;
    std::size_t Held = 0;  // its jobs of the class admitted and not ended
    // Its jobs parked, oldest first.
    std::map<Ticket, Waiting> Parked;
    // In Class->Turns[Held] while it has jobs parked.
    Link<ClassShare> Turn{};
  };
  struct ClassState {
    std::string Key;             // its key in Classes
    std::size_t Admitted = 0;    // jobs admitted and not ended, every sender's
    std::size_t Parked = 0;      // jobs parked, every sender's
    std::unordered_map<HttpPeerKey, ClassShare, HttpPeerKeyHash> Shares;
    // Senders with jobs parked, by the jobs of the class they hold, each list
    // in the order its senders came to it; made as parking needs them.
    std::vector<List<ClassShare>> Turns;
    std::size_t LowestTurn = 0;  // no list below it holds a sender
  };
  struct Starting {
    PeerState* Peer = nullptr;
    std::function<void()> Job;
    ClassShare* Share = nullptr;
  };
  using PeerMap = std::unordered_map<HttpPeerKey, PeerState, HttpPeerKeyHash>;
  using ClassMap = std::unordered_map<std::string, ClassState>;

  PeerState& PeerOf(const HttpPeerKey& key) REQUIRES(Lock);
  // Forgets peer when nothing of it runs or waits.
  void ForgetIfIdle(PeerState& peer) REQUIRES(Lock);
  // Puts peer where its turn comes now: in the list of the senders that run
  // as many as it does, at its end when it moves there, or in none when it
  // has nothing waiting or no room under its share.
  void PlaceInTurn(PeerState& peer) REQUIRES(Lock);
  void LeaveTurn(PeerState& peer) REQUIRES(Lock);
  // Moves peer to the rank of the jobs it has waiting now (none when it has
  // none).
  void Rerank(PeerState& peer) REQUIRES(Lock);
  template <class T>
  static void Append(List<T>& list, T& entry, Link<T> T::* link);
  template <class T>
  static void Unlink(List<T>& list, T& entry, Link<T> T::* link);
  // peer's part of the class named key, made when it has none.
  ClassShare& ShareOf(const std::string& key, PeerState& peer) REQUIRES(Lock);
  // Forgets share, and its class, when nothing of them is admitted or parked.
  void ForgetIfIdle(ClassShare& share) REQUIRES(Lock);
  // Whether a new job of share's sender may be admitted now.
  bool MayAdmit(const ClassShare& share) const REQUIRES(Lock);
  void Admit(ClassShare& share) REQUIRES(Lock);
  // A job of share's has ended or gone before it started: its place goes to
  // the parked jobs it is theirs to take (PromoteParked).
  void Release(ClassShare& share) REQUIRES(Lock);
  // Admits what the class has room for of its parked jobs, in the order its
  // shares come: each goes to its sender's jobs waiting for a thread, or to
  // a thread when one is free for it.
  void PromoteParked(ClassState& state) REQUIRES(Lock);
  void PlaceInClassTurn(ClassShare& share) REQUIRES(Lock);
  void LeaveClassTurn(ClassShare& share) REQUIRES(Lock);
  // Takes a parked job out of its share (Withdraw, RefuseForRoom).
  Waiting TakeParked(PeerState& peer, std::map<Ticket, ClassShare*>::iterator at) REQUIRES(Lock);
  // Takes a job waiting for a thread out (Withdraw, RefuseForRoom): its
  // class's place goes back.
  Waiting TakeQueued(PeerState& peer, std::map<Ticket, Waiting>::iterator at) REQUIRES(Lock);
  // Hands an admitted job to a thread (one is started when the bound
  // allows and none idles); false, the job left in starting, when the pool
  // has no thread and none could be started.
  bool Launch(Starting& starting) REQUIRES(Lock);
  // An admitted job that may not start yet joins its sender's waiting jobs.
  void Enqueue(PeerState& peer, Ticket ticket, Waiting&& waiting) REQUIRES(Lock);
  // The next waiting job that may start on a thread that has come free (of
  // the sender that runs the fewest), its sender counted as running it;
  // none when no sender in turn has one.
  std::optional<Starting> TakeNext() REQUIRES(Lock);
  void Run();

  const std::string ThreadName;
  const HttpHandlerLimits Bounds;
  TMutex Lock;
  std::condition_variable Wake;
  PeerMap Peers GUARDED_BY(Lock);
  // A sender's entry made ready for the next new one: a sender that comes
  // and goes at every request reuses the map's node instead of making one
  // each time.
  std::optional<PeerMap::node_type> Spare GUARDED_BY(Lock);
  // The classes with jobs admitted or parked, by key; one entry kept ready
  // for the next as for the senders.
  ClassMap Classes GUARDED_BY(Lock);
  std::optional<ClassMap::node_type> SpareClass GUARDED_BY(Lock);
  // Senders with jobs waiting and room under their share, by the jobs they
  // run: Turns[n] lists those that run n, in the order their turn comes.
  std::vector<PeerList> Turns GUARDED_BY(Lock);
  std::size_t LowestTurn GUARDED_BY(Lock) = 0;  // no list below it holds a sender
  // Senders with jobs waiting, by how many: Ranks[n] lists those with n, in
  // the order they came to n; Ranks[0] stays empty.
  std::vector<PeerList> Ranks GUARDED_BY(Lock);
  std::size_t TopRank GUARDED_BY(Lock) = 0;  // the highest rank not empty; 0: none
  std::deque<Starting> Admitted GUARDED_BY(Lock);  // started by Post, not yet taken by a thread
  std::vector<std::thread> Threads GUARDED_BY(Lock);
  std::size_t Idle GUARDED_BY(Lock) = 0;     // threads waiting for a job
  std::size_t Busy GUARDED_BY(Lock) = 0;     // jobs admitted or running, every sender's
  std::size_t Waited GUARDED_BY(Lock) = 0;   // jobs in the senders' queues
  Ticket NextTicket GUARDED_BY(Lock) = 1;
  bool Stopped GUARDED_BY(Lock) = false;
};

}  // namespace sentrova::platform
