// Planning a camera's export. The viewer shows, at time t of a file that begins at b, the
// picture numbered trunc((t - b) x rate): the plan keeps exactly the pictures it would show
// from the range's begin to its end, starts each file's decoding at the key frame before its
// first picture, and gives the pictures before that one times before zero, for the container
// to hide. A file that overlaps the next one gives way at the next one's begin.
#include "export/camera_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <numeric>

#include "media/media_graph.h"

namespace norvik::exporting {
namespace {

constexpr std::int64_t kUnits = media::kUnitsPerSecond;

// The frames of one source that are shown, and the samples that carry them.
struct Span {
  std::int64_t startTime = 0;  // from the range begin, where its first picture shows
  std::int64_t firstShown = 0;
  std::int64_t lastShown = 0;
  std::size_t firstSample = 0;
  std::size_t lastSample = 0;
};

bool isPicture(const FrameOrder& order, std::int64_t frame) {
  return frame >= 0 && static_cast<std::size_t>(frame) < order.number.size() &&
         order.number[static_cast<std::size_t>(frame)] != kNoPicture;
}

// The span of a source whose begin lies `offset` after the range begin; nothing when it shows
// no picture in [range begin, `toTime`] before `nextOffset`.
std::optional<Span> spanOf(const media::SampleIndex& index, const FrameOrder& order,
                           std::int64_t offset, std::int64_t toTime,
                           std::optional<std::int64_t> nextOffset) {
  const std::int64_t frames = index.frameCount();
  const std::int64_t toInFile = toTime - offset;
  if (toInFile < 0 || frames == 0) return std::nullopt;
  Span span;
  const std::int64_t startInFile = std::max<std::int64_t>(0, -offset);
  span.startTime = offset + startInFile;
  std::int64_t first = index.frameOfTime(startInFile);
  std::int64_t last = std::min(index.frameOfTime(toInFile), frames - 1);
  if (nextOffset) {
    const std::int64_t limit = *nextOffset - offset;
    if (limit <= startInFile) return std::nullopt;
    std::int64_t cut = index.frameOfTime(limit);
    if (cut >= frames || index.timeOfFrame(cut) >= limit) --cut;
    last = std::min(last, cut);
  }
  if (first >= frames || first > last) return std::nullopt;
  // A sample of parameter sets alone shows nothing: the picture before it stays.
  while (first > 0 && !isPicture(order, first)) --first;
  while (first <= last && !isPicture(order, first)) ++first;
  while (last >= first && !isPicture(order, last)) --last;
  if (first > last) return std::nullopt;
  span.firstShown = first;
  span.lastShown = last;
  span.firstSample = index.keyBefore(first);
  span.lastSample = span.firstSample;
  for (std::size_t i = span.firstSample; i < order.number.size(); ++i) {
    const std::int64_t n = order.number[i];
    if (n != kNoPicture && n <= last) span.lastSample = i;
  }
  return span;
}

std::int64_t frameLength(const media::SampleIndex& index, std::int64_t frame) {
  return index.timeOfFrame(frame + 1) - index.timeOfFrame(frame);
}

}  // namespace

// The spacing of decoding times before a run's first presentation time.
constexpr std::int64_t kLeadStep = kUnits / 1000;

std::optional<Fingerprint> fingerprintOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Fingerprint{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Each packet takes the presentation time that many places earlier in display order as the
// stream reorders at most, so that no packet decodes after it shows; the first ones of a run
// decode a millisecond apart just before it (a player that clips pictures by their decoding
// spans then shows none of the hidden lead). After a gap longer than
// that reordering, the count starts again from the first picture after the gap: decoding
// times taken from before a gap would give composition offsets as long as the gap.
void assignDecodingTimes(std::vector<PlannedPacket>& packets) {
  if (packets.empty()) return;
  const std::size_t count = packets.size();
  std::vector<std::size_t> byTime(count);
  std::iota(byTime.begin(), byTime.end(), 0);
  std::stable_sort(byTime.begin(), byTime.end(),
                   [&](std::size_t a, std::size_t b) { return packets[a].pts < packets[b].pts; });
  std::vector<std::size_t> rank(count);
  for (std::size_t r = 0; r < count; ++r) rank[byTime[r]] = r;
  std::size_t delay = 0;
  for (std::size_t i = 0; i < count; ++i) delay = std::max(delay, i > rank[i] ? i - rank[i] : 0);
  std::int64_t step = 1;  // a frame's length
  for (const PlannedPacket& p : packets) step = std::max(step, p.duration);

  // Where a run of packets begins: every picture before it shows, with room for the
  // reordering, before every picture from it on.
  std::vector<std::int64_t> suffixMin(count + 1, INT64_MAX);
  for (std::size_t i = count; i-- > 0;) suffixMin[i] = std::min(suffixMin[i + 1], packets[i].pts);
  std::vector<std::size_t> runStarts{0};
  std::int64_t prefixMax = packets[0].pts;
  for (std::size_t i = 1; i < count; ++i) {
    if (packets[i].key && suffixMin[i] - prefixMax > static_cast<std::int64_t>(delay + 1) * step) runStarts.push_back(i);
    prefixMax = std::max(prefixMax, packets[i].pts);
  }
  runStarts.push_back(count);
  for (std::size_t r = 0; r + 1 < runStarts.size(); ++r) {
    const std::size_t a = runStarts[r];
    const std::size_t b = runStarts[r + 1];
    std::vector<std::int64_t> sorted;
    sorted.reserve(b - a);
    for (std::size_t i = a; i < b; ++i) sorted.push_back(packets[i].pts);
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = a; i < b; ++i) {
      const std::size_t j = i - a;
      packets[i].dts = j >= delay ? sorted[j - delay] : sorted[0] - static_cast<std::int64_t>(delay - j) * kLeadStep;
    }
  }
  // A picture lasts until the next one, but never longer than one frame: a gap stays a gap.
  for (std::size_t r = 0; r + 1 < count; ++r) {
    PlannedPacket& p = packets[byTime[r]];
    p.duration = std::min(p.duration, packets[byTime[r + 1]].pts - p.pts);
  }
}

namespace {

constexpr std::int64_t kCutShortSlack = 2 * kUnits;  // the index's end is a whole second
constexpr std::int64_t kLeastGap = kUnits;           // shorter joins are not told as gaps
constexpr std::int64_t kHiddenStep = kUnits / 1000;  // a picture decoded but not shown

std::string clockText(std::int64_t serial) {
  return CalendarTime::fromSerial(serial).format("%Y-%m-%d %H:%M:%S");
}

}  // namespace

Hole holeOf(int camera, const SourceFile& file, std::string reason) {
  Hole h;
  h.camera = camera;
  h.path = file.path;
  h.beginSerial = file.beginSerial;
  h.endSerial = file.endSerial;
  h.reason = std::move(reason);
  return h;
}

std::vector<Gap> gapsOf(const CameraPlan& plan) {
  std::vector<Gap> gaps;
  for (std::size_t i = 1; i < plan.sources.size(); ++i) {
    const std::int64_t before = plan.sources[i - 1].shownUntil;
    const std::int64_t after = plan.sources[i].shownFrom;
    if (after - before >= kLeastGap) gaps.push_back({before, after});
  }
  return gaps;
}

void planCamera(const CameraJob& job, CameraPlan* plan, std::vector<Hole>* holes) {
  const std::int64_t toTime = (job.toSerial - job.fromSerial) * kUnits;
  std::optional<std::int64_t> zero;  // from the range begin
  for (std::size_t f = 0; f < job.files.size(); ++f) {
    const SourceFile& file = job.files[f];
    const std::int64_t offset = (file.beginSerial - job.fromSerial) * kUnits;
    std::optional<std::int64_t> nextOffset;
    if (f + 1 < job.files.size()) nextOffset = (job.files[f + 1].beginSerial - job.fromSerial) * kUnits;
    if (offset > toTime) break;
    if (nextOffset && *nextOffset <= 0) continue;  // gives way before the range begins

    PlannedSource source;
    source.file = file;
    if (!fingerprintOf(file.path)) {
      holes->push_back(holeOf(job.camera, file, "missing"));
      continue;
    }
    source.index = std::make_unique<media::SampleIndex>();
    if (source.index->open(file.path) != media::kOk) {
      holes->push_back(holeOf(job.camera, file, "unreadable: not a recording that can be exported"));
      continue;
    }
    // Taken after the samples were listed: every sample listed lies within the bytes used.
    const std::optional<Fingerprint> before = fingerprintOf(file.path);
    if (!before) {
      holes->push_back(holeOf(job.camera, file, "missing"));
      continue;
    }
    source.before = *before;
    const media::SampleIndex& index = *source.index;
    std::string orderError;
    const FrameOrder order = frameOrder(index, &orderError);
    if (order.number.empty()) {
      holes->push_back(holeOf(job.camera, file, "unreadable: " + orderError));
      continue;
    }
    // Pictures that end well before the index's end: the rest of the recording is lost.
    const std::int64_t picturesEnd = offset + index.timeOfFrame(index.frameCount());
    if (file.endSerial && !file.beingWritten) {
      const std::int64_t listedEnd = (*file.endSerial - job.fromSerial) * kUnits;
      const std::int64_t lostFrom = std::max<std::int64_t>(picturesEnd, 0);
      const std::int64_t lostTo = std::min(listedEnd, toTime + kUnits);
      if (listedEnd - picturesEnd > kCutShortSlack && lostFrom < lostTo) {
        holes->push_back(holeOf(job.camera, file, "cut short: its pictures end at " +
                                               clockText(job.fromSerial + picturesEnd / kUnits) +
                                               ", the index says " + clockText(*file.endSerial)));
      }
    }
    const std::optional<Span> span = spanOf(index, order, offset, toTime, nextOffset);
    if (!span) continue;
    if (!zero) zero = span->startTime;

    const auto sourceNumber = static_cast<std::uint32_t>(plan->sources.size());
    std::int32_t prefix = -1;
    for (std::size_t i = span->firstSample; i <= span->lastSample; ++i) {
      const std::int64_t n = order.number[i];
      if (n == kNoPicture) {
        prefix = static_cast<std::int32_t>(i);
        continue;
      }
      // Pictures nothing refers to are left out where they are not shown.
      if (order.disposable[i] && (n < span->firstShown || n > span->lastShown)) continue;
      PlannedPacket p;
      p.source = sourceNumber;
      p.sample = static_cast<std::uint32_t>(i);
      p.prefix = prefix;
      prefix = -1;
      p.key = index.video()[i].key;
      // The first picture shows from the range begin although it began a little before.
      p.pts = (n == span->firstShown ? span->startTime : offset + index.timeOfFrame(n)) - *zero;
      p.duration = frameLength(index, n);
      if (n < span->firstShown) {
        // Decoded only for the pictures after it, never shown: packed into the instants just
        // before time zero. The container's hidden lead stays a few milliseconds (players that
        // lose the lead's length at the end of an edit lose nothing), and Matroska, which
        // cannot hide it, moves the range by as little.
        p.pts = span->startTime - *zero - (span->firstShown - n) * kHiddenStep;
        p.duration = kHiddenStep;
      }
      plan->packets.push_back(p);
      if (n >= span->firstShown && n <= span->lastShown) ++source.use.pictures;
    }
    source.origin = offset - *zero;
    source.shownFrom = span->startTime - *zero;
    plan->visibleEnd = offset + index.timeOfFrame(span->lastShown + 1) - *zero;
    source.shownUntil = plan->visibleEnd;
    plan->lastShownPts = offset + index.timeOfFrame(span->lastShown) - *zero;

    source.use.path = file.path;
    source.use.size = before->size;
    source.use.inProgress = file.beingWritten;
    source.use.firstFrame = span->firstShown;
    source.use.lastFrame = span->lastShown;
    source.use.firstSerial = job.fromSerial + span->startTime / kUnits;
    source.use.lastSerial = file.beginSerial + index.timeOfFrame(span->lastShown) / kUnits;
    source.reader = std::make_unique<SourceReader>();
    source.reader->open(file.path, before->size);
    plan->sources.push_back(std::move(source));
  }
  if (!zero) return;
  plan->zeroSerial = job.fromSerial + *zero / kUnits;
  assignDecodingTimes(plan->packets);
}

}  // namespace norvik::exporting
