// The motion scene's plan, its pictures and its truth.
#include "tools/demo-recorder/motion_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "platform/caltime.h"

namespace demorec {
namespace {

// Files like the recorder's segments, short enough that a demo search crosses from one to
// the next; the first begins once two key frames have been made.
constexpr std::int64_t kFileSeconds = 300;
constexpr std::int64_t kFileGapSeconds = 6;
constexpr std::int64_t kFirstFileAfterSeconds = 2 * kSceneKeySeconds;
constexpr std::int64_t kMinFileSeconds = 30;
// Events keep this far from a file's ends and from the lamp's switches, and this far apart,
// so each one is told apart from the others and from what is no motion.
constexpr std::int64_t kFileMarginMs = 3000;
constexpr std::int64_t kLampMarginMs = 10000;
constexpr std::int64_t kMinQuietMs = 8000;
constexpr std::int64_t kMaxQuietMs = 30000;
constexpr std::int64_t kFirstEventAfterMs = 5000;
constexpr std::int64_t kShortMs = 1000;
constexpr std::int64_t kLongMinMs = 5000;
constexpr std::int64_t kLongMaxMs = 10000;
constexpr std::int64_t kSmallMinMs = 2000;
constexpr std::int64_t kSmallMaxMs = 4000;
// Objects: people and cars (4-9 % of the picture), and small ones (1-2.5 %).
constexpr double kObjectMinW = 0.12, kObjectMaxW = 0.20, kObjectMinH = 0.30, kObjectMaxH = 0.45;
constexpr double kSmallMinW = 0.08, kSmallMaxW = 0.12, kSmallMinH = 0.12, kSmallMaxH = 0.20;
constexpr double kMinCrossing = 0.2, kMaxCrossing = 0.6;  // of the width
constexpr double kMaxRise = 0.05;                         // of the height
constexpr double kSkyline = 0.32;                         // objects keep below it
// The distractors, in 8-bit levels.
constexpr int kLampLevels = 28;
constexpr int kDriftLevels = 10;
constexpr int kNoiseLevels = 4;

// Far from the street's greys in brightness as well as in colour (BGR).
constexpr std::array<std::array<std::uint8_t, 3>, 5> kObjectColours = {{
    {240, 240, 240},  // white shirt
    {20, 20, 20},     // black dog
    {40, 220, 250},   // yellow van
    {20, 20, 110},    // dark red coat
    {90, 20, 10},     // navy car
}};

std::int64_t uniform(std::mt19937& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

double uniformReal(std::mt19937& random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}

// A fraction of a side snapped to whole pixels, so the truth covers the pixels drawn.
double snap(double fraction, int pixels) {
  return std::round(fraction * pixels) / pixels;
}

std::vector<SceneFile> planFiles(std::int64_t windowBegin, std::int64_t windowEnd) {
  std::vector<SceneFile> files;
  std::int64_t begin = windowBegin + kFirstFileAfterSeconds;
  while (windowEnd - begin >= kMinFileSeconds) {
    const std::int64_t end = std::min(begin + kFileSeconds, windowEnd);
    files.push_back({begin, end});
    begin = end + kFileGapSeconds;
    // The next file begins on a key frame.
    begin += (begin - windowBegin) % kSceneKeySeconds;
  }
  return files;
}

// The first time from `t` on at which [t, t + length) keeps its margins from file ends and
// lamp switches; nothing past the last file.
std::int64_t nextFreeTime(const MotionScene& scene, std::int64_t t, std::int64_t length) {
  for (;;) {
    bool moved = false;
    for (const std::int64_t lamp : {scene.lampOnMs, scene.lampOffMs}) {
      if (t < lamp + kLampMarginMs && t + length > lamp - kLampMarginMs) {
        t = lamp + kLampMarginMs;
        moved = true;
      }
    }
    const auto file = std::find_if(scene.files.begin(), scene.files.end(), [&](const SceneFile& f) {
      return t < f.end * 1000 - kFileMarginMs;
    });
    if (file == scene.files.end()) return INT64_MAX;
    if (t < file->begin * 1000 + kFileMarginMs) {
      t = file->begin * 1000 + kFileMarginMs;
      moved = true;
    } else if (t + length > file->end * 1000 - kFileMarginMs) {
      t = file->end * 1000;  // on to the next file
      moved = true;
    }
    if (!moved) return t;
  }
}

// How long an event of `kind` shows its object, in whole pictures.
std::int64_t lengthOf(SceneEventKind kind, std::mt19937& random) {
  const auto frames = [&](std::int64_t lowMs, std::int64_t highMs) {
    return uniform(random, lowMs / kSceneFrameMs, highMs / kSceneFrameMs) * kSceneFrameMs;
  };
  switch (kind) {
    case SceneEventKind::kShort:
      return kShortMs;
    case SceneEventKind::kLong:
      return frames(kLongMinMs, kLongMaxMs);
    case SceneEventKind::kSmall:
      return frames(kSmallMinMs, kSmallMaxMs);
  }
  return kShortMs;
}

SceneEvent eventOf(SceneEventKind kind, std::int64_t beginMs, std::int64_t lengthMs,
                   std::mt19937& random) {
  SceneEvent e;
  e.kind = kind;
  e.beginMs = beginMs;
  e.endMs = beginMs + lengthMs - kSceneFrameMs;
  const bool small = kind == SceneEventKind::kSmall;
  const double w =
      snap(uniformReal(random, small ? kSmallMinW : kObjectMinW, small ? kSmallMaxW : kObjectMaxW),
           kSceneWidth);
  const double h =
      snap(uniformReal(random, small ? kSmallMinH : kObjectMinH, small ? kSmallMaxH : kObjectMaxH),
           kSceneHeight);
  const double x0 = uniformReal(random, 0, 1 - w);
  double crossing =
      uniformReal(random, kMinCrossing, kMaxCrossing) * (uniform(random, 0, 1) ? 1 : -1);
  // The other way when this one runs out of picture: there is always room for the least
  // crossing one way or the other.
  if (x0 + crossing < 0 || x0 + crossing > 1 - w) crossing = -crossing;
  const double x1 = std::clamp(x0 + crossing, 0.0, 1 - w);
  const double y0 = uniformReal(random, kSkyline, 1 - h);
  const double y1 = std::clamp(y0 + uniformReal(random, -kMaxRise, kMaxRise), kSkyline, 1 - h);
  e.from = {snap(x0, kSceneWidth), snap(y0, kSceneHeight), w, h};
  e.to = {snap(x1, kSceneWidth), snap(y1, kSceneHeight), w, h};
  const auto& colour = kObjectColours[static_cast<std::size_t>(
      uniform(random, 0, static_cast<std::int64_t>(kObjectColours.size()) - 1))];
  e.b = colour[0];
  e.g = colour[1];
  e.r = colour[2];
  return e;
}

// The object's rectangle in pixels at `ms`, on its straight way from `from` to `to`.
struct PixelRect {
  int x0, y0, x1, y1;  // x1, y1 exclusive; top-down rows
};
PixelRect objectAt(const SceneEvent& e, std::int64_t ms) {
  const double f = e.endMs > e.beginMs ? static_cast<double>(ms - e.beginMs) /
                                             static_cast<double>(e.endMs - e.beginMs)
                                       : 0.0;
  const int x = static_cast<int>(std::lround((e.from.x + (e.to.x - e.from.x) * f) * kSceneWidth));
  const int y = static_cast<int>(std::lround((e.from.y + (e.to.y - e.from.y) * f) * kSceneHeight));
  return {x, y, x + static_cast<int>(std::lround(e.from.w * kSceneWidth)),
          y + static_cast<int>(std::lround(e.from.h * kSceneHeight))};
}

void fillRect(std::vector<std::uint8_t>& picture, double x, double y, double w, double h,
              std::array<std::uint8_t, 3> bgr) {
  const int x0 = static_cast<int>(x * kSceneWidth), x1 = static_cast<int>((x + w) * kSceneWidth);
  const int y0 = static_cast<int>(y * kSceneHeight), y1 = static_cast<int>((y + h) * kSceneHeight);
  for (int row = std::max(y0, 0); row < std::min(y1, kSceneHeight); ++row) {
    for (int col = std::max(x0, 0); col < std::min(x1, kSceneWidth); ++col) {
      std::uint8_t* p = &picture[static_cast<std::size_t>(row) * kSceneStride +
                                 static_cast<std::size_t>(col) * 3];
      std::copy(bgr.begin(), bgr.end(), p);
    }
  }
}

// A street: sky, a row of houses with windows, a pavement and a road with its lane marks.
std::vector<std::uint8_t> streetPicture() {
  std::vector<std::uint8_t> picture(kScenePictureBytes);
  // The sky's gradient over every row (the ground covers its lower part).
  for (int row = 0; row < kSceneHeight; ++row) {
    const double v = static_cast<double>(row) / kSceneHeight;
    const std::array<std::uint8_t, 3> sky = {static_cast<std::uint8_t>(210 - 60 * v),
                                             static_cast<std::uint8_t>(180 - 40 * v),
                                             static_cast<std::uint8_t>(150 - 30 * v)};
    for (int col = 0; col < kSceneWidth; ++col) {
      std::copy(sky.begin(), sky.end(),
                &picture[static_cast<std::size_t>(row) * kSceneStride +
                         static_cast<std::size_t>(col) * 3]);
    }
  }
  constexpr std::array<std::array<double, 4>, 5> kHouses = {{{0.00, 0.10, 0.22, 0.22},
                                                             {0.22, 0.16, 0.18, 0.16},
                                                             {0.40, 0.06, 0.25, 0.26},
                                                             {0.65, 0.14, 0.15, 0.18},
                                                             {0.80, 0.09, 0.20, 0.23}}};
  for (std::size_t i = 0; i < kHouses.size(); ++i) {
    const auto& h = kHouses[i];
    const auto shade = static_cast<std::uint8_t>(95 + 18 * static_cast<int>(i % 3));
    fillRect(picture, h[0], h[1], h[2], h[3],
             {shade, static_cast<std::uint8_t>(shade + 8), static_cast<std::uint8_t>(shade + 20)});
    for (double wx = h[0] + 0.02; wx + 0.03 < h[0] + h[2]; wx += 0.05) {
      for (double wy = h[1] + 0.03; wy + 0.04 < h[1] + h[3]; wy += 0.07) {
        fillRect(picture, wx, wy, 0.025, 0.035, {60, 70, 75});
      }
    }
  }
  fillRect(picture, 0, kSkyline, 1, 0.12, {150, 155, 160});               // pavement
  fillRect(picture, 0, kSkyline + 0.12, 1, 1 - kSkyline, {95, 98, 100});  // road
  for (double x = 0.03; x < 1; x += 0.16) fillRect(picture, x, 0.72, 0.08, 0.015, {220, 220, 220});
  return picture;
}

std::string localText(std::int64_t ms) {
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03d", static_cast<int>(ms % 1000));
  return platform::CalendarTime::fromUnixSeconds(ms / 1000).format("%Y-%m-%d %H:%M:%S") + tail;
}

const char* kindName(SceneEventKind kind) {
  switch (kind) {
    case SceneEventKind::kShort:
      return "short";
    case SceneEventKind::kLong:
      return "long";
    case SceneEventKind::kSmall:
      return "small";
  }
  return "";
}

std::string rectJson(const SceneRect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "{\"x\": %.4f, \"y\": %.4f, \"w\": %.4f, \"h\": %.4f}", r.x, r.y,
                r.w, r.h);
  return text;
}

}  // namespace

SceneRect SceneEvent::covered() const {
  const double x0 = std::min(from.x, to.x), y0 = std::min(from.y, to.y);
  return {x0, y0, std::max(from.x, to.x) + from.w - x0, std::max(from.y, to.y) + from.h - y0};
}

MotionScene makeMotionScene(std::int64_t windowBegin, std::int64_t windowEnd, std::uint32_t seed) {
  MotionScene scene;
  scene.seed = seed;
  scene.firstFrameMs = windowBegin * 1000;
  scene.files = planFiles(windowBegin, windowEnd);
  scene.lastFrameMs = (scene.files.empty() ? windowEnd : scene.files.back().end) * 1000;
  scene.lampLevels = kLampLevels;
  scene.driftLevels = kDriftLevels;
  scene.noiseLevels = kNoiseLevels;
  // Another stream of numbers than the recording schedule's of the same seed.
  std::seed_seq seq{seed, 0x5CE4Eu};
  std::mt19937 random(seq);
  const std::int64_t length = scene.lastFrameMs - scene.firstFrameMs;
  const auto frameAt = [&](double share) {
    return scene.firstFrameMs + static_cast<std::int64_t>(share * static_cast<double>(length)) /
                                    kSceneFrameMs * kSceneFrameMs;
  };
  scene.lampOnMs = frameAt(uniformReal(random, 0.30, 0.40));
  scene.lampOffMs = frameAt(uniformReal(random, 0.65, 0.75));

  std::array<SceneEventKind, 3> kinds = {SceneEventKind::kShort, SceneEventKind::kLong,
                                         SceneEventKind::kSmall};
  std::int64_t t = scene.firstFrameMs + kFirstEventAfterMs;
  for (std::size_t i = 0;; ++i) {
    // Each kind once in every three events, in an order of their own.
    if (i % kinds.size() == 0) std::shuffle(kinds.begin(), kinds.end(), random);
    const SceneEventKind kind = kinds[i % kinds.size()];
    const std::int64_t lengthMs = lengthOf(kind, random);
    t = nextFreeTime(scene, t, lengthMs);
    if (t == INT64_MAX) break;
    scene.events.push_back(eventOf(kind, t, lengthMs, random));
    t += lengthMs +
         uniform(random, kMinQuietMs / kSceneFrameMs, kMaxQuietMs / kSceneFrameMs) * kSceneFrameMs;
  }
  return scene;
}

SceneDrawer::SceneDrawer(const MotionScene& scene)
    : scene_(scene), background_(streetPicture()), picture_(kScenePictureBytes) {}

const std::vector<std::uint8_t>& SceneDrawer::draw(std::int64_t index) {
  const std::int64_t ms = scene_.firstFrameMs + index * kSceneFrameMs;
  const double span =
      static_cast<double>(std::max<std::int64_t>(scene_.lastFrameMs - scene_.firstFrameMs, 1));
  int offset = static_cast<int>(std::lround(
      scene_.driftLevels *
      std::sin(2 * std::numbers::pi * static_cast<double>(ms - scene_.firstFrameMs) / span)));
  if (ms >= scene_.lampOnMs && ms < scene_.lampOffMs) offset += scene_.lampLevels;
  const SceneEvent* object = nullptr;
  for (const SceneEvent& e : scene_.events) {
    if (ms >= e.beginMs && ms <= e.endMs) object = &e;
  }
  const PixelRect box = object ? objectAt(*object, ms) : PixelRect{0, 0, 0, 0};
  // The head or roof: the object's top fifth is darker.
  const int band = box.y0 + (box.y1 - box.y0) / 5;

  // Sensor noise of its own in every picture, the same for a picture drawn again.
  std::uint32_t state =
      scene_.seed * 2654435761u ^ static_cast<std::uint32_t>(index) * 40503u ^ 0x9E3779B9u;
  if (state == 0) state = 1;
  const int noiseSpan = 2 * scene_.noiseLevels + 1;
  for (int row = 0; row < kSceneHeight; ++row) {
    const std::uint8_t* in = &background_[static_cast<std::size_t>(row) * kSceneStride];
    std::uint8_t* out = &picture_[static_cast<std::size_t>(kSceneHeight - 1 - row) * kSceneStride];
    const bool rowHasObject = row >= box.y0 && row < box.y1;
    for (int col = 0; col < kSceneWidth; ++col) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int lift = offset + static_cast<int>(state % static_cast<std::uint32_t>(noiseSpan)) -
                       scene_.noiseLevels;
      std::array<int, 3> bgr = {in[col * 3], in[col * 3 + 1], in[col * 3 + 2]};
      if (rowHasObject && col >= box.x0 && col < box.x1) {
        const int dim = row < band ? 2 : 1;
        bgr = {object->b / dim, object->g / dim, object->r / dim};
      }
      for (std::size_t c = 0; c < 3; ++c) {
        out[col * 3 + static_cast<int>(c)] =
            static_cast<std::uint8_t>(std::clamp(bgr[c] + lift, 0, 255));
      }
    }
  }
  return picture_;
}

std::string sceneTruthJson(const MotionScene& scene, int camera) {
  const std::string cam = "{\"camera\": " + std::to_string(camera);
  std::string j = "{\n  \"camera\": " + std::to_string(camera) +
                  ",\n  \"seed\": " + std::to_string(scene.seed) +
                  ",\n  \"picture\": {\"width\": " + std::to_string(kSceneWidth) +
                  ", \"height\": " + std::to_string(kSceneHeight) +
                  ", \"frames_per_second\": " + std::to_string(kSceneFramesPerSecond) +
                  "},\n  \"files\": [";
  const auto span = [](std::int64_t begin, std::int64_t end) {
    return ", \"begin\": \"" + localText(begin) + "\", \"end\": \"" + localText(end) + "\"";
  };
  for (std::size_t i = 0; i < scene.files.size(); ++i) {
    j += std::string(i > 0 ? "," : "") + "\n    " + cam +
         span(scene.files[i].begin * 1000, scene.files[i].end * 1000) + "}";
  }
  j += "\n  ],\n  \"events\": [";
  for (std::size_t i = 0; i < scene.events.size(); ++i) {
    const SceneEvent& e = scene.events[i];
    j += std::string(i > 0 ? "," : "") + "\n    " + cam + ", \"kind\": \"" + kindName(e.kind) +
         "\"" + span(e.beginMs, e.endMs) + ", \"rect\": " + rectJson(e.covered()) + "}";
  }
  j += "\n  ],\n  \"distractors\": [";
  const auto distractor = [&](const char* kind, std::int64_t begin, std::int64_t end, int levels,
                              bool last) {
    j += "\n    " + cam + ", \"kind\": \"" + kind + "\"" + span(begin, end) +
         ", \"levels\": " + std::to_string(levels) + (last ? "}" : "},");
  };
  distractor("brightness drift", scene.firstFrameMs, scene.lastFrameMs, scene.driftLevels, false);
  distractor("sensor noise", scene.firstFrameMs, scene.lastFrameMs, scene.noiseLevels, false);
  distractor("lamp on", scene.lampOnMs, scene.lampOnMs, scene.lampLevels, false);
  distractor("lamp off", scene.lampOffMs, scene.lampOffMs, -scene.lampLevels, true);
  j += "\n  ]\n}\n";
  return j;
}

}  // namespace demorec
