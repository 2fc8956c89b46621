// Scanning a recording: every key frame first (cheap: one picture a group), then whole groups
// at reference level where the sizes of their samples or a change between key frames say
// something may have moved. Intra-only streams are sampled five times a second.
#include "motion/scanner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "media/sample_index.h"
#include "media/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace norvik::motion {
namespace {

using platform::av::FramePtr;

// Dense samples are kept no closer than this: five a second.
constexpr std::int64_t kDenseStepMs = 200;
// Streams whose groups are this short are sampled at their key frames alone.
constexpr std::int64_t kShortGroupMs = 400;
// A new background sample at least this long after the last, where every sample could be one.
constexpr std::int64_t kBackgroundStepMs = 1500;
// The faintest change of a cell any sensitivity counts: a change between key frames this
// large anywhere makes both groups around it worth decoding whole.
constexpr int kFaintestChange = 6;
// A sample is large when it exceeds the median of the kSizeNeighbours samples of its kind on
// either side by this many deviations (at least kSizeFloor bytes each).
constexpr double kSizeScore = 4.0;
constexpr double kSizeFloor = 16.0;
constexpr std::size_t kSizeNeighbours = 12;
constexpr std::size_t kMaxPattern = 8;
// ... and the samples at its place in the kSizeGroups groups on either side.
constexpr std::size_t kSizeGroups = 6;
// Predicted pictures this large against key frames are mostly noise; sizes scattered this
// widely (a deviation against their median) hide what moves.
constexpr double kNoisyShare = 0.2;
constexpr double kScatteredShare = 0.35;

std::int64_t msOf(const media::SampleIndex& index, std::int64_t frame) {
  return index.timeOfFrame(frame) / (media::kUnitsPerSecond / 1000);
}

// Runs tasks 0..count-1 on `threads` threads (the caller's among them); `progress` is called
// on the caller's thread as tasks end. Each worker has its own state, made on first use.
template <typename Worker, typename Task>
void runTasks(std::size_t count, int threads, const std::function<void(double)>& progress,
              const std::atomic<bool>* cancel, Task task) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable changed;
  auto work = [&] {
    Worker worker;
    for (;;) {
      if (cancel && cancel->load()) break;
      const std::size_t i = next.fetch_add(1);
      if (i >= count) break;
      task(i, worker);
      done.fetch_add(1);
      std::lock_guard lock(mutex);
      changed.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  const int extra = std::max(0, std::min(threads, static_cast<int>(count)) - 1);
  for (int t = 0; t < extra; ++t) helpers.emplace_back(work);
  // The caller works too, and reports while the helpers go on.
  work();
  for (;;) {
    std::unique_lock lock(mutex);
    if (progress) progress(count == 0 ? 1.0 : static_cast<double>(done.load()) / static_cast<double>(count));
    if (next.load() >= count || (cancel && cancel->load())) {
      // Every task is handed out: wait for the helpers' last ones.
      if (done.load() >= std::min(next.load(), count)) break;
    }
    changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  for (std::thread& t : helpers) t.join();
  if (progress) progress(1.0);
}

// A decoder of one worker thread over the shared index, opened on first use.
struct DecoderSlot {
  media::VideoDecoder decoder;
  bool tried = false;
  bool ok = false;

  bool ready(const media::SampleIndex& index, const media::DecodeShortcuts& shortcuts) {
    if (!tried) {
      tried = true;
      FramePtr first;
      ok = decoder.open(index, &first, shortcuts) == 0;
    }
    return ok;
  }
};

struct Shared {
  const media::SampleIndex* index = nullptr;
  media::DecodeShortcuts shortcuts;
  const std::atomic<bool>* cancel = nullptr;
  std::mutex mutex;  // guards `samples`
  std::vector<Sample> samples;

  bool cancelled() const { return cancel && cancel->load(); }
  void keep(std::vector<Sample>& found) {
    std::lock_guard lock(mutex);
    samples.insert(samples.end(), found.begin(), found.end());
  }
  Sample sampleOf(const AVFrame& frame, std::int64_t slot, bool background, bool* ok) const {
    Sample s;
    s.frame = slot;
    s.timeMs = msOf(*index, slot);
    s.background = background;
    *ok = signatureOf(frame, &s.signature);
    return s;
  }
};

// The first picture of each key frame in `keys` (one decode each).
void scanKeys(Shared& shared, DecoderSlot& slot, const std::vector<std::size_t>& keys, bool allBackground) {
  const media::SampleIndex& index = *shared.index;
  std::vector<Sample> found;
  if (!slot.ready(index, shared.shortcuts)) return;
  media::VideoDecoder& decoder = slot.decoder;
  for (const std::size_t key : keys) {
    if (shared.cancelled()) return;
    const std::size_t end = index.keyFrom(key + 1);
    bool got = false;
    const auto out = [&](FramePtr f, std::int64_t frame) {
      if (got || frame < 0 || frame >= index.frameCount()) return;
      bool ok = false;
      Sample s = shared.sampleOf(*f, frame, allBackground, &ok);
      if (ok) {
        found.push_back(s);
        got = true;
      }
    };
    decoder.jumpTo(key, out);
    decoder.startGroup(media::kLevelKeys);
    while (!got && decoder.feedIndex() < end && !decoder.eof()) decoder.decodeStep(out);
    if (!got) decoder.jumpTo(index.video().size(), out);
  }
  shared.keep(found);
}

// Every reference picture of the groups from key `from` up to sample `to`, kept five a second.
void scanGroups(Shared& shared, DecoderSlot& slot, std::size_t from, std::size_t to,
                const std::set<std::int64_t>& taken) {
  const media::SampleIndex& index = *shared.index;
  if (!slot.ready(index, shared.shortcuts)) return;
  media::VideoDecoder& decoder = slot.decoder;
  std::vector<Sample> found;
  std::optional<std::int64_t> lastMs;
  const auto out = [&](FramePtr f, std::int64_t frame) {
    if (frame < 0 || frame >= index.frameCount() || taken.count(frame)) return;
    const std::int64_t ms = msOf(index, frame);
    if (lastMs && ms - *lastMs < kDenseStepMs && ms >= *lastMs) return;
    bool ok = false;
    Sample s = shared.sampleOf(*f, frame, false, &ok);
    if (!ok) return;
    found.push_back(s);
    lastMs = ms;
  };
  decoder.jumpTo(from, out);
  while (decoder.feedIndex() < to && !decoder.eof()) {
    if (shared.cancelled()) return;
    if (decoder.atGroupStart()) decoder.startGroup(media::kLevelReferences);
    decoder.decodeStep(out);
  }
  decoder.jumpTo(index.video().size(), out);
  shared.keep(found);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The samples whose size stands out from the samples around them of the same kind: more
// than kSizeScore deviations above their median. Streams repeat a pattern of picture kinds
// (a reference, then B pictures of their levels), so a sample is compared with the samples a
// whole number of patterns away. Sensor noise makes every sample large but steadies their
// sizes, so something moving still shows against it.
// How far `value` stands above the median of `around`, in deviations of `around` (each at
// least kSizeFloor bytes and 2% of the median); nothing with too few to judge by.
std::optional<double> scoreAgainst(double value, std::vector<double>& around, std::vector<double>& scratch) {
  if (around.size() < 4) return std::nullopt;
  const double m = median(around);
  scratch.clear();
  for (double v : around) scratch.push_back(std::abs(v - m));
  const double spread = std::max({1.4826 * median(scratch), 0.02 * m, kSizeFloor});
  return (value - m) / spread;
}

// Whether sizes can tell: in a stream whose predicted pictures are a large share of its key
// frames, noise fills them (it cannot be predicted), and an object moving adds too little to
// show; in one whose predicted pictures' sizes scatter widely anyway (an encoder's rate
// control at work), nothing stands out from them.
bool sizesCanTell(const std::vector<media::VideoSample>& video) {
  std::vector<double> keySizes, otherSizes;
  for (const media::VideoSample& s : video) {
    if (s.size < 32) continue;
    (s.key ? keySizes : otherSizes).push_back(s.size);
  }
  if (keySizes.empty() || otherSizes.empty()) return false;
  const double m = median(otherSizes);
  std::vector<double> deviations;
  for (double v : otherSizes) deviations.push_back(std::abs(v - m));
  return m < kNoisyShare * median(keySizes) && 1.4826 * median(deviations) < kScatteredShare * m;
}

std::vector<bool> largeSamples(const std::vector<media::VideoSample>& video,
                               const std::vector<std::size_t>& keys) {
  std::vector<std::size_t> at;   // the non-key samples with a picture's worth of bytes
  std::vector<double> sizes;
  for (std::size_t i = 0; i < video.size(); ++i) {
    if (video[i].key || video[i].size < 32) continue;
    at.push_back(i);
    sizes.push_back(video[i].size);
  }
  std::vector<bool> large(video.size(), false);
  if (sizes.size() < 8) return large;
  // The pattern's length: the step whose samples differ least from each other.
  std::size_t period = 1;
  double best = 1e300;
  for (std::size_t p = 1; p <= kMaxPattern && p < sizes.size(); ++p) {
    std::vector<double> differences;
    for (std::size_t i = p; i < sizes.size(); ++i) {
      differences.push_back(std::abs(sizes[i] - sizes[i - p]) / (sizes[i] + sizes[i - p] + 1));
    }
    const double m = median(differences);
    if (m < best * 0.9) {
      best = m;
      period = p;
    }
  }
  // Where each sample lies in its group, to compare it with the samples at the same place of
  // the groups around (an encoder spends more on the pictures just after a key frame).
  std::vector<std::size_t> groupOf(video.size()), offsetOf(video.size());
  for (std::size_t g = 0; g < keys.size(); ++g) {
    const std::size_t end = g + 1 < keys.size() ? keys[g + 1] : video.size();
    for (std::size_t i = keys[g]; i < end; ++i) {
      groupOf[i] = g;
      offsetOf[i] = i - keys[g];
    }
  }
  std::vector<double> around, scratch;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    around.clear();
    for (std::size_t j = 1; j <= kSizeNeighbours; ++j) {
      if (i >= j * period) around.push_back(sizes[i - j * period]);
      if (i + j * period < sizes.size()) around.push_back(sizes[i + j * period]);
    }
    const std::optional<double> inRun = scoreAgainst(sizes[i], around, scratch);
    if (!inRun || *inRun <= kSizeScore) continue;
    const std::size_t sample = at[i], g = groupOf[sample], offset = offsetOf[sample];
    around.clear();
    for (std::size_t j = 1; j <= kSizeGroups; ++j) {
      for (const std::size_t h : {g - j, g + j}) {
        if (h >= keys.size()) continue;  // also wraps below zero
        const std::size_t other = keys[h] + offset;
        const std::size_t end = h + 1 < keys.size() ? keys[h + 1] : video.size();
        if (other < end && !video[other].key) around.push_back(video[other].size);
      }
    }
    const std::optional<double> inPlace = scoreAgainst(sizes[i], around, scratch);
    if (!inPlace || *inPlace > kSizeScore) large[sample] = true;
  }
  return large;
}

}  // namespace

std::array<std::uint8_t, kCells> changeOf(const Signature& now, const Signature& background) {
  // Least squares of now = gain x background + offset over every cell.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < kCells; ++i) {
    const double x = background[static_cast<std::size_t>(i)], y = now[static_cast<std::size_t>(i)];
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double n = kCells;
  const double var = sxx - sx * sx / n;
  double gain = var > 1e-6 ? (sxy - sx * sy / n) / var : 1.0;
  gain = std::clamp(gain, 0.5, 2.0);
  const double offset = (sy - gain * sx) / n;
  std::array<std::uint8_t, kCells> change{};
  for (int i = 0; i < kCells; ++i) {
    const auto c = static_cast<std::size_t>(i);
    const double r = std::abs(now[c] - (gain * background[c] + offset));
    change[c] = static_cast<std::uint8_t>(std::min(255.0, std::round(r)));
  }
  return change;
}

ScanOutcome scanRecording(const std::string& path, int threads, const ScanHooks& hooks) {
  ScanOutcome outcome;
  media::SampleIndex index;
  if (index.open(path) != 0) {
    outcome.error = "cannot be read as a recording";
    return outcome;
  }
  const std::vector<media::VideoSample>& video = index.video();
  std::vector<std::size_t> keys;
  for (std::size_t i = 0; i < video.size(); ++i) {
    if (video[i].key) keys.push_back(i);
  }
  if (keys.empty()) {
    outcome.error = "holds no key frame";
    return outcome;
  }
  Shared shared;
  shared.index = &index;
  shared.cancel = hooks.cancel;
  // Pictures at a fraction of their size where the codec allows it; the cell means barely
  // notice.
  // Intra-only pictures at an eighth (motion JPEG's eighth is exactly its blocks' means);
  // predicted ones at a half, since their prediction at a smaller size drifts.
  shared.shortcuts.lowres = index.family() == media::VideoFamily::kIntraOnly ? 3 : 1;
  shared.shortcuts.skipLoopFilter = true;
  const auto report = [&](double from, double span) {
    return [&hooks, from, span](double f) {
      if (hooks.onProgress) hooks.onProgress(from + span * f);
    };
  };

  // Where the codec decodes small pictures (MPEG-4 Part 2, motion JPEG, ...), every group
  // is cheap enough to decode whole at reference level; elsewhere sample sizes pick the
  // groups worth it, unless noise drowns what they could tell.
  const AVCodec* codec = avcodec_find_decoder(index.videoFormat().codec);
  const bool sizesTell = (codec == nullptr || codec->max_lowres == 0) && sizesCanTell(video);
  const std::int64_t durationMs = msOf(index, index.frameCount());
  const bool shortGroups =
      durationMs / static_cast<std::int64_t>(keys.size()) <= kShortGroupMs;
  std::vector<std::size_t> pass1;
  if (shortGroups) {
    // Key frames five a second.
    std::optional<std::int64_t> last;
    for (std::size_t key : keys) {
      const std::int64_t ms = msOf(index, static_cast<std::int64_t>(key));
      if (!last || ms - *last >= kDenseStepMs || ms < *last) {
        pass1.push_back(key);
        last = ms;
      }
    }
  } else {
    pass1 = keys;
  }
  const std::size_t chunk = std::max<std::size_t>(8, pass1.size() / static_cast<std::size_t>(4 * threads) + 1);
  const std::size_t chunks = (pass1.size() + chunk - 1) / chunk;
  runTasks<DecoderSlot>(chunks, threads, report(0, shortGroups ? 1.0 : 0.3), hooks.cancel,
                        [&](std::size_t c, DecoderSlot& slot) {
                          const auto first = pass1.begin() + static_cast<std::ptrdiff_t>(c * chunk);
                          const auto last = pass1.begin() + static_cast<std::ptrdiff_t>(std::min(pass1.size(), (c + 1) * chunk));
                          scanKeys(shared, slot, std::vector<std::size_t>(first, last), !shortGroups);
                        });
  if (shared.cancelled()) {
    outcome.cancelled = true;
    return outcome;
  }
  std::sort(shared.samples.begin(), shared.samples.end(),
            [](const Sample& a, const Sample& b) { return a.frame < b.frame; });

  if (!shortGroups) {
    // The groups worth decoding whole: large samples against their neighbours, or a change
    // between their key frame and the next.
    const std::size_t groups = keys.size();
    std::vector<bool> flagged(groups, !sizesTell);
    if (sizesTell) {
      const std::vector<bool> large = largeSamples(video, keys);
      for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t end = g + 1 < groups ? keys[g + 1] : video.size();
        for (std::size_t i = keys[g]; i < end && !flagged[g]; ++i) flagged[g] = large[i];
      }
    }
    // Key pictures in order: each against the one before.
    std::vector<std::size_t> groupOfSample;
    for (const Sample& s : shared.samples) {
      groupOfSample.push_back(static_cast<std::size_t>(
          std::upper_bound(keys.begin(), keys.end(), index.keyBefore(s.frame)) - keys.begin() - 1));
    }
    for (std::size_t i = 1; i < shared.samples.size(); ++i) {
      const auto change = changeOf(shared.samples[i].signature, shared.samples[i - 1].signature);
      // What differs at a key frame from the one before came or went in the group between.
      if (*std::max_element(change.begin(), change.end()) > kFaintestChange && groupOfSample[i - 1] < groups) {
        flagged[groupOfSample[i - 1]] = true;
      }
    }
    const std::vector<bool>& chosen = flagged;
    // Runs of chosen groups, cut to a few groups each so both threads share them.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t g = 0; g < groups; ++g) {
      if (!chosen[g]) continue;
      if (!runs.empty() && runs.back().second == g && runs.back().second - runs.back().first < 4) {
        runs.back().second = g + 1;
      } else {
        runs.push_back({g, g + 1});
      }
    }
    std::set<std::int64_t> taken;
    for (const Sample& s : shared.samples) taken.insert(s.frame);
    runTasks<DecoderSlot>(runs.size(), threads, report(0.3, 0.7), hooks.cancel,
                          [&](std::size_t r, DecoderSlot& slot) {
                            const std::size_t from = keys[runs[r].first];
                            const std::size_t to = runs[r].second < groups ? keys[runs[r].second] : video.size();
                            scanGroups(shared, slot, from, to, taken);
                          });
    if (shared.cancelled()) {
      outcome.cancelled = true;
      return outcome;
    }
    std::sort(shared.samples.begin(), shared.samples.end(),
              [](const Sample& a, const Sample& b) { return a.frame < b.frame; });
  } else {
    // Every sample could be a background one: one every kBackgroundStepMs.
    std::optional<std::int64_t> last;
    for (Sample& s : shared.samples) {
      if (!last || s.timeMs - *last >= kBackgroundStepMs || s.timeMs < *last) {
        s.background = true;
        last = s.timeMs;
      }
    }
  }
  shared.samples.erase(std::unique(shared.samples.begin(), shared.samples.end(),
                                   [](const Sample& a, const Sample& b) { return a.frame == b.frame; }),
                       shared.samples.end());
  if (shared.samples.empty()) {
    outcome.error = "no picture could be decoded";
    return outcome;
  }
  outcome.scan = RecordingScan{std::move(shared.samples)};
  return outcome;
}

}  // namespace norvik::motion
