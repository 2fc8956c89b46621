// Query texts of the two searches and their matching rules.
#include "norvik/search/index_query.h"

#include <cstdio>
#include <string_view>

namespace norvik {
namespace {

// The twelve bound arguments: B date, B time, E date, E time, three times over.
struct Bounds {
  std::string beginDate, beginTime, endDate, endTime;
  explicit Bounds(const CalendarTime& b, const CalendarTime& e)
      : beginDate(b.format("%Y/%m/%d")),
        beginTime(b.format("%H:%M:%S")),
        endDate(e.format("%Y/%m/%d")),
        endTime(e.format("%H:%M:%S")) {}
};

// Formats `pattern` in which every %s takes the next argument in turn; the texts are
// built by formatting the text so far into a longer one, as the viewer always did.
std::string formatWith(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next != args.end()) {
      out += *next++;
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

std::string rangeText(std::string_view pattern, const Bounds& b) {
  return formatWith(pattern, {b.beginDate, b.beginTime, b.endDate, b.endTime, b.beginDate,
                              b.beginTime, b.endDate, b.endTime, b.beginDate, b.beginTime,
                              b.endDate, b.endTime});
}

}  // namespace

std::string eventListQueryText(const EventListCriteria& c) {
  const Bounds bounds(c.begin, c.end);
  std::string text = rangeText(
      "select * from DiskInfo where (((datetimebegin>=#%s %s# and datetimebegin <=#%s %s#) or "
      "(datetimeend>=#%s %s# and datetimeend <=#%s %s#) or (datetimebegin <= #%s %s# and "
      "datetimeend >= #%s %s#))",
      bounds);
  text = formatWith("%s and (camid=-1", {text});
  for (int n = 1; n <= kCameraCount; ++n) {
    if (c.cameras[static_cast<std::size_t>(n - 1)]) text += " or camid=" + std::to_string(n);
  }
  text = formatWith("%s) and (type=-1", {text});
  if (c.continuous) text = formatWith("%s or type=0", {text});
  if (c.motion) text = formatWith("%s or type=1", {text});
  if (c.io) text = formatWith("%s or type=2", {text});
  return formatWith("%s)) ORDER BY datetimebegin ASC", {text});
}

std::optional<std::string> advancedQueryText(const AdvancedCriteria& c) {
  std::string cameras;
  for (int n = 1; n <= kCameraCount; ++n) {
    if ((c.cameraMask & (1u << (n - 1))) == 0) continue;
    cameras += (cameras.empty() ? "camid=" : " or camid=") + std::to_string(n);
  }
  if (cameras.size() < 5) return std::nullopt;
  const Bounds bounds(c.begin, c.end);
  std::string text = rangeText(
      "select * from DiskInfo where ((datetimebegin>=#%s %s# and datetimebegin <=#%s %s#) or "
      "(datetimeend>=#%s %s# and datetimeend <=#%s %s#) or (datetimebegin <= #%s %s# and "
      "datetimeend >= #%s %s#))",
      bounds);
  return formatWith("%s and (%s) ORDER BY datetimebegin ASC", {text, cameras});
}

RowFilter rowFilterFor(const EventListCriteria& c) {
  RowFilter f;
  f.begin = c.begin.serial();
  f.end = c.end.serial();
  for (int n = 1; n <= kCameraCount; ++n) {
    if (c.cameras[static_cast<std::size_t>(n - 1)]) f.cameraBits |= 1u << (n - 1);
  }
  f.cameraMinusOne = true;
  f.filterTypes = true;
  if (c.continuous) f.typeBits |= 1u << kContinuousRecording;
  if (c.motion) f.typeBits |= 1u << kMotionRecording;
  if (c.io) f.typeBits |= 1u << kIoRecording;
  return f;
}

RowFilter rowFilterFor(const AdvancedCriteria& c) {
  RowFilter f;
  f.begin = c.begin.serial();
  f.end = c.end.serial();
  // Only cameras 1..16 make camid terms; this query has no camid=-1 term, so a row of
  // camera -1 is not selected by it.
  f.cameraBits = c.cameraMask & 0xFFFFu;
  return f;
}

}  // namespace norvik
