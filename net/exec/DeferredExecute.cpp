/*
 * Keeps the process-wide "System Thread" scheduler and global executor behind one mutex, and maps
 * execute types onto the platform executor's modes. The create routine makes each only when
 * absent; the free routine moves both out under the lock and destroys them outside it.
 */
#include "net/exec/DeferredExecute.h"

#include <memory>

#include "core/StartupRoutines.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

namespace {

platform::TMutex globalsLock;
std::unique_ptr<core::TWorkerThreadsScheduler> systemThreadScheduler GUARDED_BY(globalsLock);
std::unique_ptr<TDeferredExecute> globalDeferredExecute GUARDED_BY(globalsLock);

// Any value other than etSend or etPostWait, including one outside the enum, falls through to
// Post.
platform::DeferredMode ModeOf(TExecuteType executeType) {
  switch (executeType) {
    case etSend:
      return platform::DeferredMode::Send;
    case etPostWait:
      return platform::DeferredMode::PostWait;
    case etPost:
    default:
      return platform::DeferredMode::Post;
  }
}

}  // namespace

bool TDeferredExecute::Execute(TDeferredProc method, TExecuteType executeType) {
  return Executor.Execute(std::move(method), ModeOf(executeType));
}

core::TWorkerThreadsScheduler* GetSystemThreadScheduler() {
  platform::TMutexLock guard(globalsLock);
  return systemThreadScheduler.get();
}

TDeferredExecute* GetGlobalDeferredExecute() {
  platform::TMutexLock guard(globalsLock);
  return globalDeferredExecute.get();
}

void CreateDeferredExecuteGlobals() {
  platform::TMutexLock guard(globalsLock);
  // Each object is made only when absent, so a repeated call keeps the existing scheduler and
  // executor.
  if (!systemThreadScheduler) {
    systemThreadScheduler =
        std::make_unique<core::TWorkerThreadsScheduler>(1, core::TThreadPriority::tpNormal, "System Thread");
  }
  if (!globalDeferredExecute) globalDeferredExecute = std::make_unique<TDeferredExecute>();
}

void FreeDeferredExecuteGlobals() {
  std::unique_ptr<TDeferredExecute> executor;
  std::unique_ptr<core::TWorkerThreadsScheduler> scheduler;
  {
    platform::TMutexLock guard(globalsLock);
    // After these swaps both getters answer null, so no later caller obtains an object that is
    // about to be freed.
    executor.swap(globalDeferredExecute);
    scheduler.swap(systemThreadScheduler);
  }
  // Outside the lock, executor first: freeing joins the scheduler's thread.
  executor.reset();
  scheduler.reset();
}

void RegisterDeferredExecuteRoutines() {
  // Both routines share one name, creation at start-up and freeing at shutdown.
  core::RegisterInitializationProc(&CreateDeferredExecuteGlobals, "deferred execution");
  core::RegisterFinalizationProc(&FreeDeferredExecuteGlobals, "deferred execution");
}

}  // namespace sentrova::net
