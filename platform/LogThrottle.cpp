#include "platform/LogThrottle.h"

#include <new>

#include "platform/TickCount.h"

namespace sentrova::platform {

namespace {
// The last one written is "the last" while the lines it stands for came
// within this much of the one that tells them: a steady flood.
constexpr std::uint32_t kLastMinuteSlackMs = 1000;
}  // namespace

std::string GroupedCount(std::size_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::optional<std::string> LogThrottle::Pass(std::string_view line) {
  const std::uint32_t now = GetTickCount();
  std::size_t held = 0;
  std::uint32_t since = 0;
  {
    TMutexLock guard(Lock);
    since = now - WrittenAt;  // wraps as the ticks do
    if (Written && since < kLogThrottleIntervalMs) {
      ++Held;
      return std::nullopt;
    }
    held = Held;
    Held = 0;
    Written = true;
    WrittenAt = now;
  }
  try {
    std::string text(line);
    if (held == 0) return text;
    // Every line held came less than a minute after the one written before:
    // once the minute is over, a line is written.
    text += " (and " + GroupedCount(held) + " more like it";
    text += since <= kLogThrottleIntervalMs + kLastMinuteSlackMs ? " in the last minute)"
                                                                 : " in the minute after the one before)";
    return text;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // out of memory: the line is lost, never the caller's work
  }
}

std::optional<std::string> LogThrottles::Pass(std::string_view line, LogSite site) {
  try {
    LogThrottle* throttle = nullptr;
    {
      TMutexLock guard(Lock);
      auto& slot = Sites[TSite{site.File, site.Line}];
      if (!slot) slot = std::make_unique<LogThrottle>();
      throttle = slot.get();  // kept for as long as this object: the map never drops one
    }
    return throttle->Pass(line);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // out of memory: the line is lost, never the caller's work
  }
}

}  // namespace sentrova::platform
