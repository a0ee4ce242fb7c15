#pragma once
// The idle connections of every connection definition of the process, in one
// place, so that they can be capped and expired together: a connection waits
// here between two requests of its definition, at most IdleTimeout, and at
// most MaxIdle connections wait at once (beyond that the least recently used
// one is closed). One thread of the pool ("Database pool") sleeps until the
// oldest connection's time is up and closes it; connections are always closed
// with no lock of the pool held, as closing may talk to the server.
//
// Connections are kept per owner (a definition's number, never reused within
// the process), and handed back newest first.
//
// A connection released after a request is reset (its session put back as it
// opened) before it may wait here, and that reset talks to the server: it
// runs on the pool's reset threads ("Database reset", a few), not on the
// thread that handled the request, so that the request's answer is on its
// way while the reset runs. A released connection is handed to QueueReset
// with its owner; a reset thread calls the owner's EndRelease, which resets
// and parks it (or closes it). Nothing is allocated to queue one: the job's
// node is made when the connection is taken (TResetJobs of one element).
//
// Threads: every member may be called from any thread. The pool's lock is
// taken after a definition's lock (TConnectionDef calls in here under its
// own), never before it; no lock of the pool is held while an owner is called.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/Threads.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

class OdbcConnection;

using TOdbcConnections = std::vector<std::unique_ptr<OdbcConnection>>;

// Who gets a released connection back from a reset thread (TConnectionDef).
class TReleaseOwner {
public:
  // Resets the connection's session (reset) and parks it, or closes it, and
  // counts it no longer in use. Called with no lock of the pool held, on a
  // reset thread, or on the caller's thread of QueueReset or Close (reset
  // false: the pool is closed). Never throws.
  virtual void EndRelease(std::unique_ptr<OdbcConnection> connection, bool reset) noexcept = 0;

protected:
  ~TReleaseOwner() = default;
};

// A released connection on its way to a reset thread.
struct TResetJob {
  std::shared_ptr<TReleaseOwner> Owner;
  std::unique_ptr<OdbcConnection> Connection;
};
// The queue's node of one job, made beforehand so that queueing allocates nothing.
using TResetJobs = std::list<TResetJob>;

class TIdleConnectionPool {
public:
  // Starts the pool's thread and resetThreads reset threads (at least one).
  TIdleConnectionPool(std::chrono::milliseconds idleTimeout, std::size_t maxIdle, std::size_t resetThreads = 2);
  // Close, then nothing is left.
  ~TIdleConnectionPool();
  TIdleConnectionPool(const TIdleConnectionPool&) = delete;
  TIdleConnectionPool& operator=(const TIdleConnectionPool&) = delete;

  // Parks a connection of owner. Answers what the caller must close once it
  // holds no lock: the least recently used connections beyond MaxIdle, or
  // this one when the owner already has maxPerOwner waiting or the pool is closed.
  // What it needs is allocated before the lock is taken: when that fails
  // (std::bad_alloc), connection is left with the caller, to be closed.
  [[nodiscard]] TOdbcConnections Put(std::uint64_t owner, std::unique_ptr<OdbcConnection>&& connection,
                                     std::size_t maxPerOwner) EXCLUDES(Lock);
  // The owner's most recently parked connection, or null.
  std::unique_ptr<OdbcConnection> Take(std::uint64_t owner) EXCLUDES(Lock);
  // Every connection of owner, for the caller to close.
  [[nodiscard]] TOdbcConnections Drop(std::uint64_t owner) EXCLUDES(Lock);

  std::size_t Count() const EXCLUDES(Lock);
  std::size_t Count(std::uint64_t owner) const EXCLUDES(Lock);

  // Hands job (one element, its owner and connection set) to a reset thread,
  // which calls the owner's EndRelease(connection, true); job is left empty.
  // Once the pool is closed the owner is called at once, on this thread,
  // with reset false. Allocates nothing.
  void QueueReset(TResetJobs& job) noexcept EXCLUDES(Lock);
  // Jobs queued and not yet taken by a reset thread.
  std::size_t QueuedResets() const EXCLUDES(Lock);

  // Ends the threads (a reset under way ends first) and closes every
  // waiting connection; the jobs still queued go to their owners with reset
  // false, later Puts hand their connection straight back. Called by the
  // manager's destructor.
  void Close() EXCLUDES(Lock);

private:
  struct TIdle {
    std::uint64_t Owner = 0;
    std::unique_ptr<OdbcConnection> Connection;
    std::chrono::steady_clock::time_point Since;
  };

  void Execute();
  void ExecuteResets();

  const std::chrono::milliseconds IdleTimeout;
  const std::size_t MaxIdle;

  mutable platform::TMutex Lock;
  std::condition_variable Changed;
  std::condition_variable ResetQueued;
  TResetJobs Resets GUARDED_BY(Lock);  // oldest first
  // Least recently parked first: parking appends, so Since never decreases
  // along the list and the front is both the next to expire and the first
  // to go when the cap is reached.
  std::list<TIdle> Idle GUARDED_BY(Lock);
  bool Closed GUARDED_BY(Lock) = false;
  // Last: started once everything above is built.
  core::TProcThread Thread;
  std::vector<std::unique_ptr<core::TProcThread>> ResetThreads;
};

}  // namespace sentrova::dbsvc
