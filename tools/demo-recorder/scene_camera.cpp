// The scene camera's pictures and files through Quenda's C interface, as a camera driver
// that hands over raw pictures would make them.
#include "tools/demo-recorder/scene_camera.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "quenda.h"
#include "tools/demo-recorder/demo_session.h"
#include "tools/demo-recorder/schedule.h"

namespace demorec {
namespace {

// Quenda's key-frame trimmer runs every 300 ms of real time; until it has run after the key
// frame a file is to start with, a begin may still take the previous group of pictures.
constexpr auto kKeyTrimSettle = std::chrono::milliseconds(500);
// Every 20th picture (10 a second times 2 seconds) is flagged as a key frame, so indices 0, 20, 40
// fall on the same 2-second beat that create() sets as Quenda's interval.
constexpr std::int64_t kKeyEveryFrames = std::int64_t{kSceneFramesPerSecond} * kSceneKeySeconds;

}  // namespace

std::unique_ptr<SceneCamera> SceneCamera::create(int channel, const MotionScene& scene,
                                                 std::string& error) {
  const auto slot = static_cast<std::uint32_t>(channel);
  // The slot number is the channel itself, while the error message counts cameras from 1.
  if (QND_Create(slot) != 1) {
    error = "camera " + std::to_string(channel + 1) + ": Quenda refused the scene camera's slot";
    return nullptr;
  }
  QND_SetInterval(slot, kSceneKeySeconds);
  return std::unique_ptr<SceneCamera>(new SceneCamera(channel, scene));
}

SceneCamera::~SceneCamera() {
  const auto slot = static_cast<std::uint32_t>(channel_);
  // An open file is stopped before its slot is closed.
  if (recording_) QND_StopRecord(slot);
  QND_Close(slot);
}

bool SceneCamera::step(std::int64_t now, const std::string& recordDir,
                       std::vector<DiskInfoRow>& ended, std::string& error) {
  const auto slot = static_cast<std::uint32_t>(channel_);
  // Pushes each picture due by `now`, inclusive: with firstFrameMs at second T and now = T+1,
  // frames 0 through 10 go out (11 pictures), then no more once lastFrameMs is passed.
  for (;;) {
    const std::int64_t ms = scene_.firstFrameMs + nextFrame_ * kSceneFrameMs;
    if (ms > now * 1000 || ms > scene_.lastFrameMs) break;
    const std::vector<std::uint8_t>& picture = drawer_.draw(nextFrame_);
    QND_AddFrame(slot, picture.data(), static_cast<std::int32_t>(picture.size()),
                 nextFrame_ % kKeyEveryFrames == 0 ? 1 : 0);
    ++nextFrame_;
  }
  // Once every file has ended, steps only push pictures.
  if (nextFile_ >= scene_.files.size()) return true;
  const SceneFile& file = scene_.files[nextFile_];
  // Before the file's begin this waits; from then on it tries to begin, and a failed begin fails
  // the step.
  if (!recording_) return now < file.begin || begin(now, recordDir, error);
  if (now < file.end) return true;
  QND_StopRecord(slot);
  recording_ = false;
  ++nextFile_;
  // The row's begin is the first frame's time taken from the file name; its end is the step's
  // second.
  ended.push_back({path_, begin_, now, channel_ + 1, static_cast<int>(RecordType::kContinuous), 0});
  return true;
}

bool SceneCamera::begin(std::int64_t now, const std::string& recordDir, std::string& error) {
  // Each begin blocks the calling thread this long in real time.
  std::this_thread::sleep_for(kKeyTrimSettle);
  char path[QND_PATH_BUFFER_SIZE] = {};
  // The buffer goes in holding the folder and comes back holding the new file's path, so it must
  // fit the folder with its terminating null.
  if (recordDir.size() + 1 > sizeof path) {
    error = "the recording folder's path is too long: " + recordDir;
    return false;
  }
  std::memcpy(path, recordDir.c_str(), recordDir.size() + 1);
  const std::int32_t answer =
      QND_BeginRecord(static_cast<std::uint32_t>(channel_), QND_SOURCE_RAW, path, 0, kFourccH264,
                      kSceneWidth, kSceneHeight, 0, 8000, QND_AUDIO_PCM);
  if (answer != 1) {
    error = "camera " + std::to_string(channel_ + 1) + ": QND_BeginRecord answered " +
            std::to_string(answer) + " for the scene at " + DiskInfoWriter::dateText(now);
    return false;
  }
  path_ = path;
  const std::optional<std::int64_t> first = recordingNameTime(path_);
  if (!first) {
    error = "the writer named a file " + path_ + ", which carries no time";
    return false;
  }
  begin_ = *first;
  recording_ = true;
  return true;
}

}  // namespace demorec
