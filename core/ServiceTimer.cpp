#include "core/ServiceTimer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/StartupRoutines.h"
#include "platform/TickCount.h"

namespace sentrova::core {

namespace {

constexpr std::chrono::milliseconds managerPollStep{10};

// The process-wide manager. The lock only guards the pointer and the Add and
// Remove calls made through it; the manager's thread never takes it, so stopping
// (which joins that thread) cannot deadlock with it.
platform::TMutex managerLock;
std::unique_ptr<TServiceTimerManager> processManager GUARDED_BY(managerLock);

// Milliseconds since start in unsigned 32-bit arithmetic.
std::uint32_t ElapsedSince(std::uint32_t start) { return platform::GetTickCount() - start; }

}  // namespace

// ---------------------------------------------------------------------------
// TServiceTimer

struct TServiceTimer::TDispatchFrame {
  bool Alive = true;
  TDispatchFrame* Outer = nullptr;
};

TServiceTimer::TServiceTimer() {
  // Bound to the calling thread's queue: that thread runs WndProc.
  FHandle = platform::AllocateMessageHandle([this](const platform::Message& message) { WndProc(message); });
}

TServiceTimer::~TServiceTimer() { DeallocateHandle(); }

void TServiceTimer::SetEnabled(bool value) {
  // Under the lock so that a post cannot slip in between the manager's due
  // test and a restart of the period.
  platform::TMutexLock guard(FCriticalSection);
  if (value == FEnabled.load()) return;
  // The tick first: once the manager sees the new flag it sees the new start.
  FLastExecution.store(platform::GetTickCount());
  FEnabled.store(value);
}

TServiceTimerEvent TServiceTimer::OnTimer() const {
  platform::TMutexLock guard(FCriticalSection);
  return FOnTimer;
}

void TServiceTimer::SetOnTimer(TServiceTimerEvent value) {
  {
    platform::TMutexLock guard(FCriticalSection);
    std::swap(FOnTimer, value);
    FOnTimerAssigned.store(static_cast<bool>(FOnTimer));
  }
  // value now holds the previous handler; its captures are destroyed here,
  // outside the lock.
}

platform::MessageHandle TServiceTimer::Handle() const {
  platform::TMutexLock guard(FCriticalSection);
  return FHandle;
}

void TServiceTimer::ManageTimer() {
  // Lock-free test first: a pass takes no lock for timers that are not due.
  if (!FEnabled.load() || !FOnTimerAssigned.load() || FExecuted.load()) return;
  // The plain modular difference: a wrap of the 32-bit counter neither stops
  // nor hastens the timer. TickDifference would answer one less after a wrap
  // and fire a timer 1 ms late.
  if (ElapsedSince(FLastExecution.load()) < FInterval.load()) return;

  platform::TMutexLock guard(FCriticalSection);
  // SetEnabled may have stopped or restarted the timer since the test above.
  if (!FEnabled.load() || FExecuted.load()) return;
  if (ElapsedSince(FLastExecution.load()) < FInterval.load()) return;
  // Pending before the post: the creating thread may handle the message before
  // PostMessageTo has returned here.
  FExecuted.store(true);
  bool posted = false;
  try {
    posted = FHandle != 0 && platform::PostMessageTo(FHandle, ServiceTimerMessage, 0, 0);
  } catch (...) {
    // Out of memory: treated as a failed post, never as a pending one.
  }
  if (posted) {
    // The period counts from the post; missed periods are not made up.
    FLastExecution.store(platform::GetTickCount());
  } else {
    // No handle or its thread's queue is gone: the next pass tries again.
    FExecuted.store(false);
  }
}

void TServiceTimer::DeallocateHandle() {
  platform::TMutexLock guard(FCriticalSection);
  if (FHandle != 0) {
    platform::DeallocateMessageHandle(FHandle);
    FHandle = 0;
  }
  for (TDispatchFrame* frame = FDispatchFrame; frame != nullptr; frame = frame->Outer) frame->Alive = false;
  FDispatchFrame = nullptr;
}

void TServiceTimer::WndProc(const platform::Message& message) {
  if (message.Msg == ServiceTimerMessage) {
    TDispatchFrame frame;
    TServiceTimerEvent handler;
    {
      platform::TMutexLock guard(FCriticalSection);
      // A copy, so that the handler may replace or clear OnTimer while it runs.
      handler = FOnTimer;
      frame.Outer = FDispatchFrame;
      FDispatchFrame = &frame;
    }
    if (handler) {
      try {
        handler(this);
      } catch (...) {
        // Dropped: the timer keeps running.
      }
    }
    // The handler freed its own timer: the manager owns it now and may free it
    // at any moment, so nothing of it may be touched any more.
    if (!frame.Alive) return;
    platform::TMutexLock guard(FCriticalSection);
    FDispatchFrame = frame.Outer;
  }
  // Any message that reaches the handle ends the pending state.
  FExecuted.store(false);
}

// ---------------------------------------------------------------------------
// TServiceTimerManager

TServiceTimerManager::TServiceTimerManager() : FThread(ServiceTimerThreadName, [this] { Execute(); }) {}

TServiceTimerManager::~TServiceTimerManager() {
  {
    platform::TMutexLock guard(FTerminateLock);
    FTerminated = true;
  }
  FTerminateSignal.notify_all();
  FThread.WaitFor();
  // Timers freed after the thread's last pass.
  ProcessRemovals();
}

void TServiceTimerManager::Add(TServiceTimer* timer) {
  platform::TMutexLock guard(FListAddLock);
  FListAdd.push_back(timer);
}

void TServiceTimerManager::Remove(TServiceTimer* timer) {
  platform::TMutexLock guard(FListRemoveLock);
  FListRemove.emplace_back(timer);
}

void TServiceTimerManager::ProcessRemovals() {
  std::vector<std::unique_ptr<TServiceTimer>> removals;
  {
    platform::TMutexLock guard(FListRemoveLock);
    removals.swap(FListRemove);
  }
  // Freed outside the list lock: a timer's destructor releases its handler,
  // whose captures are the owner's code.
  for (auto& timer : removals) {
    const auto found = std::find(FList.begin(), FList.end(), timer.get());
    if (found != FList.end()) FList.erase(found);
    try {
      timer.reset();
    } catch (...) {
      // A handler's captures that throw on destruction must not end the thread.
    }
  }
}

void TServiceTimerManager::Execute() {
  for (;;) {
    for (std::size_t i = 0, count = FList.size(); i < count; ++i) {
      FList[i]->ManageTimer();
    }
    {
      platform::TMutexLock guard(FListAddLock);
      FList.insert(FList.end(), FListAdd.begin(), FListAdd.end());
      FListAdd.clear();
    }
    ProcessRemovals();

    // The 10 ms sleep, cut short when the manager is destroyed.
    platform::TUniqueLock guard(FTerminateLock);
    const auto terminated = [this]() REQUIRES(FTerminateLock) { return FTerminated; };
    if (FTerminateSignal.wait_for(guard.Native(), managerPollStep, terminated)) return;
  }
}

// ---------------------------------------------------------------------------
// Process-wide manager

void StartServiceTimerThread() {
  platform::TMutexLock guard(managerLock);
  if (!processManager) processManager = std::make_unique<TServiceTimerManager>();
}

void StopServiceTimerThread() {
  std::unique_ptr<TServiceTimerManager> manager;
  {
    platform::TMutexLock guard(managerLock);
    manager.swap(processManager);
  }
  // Destroyed outside the lock: joining takes up to one poll step, and
  // CreateServiceTimer and FreeServiceTimer already see no manager.
  manager.reset();
}

void RegisterServiceTimerRoutines() {
  RegisterInitializationProc(&StartServiceTimerThread, "service timer manager");
  RegisterFinalizationProc(&StopServiceTimerThread, "service timer manager");
}

TServiceTimer* CreateServiceTimer() {
  platform::TMutexLock guard(managerLock);
  if (!processManager) return nullptr;
  auto timer = std::make_unique<TServiceTimer>();
  processManager->Add(timer.get());
  return timer.release();
}

void FreeServiceTimer(TServiceTimer* timer) {
  platform::TMutexLock guard(managerLock);
  if (!processManager || timer == nullptr) return;
  // The handle goes first, on its own thread: a firing already queued is lost
  // and no further post can reach it, before the manager may free the object.
  timer->DeallocateHandle();
  processManager->Remove(timer);
}

void TServiceTimerDeleter::operator()(TServiceTimer* timer) const { FreeServiceTimer(timer); }

TServiceTimerPtr MakeServiceTimer() { return TServiceTimerPtr(CreateServiceTimer()); }

}  // namespace sentrova::core
