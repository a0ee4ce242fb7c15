/*
 * Runs each pooled raw socket on one worker's single-threaded Asio loop and lets any thread hand
 * work to that loop, either posting it or sending it and waiting for it. A worker keeps a registry
 * of the sockets it made. Every connect, close, listen and free checks that registry on the loop
 * thread, so a request that races a free finds the socket gone and does nothing. A waiting sender
 * blocks on a shared completion, which a guard owned by the queued handler signals when that
 * handler runs or is destroyed unrun. The pool only picks the least-loaded worker for a new socket
 * and forwards other requests to the socket's own worker.
 */
#include "net/socket/ThreadedSocketPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>

#include "net/socket/RawSocket.h"
#include "platform/IoContexts.h"

namespace sentrova::net {

namespace asio = boost::asio;

namespace {

// Where a sender waits for its procedure; released when the procedure ran or
// was dropped unrun with the worker's loop.
struct TCompletion {
  platform::TMutex Lock;
  std::condition_variable Done;
  bool Finished GUARDED_BY(Lock) = false;
  bool Ran GUARDED_BY(Lock) = false;

  void Finish(bool ran) {
    platform::TMutexLock guard(Lock);
    // A later Finish keeps the first outcome and does not notify again.
    if (Finished) return;
    Finished = true;
    Ran = ran;
    Done.notify_all();
  }
  bool Wait() {
    platform::TUniqueLock guard(Lock);
    // The predicate covers spurious wakeups and a Finish that happened before the wait began.
    Done.wait(guard.Native(), [this]() REQUIRES(Lock) { return Finished; });
    return Ran;
  }
};

// Held only by the queued handler. Ran is set after the procedure returns, so a handler dropped
// unrun with the loop finishes with false, and the waiter is released either way.
struct TCompletionGuard {
  std::shared_ptr<TCompletion> Completion;
  bool Ran = false;
  ~TCompletionGuard() { Completion->Finish(Ran); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Worker

TThreadedSocketPoolWorker::TThreadedSocketPoolWorker(std::string debugName, core::TThreadPriority threadPriority)
    : FDebugName(std::move(debugName)),
      FThreadPriority(threadPriority),
      FLoop(std::make_unique<platform::IoContexts>(FDebugName, 1)) {
  FLoop->SetThreadNiceOffset(core::ThreadNiceOffset(FThreadPriority));
  FLoop->Start();
}

TThreadedSocketPoolWorker::~TThreadedSocketPoolWorker() {
  // Set before the loop stops, so Post, Send and GetSocket refuse new work instead of queuing it
  // on a loop that will not run it.
  FStopped.store(true);
  FLoop->Stop();
  FLoop->Join();
  // The loop is gone: the sockets still registered are freed here.
  std::unordered_set<const TRawSocket*> left;
  {
    platform::TMutexLock guard(FLiveLock);
    left.swap(FLive);
  }
  // After Join nothing runs on the loop, so these deletes cannot race a handler.
  for (const TRawSocket* socket : left) delete socket;
  // Procedures still queued go with the loop; their senders are released.
  FLoop.reset();
}

// Index 0 is the loop's only thread, since it was made with one.
bool TThreadedSocketPoolWorker::IsWorkerThread() const { return FLoop && FLoop->RunsOnThisThread(0); }

bool TThreadedSocketPoolWorker::IsLive(const TRawSocket* socket) const {
  platform::TMutexLock guard(FLiveLock);
  return socket != nullptr && FLive.count(socket) != 0;
}

bool TThreadedSocketPoolWorker::Post(std::function<void()> procedure) {
  if (FStopped.load()) return false;
  // The exception is caught inside the handler so that a failing procedure does not unwind out of
  // the loop's run.
  asio::post(FLoop->At(0), [procedure = std::move(procedure)] {
    try {
      procedure();
    } catch (...) {
      // Dropped: the worker's loop goes on.
    }
  });
  return true;
}

bool TThreadedSocketPoolWorker::Send(std::function<void()> procedure) {
  // On the loop's own thread, posting and then waiting would block the very thread that must run
  // the handler, so the procedure runs inline.
  if (IsWorkerThread()) {
    try {
      procedure();
    } catch (...) {
    }
    return true;
  }
  if (FStopped.load()) return false;
  auto completion = std::make_shared<TCompletion>();
  auto guard = std::make_shared<TCompletionGuard>();
  guard->Completion = completion;
  asio::post(FLoop->At(0), [guard, procedure = std::move(procedure)] {
    try {
      procedure();
    } catch (...) {
    }
    guard->Ran = true;
  });
  // From here the guard dies exactly when the handler does, so Wait returns false only for a
  // handler destroyed unrun.
  guard.reset();  // the queued procedure holds the only reference now
  return completion->Wait();
}

TRawSocket* TThreadedSocketPoolWorker::GetSocket() {
  if (FStopped.load()) return nullptr;
  try {
    auto* socket = new TRawSocket(FLoop->At(0), this);
    {
      platform::TMutexLock guard(FLiveLock);
      FLive.insert(socket);
    }
    // Read by the pool's GetSocket to pick the least-loaded worker.
    FSocketCount.fetch_add(1);
    return socket;
  } catch (...) {
    return nullptr;
  }
}

void TThreadedSocketPoolWorker::FreeSocket(TRawSocket* socket) {
  {
    platform::TMutexLock guard(FLiveLock);
    // Erase is the single point of ownership, so each socket is deleted at most once, whether here
    // or by the destructor.
    if (FLive.erase(socket) == 0) return;  // freed already
  }
  delete socket;
  FSocketCount.fetch_sub(1);
}

void TThreadedSocketPoolWorker::ConnectSocket(TRawSocket* socket, bool wait) {
  auto procedure = [this, socket] {
    // IsLive and FreeSocket both run on this thread, so a socket seen live here cannot be freed
    // before Connect returns.
    if (IsLive(socket)) socket->Connect();
  };
  if (wait) {
    Send(procedure);
  } else {
    Post(procedure);
  }
}

void TThreadedSocketPoolWorker::DisconnectSocket(TRawSocket* socket, bool wait) {
  auto procedure = [this, socket] {
    if (IsLive(socket)) socket->Close();
  };
  if (wait) {
    Send(procedure);
  } else {
    Post(procedure);
  }
}

void TThreadedSocketPoolWorker::ListenSocket(TRawSocket* socket, bool wait) {
  auto procedure = [this, socket] {
    if (IsLive(socket)) socket->Listen();
  };
  if (wait) {
    Send(procedure);
  } else {
    Post(procedure);
  }
}

void TThreadedSocketPoolWorker::DestroySocket(TRawSocket*& socket) {
  TRawSocket* taken = socket;
  // The caller's pointer is cleared before the free begins, even when the free ends up not
  // running.
  socket = nullptr;
  if (taken == nullptr) return;
  if (IsWorkerThread()) {
    FreeSocket(taken);
    return;
  }
  // Not run means the worker stopped: its destruction frees the socket.
  Send([this, taken] { FreeSocket(taken); });
}

// ---------------------------------------------------------------------------
// Pool

TThreadedSocketPool::TThreadedSocketPool(int workerThreads, std::string_view debugName,
                                         core::TThreadPriority threadPriority) {
  // A count of zero or less still gives one worker; names start at #1, e.g. "Socket Pool TCP #1".
  const int count = std::max(workerThreads, 1);
  for (int n = 1; n <= count; ++n) {
    FWorkers.push_back(
        std::make_unique<TThreadedSocketPoolWorker>(std::string(debugName) + " #" + std::to_string(n), threadPriority));
  }
}

TThreadedSocketPool::~TThreadedSocketPool() { FWorkers.clear(); }

TRawSocket* TThreadedSocketPool::GetSocket() {
  TThreadedSocketPoolWorker* best = nullptr;
  for (const auto& worker : FWorkers) {
    // Strict less-than keeps the first worker on a tie: with counts 2, 1, 1 the second worker is
    // chosen. The counts are read without a lock and may already have changed.
    if (best == nullptr || worker->SocketCount() < best->SocketCount()) best = worker.get();
  }
  return best != nullptr ? best->GetSocket() : nullptr;
}

void TThreadedSocketPool::ConnectSocket(TRawSocket* socket, bool wait) {
  if (socket != nullptr && socket->Worker() != nullptr) socket->Worker()->ConnectSocket(socket, wait);
}

void TThreadedSocketPool::DisconnectSocket(TRawSocket* socket, bool wait) {
  if (socket != nullptr && socket->Worker() != nullptr) socket->Worker()->DisconnectSocket(socket, wait);
}

void TThreadedSocketPool::ListenSocket(TRawSocket* socket, bool wait) {
  if (socket != nullptr && socket->Worker() != nullptr) socket->Worker()->ListenSocket(socket, wait);
}

void TThreadedSocketPool::DestroySocket(TRawSocket*& socket) {
  // For a socket without a worker nothing is freed and the caller's pointer is left unchanged.
  if (socket != nullptr && socket->Worker() != nullptr) {
    socket->Worker()->DestroySocket(socket);
  }
}

}  // namespace sentrova::net
