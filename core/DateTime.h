#pragma once
// Date-time values as the rest of the system keeps them: a double counting days
// since 1899-12-30 00:00, the fraction being the time of day. Local time comes
// from the system's time zone. Any thread may call these.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/FormatSettings.h"

namespace sentrova::core {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int DayOfWeek = 7;  // 1 = Sunday ... 7 = Saturday
};

// The current local date and time, to the millisecond.
TDateTime Now();

// Throws std::invalid_argument for a date or time out of range.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0, int millisecond = 0);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& value);

// Splits a value into its parts, rounding to the nearest millisecond first.
TDateTimeParts DecodeDateTime(TDateTime value);

// Reads ISO 8601 text into a UTC date-time: a date ("YYYY-MM-DD" or
// "YYYYMMDD"), optionally "T" (or "t", or a blank) and a time of hours and
// minutes with optional seconds and fraction (to the millisecond), optionally
// "Z" or an offset of hours with optional minutes ("+hh", "+hh:mm", "+hhmm").
// A time without zone is local time, as the system's zone has it on that
// date. False, leaving utc alone, for anything else, out-of-range fields
// included.
bool TryISO8601ToUTC(std::string_view text, TDateTime& utc);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Formats value with the platform's date-time pattern letters:
//   d dd ddd dddd        day; abbreviated and full day name (English)
//   m mm mmm mmmm        month; after h or hh the same letters mean minutes
//   yy yyyy              year (one or two y give two digits, more give four)
//   h hh  n nn  s ss     hour (24-hour clock unless am/pm follows), minute, second
//   z zzz                milliseconds
//   am/pm a/p ampm       12-hour clock marker
//   c                    short date, then long time unless the time is 00:00:00
//   ddddd  t  tt         short date, short time, long time of settings
//   /  :                 the settings' date and time separators (empty ones vanish)
//   "text" 'text'        literal text
// Any other character is copied unchanged. Letters are matched without regard to case.
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings);

}  // namespace sentrova::core
