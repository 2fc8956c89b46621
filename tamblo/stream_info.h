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
///
/// The single view numbers frames over the play range, file after file, on `frameCounts`:
/// `totalFrames` trims the first and last counts to the range, and `mapFrame` and
/// `frameNumber` turn a frame number into (file, frame in file) and back on the counts as
/// they stand.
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

  /// Frames of the play range [rangeBegin, rangeEnd], -1 without files. Trims the counts on
  /// the way: a range begin inside the first file takes the frames before it off that
  /// file's count, a range end after the last file's begin leaves that file the frames up to
  /// it (at most its whole count); one file keeps |first trim + last trim - its count|. The
  /// whole counts and the rates are read anew from the files, so that a second call trims
  /// the same way.
  std::int64_t totalFrames(std::int64_t rangeBegin, std::int64_t rangeEnd);
  /// Frame number -> (file, frame in file). The first file whose counts so far pass `frame`;
  /// beyond every file the last one. In the first file the number is the position as it is
  /// (the frames trimmed off its count are not added back). Without files: file -1 and the
  /// number as it is.
  void mapFrame(std::int64_t frame, int* file, std::int64_t* inFile) const;
  /// (file, position in file) -> frame number. `length` is the file's whole length in
  /// frames: in the first file of several the frames trimmed off its count come before
  /// number 0 (earlier positions answer 0); later files add the counts before them.
  std::int64_t frameNumber(int file, std::int64_t position, std::int64_t length) const;
};

/// `begin` plus `durationSeconds`, added on the local calendar and rounded to the nearest
/// whole second.
std::int64_t endTimeOf(std::int64_t begin, double durationSeconds);

}  // namespace tamblo
