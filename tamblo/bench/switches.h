// The file change schedule played through the engine, every picture counted when painted:
// which frames came on time against the wall clock, how far the channels drift apart, how
// soon they are back on time once competing programs end, what the file changes cost (frames
// lost, freezes) and the process CPU per picture painted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tamblo/bench/bench_common.h"
#include "tamblo/bench/due_figures.h"
#include "tamblo/bench/engine_session.h"
#include "tests/support/busy_loops.h"

namespace enginebench {

// The first seconds of a run are the channels' start, not their steady play.
constexpr auto kStartupIgnored = 3s;
// A recovery counts from the first one-second window after which every window has this share
// of its due pictures on time.
constexpr double kRecoveredShare = 0.98;

struct SwitchFigures {
  double rate = 1;
  int seconds = 0;
  std::string loadNote;  // the competing programs over the run
  std::string load;      // the load average at the end

  // Frames due while measured: the whole run after its start, or while the load ran when it
  // ended during the run.
  DueFrames::Count measured;
  double measuredSeconds = 0;
  std::vector<double> lagsMs;      // the painted ones among them: first paint minus due
  std::optional<double> spreadMs;  // worst one-second spread of the channels' median lags
  std::vector<double> medianLagsMs;  // each channel's, over the measured window
  long pictures = 0;               // every picture painted over the run, once each
  double cpuSeconds = 0;           // process CPU over the run
  double wallSeconds = 0;
  double guiStallMs = 0;   // worst gap of a 10 ms GUI-thread timer during the run
  double playCallMs = 0;   // TmbPlay alone: the due times count from its call
  double machineBusy = 0;  // processors the whole machine kept busy over the run
  std::string cpuShare;    // the same, in words, with this process's share

  // When the load ended during the run: from its end on.
  std::optional<DueFrames::Recovery> recovery;
  DueFrames::Count afterLoad;
  double afterLoadSeconds = 0;
  std::vector<DueFrames::Count> afterLoadBySecond;  // second by second from the load's end

  // The file changes.
  int changes = 0;              // file changes seen
  long switcherCut = 0;         // frames of the old file never painted (its end)
  long switcherSkipped = 0;     // frames of the new file never painted (its start)
  long switcherDropped = 0;     // frames inside the switching channels' files never painted
  double switcherFreezeMs = 0;  // worst: last picture of the old file to first of the new
  long othersDropped = 0;       // frames the other channels did not paint around a change
  double othersFreezeMs = 0;    // worst interval between two pictures of another channel there
  long dropped = 0;             // every frame missing inside a file, whole run

  double cpuPerPictureMs() const { return pictures > 0 ? 1000.0 * cpuSeconds / pictures : 0.0; }
  std::optional<double> worstLagMs() const;
};

// Plays `seconds` from the range begin at `rate`. `loops`, when it holds busy programs, runs
// beside the play; with `endLoadAfter` they are ended that long after the start.
SwitchFigures playSwitches(const EngineSession& session, const Schedule& schedule, int seconds,
                           double rate, std::optional<norvik::test::BusyLoops>& loops,
                           std::optional<Clock::duration> endLoadAfter);

void printSwitches(const SwitchFigures& f);
void printFastPlay(const SwitchFigures& f);

}  // namespace enginebench
