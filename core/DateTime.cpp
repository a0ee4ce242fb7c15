#include "core/DateTime.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

namespace sentrova::core {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// 1899-12-30 counted from 1970-01-01, the origin of the civil-date arithmetic below.
constexpr std::int64_t kSerialOriginFromUnix = -25'569;
// Beyond this many days the millisecond count would overflow 64 bits; such values
// are not dates anyone stored, so they decode as the zero date instead of trapping.
constexpr double kLargestDecodableDays = 1e11;

constexpr const char* kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonthNames[] = {"January", "February", "March",     "April",
                                           "May",     "June",     "July",      "August",
                                           "September", "October", "November", "December"};

// Days since 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's algorithm:
// exact for every year, no tables, no time zone involved).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const auto m = static_cast<unsigned>(month);
  const unsigned dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

void CivilFromDays(std::int64_t days, TDateTimeParts& parts) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  parts.Year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
  parts.Month = static_cast<int>(month);
  parts.Day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
}

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ToUpperAscii(text[at + i]) != ToUpperAscii(prefix[i])) return false;
  }
  return true;
}

// Index just past the closing quote, or the end of the pattern when it is missing:
// an unterminated literal simply runs to the end.
std::size_t SkipQuoted(std::string_view pattern, std::size_t openAt) {
  const std::size_t close = pattern.find(pattern[openAt], openAt + 1);
  return close == std::string_view::npos ? pattern.size() : close + 1;
}

// A marker anywhere in the pattern (outside literal text) switches every hour in
// it to the 12-hour clock, whether it comes before or after the hour.
bool HasAmPmMarker(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '"' || c == '\'') {
      i = SkipQuoted(pattern, i);
      continue;
    }
    if (StartsWithNoCase(pattern, i, "am/pm") || StartsWithNoCase(pattern, i, "a/p") ||
        StartsWithNoCase(pattern, i, "ampm")) {
      return true;
    }
    ++i;
  }
  return false;
}

void AppendPadded(std::string& out, std::int64_t number, int width) {
  if (number < 0) {
    out += '-';
    number = -number;
  }
  const std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

class Formatter {
 public:
  Formatter(const TDateTimeParts& parts, const TFormatSettings& settings, std::string& out)
      : parts_(parts), settings_(settings), out_(out) {}

  void Append(std::string_view pattern, int depth) {
    // The settings' own formats are expanded in place and may in turn name "c", "t"
    // or "ddddd"; two levels cover every sensible use and stop a format that names
    // itself from recursing forever.
    if (depth > 2) return;
    const bool twelveHour = HasAmPmMarker(pattern);
    char lastToken = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
      const char c = pattern[i];
      char token = ToUpperAscii(c);
      if (token < 'A' || token > 'Z') {
        if (c == '"' || c == '\'') {
          const std::size_t end = SkipQuoted(pattern, i);
          const std::size_t textEnd = (end > i + 1 && pattern[end - 1] == c) ? end - 1 : end;
          out_.append(pattern.substr(i + 1, textEnd - (i + 1)));
          i = end;
        } else {
          if (c == '/') out_ += settings_.DateSeparator;
          else if (c == ':') out_ += settings_.TimeSeparator;
          else out_ += c;
          ++i;
        }
        continue;  // literal text leaves lastToken alone, so "hh:mm" still means minutes
      }
      std::size_t count = 1;
      if (token != 'A') {
        while (i + count < pattern.size() && ToUpperAscii(pattern[i + count]) == token) ++count;
      }
      if (token == 'M' && lastToken == 'H') token = 'N';
      switch (token) {
        case 'Y':
          if (count <= 2) AppendPadded(out_, parts_.Year % 100, 2);
          else AppendPadded(out_, parts_.Year, 4);
          break;
        case 'M':
          if (count <= 2) AppendPadded(out_, parts_.Month, static_cast<int>(count));
          else if (count == 3) out_ += kShortMonthNames[parts_.Month - 1];
          else out_ += kLongMonthNames[parts_.Month - 1];
          break;
        case 'D':
          if (count <= 2) AppendPadded(out_, parts_.Day, static_cast<int>(count));
          else if (count == 3) out_ += kShortDayNames[parts_.DayOfWeek - 1];
          else if (count == 4) out_ += kLongDayNames[parts_.DayOfWeek - 1];
          else Append(settings_.ShortDateFormat, depth + 1);
          break;
        case 'H': {
          int hour = parts_.Hour;
          if (twelveHour) {
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          AppendPadded(out_, hour, count == 1 ? 1 : 2);
          break;
        }
        case 'N':
          AppendPadded(out_, parts_.Minute, count == 1 ? 1 : 2);
          break;
        case 'S':
          AppendPadded(out_, parts_.Second, count == 1 ? 1 : 2);
          break;
        case 'Z':
          AppendPadded(out_, parts_.Millisecond, count == 1 ? 1 : 3);
          break;
        case 'T':
          Append(count == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, depth + 1);
          break;
        case 'C':
          Append(settings_.ShortDateFormat, depth + 1);
          if (parts_.Hour != 0 || parts_.Minute != 0 || parts_.Second != 0 ||
              parts_.Millisecond != 0) {
            out_ += ' ';
            Append(settings_.LongTimeFormat, depth + 1);
          }
          break;
        case 'A':
          count = AppendMarker(pattern, i);
          break;
        default:
          // Unknown letters are copied as written, one at a time.
          out_ += c;
          count = 1;
          break;
      }
      lastToken = token;
      i += count;
    }
  }

 private:
  // Writes an am/pm marker starting at `at` and returns how many characters it took;
  // a lone "a" is ordinary text.
  std::size_t AppendMarker(std::string_view pattern, std::size_t at) {
    const bool pm = parts_.Hour >= 12;
    if (StartsWithNoCase(pattern, at, "am/pm")) {
      out_.append(pattern.substr(at + (pm ? 3 : 0), 2));  // in the case it is written
      return 5;
    }
    if (StartsWithNoCase(pattern, at, "a/p")) {
      out_ += pattern[at + (pm ? 2 : 0)];
      return 3;
    }
    if (StartsWithNoCase(pattern, at, "ampm")) {
      out_ += pm ? settings_.TimePMString : settings_.TimeAMString;
      return 4;
    }
    out_ += pattern[at];
    return 1;
  }

  const TDateTimeParts& parts_;
  const TFormatSettings& settings_;
  std::string& out_;
};

}  // namespace

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) gmtime_r(&seconds, &local);
  TDateTime value = 0;
  // A leap second (tm_sec 60) is folded into the last regular second.
  TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(now.tv_nsec / 1'000'000), value);
  return value;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
    return false;
  }
  const auto date =
      static_cast<double>(DaysFromCivil(year, month, day) - kSerialOriginFromUnix);
  const double time =
      static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
      static_cast<double>(kMsPerDay);
  // Before the origin the whole value is negative but the time still counts
  // forward from midnight, so the fraction is subtracted: -1.25 is 1899-12-29 06:00.
  value = date < 0 ? date - time : date + time;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  TDateTime value = 0;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value)) {
    throw std::invalid_argument("Invalid argument to date encode");
  }
  return value;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  TDateTimeParts parts;
  if (!std::isfinite(value) || std::fabs(value) > kLargestDecodableDays) return parts;
  const std::int64_t total = std::llround(value * static_cast<double>(kMsPerDay));
  // The day truncates toward zero and the time is the magnitude of what is left,
  // mirroring the encoding above; -0.5 and 0.5 therefore both read as 12:00 on
  // 1899-12-30, which is how the platform has always read them.
  const std::int64_t days = total / kMsPerDay;
  std::int64_t time = (total < 0 ? -total : total) % kMsPerDay;
  CivilFromDays(days + kSerialOriginFromUnix, parts);
  // 1899-12-30 (day 0) was a Saturday; 1 = Sunday.
  parts.DayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
  parts.Millisecond = static_cast<int>(time % 1000);
  time /= 1000;
  parts.Second = static_cast<int>(time % 60);
  time /= 60;
  parts.Minute = static_cast<int>(time % 60);
  parts.Hour = static_cast<int>(time / 60);
  return parts;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings) {
  const TDateTimeParts parts = DecodeDateTime(value);
  std::string out;
  Formatter(parts, settings, out).Append(pattern, 0);
  return out;
}

namespace {

// n decimal digits at pos, advancing pos past them.
bool Digits(std::string_view text, std::size_t& pos, std::size_t n, int& value) {
  if (pos + n > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return true;
}

}  // namespace

bool TryISO8601ToUTC(std::string_view text, TDateTime& utc) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!Digits(text, pos, 4, year)) return false;
  const bool extended = pos < text.size() && text[pos] == '-';
  if (extended) ++pos;
  if (!Digits(text, pos, 2, month)) return false;
  if (extended && (pos >= text.size() || text[pos++] != '-')) return false;
  if (!Digits(text, pos, 2, day)) return false;

  bool hasZone = false;
  int offsetMinutes = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return false;
    ++pos;
    if (!Digits(text, pos, 2, hour)) return false;
    if (extended && (pos >= text.size() || text[pos++] != ':')) return false;
    if (!Digits(text, pos, 2, minute)) return false;
    const bool secondsFollow = extended ? (pos < text.size() && text[pos] == ':')
                                        : (pos < text.size() && text[pos] >= '0' && text[pos] <= '9');
    if (secondsFollow) {
      if (extended) ++pos;
      if (!Digits(text, pos, 2, second)) return false;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t figures = 0;
        int scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (figures < 3) millisecond += (text[pos] - '0') * scale;
          scale /= 10;
          ++figures;
          ++pos;
        }
        if (figures == 0) return false;
      }
    }
    if (pos < text.size()) {
      const char zone = text[pos++];
      if (zone == 'Z' || zone == 'z') {
        hasZone = true;
      } else if (zone == '+' || zone == '-') {
        int zoneHours = 0, zoneMinutes = 0;
        if (!Digits(text, pos, 2, zoneHours)) return false;
        if (pos < text.size()) {
          if (text[pos] == ':') ++pos;
          if (!Digits(text, pos, 2, zoneMinutes)) return false;
        }
        if (zoneHours > 23 || zoneMinutes > 59) return false;
        offsetMinutes = (zoneHours * 60 + zoneMinutes) * (zone == '-' ? -1 : 1);
        hasZone = true;
      } else {
        return false;
      }
      if (pos != text.size()) return false;
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  TDateTime value = 0;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value)) return false;
  if (hasZone) {
    utc = value - offsetMinutes / 1440.0;
    // Whole milliseconds again after the shift.
    utc = std::round(utc * 86400000.0) / 86400000.0;
    return true;
  }
  // Local time: the system's zone says what it is in UTC.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t instant = std::mktime(&local);
  std::tm universal{};
  if (instant == static_cast<std::time_t>(-1) || gmtime_r(&instant, &universal) == nullptr) return false;
  return TryEncodeDateTime(universal.tm_year + 1900, universal.tm_mon + 1, universal.tm_mday, universal.tm_hour,
                                 universal.tm_min, universal.tm_sec, millisecond, utc);
}

}  // namespace sentrova::core
