#pragma once
// A timer that is a thread of its own: OnTimer runs on the timer's thread
// whenever Interval ms have passed since the interval began, while Enabled.
// The period is Interval plus the handler's run time. The thread waits on a
// condition, woken at the due moment or by a change of Enabled or Interval.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/Threads.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

// The sleep step the timer had between checks: 500, 100, 10 and 1 ms (any
// other value 1000). Kept as a recorded value: the thread here wakes at the
// due moment itself.
enum class TThreadTimerPrecision : std::uint8_t { pcLow, pcMedium, pcHigh, pcHighest };
std::uint32_t PrecisionStep(TThreadTimerPrecision precision);

class TThreadTimer final : public core::TSimpleThread {
public:
  using TNotifyEvent = std::function<void(TThreadTimer* sender)>;

  // Interval 1000, disabled; the thread starts at once.
  TThreadTimer(TThreadTimerPrecision precision, std::string_view debugName);
  // Ends and joins the thread; a handler that runs is waited for.
  ~TThreadTimer() override;

  std::uint32_t Interval() const;
  void SetInterval(std::uint32_t value);
  bool Enabled() const;
  // A change restarts the interval from now.
  void SetEnabled(bool value);
  TThreadTimerPrecision Precision() const { return FPrecision; }
  // Runs on the timer's thread; exceptions are dropped. Any thread may set it.
  void SetOnTimer(TNotifyEvent value);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  const TThreadTimerPrecision FPrecision;
  mutable platform::TMutex FLock;
  std::condition_variable FWake;
  std::uint32_t FInterval GUARDED_BY(FLock) = 1000;
  bool FEnabled GUARDED_BY(FLock) = false;
  std::uint32_t FStartTick GUARDED_BY(FLock) = 0;
  TNotifyEvent FOnTimer GUARDED_BY(FLock);
};

}  // namespace sentrova::net
