/*
 * Plays the engine at one rate for a set number of seconds, beside busy loops that may be dropped
 * partway through, then measures the painted frames against when they were due. playSwitches times
 * the GUI thread with a 10 ms heartbeat and reads process CPU around TmbPlay, then builds
 * DueFrames from the channels' paint log for counts, lags, spread and recovery. countFileChanges
 * cuts each channel's log into files to find the switching groups' changes and what they cost. The
 * print functions only format a finished SwitchFigures.
 */
#include "tamblo/bench/switches.h"

#include <sys/resource.h>

#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>

#include "bench/bench_support.h"
#include "tamblo/bench/clips.h"

namespace enginebench {

namespace {

// Frames due this close to the end of a run may be painted after it: left out.
constexpr auto kTailMargin = 100ms;
// Passed to worstSpreadMs as the span over which the channels' median lags are compared.
constexpr auto kSpreadWindow = 1s;
// Recovery is judged on 1 s windows slid by 100 ms; the after-load figures also use 1 s steps.
constexpr auto kRecoveryWindow = 1s;
constexpr auto kRecoveryStep = 100ms;

// Clamped to zero, so a time already passed pumps nothing instead of being given a negative
// duration.
void pumpTill(Clock::time_point t) {
  bench::pumpFor(std::max<Clock::duration>(t - Clock::now(), Clock::duration::zero()));
}

// A channel's paints cut into files: a file ends where the frame number goes back.
struct FileRun {
  std::vector<Paint> paints;  // new pictures only (a repaint of the same picture left out)
};

// A new run starts on the first paint and whenever the frame number falls below the last one kept;
// paints outside the window or repeating the last frame are skipped without updating last. Frames
// 10, 11, 11, 12, 0, 1 give runs {10, 11, 12} and {0, 1}.
std::vector<FileRun> fileRuns(const std::vector<Paint>& log, Clock::time_point from,
                              Clock::time_point to) {
  std::vector<FileRun> runs;
  std::int64_t last = -1;
  for (const Paint& p : log) {
    if (p.at < from || p.at > to || p.frame == last) continue;
    if (runs.empty() || p.frame < last) runs.emplace_back();
    runs.back().paints.push_back(p);
    last = p.frame;
  }
  return runs;
}

// Only the later paint of each pair must lie inside the window; 5 followed by 8 adds 2 missing
// frames.
long missingInside(const FileRun& run, Clock::time_point from, Clock::time_point to) {
  long missing = 0;
  for (std::size_t i = 1; i < run.paints.size(); ++i) {
    if (run.paints[i].at < from || run.paints[i].at > to) continue;
    missing += std::max<std::int64_t>(0, run.paints[i].frame - run.paints[i - 1].frame - 1);
  }
  return missing;
}

// A pair counts if it overlaps the window at all: later paint not before from, earlier not after
// to.
double worstInterval(const FileRun& run, Clock::time_point from, Clock::time_point to) {
  double worst = 0;
  for (std::size_t i = 1; i < run.paints.size(); ++i) {
    if (run.paints[i].at < from || run.paints[i - 1].at > to) continue;
    worst = std::max(worst, ms(run.paints[i].at - run.paints[i - 1].at));
  }
  return worst;
}

// Each change: the switching channels' old file end and new file start, then what the others
// painted from the earliest old end to the latest new start (and a second after).
void countFileChanges(const std::vector<std::vector<Paint>>& paints, Clock::time_point from,
                      Clock::time_point end, SwitchFigures& f) {
  // Channels beyond paints.size() keep an empty run list and add nothing.
  std::array<std::vector<FileRun>, kChannels> runs;
  for (std::size_t ch = 0; ch < runs.size() && ch < paints.size(); ++ch) {
    runs[ch] = fileRuns(paints[ch], from, end);
    for (const FileRun& run : runs[ch]) f.dropped += missingInside(run, from, end);
  }
  // Two groups of kSwitchGroup channels, starting at channels 0 and kSwitchGroup. The change count
  // comes from the group's first channel; change k pairs runs k-1 and k in each channel that has
  // that many.
  for (int group = 0; group < 2; ++group) {
    const int first = group * kSwitchGroup;
    const std::size_t changes = runs[static_cast<std::size_t>(first)].size();
    for (std::size_t k = 1; k < changes; ++k) {
      Clock::time_point windowFrom = Clock::time_point::max();
      Clock::time_point windowTo = Clock::time_point::min();
      for (int ch = first; ch < first + kSwitchGroup; ++ch) {
        const auto& r = runs[static_cast<std::size_t>(ch)];
        if (k >= r.size()) continue;
        const FileRun& before = r[k - 1];
        const FileRun& after = r[k];
        ++f.changes;
        // Frames of the old file never painted, taking kSwitchFileFrames per file: with 100 frames
        // and 95 the last painted, 4 are lost.
        f.switcherCut += kSwitchFileFrames - 1 - before.paints.back().frame;
        // The new file's first painted frame number is how many frames at its start were skipped;
        // starting at 0 loses none.
        f.switcherSkipped += after.paints.front().frame;
        f.switcherFreezeMs =
            std::max(f.switcherFreezeMs, ms(after.paints.front().at - before.paints.back().at));
        windowFrom = std::min(windowFrom, before.paints.back().at);
        windowTo = std::max(windowTo, after.paints.front().at);
      }
      // No channel in the group had a k-th change, so the window stayed inverted.
      if (windowFrom > windowTo) continue;
      // Widened to half a second before the earliest old end and a second after the latest new
      // start.
      windowFrom -= 500ms;
      windowTo += 1s;
      for (int ch = 0; ch < kChannels; ++ch) {
        const bool switching = ch >= first && ch < first + kSwitchGroup;
        for (const FileRun& run : runs[static_cast<std::size_t>(ch)]) {
          if (switching) {
            f.switcherDropped += missingInside(run, windowFrom, windowTo);
            continue;
          }
          f.othersDropped += missingInside(run, windowFrom, windowTo);
          f.othersFreezeMs = std::max(f.othersFreezeMs, worstInterval(run, windowFrom, windowTo));
        }
      }
    }
  }
}

// Taken by value so sorting leaves the caller's vector alone. With 10 lags the median is index 5
// and the 99 % figure index 9; scaling the worst by the rate gives it in media time.
void printLags(const char* what, std::vector<double> lags, double rate) {
  if (lags.empty()) return;
  std::sort(lags.begin(), lags.end());
  std::printf("  %s: median %.1f ms, 99%% %.1f ms, worst %.1f ms (wall clock)", what,
              lags[lags.size() / 2], lags[lags.size() * 99 / 100], lags.back());
  if (rate != 1.0) std::printf("; worst %.1f ms of media time", lags.back() * rate);
  std::printf("\n");
}

void printDue(const char* what, const DueFrames::Count& c, double seconds) {
  std::printf(
      "  %s (%.1f s): %ld frames due, %ld painted (%.1f %%), %ld within %.0f ms of their time "
      "(%.1f %%)\n",
      what, seconds, c.due, c.painted, 100.0 * c.paintedShare(), c.onTime, kOnTimeMs,
      100.0 * c.onTimeShare());
}

}  // namespace

std::optional<double> SwitchFigures::worstLagMs() const {
  if (lagsMs.empty()) return std::nullopt;
  return *std::max_element(lagsMs.begin(), lagsMs.end());
}

SwitchFigures playSwitches(const EngineSession& session, const Schedule& schedule, int seconds,
                           double rate, std::optional<norvik::test::BusyLoops>& loops,
                           std::optional<Clock::duration> endLoadAfter) {
  SwitchFigures f;
  f.rate = rate;
  f.seconds = seconds;
  // loops may be empty, which counts as no busy programs.
  const int busy = loops ? loops->count() : 0;
  if (busy == 0) {
    f.loadNote = "no other programs";
  } else {
    f.loadNote = std::to_string(busy) + " busy programs";
    if (endLoadAfter) {
      char note[64];
      std::snprintf(note, sizeof note, " for the first %.1f s, then none",
                    secondsOf(*endLoadAfter));
      f.loadNote += note;
    }
  }
  TmbSetPlayRate(rate);
  TmbShowFrame(systemTime(session.begin));
  // Prepared range covers the run plus 5 s at the play rate, cut at the session end: 30 s at rate
  // 2 prepares 70 s past begin.
  TmbPreparePlay(systemTime(session.begin),
                 systemTime(std::min(session.end, session.begin + static_cast<std::int64_t>(
                                                                      (seconds + 5) * rate))));
  bench::pumpFor(300ms);
  // Cleared after the warm-up pump so pictures shown by TmbShowFrame and preparation are not
  // counted.
  paintLog().clear();
  Clock::time_point beat = Clock::now();
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  // Each tick records the gap since the previous one; the longest is reported as the GUI thread's
  // worst stall.
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    f.guiStallMs = std::max(f.guiStallMs, ms(now - beat));
    beat = now;
  });
  const double cpu0 = bench::cpuSeconds(RUSAGE_SELF);
  const CpuShare share;
  const Clock::time_point start = Clock::now();
  TmbPlay();
  // beat is reset after TmbPlay returns, so the call's own time lands in playCallMs rather than
  // guiStallMs.
  f.playCallMs = ms(Clock::now() - start);
  beat = Clock::now();
  heartbeat.start(10);
  std::optional<Clock::time_point> loadEnd;
  // Destroying the loops ends the load; loadEnd marks where recovery is measured from.
  if (endLoadAfter && loops) {
    pumpTill(start + *endLoadAfter);
    loops.reset();
    loadEnd = Clock::now();
  }
  pumpTill(start + std::chrono::seconds(seconds));
  heartbeat.stop();
  const Clock::time_point end = Clock::now();
  f.cpuSeconds = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
  f.wallSeconds = secondsOf(end - start);
  f.machineBusy = share.machine();
  f.cpuShare = share.text();
  f.load = bench::loadAverage();
  // Stopped only after the CPU and wall figures are read, so stopping costs nothing in them.
  TmbStop();
  bench::pumpFor(100ms);

  const std::vector<std::vector<Paint>> paints = channelPaints();
  const DueFrames due(schedule, PlayClock{start, session.begin, rate}, paints, end);
  const Clock::time_point from = start + kStartupIgnored;
  const Clock::time_point to = end - kTailMargin;
  // When the load was dropped, the main figures cover only the loaded part of the run.
  const Clock::time_point measuredTo = loadEnd ? std::min(*loadEnd, to) : to;
  f.pictures = due.pictures();
  f.measured = due.count(from, measuredTo);
  f.measuredSeconds = secondsOf(measuredTo - from);
  f.lagsMs = due.lagsMs(from, measuredTo);
  f.spreadMs = due.worstSpreadMs(from, measuredTo, kSpreadWindow);
  f.medianLagsMs = due.medianLagsMs(from, measuredTo);
  if (loadEnd) {
    f.recovery = due.recovery(*loadEnd, to, kRecoveryWindow, kRecoveryStep, kRecoveredShare);
    f.afterLoad = due.count(*loadEnd, to);
    f.afterLoadSeconds = secondsOf(to - *loadEnd);
    // Only whole 1 s windows up to to are listed; a shorter tail is left out.
    for (Clock::time_point t = *loadEnd; t + kRecoveryWindow <= to; t += kRecoveryWindow) {
      f.afterLoadBySecond.push_back(due.count(t, t + kRecoveryWindow));
    }
  }
  // File changes are cut from the whole run after the startup skip, up to end rather than to.
  countFileChanges(paints, from, end, f);
  return f;
}

void printSwitches(const SwitchFigures& f) {
  std::printf("  beside %s; the first %lld s left out; %s; load %s\n", f.loadNote.c_str(),
              static_cast<long long>(kStartupIgnored.count()), f.cpuShare.c_str(), f.load.c_str());
  // The heading says "while loaded" exactly when a recovery was measured.
  printDue(f.recovery ? "while loaded" : "frames due", f.measured, f.measuredSeconds);
  printLags("lag of the painted ones", f.lagsMs, f.rate);
  std::printf("  (due times count from the TmbPlay call, which took %.1f ms)\n", f.playCallMs);
  if (!f.medianLagsMs.empty()) {
    std::printf("  each channel's median lag, ms:");
    for (double lag : f.medianLagsMs) std::printf(" %.0f", lag);
    std::printf("\n");
  }
  if (f.spreadMs) {
    std::printf("  channels apart: worst 1 s spread of their median lags %.1f ms (%.2f frames)\n",
                *f.spreadMs, *f.spreadMs / kFrameMs);
  }
  if (f.recovery) {
    printDue("after the load ended", f.afterLoad, f.afterLoadSeconds);
    std::printf("  second by second from the load's end, %% on time / painted:");
    for (const DueFrames::Count& c : f.afterLoadBySecond) {
      std::printf(" %.0f/%.0f", 100.0 * c.onTimeShare(), 100.0 * c.paintedShare());
    }
    std::printf("\n");
    // after is empty when no window sequence reached kRecoveredShare before the run ended.
    if (f.recovery->after) {
      std::printf(
          "  back on time (every 1 s window >= %.0f %% within %.0f ms) %.1f s after the "
          "load ended (%d windows watched)\n",
          100 * kRecoveredShare, kOnTimeMs, secondsOf(*f.recovery->after), f.recovery->windows);
    } else {
      std::printf("  NOT back on time by the end of the run (%d windows watched)\n",
                  f.recovery->windows);
    }
  }
  std::printf("  file changes seen                         %6d\n", f.changes);
  std::printf("  switching: old file's last frames lost    %6ld frames\n", f.switcherCut);
  std::printf("  switching: new file's first frames lost   %6ld frames\n", f.switcherSkipped);
  std::printf("  switching: frames dropped around change   %6ld frames\n", f.switcherDropped);
  std::printf("  switching: freeze at the change (worst)   %8.1f ms\n", f.switcherFreezeMs);
  std::printf("  others: frames dropped around a change    %6ld frames\n", f.othersDropped);
  std::printf("  others: longest picture interval there    %8.1f ms (40 ms is one frame)\n",
              f.othersFreezeMs);
  std::printf(
      "  whole run: %ld pictures painted, %ld frames dropped inside files; process CPU "
      "%.0f %% of one core; GUI thread worst gap of a 10 ms timer %.1f ms\n",
      f.pictures, f.dropped, 100.0 * f.cpuSeconds / f.wallSeconds, f.guiStallMs);
  std::fflush(stdout);
}

void printFastPlay(const SwitchFigures& f) {
  std::printf("  beside %s; the first %lld s left out; %s; load %s\n", f.loadNote.c_str(),
              static_cast<long long>(kStartupIgnored.count()), f.cpuShare.c_str(), f.load.c_str());
  printDue("frames due", f.measured, f.measuredSeconds);
  printLags("lag of the painted ones", f.lagsMs, f.rate);
  std::printf(
      "  whole run: %ld pictures painted (%.0f/s); process CPU %.2f s = %.0f %% of one "
      "core, %.3f ms per picture painted; GUI thread worst gap %.1f ms\n",
      f.pictures, static_cast<double>(f.pictures) / f.wallSeconds, f.cpuSeconds,
      100.0 * f.cpuSeconds / f.wallSeconds, f.cpuPerPictureMs(), f.guiStallMs);
  std::fflush(stdout);
}

}  // namespace enginebench
