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

/// The pictures of a group by what they cost to decode.
struct GroupWork {
  int keys = 0;
  int references = 0;
  int others = 0;
};

/// One thread uses it (the graph's worker).
class DecodePlanner {
 public:
  /// Notes one sample decoded: its class, the processor time the thread spent on it and the
  /// wall time that took, at wall time `now` (of the steady clock).
  void note(SampleClass sample, std::chrono::nanoseconds cpu, std::chrono::nanoseconds wall,
            std::chrono::nanoseconds now);
  /// The level for a group of `work`, whose last picture is due in `budget` of wall time,
  /// after a group decoded at `previous`; at wall time `now`.
  int choose(const GroupWork& work, std::chrono::nanoseconds budget, int previous,
             std::chrono::nanoseconds now) const;
  /// The wall time decoding `work` at `level` is expected to take at `now`.
  std::chrono::nanoseconds expected(const GroupWork& work, int level, std::chrono::nanoseconds now) const;
  /// The share of the wall clock the thread gets while it decodes, 0-1, at `now`.
  double share(std::chrono::nanoseconds now) const;

 private:
  // Processor time per picture, by kind (0: not measured yet), averaged over the last ones.
  double keyCost_ = 0;
  double referenceCost_ = 0;
  double otherCost_ = 0;
  double share_ = 1.0;
  std::chrono::nanoseconds measuredAt_{0};
};

}  // namespace media
