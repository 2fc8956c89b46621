// How much of a group of pictures a graph decodes, chosen before the group starts: every
// picture, the reference pictures, or the key frame alone, whichever the decoding thread can
// finish before the group's pictures are due. It judges by what decoding costs the thread in
// processor time, and by the share of the wall clock the thread got while it decoded:
// waiting for a processor is not decoding cost, and a share that is no longer measured
// (nothing decoded for a while) is taken to come back.
#pragma once

#include <chrono>
#include <cstdint>

#include "media/video_decoder.h"

namespace media {

/// What a fast play's plan may answer besides a level: the group shows nothing, decoding goes
/// on at the next key frame.
constexpr int kLevelNone = kLevelKeys + 1;

/// The pictures of a group by what they cost to decode.
struct GroupWork {
  int keys = 0;
  int references = 0;
  int others = 0;
};

/// The graphs of the process that are playing now share the processors: each publishes the
/// processor time per wall second (in cores) its current group is planned to take, and plans
/// its next group within what the others leave. Any thread.
class PlayingGraphs {
 public:
  /// Replaces the plan `*mine` this graph published with `cores` (0: it stopped playing).
  static void publish(double* mine, double cores);
  /// What the other playing graphs leave of the processors to one whose plan is `mine`.
  static double left(double mine);
  /// Each playing graph's even part of the processors, for one whose plan is `mine` (0: it
  /// is not counted among them yet).
  static double evenPart(double mine);
  /// Marks this graph (`*mine`) as decoding towards a positioning's picture, or no longer.
  static void positioning(bool* mine, bool now);
  /// Some graph of the process decodes towards a positioning's picture: decoding ahead of a
  /// paused picture waits, so that every channel of a fly shows its picture first.
  static bool positioningsUnderWay();
  /// Paused graphs decode ahead as many at a time as there are processors: after a fly,
  /// sixteen graphs decoding ahead at once would leave the last channels' pictures and the
  /// painting of them a sixteenth of a processor each. Takes a turn for this graph
  /// (`*mine`) when `want` and one is free, or gives it back when not `want`; whether it
  /// holds one.
  static bool aheadTurn(bool* mine, bool want);
};

/// One thread uses it (the graph's worker).
class DecodePlanner {
 public:
  /// Notes one sample decoded: its class, the processor time the thread spent on it and the
  /// wall time that took, at wall time `now` (of the steady clock).
  void note(SampleClass sample, std::chrono::nanoseconds cpu, std::chrono::nanoseconds wall,
            std::chrono::nanoseconds now);
  /// Notes the processor time showing one picture cost the thread (converting it).
  void noteShown(std::chrono::nanoseconds cpu);
  /// Notes, for the time since the last such note, how long the thread ran and how long it
  /// was ready to run but waited for a processor, as the scheduler counts them. Once noted,
  /// this alone gives the share (the steps' own wall time misses the waits between them).
  void noteSchedule(std::chrono::nanoseconds running, std::chrono::nanoseconds waiting,
                    std::chrono::nanoseconds now);
  /// The level for a group of `work` that lasts `span` of wall time and whose last picture
  /// is due in `budget`, after a group decoded at `previous`, when the graph may use
  /// `allowance` of a processor; at wall time `now`. A level fits when its processor time is
  /// within the graph's part of the processors over the group, and the wall time it takes at
  /// the share the thread gets is within the budget.
  int choose(const GroupWork& work, std::chrono::nanoseconds span, std::chrono::nanoseconds budget,
             double allowance, int previous, std::chrono::nanoseconds now) const;
  /// Faster than real time, for a group of `work` lasting `span` of wall time whose last
  /// picture is due in `budget`: the level that shows the most pictures for the processor
  /// time, or kLevelNone. The graph earns `part` of a processor over every group it plays (or
  /// over the wall time since its last plan, when that is longer),
  /// and a group is decoded only from what it has earned (kept up to one whole group's worth),
  /// so that each graph has its turn at whole groups; `left` is what the other playing graphs
  /// leave now. Spends what the level chosen costs.
  /// With `wholeOnly`, the answer is kLevelAll or kLevelNone (the rest of a group begun
  /// before).
  int chooseFast(const GroupWork& work, std::chrono::nanoseconds span, std::chrono::nanoseconds budget,
                 double part, double left, std::chrono::nanoseconds now, bool wholeOnly = false);
  /// Forgets what was earned (a new start, or a play at real time).
  void resetCredit() {
    credit_ = 0;
    lastFastPlan_ = std::chrono::nanoseconds(0);
  }
  /// The processor time decoding and showing `work` at `level` is expected to cost.
  std::chrono::nanoseconds cost(const GroupWork& work, int level) const;
  /// The wall time decoding `work` at `level` is expected to take at `now`.
  std::chrono::nanoseconds expected(const GroupWork& work, int level, std::chrono::nanoseconds now) const;
  /// The share of the wall clock the thread gets while it decodes, 0-1, at `now`.
  double share(std::chrono::nanoseconds now) const;

 private:
  // Processor time per picture, by kind (0: not measured yet), averaged over the last ones.
  double keyCost_ = 0;
  double referenceCost_ = 0;
  double otherCost_ = 0;
  double showCost_ = 0;
  double credit_ = 0;  // processor time a fast play has earned and not spent, in ns
  std::chrono::nanoseconds lastFastPlan_{0};  // steady time of the last fast play's plan
  double share_ = 1.0;
  bool scheduled_ = false;  // the share comes from the scheduler's counts
  std::chrono::nanoseconds measuredAt_{0};
};

}  // namespace media
