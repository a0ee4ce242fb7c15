/*
 * Runs a timer on a thread of its own. Execute sleeps on FWake while the timer is disabled or not
 * yet due, then calls a copy of OnTimer with FLock released and counts the next interval from the
 * handler's return. Each setter changes state under FLock and notifies FWake, so the sleeping
 * thread works out its wait again.
 */
#include "net/exec/ThreadTimer.h"

#include <chrono>

#include "platform/TickCount.h"

namespace sentrova::net {

// Execute never reads this. It only maps a precision to its step in ms.
std::uint32_t PrecisionStep(TThreadTimerPrecision precision) {
  switch (precision) {
    case TThreadTimerPrecision::pcLow:
      return 500;
    case TThreadTimerPrecision::pcMedium:
      return 100;
    case TThreadTimerPrecision::pcHigh:
      return 10;
    case TThreadTimerPrecision::pcHighest:
      return 1;
  }
  return 1000;
}

TThreadTimer::TThreadTimer(TThreadTimerPrecision precision, std::string_view debugName)
    : TSimpleThread(false, debugName), FPrecision(precision) {
  Start();
}

TThreadTimer::~TThreadTimer() { TerminateAndWait(); }

std::uint32_t TThreadTimer::Interval() const {
  platform::TMutexLock guard(FLock);
  return FInterval;
}

// The start tick is kept, so a new interval counts from the old start. At 800 ms into a 1000 ms
// interval, setting 500 makes the timer fire as soon as the thread wakes.
void TThreadTimer::SetInterval(std::uint32_t value) {
  platform::TMutexLock guard(FLock);
  FInterval = value;
  FWake.notify_all();
}

bool TThreadTimer::Enabled() const {
  platform::TMutexLock guard(FLock);
  return FEnabled;
}

void TThreadTimer::SetEnabled(bool value) {
  platform::TMutexLock guard(FLock);
  if (value == FEnabled) return;
  FEnabled = value;
  FStartTick = platform::GetTickCount();
  FWake.notify_all();
}

void TThreadTimer::SetOnTimer(TNotifyEvent value) {
  platform::TMutexLock guard(FLock);
  std::swap(FOnTimer, value);
}

// Because the notify happens under FLock, the thread is either before its Terminated check or
// already waiting, so the wake-up cannot fall between the two.
void TThreadTimer::TerminateRequested() {
  platform::TMutexLock guard(FLock);
  FWake.notify_all();
}

void TThreadTimer::Execute() {
  platform::TUniqueLock guard(FLock);
  while (!Terminated()) {
    if (!FEnabled) {
      FWake.wait(guard.Native());
      continue;
    }
    // Modular difference: a wrap of the tick counter neither stalls nor hastens the timer.
    const std::uint32_t elapsed = platform::GetTickCount() - FStartTick;
    if (elapsed < FInterval) {
      FWake.wait_for(guard.Native(), std::chrono::milliseconds(FInterval - elapsed));
      continue;
    }
    // The handler is a copy run without the lock, so it may call the setters without deadlocking.
    TNotifyEvent handler = FOnTimer;
    guard.unlock();
    if (handler) {
      try {
        handler(this);
      } catch (...) {
        // Dropped: the timer keeps running.
      }
    }
    // The copy is released before relocking.
    handler = nullptr;
    guard.lock();
    FStartTick = platform::GetTickCount();
  }
}

}  // namespace sentrova::net
