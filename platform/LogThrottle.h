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

// How many addresses one minute of a LogTally names at most.
inline constexpr std::size_t kLogTallyAddresses = 65536;

// A line of a LogTally to write, with the tag (the log source) its first
// line was passed with.
struct LogTallyLine {
  std::string Tag;
  std::string Text;
};

// Lines that an operator needs to find a client by (one that cannot log in),
// which name its address, for every address, and still stay bounded however
// many come. Over a minute that starts with its first line, the first line
// of each address is written at once; those that follow from it are counted,
// and when the minute is over each address that sent more gets one line with
// the count: "<what> from <address>: 1,234 more times in the minute after its
// first". A minute names at most kLogTallyAddresses addresses: the lines of
// further ones are counted together and told in one line. So a flood from
// one address writes two lines a minute, and from many addresses at most two
// for each. Time is platform::GetTickCount, as for LogThrottle.
//
// Any thread: a lock of its own, taken for the count.
class LogTally {
public:
  // Appends to out what to write now for one line about address ("<what>
  // from <address>: <detail>"): the counts of the minute before when it is
  // over, and the line itself when it is the address's first of its minute.
  // Never throws (without memory the line is lost).
  void Pass(std::string_view tag, std::string_view what, std::string_view address, std::string_view detail,
            std::vector<LogTallyLine>& out);
  // Appends the counts of the minute when it is over, or whenever with all
  // (at the log's end). Never throws.
  void TakeCounts(std::vector<LogTallyLine>& out, bool all);
  // Whether a minute is open, whose counts are to be told once it is over.
  bool Open() const;

private:
  void CloseMinute(std::vector<LogTallyLine>& out) REQUIRES(Lock);

  mutable TMutex Lock;
  bool Counting GUARDED_BY(Lock) = false;  // a minute is open
  std::uint32_t Since GUARDED_BY(Lock) = 0;  // its first line's tick
  std::string Tag GUARDED_BY(Lock);
  std::string What GUARDED_BY(Lock);
  std::unordered_map<std::string, std::size_t> More GUARDED_BY(Lock);  // per address named, the lines not written
  std::size_t Unnamed GUARDED_BY(Lock) = 0;  // lines of the addresses beyond those named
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
