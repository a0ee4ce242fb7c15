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
// Threads: every member may be called from any thread. The pool's lock is
// taken after a definition's lock (TConnectionDef calls in here under its
// own), never before it.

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

class TIdleConnectionPool {
public:
  // Starts the pool's thread.
  TIdleConnectionPool(std::chrono::milliseconds idleTimeout, std::size_t maxIdle);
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

  // Ends the thread and closes every waiting connection; later Puts hand
  // their connection straight back. Called by the manager's destructor.
  void Close() EXCLUDES(Lock);

private:
  struct TIdle {
    std::uint64_t Owner = 0;
    std::unique_ptr<OdbcConnection> Connection;
    std::chrono::steady_clock::time_point Since;
  };

  void Execute();

  const std::chrono::milliseconds IdleTimeout;
  const std::size_t MaxIdle;

  mutable platform::TMutex Lock;
  std::condition_variable Changed;
  // Least recently parked first: parking appends, so Since never decreases
  // along the list and the front is both the next to expire and the first
  // to go when the cap is reached.
  std::list<TIdle> Idle GUARDED_BY(Lock);
  bool Closed GUARDED_BY(Lock) = false;
  // Last: started once everything above is built.
  core::TProcThread Thread;
};

}  // namespace sentrova::dbsvc
