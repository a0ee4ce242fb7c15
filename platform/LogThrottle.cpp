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
    return Throttles.At(site).Pass(line);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // out of memory: the line is lost, never the caller's work
  }
}

}  // namespace sentrova::platform

namespace sentrova::platform {

void LogTally::CloseMinute(std::vector<LogTallyLine>& out) {
  for (const auto& [address, more] : More) {
    if (more == 0) continue;
    out.push_back({Tag, What + " from " + address + ": " + GroupedCount(more) +
                            (more == 1 ? " more time" : " more times") + " in the minute after its first"});
  }
  if (Unnamed != 0) {
    out.push_back({Tag, What + ": " + GroupedCount(Unnamed) + (Unnamed == 1 ? " time" : " times") +
                            " in the same minute from further addresses (a minute names " +
                            GroupedCount(kLogTallyAddresses) + " at most)"});
  }
  More.clear();
  Unnamed = 0;
  Counting = false;
}

void LogTally::Pass(std::string_view tag, std::string_view what, std::string_view address, std::string_view detail,
                    std::vector<LogTallyLine>& out) {
  const std::uint32_t now = GetTickCount();
  try {
    TMutexLock guard(Lock);
    if (Counting && now - Since >= kLogThrottleIntervalMs) CloseMinute(out);
    if (!Counting) {
      Counting = true;
      Since = now;
      Tag = tag;
      What = what;
    }
    if (const auto named = More.find(std::string(address)); named != More.end()) {
      ++named->second;
      return;
    }
    if (More.size() >= kLogTallyAddresses) {
      ++Unnamed;
      return;
    }
    More.emplace(address, 0);
    out.push_back({Tag, What + " from " + std::string(address) + ": " + std::string(detail)});
  } catch (const std::bad_alloc&) {
    // out of memory: the line is lost, never the caller's work
  }
}

void LogTally::TakeCounts(std::vector<LogTallyLine>& out, bool all) {
  try {
    TMutexLock guard(Lock);
    if (Counting && (all || GetTickCount() - Since >= kLogThrottleIntervalMs)) CloseMinute(out);
  } catch (const std::bad_alloc&) {
  }
}

bool LogTally::Open() const {
  TMutexLock guard(Lock);
  return Counting;
}

void LogTallies::Pass(std::string_view tag, std::string_view what, std::string_view address,
                      std::string_view detail, std::vector<LogTallyLine>& out, LogSite site) {
  try {
    Tallies.At(site).Pass(tag, what, address, detail, out);
  } catch (const std::bad_alloc&) {
  }
}

bool LogTallies::TakeCounts(std::vector<LogTallyLine>& out, bool all) {
  std::vector<LogTally*> tallies;
  try {
    tallies = Tallies.All();
  } catch (const std::bad_alloc&) {
    return true;
  }
  bool open = false;
  for (LogTally* tally : tallies) {
    tally->TakeCounts(out, all);
    open |= tally->Open();
  }
  return open;
}

}  // namespace sentrova::platform
