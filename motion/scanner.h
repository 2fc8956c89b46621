// The scan of one recording: signatures of its pictures, sampled where change is cheap to see
// and densely where it may have happened. What is sampled does not depend on the region
// searched, so one scan answers every later search of the recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "motion/signature.h"

namespace norvik::motion {

/// One sampled picture.
struct Sample {
  std::int64_t frame = 0;   // display frame number, as the viewer counts
  std::int64_t timeMs = 0;  // its media time in the recording, in milliseconds
  bool background = false;  // of the sparse regular cadence the background is learnt from
  Signature signature{};
};

struct RecordingScan {
  std::vector<Sample> samples;  // in display order
};

struct ScanHooks {
  std::function<void(double)> onProgress;  // fraction 0-1 of this recording
  const std::atomic<bool>* cancel = nullptr;
};

/// How the scan went: a scan, or why there is none (`cancelled` when the hook asked).
struct ScanOutcome {
  std::optional<RecordingScan> scan;
  bool cancelled = false;
  std::string error;
};

/// Scans the recording at `path` with `threads` decoding threads.
ScanOutcome scanRecording(const std::string& path, int threads, const ScanHooks& hooks);

/// The changes of `now` against `background`, cell by cell, after the best fit of a global
/// gain and offset (a lamp, a cloud, the camera's exposure): the absolute residual of each
/// cell.
std::array<std::uint8_t, kCells> changeOf(const Signature& now, const Signature& background);

}  // namespace norvik::motion
