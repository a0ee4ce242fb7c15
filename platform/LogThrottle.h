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

// One throttle for each place in the code that passes a line (the file and
// line of the call), so that a caller needs no object of its own for each
// kind; the places are the code's, a fixed few.
class LogThrottles {
public:
  // LogThrottle::Pass for the throttle of the caller's place in the code.
  std::optional<std::string> Pass(std::string_view line, LogSite site = LogSite::Here());

private:
  // The file name's text is the compiler's, one for each file: its address
  // tells the files apart.
  using TSite = std::tuple<const char*, std::uint32_t>;
  TMutex Lock;
  std::map<TSite, std::unique_ptr<LogThrottle>> Sites GUARDED_BY(Lock);
};

// "1,234": a count as the throttled lines give it.
std::string GroupedCount(std::size_t count);

}  // namespace sentrova::platform
