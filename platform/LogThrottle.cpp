#include "platform/LogThrottle.h"

#include <algorithm>
#include <new>
#include <utility>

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

namespace {
std::string LogTallyTimes(std::size_t times, std::string_view one, std::string_view many) {
  return GroupedCount(times) + std::string(times == 1 ? one : many);
}
}  // namespace

std::optional<LogTally::TMinute> LogTally::TakeMinute(std::uint32_t now, bool all) {
  if (!Counting || (!all && now - Since < kLogThrottleIntervalMs)) return std::nullopt;
  std::optional<TMinute> taken(std::move(Minute));
  Minute = TMinute{};
  Counting = false;
  return taken;
}

void LogTally::TMinute::Sink(std::size_t place) {
  // A min-heap of the counts: an entry whose count grew moves towards the leaves.
  TEntry* const moving = Rest[place];
  for (;;) {
    std::size_t child = 2 * place + 1;
    if (child >= Rest.size()) break;
    if (child + 1 < Rest.size() && Rest[child + 1]->second.Times < Rest[child]->second.Times) ++child;
    if (Rest[child]->second.Times >= moving->second.Times) break;
    Rest[place] = Rest[child];
    Rest[place]->second.Place = place;
    place = child;
  }
  Rest[place] = moving;
  moving->second.Place = place;
}

void LogTally::TMinute::CountRest(std::string address) {
  if (Rest.size() < kLogTallyCountedAddresses) {
    // A count of 1 is the fewest there is: its place is a leaf already. The
    // place is taken first, so that a failed allocation leaves both as they
    // were.
    Rest.push_back(nullptr);
    try {
      Rest.back() = &*Counts.emplace(std::move(address), TCount{1, 0, Rest.size() - 1}).first;
    } catch (...) {
      Rest.pop_back();
      throw;
    }
    return;
  }
  // The address with the fewest lines gives its place up; the new one's
  // count starts from its, so that the counts still add up to every line
  // and no address that fails more than the bound's share is ever dropped.
  // Its node is used again: the map's size stays, and nothing is allocated.
  auto node = Counts.extract(Rest.front()->first);
  const std::size_t fewest = node.mapped().Times;
  node.key() = std::move(address);
  node.mapped() = TCount{fewest + 1, fewest, 0};
  Rest.front() = &*Counts.insert(std::move(node)).position;
  ++Replaced;
  Sink(0);
}

void LogTally::Tell(TMinute& minute, std::vector<LogTallyLine>& out) {
  using TShown = const TEntry*;
  // The most lines first; an address's text orders those with as many, so
  // that the same minute is told the same way.
  const auto most = [](TShown a, TShown b) {
    return a->second.Times != b->second.Times ? a->second.Times > b->second.Times : a->first < b->first;
  };
  std::vector<TShown> named;
  named.reserve(minute.Named);
  for (const auto& entry : minute.Counts) {
    if (entry.second.Place == kNamedAtOnce) named.push_back(&entry);
  }
  std::sort(named.begin(), named.end(), most);
  for (TShown entry : named) {
    if (entry->second.Times < 2) continue;
    out.push_back({minute.Tag, minute.What + " from " + entry->first + ": " +
                                   LogTallyTimes(entry->second.Times - 1, " more time", " more times") +
                                   " in the minute after its first"});
  }
  // Of the addresses that came after those named at once, the end of the
  // minute names those with the most lines: guessers among a crowd that
  // fails first, or once each, still stand out.
  std::vector<TShown> rest(minute.Rest.begin(), minute.Rest.end());
  const std::size_t shown = std::min(rest.size(), kLogTallyNamedAtEnd);
  std::partial_sort(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(shown), rest.end(), most);
  for (std::size_t i = 0; i < shown; ++i) {
    const TCount& count = rest[i]->second;
    const std::string times = count.Over == 0 ? LogTallyTimes(count.Times, " time", " times")
                                              : GroupedCount(count.Times - count.Over) + " to " +
                                                    LogTallyTimes(count.Times, " time", " times");
    out.push_back({minute.Tag, minute.What + " from " + rest[i]->first + ": " + times +
                                   " in the minute, among the addresses with the most after the first " +
                                   GroupedCount(kLogTallyNamedAtOnce) + " of the minute"});
  }
  std::size_t further = 0;
  for (std::size_t i = shown; i < rest.size(); ++i) further += rest[i]->second.Times;
  if (further == 0) return;
  const std::size_t addresses = rest.size() - shown;
  out.push_back({minute.Tag, minute.What + ": " + LogTallyTimes(further, " time", " times") +
                                 " in the same minute from " + (minute.Replaced != 0 ? "more than " : "") +
                                 LogTallyTimes(addresses, " further address", " further addresses") +
                                 " (a minute names " + GroupedCount(kLogTallyNamedAtOnce) + " at once and " +
                                 GroupedCount(kLogTallyNamedAtEnd) + " more at its end)"});
}

void LogTally::Pass(std::string_view tag, std::string_view what, std::string_view address, std::string_view detail,
                    std::vector<LogTallyLine>& out) {
  const std::uint32_t now = GetTickCount();
  try {
    std::optional<TMinute> over;
    bool nameNow = false;
    {
      TMutexLock guard(Lock);
      over = TakeMinute(now, false);
      if (!Counting) {
        Counting = true;
        Since = now;
        Minute.Tag = tag;
        Minute.What = what;
      }
      std::string key(address);
      if (const auto counted = Minute.Counts.find(key); counted != Minute.Counts.end()) {
        TCount& count = counted->second;
        ++count.Times;
        if (count.Place != kNamedAtOnce) Minute.Sink(count.Place);
      } else if (Minute.Named < kLogTallyNamedAtOnce) {
        nameNow = true;
        Minute.Counts.emplace(std::move(key), TCount{1, 0, kNamedAtOnce});
        ++Minute.Named;
      } else {
        Minute.CountRest(std::move(key));
      }
    }
    // The minute before is told ahead of the line that opened this one.
    if (over) Tell(*over, out);
    if (nameNow) out.push_back({std::string(tag), std::string(what) + " from " + std::string(address) + ": " +
                                                      std::string(detail)});
  } catch (const std::bad_alloc&) {
    // out of memory: the line is lost, never the caller's work
  }
}

void LogTally::TakeCounts(std::vector<LogTallyLine>& out, bool all) {
  try {
    std::optional<TMinute> over;
    {
      TMutexLock guard(Lock);
      over = TakeMinute(GetTickCount(), all);
    }
    if (over) Tell(*over, out);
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
