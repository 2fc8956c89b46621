// Flies, steps and fast play over long groups of pictures with B pictures, against the ffmpeg
// tool's decode: part of the media graph test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avi/avi_file.h"
#include "media/media_graph.h"
#include "media/tests/graph_test_support.h"

namespace {

using namespace mediatest;

// Flies and steps over long groups: forward and back within a group and across groups, the
// first and last frames, single steps both ways, a fly while the one before is still being
// decoded, and the same file cut off before its index. Each picture is the sequential
// decode's, also when other programs keep the processors busy.
class LongGroupTest : public ::testing::TestWithParam<Clip> {};

TEST_P(LongGroupTest, EveryFlyAndStepShowsItsOwnFrame) {
  const std::string clip = GetParam().name;
  const std::vector<std::uint8_t> whole = readAll(clipPath(clip));
  const auto info = avi::readFile(clipPath(clip).string());
  ASSERT_TRUE(info);
  // Cut off before its index, in the middle of a group, at a chunk's start (the ffmpeg tool
  // would decode a cut chunk's part as a picture, our reader leaves it out).
  ASSERT_GT(info->chunks.size(), 181u);
  const std::uint64_t cut = info->chunks[181].offset - 8;
  writeAll(clipPath(clip + "_cut"),
           std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
  for (const std::string& name : {clip, clip + "_cut"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t>& ref = reference(name);
    auto graph = buildOk(clipPath(name));
    ASSERT_TRUE(graph);
    std::int64_t length = 0;
    graph->duration(&length);
    const int last = static_cast<int>(length) - 1;
    ASSERT_GT(last, 150);
    ASSERT_EQ(ref.size(), std::size_t{kWidth} * kHeight * 3 * static_cast<std::size_t>(length));
    graph->pause();
    settle(*graph);
    const auto expectExact = [&](int target) {
      SCOPED_TRACE("target " + std::to_string(target));
      settle(*graph);
      EXPECT_EQ(position(*graph), target);
      const std::vector<std::uint8_t> bitmap = capture(*graph);
      ASSERT_FALSE(bitmap.empty());
      EXPECT_LT(difference(bitmap, ref, target), 6.0) << "closest is " << closestFrame(bitmap, ref).first;
    };
    for (int target : {1, 37, 120, 149, 74, 123, 7, 0, 50, 49, 51, 99, 100, last, last - 3, 2}) {
      ASSERT_EQ(graph->setCurrentPosition(target), media::kOk);
      expectExact(target);
    }
    // Single steps forward and back around a group boundary, each from where the last ended.
    for (int target = 97; target <= 103; ++target) {
      ASSERT_EQ(graph->setCurrentPosition(target), media::kOk);
      expectExact(target);
    }
    for (int target = 102; target >= 95; --target) {
      ASSERT_EQ(graph->setCurrentPosition(target), media::kOk);
      expectExact(target);
    }
    // A fly that overtakes the one before: the last one asked for is shown.
    for (int target : {140, 60, 130}) ASSERT_EQ(graph->setCurrentPosition(target), media::kOk);
    expectExact(130);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, LongGroupTest, ::testing::ValuesIn(kLongClips),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks every picture it is given, at the source size: that it is the reference decode's
// picture of its number, and that the clock has reached that number's time.
class CheckingSink final : public media::FrameSink {
 public:
  CheckingSink(const std::vector<std::uint8_t>& ref, std::function<std::int64_t()> clockFrame)
      : ref_(ref), clockFrame_(std::move(clockFrame)) {}
  void targetSize(int& width, int& height) const override {
    width = kWidth;
    height = kHeight;
  }
  void present(std::shared_ptr<const media::VideoFrame> frame) override {
    const std::int64_t due = clockFrame_();
    // The surface's conversion differs from the tool's by a few levels on these noisy
    // pictures; a neighbour differs by far more. The picture must be closest to its own.
    const std::int64_t frames = static_cast<std::int64_t>(ref_.size() / (std::size_t{kWidth} * kHeight * 3));
    const std::int64_t own = frame->frameNumber;
    const double ownError = error(*frame, own);
    bool exact = ownError < 20.0;
    for (const std::int64_t other : {own - 1, own + 1}) {
      if (other >= 0 && other < frames && error(*frame, other) <= ownError) exact = false;
    }
    std::lock_guard lock(mutex_);
    ++shown_;
    if (!exact) wrong_.push_back(own);
    if (own > due) early_.push_back(own);
  }
  int shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::int64_t> wrong() const {
    std::lock_guard lock(mutex_);
    return wrong_;
  }
  std::vector<std::int64_t> early() const {
    std::lock_guard lock(mutex_);
    return early_;
  }

 private:
  double error(const media::VideoFrame& frame, std::int64_t number) const {
    const std::uint8_t* want = ref_.data() + std::size_t{kWidth} * kHeight * 3 * static_cast<std::size_t>(number);
    double sum = 0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
      const std::uint32_t p = frame.pixels[i];
      sum += std::abs(int(p & 0xff) - want[3 * i]) + std::abs(int(p >> 8 & 0xff) - want[3 * i + 1]) +
             std::abs(int(p >> 16 & 0xff) - want[3 * i + 2]);
    }
    return sum / static_cast<double>(frame.pixels.size() * 3);
  }

  const std::vector<std::uint8_t>& ref_;
  std::function<std::int64_t()> clockFrame_;
  mutable std::mutex mutex_;
  int shown_ = 0;
  std::vector<std::int64_t> wrong_;
  std::vector<std::int64_t> early_;
};

// Faster than real time and falling behind, decoding leaves pictures out (late B pictures,
// whole groups, all but the references or the key frames): every picture shown is still
// the exact picture of its number, and none before its time.
TEST_P(LongGroupTest, FastPlayShowsExactPicturesNeverEarly) {
  const std::string clip = GetParam().name;
  const std::vector<std::uint8_t>& ref = reference(clip);
  SteppedClock clock;
  const auto start = clock.now();
  constexpr std::int64_t kRate = 8;
  constexpr std::int64_t kCatchUpRate = 2;
  // The clock's time when the rate drops to catch up.
  std::atomic<std::int64_t> slowedAt{std::numeric_limits<std::int64_t>::max()};
  CheckingSink sink(ref, [&] {
    const std::int64_t elapsed = (clock.now() - start).count();
    const std::int64_t fast = std::min(elapsed, slowedAt.load());
    return (fast * kRate + (elapsed - fast) * kCatchUpRate) / 40'000'000;
  });
  auto graph = buildOk(clipPath(clip), clock);
  ASSERT_TRUE(graph);
  graph->setSink(&sink);
  graph->setRate(kRate);
  graph->run();
  settle(*graph);
  const int before = sink.shown();
  // 40 ms of wall time a step, each given 2 ms: at rate 8 the clock runs far ahead of what
  // can be decoded, to frame 120 of 200.
  for (int i = 0; i < 15; ++i) {
    clock.step(40ms);
    std::this_thread::sleep_for(2ms);
  }
  // Then at rate 2, with the clock keeping pace with the wall, a picture's time a step, so
  // that decoding can catch up whatever else runs beside it (a sanitizer build on a busy
  // machine cannot decode whole groups at rate 8), to the end.
  slowedAt = (clock.now() - start).count();
  graph->setRate(kCatchUpRate);
  for (int i = 0; i < 90; ++i) {
    clock.step(20ms);
    std::this_thread::sleep_for(20ms);
  }
  std::int32_t code = 0;
  std::intptr_t p1 = 0;
  std::intptr_t p2 = 0;
  EXPECT_TRUE(waitFor([&] { return graph->nextEvent(&code, &p1, &p2) && code == media::kEventComplete; }));
  // Caught up, it shows pictures again; a graph that kept leaving groups out showed under ten.
  EXPECT_GT(sink.shown(), before + 10) << "caught up, it shows the pictures again";
  graph->stop();
  EXPECT_EQ(sink.wrong(), std::vector<std::int64_t>{}) << "pictures not their number's";
  EXPECT_EQ(sink.early(), std::vector<std::int64_t>{}) << "pictures shown before their time";
}

}  // namespace
