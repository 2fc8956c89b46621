// Stream header reads of the recording files, and the file lists of the views.
#include "tamblo/stream_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "avi/avi_file.h"
#include "platform/caltime.h"
#include "platform/unique_fd.h"

namespace tamblo {

namespace {

// A header list larger than this is not one of a recording file.
constexpr std::uint32_t kMaxHeaderList = 1u << 20;
constexpr std::size_t kStreamHeaderBytes = 56;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool isFourcc(const std::uint8_t* p, const char* text) { return std::memcmp(p, text, 4) == 0; }


bool readAt(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, offset);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// The stream headers found in the strl lists of `hdrl` (the list's body after "hdrl"), in
// stream order. A strl without a complete strh leaves an empty slot.
std::vector<std::optional<StreamTiming>> streamHeaders(const std::vector<std::uint8_t>& hdrl) {
  std::vector<std::optional<StreamTiming>> streams;
  std::size_t at = 0;
  while (at + 8 <= hdrl.size()) {
    const std::uint8_t* chunk = hdrl.data() + at;
    const std::uint32_t size = le32(chunk + 4);
    const std::size_t body = at + 8;
    const std::size_t end = body + std::min<std::size_t>(size, hdrl.size() - body);
    if (isFourcc(chunk, "LIST") && end - body >= 4 && isFourcc(hdrl.data() + body, "strl")) {
      std::optional<StreamTiming> timing;
      std::size_t inner = body + 4;
      while (inner + 8 <= end) {
        const std::uint8_t* sub = hdrl.data() + inner;
        const std::uint32_t subSize = le32(sub + 4);
        if (isFourcc(sub, "strh") && subSize >= kStreamHeaderBytes &&
            inner + 8 + kStreamHeaderBytes <= end) {
          const avi::StreamHeader h = avi::decodeStreamHeader(sub + 8);
          timing = StreamTiming{h.scale, h.rate, h.length};
          break;
        }
        inner += 8 + static_cast<std::size_t>(subSize) + (subSize & 1u);
      }
      streams.push_back(timing);
    }
    at = body + static_cast<std::size_t>(size) + (size & 1u);
  }
  return streams;
}

std::optional<StreamTiming> usableTiming(const std::string& path) {
  std::optional<StreamTiming> timing = readStreamTiming(path);
  if (!timing || timing->scale == 0 || timing->rate == 0) return std::nullopt;
  return timing;
}

}  // namespace

std::optional<StreamTiming> readStreamTiming(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::uint8_t riff[12];
  if (!readAt(fd.get(), riff, sizeof riff, 0) || !isFourcc(riff, "RIFF") ||
      !isFourcc(riff + 8, "AVI ")) {
    return std::nullopt;
  }
  // The header list is the first list of the form; chunks before it (JUNK) are skipped.
  off_t at = 12;
  for (int chunks = 0; chunks < 64; ++chunks) {
    std::uint8_t head[12];
    if (!readAt(fd.get(), head, sizeof head, at)) return std::nullopt;
    const std::uint32_t size = le32(head + 4);
    if (isFourcc(head, "LIST") && isFourcc(head + 8, "hdrl")) {
      if (size < 4 || size > kMaxHeaderList) return std::nullopt;
      std::vector<std::uint8_t> hdrl(size - 4);
      // A file cut off inside its headers still gives the streams that are complete.
      const ssize_t got = ::pread(fd.get(), hdrl.data(), hdrl.size(), at + 12);
      if (got <= 0) return std::nullopt;
      hdrl.resize(static_cast<std::size_t>(got));
      const auto streams = streamHeaders(hdrl);
      if (!streams.empty() && streams[0]) return streams[0];
      if (streams.size() > 1 && streams[1]) return streams[1];
      return std::nullopt;
    }
    at += 8 + static_cast<off_t>(size) + (size & 1u);
  }
  return std::nullopt;
}

double streamFrameRate(const std::string& path) {
  const auto t = usableTiming(path);
  return t ? static_cast<double>(t->rate) / static_cast<double>(t->scale) : 0.0;
}

double streamDuration(const std::string& path) {
  const auto t = usableTiming(path);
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
  const double micros =
      static_cast<double>(t->scale) / static_cast<double>(t->rate) * 1000000.0;
  return micros >= 4294967295.0 ? 0xffffffffu : static_cast<std::uint32_t>(micros);
}

int FileList::fileHolding(std::int64_t t) const {
  for (int i = 0; i < count(); ++i) {
    if (beginTimes[i] <= t && t <= endTimes[i]) return i;
  }
  return -1;
}

void FileList::insert(const std::string& path, std::int64_t begin, std::int64_t end,
                      std::optional<std::uint32_t> frameRate,
                      std::optional<std::uint32_t> frameCount,
                      std::optional<std::uint32_t> frameMicrosValue) {
  const int at = std::clamp(insertPosition, 0, count());
  files.insert(files.begin() + at, path);
  beginTimes.insert(beginTimes.begin() + at, begin);
  endTimes.insert(endTimes.begin() + at, end);
  if (frameRate) frameRates.insert(frameRates.begin() + at, *frameRate);
  if (frameCount) frameCounts.insert(frameCounts.begin() + at, *frameCount);
  if (frameMicrosValue) frameMicros.insert(frameMicros.begin() + at, *frameMicrosValue);
  insertPosition = at + 1;
}

std::int64_t endTimeOf(std::int64_t begin, double durationSeconds) {
  const platform::CalendarTime local = platform::CalendarTime::fromUnixSeconds(begin);
  const auto seconds = static_cast<std::int64_t>(std::llround(durationSeconds));
  return platform::CalendarTime::fromSerial(local.serial() + seconds).toUnixSeconds();
}

}  // namespace tamblo
