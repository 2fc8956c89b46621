// The demo recorder's plan: which demo cameras it connects and, for each, the continuous,
// motion and I/O recordings it makes over a span of the day. Pure and seeded, no I/O.
#pragma once

#include <cstdint>
#include <vector>

namespace demorec {

/// The four-character codes the demo driver accepts (first character in the low byte).
constexpr std::uint32_t kFourccH264 = 0x34363248;
constexpr std::uint32_t kFourccMpg4 = 0x3447504D;
constexpr std::uint32_t kFourccMjpg = 0x47504A4D;

/// The recording types of the index.
enum class RecordType : int { kContinuous = 0, kMotion = 1, kIo = 2 };

/// How one demo camera is connected.
struct CameraSetup {
  int channel = 0;  // Holvex channel and Quenda slot; the camera number is channel + 1
  std::uint32_t fourcc = kFourccH264;
  int width = 0;
  int height = 0;
  int framesPerSecond = 0;
  int keySeconds = 0;
  bool audio = false;
};

/// A pause inside a recording, in seconds since 1970 UTC.
struct Pause {
  std::int64_t from = 0;
  std::int64_t to = 0;  // the recording resumes here
};

/// One recording file: begun at `begin`, ended at `end` (seconds since 1970 UTC).
struct PlannedRecording {
  RecordType type = RecordType::kContinuous;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool preRecord = false;    // the file starts with the pre-record window
  int preRecordSeconds = 0;  // > 0: the window to set at the begin; 0: unchanged
  std::vector<Pause> pauses;
};

struct CameraPlan {
  CameraSetup setup;
  std::vector<PlannedRecording> recordings;  // in time order, never overlapping
};

/// The least time between the end of one recording of a camera and the begin of its next,
/// in seconds: a key frame always arrives in between, so two files never get the same name.
constexpr std::int64_t kMinGapSeconds = 5;
/// Recordings begin no earlier than this after the span's start, so a pre-record window
/// has filled.
constexpr std::int64_t kLeadSeconds = 15;

/// The cameras and their recordings for the span [spanBegin, spanEnd] (seconds since 1970
/// UTC). The same arguments always give the same plan. Camera i is channel i; the cameras
/// cycle through H.264, MPEG-4 and motion JPEG, every other one with sound, and each has a
/// leaning: mostly continuous recording, mostly motion detection, or mostly I/O.
std::vector<CameraPlan> makePlan(int cameras, std::int64_t spanBegin, std::int64_t spanEnd,
                                 std::uint32_t seed);

}  // namespace demorec
