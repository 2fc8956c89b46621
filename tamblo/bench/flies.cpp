#include "tamblo/bench/flies.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "bench/bench_support.h"
#include "tamblo/bench/clips.h"
#include "tamblo/engine.h"
#include "tamblo/single_view.h"

namespace enginebench {

using tamblo::PlaybackEngine;

namespace {

// After a fly, the engine is left to finish what the fly started (decoding ahead of the
// paused pictures) before the reference decode runs, so the two do not compete: until the
// process used at most a tenth of a processor in each of two windows, within a bound. (A
// window outlasts the engine's pause before it decodes ahead after a fly.)
constexpr auto kSettleWindow = 100ms;
constexpr int kSettledWindows = 2;
constexpr double kSettledShare = 0.1;
constexpr auto kSettleLimit = 3s;

struct Holder {
  int channel = 0;  // 1-based
  int file = 0;
  std::int64_t frame = 0;
};

// The channels whose files hold `t` (a span holds its begin and its end), lowest file first.
std::vector<Holder> holdersOf(const Schedule& schedule, std::int64_t t) {
  std::vector<Holder> holders;
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto& files = schedule[static_cast<std::size_t>(ch)];
    for (int k = 0; k < static_cast<int>(files.size()); ++k) {
      const Recording& r = files[static_cast<std::size_t>(k)];
      if (r.begin <= t && t <= r.end()) {
        // The engine clamps a time at the very end of a file to its last frame.
        holders.push_back({ch + 1, k, std::min((t - r.begin) * kFps, r.frames() - 1)});
        break;
      }
    }
  }
  return holders;
}

int openIndexOf(int channel) {
  // Each call takes the engine lock itself: the view first, then its index.
  const tamblo::ChannelView* view = PlaybackEngine::instance().channel(channel);
  if (view == nullptr) return -1;
  return PlaybackEngine::instance().openIndexOf(view);
}

// A time inside the switch schedule's range, away from every file boundary (files change
// at whole tens of seconds).
std::int64_t flyTarget(std::mt19937& rng, const EngineSession& session) {
  const int tens = static_cast<int>((session.end - session.begin) / 10) - 1;
  std::uniform_int_distribution<int> pickTen(0, std::max(tens - 1, 0));
  std::uniform_int_distribution<int> pickOffset(2, 8);
  return session.begin + 10 * pickTen(rng) + pickOffset(rng);
}

double residentMegabytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0;
  long resident = 0;
  in >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void settle() {
  const Clock::time_point until = Clock::now() + kSettleLimit;
  const double window = std::chrono::duration<double>(kSettleWindow).count();
  int quiet = 0;
  while (quiet < kSettledWindows && Clock::now() < until) {
    const double before = bench::cpuSeconds(RUSAGE_SELF);
    bench::pumpFor(kSettleWindow);
    quiet = bench::cpuSeconds(RUSAGE_SELF) - before <= kSettledShare * window ? quiet + 1 : 0;
  }
}

}  // namespace

FlyTiming timeFly(const Schedule& schedule, std::int64_t t) {
  FlyTiming timing;
  const std::vector<Holder> holders = holdersOf(schedule, t);
  std::vector<int> before;
  for (const Holder& h : holders) before.push_back(openIndexOf(h.channel));
  const Clock::time_point start = Clock::now();
  TmbFly(systemTime(t));
  timing.callMs = ms(Clock::now() - start);
  const bool arrived = pumpUntil([&] {
    for (const Holder& h : holders) {
      if (!paintLog().painted(surfaceOf(h.channel), h.frame, start)) return false;
    }
    return true;
  });
  if (arrived) {
    Clock::time_point last = start;
    for (const Holder& h : holders) {
      last = std::max(last, *paintLog().painted(surfaceOf(h.channel), h.frame, start));
    }
    timing.flyMs = ms(last - start);
  }
  timing.held = static_cast<int>(holders.size());
  for (std::size_t k = 0; k < holders.size(); ++k) {
    if (openIndexOf(holders[k].channel) != before[k]) ++timing.rebuilt;
  }
  return timing;
}

FlyFigures flyAndDecode(const EngineSession& session, const Schedule& schedule,
                        ReferenceDecoder& decoder) {
  FlyFigures f;
  const CpuShare share;
  std::mt19937 rng(kFlySeed);
  for (int i = 0; i < kFlies; ++i) {
    const std::int64_t t = flyTarget(rng, session);
    FlyTiming timing = timeFly(schedule, t);
    if (timing.flyMs < 0) ++f.hung;
    settle();
    std::vector<DecodeTarget> targets;
    for (const Holder& h : holdersOf(schedule, t)) {
      const Recording& rec =
          schedule[static_cast<std::size_t>(h.channel - 1)][static_cast<std::size_t>(h.file)];
      targets.push_back({rec.clip, h.frame});
    }
    const std::optional<double> baseline = decoder.decode(targets, kBaselineThreads);
    timing.baselineMs = baseline.value_or(-1.0);
    timing.baselinePackets = decoder.sentPackets();
    f.flies.push_back(timing);
  }
  f.load = bench::loadAverage();
  f.machineBusy = share.machine();
  f.cpuShare = share.text();
  return f;
}

void printFlies(const FlyFigures& f) {
  std::printf("  fly  held rebuilt   fly ms  call ms  reference decode ms (packets)\n");
  for (std::size_t i = 0; i < f.flies.size(); ++i) {
    const FlyTiming& t = f.flies[i];
    std::printf("  %3zu  %4d %7d %8.1f %8.1f %8.1f (%ld)\n", i + 1, t.held, t.rebuilt, t.flyMs,
                t.callMs, t.baselineMs, t.baselinePackets);
  }
  std::printf("  %s; load %s%s\n", f.cpuShare.c_str(), f.load.c_str(),
              f.hung ? " [some flies hit the hang guard]" : "");
  std::fflush(stdout);
}

namespace {
constexpr int kMemoryFlies = 4;
constexpr auto kMemorySettle = 700ms;
}  // namespace

MemoryFigures flyWhilePaused(const EngineSession& session, const Schedule& schedule) {
  MemoryFigures f;
  TmbSetPlayRate(1.0);
  TmbShowFrame(systemTime(session.begin));
  TmbPreparePlay(systemTime(session.begin), systemTime(session.end));
  TmbPlay();
  bench::pumpFor(2s);
  TmbPause();
  bench::pumpFor(kMemorySettle);
  f.paused = residentMegabytes();
  // Each fly into other files of every channel: 20 s apart, away from the boundaries.
  for (int i = 0; i < kMemoryFlies; ++i) {
    const std::int64_t t = session.begin + 25 + 20 * ((i * 3) % 5);
    timeFly(schedule, t);
    bench::pumpFor(kMemorySettle);
    f.afterFly.push_back(residentMegabytes());
  }
  TmbStop();
  bench::pumpFor(200ms);
  return f;
}

namespace {
constexpr int kPrevSteps = 30;
constexpr std::int64_t kPrevFrom = 137;  // inside the third group of 50
}  // namespace

std::optional<PrevFigures> stepBack(Owner& owner, const std::string& clip) {
  const QPoint origin = owner.mapToGlobal(QPoint(0, 0));
  const RECT engineRect{origin.x(), origin.y(), origin.x() + owner.width(),
                        origin.y() + owner.height()};
  if (TmbBegin(owner.handle(), engineRect, 1) != 0) return std::nullopt;
  // A client area of exactly 704 x 576 inside the 1-pixel border: no scaling.
  TmbOpen(1, RECT{0, 0, kClipWidth + 2 * kBorder, kClipHeight + 2 * kBorder});
  tamblo::SingleView* view = PlaybackEngine::instance().singleView();
  if (view == nullptr) return std::nullopt;
  paintLog().watch(view->surface());
  if (TmbAddFile(1, clip.c_str(), systemTime(kScheduleStart)) != 1) return std::nullopt;
  TmbPreparePlay(systemTime(kScheduleStart), systemTime(kScheduleStart + kClipLengthsSeconds[0]));
  TmbShowFrame(systemTime(kScheduleStart));
  Clock::time_point start = Clock::now();
  TmbFly1CH(kPrevFrom);
  if (!pumpUntil([&] { return paintLog().painted(view->surface(), kPrevFrom, start).has_value(); }))
    return std::nullopt;
  bench::pumpFor(200ms);
  PrevFigures f;
  for (int i = 1; i <= kPrevSteps; ++i) {
    const std::int64_t want = kPrevFrom - i;
    start = Clock::now();
    TmbPrev();
    f.callMs.push_back(ms(Clock::now() - start));
    if (!pumpUntil([&] { return paintLog().painted(view->surface(), want, start).has_value(); })) {
      f.stepMs.push_back(-1);
      continue;
    }
    f.stepMs.push_back(ms(*paintLog().painted(view->surface(), want, start) - start));
    bench::pumpFor(20ms);
  }
  TmbEnd();
  bench::pumpFor(100ms);
  return f;
}

}  // namespace enginebench
