// The two query texts sent to the recording index and the row-matching rules that
// stand behind them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/caltime.h"

namespace norvik {

using platform::CalendarTime;

constexpr int kCameraCount = 16;
constexpr std::int16_t kMatchEvery = -1;  // camid or type -1 matches every selection

/// Recording types of the index.
enum RecordType : std::int16_t {
  kContinuousRecording = 0,
  kMotionRecording = 1,
  kIoRecording = 2,
};

/// What the event list selects: a time range, checked cameras 1..16 and checked types.
struct EventListCriteria {
  CalendarTime begin;
  CalendarTime end;
  std::array<bool, kCameraCount> cameras{};  // [n - 1] = camera n checked
  bool continuous = false;
  bool motion = false;
  bool io = false;
};

/// What the advanced search selects: a time range and the cameras present in the mask
/// (bit n - 1 = camera n).
struct AdvancedCriteria {
  CalendarTime begin;
  CalendarTime end;
  std::uint32_t cameraMask = 0;
};

/// The event list's query text, built step by step exactly as the viewer sends it.
std::string eventListQueryText(const EventListCriteria& criteria);

/// The advanced search's query text; nothing when the mask names no camera 1..16 (then
/// no query runs).
std::optional<std::string> advancedQueryText(const AdvancedCriteria& criteria);

/// The matching rules of a query, in the form the row scan applies them.
struct RowFilter {
  std::int64_t begin = 0;  // CalendarTime::serial() of the range bounds, inclusive
  std::int64_t end = 0;
  std::uint32_t cameraBits = 0;    // bit n - 1: camera n listed
  bool cameraMinusOne = false;     // the query has the term camid=-1
  bool filterTypes = false;        // the query has a type term (the advanced query has none)
  std::uint8_t typeBits = 0;       // bit t: type t listed (0..2); type -1 always matches
};

RowFilter rowFilterFor(const EventListCriteria& criteria);
RowFilter rowFilterFor(const AdvancedCriteria& criteria);

}  // namespace norvik
