#pragma once
// Running procedures on the thread that owns an object: posted, sent, or
// posted and awaited. Built on the platform's per-thread message queue
// (platform::DeferredExecutor), the one queue layer of the system.
//
// Process-wide, made by the start-up routine (RegisterDeferredExecuteRoutines):
// the "System Thread" scheduler (one thread) and a global executor bound to the
// thread that runs the start-up routines.

#include <cstddef>
#include <functional>

#include "core/Threads.h"
#include "platform/MessageQueue.h"

namespace sentrova::net {

using TDeferredProc = std::function<void()>;

enum TExecuteType { etPost, etSend, etPostWait };

// Runs procedures on the thread that made it, when that thread pumps its
// queue: one at a time, in the order they were handed in, exceptions
// dropped. Made and freed on the owning thread.
class TDeferredExecute {
public:
  TDeferredExecute() = default;
  // Procedures not yet run are dropped; callers waiting for them are released.
  ~TDeferredExecute() = default;
  TDeferredExecute(const TDeferredExecute&) = delete;
  TDeferredExecute& operator=(const TDeferredExecute&) = delete;

  // etPost: queues method and returns (true when queued).
  // etSend: on the owning thread runs method at once; elsewhere as etPostWait.
  // etPostWait: queues method and waits until it has run; on the owning
  //   thread it runs at once (waiting there would wait for ever).
  // A waiting call answers false when method was dropped unrun: the executor
  // was destroyed, or its thread ended, first. Any thread.
  bool Execute(TDeferredProc method, TExecuteType executeType);

  bool OnOwnerThread() const { return Executor.OnOwnerThread(); }
  // Procedures queued and not yet taken by a drain.
  std::size_t PendingCount() const { return Executor.PendingCount(); }

private:
  platform::DeferredExecutor Executor;
};

// The global "System Thread" scheduler and executor; null before the start-up
// routine ran and after the shutdown routine.
core::TWorkerThreadsScheduler* GetSystemThreadScheduler();
TDeferredExecute* GetGlobalDeferredExecute();

// Start-up: the "System Thread" scheduler (1 thread, normal priority), then
// the global executor on the calling thread. Shutdown: the executor, then the
// scheduler.
void CreateDeferredExecuteGlobals();
void FreeDeferredExecuteGlobals();
void RegisterDeferredExecuteRoutines();

}  // namespace sentrova::net
