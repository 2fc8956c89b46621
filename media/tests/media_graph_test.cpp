// Media graph tests: exact seeks against an independent sequential decode by the ffmpeg
// tool, the clock and rate, states, completion events, capture, cut-off and bad files (long
// groups of pictures in long_group_test.cpp).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "avi/avi_file.h"
#include "media/media_graph.h"
#include "platform/message.h"
#include "media/tests/graph_test_support.h"
#include "tests/support/busy_loops.h"
#include "tests/support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace mediatest;

class ExactSeekTest : public ::testing::TestWithParam<Clip> {};

TEST_P(ExactSeekTest, EveryTargetShowsItsOwnFrame) {
  const std::string clip = GetParam().name;
  auto graph = buildOk(clipPath(clip));
  ASSERT_TRUE(graph);
  std::int64_t length = 0;
  ASSERT_EQ(graph->duration(&length), media::kOk);
  EXPECT_EQ(length, kFrames);
  ASSERT_EQ(reference(clip).size(), std::size_t{kFrames} * kWidth * kHeight * 3);
  EXPECT_EQ(graph->sourceWidth(), kWidth);
  EXPECT_EQ(graph->sourceHeight(), kHeight);
  graph->pause();
  settle(*graph);
  // Forward and back, across group boundaries (every 12 frames), first and last.
  for (int target : {0, 5, 13, 12, 11, 30, 2, 39, 24, 23, 35, 1}) {
    expectShows(*graph, clip, target, target);
  }
  // Steps forward one by one, then back, as frame stepping does.
  for (int target = 20; target < kFrames; ++target) expectShows(*graph, clip, target, target);
  for (int target = 38; target >= 30; --target) expectShows(*graph, clip, target, target);
  // The end position shows the last picture.
  expectShows(*graph, clip, kFrames, kFrames - 1);
}

TEST_P(ExactSeekTest, MediaTimeSeeksToTheFrameHoldingThatTime) {
  const std::string clip = GetParam().name;
  auto graph = buildOk(clipPath(clip));
  ASSERT_TRUE(graph);
  graph->pause();
  ASSERT_EQ(graph->setTimeFormat(media::TimeFormat::kMediaTime), media::kOk);
  std::int64_t length = 0;
  graph->duration(&length);
  EXPECT_EQ(length, std::int64_t{kFrames} * 400000);  // 25 frames a second
  // The middle of frame 17, as the single view seeks.
  ASSERT_EQ(graph->setCurrentPosition(17 * 400000 + 200000), media::kOk);
  settle(*graph);
  EXPECT_EQ(position(*graph), 17 * 400000 + 200000);
  graph->setTimeFormat(media::TimeFormat::kFrame);
  EXPECT_EQ(position(*graph), 17);
  EXPECT_EQ(closestFrame(capture(*graph), reference(clip)).first, 17);
}

INSTANTIATE_TEST_SUITE_P(Clips, ExactSeekTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// Single steps back through a whole group of pictures (12..23) and into the one before,
// forward over the boundary and back again, then playing on from a step back: each picture,
// whether kept of the group or decoded after them, is the sequential decode's.
class StepBackTest : public ::testing::TestWithParam<Clip> {};

TEST_P(StepBackTest, StepsAcrossGroupsThenPlaysOnExactly) {
  const std::string clip = GetParam().name;
  SteppedClock clock;
  RecordingSink sink;
  auto graph = buildOk(clipPath(clip), clock);
  ASSERT_TRUE(graph);
  graph->setSink(&sink);
  graph->pause();
  settle(*graph);
  for (int target = 23; target >= 11; --target) expectShows(*graph, clip, target, target);
  for (int target : {12, 13, 16, 15, 25, 24, 20, 17}) expectShows(*graph, clip, target, target);
  // The sink hears of a picture just after the seek has settled.
  EXPECT_TRUE(waitFor([&] { return sink.lastFrame() == 17; })) << sink.lastFrame();

  graph->run();
  settle(*graph);
  for (int frame = 18; frame <= 30; ++frame) {
    SCOPED_TRACE("playing frame " + std::to_string(frame));
    clock.step(40ms);
    ASSERT_TRUE(waitFor([&] { return sink.lastFrame() == frame; })) << sink.lastFrame();
    EXPECT_EQ(closestFrame(capture(*graph), reference(clip)).first, frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, StepBackTest, ::testing::Values(kClips[2], kClips[3]),
                         [](const auto& info) { return std::string(info.param.name); });

// A graph built for a positioning, as a fly builds one: positioned at once and given its
// view's surface, the surface sees the target's picture and no other first (not the file's
// first picture), whether the opening decoded the target (a key frame's first picture) or
// the positioning did; playing on shows each following frame once, in order.
class OpenedForPositioningTest : public ::testing::TestWithParam<Clip> {};

TEST_P(OpenedForPositioningTest, ShowsOnlyTheTargetThenPlaysOn) {
  const std::string clip = GetParam().name;
  // Group starts (every 12 frames), inside groups, the first frame and the last (-1).
  for (const std::int64_t target : {24, 12, 13, 0, 30, -1}) {
    SCOPED_TRACE("opened at " + std::to_string(target));
    const std::int64_t frame = target < 0 ? kFrames - 1 : target;
    SteppedClock clock;
    RecordingSink sink;
    auto graph = buildOk(clipPath(clip), clock, target);
    ASSERT_TRUE(graph);
    graph->pause();
    ASSERT_EQ(graph->setCurrentPosition(frame), media::kOk);
    graph->setSink(&sink);
    settle(*graph);
    EXPECT_EQ(position(*graph), frame);
    const auto [shown, diff] = closestFrame(capture(*graph), reference(clip));
    EXPECT_EQ(shown, frame);
    EXPECT_LT(diff, 6.0);
    ASSERT_TRUE(waitFor([&] { return sink.lastFrame() == frame; })) << sink.lastFrame();
    // (A sink set while the picture was being shown may be given it twice.)
    std::vector<std::int64_t> expected = sink.numbers();
    for (const std::int64_t f : expected) EXPECT_EQ(f, frame);

    graph->run();
    settle(*graph);
    const std::int64_t until = std::min<std::int64_t>(frame + 4, kFrames - 1);
    for (std::int64_t next = frame + 1; next <= until; ++next) {
      clock.step(40ms);
      ASSERT_TRUE(waitFor([&] { return sink.lastFrame() == next; }))
          << ::testing::PrintToString(sink.numbers());
    }
    for (std::int64_t f = frame + 1; f <= until; ++f) expected.push_back(f);
    EXPECT_EQ(sink.numbers(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, OpenedForPositioningTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the step cache (views that never step) every step back decodes, and still shows
// its own frame; a cache turned on in the middle of a group keeps nothing until the next
// group is decoded, so it never answers with a picture it missed.
TEST(StepCacheTest, StepsBackExactlyWithTheCacheOffAndTurnedOnMidGroup) {
  const std::string clip = "h264_bframes";
  SteppedClock clock;
  auto graph = buildOk(clipPath(clip), clock);
  ASSERT_TRUE(graph);
  graph->setStepCache(false);
  graph->pause();
  settle(*graph);
  for (int target = 23; target >= 14; --target) expectShows(*graph, clip, target, target);
  graph->setStepCache(true);
  for (int target : {13, 16, 15, 12, 25, 24, 20, 17, 30, 29}) expectShows(*graph, clip, target, target);
}

TEST(MediaGraphClockTest, MediaTimeFollowsTheSteppedClockAtEachRate) {
  SteppedClock clock;
  RecordingSink sink;
  auto graph = buildOk(clipPath("mjpeg"), clock);
  ASSERT_TRUE(graph);
  graph->setSink(&sink);
  graph->setTimeFormat(media::TimeFormat::kMediaTime);
  graph->pause();
  settle(*graph);
  ASSERT_TRUE(waitFor([&] { return sink.lastFrame() == 0; }));
  EXPECT_EQ(sink.last()->width, 88);
  EXPECT_EQ(sink.last()->height, 72);
  EXPECT_EQ(sink.last()->pixels[0] >> 24, 0xffu);

  graph->run();
  clock.step(400ms);
  EXPECT_EQ(position(*graph), 4'000'000);
  ASSERT_TRUE(waitFor([&] { return sink.lastFrame() == 10; })) << sink.lastFrame();

  ASSERT_EQ(graph->setRate(2.0), media::kOk);
  EXPECT_EQ(graph->rate(), 2.0);
  clock.step(100ms);
  EXPECT_EQ(position(*graph), 6'000'000);
  ASSERT_EQ(graph->setRate(0.25), media::kOk);
  clock.step(800ms);
  EXPECT_EQ(position(*graph), 8'000'000);
  ASSERT_TRUE(waitFor([&] { return sink.lastFrame() == 20; })) << sink.lastFrame();

  // Paused, the clock stands; running again continues from there.
  graph->pause();
  clock.step(1s);
  EXPECT_EQ(position(*graph), 8'000'000);
  graph->run();
  clock.step(400ms);
  EXPECT_EQ(position(*graph), 9'000'000);

  // A seek while running rebases the clock at the target.
  graph->setTimeFormat(media::TimeFormat::kFrame);
  graph->setCurrentPosition(4);
  settle(*graph);
  graph->setTimeFormat(media::TimeFormat::kMediaTime);
  EXPECT_EQ(position(*graph), 1'600'000);
  clock.step(640ms);  // at rate 1/4: 160 ms of media, four frames
  EXPECT_EQ(position(*graph), 3'200'000);
  ASSERT_TRUE(waitFor([&] { return sink.lastFrame() == 8; })) << sink.lastFrame();

  EXPECT_EQ(graph->setRate(0), media::kFailInvalidArgument);
  EXPECT_EQ(graph->setRate(-1), media::kFailInvalidArgument);
  EXPECT_EQ(graph->rate(), 0.25);
}

TEST(MediaGraphClockTest, LateFramesAreDroppedAndExactSeeksFollow) {
  for (const char* clip : {"mjpeg", "h264_bframes"}) {
    SCOPED_TRACE(clip);
    SteppedClock clock;
    RecordingSink sink;
    auto graph = buildOk(clipPath(clip), clock);
    ASSERT_TRUE(graph);
    graph->setSink(&sink);
    graph->run();
    settle(*graph);
    // Far behind the clock: the frames on the way are dropped until playback catches up.
    clock.step(1200ms);
    ASSERT_TRUE(waitFor([&] { return sink.lastFrame() >= 28; })) << sink.lastFrame();
    EXPECT_LE(sink.lastFrame(), 30);
    clock.step(200ms);
    ASSERT_TRUE(waitFor([&] { return sink.lastFrame() >= 33; })) << sink.lastFrame();
    graph->pause();
    expectShows(*graph, clip, 9, 9);
    // The cue ends before its picture reaches the sink, on the graph's thread.
    EXPECT_TRUE(waitFor([&] { return sink.lastFrame() == 9; })) << sink.lastFrame();
  }
}

// A file that follows another on the same clock starts where that one ended: the time since
// the first passed its end is how far the second runs behind.
TEST(MediaGraphClockTest, OverrunOfOneFileIsWhereTheNextRunsFrom) {
  SteppedClock clock;
  auto first = buildOk(clipPath("mjpeg"), clock);
  auto next = buildOk(clipPath("mjpeg"), clock);
  ASSERT_TRUE(first && next);
  EXPECT_EQ(first->overrun(), 0ns) << "not running";
  first->run();
  settle(*first);
  clock.step(1500ms);  // 40 frames at 25 a second last 1.6 s
  EXPECT_EQ(first->overrun(), 0ns);
  clock.step(130ms);
  EXPECT_EQ(first->overrun(), 30ms);
  ASSERT_EQ(next->setRate(2.0), media::kOk);
  next->pause();
  settle(*next);
  next->runBehind(first->overrun());
  next->setTimeFormat(media::TimeFormat::kMediaTime);
  EXPECT_EQ(position(*next), 600'000) << "30 ms at rate 2: 60 ms of media";
  first->stop();
  EXPECT_EQ(first->overrun(), 0ns) << "stopped";
}

TEST(MediaGraphStateTest, StatesFollowTheControls) {
  auto graph = buildOk(clipPath("h264_bframes"));
  ASSERT_TRUE(graph);
  media::GraphState state = media::GraphState::kRunning;
  EXPECT_EQ(graph->state(0ms, &state), media::kOk);
  EXPECT_EQ(state, media::GraphState::kStopped);

  graph->setCurrentPosition(25);
  graph->pause();
  // Within no time the cue may still be under way; the state answers the target state.
  const std::int32_t quick = graph->state(0ms, &state);
  EXPECT_TRUE(quick == media::kOk || quick == media::kStillTransitioning) << quick;
  EXPECT_EQ(state, media::GraphState::kPaused);
  EXPECT_EQ(graph->state(-1ms, &state), media::kOk);
  EXPECT_EQ(state, media::GraphState::kPaused);

  graph->run();
  EXPECT_EQ(graph->state(kSettle, &state), media::kOk);
  EXPECT_EQ(state, media::GraphState::kRunning);
  graph->stop();
  EXPECT_EQ(graph->state(kSettle, &state), media::kOk);
  EXPECT_EQ(state, media::GraphState::kStopped);

  // Stop when ready: the picture of the position is there, and the graph reports stopped.
  graph->setCurrentPosition(7);
  EXPECT_EQ(graph->stopWhenReady(), media::kOk);
  EXPECT_EQ(graph->state(kSettle, &state), media::kOk);
  EXPECT_EQ(state, media::GraphState::kStopped);
  EXPECT_EQ(position(*graph), 7);
  EXPECT_EQ(closestFrame(capture(*graph), reference("h264_bframes")).first, 7);
}

class NotifyTarget final : public QObject, public platform::MessageTarget {
 public:
  NotifyTarget() : platform::MessageTarget(this) {}
  platform::LResult windowProc(platform::Msg msg, platform::WParam, platform::LParam lParam) override {
    messages.push_back({msg, lParam});
    return 0;
  }
  std::vector<std::pair<platform::Msg, platform::LParam>> messages;
};

TEST(MediaGraphEventTest, CompletionIsQueuedAndPostedOnceAtTheEnd) {
  SteppedClock clock;
  NotifyTarget target;
  auto graph = buildOk(clipPath("mpeg4"), clock);
  ASSERT_TRUE(graph);
  graph->setNotifyTarget(target.handle(), 0x40D, 7);
  std::int32_t code = 0;
  EXPECT_FALSE(graph->nextEvent(&code, nullptr, nullptr));

  graph->setCurrentPosition(kFrames - 3);
  graph->run();
  settle(*graph);
  clock.step(40ms);  // one frame: not yet at the end
  std::this_thread::sleep_for(50ms);
  QCoreApplication::processEvents();
  EXPECT_TRUE(target.messages.empty());

  clock.step(200ms);
  ASSERT_TRUE(waitFor([&] { return !target.messages.empty(); }));
  EXPECT_EQ(target.messages[0].first, 0x40Du);
  EXPECT_EQ(target.messages[0].second, 7);
  std::intptr_t p1 = -1;
  std::intptr_t p2 = -1;
  ASSERT_TRUE(graph->nextEvent(&code, &p1, &p2));
  EXPECT_EQ(code, media::kEventComplete);
  EXPECT_FALSE(graph->nextEvent(&code, &p1, &p2));
  EXPECT_EQ(position(*graph), kFrames);

  clock.step(1s);
  std::this_thread::sleep_for(50ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(target.messages.size(), 1u);
}

TEST(MediaGraphCaptureTest, BitmapHasTheStatedLayout) {
  auto graph = buildOk(clipPath("mjpeg"));
  ASSERT_TRUE(graph);
  graph->pause();
  settle(*graph);
  const std::vector<std::uint8_t> bitmap = capture(*graph);
  const std::size_t stride = 524;
  ASSERT_EQ(bitmap.size(), 40 + stride * kHeight);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bitmap.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bitmap.data() + at, 2);
    return v;
  };
  EXPECT_EQ(u32(0), 40u);
  EXPECT_EQ(static_cast<std::int32_t>(u32(4)), kWidth);
  EXPECT_EQ(static_cast<std::int32_t>(u32(8)), kHeight);  // positive: bottom-up
  EXPECT_EQ(u16(12), 1);
  EXPECT_EQ(u16(14), 24);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(u32(20), stride * kHeight);
  EXPECT_LT(difference(bitmap, reference("mjpeg"), 0), 6.0);
}

// A recording cut off by a crash: no idx1, headers still counting the whole clip.
class CutOffTest : public ::testing::TestWithParam<Clip> {};

TEST_P(CutOffTest, SeeksExactlyAndReportsTheRealLength) {
  const std::string clip = GetParam().name;
  const std::vector<std::uint8_t> whole = readAll(clipPath(clip));
  const auto info = avi::readFile(clipPath(clip).string());
  ASSERT_TRUE(info);
  const std::uint64_t cut = info->moviOffset + (info->moviEnd - info->moviOffset) * 6 / 10;
  const fs::path path = tempDir() / (clip + "_cut.avi");
  writeAll(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
  const auto cutInfo = avi::readFile(path.string());
  ASSERT_TRUE(cutInfo);
  ASSERT_FALSE(cutInfo->hasIndex);
  const auto complete = std::count_if(cutInfo->chunks.begin(), cutInfo->chunks.end(),
                                      [](const avi::Chunk& c) { return c.stream == 0; });
  ASSERT_GT(complete, 12);
  ASSERT_LT(complete, kFrames);

  auto graph = buildOk(path);
  ASSERT_TRUE(graph);
  std::int64_t length = 0;
  graph->duration(&length);
  EXPECT_EQ(length, complete);
  graph->pause();
  const int last = static_cast<int>(complete) - 1;
  for (int target : {13, 3, last - 2, 12, 0}) expectShows(*graph, clip, target, target);
}

INSTANTIATE_TEST_SUITE_P(Clips, CutOffTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// Our writer's H.264 files start with two samples holding only the SPS and the PPS.
TEST(ParameterSetSampleTest, FrameNumbersCountEverySample) {
  const auto info = avi::readFile(clipPath("h264_bframes").string());
  ASSERT_TRUE(info);
  const fs::path path = tempDir() / "h264_parameter_sets.avi";
  const std::vector<std::uint8_t> whole = readAll(clipPath("h264_bframes"));
  {
    auto writer = avi::Writer::create(path.string());
    ASSERT_TRUE(writer);
    avi::StreamHeader header = info->streams[0].header;
    header.length = 0;
    const int stream = writer->addStream(header, info->streams[0].format);
    // Split the first sample's leading NAL units: SPS, then PPS.
    const avi::Chunk& first = info->chunks.front();
    const std::uint8_t* data = whole.data() + first.offset;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < first.size; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
    }
    ASSERT_GE(starts.size(), 3u);
    ASSERT_EQ(data[starts[0] + 4] & 0x1f, 7);
    ASSERT_TRUE(writer->writeChunk(stream, data + starts[0], starts[1] - starts[0], true));
    ASSERT_TRUE(writer->writeChunk(stream, data + starts[1], starts[2] - starts[1], true));
    for (const avi::Chunk& c : info->chunks) {
      if (c.stream != 0) continue;
      ASSERT_TRUE(writer->writeChunk(stream, whole.data() + c.offset, c.size, c.keyFrame));
    }
    ASSERT_TRUE(writer->close());
  }
  auto graph = buildOk(path);
  ASSERT_TRUE(graph);
  std::int64_t length = 0;
  graph->duration(&length);
  EXPECT_EQ(length, kFrames + 2);
  graph->pause();
  // A parameter-set sample shows the first picture; sample N + 2 is picture N.
  for (auto [seek, frame] : {std::pair{0, 0}, {1, 0}, {2, 0}, {15, 13}, {3, 1}, {kFrames + 1, kFrames - 1}}) {
    expectShows(*graph, "h264_bframes", seek, frame);
  }
}

TEST(MediaGraphAudioTest, ClipsWithSoundPlayToTheEnd) {
  struct Case {
    const char* name;
    const char* audioArgs;
  };
  const Case cases[] = {
      {"mulaw", "-c:a pcm_mulaw -ar 8000 -ac 1"},
      {"pcm", "-c:a pcm_s16le -ar 8000 -ac 1"},
      {"g726", "-c:a g726 -ar 8000 -ac 1 -b:a 32k"},
      {"gsm", "-c:a libgsm_ms -ar 8000 -ac 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tempDir() / (std::string("sound_") + c.name + ".avi");
    ASSERT_TRUE(runTool("-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.8 -c:v mjpeg " +
                        std::string(c.audioArgs) + " " + path.string()));
    SteppedClock clock;
    auto graph = buildOk(path, clock);
    ASSERT_TRUE(graph);
    EXPECT_TRUE(graph->hasAudio());
    graph->run();
    settle(*graph);
    for (int i = 0; i < 10; ++i) {
      clock.step(100ms);
      std::this_thread::sleep_for(5ms);
    }
    std::int32_t code = 0;
    ASSERT_TRUE(waitFor([&] { return graph->nextEvent(&code, nullptr, nullptr); }));
    EXPECT_EQ(code, media::kEventComplete);
  }
}

// Patches a little-endian 32-bit value into a copy of a clip.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

TEST(BadFileTest, BuildFailsWithACodeOrPlaysWhatItCan) {
  const std::vector<std::uint8_t> good = readAll(clipPath("mpeg4"));
  const auto info = avi::readFile(clipPath("mpeg4").string());
  ASSERT_TRUE(info);
  std::vector<std::uint8_t> random(8192);
  std::mt19937 rng(7);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  // strf of the video stream follows strh: hdrl at 12, avih chunk 56 bytes, LIST strl, strh.
  const std::size_t strf = 12 + 12 + 8 + 56 + 12 + 8 + 56 + 8;
  const std::size_t firstChunkSize = static_cast<std::size_t>(info->chunks.front().offset) - 4;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool mayPlay;
  };
  const Case cases[] = {
      {"zero length", {}, false},
      {"random bytes", random, false},
      {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 300), false},
      {"no movi data", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(info->moviOffset + 4)), false},
      {"absurd width", patched(good, strf + 4, 0x7fffffff), true},
      {"absurd height", patched(good, strf + 8, 0x80000000), true},
      {"zero rate", patched(good, 12 + 12 + 8 + 56 + 12 + 8 + 24, 0), true},
      {"huge chunk size", patched(good, firstChunkSize, 0xfffffff0), true},
      {"odd chunk size", patched(good, firstChunkSize, 3), true},
      {"unknown codec", patched(patched(good, strf + 16, 0x31323334), 112, 0x31323334), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tempDir() / "bad.avi";
    writeAll(path, c.bytes);
    std::int32_t result = 0;
    std::string traced;
    auto graph = media::MediaGraph::build(path.string(), &result,
                                          [&](const std::string& text) { traced += text; });
    if (!graph) {
      EXPECT_LT(result, 0);
      EXPECT_NE(traced.find("FAILED(hr=0x"), std::string::npos) << traced;
      continue;
    }
    EXPECT_TRUE(c.mayPlay);
    std::int64_t length = 0;
    graph->duration(&length);
    graph->pause();
    settle(*graph);
    graph->setCurrentPosition(length);
    settle(*graph);
    graph->setCurrentPosition(length / 2);
    settle(*graph);
  }
  std::int32_t result = 0;
  std::string traced;
  EXPECT_FALSE(media::MediaGraph::build((tempDir() / "missing.avi").string(), &result,
                                        [&](const std::string& text) { traced = text; }));
  EXPECT_EQ(result, media::kFailFileNotFound);
  EXPECT_EQ(traced, "FAILED(hr=0x80070002) in m_pGB->RenderFile(wFile, NULL)\n");
}

TEST(MediaGraphFuzzTest, MutatedClipsNeverCrashOrHang) {
  const fs::path small = tempDir() / "fuzz_seed.avi";
  ASSERT_TRUE(runTool("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 10 -c:v libx264 -g 4 -bf 2 -pix_fmt yuv420p " + small.string()));
  const fs::path smallMjpeg = tempDir() / "fuzz_seed_mjpeg.avi";
  ASSERT_TRUE(runTool("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=8000 -t 0.4 -c:v mjpeg -c:a pcm_mulaw " + smallMjpeg.string()));
  const std::vector<std::vector<std::uint8_t>> seeds = {readAll(small), readAll(smallMjpeg)};
  std::mt19937 rng(1234);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> bytes = seeds[static_cast<std::size_t>(i) % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        default: bytes.resize(std::max<std::size_t>(at, 1)); break;
      }
    }
    auto done = std::async(std::launch::async, [&] { LLVMFuzzerTestOneInput(bytes.data(), bytes.size()); });
    // A hang guard, not a timing: a stuck input fails here instead of stalling the suite.
    ASSERT_EQ(done.wait_for(kSettle), std::future_status::ready) << "input " << i;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mediatest;
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_QUIET);  // the bad and mutated files make the decoders talk
  ::testing::InitGoogleTest(&argc, argv);
  const norvik::test::TempDir dir("media_graph_test");
  gTempDir = &dir;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (const Clip& clip : kClips) {
    if (!runTool("-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                 std::to_string(kFrames) + " " + clip.codecArgs + " " + clipPath(clip.name).string())) {
      std::fprintf(stderr, "the ffmpeg tool could not make %s\n", clip.name);
      return 1;
    }
  }
  for (const Clip& clip : kLongClips) {
    if (!runTool("-f lavfi -i testsrc2=size=" + size + ":rate=25,noise=alls=40:allf=t -frames:v " +
                 std::to_string(kLongFrames) + " " + clip.codecArgs + " " +
                 clipPath(clip.name).string())) {
      std::fprintf(stderr, "the ffmpeg tool could not make %s\n", clip.name);
      return 1;
    }
  }
  // CI runs the positioning tests again beside busy programs (NORVIK_TEST_BUSY_LOOPS).
  const norvik::test::BusyLoops busy(norvik::test::BusyLoops::fromEnvironment());
  return RUN_ALL_TESTS();
}
