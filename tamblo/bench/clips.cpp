/*
 * Builds the bench's cached clips and the schedules of recordings that point at them. The base
 * clips are every length in kClipLengthsSeconds in each of kClipVariants looks, made with ffmpeg
 * only where the file is missing. A schedule gives each channel files that are symbolic links to
 * base clips, each with a begin in seconds: makeSchedule draws clips, first begins and gaps from a
 * fixed seed, so each run gets the same schedule, while makeSwitchSchedule lays its files back to
 * back. heldSeconds sums the recorded seconds inside a range.
 */
#include "tamblo/bench/clips.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_support.h"

namespace enginebench {

namespace fs = std::filesystem;

namespace {

constexpr int kClipMakers = 2;                // ffmpeg encodes at once while making clips
constexpr int kFirstBeginSpreadSeconds = 10;  // channels start within this of each other
constexpr int kGapMinSeconds = 3;
constexpr int kGapMaxSeconds = 60;
constexpr unsigned kScheduleSeed = 20240610;

// The folder of channel `ch` (from 0) under the clip folder, `<under>chNN`, made if missing.
fs::path channelFolder(const char* under, int ch) {
  char folder[32];
  // Channels count from 1 in the name: channel 0 under "switch/" is "switch/ch01".
  std::snprintf(folder, sizeof folder, "%sch%02d", under, ch + 1);
  const fs::path dir = fs::path(kClipFolder) / folder;
  std::error_code error;
  fs::create_directories(dir, error);
  return dir;
}

// The channel folder's file `rec_NN.avi`, a link to the clip (made or pointed anew), as the
// channel's next recording from `begin`; false when the link cannot be made.
bool addRecording(std::vector<Recording>& channel, const fs::path& dir, int file,
                  const BaseClip& clip, std::int64_t begin) {
  char name[32];
  std::snprintf(name, sizeof name, "rec_%02d.avi", file);
  const fs::path link = dir / name;
  std::error_code error;
  // A link to another clip is removed so it can be pointed anew, and a link already to this clip
  // is kept; a failing remove or create leaves `error` set, so false is returned.
  if (fs::is_symlink(link) && fs::read_symlink(link) != clip.path()) fs::remove(link, error);
  if (!fs::is_symlink(link)) fs::create_symlink(clip.path(), link, error);
  if (error) return false;
  channel.push_back({link.string(), begin, clip.seconds, clip.path().string()});
  return true;
}

std::vector<BaseClip> baseClips() {
  std::vector<BaseClip> clips;
  for (int seconds : kClipLengthsSeconds) {
    for (int v = 0; v < kClipVariants; ++v) clips.push_back({seconds, v});
  }
  return clips;
}

}  // namespace

fs::path BaseClip::path() const {
  char name[48];
  std::snprintf(name, sizeof name, "base_%02ds_v%d.avi", seconds, variant);
  return fs::path(kClipFolder) / name;
}

// kClipMakers at a time, each under a temporary name renamed when whole, so an interrupted
// run never leaves a cut-off clip in the cache.
bool makeBaseClips() {
  std::error_code ec;
  fs::create_directories(kClipFolder, ec);
  std::vector<BaseClip> missing;
  for (const BaseClip& c : baseClips()) {
    // A clip whose file exists counts as made.
    if (!fs::exists(c.path())) missing.push_back(c);
  }
  if (missing.empty()) return true;
  std::printf("making %zu clips in %s ...\n", missing.size(), kClipFolder);
  std::fflush(stdout);
  std::vector<bench::ToolOutput> outputs;
  for (const BaseClip& c : missing) {
    // Sets each clip's noise seed and hue apart: 10 s variant 1 gives seed 17 and hue 153.
    const int look = c.seconds + 7 * c.variant;
    outputs.push_back(
        {c.path().string(),
         "-f lavfi -i testsrc2=size=" + std::to_string(kClipWidth) + "x" +
             std::to_string(kClipHeight) +
             ":rate=25 -vf \"noise=alls=20:allf=t+u:all_seed=" + std::to_string(look) +
             ",hue=h=" + std::to_string(look * 9) + "\" -t " + std::to_string(c.seconds) +
             " -c:v libx264 -threads 1 -preset veryfast -profile:v main -bf 2 -b:v 2M "
             "-maxrate 2M -bufsize 4M -g " +
             std::to_string(kGopFrames) + " -sc_threshold 0 -f avi"});
  }
  // At most kClipMakers encodes run at once.
  return bench::makeWithFfmpeg(TAMBLO_BENCH_FFMPEG, outputs, kClipMakers);
}

std::optional<Schedule> makeSchedule() {
  const std::vector<BaseClip> clips = baseClips();
  std::mt19937 rng(kScheduleSeed);
  std::uniform_int_distribution<int> pickClip(0, static_cast<int>(clips.size()) - 1);
  std::uniform_int_distribution<int> pickFirst(0, kFirstBeginSpreadSeconds);
  std::uniform_int_distribution<int> pickGap(kGapMinSeconds, kGapMaxSeconds);
  Schedule schedule(kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    const fs::path dir = channelFolder("", ch);
    // Each channel's first begin lies 0 to kFirstBeginSpreadSeconds after kScheduleStart.
    std::int64_t begin = kScheduleStart + pickFirst(rng);
    for (int f = 0; f < kFilesPerChannel; ++f) {
      const BaseClip& c = clips[static_cast<std::size_t>(pickClip(rng))];
      // One link that cannot be made fails the whole schedule.
      if (!addRecording(schedule[static_cast<std::size_t>(ch)], dir, f, c, begin))
        return std::nullopt;
      // The next file begins after this clip and a drawn gap: begin 100, a 10 s clip and a gap of
      // 5 give 115.
      begin += c.seconds + pickGap(rng);
    }
  }
  return schedule;
}

std::optional<Schedule> makeSwitchSchedule() {
  Schedule schedule(kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    const fs::path dir = channelFolder("switch/", ch);
    // Channels from kSwitchGroup on begin kSwitchOffsetSeconds before the rest.
    std::int64_t begin = kScheduleStart - (ch < kSwitchGroup ? 0 : kSwitchOffsetSeconds);
    for (int f = 0; f < kSwitchFiles; ++f) {
      // The look moves on by one per channel and per file, wrapping at kClipVariants.
      const BaseClip c{kSwitchFileSeconds, (ch + f) % kClipVariants};
      if (!addRecording(schedule[static_cast<std::size_t>(ch)], dir, f, c, begin))
        return std::nullopt;
      // No gap: each file begins where the one before it ends.
      begin += c.seconds;
    }
  }
  return schedule;
}

double heldSeconds(const Schedule& schedule, std::int64_t from, std::int64_t to) {
  double held = 0;
  for (const auto& channel : schedule) {
    for (const Recording& r : channel) {
      held += static_cast<double>(
          std::max<std::int64_t>(0, std::min(to, r.end()) - std::max(from, r.begin)));
    }
  }
  return held;
}

}  // namespace enginebench
