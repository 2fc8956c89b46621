// Stream header reads of the recording files, and the file lists of the views with the
// single view's frame numbering.
#include "tamblo/stream_info.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "avi/avi_file.h"
#include "platform/caltime.h"

namespace tamblo {

namespace {

// The one place the zero checks happen: each query below divides by rate or scale only after a
// timing has passed here, so a header with a zero in either answers 0 instead of dividing by zero.
std::optional<avi::StreamTiming> usableTiming(const std::string& path) {
  std::optional<avi::StreamTiming> timing = avi::readStreamTiming(path);
  if (!timing || timing->scale == 0 || timing->rate == 0) return std::nullopt;
  return timing;
}

}  // namespace

double streamFrameRate(const std::string& path) {
  const auto t = usableTiming(path);
  // A rate of 25000 over a scale of 1000 gives 25.0 frames per second.
  return t ? static_cast<double>(t->rate) / static_cast<double>(t->scale) : 0.0;
}

double streamDuration(const std::string& path) {
  const auto t = usableTiming(path);
  // Length times seconds per frame: 250 frames at scale 1 and rate 25 last 250 × 1 / 25 = 10
  // seconds.
  return t ? static_cast<double>(t->length) * static_cast<double>(t->scale) /
                 static_cast<double>(t->rate)
           : 0.0;
}

std::uint32_t streamFrameCount(const std::string& path) {
  const auto t = usableTiming(path);
  return t ? t->length : 0;
}

std::uint32_t streamFrameMicros(const std::string& path) {
  const auto t = usableTiming(path);
  if (!t) return 0;
  // Scale 1 and rate 25 give 1 / 25 × 1000000 = 40000 microseconds; a value too large for 32 bits
  // saturates at 0xffffffff.
  const double micros =
      static_cast<double>(t->scale) / static_cast<double>(t->rate) * 1000000.0;
  return micros >= 4294967295.0 ? 0xffffffffu : static_cast<std::uint32_t>(micros);
}

int FileList::fileHolding(std::int64_t t) const {
  for (int i = 0; i < count(); ++i) {
    // Both ends are inclusive, so a time equal to one file's end and the next file's begin goes to
    // the earlier file.
    if (beginTimes[i] <= t && t <= endTimes[i]) return i;
  }
  return -1;
}

void FileList::insert(const std::string& path, std::int64_t begin, std::int64_t end,
                      std::optional<std::uint32_t> frameRate,
                      std::optional<std::uint32_t> frameCount,
                      std::optional<std::uint32_t> frameMicrosValue) {
  // After a stop sets insertPosition to 0, new files go in front of the old ones: [A, B] then
  // insert C gives [C, A, B], and the next insert lands at index 1.
  const int at = std::clamp(insertPosition, 0, count());
  files.insert(files.begin() + at, path);
  beginTimes.insert(beginTimes.begin() + at, begin);
  endTimes.insert(endTimes.begin() + at, end);
  if (frameRate) frameRates.insert(frameRates.begin() + at, *frameRate);
  if (frameCount) frameCounts.insert(frameCounts.begin() + at, *frameCount);
  if (frameMicrosValue) frameMicros.insert(frameMicros.begin() + at, *frameMicrosValue);
  insertPosition = at + 1;
}

std::int64_t FileList::totalFrames(std::int64_t rangeBegin, std::int64_t rangeEnd) {
  const int n = count();
  if (n == 0) return -1;
  const int m = n - 1;
  // The whole count comes from the file again, not from frameCounts[0], which an earlier call may
  // already have trimmed.
  const std::int64_t firstCount = streamFrameCount(files[0]);
  std::int64_t f = firstCount;
  if (rangeBegin >= beginTimes[0]) {
    // A first file beginning 10:00:00 with the range beginning 10:00:04 at 25 fps loses 4 × 25 =
    // 100 frames: 250 becomes 150. A range beginning before the file leaves the stored count
    // untouched.
    f -= static_cast<std::int64_t>(static_cast<double>(rangeBegin - beginTimes[0]) *
                                   streamFrameRate(files[0]));
    frameCounts[0] = static_cast<std::uint32_t>(f);
  }
  std::int64_t l = 0;
  if (beginTimes[m] < rangeEnd) {
    // A last file beginning 10:00:00 with the range ending 10:01:00 at 25 fps gives 1500, which is
    // capped at the file's 250.
    l = static_cast<std::int64_t>(static_cast<double>(rangeEnd - beginTimes[m]) *
                                  streamFrameRate(files[m]));
    l = std::min<std::int64_t>(l, streamFrameCount(files[m]));
    frameCounts[m] = static_cast<std::uint32_t>(l);
  }
  // With one file both trims touch the same count. Range 10:00:04 to 10:01:00 gives |150 + 250 -
  // 250| = 150; a range starting at the file's begin gives |250 + 250 - 250| = 250.
  if (n == 1) frameCounts[0] = static_cast<std::uint32_t>(std::llabs(f + l - firstCount));
  std::int64_t total = 0;
  for (const std::uint32_t c : frameCounts) total += c;
  return total;
}

void FileList::mapFrame(std::int64_t frame, int* file, std::int64_t* inFile) const {
  std::int64_t before = 0;
  const int n = count();
  int i = 0;
  for (; i < n; ++i) {
    // A file with no count entry counts as 0 frames.
    const std::int64_t c = i < static_cast<int>(frameCounts.size()) ? frameCounts[i] : 0;
    // With counts [150, 250], frame 200 passes the first file (before becomes 150) and stops in
    // file 1 at frame 50.
    if (frame < before + c) break;
    if (i == n - 1) break;  // beyond every file: the last one
    before += c;
  }
  *file = std::min(i, n - 1);
  *inFile = *file == 0 ? frame : frame - before;
}

std::int64_t FileList::frameNumber(int file, std::int64_t position, std::int64_t length) const {
  const int n = count();
  if (file > 0) {
    std::int64_t before = 0;
    // The inverse of mapFrame for later files: file 1, position 50 with counts [150, …] gives 50 +
    // 150 = 200.
    for (int i = 0; i < file && i < n; ++i) before += frameCounts[i];
    return position + before;
  }
  if (n > 1) {
    // A length of 250 with a count of 150 means 100 frames were trimmed: position 130 maps to 30,
    // and position 60 falls before the range and answers 0.
    const std::int64_t g = position - (length - frameCounts[0]);
    return g > 0 ? g : 0;
  }
  return position;
}

std::int64_t endTimeOf(std::int64_t begin, double durationSeconds) {
  const platform::CalendarTime local = platform::CalendarTime::fromUnixSeconds(begin);
  // Rounded to the nearest second, so 9.6 seconds adds 10.
  const auto seconds = static_cast<std::int64_t>(std::llround(durationSeconds));
  // The addition runs on the calendar's serial value and converts back, so the result follows the
  // local calendar rather than plain addition of Unix seconds.
  return platform::CalendarTime::fromSerial(local.serial() + seconds).toUnixSeconds();
}

}  // namespace tamblo
