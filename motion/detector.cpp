// Spans of change from samples.
#include "motion/detector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace norvik::motion {
namespace {

// Background samples the median is taken over: about 16 s of key frames, so an object that
// passes within a few seconds stays out of it even where it moves slowly.
constexpr std::size_t kBackgroundSamples = 8;
// Recordings further apart than this start a background of their own.
constexpr std::int64_t kBackgroundGapMs = 10'000;
// Changed samples this close together, or with only unchanged ones between them this short,
// make one span.
constexpr std::int64_t kJoinMs = 1200;
// How long past its last changed sample a span ends, at most.
constexpr std::int64_t kTailMs = 200;

Signature medianOf(const std::vector<const Signature*>& signatures) {
  Signature out{};
  std::array<std::uint8_t, kBackgroundSamples> values{};
  for (int i = 0; i < kCells; ++i) {
    const auto c = static_cast<std::size_t>(i);
    // Kept sorted as they are put in (eight at most).
    const std::size_t n = std::min(signatures.size(), values.size());
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint8_t v = (*signatures[j])[c];
      std::size_t k = j;
      for (; k > 0 && values[k - 1] > v; --k) values[k] = values[k - 1];
      values[k] = v;
    }
    // The lower middle for an even count: the value most samples agree with when one differs.
    out[c] = n == 0 ? 0 : (n % 2 ? values[n / 2] : static_cast<std::uint8_t>((values[n / 2 - 1] + values[n / 2] + 1) / 2));
  }
  return out;
}

struct Timed {
  std::int64_t ms = 0;
  const Sample* sample = nullptr;
  const PlacedScan* scan = nullptr;
};

}  // namespace

std::vector<int> cellsOf(const Region& region) {
  std::vector<int> cells;
  if (region.rects.empty()) {
    for (int i = 0; i < kCells; ++i) cells.push_back(i);
    return cells;
  }
  for (int row = 0; row < kGridRows; ++row) {
    for (int col = 0; col < kGridColumns; ++col) {
      const double cx = (col + 0.5) / kGridColumns, cy = (row + 0.5) / kGridRows;
      for (const Rect& r : region.rects) {
        if (cx >= r.x && cx < r.x + r.w && cy >= r.y && cy < r.y + r.h) {
          cells.push_back(row * kGridColumns + col);
          break;
        }
      }
    }
  }
  if (cells.empty()) {
    // A region smaller than a cell: the cells holding its rectangles' centres.
    for (const Rect& r : region.rects) {
      const int col = std::clamp(static_cast<int>((r.x + r.w / 2) * kGridColumns), 0, kGridColumns - 1);
      const int row = std::clamp(static_cast<int>((r.y + r.h / 2) * kGridRows), 0, kGridRows - 1);
      const int cell = row * kGridColumns + col;
      if (std::find(cells.begin(), cells.end(), cell) == cells.end()) cells.push_back(cell);
    }
  }
  return cells;
}

int thresholdOf(int sensitivity) {
  // 40 levels of luma at 1 down to 6 at 10, falling faster at first: 20 at the usual 5.
  const int s = std::clamp(sensitivity, 1, 10);
  return static_cast<int>(std::lround(6.0 + 34.0 * std::pow((10 - s) / 9.0, 1.5)));
}

std::vector<Span> detectSpans(std::vector<PlacedScan> scans, const Query& query) {
  std::sort(scans.begin(), scans.end(),
            [](const PlacedScan& a, const PlacedScan& b) { return a.beginMs < b.beginMs; });
  std::vector<Timed> timeline;
  for (const PlacedScan& p : scans) {
    for (const Sample& s : p.scan->samples) timeline.push_back(Timed{p.beginMs + s.timeMs, &s, &p});
  }
  std::stable_sort(timeline.begin(), timeline.end(),
                   [](const Timed& a, const Timed& b) { return a.ms < b.ms; });

  const std::vector<int> cells = cellsOf(query.region);
  const int threshold = thresholdOf(query.sensitivity);
  const double least = std::clamp(query.minArea, 0.0, 1.0);

  std::vector<const Signature*> background;  // the newest background samples, oldest first
  std::int64_t lastMs = 0;
  std::vector<Span> spans;
  bool open = false;
  int openSamples = 0;
  std::int64_t lastChangedMs = 0;
  const auto close = [&] {
    // A lone changed sample among dense ones is noise, not something that moved.
    if (open && openSamples < 2) spans.pop_back();
    open = false;
    openSamples = 0;
  };
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    const Timed& t = timeline[i];
    if (i > 0 && t.ms - lastMs > kBackgroundGapMs) background.clear();
    lastMs = t.ms;
    bool changed = false;
    double strength = 0;
    if (!background.empty() && t.ms >= query.fromMs && t.ms <= query.toMs) {
      const auto change = changeOf(t.sample->signature, medianOf(background));
      int count = 0;
      for (const int c : cells) count += change[static_cast<std::size_t>(c)] > threshold ? 1 : 0;
      strength = static_cast<double>(count) / static_cast<double>(cells.size());
      changed = count > 0 && strength >= least;

    }
    if (changed) {
      if (open && t.ms - lastChangedMs <= kJoinMs) {
        Span& s = spans.back();
        ++openSamples;
        if (strength > s.peakStrength) {
          s.peakStrength = strength;
          s.peakMs = t.ms;
          s.path = t.scan->path;
          s.peakFrame = t.sample->frame;
        }
      } else {
        close();
        Span s;
        s.beginMs = t.ms;
        s.peakStrength = strength;
        s.peakMs = t.ms;
        s.path = t.scan->path;
        s.peakFrame = t.sample->frame;
        spans.push_back(s);
        open = true;
        openSamples = 1;
      }
      lastChangedMs = t.ms;
      spans.back().endMs = t.ms + kTailMs;
    } else if (open && t.ms - lastChangedMs > kJoinMs) {
      close();
    }
    if (open && !changed) spans.back().endMs = std::min(spans.back().endMs, std::max(lastChangedMs + 1, t.ms));
    if (t.sample->background) {
      background.push_back(&t.sample->signature);
      if (background.size() > kBackgroundSamples) background.erase(background.begin());
    }
  }
  close();
  for (Span& s : spans) s.endMs = std::min(s.endMs, query.toMs);
  return spans;
}

}  // namespace norvik::motion
