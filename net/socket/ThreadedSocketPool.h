#pragma once
// Sockets whose owners have no message queue of their own live on pool
// workers. A TThreadedSocketPool is a small set of workers, each one Asio
// loop on a named thread of its own ("<debug name> #n"); a worker makes raw
// sockets (net/socket/RawSocket.h) bound to its loop, and connects, closes, listens
// and frees them there, so that all I/O and every event of a pooled socket
// run on its worker's thread. A pool's callers may be on any thread: they post
// (no waiting) or send (waiting) their requests.
//
// Liveness: each worker keeps a registry of the sockets it made. A request for
// a socket that is no longer in it (freed meanwhile) is ignored, so a worker
// never touches a freed socket.
//
// Waiting: DestroySocket waits until the worker has freed the socket; on the
// worker's own thread (a handler freeing its own socket) it frees at once
// instead of waiting for itself. A wait ends when the worker stops as well:
// a worker being destroyed stops its loop, frees the sockets still registered
// and then releases whoever still waits, so no wait outlives the pool.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/Threads.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {
class IoContexts;
}

namespace sentrova::net {

class TRawSocket;

class TThreadedSocketPoolWorker {
public:
  // The loop thread, named debugName, starts at once, at threadPriority (as
  // core's threads do: core/Threads.h).
  TThreadedSocketPoolWorker(std::string debugName, core::TThreadPriority threadPriority);
  // Stops the loop and waits for its thread, then frees the sockets still
  // registered. Never on the worker's own thread.
  ~TThreadedSocketPoolWorker();
  TThreadedSocketPoolWorker(const TThreadedSocketPoolWorker&) = delete;
  TThreadedSocketPoolWorker& operator=(const TThreadedSocketPoolWorker&) = delete;

  const std::string& DebugName() const { return FDebugName; }
  core::TThreadPriority ThreadPriority() const { return FThreadPriority; }
  int SocketCount() const { return FSocketCount.load(); }

  // A new raw socket of this worker; null when it cannot be made. Any thread.
  TRawSocket* GetSocket();
  // Any thread; ignored for a socket that is no longer alive. With wait, the
  // connect has started when ConnectSocket returns: the socket has left the
  // wsClosed it was made in (unless the worker stopped first), so a wsClosed
  // seen later means its connection is over.
  void ConnectSocket(TRawSocket* socket, bool wait = false);
  void DisconnectSocket(TRawSocket* socket, bool wait);
  void ListenSocket(TRawSocket* socket, bool wait);
  // Frees socket on the worker and sets it to null; waits (see above).
  void DestroySocket(TRawSocket*& socket);

  // Whether socket is a live socket of this worker. Any thread.
  bool IsLive(const TRawSocket* socket) const;
  bool IsWorkerThread() const;
  // Runs procedure on the worker's thread; false once the worker has stopped.
  // What procedure throws is dropped.
  bool Post(std::function<void()> procedure);
  // Runs procedure there and waits for it (at once on the worker's own
  // thread); false when it did not run because the worker stopped.
  bool Send(std::function<void()> procedure);

private:
  void FreeSocket(TRawSocket* socket);

  const std::string FDebugName;
  const core::TThreadPriority FThreadPriority;
  std::unique_ptr<platform::IoContexts> FLoop;
  std::atomic<int> FSocketCount{0};
  std::atomic<bool> FStopped{false};
  mutable platform::TMutex FLiveLock;
  std::unordered_set<const TRawSocket*> FLive GUARDED_BY(FLiveLock);
};

class TThreadedSocketPool {
public:
  // max(workerThreads, 1) workers named debugName + " #" + n, n from 1.
  TThreadedSocketPool(int workerThreads, std::string_view debugName, core::TThreadPriority threadPriority);
  // Frees the workers (each stops and is waited for). Never on a worker's thread.
  ~TThreadedSocketPool();
  TThreadedSocketPool(const TThreadedSocketPool&) = delete;
  TThreadedSocketPool& operator=(const TThreadedSocketPool&) = delete;

  // A socket of the worker with the fewest sockets (the first one on a tie);
  // null when there is no worker or it cannot be made. Any thread.
  TRawSocket* GetSocket();
  // Forwarded to the socket's worker; nothing for a stand-alone socket.
  void ConnectSocket(TRawSocket* socket, bool wait = false);
  void DisconnectSocket(TRawSocket* socket, bool wait);
  void ListenSocket(TRawSocket* socket, bool wait);
  void DestroySocket(TRawSocket*& socket);

  int WorkerCount() const { return static_cast<int>(FWorkers.size()); }
  TThreadedSocketPoolWorker* Worker(int index) const { return FWorkers.at(static_cast<std::size_t>(index)).get(); }

private:
  std::vector<std::unique_ptr<TThreadedSocketPoolWorker>> FWorkers;
};

}  // namespace sentrova::net
