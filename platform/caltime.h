// Calendar times: the SYSTEMTIME record of the engine interface, local calendar values
// with whole seconds, and 64-bit seconds since 1970-01-01 UTC. Daylight saving is decided
// by the system's time zone (TZ).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#ifndef NORVIK_SYSTEMTIME_DEFINED
#define NORVIK_SYSTEMTIME_DEFINED
/// The platform calendar record: eight 16-bit fields, local time.
/// wDayOfWeek counts from Sunday = 0.
typedef struct _SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
} SYSTEMTIME;
#endif

namespace platform {

/// A local calendar value with whole seconds. Comparable; differences are in days.
/// It carries no time zone: two values compare by their calendar fields.
struct CalendarTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;

  /// Seconds of the proleptic Gregorian calendar counted from 1970-01-01 00:00:00 as if
  /// every day had 86,400 seconds: the ordering key and the base of differences.
  std::int64_t serial() const;
  static CalendarTime fromSerial(std::int64_t serial);

  /// True when the fields name a real calendar second (month 1..12, day in month, ...).
  bool isValid() const;

  /// Day of the week, Sunday = 0 .. Saturday = 6 (SYSTEMTIME, struct tm).
  int dayOfWeek0() const;
  /// Day of the week, Sunday = 1 .. Saturday = 7 (the date class's convention).
  int dayOfWeek1() const { return dayOfWeek0() + 1; }

  /// Formats with strftime-like conversions: %Y %m %d %H %M %S and %%.
  std::string format(std::string_view pattern) const;

  /// Parses "YYYY-MM-DD HH:MM:SS" (also "YYYY/MM/DD"); nothing on a malformed or
  /// impossible value.
  static std::optional<CalendarTime> parse(std::string_view text);

  /// The local calendar value of `seconds` since 1970 UTC in the system's time zone.
  static CalendarTime fromUnixSeconds(std::int64_t seconds);
  /// The seconds since 1970 UTC of this local value; the time zone decides daylight
  /// saving (a value in the skipped hour moves forward, a repeated hour takes the first).
  std::int64_t toUnixSeconds() const;

  SYSTEMTIME toSystemTime() const;
  static CalendarTime fromSystemTime(const SYSTEMTIME& st);

  /// Days from `other` to this value, fractions included.
  double daysSince(const CalendarTime& other) const {
    return static_cast<double>(serial() - other.serial()) / 86400.0;
  }

  friend auto operator<=>(const CalendarTime& a, const CalendarTime& b) {
    return a.serial() <=> b.serial();
  }
  friend bool operator==(const CalendarTime& a, const CalendarTime& b) {
    return a.serial() == b.serial();
  }
};

/// SYSTEMTIME (local) -> seconds since 1970 UTC; milliseconds are ignored.
std::int64_t systemTimeToUnixSeconds(const SYSTEMTIME& st);
/// Seconds since 1970 UTC -> SYSTEMTIME (local), milliseconds 0, day of week filled.
SYSTEMTIME unixSecondsToSystemTime(std::int64_t seconds);

}  // namespace platform
