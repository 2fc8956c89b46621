/*
 * Computes the due figures of a run. The constructor lays out each scheduled file's per-frame due
 * times from the PlayClock and files each counted paint as the first-paint lag of its frame. Every
 * query then walks the frames due in a window through forEachDue and reduces their lags to counts,
 * lag lists, per-channel medians, spreads or a recovery time. All matching happens once in the
 * constructor; the queries are const and only read files_.
 */
#include "tamblo/bench/due_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace enginebench {

Clock::time_point PlayClock::due(const Recording& file, std::int64_t frame) const {
  // The frame's media offset from the range begin, divided by the rate: a file beginning 4 s after
  // the range begin, frame 50, rate 4, is due (4 + 2) / 4 = 1.5 s after start.
  const double media =
      static_cast<double>(file.begin - rangeBegin) + static_cast<double>(frame) / kFps;
  return start + wallOf(std::chrono::duration<double>(media / rate));
}

DueFrames::DueFrames(const Schedule& schedule, const PlayClock& clock,
                     const std::vector<std::vector<Paint>>& paints, Clock::time_point end) {
  files_.resize(schedule.size());
  for (std::size_t ch = 0; ch < schedule.size(); ++ch) {
    for (const Recording& rec : schedule[ch]) {
      File file;
      // One lag per frame of the file, NaN until the frame is first painted.
      file.lagMs.assign(static_cast<std::size_t>(rec.frames()),
                        std::numeric_limits<double>::quiet_NaN());
      for (std::int64_t k = 0; k < rec.frames(); ++k) file.due.push_back(clock.due(rec, k));
      files_[ch].push_back(std::move(file));
    }
  }
  // Only channels present in both the schedule and the paints are matched; further paint channels
  // are ignored.
  for (std::size_t ch = 0; ch < std::min(paints.size(), schedule.size()); ++ch) {
    const std::vector<Recording>& recordings = schedule[ch];
    for (const Paint& p : paints[ch]) {
      // Paints before the start, after `end`, or with a negative frame are dropped before any
      // matching.
      if (p.at < clock.start || p.at > end || p.frame < 0) continue;
      // The begin of the file this picture would come from had it been painted on time.
      const double estimate = static_cast<double>(clock.rangeBegin) +
                              secondsOf(p.at - clock.start) * clock.rate -
                              static_cast<double>(p.frame) / kFps;
      // Of the files long enough to hold the frame, the one whose begin is nearest the estimate
      // wins, ties keeping the earlier; a paint 5 s into a rate 1 run at frame 25 estimates range
      // begin + 4.
      std::size_t best = recordings.size();
      for (std::size_t k = 0; k < recordings.size(); ++k) {
        if (p.frame >= recordings[k].frames()) continue;
        if (best == recordings.size() ||
            std::abs(static_cast<double>(recordings[k].begin) - estimate) <
                std::abs(static_cast<double>(recordings[best].begin) - estimate)) {
          best = k;
        }
      }
      // No file holds that many frames: the paint counts nowhere.
      if (best == recordings.size()) continue;
      File& file = files_[ch][best];
      const auto frame = static_cast<std::size_t>(p.frame);
      if (!std::isnan(file.lagMs[frame])) continue;  // painted again
      // Paint time minus due time, negative when painted early.
      file.lagMs[frame] = ms(p.at - file.due[frame]);
      ++pictures_;
    }
  }
}

template <typename F>
void DueFrames::forEachDue(Clock::time_point from, Clock::time_point to, F&& f) const {
  for (std::size_t ch = 0; ch < files_.size(); ++ch) {
    for (const File& file : files_[ch]) {
      // Due times ascend with the frame, so lower_bound finds the first frame due at or after
      // `from`, and the loop stops at the first due at or after `to`.
      auto k = static_cast<std::size_t>(std::lower_bound(file.due.begin(), file.due.end(), from) -
                                        file.due.begin());
      for (; k < file.due.size() && file.due[k] < to; ++k) f(ch, file.lagMs[k]);
    }
  }
}

DueFrames::Count DueFrames::count(Clock::time_point from, Clock::time_point to) const {
  Count c;
  forEachDue(from, to, [&](std::size_t, double lag) {
    ++c.due;
    if (std::isnan(lag)) return;
    ++c.painted;
    // onTime counts painted frames only, but onTimeShare divides by all due frames, so unpainted
    // frames lower it.
    if (std::abs(lag) <= kOnTimeMs) ++c.onTime;
  });
  return c;
}

std::vector<double> DueFrames::lagsMs(Clock::time_point from, Clock::time_point to) const {
  std::vector<double> lags;
  forEachDue(from, to, [&](std::size_t, double lag) {
    if (!std::isnan(lag)) lags.push_back(lag);
  });
  return lags;
}

std::vector<double> DueFrames::medianLagsMs(Clock::time_point from, Clock::time_point to) const {
  std::vector<std::vector<double>> lags(files_.size());
  forEachDue(from, to, [&](std::size_t ch, double lag) {
    if (!std::isnan(lag)) lags[ch].push_back(lag);
  });
  std::vector<double> medians;
  for (std::vector<double>& l : lags) {
    if (l.empty()) {
      medians.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    // For an even count this takes the upper of the two middle lags: {10, 20, 30, 40} give 30.
    const auto middle = l.begin() + static_cast<std::ptrdiff_t>(l.size() / 2);
    std::nth_element(l.begin(), middle, l.end());
    medians.push_back(*middle);
  }
  return medians;
}

std::optional<double> DueFrames::worstSpreadMs(Clock::time_point from, Clock::time_point to,
                                               Clock::duration window) const {
  std::optional<double> worst;
  // Slices step by their own length; a last slice shorter than `window` is left out.
  for (Clock::time_point t = from; t + window <= to; t += window) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    int channels = 0;
    for (double median : medianLagsMs(t, t + window)) {
      if (std::isnan(median)) continue;
      lowest = std::min(lowest, median);
      highest = std::max(highest, median);
      ++channels;
    }
    // Only slices with two or more painted channels can set `worst`; spreads are never negative,
    // so value_or(0) cannot change the maximum.
    if (channels >= 2) worst = std::max(worst.value_or(0.0), highest - lowest);
  }
  return worst;
}

DueFrames::Recovery DueFrames::recovery(Clock::time_point from, Clock::time_point to,
                                        Clock::duration window, Clock::duration step,
                                        double share) const {
  std::vector<bool> good;
  for (Clock::time_point t = from; t + window <= to; t += step) {
    const Count c = count(t, t + window);
    // A window with nothing due counts as good.
    good.push_back(c.due == 0 || c.onTimeShare() >= share);
  }
  Recovery r;
  r.windows = static_cast<int>(good.size());
  // No window at all, or a last window below `share`, leaves `after` empty.
  if (good.empty() || !good.back()) return r;
  std::size_t first = good.size() - 1;
  while (first > 0 && good[first - 1]) --first;
  r.after = step * static_cast<Clock::rep>(first);
  return r;
}

}  // namespace enginebench
