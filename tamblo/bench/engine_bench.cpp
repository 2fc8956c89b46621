// Figures of the playback engine, every picture counted when its surface paints it. The play,
// file change and fly runs are made twice: quiet, and beside two busy programs at normal
// priority competing for the processors (--load picks one); the figures table sets the two
// side by side, with the whole machine's processor use during each run.
//  1. The seeded schedule (files with gaps) at rates 1 and 4 through the exports beside bare
//     media graphs chained file after file: process CPU, per recording second played.
//  2. 16 channels of D1 on the file change schedule at rate 1: the share of due frames painted
//     within 40 ms of their time by the wall clock (a frame never painted counts against it),
//     how far apart the channels drift, what the file changes of 8 channels in the same
//     second cost; busy, the programs end midway and the time until the pictures are back
//     on time is measured.
//     At rate 4: process CPU per picture painted beside the ffmpeg tool decoding the same
//     clips single-threaded under the same load, the worst lag in media time.
//  3. Memory after repeated flies while paused (quiet only).
//  4. Flies of the 16 channels until every one painted the exact frame of the time, beside
//     libavcodec decoding just the reference pictures those frames need, on both processors.
//  5. Steps back in the single view (quiet only).
// D1 H.264 main profile with B-frames, as recorders write. Never fails on a time; fails when
// a figure had nothing to measure (no picture painted, no frame decoded by a baseline).
#include <QApplication>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tamblo/bench/clips.h"
#include "tamblo/bench/decode_baselines.h"
#include "tamblo/bench/engine_session.h"
#include "tamblo/bench/flies.h"
#include "tamblo/bench/plays.h"
#include "tamblo/bench/switches.h"
#include "tests/support/busy_loops.h"

namespace {

using namespace enginebench;
using norvik::test::BusyLoops;

// Wall seconds of each play run unless --seconds sets 1 to 600.
constexpr int kDefaultSeconds = 60;
constexpr int kSwitchDefaultSeconds = 45;  // four change moments
constexpr double kFastRate = 4.0;
// Wall seconds of the rate 4 file change run, 80 media seconds at that rate.
constexpr int kFastSeconds = 20;
// Busy at rate 1, the programs compete for this share of the run; the rest shows the recovery.
constexpr double kLoadedShare = 0.6;
constexpr int kToolRepeats = 2;  // each clip decoded this many times by the ffmpeg tool

// One rate's play run: the bare graphs and the engine measured on the same schedule for the same
// wall time.
struct RatePlays {
  double rate = 1.0;
  PlayFigures graphs;
  PlayFigures engine;
};

// What one load condition measured.
struct LoadFigures {
  // Each figure stays empty when --only or --load skipped its run, and the table then shows a
  // dash.
  std::vector<RatePlays> plays;
  std::optional<SwitchFigures> rate1;
  std::optional<SwitchFigures> rate4;
  std::optional<ToolDecode> tool;
  std::optional<FlyFigures> fly;
};

// The defaults run every part under both loads.
struct Options {
  int seconds = kDefaultSeconds;
  int switchSeconds = kSwitchDefaultSeconds;
  std::string only;
  std::vector<Load> loads{Load::kQuiet, Load::kBusy};

  // With no --only every part runs; otherwise only the named one does.
  bool runs(const char* name) const { return only.empty() || only == name; }
  // True when the quiet pass is among the loads: parse leaves only {quiet, busy}, {quiet} or
  // {busy}, so quiet, when present, is first.
  bool quiet() const { return loads.front() == Load::kQuiet; }
};

// Prints the usage text and gives 2, the exit status main returns for bad arguments.
int usage() {
  std::fprintf(stderr,
               "usage: engine_bench [--seconds N] [--switch-seconds N] "
               "[--only play|switch|memory|fly|prev] [--load quiet|busy|both]\n"
               "  --seconds N         wall seconds of each play run, 1 to 600 (default %d)\n"
               "  --switch-seconds N  wall seconds of the file change run at rate 1, 12 to 110 "
               "(default %d)\n"
               "  --only NAME         runs one of them alone, to profile it\n"
               "  --load WHICH        quiet, beside %d busy programs, or both (default); memory\n"
               "                      and prev run in the quiet pass only\n",
               kDefaultSeconds, kSwitchDefaultSeconds, kBusyPrograms);
  return 2;
}

// An unknown flag, a flag without its value or a value out of range rejects the whole command
// line; atoi gives 0 for a value that is not a number, which both ranges reject.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    // A flag in last position has no value and falls through to the rejecting else.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
      o.seconds = std::atoi(argv[++i]);
      if (o.seconds < 1 || o.seconds > 600) return std::nullopt;
    } else if (std::strcmp(argv[i], "--switch-seconds") == 0 && hasValue) {
      o.switchSeconds = std::atoi(argv[++i]);
      if (o.switchSeconds < 12 || o.switchSeconds > 110) return std::nullopt;
    } else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
      o.only = argv[++i];
      if (o.only != "play" && o.only != "switch" && o.only != "memory" && o.only != "fly" &&
          o.only != "prev") {
        return std::nullopt;
      }
    } else if (std::strcmp(argv[i], "--load") == 0 && hasValue) {
      const std::string load = argv[++i];
      if (load == "quiet") {
        o.loads = {Load::kQuiet};
      } else if (load == "busy") {
        o.loads = {Load::kBusy};
      } else if (load != "both") {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  // Memory and steps back are measured quiet only: alone beside busy programs, nothing runs.
  if (!o.quiet() && (o.only == "memory" || o.only == "prev")) return std::nullopt;
  return o;
}

// The busy programs of a run under `load` (none when quiet).
void startLoad(Load load, std::optional<BusyLoops>& loops) {
  if (load != Load::kBusy) return;
  loops.emplace(kBusyPrograms);
  // A short count does not stop the run: nothingToMeasure records it, and main turns the records
  // into exit status 1 after the table.
  if (loops->count() != kBusyPrograms) {
    nothingToMeasure("the busy programs did not all start");
  }
}

std::string describe(Load load) {
  return load == Load::kQuiet
             ? "quiet"
             : "busy: " + std::to_string(kBusyPrograms) + " busy programs at normal priority";
}

// --- 1. the seeded schedule, engine beside bare graphs ---

std::optional<std::vector<RatePlays>> playBoth(Owner& owner, GraphWall& wall,
                                               const EngineSession& session,
                                               const Schedule& schedule, Load load, int seconds) {
  // Runs rate 1 and then rate 4 under one load, each with the bare graphs in their window first
  // and the engine in the owner window second. An unexposed graph window stops the bench, while
  // zero pictures or zero media seconds only records a figure with nothing measured.
  std::vector<RatePlays> plays;
  std::optional<BusyLoops> loops;
  // The busy programs, if any, are started once and cover both rates.
  startLoad(load, loops);
  for (double rate : {1.0, kFastRate}) {
    printRunHeader("1. rate " + std::to_string(static_cast<int>(rate)) + ", " +
                   std::to_string(kChannels) + " channels x " + std::to_string(kFilesPerChannel) +
                   " files of the seeded schedule, " + std::to_string(seconds) +
                   " s each, bare graphs then the engine, 217x147 surfaces (platform " +
                   QGuiApplication::platformName().toStdString() + "); " + describe(load));
    RatePlays p{rate, {}, {}};
    wall.view.move(0, 0);
    wall.view.show();
    if (!exposed(wall.view)) {
      std::fprintf(stderr, "engine_bench: the graph window was not shown\n");
      return std::nullopt;
    }
    // The graphs play while the owner window is hidden, and the engine plays after the graph
    // window is hidden, so the two never paint at the same time.
    p.graphs = playGraphsAlone(wall, schedule, rate, seconds);
    wall.view.hide();
    owner.show();
    exposed(owner);
    p.engine = playEngine(session, schedule, rate, seconds);
    owner.hide();
    printPlay("graphs alone", p.graphs);
    printPlay("engine", p.engine);
    std::fflush(stdout);
    const std::string what =
        "play at rate " + std::to_string(static_cast<int>(rate)) + ", " + nameOf(load);
    // Both pictures and media seconds must be positive, because the table divides the CPU by them.
    if (p.graphs.pictures <= 0 || p.graphs.mediaSeconds <= 0) {
      nothingToMeasure(what + ": the bare graphs painted nothing");
    }
    if (p.engine.pictures <= 0 || p.engine.mediaSeconds <= 0) {
      nothingToMeasure(what + ": the engine painted nothing");
    }
    plays.push_back(p);
  }
  return plays;
}

// --- 2. the file change schedule at rates 1 and 4 ---

void playSwitchSchedule(const EngineSession& session, const Schedule& switches, Load load,
                        int seconds, LoadFigures& figures) {
  // Rate 1 with an optional load that ends midway, then rate 4 under a load of its own, followed
  // by the ffmpeg tool on the same clips while that load still stands.
  const std::string name = nameOf(load);
  {
    // The rate 1 busy programs live only in this block; the rate 4 run starts its own.
    std::optional<BusyLoops> loops;
    startLoad(load, loops);
    std::optional<Clock::duration> endLoad;
    // Busy, the load is to end after kLoadedShare of the run: 45 s of wall gives an end at 27 s,
    // leaving 18 s in which to measure the recovery.
    if (loops) endLoad = wallOf(std::chrono::duration<double>(seconds * kLoadedShare));
    printRunHeader("2. rate 1, " + std::to_string(kChannels) + " channels of " +
                   std::to_string(kClipWidth) + "x" + std::to_string(kClipHeight) +
                   " H.264, 20 s files back to back, 8 channels changing file in the same "
                   "second every 10 s; " +
                   std::to_string(seconds) + " s, " + describe(load));
    const SwitchFigures f = playSwitches(session, switches, seconds, 1.0, loops, endLoad);
    printSwitches(f);
    if (f.measured.due == 0 || f.measured.painted == 0) {
      nothingToMeasure("rate 1, " + name + ": no due picture painted");
    }
    if (!f.spreadMs) nothingToMeasure("rate 1, " + name + ": no two channels painted together");
    // A recovery with no windows means no full window fitted after the load ended.
    if (f.recovery && f.recovery->windows == 0) {
      nothingToMeasure("rate 1, " + name + ": no time left after the load ended");
    }
    figures.rate1 = f;
  }
  std::optional<BusyLoops> loops;
  startLoad(load, loops);
  printRunHeader("2b. the same schedule at rate " + std::to_string(static_cast<int>(kFastRate)) +
                 " for " + std::to_string(kFastSeconds) +
                 " s, then the ffmpeg tool decoding its clips single-threaded; " + describe(load));
  // No load end at rate 4: the programs compete for the whole fast run.
  const SwitchFigures f = playSwitches(session, switches, kFastSeconds, kFastRate, loops, {});
  printFastPlay(f);
  if (f.pictures == 0 || f.measured.painted == 0) {
    nothingToMeasure("rate 4, " + name + ": no picture painted");
  }
  figures.rate4 = f;
  std::vector<std::string> clips;
  // Gathers each distinct clip path once, in first-seen order, so the tool decodes each listed
  // clip kToolRepeats times.
  for (const auto& channel : switches) {
    for (const Recording& r : channel) {
      if (std::find(clips.begin(), clips.end(), r.clip) == clips.end()) clips.push_back(r.clip);
    }
  }
  figures.tool = decodeWithTool(clips, kToolRepeats, kBaselineThreads);
  // Zero frames or zero CPU would make the per-frame figure meaningless, so `tool` is cleared and
  // the table shows a dash.
  if (!figures.tool || figures.tool->frames == 0 || figures.tool->cpuSeconds <= 0) {
    nothingToMeasure("rate 4, " + name + ": the ffmpeg tool decoded no frame");
    figures.tool.reset();
    return;
  }
  std::printf(
      "  ffmpeg -threads 1, %zu clips x %d, %d at a time: %ld frames decoded, CPU %.2f s "
      "= %.3f ms per frame; load %s\n",
      clips.size(), kToolRepeats, kBaselineThreads, figures.tool->frames, figures.tool->cpuSeconds,
      figures.tool->cpuPerFrameMs(), bench::loadAverage().c_str());
  std::fflush(stdout);
}

// --- 4. flies ---

void fly(const EngineSession& session, const Schedule& switches, Load load,
         ReferenceDecoder& decoder, LoadFigures& figures) {
  std::optional<BusyLoops> loops;
  startLoad(load, loops);
  printRunHeader("4. " + std::to_string(kFlies) + " flies to random times (seed " +
                 std::to_string(kFlySeed) +
                 "), 16 channels holding each, each until every channel painted the frame of "
                 "the time; then libavcodec decoding the reference pictures of the same frames, "
                 "one single-threaded decoder per channel on " +
                 std::to_string(kBaselineThreads) + " threads; " + describe(load));
  // Rate 1 and the session's time range are set before the flies start.
  TmbSetPlayRate(1.0);
  TmbPreparePlay(systemTime(session.begin), systemTime(session.end));
  FlyFigures f = flyAndDecode(session, switches, decoder);
  printFlies(f);
  const std::string name = nameOf(load);
  // The figure is empty only when every fly hung; some hung flies still leave timings.
  if (f.hung == static_cast<int>(f.flies.size())) {
    nothingToMeasure("flies, " + name + ": no fly painted its frames");
  }
  for (const FlyTiming& t : f.flies) {
    // One missed baseline target is enough to record the failure, and the break keeps it to one
    // entry.
    if (t.baselineMs < 0 || t.baselinePackets == 0) {
      nothingToMeasure("flies, " + name + ": the reference decode missed a target");
      break;
    }
  }
  figures.fly = std::move(f);
}

// --- the closing table ---

using Cell = std::optional<std::string>;

// Formats one double into a 64-byte buffer; snprintf cuts longer text.
std::string format(const char* f, double v) {
  char text[64];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

void row(const std::string& name, const Cell& quiet, const Cell& busy, const char* goal = "") {
  // Columns are name, quiet, busy and goal; a missing cell prints as a dash.
  std::printf("  %-52s %12s %12s  %s\n", name.c_str(), quiet.value_or("-").c_str(),
              busy.value_or("-").c_str(), goal);
}

// One cell per load from `get`, which gives nothing where the load has no figure.
template <typename Get>
void rowOf(const std::array<LoadFigures, 2>& figures, const std::string& name, Get get,
           const char* goal = "") {
  // Cells follow the array's order, which main fills by the numeric value of Load; the header row
  // labels them quiet, then busy.
  row(name, get(figures[0]), get(figures[1]), goal);
}

double median(std::vector<double> v) {
  // Negative values are dropped first, -1 comes back when none remain, and an even count takes the
  // upper middle: {1, 2, 3, 4} give 3.
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void printFigures(const std::array<LoadFigures, 2>& figures,
                  const std::optional<MemoryFigures>& memory,
                  const std::optional<PrevFigures>& prev) {
  std::printf(
      "\nfigures (process CPU by getrusage, X server not counted; pictures counted when "
      "painted; busy: %d busy programs at normal priority)\n",
      kBusyPrograms);
  row("", std::string("quiet"), std::string("busy"), "goal");
  // A row from each load's rate 1 file change figures, with a dash where that load did not run
  // them.
  auto rate1 = [&](const char* name, auto get, const char* goal) {
    rowOf(
        figures, name,
        [&](const LoadFigures& l) -> Cell { return l.rate1 ? get(*l.rate1) : std::nullopt; }, goal);
  };
  rate1(
      "rate 1, 16 ch: due pictures painted within 40 ms",
      [](const SwitchFigures& s) -> Cell {
        // onTimeShare divides by every due frame, so frames never painted count as late.
        return format("%.1f %%", 100.0 * s.measured.onTimeShare());
      },
      ">= 98% on time");
  rate1(
      "rate 1, 16 ch: channels apart (worst 1 s median lags)",
      [](const SwitchFigures& s) -> Cell {
        if (!s.spreadMs) return std::nullopt;
        // The spread in frames: 80 ms over a 40 ms frame prints 2.00 fr.
        return format("%.2f fr", *s.spreadMs / kFrameMs);
      },
      "within 1 frame");
  rate1(
      "rate 1, 16 ch: back on time after the load ends",
      [](const SwitchFigures& s) -> Cell {
        if (!s.recovery) return std::nullopt;
        // The pictures were not back on time by the last window, so the cell shows more than the
        // seconds that followed the load.
        if (!s.recovery->after) return format("> %.1f s", s.afterLoadSeconds);
        return format("%.1f s", secondsOf(*s.recovery->after));
      },
      "within 2 s");
  rate1(
      "rate 1: processors busy, whole machine",
      [](const SwitchFigures& s) -> Cell { return format("%.2f", s.machineBusy); }, "");
  rate1(
      "file changes: frames dropped, other channels",
      [](const SwitchFigures& s) -> Cell { return format("%.0f", double(s.othersDropped)); }, "0");
  rate1(
      "file changes: frames of a file never painted",
      [](const SwitchFigures& s) -> Cell {
        // Cut, skipped and dropped frames of switching files are summed into one count.
        return format("%.0f", double(s.switcherCut + s.switcherSkipped + s.switcherDropped));
      },
      "0");
  rate1(
      "file changes: worst freeze, switching channel",
      [](const SwitchFigures& s) -> Cell { return format("%.1f ms", s.switcherFreezeMs); }, "");
  rate1(
      "file changes: worst picture gap, other channel",
      [](const SwitchFigures& s) -> Cell { return format("%.1f ms", s.othersFreezeMs); }, "");
  rate1(
      "file changes: worst GUI thread gap",
      [](const SwitchFigures& s) -> Cell { return format("%.1f ms", s.guiStallMs); }, "");
  rowOf(figures, "rate 4, 16 ch: process CPU per picture painted",
        [](const LoadFigures& l) -> Cell {
          // No pictures leaves the per-picture CPU undefined, so the cell stays empty.
          if (!l.rate4 || l.rate4->pictures == 0) return std::nullopt;
          return format("%.3f ms", l.rate4->cpuPerPictureMs());
        });
  rowOf(figures, "rate 4: ffmpeg -threads 1, CPU per frame decoded",
        [](const LoadFigures& l) -> Cell {
          if (!l.tool) return std::nullopt;
          return format("%.3f ms", l.tool->cpuPerFrameMs());
        });
  rowOf(
      figures, "rate 4: engine / ffmpeg, CPU per picture",
      [](const LoadFigures& l) -> Cell {
        if (!l.rate4 || !l.tool || l.rate4->pictures == 0) return std::nullopt;
        // Engine CPU per picture over the tool's CPU per frame: 0.650 ms against 0.500 ms prints
        // 1.30x.
        return format("%.2fx", l.rate4->cpuPerPictureMs() / l.tool->cpuPerFrameMs());
      },
      "<= 1.3x");
  rowOf(
      figures, "rate 4: worst lag of a painted picture, media time",
      [](const LoadFigures& l) -> Cell {
        if (!l.rate4 || !l.rate4->worstLagMs()) return std::nullopt;
        // The worst lag is wall time, so multiplying by the rate gives media time: 60 ms at rate 4
        // is 240 ms.
        return format("%.0f ms", *l.rate4->worstLagMs() * l.rate4->rate);
      },
      "<= 300 ms");
  rowOf(figures, "rate 4: due pictures painted", [](const LoadFigures& l) -> Cell {
    if (!l.rate4) return std::nullopt;
    return format("%.1f %%", 100.0 * l.rate4->measured.paintedShare());
  });
  rowOf(figures, "rate 4: processors busy, whole machine", [](const LoadFigures& l) -> Cell {
    if (!l.rate4) return std::nullopt;
    return format("%.2f", l.rate4->machineBusy);
  });

  // The flies: until painted, beside the reference decode of the same frames.
  auto flySummary = [](const LoadFigures& l, bool baseline) -> std::optional<bench::Summary> {
    // Summarises either the flies' own times or their baselines; empty when every value failed.
    if (!l.fly) return std::nullopt;
    std::vector<double> times;
    for (const FlyTiming& t : l.fly->flies) times.push_back(baseline ? t.baselineMs : t.flyMs);
    const bench::Summary s = bench::summarise(times);
    if (s.failed == static_cast<int>(times.size())) return std::nullopt;
    return s;
  };
  auto flyRow = [&](const char* name, bool baseline, bool worst, const char* goal = "") {
    rowOf(
        figures, name,
        [&](const LoadFigures& l) -> Cell {
          const auto s = flySummary(l, baseline);
          if (!s) return std::nullopt;
          return format("%.1f ms", worst ? s->worst : s->mean);
        },
        goal);
  };
  flyRow("fly until painted: mean", false, false);
  flyRow("fly until painted: worst", false, true, "worst < 40 ms");
  flyRow("reference pictures decoded alone: mean", true, false);
  flyRow("reference pictures decoded alone: worst", true, true);
  rowOf(
      figures, "fly / reference decode, means",
      [&](const LoadFigures& l) -> Cell {
        const auto flies = flySummary(l, false);
        const auto base = flySummary(l, true);
        // The ratio needs both summaries and a positive baseline mean.
        if (!flies || !base || base->mean <= 0) return std::nullopt;
        return format("%.2fx", flies->mean / base->mean);
      },
      "<= 1.2x");
  auto callRow = [&](const char* name, bool worst) {
    // Call times are summarised without the all-failed check the fly rows use.
    rowOf(figures, name, [&](const LoadFigures& l) -> Cell {
      if (!l.fly) return std::nullopt;
      std::vector<double> calls;
      for (const FlyTiming& t : l.fly->flies) calls.push_back(t.callMs);
      const bench::Summary s = bench::summarise(calls);
      return format("%.1f ms", worst ? s.worst : s.mean);
    });
  };
  callRow("TmbFly call (GUI thread held): mean", false);
  callRow("TmbFly call (GUI thread held): worst", true);
  rowOf(figures, "flies: processors busy, whole machine", [](const LoadFigures& l) -> Cell {
    if (!l.fly) return std::nullopt;
    return format("%.2f", l.fly->machineBusy);
  });

  // The seeded schedule: the engine's CPU against bare graphs doing the same.
  for (std::size_t r = 0; r < 2; ++r) {
    // plays[0] is rate 1 and plays[1] rate 4, the order in which playBoth runs them; a load
    // without plays gives a dash.
    auto play = [&](const LoadFigures& l) -> const RatePlays* {
      return r < l.plays.size() ? &l.plays[r] : nullptr;
    };
    const std::string rate = "rate " + std::to_string(r == 0 ? 1 : static_cast<int>(kFastRate));
    rowOf(
        figures, rate + ", with gaps: engine / graphs, process CPU",
        [&](const LoadFigures& l) -> Cell {
          const RatePlays* p = play(l);
          // Without positive graph CPU there is no ratio.
          if (p == nullptr || p->graphs.cpu <= 0) return std::nullopt;
          return format("%.2fx", p->engine.cpu / p->graphs.cpu);
        },
        "<= 1.1x");
    rowOf(
        figures, rate + ", with gaps: the same per recording second",
        [&](const LoadFigures& l) -> Cell {
          const RatePlays* p = play(l);
          if (p == nullptr || p->graphs.cpuPerRecordingSecond() <= 0) return std::nullopt;
          return format("%.2fx",
                        p->engine.cpuPerRecordingSecond() / p->graphs.cpuPerRecordingSecond());
        },
        "<= 1.1x");
  }
  if (!figures[0].plays.empty() || !figures[1].plays.empty()) {
    std::printf(
        "  (the engine keeps the gaps between files, where a channel decodes nothing; the bare\n"
        "   graphs chain without gaps: the per recording second rows compare like with like)\n");
  }
  // Memory runs quiet only, so these rows fill the quiet column alone; front is the reading after
  // the first fly and back the reading after the last.
  if (memory && !memory->afterFly.empty()) {
    row("memory after fly 1", format("%.0f MB", memory->afterFly.front()), std::nullopt);
    row("memory after fly 4", format("%.0f MB", memory->afterFly.back()), std::nullopt);
    row("memory, after fly 4 / after fly 1",
        format("%.2fx", memory->afterFly.back() / memory->afterFly.front()), std::nullopt,
        "<= 1.2x");
  }
  if (prev) {
    const bench::Summary steps = bench::summarise(prev->stepMs);
    // median() drops negative step times, while the worst and the count of failed steps come from
    // summarise.
    row("TmbPrev until painted: median", format("%.2f ms", median(prev->stepMs)), std::nullopt,
        "median < 2 ms");
    row("TmbPrev until painted: worst", format("%.2f ms", steps.worst), std::nullopt);
    row("TmbPrev call alone: median", format("%.2f ms", median(prev->callMs)), std::nullopt);
    if (steps.failed > 0) std::printf("  [%d steps never painted their picture]\n", steps.failed);
  }
  std::printf("  load average at end: %s\n", bench::loadAverage().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  // Bad arguments exit with 2 before any clip is made.
  if (!options) return usage();
  const Options& o = *options;
  std::printf("load average at start: %s\n", bench::loadAverage().c_str());
  // The clips and both schedules' links are made before the application starts; any failure here
  // exits with 1.
  if (!makeBaseClips()) {
    std::fprintf(stderr, "engine_bench: the ffmpeg tool could not make the clips\n");
    return 1;
  }
  const std::optional<Schedule> schedule = makeSchedule();
  const std::optional<Schedule> switches = makeSwitchSchedule();
  if (!schedule || !switches) {
    std::fprintf(stderr, "engine_bench: cannot link the recordings in %s\n", kClipFolder);
    return 1;
  }
  QApplication app(argc, argv);

  GraphWall wall;
  Owner owner;
  owner.move(0, 0);
  owner.show();
  // An owner window that is never exposed ends the bench with 1.
  if (!exposed(owner)) {
    std::fprintf(stderr, "engine_bench: the owner window was not shown\n");
    return 1;
  }

  std::array<LoadFigures, 2> figures;
  // Gives the figures slot for a load, indexed by the load's numeric value.
  auto of = [&](Load load) -> LoadFigures& { return figures[static_cast<std::size_t>(load)]; };
  if (o.runs("play")) {
    // The play runs get an engine session of their own on the seeded schedule, which TmbEnd closes
    // before the file change session opens.
    const std::optional<EngineSession> session = openEngine(owner, *schedule);
    if (!session) {
      std::fprintf(stderr, "engine_bench: the engine did not open\n");
      return 1;
    }
    owner.hide();
    for (Load load : o.loads) {
      std::optional<std::vector<RatePlays>> plays =
          playBoth(owner, wall, *session, *schedule, load, o.seconds);
      if (!plays) return 1;
      of(load).plays = std::move(*plays);
    }
    TmbEnd();
    // Events are pumped for 200 ms after the engine ends, before the owner window is shown again.
    bench::pumpFor(200ms);
    owner.show();
    exposed(owner);
  }

  std::optional<MemoryFigures> memory;
  if (o.runs("switch") || o.runs("memory") || o.runs("fly")) {
    std::optional<EngineSession> session = openEngine(owner, *switches);
    if (!session) {
      std::fprintf(stderr, "engine_bench: the engine did not open\n");
      return 1;
    }
    // Channels 9-16 began 10 s before the range: it starts where channels 1-8 begin.
    session->begin = kScheduleStart;
    // The range ends at the begin of the last of channels 1-8's seven files: start + 6 x 20 = 120
    // s.
    session->end = kScheduleStart + (kSwitchFiles - 1) * kSwitchFileSeconds;
    // One reference decoder serves both loads, so clips are read once and decoders reopened only
    // when a slot's clip changes.
    ReferenceDecoder decoder;
    // Under each load, file changes, memory and flies run in that order on the same session.
    for (Load load : o.loads) {
      if (o.runs("switch")) {
        playSwitchSchedule(*session, *switches, load, o.switchSeconds, of(load));
      }
      if (o.runs("memory") && load == Load::kQuiet) {
        printRunHeader("3. memory (resident) over flies while paused; quiet");
        memory = flyWhilePaused(*session, *switches);
        std::printf("  paused %.0f MB", memory->paused);
        for (std::size_t i = 0; i < memory->afterFly.size(); ++i) {
          std::printf(", after fly %zu %.0f MB", i + 1, memory->afterFly[i]);
        }
        std::printf("\n");
        std::fflush(stdout);
        // A resident size of zero or less records a figure with nothing measured.
        if (memory->paused <= 0 || memory->afterFly.front() <= 0) {
          nothingToMeasure("memory: no resident size read");
        }
      }
      if (o.runs("fly")) fly(*session, *switches, load, decoder, of(load));
    }
    TmbEnd();
    bench::pumpFor(200ms);
  }

  std::optional<PrevFigures> prev;
  if (o.runs("prev") && o.quiet()) {
    printRunHeader("5. single view: steps back from frame 137 of a 20 s clip; quiet");
    // The first 20 s base clip, variant 0.
    prev = stepBack(owner, BaseClip{kClipLengthsSeconds[0], 0}.path().string());
    if (!prev) {
      std::fprintf(stderr, "engine_bench: the single view did not show its picture\n");
      return 1;
    }
    // Only when every step failed to paint is the figure recorded as having nothing to measure.
    if (bench::summarise(prev->stepMs).failed == static_cast<int>(prev->stepMs.size())) {
      nothingToMeasure("prev: no step painted its picture");
    }
  }

  printFigures(figures, memory, prev);

  // Deletes objects queued for deferred deletion and handles the remaining events before the exit
  // status is decided.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  const std::vector<std::string>& nothing = figuresWithNothingMeasured();
  // Any figure recorded as having nothing to measure makes the exit status 1, after the table has
  // already printed.
  if (!nothing.empty()) {
    std::fprintf(stderr, "engine_bench: %zu figures had nothing to measure:\n", nothing.size());
    for (const std::string& what : nothing) std::fprintf(stderr, "  %s\n", what.c_str());
    return 1;
  }
  return 0;
}
