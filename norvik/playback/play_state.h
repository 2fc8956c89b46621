// What the main window and the controller share for the whole process: the pause mirror,
// the rate index, the slider scale, the playback mode and the play range.
#pragma once

#include <cstdint>

#include "platform/caltime.h"

namespace norvik {

struct PlaybackShared {
  bool paused = false;     // the program's mirror of the engine's pause toggle
  int rateIndex = 7;       // index into the play rate table (x1)
  float flyRatio = 1.02f;  // slider units per frame in single-file playback
  int playMode = 0;        // 1 single file; 4, 9, 16 panes; 0 before the first set-up
  SYSTEMTIME rangeBegin{};
  SYSTEMTIME rangeEnd{};
};

/// The one instance.
PlaybackShared& playback();

/// The slider's upper end for a single-file playback of `frames` frames: frames x flyRatio,
/// truncated. The single-precision ratio is multiplied at double precision, as the x87 unit
/// the scale was made for did, so 1000 frames at 1.02 give 1019 (a float product would
/// round up to exactly 1020).
inline std::int32_t sliderRangeFor(std::int64_t frames, float flyRatio) {
  return static_cast<std::int32_t>(static_cast<double>(frames) * static_cast<double>(flyRatio));
}

/// Rates and their labels, index 0 (1/8) to 14 (x8); Speed up and down move within 4..10.
struct PlayRate {
  double rate;
  const char* label;
};
constexpr int kPlayRateCount = 15;
constexpr int kSlowestRateIndex = 4;
constexpr int kFastestRateIndex = 10;
extern const PlayRate kPlayRateTable[kPlayRateCount];

}  // namespace norvik
