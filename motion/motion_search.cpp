// Motion search: places, pictures and the search itself.
#include "motion/motion_search.h"

#include <algorithm>
#include <cstdio>

#include "media/sample_index.h"
#include "media/video_decoder.h"
#include "platform/caltime.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace norvik::motion {

Region regionOfCells(int columns, int rows, const std::vector<bool>& cells) {
  Region region;
  if (columns <= 0 || rows <= 0) return region;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * columns + c);
      if (i < cells.size() && cells[i]) {
        region.rects.push_back(Rect{static_cast<double>(c) / columns, static_cast<double>(r) / rows,
                                    1.0 / columns, 1.0 / rows});
      }
    }
  }
  return region;
}

std::string cachePathFor(const std::string& indexPath) { return indexPath + ".motion.sqlite"; }

std::string timeText(std::int64_t ms) {
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const int millis = static_cast<int>(ms - seconds * 1000);
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03d", millis);
  return platform::CalendarTime::fromSerial(seconds).format("%Y-%m-%d %H:%M:%S") + tail;
}

std::optional<Place> placeOf(const std::vector<Recording>& recordings, std::int64_t ms) {
  std::vector<const Recording*> sorted;
  for (const Recording& r : recordings) sorted.push_back(&r);
  std::sort(sorted.begin(), sorted.end(),
            [](const Recording* a, const Recording* b) { return a->beginMs < b->beginMs; });
  // The newest recording begun at or before `ms` that still has a picture then.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    const Recording& r = **it;
    if (r.beginMs > ms) continue;
    media::SampleIndex index;
    if (index.open(r.path) != 0) continue;
    const std::int64_t time = (ms - r.beginMs) * (media::kUnitsPerSecond / 1000);
    const std::int64_t frame = index.frameOfTime(time);
    if (frame >= index.frameCount()) continue;
    return Place{r.path, frame, r.beginMs + index.timeOfFrame(frame) / (media::kUnitsPerSecond / 1000)};
  }
  return std::nullopt;
}

std::optional<Picture> pictureOf(const std::string& path, std::int64_t frame) {
  media::SampleIndex index;
  if (index.open(path) != 0 || frame < 0 || frame >= index.frameCount()) return std::nullopt;
  media::VideoDecoder decoder;
  platform::av::FramePtr first;
  if (decoder.open(index, &first) != 0) return std::nullopt;
  decoder.restart(index.keyBefore(frame), frame);
  std::optional<Picture> picture;
  while (!picture && !decoder.eof()) {
    decoder.decodeStep([&](platform::av::FramePtr f, std::int64_t slot) {
      if (slot != frame || picture) return;
      SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                       f->width, f->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
      if (sws == nullptr) return;
      Picture p;
      p.width = f->width;
      p.height = f->height;
      p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
      std::uint8_t* dst[1] = {p.rgb.data()};
      const int dstStride[1] = {p.width * 3};
      sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
      sws_freeContext(sws);
      picture = std::move(p);
    });
  }
  return picture;
}

Result search(const Query& query, const std::string& cachePath, const Hooks& hooks) {
  (void)query;
  (void)cachePath;
  (void)hooks;
  Result result;
  result.status = Status::kFailed;
  result.message = "not built yet";
  return result;
}

}  // namespace norvik::motion
