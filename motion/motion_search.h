// Motion search: the spans of time in which a chosen part of one camera's picture changed,
// over any recordings on disk (ours or another writer's), with a cache of small picture
// signatures beside the index so that a second search of the same hours is instant. No Qt;
// the viewer's dialog and norvik-motion call it.
//
// Times are local calendar milliseconds: CalendarTime::serial() x 1000 plus milliseconds,
// as the index rows and the viewer's clock count them (a recording's frame f shows at its
// row's begin plus the frame's media time).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvik::motion {

/// A recording of the camera as the index lists it.
struct Recording {
  std::string path;
  std::int64_t beginMs = 0;               // the row's begin
  std::optional<std::int64_t> endMs;      // the row's end; none when the row has none
};

/// A rectangle of the picture in fractions 0-1 of its width and height, from the top-left.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 1;
  double h = 1;
};

/// The part of the picture searched: the union of its rectangles (empty: the whole picture).
struct Region {
  std::vector<Rect> rects;
};

/// The region of the cells set in a grid of `columns` x `rows` (row by row from the top-left).
Region regionOfCells(int columns, int rows, const std::vector<bool>& cells);

struct Query {
  std::vector<Recording> recordings;  // one camera's, in any order
  std::int64_t fromMs = 0;            // inclusive
  std::int64_t toMs = 0;              // inclusive
  Region region;
  int sensitivity = 5;     // 1 (only strong change) .. 10 (faint change counts)
  double minArea = 0.02;   // share 0-1 of the region that must change for it to count
};

/// A span of time in which the region changed.
struct Span {
  std::int64_t beginMs = 0;
  std::int64_t endMs = 0;
  double peakStrength = 0;    // share 0-1 of the region that changed at the peak
  std::int64_t peakMs = 0;    // when the peak picture shows
  std::string path;           // the recording of the peak picture
  std::int64_t peakFrame = 0; // its frame number in that recording, as the viewer counts
};

enum class Status { kDone, kCancelled, kFailed };

struct Result {
  Status status = Status::kDone;
  std::string message;           // why it failed
  std::vector<Span> spans;       // in time order
  std::vector<std::string> unreadable;  // listed recordings that could not be scanned
  int scanned = 0;               // recordings decoded for this search
  int fromCache = 0;             // recordings answered by the cache alone
};

struct Hooks {
  /// Called on the searching thread as work is done: fraction 0-1 of the search.
  std::function<void(double)> onProgress;
  /// Read between pictures; true ends the search with kCancelled (the cache keeps only
  /// recordings scanned whole).
  const std::atomic<bool>* cancel = nullptr;
};

/// The cache file for an index: beside it, named after it.
std::string cachePathFor(const std::string& indexPath);

/// Searches. `cachePath` empty: no cache. Never throws; runs on the caller's thread (and
/// helper threads of its own, joined before it returns).
Result search(const Query& query, const std::string& cachePath, const Hooks& hooks = {});

/// A decoded picture, RGB24 rows top-down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

/// Where a time falls: the recording and frame the viewer shows at `ms`, and when that
/// frame starts. Nothing when no listed recording has a picture then.
struct Place {
  std::string path;
  std::int64_t frame = 0;
  std::int64_t frameMs = 0;
};
std::optional<Place> placeOf(const std::vector<Recording>& recordings, std::int64_t ms);

/// The exact picture of `frame` in the recording at `path` (decoded from its key frame on).
std::optional<Picture> pictureOf(const std::string& path, std::int64_t frame);

/// "YYYY-MM-DD HH:MM:SS.mmm" of a local millisecond time.
std::string timeText(std::int64_t ms);

}  // namespace norvik::motion
