// When each frame of a run was due on the wall clock and when it was first painted: the
// playback time starts at the range begin at the run's start and moves `rate` media seconds
// per second, so frame k of a file beginning at B is due (B - range begin + k / 25) / rate
// seconds after the start. A frame due in a window and never painted counts against the
// window. No Qt: the paints come in as plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tamblo/bench/bench_common.h"

namespace enginebench {

// Painted within this of its due time (either side): on time.
constexpr double kOnTimeMs = kFrameMs;

struct PlayClock {
  Clock::time_point start;
  std::int64_t rangeBegin = 0;  // seconds since 1970: the playback time at `start`
  double rate = 1.0;

  Clock::time_point due(const Recording& file, std::int64_t frame) const;
};

class DueFrames {
 public:
  // `paints`: each channel's paints in time order; only those in [clock.start, end] count.
  // A paint belongs to the channel's file whose begin fits its time and frame best.
  DueFrames(const Schedule& schedule, const PlayClock& clock,
            const std::vector<std::vector<Paint>>& paints, Clock::time_point end);

  struct Count {
    long due = 0;      // frames due in the window
    long painted = 0;  // of those, painted at all
    long onTime = 0;   // of those, first painted within kOnTimeMs of their due time

    double onTimeShare() const { return due > 0 ? static_cast<double>(onTime) / due : 0.0; }
    double paintedShare() const { return due > 0 ? static_cast<double>(painted) / due : 0.0; }
  };
  Count count(Clock::time_point from, Clock::time_point to) const;

  // Pictures painted over the whole run: each frame of each file once.
  long pictures() const { return pictures_; }

  // The lag (first paint minus due, ms) of every painted frame due in [from, to).
  std::vector<double> lagsMs(Clock::time_point from, Clock::time_point to) const;

  // Over consecutive `window`-long slices of [from, to): the spread between the highest and
  // the lowest of the channels' median lags in a slice; the worst slice's. Nothing when no
  // slice held painted frames of two channels.
  std::optional<double> worstSpreadMs(Clock::time_point from, Clock::time_point to,
                                      Clock::duration window) const;

  // Each channel's median lag (ms) over the frames due in [from, to); NaN for a channel with
  // none painted.
  std::vector<double> medianLagsMs(Clock::time_point from, Clock::time_point to) const;

  // Windows `window` long, starting at `from` and every `step` after while they end by `to`:
  // the time from `from` to the start of the first window from which on every window has
  // `share` of its due frames on time. `after` is empty when the last window has not.
  struct Recovery {
    int windows = 0;
    std::optional<Clock::duration> after;
  };
  Recovery recovery(Clock::time_point from, Clock::time_point to, Clock::duration window,
                    Clock::duration step, double share) const;

 private:
  struct File {
    std::vector<Clock::time_point> due;  // by frame
    std::vector<double> lagMs;           // by frame; NaN while never painted
  };
  // Calls f(channel, lag in ms, NaN when never painted) for each frame due in [from, to).
  template <typename F>
  void forEachDue(Clock::time_point from, Clock::time_point to, F&& f) const;

  std::vector<std::vector<File>> files_;  // per channel, as the schedule
  long pictures_ = 0;
};

}  // namespace enginebench
