// Calendar arithmetic, local time and SYSTEMTIME conversions.
#include "platform/caltime.h"

#include <cstdio>
#include <ctime>

namespace platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the year before and a leap day
  // falls at the end of that year.
  y -= m <= 2;
  // Floors the division for negative years, so every era spans 400 whole years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the year counted from March 1: the month index is m-3 for March to December and m+9
  // for January and February; March 1 gives (153*0+2)/5+1-1 = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For the epoch: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: it shifts the epoch count to a March-based count, then splits it
// into era, year of era and day of year.
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted in the March-based year before, so one is added back.
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// month must be 1..12, or the table index is out of range; isValid only calls this after checking
// month.
int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, not 0, which keeps the remainder in
// fromSerial within 0..86399.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The UTC offset in seconds in force at `instant` in the system's time zone.
std::int64_t utcOffsetAt(std::int64_t instant) {
  std::time_t t = static_cast<std::time_t>(instant);
  std::tm local{};
  // When the conversion fails the offset is 0, so the instant is treated as UTC.
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

// The fields are not normalised, so an hour of 25 just adds 25*3600 seconds.
std::int64_t CalendarTime::serial() const {
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

// Serial -1 gives days -1 and rest 86399, the last second before the epoch, 23:59:59.
CalendarTime CalendarTime::fromSerial(std::int64_t serial) {
  CalendarTime t;
  const std::int64_t days = floorDiv(serial, 86400);
  std::int64_t rest = serial - days * 86400;
  civilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  rest %= 3600;
  t.minute = static_cast<int>(rest / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

bool CalendarTime::isValid() const {
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour >= 0 &&
         hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Adding 7 keeps a negative remainder non-negative: days -1 gives (-1+7+4)%7 = 3, a Wednesday.
int CalendarTime::dayOfWeek0() const {
  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // 1970-01-01 was a Thursday (4).
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

std::string CalendarTime::format(std::string_view pattern) const {
  std::string out;
  char buf[16];
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A lone '%' at the end of the pattern is copied as it stands.
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': std::snprintf(buf, sizeof buf, "%04d", year); break;
      case 'm': std::snprintf(buf, sizeof buf, "%02d", month); break;
      case 'd': std::snprintf(buf, sizeof buf, "%02d", day); break;
      case 'H': std::snprintf(buf, sizeof buf, "%02d", hour); break;
      case 'M': std::snprintf(buf, sizeof buf, "%02d", minute); break;
      case 'S': std::snprintf(buf, sizeof buf, "%02d", second); break;
      case '%': std::snprintf(buf, sizeof buf, "%%"); break;
      // An unknown conversion keeps its '%', so "%x" stays "%x".
      default: std::snprintf(buf, sizeof buf, "%%%c", pattern[i]); break;
    }
    out += buf;
  }
  return out;
}

std::optional<CalendarTime> CalendarTime::parse(std::string_view text) {
  // Fixed layout: YYYY-MM-DD HH:MM:SS (19 characters), '-' or '/' between date fields.
  if (text.size() != 19) return std::nullopt;
  // `out` is written only when every character in the span is a digit.
  auto digits = [&](std::size_t pos, std::size_t count, int& out) {
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
  };
  // Whichever separator appears at position 4 must appear again at 7, so a mix of '-' and '/' is
  // rejected.
  const char sep = text[4];
  if ((sep != '-' && sep != '/') || text[7] != sep || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  CalendarTime t;
  if (!digits(0, 4, t.year) || !digits(5, 2, t.month) || !digits(8, 2, t.day) ||
      !digits(11, 2, t.hour) || !digits(14, 2, t.minute) || !digits(17, 2, t.second)) {
    return std::nullopt;
  }
  // Rejects well-formed but impossible values, such as month 13 or day 31 in a 30-day month.
  if (!t.isValid()) return std::nullopt;
  return t;
}

CalendarTime CalendarTime::fromUnixSeconds(std::int64_t seconds) {
  // Adds the offset in force at that instant to turn UTC seconds into the local serial.
  return fromSerial(seconds + utcOffsetAt(seconds));
}

std::int64_t CalendarTime::toUnixSeconds() const {
  const std::int64_t s = serial();
  // The offset can change at most once within a day either side; try the offsets in force
  // a day before and a day after, and keep the earliest instant that shows these fields.
  const std::int64_t before = utcOffsetAt(s - 86400);
  const std::int64_t after = utcOffsetAt(s + 86400);
  std::optional<std::int64_t> best;
  for (std::int64_t offset : {before, after}) {
    const std::int64_t candidate = s - offset;
    // A candidate is kept only if converting it back shows the same local fields; when both
    // offsets pass (a repeated hour), the smaller instant wins.
    if (candidate + utcOffsetAt(candidate) == s && (!best || candidate < *best)) best = candidate;
  }
  if (best) return *best;
  // A local time skipped by a daylight-saving change moves forward by the change.
  return s - before;
}

SYSTEMTIME CalendarTime::toSystemTime() const {
  SYSTEMTIME st{};
  // The casts narrow to 16 bits and do not check the range; wDayOfWeek is computed from the date.
  st.wYear = static_cast<std::uint16_t>(year);
  st.wMonth = static_cast<std::uint16_t>(month);
  st.wDayOfWeek = static_cast<std::uint16_t>(dayOfWeek0());
  st.wDay = static_cast<std::uint16_t>(day);
  st.wHour = static_cast<std::uint16_t>(hour);
  st.wMinute = static_cast<std::uint16_t>(minute);
  st.wSecond = static_cast<std::uint16_t>(second);
  st.wMilliseconds = 0;
  return st;
}

CalendarTime CalendarTime::fromSystemTime(const SYSTEMTIME& st) {
  // wDayOfWeek and wMilliseconds are dropped and the fields are not validated.
  CalendarTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

std::int64_t systemTimeToUnixSeconds(const SYSTEMTIME& st) {
  return CalendarTime::fromSystemTime(st).toUnixSeconds();
}

SYSTEMTIME unixSecondsToSystemTime(std::int64_t seconds) {
  return CalendarTime::fromUnixSeconds(seconds).toSystemTime();
}

}  // namespace platform
