// The presentation clock of a graph: media time as a function of wall time, at a rate.
#pragma once

#include <chrono>
#include <cstdint>

namespace media {

/// Media time (100 ns units) = anchor + elapsed wall time x rate, rebased (never
/// accumulated) whenever it starts, stops, seeks or changes rate.
class PresentationClock {
 public:
  /// Starts (or restarts) the clock at media time `anchor` at wall time `now`.
  void start(std::int64_t anchor, std::chrono::nanoseconds now) {
    anchor_ = anchor;
    origin_ = now;
    running_ = true;
  }
  /// Holds the clock at `at`.
  void hold(std::int64_t at) {
    anchor_ = at;
    running_ = false;
  }
  /// Changes the rate keeping the current media time.
  void setRate(double rate, std::chrono::nanoseconds now) {
    const std::int64_t current = mediaTime(now);
    rate_ = rate;
    anchor_ = current;
    origin_ = now;
  }
  /// The media time at wall time `now`.
  std::int64_t mediaTime(std::chrono::nanoseconds now) const {
    if (!running_) return anchor_;
    const double elapsedUnits = static_cast<double>((now - origin_).count()) / 100.0;
    return anchor_ + static_cast<std::int64_t>(elapsedUnits * rate_);
  }
  /// The wall time at which the clock reaches `media` (when running at a positive rate).
  std::chrono::nanoseconds wallTimeOf(std::int64_t media) const {
    const double units = static_cast<double>(media - anchor_) / rate_;
    return origin_ + std::chrono::nanoseconds(static_cast<std::int64_t>(units * 100.0));
  }
  bool running() const { return running_; }
  double rate() const { return rate_; }

 private:
  std::int64_t anchor_ = 0;
  std::chrono::nanoseconds origin_{0};
  double rate_ = 1.0;
  bool running_ = false;
};

}  // namespace media
