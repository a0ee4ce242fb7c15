/*
 * Stamps delivery documents with a time read from the system clock and zone, or from a source a
 * test put in its place, and formats that time and its standard zone offset. It also splits
 * configured header text into pairs, leaving out the headers that frame a request. The replaceable
 * source sits behind clockLock. DeliveryNow copies the source under the lock and calls it after
 * the lock is released, so a source may itself call SetDeliveryClock or DeliveryNow without
 * deadlocking.
 */
#include "bridge/drivers/DeliveryHelpers.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/FormatSettings.h"
#include "platform/AsciiText.h"

namespace sentrova::bridge {

namespace {

std::mutex clockLock;
TDeliveryClockSource clockSource;  // guarded by clockLock; empty: the system's

int SystemStandardBiasMinutes() {
  // tzset fills the C library's idea of the zone once; its standard offset
  // ("timezone", seconds west of UTC) is the bias the documents want.
  static std::once_flag zoneRead;
  std::call_once(zoneRead, [] { ::tzset(); });
  return static_cast<int>(::timezone / 60);
}

TDeliveryTime SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm local{};
  // If localtime_r fails, the UTC fields are used instead, so the stamp still gets a value.
  if (localtime_r(&seconds, &local) == nullptr) gmtime_r(&seconds, &local);
  TDeliveryTime time;
  // A leap second's 60 is stamped as 59, and nanoseconds are cut to milliseconds: 123456789 ns
  // gives 123.
  core::TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(now.tv_nsec / 1'000'000),
                          time.Local);
  time.UnixSeconds = static_cast<std::int64_t>(seconds);
  time.StandardBiasMinutes = SystemStandardBiasMinutes();
  return time;
}

}  // namespace

TDeliveryTime DeliveryNow() {
  TDeliveryClockSource source;
  {
    std::lock_guard guard(clockLock);
    source = clockSource;
  }
  return source ? source() : SystemNow();
}

TDeliveryClockSource SetDeliveryClock(TDeliveryClockSource source) {
  std::lock_guard guard(clockLock);
  // The swap leaves the previous source in the parameter, which is returned so that a test can put
  // it back.
  std::swap(clockSource, source);
  return source;
}

std::string TimeZoneOffsetText(int standardBiasMinutes) {
  // Whole hours, the fraction dropped: a zone 5:30 east gives 05.
  const int hours = -standardBiasMinutes / 60;
  const int magnitude = hours < 0 ? -hours : hours;
  std::string text = hours < 0 ? "-" : "";
  if (magnitude < 10) text += '0';
  text += std::to_string(magnitude);
  return text + ":00";
}

std::string FormatDeliveryTime(std::string_view pattern, const TDeliveryTime& time) {
  return core::FormatDateTime(pattern, time.Local, core::TFormatSettings::SystemDefault());
}

std::string LocalTimeWithZone(const TDeliveryTime& time) {
  return FormatDeliveryTime("yyyy-mm-dd", time) + "T" + FormatDeliveryTime("hh:nn:ss", time) +
         TimeZoneOffsetText(time.StandardBiasMinutes);
}

THeaderPairs HeadersFromText(std::string_view text, const std::function<void(std::string_view name)>& dropped) {
  THeaderPairs headers;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Text without a final newline yields its last line, and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Dropping a trailing CR makes CR LF and lone LF line ends give the same line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    THeaderPair pair;
    if (!SplitHeader(line, pair) || pair.first.empty()) continue;
    const std::string_view name = platform::TrimBlanks(pair.first);
    bool framing = false;
    // Names are compared without ASCII case and after trimming, so " host" and "HOST" are both
    // dropped.
    for (const std::string_view reserved : {"Content-Length", "Transfer-Encoding", "Host", "Connection"}) {
      framing = framing || platform::SameTextAscii(name, reserved);
    }
    if (framing) {
      if (dropped) dropped(name);
      continue;
    }
    headers.push_back(std::move(pair));
  }
  return headers;
}

}  // namespace sentrova::bridge
