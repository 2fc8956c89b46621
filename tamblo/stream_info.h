// What the engine reads from a recording file without decoding it: the header of its first
// stream (the video stream of our recordings), and the per-view file lists built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamblo {

/// Each query opens and closes the file anew and answers 0 when it gives no usable header
/// (no file, no stream, zero scale or rate). The timing is the first stream's as the AVI
/// reader measures it: the header's scale and rate, and the header's length for a whole
/// file, or the frames actually present in a file cut off while written (no idx1, or a
/// header length of 0 or more than the file holds).
double streamFrameRate(const std::string& path);
double streamDuration(const std::string& path);
std::uint32_t streamFrameCount(const std::string& path);
std::uint32_t streamFrameMicros(const std::string& path);

/// A view's recording files, all lists of equal length. `insertPosition` is where the next
/// file goes; a stop sets it back to 0 without clearing the lists.
struct FileList {
  std::vector<std::string> files;
  std::vector<std::int64_t> beginTimes;  // seconds since 1970
  std::vector<std::int64_t> endTimes;
  std::vector<std::uint32_t> frameRates;   // frames per second x 1000 (channel views)
  std::vector<std::uint32_t> frameCounts;  // single view
  std::vector<std::uint32_t> frameMicros;  // single view
  int insertPosition = 0;

  int count() const { return static_cast<int>(files.size()); }
  bool empty() const { return files.empty(); }
  /// The lowest index whose span holds `t` (begin <= t <= end), or -1.
  int fileHolding(std::int64_t t) const;
  /// Inserts at insertPosition and moves it on. The lists a view does not use stay empty.
  void insert(const std::string& path, std::int64_t begin, std::int64_t end,
              std::optional<std::uint32_t> frameRate, std::optional<std::uint32_t> frameCount,
              std::optional<std::uint32_t> frameMicros);
};

/// `begin` plus `durationSeconds`, added on the local calendar and rounded to the nearest
/// whole second.
std::int64_t endTimeOf(std::int64_t begin, double durationSeconds);

}  // namespace tamblo
