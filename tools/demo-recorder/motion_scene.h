// The motion scene: a still street that objects cross at seeded times, with what a motion
// search must pass over (the light drifting slowly, a lamp switched on and off, sensor
// noise), drawn picture by picture; and the truth about it as JSON. Pure and seeded, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demorec {

/// The scene camera's pictures: 10 a second, so times are exact to 100 ms.
constexpr int kSceneWidth = 352;
constexpr int kSceneHeight = 288;
constexpr int kSceneFramesPerSecond = 10;
constexpr std::int64_t kSceneFrameMs = 1000 / kSceneFramesPerSecond;
constexpr int kSceneKeySeconds = 2;

/// A rectangle in fractions 0-1 of the picture's width and height, from its top-left.
struct SceneRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

enum class SceneEventKind { kShort, kLong, kSmall };

/// One object crossing a part of the picture in a straight line.
struct SceneEvent {
  SceneEventKind kind = SceneEventKind::kShort;
  std::int64_t beginMs = 0;  // the first picture showing it (ms since 1970 UTC)
  std::int64_t endMs = 0;    // the last picture showing it
  SceneRect from;            // where it is at beginMs
  SceneRect to;              // where it is at endMs (the same size)
  std::uint8_t b = 0, g = 0, r = 0;

  /// Where it went: the rectangle covering it on its whole way.
  SceneRect covered() const;
};

/// One recording file of the scene camera, in whole seconds since 1970 UTC; both on key
/// frames.
struct SceneFile {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

struct MotionScene {
  std::int64_t firstFrameMs = 0;  // the camera's first picture; key frames every kSceneKeySeconds
  std::int64_t lastFrameMs = 0;
  std::vector<SceneFile> files;
  std::vector<SceneEvent> events;  // in time order, apart from each other and the lamp
  std::int64_t lampOnMs = 0;
  std::int64_t lampOffMs = 0;
  int lampLevels = 0;   // how much brighter the lamp makes the picture
  int driftLevels = 0;  // the light's slow swing, up and down, over the whole scene
  int noiseLevels = 0;  // each pixel's noise, up to this much either way
  std::uint32_t seed = 0;
};

/// The scene over [windowBegin, windowEnd] (seconds since 1970 UTC, at least a minute apart):
/// recorded in files of at most five minutes, crossed by objects of each kind.
MotionScene makeMotionScene(std::int64_t windowBegin, std::int64_t windowEnd, std::uint32_t seed);

/// A raw picture as the writer takes it: bottom-up 24-bit BGR rows (kSceneWidth * 3 bytes
/// each, a multiple of 4).
constexpr std::size_t kSceneStride = static_cast<std::size_t>(kSceneWidth) * 3;
constexpr std::size_t kScenePictureBytes = kSceneStride * kSceneHeight;

/// Draws the picture of frame `index` (shown at firstFrameMs + index * kSceneFrameMs).
class SceneDrawer {
 public:
  explicit SceneDrawer(const MotionScene& scene);
  const std::vector<std::uint8_t>& draw(std::int64_t index);

 private:
  const MotionScene& scene_;
  std::vector<std::uint8_t> background_;  // top-down BGR
  std::vector<std::uint8_t> picture_;     // bottom-up BGR, the answer of draw()
};

/// The truth as JSON: the camera, its files, every event (kind, begin, end as local time
/// "YYYY-MM-DD HH:MM:SS.mmm", the rectangle it covered) and every distractor, one a line.
std::string sceneTruthJson(const MotionScene& scene, int camera);

}  // namespace demorec
