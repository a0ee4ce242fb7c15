#pragma once
// Log lines that outside clients can make a program write at their own rate
// (the connection cap's pauses, a refused request, a body that does not
// read): each kind is written at most once a minute, so that a client without
// credentials cannot fill the disk with them. The first line of a kind is
// written at once; those that follow within the minute are only counted, and
// the first one after it is written with the count of the lines it stands
// for: "... (and 1,234 more like it in the last minute)". A count still held
// when no further line of the kind comes is told with the next one, whenever
// that comes: the lines it counts came in the minute after the last one
// written, which the text then says.
//
// Time is platform::GetTickCount, so that tests step it (ScopedTickSource)
// instead of waiting a minute; after some 49 days without a line of a kind
// the tick may wrap into the minute of the last one and hold one line more.
//
// Any thread: each throttle has a lock of its own, taken only for its count.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/LogSite.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {

// How often a line of one kind is written at most, in milliseconds.
inline constexpr std::uint32_t kLogThrottleIntervalMs = 60000;

// One kind of line.
class LogThrottle {
public:
  // The text to write for one occurrence of line: line itself, with the
  // count of those held back since the last one written after it; nothing
  // while a minute has not passed since that one (nor when there is no
  // memory for the text). Never throws.
  std::optional<std::string> Pass(std::string_view line);

private:
  TMutex Lock;
  bool Written GUARDED_BY(Lock) = false;
  std::uint32_t WrittenAt GUARDED_BY(Lock) = 0;  // its tick
  std::size_t Held GUARDED_BY(Lock) = 0;         // lines not written since
};

// One T for each place in the code that passes a line (the file and line of
// the call), so that a caller needs no object of its own for each kind; the
// places are the code's, a fixed few, and none is ever dropped: a T stays
// where it is for as long as this object. Any thread; the look-up may throw
// std::bad_alloc.
template <class T>
class LogSites {
public:
  T& At(LogSite site) {
    TMutexLock guard(Lock);
    auto& slot = Sites[TSite{site.File, site.Line}];
    if (!slot) slot = std::make_unique<T>();
    return *slot;
  }
  std::vector<T*> All() {
    TMutexLock guard(Lock);
    std::vector<T*> all;
    all.reserve(Sites.size());
    for (const auto& [site, each] : Sites) all.push_back(each.get());
    return all;
  }

private:
  // The file name's text is the compiler's, one for each file: its address
  // tells the files apart.
  using TSite = std::tuple<const char*, std::uint32_t>;
  TMutex Lock;
  std::map<TSite, std::unique_ptr<T>> Sites GUARDED_BY(Lock);
};

// One throttle for each place in the code that passes a line.
class LogThrottles {
public:
  // LogThrottle::Pass for the throttle of the caller's place in the code.
  std::optional<std::string> Pass(std::string_view line, LogSite site = LogSite::Here());

private:
  LogSites<LogThrottle> Throttles;
};

// What one minute of a LogTally holds and names at most: the first addresses
// it names at once, the further addresses it counts apart (by the Space-Saving
// rule: past that many, a new address takes the place of the one counted
// apart with the fewest lines, and its count starts from that one's), and of
// them those with the most lines that its end names. So a minute writes at
// most kLogTallyNamedAtOnce lines at once and kLogTallyNamedAtOnce +
// kLogTallyNamedAtEnd + 1 at its end, however many addresses send: a flood
// from many addresses cannot fill the day's log (and, past [LOG]
// MaxMBPerDay, take a logged-in client's lines with it); and an address with
// more lines than the minute's other addresses together divided by
// kLogTallyCountedAddresses is always among those counted apart.
inline constexpr std::size_t kLogTallyCountedAddresses = 4096;
inline constexpr std::size_t kLogTallyNamedAtOnce = 256;
inline constexpr std::size_t kLogTallyNamedAtEnd = 512;

// A line of a LogTally to write, with the tag (the log source) its first
// line was passed with.
struct LogTallyLine {
  std::string Tag;
  std::string Text;
};

// Lines that an operator needs to find a client by (one that cannot log in),
// which name its address, and still stay bounded however many come. Over a
// minute that starts with its first line, the first line of each of the
// minute's first kLogTallyNamedAtOnce addresses is written at once; the
// lines that follow are counted. When the minute is over, each address named
// at once that sent more gets one line with its count ("<what> from
// <address>: 1,234 more times in the minute after its first"), the
// kLogTallyNamedAtEnd further addresses with the most lines get one each
// ("<what> from <address>: 57 times in the minute, ..."; "52 to 57 times"
// for one whose count started from that of an address it took the place
// of), and one line tells how many addresses beyond those sent how many
// lines. So a flood from one address writes two lines a minute, and one
// from many addresses a few hundred, whose figures still show it whole, and
// addresses that fail often are named however many others fail first or
// once each. Time is platform::GetTickCount, as for LogThrottle.
//
// Any thread: a lock of its own, taken for the count; the lines of a minute
// that is over are made outside it.
class LogTally {
public:
  // Appends to out what to write now for one line about address ("<what>
  // from <address>: <detail>"): the lines of the minute before when it is
  // over, and the line itself when its address is among the first of its
  // minute. Never throws (without memory the line is lost).
  void Pass(std::string_view tag, std::string_view what, std::string_view address, std::string_view detail,
            std::vector<LogTallyLine>& out);
  // Appends the lines of the minute when it is over, or whenever with all
  // (at the log's end). Never throws.
  void TakeCounts(std::vector<LogTallyLine>& out, bool all);
  // Whether a minute is open, whose counts are to be told once it is over.
  bool Open() const;

private:
  struct TCount {
    std::size_t Times = 0;  // the address's lines in the minute, at most
    // Of Times, those of the addresses whose place it took: at least
    // Times - Over were its own.
    std::size_t Over = 0;
    // Its place in the minute's Rest; kNamedAtOnce for one named at once,
    // which is never replaced.
    std::size_t Place = 0;
  };
  static constexpr std::size_t kNamedAtOnce = SIZE_MAX;
  using TEntry = std::pair<const std::string, TCount>;
  // One minute's counts, taken out of the tally to be told.
  struct TMinute {
    std::string Tag;
    std::string What;
    // The addresses named at once and those counted apart (map nodes stay
    // where they are: Rest points into it).
    std::unordered_map<std::string, TCount> Counts;
    // Those counted apart, a heap with the fewest lines at its front.
    std::vector<TEntry*> Rest;
    std::size_t Named = 0;     // addresses named at once
    std::size_t Replaced = 0;  // addresses whose place another took
    // A line of an address counted apart: its count grows, or it takes the
    // place of the one with the fewest when they are as many as the bound.
    void CountRest(std::string address);
    void Sink(std::size_t place);
  };
  // Takes the open minute out when it is over (or with all), for Tell.
  std::optional<TMinute> TakeMinute(std::uint32_t now, bool all) REQUIRES(Lock);
  static void Tell(TMinute& minute, std::vector<LogTallyLine>& out);

  mutable TMutex Lock;
  bool Counting GUARDED_BY(Lock) = false;    // a minute is open
  std::uint32_t Since GUARDED_BY(Lock) = 0;  // its first line's tick
  TMinute Minute GUARDED_BY(Lock);
};

// One LogTally for each place in the code that passes a line, as LogThrottles.
class LogTallies {
public:
  void Pass(std::string_view tag, std::string_view what, std::string_view address, std::string_view detail,
            std::vector<LogTallyLine>& out, LogSite site = LogSite::Here());
  // LogTally::TakeCounts of each; answers whether a minute is still open.
  bool TakeCounts(std::vector<LogTallyLine>& out, bool all);

private:
  LogSites<LogTally> Tallies;
};

// "1,234": a count as the throttled lines give it.
std::string GroupedCount(std::size_t count);

}  // namespace sentrova::platform
