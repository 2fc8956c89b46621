// Calendar values, local time with daylight saving, and SYSTEMTIME.
#include "platform/caltime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using platform::CalendarTime;

// Runs the tests of one fixture in a time zone with daylight saving.
class LocalTimeTest : public ::testing::Test {
 protected:
  // Saves TZ and whether it was set at all, so TearDown can tell an unset TZ from an empty one;
  // tzset makes the C library read the new zone, because local-time conversions use the zone fixed
  // at the last tzset.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    oldTz_ = old ? old : "";
    hadTz_ = old != nullptr;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  // Puts TZ back exactly as SetUp found it, unsetting it when it was absent, and calls tzset again
  // so later tests see the original zone.
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string oldTz_;
  bool hadTz_ = false;
};

// Each text must survive parse, serial and fromSerial, and parse then format, unchanged: a leap
// day, one second past the largest signed 32-bit Unix second, the day after February in a century
// year that is not a leap year, and a value before 1900.
TEST(CalendarTimeTest, SerialRoundTripsAndOrders) {
  const char* texts[] = {"1970-01-01 00:00:00", "2012-02-29 23:59:59", "2038-01-19 03:14:08",
                         "2100-03-01 00:00:00", "1899-12-30 00:00:00"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto t = CalendarTime::parse(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(CalendarTime::fromSerial(t->serial()), *t);
    EXPECT_EQ(t->format("%Y-%m-%d %H:%M:%S"), text);
  }
  auto a = *CalendarTime::parse("2012-03-13 06:14:07");
  auto b = *CalendarTime::parse("2012-03-14 18:14:07");
  EXPECT_LT(a, b);
  // b is 36 hours after a, so daysSince gives 36 / 24 = 1.5 days.
  EXPECT_DOUBLE_EQ(b.daysSince(a), 1.5);
  EXPECT_EQ(a.format("%Y/%m/%d %H:%M:%S"), "2012/03/13 06:14:07");
}

TEST(CalendarTimeTest, ParseRejectsMalformedAndImpossibleValues) {
  // Rejected in turn: a February 30, a leap day in a year that is not a leap year, month 13, hour
  // 24, a one-digit hour, a T separator, mixed separators and the empty text.
  for (const char* text : {"2012-02-30 00:00:00", "2011-02-29 00:00:00", "2012-13-01 00:00:00",
                           "2012-03-13 24:00:00", "2012-03-13 6:14:07", "2012-03-13T06:14:07",
                           "2012-03/13 06:14:07", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CalendarTime::parse(text).has_value());
  }
  // Slashes are accepted when both date separators use them.
  EXPECT_TRUE(CalendarTime::parse("2012/03/13 06:14:07").has_value());
}

TEST(CalendarTimeTest, DayOfWeekInBothConventions) {
  // dayOfWeek0 counts Sunday as 0 and dayOfWeek1 counts Sunday as 1, so a Tuesday gives 2 and 3.
  auto t = *CalendarTime::parse("2012-03-13 06:14:07");  // a Tuesday
  EXPECT_EQ(t.dayOfWeek0(), 2);
  EXPECT_EQ(t.dayOfWeek1(), 3);
  auto sunday = *CalendarTime::parse("2012-03-11 00:00:00");
  EXPECT_EQ(sunday.dayOfWeek0(), 0);
  EXPECT_EQ(sunday.dayOfWeek1(), 1);
  // SYSTEMTIME's wDayOfWeek follows the zero-based convention.
  EXPECT_EQ(sunday.toSystemTime().wDayOfWeek, 0);
}

// Each local noon must give its Unix second and come back from it, and the same second must pass
// through SYSTEMTIME both ways with zero milliseconds; the last case checks values past the 32-bit
// limit.
TEST_F(LocalTimeTest, LocalValuesFollowDaylightSaving) {
  struct Case {
    const char* local;
    std::int64_t unix;
  } cases[] = {
      {"2012-01-15 12:00:00", 1326625200},  // winter, UTC+1
      {"2012-07-15 12:00:00", 1342346400},  // summer, UTC+2
      {"2040-07-15 12:00:00", 2225959200},  // past 2038
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    auto t = *CalendarTime::parse(c.local);
    EXPECT_EQ(t.toUnixSeconds(), c.unix);
    EXPECT_EQ(CalendarTime::fromUnixSeconds(c.unix), t);
    SYSTEMTIME st = platform::unixSecondsToSystemTime(c.unix);
    EXPECT_EQ(platform::systemTimeToUnixSeconds(st), c.unix);
    EXPECT_EQ(st.wMilliseconds, 0);
  }
}

TEST_F(LocalTimeTest, SkippedHourMovesForwardAndRepeatedHourTakesTheFirst) {
  // 2012-03-25 02:30 does not exist in Berlin; 2012-10-28 02:30 happens twice.
  auto skipped = *CalendarTime::parse("2012-03-25 02:30:00");
  // The missing 02:30 converts to a Unix second that reads back as 03:30, one hour later.
  EXPECT_EQ(CalendarTime::fromUnixSeconds(skipped.toUnixSeconds()).format("%H:%M"), "03:30");
  auto repeated = *CalendarTime::parse("2012-10-28 02:30:00");
  // The repeated 02:30 takes its first occurrence, while UTC+2 still holds.
  EXPECT_EQ(repeated.toUnixSeconds(), 1351384200);  // 00:30 UTC, still summer time
}

}  // namespace
