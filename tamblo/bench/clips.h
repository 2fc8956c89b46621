// The recordings of the engine bench: six base clips (three lengths, two looks) made once by
// the ffmpeg tool, and the channels' files as links to them, on two schedules: the seeded one
// with gaps between files, and the file change one (20 s files back to back, half the
// channels offset by 10 s). The parameters, the schedule seed included, name the cache folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/caltime.h"
#include "tamblo/bench/bench_common.h"

namespace enginebench {

constexpr int kFilesPerChannel = 20;
constexpr int kClipLengthsSeconds[] = {20, 40, 60};
constexpr int kClipVariants = 2;
constexpr int kGopFrames = 50;
constexpr int kClipWidth = 704;
constexpr int kClipHeight = 576;
constexpr const char* kClipFolder =
    "/tmp/engine_bench_clips_704x576_25fps_20-60s_x2_h264_main_bf2_veryfast_2M_g50_noise20_"
    "16ch_20f_gaps3-60s_seed20240610";

inline const std::int64_t kScheduleStart =
    platform::CalendarTime{2024, 6, 10, 10, 0, 0}.toUnixSeconds();

// The file change schedule: every channel plays 20 s files back to back; channels 1-8 change
// file at every 20th second of the range, channels 9-16 (started 10 s into their first file)
// at every 10th in between: at each change 8 channels switch and 8 play on.
constexpr int kSwitchFileSeconds = 20;
constexpr int kSwitchFiles = 7;
constexpr int kSwitchGroup = kChannels / 2;
constexpr int kSwitchOffsetSeconds = 10;
constexpr std::int64_t kSwitchFileFrames = kSwitchFileSeconds * kFps;

struct BaseClip {
  int seconds = 0;
  int variant = 0;
  std::filesystem::path path() const;
};

// Makes the base clips not cached yet; false when the ffmpeg tool failed.
bool makeBaseClips();

// The seeded schedule with gaps, its links made when missing.
std::optional<Schedule> makeSchedule();

// The file change schedule, its links made when missing.
std::optional<Schedule> makeSwitchSchedule();

// Seconds of recording the channels hold between two playback times.
double heldSeconds(const Schedule& schedule, std::int64_t from, std::int64_t to);

}  // namespace enginebench
