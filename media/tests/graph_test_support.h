// What the media graph test programs share: the clips the ffmpeg tool makes (their folder is
// made by main()), the tool's reference decode, captures compared with it, a stepped clock,
// a recording sink and the waits.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/media_graph.h"
#include "tests/support/temp_dir.h"

namespace mediatest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 174;  // rows of 522 bytes: the bitmap pads them to 524
constexpr int kHeight = 144;
constexpr int kFrames = 40;
constexpr auto kSettle = std::chrono::milliseconds(30000);  // hang guard, never a timing

// The folder of the test's files, made by main().
inline const norvik::test::TempDir* gTempDir = nullptr;

inline const fs::path& tempDir() { return gTempDir->path(); }

inline bool runTool(const std::string& args) {
  const std::string command = std::string(MEDIA_TEST_FFMPEG) + " -nostdin -v error -y " + args;
  return std::system(command.c_str()) == 0;
}

inline std::vector<std::uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Clip {
  const char* name;
  const char* codecArgs;
};

// Every clip shows testsrc2, whose picture changes every frame.
inline const Clip kClips[] = {
    {"mjpeg", "-c:v mjpeg -q:v 3"},
    {"mpeg4", "-c:v mpeg4 -g 12 -bf 0 -q:v 3"},
    {"mpeg4_bframes", "-c:v mpeg4 -g 12 -bf 2 -q:v 3"},
    {"h264_bframes", "-c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p -preset fast -crf 18"},
};

// Long groups of pictures with several B pictures between references, as recorders and other
// writers make them, over a picture that changes strongly every frame (noise over testsrc2):
// a picture decoded from a wrong reference, or a neighbour, is far from the right one.
constexpr int kLongFrames = 200;
inline const Clip kLongClips[] = {
    {"long_h264_b3", "-c:v libx264 -profile:v main -bf 3 -g 50 -pix_fmt yuv420p -preset fast"},
    {"long_mpeg4_b2", "-c:v mpeg4 -bf 2 -g 50 -q:v 4"},
    {"long_h264_nob", "-c:v libx264 -bf 0 -g 50 -pix_fmt yuv420p -preset fast"},
    {"long_mjpeg", "-c:v mjpeg -q:v 4"},
};

inline void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

inline fs::path clipPath(const std::string& name) { return tempDir() / (name + ".avi"); }

// The reference pictures of a clip: the ffmpeg tool's sequential decode, BGR top-down.
inline const std::vector<std::uint8_t>& reference(const std::string& name) {
  static std::map<std::string, std::vector<std::uint8_t>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const fs::path raw = tempDir() / (name + ".bgr");
  runTool("-i " + clipPath(name).string() + " -f rawvideo -pix_fmt bgr24 " + raw.string());
  return cache[name] = readAll(raw);
}

// Mean absolute difference between a captured bitmap and one reference picture.
inline double difference(const std::vector<std::uint8_t>& bitmap, const std::vector<std::uint8_t>& ref,
                  int frame) {
  const std::size_t stride = (kWidth * 3 + 3) & ~3;
  const std::size_t pictureBytes = static_cast<std::size_t>(kWidth) * kHeight * 3;
  const std::uint8_t* want = ref.data() + pictureBytes * static_cast<std::size_t>(frame);
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = bitmap.data() + 40 + stride * static_cast<std::size_t>(kHeight - 1 - y);
    const std::uint8_t* wantRow = want + static_cast<std::size_t>(y) * kWidth * 3;
    for (int x = 0; x < kWidth * 3; ++x) sum += std::abs(int{row[x]} - int{wantRow[x]});
  }
  return sum / static_cast<double>(pictureBytes);
}

inline std::vector<std::uint8_t> capture(media::MediaGraph& graph) {
  std::size_t size = 0;
  void* block = graph.currentImage(&size);
  if (block == nullptr) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(block),
                                  static_cast<std::uint8_t*>(block) + size);
  ::operator delete(block);
  return bytes;
}

// The reference frame the captured picture is closest to, and how close.
inline std::pair<int, double> closestFrame(const std::vector<std::uint8_t>& bitmap,
                                    const std::vector<std::uint8_t>& ref) {
  const std::size_t pictureBytes = static_cast<std::size_t>(kWidth) * kHeight * 3;
  const int frames = static_cast<int>(ref.size() / pictureBytes);
  int best = -1;
  double bestDiff = 1e9;
  for (int f = 0; f < frames; ++f) {
    const double d = difference(bitmap, ref, f);
    if (d < bestDiff) {
      bestDiff = d;
      best = f;
    }
  }
  return {best, bestDiff};
}

class SteppedClock final : public media::WallClock {
 public:
  std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
  void step(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  std::atomic<std::int64_t> now_{1'000'000'000};
};

class RecordingSink final : public media::FrameSink {
 public:
  void targetSize(int& width, int& height) const override {
    width = 88;
    height = 72;
  }
  void present(std::shared_ptr<const media::VideoFrame> frame) override {
    std::lock_guard lock(mutex_);
    if (frame) numbers_.push_back(frame->frameNumber);
    last_ = std::move(frame);
  }
  // The frame number of every picture presented, in order.
  std::vector<std::int64_t> numbers() const {
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  std::int64_t lastFrame() const {
    std::lock_guard lock(mutex_);
    return last_ ? last_->frameNumber : -1;
  }
  std::shared_ptr<const media::VideoFrame> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const media::VideoFrame> last_;
  std::vector<std::int64_t> numbers_;
};

template <typename F>
inline bool waitFor(F done, std::chrono::milliseconds limit = kSettle) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline std::unique_ptr<media::MediaGraph> buildOk(
    const fs::path& path, const media::WallClock& clock = media::WallClock::system(),
    std::optional<std::int64_t> positionAt = std::nullopt) {
  std::int32_t result = 1;
  auto graph = media::MediaGraph::build(path.string(), &result, {}, clock, positionAt);
  EXPECT_EQ(result, media::kOk) << path;
  return graph;
}

inline void settle(media::MediaGraph& graph) {
  media::GraphState state = media::GraphState::kStopped;
  ASSERT_EQ(graph.state(kSettle, &state), media::kOk);
}

inline std::int64_t position(const media::MediaGraph& graph) {
  std::int64_t p = -1;
  EXPECT_EQ(graph.currentPosition(&p), media::kOk);
  return p;
}

// Seeks to `frame` and checks that the picture shown is that frame of the reference decode.
inline void expectShows(media::MediaGraph& graph, const std::string& clip, std::int64_t seekTo,
                 int expectedFrame) {
  SCOPED_TRACE("seek to " + std::to_string(seekTo));
  ASSERT_EQ(graph.setCurrentPosition(seekTo), media::kOk);
  settle(graph);
  EXPECT_EQ(position(graph), seekTo);
  const auto [frame, diff] = closestFrame(capture(graph), reference(clip));
  EXPECT_EQ(frame, expectedFrame);
  EXPECT_LT(diff, 6.0);
}

}  // namespace mediatest
