// Flies of the sixteen channels to random times, each until every channel painted the exact
// frame of the time, beside the decoding those frames need on their own; the memory held
// after repeated flies while paused; steps back in the single view.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tamblo/bench/bench_common.h"
#include "tamblo/bench/decode_baselines.h"
#include "tamblo/bench/engine_session.h"

namespace enginebench {

constexpr int kFlies = 20;
constexpr unsigned kFlySeed = 20240611;
// The reference decode spreads the channels over as many threads as the engine has
// processors to decode on.
constexpr int kBaselineThreads = 2;

struct FlyTiming {
  double flyMs = -1;  // TmbFly until every holder painted its frame; negative: hang guard hit
  double callMs = 0;  // the call alone: the GUI thread is inside it
  int held = 0;
  int rebuilt = 0;         // holders that opened another file
  double baselineMs = -1;  // the reference decode of the same frames; negative: it failed
  long baselinePackets = 0;
};

struct FlyFigures {
  std::vector<FlyTiming> flies;
  int hung = 0;
  std::string load;
  double machineBusy = 0;  // processors the whole machine kept busy over the flies
  std::string cpuShare;
};

// kFlies flies over the session's range (the engine positioned, not playing), each followed
// by the reference decode of the same targets on `decoder`.
FlyFigures flyAndDecode(const EngineSession& session, const Schedule& schedule,
                        ReferenceDecoder& decoder);

void printFlies(const FlyFigures& f);

// TmbFly to `t`, then the event loop until every channel holding `t` painted its frame.
FlyTiming timeFly(const Schedule& schedule, std::int64_t t);

struct MemoryFigures {
  double paused = 0;             // MB before the first fly
  std::vector<double> afterFly;  // MB after each fly
};

MemoryFigures flyWhilePaused(const EngineSession& session, const Schedule& schedule);

struct PrevFigures {
  std::vector<double> stepMs;  // TmbPrev until its picture is painted
  std::vector<double> callMs;
};

// The single view on `clip`, positioned inside a group, then stepped back frame by frame.
std::optional<PrevFigures> stepBack(Owner& owner, const std::string& clip);

}  // namespace enginebench
