// The motion scene: its plan keeps events where a search can tell them apart, and its
// pictures show each object inside its truth rectangle exactly while the truth says.
#include "tools/demo-recorder/motion_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/caltime.h"

namespace demorec {
namespace {

constexpr std::int64_t kWindowBegin = 1700000000;  // seconds since 1970 UTC
constexpr std::int64_t kWindowEnd = kWindowBegin + 600;
// The last seed lies beyond the signed 32-bit range, so the plan is also tried with a seed an int
// could not hold.
constexpr std::uint32_t kSeeds[] = {1, 2, 77, 4000000000u};

// The number of the frame that shows ms, counted from the scene's first frame.
std::int64_t frameOf(const MotionScene& scene, std::int64_t ms) {
  return (ms - scene.firstFrameMs) / kSceneFrameMs;
}

// The same seed must give the same truth text and a different seed a different one; camera 9 only
// labels the output.
TEST(MotionScenePlanTest, TheSeedChoosesTheScene) {
  const MotionScene a = makeMotionScene(kWindowBegin, kWindowEnd, 1);
  const MotionScene b = makeMotionScene(kWindowBegin, kWindowEnd, 1);
  const MotionScene c = makeMotionScene(kWindowBegin, kWindowEnd, 2);
  EXPECT_EQ(sceneTruthJson(a, 9), sceneTruthJson(b, 9));
  EXPECT_NE(sceneTruthJson(a, 9), sceneTruthJson(c, 9));
}

// For every seed: two files, each beginning a whole number of key intervals into the window, at
// most 300 s long, inside the window and at least 5 s apart. At least nine events of all three
// kinds, each inside a file with 3 s to spare, 10 s away from either lamp change and 8 s after the
// event before it.
TEST(MotionScenePlanTest, EventsKeepInsideFilesApartFromEachOtherAndFromTheLamp) {
  for (const std::uint32_t seed : kSeeds) {
    SCOPED_TRACE(seed);
    const MotionScene scene = makeMotionScene(kWindowBegin, kWindowEnd, seed);
    ASSERT_EQ(scene.files.size(), 2u);
    for (std::size_t i = 0; i < scene.files.size(); ++i) {
      const SceneFile& f = scene.files[i];
      EXPECT_EQ((f.begin - kWindowBegin) % kSceneKeySeconds, 0) << "a file begins on a key frame";
      EXPECT_LE(f.end - f.begin, 300);
      EXPECT_LE(f.end, kWindowEnd);
      if (i > 0) {
        EXPECT_GE(f.begin - scene.files[i - 1].end, 5);
      }
    }
    EXPECT_EQ(scene.lastFrameMs, scene.files.back().end * 1000);
    ASSERT_GE(scene.events.size(), 9u);
    std::set<SceneEventKind> kinds;
    for (std::size_t i = 0; i < scene.events.size(); ++i) {
      const SceneEvent& e = scene.events[i];
      SCOPED_TRACE(i);
      kinds.insert(e.kind);
      // endMs is when the last frame shown begins, so one frame is added. A short event's last
      // frame therefore begins one frame before beginMs + 1000.
      const std::int64_t shown = e.endMs - e.beginMs + kSceneFrameMs;
      const double area = e.from.w * e.from.h;
      switch (e.kind) {
        case SceneEventKind::kShort:
          EXPECT_EQ(shown, 1000);
          EXPECT_GT(area, 0.04);
          break;
        case SceneEventKind::kLong:
          EXPECT_GE(shown, 5000);
          EXPECT_LE(shown, 10000);
          EXPECT_GT(area, 0.04);
          break;
        case SceneEventKind::kSmall:
          EXPECT_GE(shown, 2000);
          EXPECT_LE(shown, 4000);
          EXPECT_GE(area, 0.009);
          EXPECT_LE(area, 0.025);
          break;
      }
      bool inFile = false;
      for (const SceneFile& f : scene.files) {
        inFile = inFile || (e.beginMs >= f.begin * 1000 + 3000 && e.endMs <= f.end * 1000 - 3000);
      }
      EXPECT_TRUE(inFile);
      for (const std::int64_t lamp : {scene.lampOnMs, scene.lampOffMs}) {
        EXPECT_TRUE(e.endMs < lamp - 10000 || e.beginMs >= lamp + 10000) << "lamp at " << lamp;
      }
      if (i > 0) {
        EXPECT_GE(e.beginMs - scene.events[i - 1].endMs, 8000);
      }
      // The area the object sweeps must stay in the picture and below its top 30%. It must be at
      // least 0.2 wider than the object, so the object really moves across.
      const SceneRect r = e.covered();
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0.3);
      EXPECT_LE(r.x + r.w, 1 + 1e-9);
      EXPECT_LE(r.y + r.h, 1 + 1e-9);
      EXPECT_GE(r.w, e.from.w + 0.2 - 1e-9) << "the object crosses a part of the picture";
    }
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_LT(scene.lampOnMs, scene.lampOffMs);
  }
}

// The pixels of two pictures whose colours differ by more than noise and drift can make.
struct Changed {
  int count = 0;
  int outside = 0;  // of those, outside the rectangle
};
// Pictures are 3 bytes per pixel, with rows stored bottom-up at kSceneStride bytes each, so the
// top row is stored last. A pixel counts when its largest channel difference exceeds threshold,
// and the rectangle's edges are rounded to the nearest pixel.
Changed changedPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      const SceneRect& r, int threshold) {
  Changed c;
  for (int bottomUpRow = 0; bottomUpRow < kSceneHeight; ++bottomUpRow) {
    const int row = kSceneHeight - 1 - bottomUpRow;  // from the top
    for (int col = 0; col < kSceneWidth; ++col) {
      const std::size_t at =
          static_cast<std::size_t>(bottomUpRow) * kSceneStride + static_cast<std::size_t>(col) * 3;
      int most = 0;
      for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(a[at + k] - b[at + k]));
      if (most <= threshold) continue;
      ++c.count;
      const bool inside =
          col >= std::lround(r.x * kSceneWidth) && col < std::lround((r.x + r.w) * kSceneWidth) &&
          row >= std::lround(r.y * kSceneHeight) && row < std::lround((r.y + r.h) * kSceneHeight);
      if (!inside) ++c.outside;
    }
  }
  return c;
}

TEST(SceneDrawerTest, EachObjectShowsInsideItsRectangleFromItsFirstToItsLastPicture) {
  const MotionScene scene = makeMotionScene(kWindowBegin, kWindowEnd, 7);
  SceneDrawer drawer(scene);
  // Noise on both pictures, and a level of drift or rounding between them.
  const int threshold = 2 * scene.noiseLevels + 2;
  for (const SceneEvent& e : scene.events) {
    SCOPED_TRACE(e.beginMs);
    const SceneRect r = e.covered();
    const double objectPixels = e.from.w * kSceneWidth * e.from.h * kSceneHeight;
    // first and last are the event's frames; the picture just before first is the quiet baseline.
    const std::int64_t first = frameOf(scene, e.beginMs);
    const std::int64_t last = frameOf(scene, e.endMs);
    const std::vector<std::uint8_t> before = drawer.draw(first - 1);
    // Two quiet pictures in a row must not differ beyond noise, so any change seen later comes
    // from the object.
    EXPECT_EQ(changedPixels(drawer.draw(first - 2), before, r, threshold).count, 0);
    for (const std::int64_t frame : {first, (first + last) / 2, last}) {
      const Changed c = changedPixels(drawer.draw(frame), before, r, threshold);
      EXPECT_EQ(c.outside, 0) << "frame " << frame;
      // The object must change more than half of its own pixel count, not merely stay inside its
      // rectangle.
      EXPECT_GT(c.count, objectPixels / 2) << "frame " << frame;
    }
    // The frame after last must be quiet again, so the object shows for exactly its frames.
    EXPECT_EQ(changedPixels(drawer.draw(last + 1), before, r, threshold).count, 0);
  }
}

// The lamp must shift the picture's mean by lampLevels (within 2) in one frame, while the drift
// moves the mean by under 0.5 between neighbouring frames.
TEST(SceneDrawerTest, TheLampStepsTheWholePictureAndTheDriftIsSlow) {
  const MotionScene scene = makeMotionScene(kWindowBegin, kWindowEnd, 3);
  SceneDrawer drawer(scene);
  const auto mean = [&](std::int64_t frame) {
    const std::vector<std::uint8_t>& p = drawer.draw(frame);
    double sum = 0;
    for (const std::uint8_t v : p) sum += v;
    return sum / static_cast<double>(p.size());
  };
  const std::int64_t on = frameOf(scene, scene.lampOnMs);
  const std::int64_t off = frameOf(scene, scene.lampOffMs);
  EXPECT_NEAR(mean(on) - mean(on - 1), scene.lampLevels, 2.0);
  EXPECT_NEAR(mean(off - 1) - mean(off), scene.lampLevels, 2.0);
  // Ten frames after the lamp comes on, neighbouring frames must differ in mean by less than 0.5.
  EXPECT_NEAR(mean(on + 10), mean(on + 11), 0.5);
  // Every row is street or sky, none left black.
  const std::vector<std::uint8_t>& quiet = drawer.draw(on - 1);
  for (int row = 0; row < kSceneHeight; ++row) {
    int darkest = 255;
    // Takes the darkest byte of any channel in the row.
    for (std::size_t i = 0; i < kSceneStride; ++i) {
      darkest = std::min<int>(darkest, quiet[static_cast<std::size_t>(row) * kSceneStride + i]);
    }
    EXPECT_GT(darkest, 40) << "row " << row;
  }
  // The drift reaches its full swing a quarter of the way (a picture without an object
  // there), a little at a time.
  std::int64_t quarter = frameOf(scene, scene.lastFrameMs) / 4;
  for (const SceneEvent& e : scene.events) {
    if (quarter >= frameOf(scene, e.beginMs) && quarter <= frameOf(scene, e.endMs))
      quarter = frameOf(scene, e.endMs) + 1;
  }
  EXPECT_NEAR(mean(quarter) - mean(0), scene.driftLevels, 2.0);
}

TEST(SceneTruthTest, ListsEveryEventAndDistractorWithLocalTimes) {
  const MotionScene scene = makeMotionScene(kWindowBegin, kWindowEnd, 5);
  const std::string json = sceneTruthJson(scene, 12);
  const SceneEvent& e = scene.events.front();
  char millis[8];
  // Builds the millisecond suffix, e.g. beginMs ending in 250 gives ".250". Eight bytes hold
  // ".999" and its NUL.
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(e.beginMs % 1000));
  // The truth must name the first event with camera 12, its kind and its begin as local time plus
  // milliseconds. It must have one "rect" for each event and a line for each of the four
  // distractors.
  const std::string begin =
      platform::CalendarTime::fromUnixSeconds(e.beginMs / 1000).format("%Y-%m-%d %H:%M:%S") +
      millis;
  const char* kind = e.kind == SceneEventKind::kShort  ? "short"
                     : e.kind == SceneEventKind::kLong ? "long"
                                                       : "small";
  EXPECT_NE(json.find("\"camera\": 12, \"kind\": \"" + std::string(kind) + "\", \"begin\": \"" +
                      begin + "\""),
            std::string::npos)
      << json;
  std::size_t events = 0;
  // Counts each occurrence of a rectangle, searching again from one past the last match.
  for (std::size_t at = json.find("\"rect\": {\"x\": "); at != std::string::npos;
       at = json.find("\"rect\": {\"x\": ", at + 1)) {
    ++events;
  }
  EXPECT_EQ(events, scene.events.size());
  for (const char* distractor : {"brightness drift", "sensor noise", "lamp on", "lamp off"}) {
    EXPECT_NE(json.find(std::string("\"kind\": \"") + distractor + "\""), std::string::npos)
        << distractor;
  }
}

}  // namespace
}  // namespace demorec
