// The motion scene's camera: the host itself pushes the scene's raw pictures into a Quenda
// slot of its own (the writer compresses them) and begins and ends the scene's files, on
// the session's simulated clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/demo-recorder/disk_info_writer.h"
#include "tools/demo-recorder/motion_scene.h"

namespace demorec {

class SceneCamera {
 public:
  /// Creates Quenda slot `channel` (camera channel + 1) for `scene`, which outlives the
  /// camera. Quenda must be initialised (Holvex does it). Nothing when the slot is refused.
  static std::unique_ptr<SceneCamera> create(int channel, const MotionScene& scene,
                                             std::string& error);
  /// Ends a file still open and closes the slot.
  ~SceneCamera();
  SceneCamera(const SceneCamera&) = delete;
  SceneCamera& operator=(const SceneCamera&) = delete;

  /// Pushes the pictures due by second `now` and begins or ends the scene's files then; a
  /// file that ends goes to `ended`.
  bool step(std::int64_t now, const std::string& recordDir, std::vector<DiskInfoRow>& ended,
            std::string& error);

 private:
  SceneCamera(int channel, const MotionScene& scene)
      : channel_(channel), scene_(scene), drawer_(scene) {}
  bool begin(std::int64_t now, const std::string& recordDir, std::string& error);

  const int channel_;
  const MotionScene& scene_;
  SceneDrawer drawer_;
  std::int64_t nextFrame_ = 0;  // the index of the next picture to push
  std::size_t nextFile_ = 0;    // the scene's file now open or next to begin
  bool recording_ = false;
  std::string path_;
  std::int64_t begin_ = 0;  // the open file's first frame
};

}  // namespace demorec
