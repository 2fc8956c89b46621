// Motion search: places, pictures and the search itself.
#include "motion/motion_search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "media/picture_converter.h"
#include "media/sample_index.h"
#include "motion/detector.h"
#include "motion/scanner.h"
#include "motion/signature_cache.h"
#include "media/video_decoder.h"
#include "platform/caltime.h"


namespace norvik::motion {
namespace {

// Recordings ending this long before the range still teach the background.
constexpr std::int64_t kLeadMs = 10'000;
// A file written to within this long may still change without its stamp changing.
constexpr std::int64_t kSettledNs = 2'000'000'000;

}  // namespace

// Each set cell becomes a rectangle of its own, 1/columns wide and 1/rows high; flags past the
// vector's end count as unset. With 4 columns and 2 rows, index 5 is row 1, column 1: Rect{0.25,
// 0.5, 0.25, 0.5}. No positive size gives an empty region, which cellsOf reads as the whole
// picture.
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
  // Seconds round down for negative times as well, so the millis stay in 0-999: -1500 gives
  // (-2499)/1000 = -2 seconds and 500 millis.
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const int millis = static_cast<int>(ms - seconds * 1000);
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03d", millis);
  return platform::CalendarTime::fromSerial(seconds).format("%Y-%m-%d %H:%M:%S") + tail;
}

std::optional<Place> placeOf(const std::vector<Recording>& recordings, std::int64_t ms) {
  std::vector<const Recording*> sorted;
  for (const Recording& r : recordings) sorted.push_back(&r);
  // Sorted by begin, so walking from the back meets the latest-begun recording first.
  std::sort(sorted.begin(), sorted.end(),
            [](const Recording* a, const Recording* b) { return a->beginMs < b->beginMs; });
  // The newest recording begun at or before `ms` that still has a picture then.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    const Recording& r = **it;
    if (r.beginMs > ms) continue;
    media::SampleIndex index;
    // A recording whose index will not open is passed over for the next older one.
    if (index.open(r.path) != 0) continue;
    const std::int64_t time = (ms - r.beginMs) * (media::kUnitsPerSecond / 1000);
    const std::int64_t frame = index.frameOfTime(time);
    // A frame at or past the count means `ms` falls after this recording's last picture, so an
    // older recording is tried.
    if (frame >= index.frameCount()) continue;
    // The frame's own start, back in local milliseconds; it can be earlier than `ms`.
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
  // Decoding starts at the key frame before `frame`, since the pictures between are needed to
  // build it.
  decoder.restart(index.keyBefore(frame), frame);
  media::PictureConverter converter;
  std::optional<Picture> picture;
  // Ends at the first picture of the wanted slot; reaching the end of the stream without it gives
  // nothing.
  while (!picture && !decoder.eof()) {
    decoder.decodeStep([&](platform::av::FramePtr f, std::int64_t slot) {
      if (slot != frame || picture) return;
      // Converted as the viewer converts what it shows.
      const std::shared_ptr<media::VideoFrame> shown = converter.convert(f.get(), 0, 0, slot);
      if (!shown) return;
      Picture p;
      p.width = shown->width;
      p.height = shown->height;
      p.rgb.reserve(shown->pixels.size() * 3);
      // Bytes 2, 1 and 0 of each packed pixel are taken as R, G and B; the top byte is dropped.
      for (const std::uint32_t argb : shown->pixels) {
        p.rgb.push_back(static_cast<std::uint8_t>(argb >> 16));
        p.rgb.push_back(static_cast<std::uint8_t>(argb >> 8));
        p.rgb.push_back(static_cast<std::uint8_t>(argb));
      }
      picture = std::move(p);
    });
  }
  return picture;
}

Result search(const Query& query, const std::string& cachePath, const Hooks& hooks) {
  Result result;
  // Any std::exception ends as kFailed with its text and no spans, so the call itself returns
  // normally.
  try {
    // The recordings that show in the range, and those just before it, whose pictures teach
    // the background what the scene looks like.
    std::vector<Recording> recordings;
    for (const Recording& r : query.recordings) {
      if (r.beginMs > query.toMs) continue;
      // A recording without an end is always kept. With fromMs 100000, one ending at 95000 stays
      // and one ending at 85000 is dropped.
      if (r.endMs && *r.endMs < query.fromMs - kLeadMs) continue;
      recordings.push_back(r);
    }
    std::sort(recordings.begin(), recordings.end(),
              [](const Recording& a, const Recording& b) { return a.beginMs < b.beginMs; });
    // Progress by bytes: what a scan costs grows with them.
    std::vector<std::optional<FileStamp>> stamps;
    double total = 0;
    for (const Recording& r : recordings) {
      stamps.push_back(stampOf(r.path));
      total += stamps.back() ? static_cast<double>(stamps.back()->size) : 0.0;
    }
    SignatureCache cache(cachePath);
    // hardware_concurrency may report 0, so at least one thread is used.
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<RecordingScan> scans;
    // Reserved so pushing never moves the scans: `placed` keeps pointers to them, which a
    // reallocation would leave dangling.
    scans.reserve(recordings.size());
    std::vector<PlacedScan> placed;
    double done = 0;
    for (std::size_t i = 0; i < recordings.size(); ++i) {
      const Recording& r = recordings[i];
      // The file's share of all readable bytes: files of 300 and 100 MB weigh 0.75 and 0.25.
      const double weight = stamps[i] && total > 0 ? static_cast<double>(stamps[i]->size) / total : 0.0;
      if (!stamps[i]) {
        result.unreadable.push_back(r.path);
        continue;
      }
      // A hit needs the same path and stamp, so a file that changed since it was cached is scanned
      // again.
      std::optional<RecordingScan> scan = cache.find(r.path, *stamps[i]);
      if (scan) {
        ++result.fromCache;
      } else {
        ScanHooks scanHooks;
        scanHooks.cancel = hooks.cancel;
        if (hooks.onProgress) {
          // `done` stays fixed during the scan, so progress moves only within this file's slice:
          // done 0.75, weight 0.25 and f 0.5 report 0.875.
          scanHooks.onProgress = [&](double f) { hooks.onProgress(std::min(1.0, done + weight * f)); };
        }
        ScanOutcome outcome = scanRecording(r.path, threads, scanHooks);
        // The flag is checked here too, because the scanner may finish before it sees it; spans
        // found so far are not kept.
        if (outcome.cancelled || (hooks.cancel && hooks.cancel->load())) {
          result.status = Status::kCancelled;
          return result;
        }
        // A failed scan still advances progress by its weight.
        if (!outcome.scan) {
          result.unreadable.push_back(r.path);
          done += weight;
          continue;
        }
        ++result.scanned;
        // A file written to a moment ago may change again within the same time stamp: it is
        // scanned again next time rather than kept.
        const std::optional<FileStamp> after = stampOf(r.path);
        const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
        // Kept only when the stamp is the same as before the scan and the last write is over two
        // seconds old; otherwise the scan serves this search alone.
        if (after && *after == *stamps[i] && nowNs - after->mtimeNs > kSettledNs) {
          cache.store(r.path, *stamps[i], *outcome.scan);
        }
        scan = std::move(outcome.scan);
      }
      done += weight;
      if (hooks.onProgress) hooks.onProgress(std::min(1.0, done));
      scans.push_back(std::move(*scan));
      placed.push_back(PlacedScan{&scans.back(), r.path, r.beginMs});
    }
    // detectSpans gets a copy of `placed` and sorts that copy itself.
    result.spans = detectSpans(placed, query);
    if (hooks.onProgress) hooks.onProgress(1.0);
  } catch (const std::exception& e) {
    result.status = Status::kFailed;
    result.message = e.what();
    result.spans.clear();
  }
  return result;
}

}  // namespace norvik::motion
