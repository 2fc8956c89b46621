// One run of the demo recorder: Holvex with the demo camera driver, a simulated clock that
// runs faster than real time, the planned recordings made through the V calls, and every
// finished file entered into the index.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/demo-recorder/motion_scene.h"
#include "tools/demo-recorder/schedule.h"

namespace demorec {

struct SessionOptions {
  std::string programDir;      // where libHolvexDemo.so lies (with a trailing '/')
  std::string recordDir;       // where recording files go (absolute, with a trailing '/')
  std::string indexPath;       // the SQLite index to create
  std::int64_t spanBegin = 0;  // seconds since 1970 UTC
  std::int64_t spanEnd = 0;
  std::vector<CameraPlan> plan;
  // Not null: one more camera, numbered after the plan's, shows this scene.
  const MotionScene* scene = nullptr;
};

/// How far a session has come, for the progress line.
struct Progress {
  std::int64_t simulatedNow = 0;  // seconds since 1970 UTC
  double fraction = 0.0;          // of the span, 0..1
  int files = 0;                  // entered into the index
  std::int64_t bytes = 0;
};

struct SessionSummary {
  int cameras = 0;
  int files = 0;
  std::int64_t bytes = 0;
  int emptyFiles = 0;  // files the writer dropped because they held no frame
};

/// Runs the whole session. Fills `summary` and answers true, or answers false with
/// `error` saying what failed. `onProgress` is called now and then from the calling thread.
bool runSession(const SessionOptions& options,
                const std::function<void(const Progress&)>& onProgress, SessionSummary& summary,
                std::string& error);

/// The local time of a recording's first frame that its file name carries
/// (YYYYMMDDhhmmssCC.avi), as seconds since 1970 UTC; nothing for another name.
std::optional<std::int64_t> recordingNameTime(const std::string& path);

}  // namespace demorec
