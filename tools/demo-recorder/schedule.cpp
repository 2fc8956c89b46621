// The demo recorder's plan: camera settings and per-camera recording schedules.
#include "tools/demo-recorder/schedule.h"

#include <algorithm>
#include <array>
#include <random>

namespace demorec {
namespace {

// Small pictures at a low rate: making and encoding the pictures is nearly all the work, and
// at this size and rate three hours of eight cameras take about two minutes of a two-core
// machine (352x240 at 5 frames a second takes more than twice as long).
constexpr int kFramesPerSecond = 4;
constexpr int kKeySeconds = 2;
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// A continuous recording is cut into files of this length, like the recorder's segments.
constexpr std::int64_t kSegmentSeconds = 15 * 60;
constexpr int kEventPreRecordSeconds = 10;
// A recording shorter than this is not begun at the end of the span.
constexpr std::int64_t kMinRecordingSeconds = 20;
// Pauses are only put into recordings at least this long, and keep this far from either end.
constexpr std::int64_t kMinPausedRecordingSeconds = 90;
constexpr std::int64_t kPauseMarginSeconds = 20;

struct Leaning {
  std::array<int, 3> weights;  // continuous, motion, I/O
};
constexpr std::array<Leaning, 3> kLeanings = {{
    {{6, 1, 1}},  // mostly continuous
    {{1, 6, 1}},  // mostly motion detection
    {{1, 2, 5}},  // mostly I/O
}};

struct Shape {
  std::int64_t minSeconds;
  std::int64_t maxSeconds;
  std::int64_t minGapSeconds;  // quiet time after the recording
  std::int64_t maxGapSeconds;
};
constexpr Shape kContinuousShape = {kSegmentSeconds, kSegmentSeconds, kMinGapSeconds, 120};
constexpr Shape kMotionShape = {20, 180, 60, 600};
constexpr Shape kIoShape = {30, 120, 120, 900};

CameraSetup setupFor(int channel) {
  static constexpr std::array<std::uint32_t, 3> kCodecs = {kFourccH264, kFourccMpg4, kFourccMjpg};
  CameraSetup setup;
  setup.channel = channel;
  setup.fourcc = kCodecs[static_cast<std::size_t>(channel) % kCodecs.size()];
  setup.width = kWidth;
  setup.height = kHeight;
  setup.framesPerSecond = kFramesPerSecond;
  setup.keySeconds = kKeySeconds;
  setup.audio = channel % 2 == 0;
  return setup;
}

std::int64_t uniform(std::mt19937& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

std::vector<PlannedRecording> scheduleFor(int channel, std::int64_t spanBegin, std::int64_t spanEnd,
                                          std::uint32_t seed) {
  std::seed_seq seq{seed, static_cast<std::uint32_t>(channel)};
  std::mt19937 random(seq);
  const Leaning& leaning = kLeanings[static_cast<std::size_t>(channel) % kLeanings.size()];
  std::discrete_distribution<int> pickType(leaning.weights.begin(), leaning.weights.end());

  std::vector<PlannedRecording> out;
  // Cameras start at different moments, as events would have it.
  std::int64_t t = spanBegin + kLeadSeconds + uniform(random, 0, 60);
  while (spanEnd - t >= kMinRecordingSeconds) {
    PlannedRecording r;
    r.type = static_cast<RecordType>(pickType(random));
    const Shape& shape = r.type == RecordType::kContinuous ? kContinuousShape
                         : r.type == RecordType::kMotion   ? kMotionShape
                                                           : kIoShape;
    r.begin = t;
    r.end = std::min(t + uniform(random, shape.minSeconds, shape.maxSeconds), spanEnd);
    // Events keep what happened just before them; continuous files follow on one another.
    r.preRecord = r.type != RecordType::kContinuous;
    r.preRecordSeconds = r.preRecord ? kEventPreRecordSeconds : 0;
    const std::int64_t length = r.end - r.begin;
    if (length >= kMinPausedRecordingSeconds && uniform(random, 0, 2) == 0) {
      const std::int64_t from =
          r.begin + uniform(random, kPauseMarginSeconds, length / 2 - kPauseMarginSeconds / 2);
      const std::int64_t to =
          uniform(random, from + kPauseMarginSeconds / 2, r.end - kPauseMarginSeconds);
      if (to > from) r.pauses.push_back({from, to});
    }
    t = r.end + uniform(random, shape.minGapSeconds, shape.maxGapSeconds);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<CameraPlan> makePlan(int cameras, std::int64_t spanBegin, std::int64_t spanEnd,
                                 std::uint32_t seed) {
  std::vector<CameraPlan> plan;
  for (int channel = 0; channel < cameras; ++channel) {
    plan.push_back({setupFor(channel), scheduleFor(channel, spanBegin, spanEnd, seed)});
  }
  return plan;
}

}  // namespace demorec
