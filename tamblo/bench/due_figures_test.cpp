// The engine bench's arithmetic of due frames on made-up paint logs: what counts as on time,
// that a frame never painted counts against its window, which file a picture belongs to when
// frame numbers start again, the channels' spread and the recovery after a load.
#include "tamblo/bench/due_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace enginebench {
namespace {

constexpr std::int64_t kBegin = 1'700'000'000;

// Two channels of three 2 s files back to back; channel 2 began a second before the range.
Schedule twoChannels() {
  Schedule s(2);
  for (int ch = 0; ch < 2; ++ch) {
    const std::int64_t first = kBegin - ch;
    s[static_cast<std::size_t>(ch)] = {
        {"a", first, 2, "a"}, {"b", first + 2, 2, "b"}, {"c", first + 4, 2, "c"}};
  }
  return s;
}

// Paints every frame due in [start, start + wall) at its due time plus lag(channel, due
// offset in seconds); NaN leaves the frame unpainted.
std::vector<std::vector<Paint>> paintAll(const Schedule& s, const PlayClock& clock,
                                         Clock::duration wall,
                                         const std::function<double(int, double)>& lagMs) {
  std::vector<std::vector<Paint>> paints(s.size());
  for (std::size_t ch = 0; ch < s.size(); ++ch) {
    for (const Recording& r : s[ch]) {
      for (std::int64_t k = 0; k < r.frames(); ++k) {
        const Clock::time_point due = clock.due(r, k);
        if (due < clock.start || due >= clock.start + wall) continue;
        const double lag = lagMs(static_cast<int>(ch), secondsOf(due - clock.start));
        if (std::isnan(lag)) continue;
        paints[ch].push_back({due + wallOf(std::chrono::duration<double, std::milli>(lag)), k});
      }
    }
  }
  return paints;
}

struct OnTimeCase {
  const char* name;
  double rate;
  std::function<double(int, double)> lagMs;
  double onTimeShare;
  double paintedShare;
};

TEST(DueFramesTest, CountsEveryDueFrameAgainstItsFirstPaint) {
  const double nan = std::nan("");
  const OnTimeCase cases[] = {
      {"on time", 1.0, [](int, double) { return 0.0; }, 1.0, 1.0},
      {"40 ms either side is on time", 1.0, [](int ch, double) { return ch == 0 ? 40.0 : -40.0; },
       1.0, 1.0},
      {"41 ms late or early is not", 1.0, [](int ch, double) { return ch == 0 ? 41.0 : -41.0; },
       0.0, 1.0},
      {"a frame never painted counts against", 1.0,
       [nan](int ch, double t) { return ch == 0 && std::lround(t * kFps) % 2 == 0 ? nan : 0.0; },
       0.75, 0.75},
      {"rate 4, frame numbers starting again in every file", 4.0, [](int, double) { return 0.0; },
       1.0, 1.0},
      {"rate 4, a channel 200 ms behind", 4.0, [](int ch, double) { return ch == 0 ? 200.0 : 0.0; },
       0.5, 1.0},
  };
  for (const OnTimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Schedule s = twoChannels();
    const Clock::time_point start = Clock::now();
    const PlayClock clock{start, kBegin, c.rate};
    const Clock::duration wall = wallOf(std::chrono::duration<double>(3.0 / c.rate));
    const DueFrames due(s, clock, paintAll(s, clock, wall, c.lagMs), start + wall + 1s);
    const DueFrames::Count n = due.count(start, start + wall - 50ms);
    // Both channels hold a file over the whole range: 25 frames a media second each.
    EXPECT_NEAR(static_cast<double>(n.due), 2 * 25 * secondsOf(wall - 50ms) * c.rate, 2.0);
    EXPECT_NEAR(n.onTimeShare(), c.onTimeShare, 0.03);
    EXPECT_NEAR(n.paintedShare(), c.paintedShare, 0.03);
  }
}

TEST(DueFramesTest, FirstPaintCountsAndPaintsOutsideTheRunDoNot) {
  const Schedule s = twoChannels();
  const Clock::time_point start = Clock::now();
  const PlayClock clock{start, kBegin, 1.0};
  const Recording& file = s[0][0];
  std::vector<std::vector<Paint>> paints(2);
  paints[0] = {
      {start - 10ms, 0},                // before the run
      {clock.due(file, 1) + 100ms, 1},  // late; its repaint below on time is too late
      {clock.due(file, 1) + 120ms, 1},
      {clock.due(file, 2), 2},
      {clock.due(file, 40) + 5ms, 40},  // after the end
  };
  const DueFrames due(s, clock, paints, clock.due(file, 30));
  EXPECT_EQ(due.pictures(), 2);
  const DueFrames::Count n = due.count(clock.due(file, 1), clock.due(file, 3));
  EXPECT_EQ(n.due, 4);  // frames 1 and 2 of both channels
  EXPECT_EQ(n.painted, 2);
  EXPECT_EQ(n.onTime, 1);
}

TEST(DueFramesTest, SpreadIsBetweenTheChannelsMedianLags) {
  const Schedule s = twoChannels();
  const Clock::time_point start = Clock::now();
  const PlayClock clock{start, kBegin, 1.0};
  // Channel 2 drifts to 80 ms behind in the third second; a lone 500 ms outlier on channel 1
  // moves its median nowhere.
  const auto lag = [](int ch, double t) {
    if (ch == 0) return std::abs(t - 1.2) < 0.01 ? 500.0 : 0.0;
    return t >= 2.0 ? 80.0 : 10.0;
  };
  const DueFrames due(s, clock, paintAll(s, clock, 3s, lag), start + 3s);
  const std::optional<double> spread = due.worstSpreadMs(start, start + 3s, 1s);
  ASSERT_TRUE(spread.has_value());
  EXPECT_NEAR(*spread, 80.0, 0.01);
  // One channel alone has nobody to drift from.
  const std::vector<std::vector<Paint>> lone =
      paintAll(s, clock, 3s, [](int ch, double) { return ch == 0 ? 0.0 : std::nan(""); });
  EXPECT_FALSE(DueFrames(s, clock, lone, start + 3s).worstSpreadMs(start, start + 3s, 1s));
}

TEST(DueFramesTest, RecoveryStartsAtTheFirstWindowAfterWhichAllAreOnTime) {
  const Schedule s = twoChannels();
  const Clock::time_point start = Clock::now();
  const PlayClock clock{start, kBegin, 1.0};
  const Clock::time_point loadEnd = start + 1s;
  {
    // Late until 2.5 s, on time from then on: 1.5 s after the load ended.
    const DueFrames due(s, clock,
                        paintAll(s, clock, 4s, [](int, double t) { return t < 2.5 ? 200.0 : 0.0; }),
                        start + 4s);
    const DueFrames::Recovery r = due.recovery(loadEnd, start + 4s, 1s, 100ms, 0.98);
    EXPECT_EQ(r.windows, 21);
    ASSERT_TRUE(r.after.has_value());
    EXPECT_NEAR(secondsOf(*r.after), 1.5, 1e-9);
  }
  {
    // On time at once but for one frame at 3.6 s, never painted.
    const double nan = std::nan("");
    const auto lag = [nan](int ch, double t) {
      return ch == 0 && std::abs(t - 3.6) < 0.01 ? nan : 0.0;
    };
    const DueFrames due(s, clock, paintAll(s, clock, 4s, lag), start + 4s);
    // 50 frames due in a window; one missing leaves exactly 98 %: on time from the start.
    const DueFrames::Recovery r = due.recovery(loadEnd, start + 4s, 1s, 100ms, 0.98);
    ASSERT_TRUE(r.after.has_value());
    EXPECT_EQ(*r.after, Clock::duration::zero());
    EXPECT_FALSE(due.recovery(loadEnd, start + 4s, 1s, 100ms, 0.99).after.has_value());
  }
}

}  // namespace
}  // namespace enginebench
