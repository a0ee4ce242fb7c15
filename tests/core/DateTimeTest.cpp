#include "core/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace sentrova::core {
namespace {

constexpr double kOneMs = 1.0 / 86'400'000.0;

void ExpectParts(const TDateTimeParts& p, int year, int month, int day, int hour, int minute,
                 int second, int ms) {
  EXPECT_EQ(p.Year, year);
  EXPECT_EQ(p.Month, month);
  EXPECT_EQ(p.Day, day);
  EXPECT_EQ(p.Hour, hour);
  EXPECT_EQ(p.Minute, minute);
  EXPECT_EQ(p.Second, second);
  EXPECT_EQ(p.Millisecond, ms);
}

// Serial numbers other systems and stored files rely on; each must encode exactly
// and decode back, including the day of the week.
TEST(DateTimeTest, KnownSerialNumbers) {
  struct Case {
    int year, month, day, hour, minute;
    double serial;
    int dayOfWeek;
  };
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0.0, 7},         {1899, 12, 31, 0, 0, 1.0, 1},
      {1900, 1, 1, 0, 0, 2.0, 2},           {2026, 3, 5, 12, 0, 46086.5, 5},
      {2024, 2, 29, 18, 0, 45351.75, 5},    {1899, 12, 29, 0, 0, -1.0, 6},
      {1899, 12, 29, 6, 0, -1.25, 6},       {1800, 1, 1, 12, 0, -36522.5, 4},
      {1, 1, 1, 0, 0, -693593.0, 2},        {9999, 12, 31, 0, 0, 2958465.0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute), c.serial);
    const TDateTimeParts p = DecodeDateTime(c.serial);
    ExpectParts(p, c.year, c.month, c.day, c.hour, c.minute, 0, 0);
    EXPECT_EQ(p.DayOfWeek, c.dayOfWeek);
  }
}

// Walks every day from 0001-01-01 to 9999-12-31: serials must be consecutive and
// each day, with its first and last millisecond, must decode to itself.
TEST(DateTimeTest, EveryDayRoundTrips) {
  double expectedSerial = -693593.0;
  int expectedDayOfWeek = 2;  // 0001-01-01 was a Monday
  for (int year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        const TDateTime midnight = EncodeDateTime(year, month, day);
        ASSERT_EQ(midnight, expectedSerial) << year << "-" << month << "-" << day;
        const TDateTimeParts first = DecodeDateTime(midnight);
        const TDateTimeParts last = DecodeDateTime(EncodeDateTime(year, month, day, 23, 59, 59, 999));
        ASSERT_TRUE(first.Year == year && first.Month == month && first.Day == day &&
                    first.Hour == 0 && first.Millisecond == 0 &&
                    first.DayOfWeek == expectedDayOfWeek)
            << year << "-" << month << "-" << day;
        ASSERT_TRUE(last.Year == year && last.Month == month && last.Day == day &&
                    last.Hour == 23 && last.Minute == 59 && last.Second == 59 &&
                    last.Millisecond == 999 && last.DayOfWeek == expectedDayOfWeek)
            << year << "-" << month << "-" << day;
        expectedSerial += 1.0;
        expectedDayOfWeek = expectedDayOfWeek % 7 + 1;
      }
    }
  }
}

TEST(DateTimeTest, DecodeRoundsToNearestMillisecond) {
  const TDateTime lastMs = EncodeDateTime(2026, 3, 5, 23, 59, 59, 999);
  ExpectParts(DecodeDateTime(lastMs + 0.4 * kOneMs), 2026, 3, 5, 23, 59, 59, 999);

  // Rounding up past the last millisecond carries into the next day and weekday.
  const TDateTimeParts next = DecodeDateTime(lastMs + 0.6 * kOneMs);
  ExpectParts(next, 2026, 3, 6, 0, 0, 0, 0);
  EXPECT_EQ(next.DayOfWeek, 6);

  // Year end carries through month and year.
  ExpectParts(DecodeDateTime(EncodeDateTime(2025, 12, 31, 23, 59, 59, 999) + 0.7 * kOneMs),
              2026, 1, 1, 0, 0, 0, 0);

  ExpectParts(DecodeDateTime(EncodeDateTime(2000, 2, 28, 10, 0, 0, 0) + 0.49 * kOneMs), 2000, 2,
              28, 10, 0, 0, 0);
}

// Before the origin the time fraction counts forward by its magnitude, so -1.25
// is 06:00 on the day before; between -1 and 0 the day is the origin itself.
TEST(DateTimeTest, NegativeValuesCountTimeByMagnitude) {
  ExpectParts(DecodeDateTime(-1.25), 1899, 12, 29, 6, 0, 0, 0);
  ExpectParts(DecodeDateTime(-1.75), 1899, 12, 29, 18, 0, 0, 0);
  ExpectParts(DecodeDateTime(-0.5), 1899, 12, 30, 12, 0, 0, 0);
  ExpectParts(DecodeDateTime(-36522.0 - 0.5 - 1234 * kOneMs), 1800, 1, 1, 12, 0, 1, 234);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 18), -1.75);
}

TEST(DateTimeTest, NonFiniteAndHugeValuesDecodeAsTheOrigin) {
  for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
    SCOPED_TRACE(value);
    ExpectParts(DecodeDateTime(value), 1899, 12, 30, 0, 0, 0, 0);
  }
}

TEST(DateTimeTest, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
  };
  for (const Case& c : {Case{1900, false}, Case{2000, true}, Case{2023, false}, Case{2024, true},
                        Case{2100, false}, Case{2400, true}, Case{4, true}, Case{1, false}}) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
  }
  EXPECT_EQ(DaysInMonth(2023, 1), 31);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  EXPECT_EQ(DaysInMonth(2023, 0), 0);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(DateTimeTest, InvalidEncodeIsRejected) {
  struct Case {
    const char* what;
    int year, month, day, hour, minute, second, ms;
  };
  const Case cases[] = {
      {"year 0", 0, 1, 1, 0, 0, 0, 0},          {"year 10000", 10000, 1, 1, 0, 0, 0, 0},
      {"month 0", 2024, 0, 1, 0, 0, 0, 0},      {"month 13", 2024, 13, 1, 0, 0, 0, 0},
      {"day 0", 2024, 1, 0, 0, 0, 0, 0},        {"April 31", 2024, 4, 31, 0, 0, 0, 0},
      {"Feb 29 1900", 1900, 2, 29, 0, 0, 0, 0}, {"Feb 30 2024", 2024, 2, 30, 0, 0, 0, 0},
      {"hour 24", 2024, 1, 1, 24, 0, 0, 0},     {"hour -1", 2024, 1, 1, -1, 0, 0, 0},
      {"minute 60", 2024, 1, 1, 0, 60, 0, 0},   {"second 60", 2024, 1, 1, 0, 0, 60, 0},
      {"ms 1000", 2024, 1, 1, 0, 0, 0, 1000},   {"ms -1", 2024, 1, 1, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDateTime value = 123.0;
    EXPECT_FALSE(TryEncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms, value));
    EXPECT_EQ(value, 123.0);
    EXPECT_THROW(EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms),
                 std::invalid_argument);
  }
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 23, 59, 59, 999, value));
  EXPECT_TRUE(TryEncodeDateTime(9999, 12, 31, 0, 0, 0, 0, value));
}

// Sets TZ for the test's lifetime so that a clock read as UTC instead of local
// time shows up even on machines that run in UTC.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(DateTimeTest, NowIsLocalTimeWithMilliseconds) {
  ScopedTimeZone zone("XYZ-5:30");  // POSIX form: 5 h 30 min east of UTC, no tz database needed
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                            local.tm_hour, local.tm_min, local.tm_sec);
  const TDateTime now = Now();
  EXPECT_GE(now, expected);
  EXPECT_LT(now - expected, 2.0 / 86400.0);

  // Milliseconds are kept: several samples a few ms apart cannot all fall on whole seconds.
  bool sawMilliseconds = false;
  for (int i = 0; i < 5 && !sawMilliseconds; ++i) {
    sawMilliseconds = DecodeDateTime(Now()).Millisecond != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  EXPECT_TRUE(sawMilliseconds);
}

class FormatDateTimeTest : public ::testing::Test {
 protected:
  TFormatSettings settings_ = TFormatSettings::SystemDefault();
  // Thursday 5 March 2026, 14:07:09.045: every field differs from its padded form.
  TDateTime afternoon_ = EncodeDateTime(2026, 3, 5, 14, 7, 9, 45);
};

TEST_F(FormatDateTimeTest, PatternsWithDefaultSettings) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"hh:nn:ss:zzz", "14:07:09:045"},
      {"dd/mm/yyyy", "05/03/2026"},
      {"DD/MM/YYYY", "05/03/2026"},
      {"d/m/yy", "5/3/26"},
      {"y yyy", "26 2026"},
      {"yyyy-mm-dd\"T\"hh:nn:ss", "2026-03-05T14:07:09"},
      {"ddd dddd mmm mmmm", "Thu Thursday Mar March"},
      {"h:n:s.z", "14:7:9.45"},
      // m after h means minutes, even across separators and literal text...
      {"hh:mm", "14:07"},
      {"h:m", "14:7"},
      {"hh 'past' mm", "14 past 07"},
      // ...but not after another letter, nor twice in a row.
      {"hh dd mm", "14 05 03"},
      {"hh:mm:mm", "14:07:03"},
      {"mm", "03"},
      // Any marker puts every hour on the 12-hour clock, written in the case given.
      {"h:m am/pm", "2:7 pm"},
      {"hh:nn AM/PM", "02:07 PM"},
      {"h a/p", "2 p"},
      {"h A/P", "2 P"},
      {"am/pm h", "pm 2"},
      {"hh:nn ampm", "02:07 PM"},
      {"h 'am/pm'", "14 am/pm"},  // a quoted marker is only text
      {"c", "05/03/2026 14:07:09"},
      {"ddddd", "05/03/2026"},
      {"t", "14:07"},
      {"tt", "14:07:09"},
      {"[hh]#x", "[14]#x"},
      {"hh \"open", "14 open"},  // an unterminated quote runs to the end
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime(c.pattern, afternoon_, settings_), c.expected) << c.pattern;
  }
}

TEST_F(FormatDateTimeTest, TwelveHourClockAtMidnightAndNoon) {
  const struct {
    int hour;
    const char* expected;
  } cases[] = {{0, "12 am"}, {1, "1 am"}, {11, "11 am"}, {12, "12 pm"}, {13, "1 pm"}, {23, "11 pm"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeDateTime(2026, 3, 5, c.hour), settings_), c.expected)
        << c.hour;
  }
}

TEST_F(FormatDateTimeTest, CAddsTheTimeOnlyWhenItIsNotMidnight) {
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2026, 3, 5), settings_), "05/03/2026");
  // One millisecond is enough to count as a time, though the long time hides it.
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2026, 3, 5, 0, 0, 0, 1), settings_),
            "05/03/2026 00:00:00");
  EXPECT_EQ(FormatDateTime("c", -1.25, settings_), "29/12/1899 06:00:00");
}

TEST_F(FormatDateTimeTest, RoundingCarriesIntoTheFormattedDate) {
  const TDateTime almostMidnight = EncodeDateTime(2026, 3, 5, 23, 59, 59, 999) + 0.6 * kOneMs;
  EXPECT_EQ(FormatDateTime("dddd dd/mm/yyyy hh:nn:ss.zzz", almostMidnight, settings_),
            "Friday 06/03/2026 00:00:00.000");
}

TEST_F(FormatDateTimeTest, SeparatorsAndMarkersComeFromSettings) {
  settings_.DateSeparator = "";
  settings_.TimeSeparator = "";
  EXPECT_EQ(FormatDateTime("hh:nn:ss:zzz", afternoon_, settings_), "140709045");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", afternoon_, settings_), "05032026");

  settings_.DateSeparator = "-";
  settings_.TimeSeparator = ".";
  settings_.TimeAMString = "vorm.";
  settings_.TimePMString = "nachm.";
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn ampm", afternoon_, settings_),
            "2026-03-05 02.07 nachm.");
  EXPECT_EQ(FormatDateTime("ampm", EncodeDateTime(2026, 3, 5, 9), settings_), "vorm.");

  // c, t and ddddd expand the settings' own formats, with the settings' separators.
  settings_.ShortDateFormat = "yyyy/mm/dd";
  settings_.LongTimeFormat = "h:nn ampm";
  settings_.ShortTimeFormat = "hh:nn";
  EXPECT_EQ(FormatDateTime("c", afternoon_, settings_), "2026-03-05 2.07 nachm.");
  EXPECT_EQ(FormatDateTime("t|ddddd", afternoon_, settings_), "14.07|2026-03-05");
}

TEST_F(FormatDateTimeTest, SelfReferringSettingsDoNotRecurseForever) {
  settings_.ShortDateFormat = "c";
  settings_.LongTimeFormat = "tt";
  EXPECT_NO_THROW(FormatDateTime("c", afternoon_, settings_));
}

}  // namespace
}  // namespace sentrova::core
