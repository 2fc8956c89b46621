// The playback engine through its exports, with a test owner widget, on clips made by the
// ffmpeg tool and on files written by our AVI writer. The clock's wall time is stepped by
// hand; the media graphs play in real time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avi/avi_file.h"
#include "media/video_surface.h"
#include "platform/caltime.h"
#include "platform/message.h"
#include "tamblo.h"
#include "tamblo/channel_view.h"
#include "tamblo/engine.h"
#include "tamblo/single_view.h"
#include "tamblo/stream_info.h"
#include "tamblo/tests/header_file.h"
#include "tamblo/tests/wait_for.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamblo::PlaybackEngine;

// --- wall clock and trace ---

std::atomic<std::int64_t> gNow{1'700'000'000};
std::int64_t fakeNow() { return gNow.load(); }

std::mutex gTraceMutex;
std::string gTrace;
void collectTrace(const char* text) {
  std::lock_guard lock(gTraceMutex);
  gTrace += text;
}

// --- helpers ---

PlaybackEngine& engine() { return PlaybackEngine::instance(); }

using tamblo::test::waitFor;

// Lets the clock thread make `n` more ticks.
bool waitTicks(long n) {
  const long target = engine().tickCount() + n;
  return waitFor([&] { return engine().tickCount() >= target; });
}

void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

SYSTEMTIME at(int year, int month, int day, int hour, int minute, int second) {
  return platform::CalendarTime{year, month, day, hour, minute, second}.toSystemTime();
}
std::int64_t secondsOf(const SYSTEMTIME& st) { return platform::systemTimeToUnixSeconds(st); }
SYSTEMTIME clockAt(int hour, int minute, int second) { return at(2024, 6, 10, hour, minute, second); }

RECT rectOf(int left, int top, int right, int bottom) { return RECT{left, top, right, bottom}; }

std::string formatted(const SYSTEMTIME& st) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                st.wHour, st.wMinute, st.wSecond);
  return text;
}

std::string pbTime() {
  SYSTEMTIME st{};
  TmbGetPBTime(&st);
  return formatted(st);
}

// The owner: records the messages and can act on WM_PLAY_END from inside the handler.
class Owner : public QWidget, public platform::MessageTarget {
 public:
  Owner() : MessageTarget(this) {
    resize(1024, 768);
    move(0, 0);
    show();
  }
  platform::LResult windowProc(platform::Msg msg, platform::WParam, platform::LParam) override {
    std::lock_guard lock(mutex_);
    received_.push_back(msg);
    EXPECT_EQ(QThread::currentThread(), thread()) << "owner messages arrive on its thread";
    if (msg == WM_PLAY_END && onEnd) {
      auto action = onEnd;
      onEnd = nullptr;
      mutex_.unlock();
      action();
      mutex_.lock();
    }
    return 0;
  }
  int count(platform::Msg msg) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(received_.begin(), received_.end(), msg));
  }
  std::function<void()> onEnd;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::Msg> received_;
};

// --- clips ---

// Removed with everything in it when the test program ends.
fs::path clipFolder() {
  static const norvik::test::TempDir folder("tamblo_test");
  return folder.path();
}

// An MJPEG clip by the ffmpeg tool, made once per name.
std::string ffmpegClip(const std::string& name, int width, int height, int fps, int frames) {
  const fs::path path = clipFolder() / (name + ".avi");
  if (fs::exists(path)) return path.string();
  char command[768];
  std::snprintf(command, sizeof command,
                "%s -v error -y -f lavfi -i testsrc=size=%dx%d:rate=%d -frames:v %d "
                "-c:v mjpeg -q:v 8 '%s'",
                TAMBLO_TEST_FFMPEG, width, height, fps, frames, path.c_str());
  EXPECT_EQ(std::system(command), 0) << command;
  return path.string();
}

// A file of our AVI writer with the given video stream header values and tiny chunks.
std::string headerFile(const std::string& name, std::uint32_t scale, std::uint32_t rate,
                       std::uint32_t frames, std::uint32_t handler = 0, bool close = true) {
  const fs::path path = clipFolder() / (name + ".avi");
  tamblo::test::writeHeaderFile(path.string(), scale, rate, frames, handler, close);
  return path.string();
}

// --- the fixture: a fresh engine state for each test ---

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TmbSetWallClock(&fakeNow);
    TmbSetTrace(&collectTrace);
    owner_ = std::make_unique<Owner>();
  }
  void TearDown() override {
    TmbEnd();
    settle();
    owner_.reset();
    TmbSetWallClock(nullptr);
    TmbSetTrace(nullptr);
  }
  std::int32_t begin(std::int32_t mode, RECT rect = rectOf(0, 0, 880, 600)) {
    return TmbBegin(owner_->handle(), rect, mode);
  }
  std::unique_ptr<Owner> owner_;
};

QWidget* engineWindow() { return engine().engineWindow(); }

// A channel's indexes and files, read as the clock thread reads them: under the engine lock.
int openIndexOf(const tamblo::ChannelView* view) { return engine().openIndexOf(view); }
int positionIndexOf(const tamblo::ChannelView* view) { return engine().positionIndexOf(view); }
tamblo::FileList filesOf(const tamblo::ChannelView* view) { return engine().channelFiles(view); }

// --- stream headers ---

TEST(StreamInfo, HeaderValuesGiveRateDurationCountAndMicros) {
  struct Case {
    const char* name;
    std::uint32_t scale, rate, frames;
    double fps, seconds;
    std::uint32_t micros;
  } cases[] = {
      {"writer_25fps", 10000, 250000, 1500, 25.0, 60.0, 40000},
      {"long_7501", 1, 25, 7501, 25.0, 300.04, 40000},
      {"zero_scale", 0, 25, 100, 0.0, 0.0, 0},
      {"zero_rate", 1, 0, 100, 0.0, 0.0, 0},
      {"odd_rate", 10000, 74925, 10, 7.4925, 10 * 10000.0 / 74925.0, 133466},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = headerFile(c.name, c.scale, c.rate, c.frames);
    EXPECT_DOUBLE_EQ(tamblo::streamFrameRate(path), c.fps);
    EXPECT_NEAR(tamblo::streamDuration(path), c.seconds, 1e-9);
    EXPECT_EQ(tamblo::streamFrameCount(path), c.fps > 0 ? c.frames : 0u);
    EXPECT_EQ(tamblo::streamFrameMicros(path), c.micros);
  }
  // Cut off while written (no idx1, the header's length still 0): measured from its frames.
  const std::string cut = headerFile("cut_off", 10000, 250000, 40, 0, false);
  EXPECT_EQ(tamblo::streamFrameCount(cut), 40u);
  EXPECT_NEAR(tamblo::streamDuration(cut), 1.6, 1e-9);
  EXPECT_EQ(tamblo::streamFrameMicros(cut), 40000u);
  for (const char* bad : {"/nonexistent/file.avi", "/etc/hostname"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tamblo::streamFrameRate(bad), 0.0);
    EXPECT_EQ(tamblo::streamDuration(bad), 0.0);
  }
}

TEST(StreamInfo, EndTimeRoundsToTheSecond) {
  const std::int64_t begin = secondsOf(clockAt(10, 0, 0));
  EXPECT_EQ(tamblo::endTimeOf(begin, 60.0), secondsOf(clockAt(10, 1, 0)));
  EXPECT_EQ(tamblo::endTimeOf(begin, 300.04), secondsOf(clockAt(10, 5, 0)));
  EXPECT_EQ(tamblo::endTimeOf(begin, 0.6), begin + 1);
}

// --- the clock's rules ---

TEST(Clock, ScaledElapsedFollowsTheThreeRateCases) {
  struct Case {
    std::int64_t elapsed;
    double rate;
    std::int64_t scaled;
  } cases[] = {
      {4, 0.25, 1},  {3, 0.25, 0},   {9, 1.0 / 3.0, 3}, {3, 1.0 / 3.0, 1}, {-5, 0.5, 0},
      {0, 0.5, 0},   {7, 1.0, 7},    {-2, 1.0, -2},     {10, 3.0, 30},     {10, 1.5, 20},
      {100, 2.0, 200}, {5, 4.0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elapsed) + " s at " + std::to_string(c.rate));
    EXPECT_EQ(tamblo::scaledElapsed(c.elapsed, c.rate), c.scaled);
  }
}

TEST(Ordinals, TableMatchesTheExportsOfTheLibrary) {
  std::map<int, std::string> expected = {
      {1, "TmbBegin"},       {2, "TmbOpen"},         {3, "TmbClose"},
      {4, "TmbAddFile"},     {5, "TmbPlay"},         {6, "TmbStop"},
      {7, "TmbEnd"},         {8, "TmbPreparePlay"},  {10, "TmbGetBeginTime"},
      {11, "TmbPause"},      {12, "TmbShowFrame"},   {13, "TmbNext"},
      {14, "TmbShow"},       {15, "TmbPrev"},        {16, "TmbGetEndTime"},
      {17, "TmbFly"},        {18, "TmbGetPBTime"},   {19, "TmbSetPlayRate"},
      {20, "TmbSetRoomRate"}, {21, "TmbLast"},       {22, "TmbFirst"},
      {23, "TmbFly1CH"},     {24, "TmbGet1CHTotalFrames"}, {25, "TmbGetPBFrame"},
      {26, "TmbGetFrame"},
  };
  std::map<int, std::string> table;
  for (const TambloOrdinal* e = TmbOrdinalTable; e->ordinal != 0; ++e) {
    table[e->ordinal] = e->name;
  }
  EXPECT_EQ(table, expected);
  EXPECT_EQ(TmbOrdinalTable[0].function, reinterpret_cast<void (*)(void)>(&TmbBegin));
}

// --- engine window and channel table ---

TEST_F(EngineTest, BeginLaysTheEngineWindowOverTheOwner) {
  EXPECT_EQ(TmbBegin(0, rectOf(0, 0, 10, 10), 4), -8) << "no owner, no engine window";
  const QPoint ownerOrigin = owner_->mapToGlobal(QPoint(0, 0));
  ASSERT_EQ(begin(4, rectOf(ownerOrigin.x() + 10, ownerOrigin.y() + 20, ownerOrigin.x() + 410,
                            ownerOrigin.y() + 320)),
            0);
  QWidget* window = engineWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->objectName(), TAMBLO_ENGINE_CLASS);
  EXPECT_EQ(window->parentWidget(), owner_.get());
  EXPECT_EQ(window->geometry(), QRect(10, 20, 400, 300));

  for (int outside : {0, 17, -1}) EXPECT_EQ(TmbOpen(outside, rectOf(0, 0, 100, 100)), 0);
  EXPECT_EQ(window->findChildren<tamblo::ChannelView*>().size(), 0u);
  EXPECT_EQ(TmbOpen(3, rectOf(10, 10, 110, 90)), 0);
  tamblo::ChannelView* view = engine().channel(3);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->objectName(), TAMBLO_VIEW_NAME);
  EXPECT_EQ(view->geometry(), QRect(10, 10, 100, 80));

  // Views that do not exist: the engine's own part only.
  SYSTEMTIME untouched = at(2001, 2, 3, 4, 5, 6);
  EXPECT_EQ(TmbAddFile(5, "/nonexistent.avi", untouched), -1);
  EXPECT_EQ(TmbGetFrame(), nullptr);
  EXPECT_EQ(TmbGetPBFrame(&untouched), -1);
  EXPECT_EQ(TmbFly1CH(10), 0);
  EXPECT_EQ(TmbGet1CHTotalFrames(), 0);
  EXPECT_EQ(formatted(untouched), "2001-02-03 04:05:06");

  EXPECT_EQ(TmbShow(0), 1);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(TmbShow(1), 1);
  EXPECT_TRUE(view->isVisible());

  EXPECT_EQ(TmbClose(0), 0);
  EXPECT_EQ(engine().channel(3), nullptr);
  EXPECT_EQ(engineWindow(), window) << "close keeps the engine window";
  EXPECT_EQ(TmbEnd(), 0);
  settle();
  EXPECT_EQ(engineWindow(), nullptr);
}

TEST_F(EngineTest, SingleViewModeOpensOneViewAndIgnoresClockOnlyCalls) {
  ASSERT_EQ(begin(1), 0);
  EXPECT_EQ(TmbOpen(7, rectOf(0, 0, 880, 600)), 0);
  tamblo::SingleView* view = engine().singleView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(TmbOpen(1, rectOf(0, 0, 10, 10)), 0);
  EXPECT_EQ(engine().singleView(), view) << "a second open keeps the view";
  const long ticks = engine().tickCount();
  EXPECT_EQ(TmbFly(clockAt(10, 0, 0)), 1);
  EXPECT_EQ(TmbPlay(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engine().tickCount(), ticks) << "no clock thread in single-view mode";
  SYSTEMTIME untouched = at(2001, 2, 3, 4, 5, 6);
  EXPECT_EQ(TmbGetBeginTime(&untouched), 0) << "a view without file";
  EXPECT_EQ(TmbGetEndTime(&untouched), 0);
  EXPECT_EQ(formatted(untouched), "2001-02-03 04:05:06");
  EXPECT_EQ(TmbGet1CHTotalFrames(), -1);
  EXPECT_EQ(TmbShowFrame(clockAt(10, 0, 0)), -1);
}

TEST_F(EngineTest, BeginAndEndTimesAcrossChannels) {
  ASSERT_EQ(begin(4), 0);
  SYSTEMTIME out{};
  out.wMilliseconds = 777;
  EXPECT_EQ(TmbGetBeginTime(&out), 1);
  EXPECT_EQ(formatted(out), "9999-12-31 00:00:00");
  EXPECT_EQ(out.wMilliseconds, 777) << "milliseconds are never written";
  EXPECT_EQ(TmbGetEndTime(&out), 1);
  EXPECT_EQ(formatted(out), "0064-12-31 00:00:00");

  const std::string minute = headerFile("minute", 10000, 250000, 1500);
  for (int ch : {1, 2, 3}) TmbOpen(ch, rectOf(0, 0, 100, 100));
  // 2024-06-09 is a Sunday.
  EXPECT_EQ(TmbAddFile(1, minute.c_str(), at(2024, 6, 9, 10, 0, 0)), 1);
  EXPECT_EQ(TmbAddFile(2, minute.c_str(), at(2024, 6, 9, 9, 30, 0)), 1);
  EXPECT_EQ(TmbAddFile(2, minute.c_str(), at(2024, 6, 9, 11, 0, 0)), 1);
  EXPECT_EQ(TmbAddFile(1, "/nonexistent.avi", at(2024, 6, 9, 12, 0, 0)), -1);
  EXPECT_EQ(TmbGetBeginTime(&out), 1);
  EXPECT_EQ(formatted(out), "2024-06-09 09:30:00");
  EXPECT_EQ(out.wDayOfWeek, 1) << "Sunday is 1 here";
  EXPECT_EQ(TmbGetEndTime(&out), 1);
  EXPECT_EQ(formatted(out), "2024-06-09 11:01:00");
  EXPECT_EQ(engine().channel(3), nullptr) << "a channel without files leaves playback";
  EXPECT_EQ(TmbAddFile(3, minute.c_str(), at(2024, 6, 9, 8, 0, 0)), -1);
}

// --- the clock through the exports ---

TEST_F(EngineTest, PlaybackTimeFollowsTheRateRules) {
  // One channel with a recording over the whole range, so the clock never jumps.
  const std::string threeHours = ffmpegClip("three_hours", 16, 16, 1, 3 * 3600);
  ASSERT_EQ(begin(4), 0);
  TmbOpen(1, rectOf(0, 0, 100, 100));
  ASSERT_EQ(TmbAddFile(1, threeHours.c_str(), clockAt(10, 0, 0)), 1);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(12, 0, 0));
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:00");
  const std::int64_t start = gNow.load();
  TmbSetPlayRate(0.25);
  ASSERT_EQ(TmbPlay(), 0);
  gNow = start + 8;
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:02") << "a quarter second per second";

  TmbSetPlayRate(1.5);  // counts as 2, over everything since the start
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:16");

  TmbSetPlayRate(1.0);
  gNow = start + 100;
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:01:40");
  TmbSetPlayRate(2.0);
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:03:20") << "100 s more on the next tick";

  // Pause twice resumes from where it stood; stop and play start from the range begin.
  TmbSetPlayRate(1.0);
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:01:40");
  EXPECT_EQ(TmbPause(), 1);
  EXPECT_EQ(engine().playState(), tamblo::PlayState::kPaused);
  const std::string paused = pbTime();
  gNow = start + 200;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pbTime(), paused) << "parked";
  EXPECT_EQ(TmbPause(), 1);
  gNow = start + 203;
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:01:43");

  EXPECT_EQ(TmbStop(), 0);
  EXPECT_EQ(pbTime(), formatted(platform::unixSecondsToSystemTime(0)))
      << "stop clears the playback time";
  EXPECT_EQ(TmbPause(), 1);
  EXPECT_EQ(TmbStop(), 0);
  gNow = start + 210;
  ASSERT_EQ(TmbPlay(), 0);
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:00") << "after a stop, play starts at the range begin";

  // Stepping leaves the clock idle until the next play.
  EXPECT_EQ(TmbNext(), 1);
  EXPECT_EQ(engine().playState(), tamblo::PlayState::kStepped);
  gNow = start + 260;
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:01");
  ASSERT_EQ(TmbPlay(), 0);
  gNow = start + 265;
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:06");
}

// Two channels, one with files 10:00-10:05 and 10:20-10:25, one with 10:02-10:06 (clips at
// 2 fps, so they stay small): the time jumps 10:06 -> 10:20, and ends after 10:25.
struct GapClips {
  std::string fiveMinutes = ffmpegClip("five_minutes", 32, 24, 2, 600);
  std::string fourMinutes = ffmpegClip("four_minutes", 32, 24, 2, 480);
};

void openGapChannels(const GapClips& clips) {
  TmbOpen(1, rectOf(0, 0, 200, 150));
  TmbOpen(2, rectOf(200, 0, 400, 150));
  ASSERT_EQ(TmbAddFile(1, clips.fiveMinutes.c_str(), clockAt(10, 0, 0)), 1);
  ASSERT_EQ(TmbAddFile(1, clips.fiveMinutes.c_str(), clockAt(10, 20, 0)), 1);
  ASSERT_EQ(TmbAddFile(2, clips.fourMinutes.c_str(), clockAt(10, 2, 0)), 1);
}

TEST_F(EngineTest, GapJumpAndEndOfPlay) {
  const GapClips clips;
  ASSERT_EQ(begin(4), 0);
  openGapChannels(clips);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 30, 0));
  const std::int64_t start = gNow.load();
  ASSERT_EQ(TmbPlay(), 0);
  ASSERT_TRUE(waitFor([] { return openIndexOf(engine().channel(1)) == 0; }));
  EXPECT_EQ(openIndexOf(engine().channel(2)), -1) << "channel 2 begins at 10:02";

  gNow = start + 6 * 60 + 7;  // 10:06:07: both channels are past their files
  ASSERT_TRUE(waitTicks(3));
  EXPECT_EQ(pbTime(), "2024-06-10 10:20:00");
  ASSERT_TRUE(waitFor([] { return openIndexOf(engine().channel(1)) == 1; }));
  EXPECT_TRUE(engine().channel(1)->hasGraph());

  // Past the last file of every channel: the jump goes beyond the range end, and the next
  // tick ends the playback.
  owner_->onEnd = [] { TmbStop(); };
  gNow = gNow.load() + 5 * 60 + 5;
  ASSERT_TRUE(waitFor([&] { return owner_->count(WM_PLAY_END) == 1; }));
  EXPECT_EQ(engine().playState(), tamblo::PlayState::kStopped);
  const long ticks = engine().tickCount();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(engine().tickCount(), ticks) << "the stop from the handler parks the clock";
  EXPECT_EQ(owner_->count(WM_PLAY_END), 1);
  EXPECT_EQ(filesOf(engine().channel(1)).insertPosition, 0) << "stop resets the insert position";
}

// Ending the engine from inside the owner's WM_PLAY_END handler, while the clock thread waits
// for that very send, must neither deadlock nor leave the engine unusable.
TEST_F(EngineTest, EndFromTheEndHandlerDoesNotDeadlock) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(begin(4), 0);
    TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 0, 5));
    bool ended = false;
    owner_->onEnd = [&] {
      TmbStop();
      ended = TmbEnd() == 0;
    };
    ASSERT_EQ(TmbPlay(), 0);
    gNow = gNow.load() + 10;
    ASSERT_TRUE(waitFor([&] { return ended; }));
    settle();
    EXPECT_EQ(engineWindow(), nullptr);
  }
  // And TmbEnd from outside while the clock ticks.
  ASSERT_EQ(begin(4), 0);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(11, 0, 0));
  TmbPlay();
  ASSERT_TRUE(waitTicks(2));
  EXPECT_EQ(TmbEnd(), 0);
}

// --- channel views ---

// Positioning answers at once; each channel's graph of another file comes from the builder
// pool. True once every channel has its graph.
bool positioned() {
  return waitFor([] {
    for (int ch = 1; ch <= 16; ++ch) {
      const tamblo::ChannelView* view = engine().channel(ch);
      if (view != nullptr && view->positioning()) return false;
    }
    return true;
  });
}

// Played on from the file a positioning opened, a channel whose next graph is not running
// for a moment (it is being swapped in, or held) keeps its next file: the clock does not start
// the positioned file again.
TEST_F(EngineTest, PlayedOnFromThePositionedFileItIsNotStartedAgain) {
  const GapClips clips;
  ASSERT_EQ(begin(4), 0);
  openGapChannels(clips);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 30, 0));
  EXPECT_EQ(TmbShowFrame(clockAt(10, 0, 30)), 1);
  ASSERT_TRUE(positioned());
  tamblo::ChannelView* one = engine().channel(1);
  ASSERT_EQ(positionIndexOf(one), 0);
  const std::int64_t start = gNow.load();
  ASSERT_EQ(TmbPlay(), 0);
  media::MediaGraph* const first = one->graph();
  ASSERT_NE(first, nullptr);
  gNow = start + 6 * 60 + 7;  // past both channels' first files: on to 10:20
  ASSERT_TRUE(waitFor([&] { return openIndexOf(one) == 1 && one->hasGraph() && one->graph() != first; }));
  media::MediaGraph* const held = one->graph();
  held->pause();
  // A start of the positioned file would build it and put it in the graph's place.
  EXPECT_FALSE(waitFor([&] { return one->graph() != held; }, 1s)) << "the channel's graph was replaced";
  EXPECT_EQ(openIndexOf(one), 1);
  TmbStop();
}

TEST_F(EngineTest, ChannelsPositionPlayAndStop) {
  const std::string minute = ffmpegClip("minute_10fps", 64, 48, 10, 600);
  ASSERT_EQ(begin(4), 0);
  TmbOpen(1, rectOf(0, 0, 200, 150));
  TmbOpen(2, rectOf(200, 0, 400, 150));
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 5, 0));
  // Channel 1: 10:00, 10:02, 10:04; channel 2: 10:01 only.
  for (int m : {0, 2, 4}) ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, m, 0)), 1);
  ASSERT_EQ(TmbAddFile(2, minute.c_str(), clockAt(10, 1, 0)), 1);
  tamblo::ChannelView* one = engine().channel(1);
  tamblo::ChannelView* two = engine().channel(2);
  auto position = [](tamblo::ChannelView* view) {
    std::int64_t p = -1;
    if (view->graph() == nullptr) return p;
    view->graph()->setTimeFormat(media::TimeFormat::kFrame);
    view->graph()->currentPosition(&p);
    return p;
  };

  EXPECT_EQ(TmbShowFrame(clockAt(10, 0, 30)), 1);
  ASSERT_TRUE(positioned());
  EXPECT_EQ(openIndexOf(one), 0);
  EXPECT_EQ(position(one), 300);
  EXPECT_FALSE(two->hasGraph()) << "no file of channel 2 holds 10:00:30";

  // A time in channel 1's gap leaves its picture; channel 2 moves.
  EXPECT_EQ(TmbFly(clockAt(10, 1, 30)), 1);
  EXPECT_EQ(engine().playState(), tamblo::PlayState::kPositioned);
  ASSERT_TRUE(positioned());
  EXPECT_EQ(positionIndexOf(one), 0);
  EXPECT_EQ(position(one), 300);
  EXPECT_EQ(position(two), 300);

  EXPECT_EQ(TmbLast(), 1);
  ASSERT_TRUE(positioned());
  EXPECT_EQ(openIndexOf(one), 2);
  EXPECT_EQ(position(one), 599) << "the last frame of the last file, opened for it";
  EXPECT_EQ(position(two), 600) << "a file already open is sought by time: to its end";

  // Positioned inside its third file and flown on into its gap, channel 1 starts that file
  // when the clock reaches it, at the picture of the clock's time; channel 2, positioned
  // inside its first file, resumes where it stands.
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 10, 0));
  EXPECT_EQ(TmbFly(clockAt(10, 4, 20)), 1);
  EXPECT_EQ(TmbFly(clockAt(10, 1, 20)), 1);  // in channel 1's gap: it stays in its third file
  EXPECT_EQ(positionIndexOf(one), 2);
  EXPECT_EQ(position(two), 200);
  const std::int64_t start = gNow.load();
  ASSERT_EQ(TmbPlay(), 0);
  ASSERT_TRUE(waitFor([&] { return two->graph() != nullptr && [&] {
    media::GraphState s;
    two->graph()->state(0ms, &s);
    return s == media::GraphState::kRunning;
  }(); }));
  EXPECT_GE(position(two), 200) << "resumed at the positioned picture";
  EXPECT_FALSE(one->graph() != nullptr && [&] {
    media::GraphState s;
    one->graph()->state(0ms, &s);
    return s == media::GraphState::kRunning;
  }()) << "channel 1's third file begins at 10:04";
  gNow = start + 170;  // 10:04:10
  ASSERT_TRUE(waitFor([&] { return one->graph() != nullptr && [&] {
    media::GraphState s;
    one->graph()->state(0ms, &s);
    return s == media::GraphState::kRunning;
  }(); }));
  EXPECT_EQ(openIndexOf(one), 2);
  EXPECT_GE(position(one), 100) << "the third file starts at the picture of 10:04:10";
  EXPECT_LT(position(one), 120) << "the third file starts at the picture of 10:04:10";

  EXPECT_EQ(TmbPause(), 1);
  media::GraphState state;
  one->graph()->state(-1ms, &state);
  EXPECT_EQ(state, media::GraphState::kPaused);
  EXPECT_EQ(TmbPause(), 1);
  one->graph()->state(-1ms, &state);
  EXPECT_EQ(state, media::GraphState::kRunning);

  EXPECT_EQ(TmbStop(), 0);
  ASSERT_TRUE(positioned());
  EXPECT_EQ(filesOf(one).insertPosition, 0);
  EXPECT_EQ(openIndexOf(one), 0) << "stop shows the range-begin picture again";
  EXPECT_EQ(position(one), 0);
  EXPECT_FALSE(two->hasGraph()) << "channel 2 has no file at the range begin";
  // A file added after the stop goes to the front.
  ASSERT_EQ(TmbAddFile(2, minute.c_str(), clockAt(9, 0, 0)), 1);
  EXPECT_EQ(filesOf(two).beginTimes.front(), secondsOf(clockAt(9, 0, 0)));
}

bool isRunning(tamblo::ChannelView* view) {
  if (view == nullptr || view->graph() == nullptr) return false;
  media::GraphState s = media::GraphState::kStopped;
  view->graph()->state(0ms, &s);
  return s == media::GraphState::kRunning;
}

std::int64_t framePosition(tamblo::ChannelView* view) {
  std::int64_t p = -1;
  if (view == nullptr || view->graph() == nullptr) return p;
  view->graph()->setTimeFormat(media::TimeFormat::kFrame);
  view->graph()->currentPosition(&p);
  return p;
}

// Runs the event loop and serves sends for `time`.
void pump(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  waitFor([&] { return std::chrono::steady_clock::now() >= until; });
}

// The clock decides a file start and waits while the owner's thread is busy; a transport
// call made meanwhile comes first, and the start must not be carried out against it.
TEST_F(EngineTest, AFileStartDecidedBeforeAStopPauseOrFlyDoesNotRunAfterIt) {
  const std::string minute = ffmpegClip("minute_10fps", 64, 48, 10, 600);
  ASSERT_EQ(begin(4), 0);
  TmbOpen(1, rectOf(0, 0, 200, 150));
  ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, 0, 0)), 1);
  tamblo::ChannelView* one = engine().channel(1);
  const std::int64_t start = gNow.load();
  // Plays from 10:00:00, where the file begins: the first tick starts it. The owner's thread
  // sleeps meanwhile, so the start waits for it until after the transport call.
  const auto playAndHoldTheStart = [&] {
    gNow = start;
    TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 5, 0));
    const long ticks = engine().tickCount();
    ASSERT_EQ(TmbPlay(), 0);
    for (int i = 0; i < 200 && engine().tickCount() == ticks; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);  // the tick is inside its send now
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    playAndHoldTheStart();
    EXPECT_EQ(TmbStop(), 0);
    pump(200ms);  // the held start is handled now
    EXPECT_EQ(engine().playState(), tamblo::PlayState::kStopped);
    EXPECT_FALSE(isRunning(one)) << "no graph runs while the engine is stopped";
    EXPECT_EQ(framePosition(one), 0) << "the stop's range-begin picture stays";

    playAndHoldTheStart();
    EXPECT_EQ(TmbFly(clockAt(10, 0, 30)), 1);
    pump(200ms);
    EXPECT_EQ(engine().playState(), tamblo::PlayState::kPositioned);
    EXPECT_FALSE(isRunning(one)) << "no graph runs while the engine is positioned";
    EXPECT_EQ(framePosition(one), 300) << "the flown-to picture stays";
    TmbStop();

    playAndHoldTheStart();
    EXPECT_EQ(TmbPause(), 1);  // the held start is served inside: the file opens paused
    pump(200ms);
    EXPECT_EQ(engine().playState(), tamblo::PlayState::kPaused);
    EXPECT_TRUE(one->hasGraph());
    EXPECT_FALSE(isRunning(one)) << "no graph runs while the engine is paused";
    EXPECT_EQ(TmbPause(), 1);
    EXPECT_TRUE(waitFor([&] { return isRunning(one); })) << "the resume runs the opened file";
    TmbStop();
  }
}

// After a fly into a later file, play resumes that file at the flown-to picture, so the
// pictures show the time the clock shows.
TEST_F(EngineTest, PlayAfterAFlyIntoTheThirdFileFollowsTheClock) {
  const std::string minute = ffmpegClip("minute_10fps", 64, 48, 10, 600);
  ASSERT_EQ(begin(4), 0);
  TmbOpen(1, rectOf(0, 0, 200, 150));
  for (int m : {0, 1, 2}) ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, m, 0)), 1);
  tamblo::ChannelView* one = engine().channel(1);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 5, 0));
  for (const auto& [how, move] :
       std::vector<std::pair<const char*, std::function<void()>>>{
           {"fly", [] { TmbFly(clockAt(10, 2, 30)); }},
           {"fly then step", [] {
              TmbFly(clockAt(10, 2, 29));
              TmbNext();
            }}}) {
    SCOPED_TRACE(how);
    TmbStop();
    move();
    EXPECT_EQ(positionIndexOf(one), 2);
    ASSERT_EQ(TmbPlay(), 0);
    ASSERT_TRUE(waitFor([&] { return isRunning(one); }));
    SYSTEMTIME clock{};
    TmbGetPBTime(&clock);
    const double pictureTime =
        static_cast<double>(secondsOf(clockAt(10, 2, 0))) + framePosition(one) / 10.0;
    EXPECT_NEAR(pictureTime, static_cast<double>(secondsOf(clock)), 1.0)
        << "the picture shows the clock's time, not the file's first second";
  }
}

// The clock asks a positioned channel's graph for its state every tick; the views it asks
// are replaced meanwhile (a new open of the channel, a close).
TEST_F(EngineTest, ViewsReplacedWhileTheClockAsksAboutTheirGraphs) {
  const std::string minute = ffmpegClip("minute_10fps", 64, 48, 10, 600);
  ASSERT_EQ(begin(4), 0);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 5, 0));
  for (int round = 0; round < 20; ++round) {
    TmbOpen(1, rectOf(0, 0, 200, 150));
    ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, 1, 0)), 1);
    TmbFly(clockAt(10, 1, 10));
    TmbPlay();  // positioned in a file that has begun: the clock queries its graph
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 10));
    if (round % 2 == 0) TmbClose(0);
    settle();  // the replaced views are freed here, while the clock ticks
  }
  EXPECT_TRUE(waitTicks(3));
}

TEST_F(EngineTest, PlayFromARangeBeginInsideTheFirstFile) {
  const std::string minute = ffmpegClip("minute_10fps", 64, 48, 10, 600);
  ASSERT_EQ(begin(4), 0);
  TmbOpen(1, rectOf(0, 0, 200, 150));
  ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, 0, 0)), 1);
  TmbPreparePlay(clockAt(10, 0, 30), clockAt(10, 5, 0));
  tamblo::ChannelView* one = engine().channel(1);
  ASSERT_EQ(TmbPlay(), 0);
  ASSERT_TRUE(waitFor([&] { return one->hasGraph(); }));
  std::int64_t p = 0;
  one->graph()->setTimeFormat(media::TimeFormat::kFrame);
  one->graph()->currentPosition(&p);
  EXPECT_GE(p, 300);
  EXPECT_LT(p, 400) << "started 30 s into the file";
}

TEST_F(EngineTest, ChannelClickZoomGeometry) {
  const std::string minute = ffmpegClip("minute_10fps", 64, 48, 10, 600);
  ASSERT_EQ(begin(4), 0);
  TmbOpen(1, rectOf(0, 0, 402, 302));  // a client area of 400 x 300 inside the border
  ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, 0, 0)), 1);
  ASSERT_EQ(TmbShowFrame(clockAt(10, 0, 1)), 1);
  ASSERT_TRUE(positioned());
  tamblo::ChannelView* view = engine().channel(1);
  ASSERT_NE(view->surface(), nullptr);
  EXPECT_EQ(view->surface()->geometry(), QRect(0, 0, 400, 300));

  TmbSetRoomRate(1);
  QTest::mouseClick(view->surface(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(view->zoomFactor(), 2.0);
  EXPECT_EQ(view->surface()->geometry(), QRect(-200, -150, 800, 600));
  for (int i = 0; i < 13; ++i) QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(view->zoomFactor(), 13.0);

  TmbSetRoomRate(0);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(view->zoomFactor(), 13.0);
  TmbSetRoomRate(2);
  for (int i = 0; i < 15; ++i) QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(view->zoomFactor(), 1.0);
  TmbSetRoomRate(1);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_NE(view->surface()->geometry(), QRect(0, 0, 400, 300));
  TmbShowFrame(clockAt(10, 0, 2));
  EXPECT_EQ(view->surface()->geometry(), QRect(0, 0, 400, 300)) << "refit undoes the zoom";
  EXPECT_EQ(view->zoomFactor(), 2.0) << "and keeps the factor";
}

TEST_F(EngineTest, FailedGraphBuildIsTracedAndAnswered) {
  // A header the engine accepts, but a codec nobody decodes.
  const std::string bogus = headerFile("bogus_codec", 1, 25, 50, avi::fourcc("ZZZZ"));
  {
    std::lock_guard lock(gTraceMutex);
    gTrace.clear();
  }
  ASSERT_EQ(begin(1), 0);
  TmbOpen(1, rectOf(0, 0, 400, 300));
  ASSERT_EQ(TmbAddFile(1, bogus.c_str(), clockAt(10, 0, 0)), 1);
  const std::int32_t shown = TmbShowFrame(clockAt(10, 0, 0));
  EXPECT_LT(shown, 0);
  std::lock_guard lock(gTraceMutex);
  char expected[128];
  std::snprintf(expected, sizeof expected, "FAILED(hr=0x%x) in m_pGB->RenderFile(wFile, NULL)\n",
                static_cast<unsigned>(shown));
  EXPECT_EQ(gTrace, expected);
  EXPECT_EQ(tamblo::buildTraceText(tamblo::BuildStep::kPosition, 0x80004005),
            "FAILED(hr=0x80004005) in m_pVW->SetWindowPosition(rt.left, rt.top, rt.Width(), "
            "rt.Height())\n");
}

// --- the single view ---

class SingleViewTest : public EngineTest {
 protected:
  void openSingle(RECT rect = rectOf(0, 0, 880, 600)) {
    ASSERT_EQ(begin(1, rect), 0);
    ASSERT_EQ(TmbOpen(1, rect), 0);
    view_ = engine().singleView();
    ASSERT_NE(view_, nullptr);
  }
  std::int64_t frame() {
    SYSTEMTIME st{};
    return TmbGetPBFrame(&st);
  }
  tamblo::SingleView* view_ = nullptr;
};

TEST_F(SingleViewTest, FrameCountsOfThePlayRange) {
  const std::string minute = headerFile("minute_25", 1, 25, 1500);
  struct Case {
    const char* name;
    int files;
    SYSTEMTIME begin, end;
    std::int64_t total;
  } cases[] = {
      {"inside one file", 1, clockAt(10, 0, 10), clockAt(10, 0, 40), 750},
      {"range begins before the file", 1, clockAt(9, 59, 50), clockAt(10, 0, 40), 1000},
      {"two files, 10 s into the first", 2, clockAt(10, 0, 10), clockAt(10, 5, 0), 2750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openSingle();
    ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, 0, 0)), 1);
    if (c.files == 2) {
      ASSERT_EQ(TmbAddFile(1, minute.c_str(), clockAt(10, 1, 0)), 1);
    }
    TmbPreparePlay(c.begin, c.end);
    EXPECT_EQ(TmbGet1CHTotalFrames(), c.total);
    if (c.files == 2) {
      EXPECT_EQ(view_->files().frameCounts, (std::vector<std::uint32_t>{1250, 1500}));
      int file = -1;
      std::int64_t inFile = -1;
      view_->files().mapFrame(1250, &file, &inFile);
      EXPECT_EQ(file, 1);
      EXPECT_EQ(inFile, 0);
      view_->files().mapFrame(99999, &file, &inFile);
      EXPECT_EQ(file, 1) << "beyond the range: the last file";
      EXPECT_EQ(view_->files().frameNumber(0, 300, 1500), 50);
      EXPECT_EQ(view_->files().frameNumber(0, 100, 1500), 0);
      EXPECT_EQ(view_->files().frameNumber(1, 7, 1500), 1257);
    }
    TmbEnd();
    settle();
  }
}

TEST_F(SingleViewTest, StepsAcrossFileEndsAndFliesByFrame) {
  const std::string clip = ffmpegClip("twenty_frames", 64, 48, 10, 20);
  openSingle();
  for (int s : {0, 10, 20}) ASSERT_EQ(TmbAddFile(1, clip.c_str(), clockAt(10, 0, s)), 1);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 1, 0));
  EXPECT_EQ(frame(), -1) << "nothing shown yet";
  ASSERT_EQ(TmbShowFrame(clockAt(10, 0, 0)), 1);
  EXPECT_EQ(TmbGet1CHTotalFrames(), 60);

  EXPECT_EQ(TmbFly1CH(19), 1);
  EXPECT_EQ(frame(), 19);
  EXPECT_EQ(TmbNext(), 1);
  EXPECT_EQ(view_->currentIndex(), 0);
  EXPECT_EQ(frame(), 20) << "first to the position equal to the frame count";
  EXPECT_EQ(TmbNext(), 1);
  EXPECT_EQ(view_->currentIndex(), 1);
  SYSTEMTIME when{};
  EXPECT_EQ(TmbGetPBFrame(&when), 20) << "then the first picture of the next file";
  EXPECT_EQ(formatted(when), "2024-06-10 10:00:10");
  EXPECT_EQ(when.wDayOfWeek, 1) << "Monday is 1 here (Sunday 0)";
  EXPECT_EQ(TmbPrev(), 1);
  EXPECT_EQ(view_->currentIndex(), 0);
  std::int64_t p = -1;
  view_->graph()->currentPosition(&p);
  EXPECT_EQ(p, 20) << "at position 0 a step back goes to the previous file's end position";

  EXPECT_EQ(TmbLast(), 1);
  EXPECT_EQ(view_->currentIndex(), 2);
  EXPECT_EQ(frame(), 59);
  EXPECT_EQ(TmbFirst(), 1);
  EXPECT_EQ(frame(), 0);

  void* picture = TmbGetFrame();
  ASSERT_NE(picture, nullptr);
  std::int32_t header[3];
  std::memcpy(header, picture, sizeof header);
  EXPECT_EQ(header[0], 40);
  EXPECT_EQ(header[1], 64);
  EXPECT_EQ(header[2], 48);
  ::operator delete(picture);
}

TEST_F(SingleViewTest, ChainsFilesAndTellsTheOwner) {
  const std::string clip = ffmpegClip("ten_frames", 64, 48, 20, 10);
  for (const bool removeFirst : {false, true}) {
    SCOPED_TRACE(removeFirst ? "first file removed" : "all files present");
    const fs::path first = clipFolder() / "first_copy.avi";
    fs::copy_file(clip, first, fs::copy_options::overwrite_existing);
    openSingle();
    ASSERT_EQ(TmbAddFile(1, first.c_str(), clockAt(10, 0, 0)), 1);
    for (int s : {1, 2}) ASSERT_EQ(TmbAddFile(1, clip.c_str(), clockAt(10, 0, s)), 1);
    TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 0, 3));
    ASSERT_EQ(TmbShowFrame(clockAt(10, 0, 0)), 1);
    const int ends = owner_->count(WM_PLAY_END);
    const int nofiles = owner_->count(WM_PLAY_NOFILE);
    std::vector<int> seen;
    ASSERT_EQ(TmbPlay(), 0);
    if (removeFirst) {
      ASSERT_TRUE(waitFor([&] { return view_->currentIndex() >= 1; }));
      fs::remove(first);
    }
    ASSERT_TRUE(waitFor([&] {
      if (seen.empty() || seen.back() != view_->currentIndex()) seen.push_back(view_->currentIndex());
      return owner_->count(WM_PLAY_END) + owner_->count(WM_PLAY_NOFILE) > ends + nofiles;
    }));
    EXPECT_EQ(owner_->count(WM_PLAY_NOFILE) - nofiles, removeFirst ? 1 : 0);
    EXPECT_EQ(owner_->count(WM_PLAY_END) - ends, removeFirst ? 0 : 1);
    EXPECT_EQ(seen.back(), -1);
    if (!removeFirst) {
      EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, -1}));
    }
    EXPECT_EQ(frame(), -1) << "after the end of playback";
    TmbStop();
    TmbEnd();
    settle();
  }
}

TEST_F(SingleViewTest, ClickZoomGrowsTheViewAroundThePoint) {
  const std::string clip = ffmpegClip("ten_frames", 64, 48, 20, 10);
  openSingle();
  ASSERT_EQ(TmbAddFile(1, clip.c_str(), clockAt(10, 0, 0)), 1);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 0, 1));
  ASSERT_EQ(TmbShowFrame(clockAt(10, 0, 0)), 1);

  QTest::mouseClick(view_, Qt::RightButton, {}, QPoint(440, 300));
  EXPECT_EQ(view_->zoomLevel(), 1) << "a right click at level 1 changes nothing";
  EXPECT_EQ(view_->geometry(), QRect(0, 0, 880, 600));

  QTest::mouseClick(view_, Qt::LeftButton, {}, QPoint(441, 301));  // the centre
  EXPECT_EQ(view_->zoomLevel(), 2);
  EXPECT_EQ(view_->geometry(), QRect(-88, -60, 1056, 720));
  for (int i = 0; i < 9; ++i) {
    QTest::mouseClick(view_, Qt::LeftButton, {}, QPoint(view_->width() / 2 + 1, view_->height() / 2 + 1));
  }
  EXPECT_EQ(view_->zoomLevel(), 11);
  const QSize big = view_->size();
  EXPECT_NEAR(big.width(), 880 * std::pow(1.2, 10), 880 * std::pow(1.2, 10) * 0.01);
  EXPECT_NEAR(big.height(), 600 * std::pow(1.2, 10), 600 * std::pow(1.2, 10) * 0.01);
  QTest::mouseClick(view_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(view_->zoomLevel(), 12);
  EXPECT_EQ(view_->size(), big) << "at level 12 a click only re-centres";
  // The offset stays within half the excess: the view keeps covering the engine window.
  EXPECT_LE(view_->geometry().left(), 0);
  EXPECT_LE(view_->geometry().top(), 0);
  EXPECT_GE(view_->geometry().right() + 1, 880);
  EXPECT_GE(view_->geometry().bottom() + 1, 600);
  QTest::mouseClick(view_, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(view_->zoomLevel(), 10);
  EXPECT_EQ(view_->surface()->size(), view_->client()->size()) << "the picture fills the view";
}

// --- file changes ---

// The clock reaches the next file while the one before still plays its last frames (the
// file started late within the clock's second): the next file waits for them, so no frame
// of the old file is cut off, then starts on its own.
TEST_F(EngineTest, ANextFileWaitsForTheOneBeforeToPlayOut) {
  const std::string twoSeconds = ffmpegClip("two_seconds_10fps", 64, 48, 10, 20);
  ASSERT_EQ(begin(4), 0);
  TmbOpen(1, rectOf(0, 0, 200, 150));
  ASSERT_EQ(TmbAddFile(1, twoSeconds.c_str(), clockAt(10, 0, 0)), 1);
  ASSERT_EQ(TmbAddFile(1, twoSeconds.c_str(), clockAt(10, 0, 2)), 1);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 5, 0));
  tamblo::ChannelView* one = engine().channel(1);
  const std::int64_t start = gNow.load();
  ASSERT_EQ(TmbPlay(), 0);
  ASSERT_TRUE(waitFor([&] { return isRunning(one); }));
  const media::MediaGraph* first = one->graph();
  gNow = start + 2;  // the clock's second of the next file, with the first just begun
  ASSERT_TRUE(waitFor([&] { return openIndexOf(one) == 1; }));
  std::int64_t reached = -1;
  ASSERT_TRUE(waitFor([&] {
    if (one->graph() == first) {
      reached = std::max(reached, framePosition(one));
      return false;
    }
    return isRunning(one);
  })) << "the next file starts once the first has played out";
  EXPECT_GE(reached, 19) << "the first file played to its last frame";
}

// File starts build their graphs on the builder pool and run them when they arrive; a stop
// right after the play drops what arrives after it, and the next play starts them again.
TEST_F(EngineTest, FileStartsArriveFromTheBuilderAndAStopDropsThem) {
  const std::string minute = ffmpegClip("minute_10fps", 64, 48, 10, 600);
  ASSERT_EQ(begin(4), 0);
  for (int ch = 1; ch <= 4; ++ch) {
    TmbOpen(ch, rectOf((ch - 1) * 200, 0, ch * 200, 150));
    ASSERT_EQ(TmbAddFile(ch, minute.c_str(), clockAt(10, 0, 0)), 1);
  }
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 5, 0));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(TmbPlay(), 0);
    if (round == 1) {
      TmbStop();  // at once: the builds under way are dropped
      pump(300ms);
      for (int ch = 1; ch <= 4; ++ch) EXPECT_FALSE(isRunning(engine().channel(ch)));
      continue;
    }
    ASSERT_TRUE(waitFor([] {
      for (int ch = 1; ch <= 4; ++ch) {
        if (!isRunning(engine().channel(ch))) return false;
      }
      return true;
    }));
    EXPECT_EQ(TmbStop(), 0);
  }
}

// --- a 16-channel session ---

TEST_F(EngineTest, SixteenChannelSession) {
  const std::string clip = ffmpegClip("session_20s", 64, 48, 10, 200);
  ASSERT_EQ(begin(16, rectOf(0, 0, 800, 600)), 0);
  for (int ch = 1; ch <= 16; ++ch) {
    const int x = (ch - 1) % 4 * 200;
    const int y = (ch - 1) / 4 * 150;
    TmbOpen(ch, rectOf(x, y, x + 200, y + 150));
    // Files of 20 s with gaps, staggered per channel.
    for (int f = 0; f < 3; ++f) {
      ASSERT_EQ(TmbAddFile(ch, clip.c_str(), clockAt(10, f, ch)), 1);
    }
  }
  SYSTEMTIME first{}, last{};
  TmbGetBeginTime(&first);
  TmbGetEndTime(&last);
  EXPECT_EQ(formatted(first), "2024-06-10 10:00:01");
  EXPECT_EQ(formatted(last), "2024-06-10 10:02:36");
  TmbShowFrame(first);
  TmbPreparePlay(first, last);
  const std::int64_t start = gNow.load();
  ASSERT_EQ(TmbPlay(), 0);
  gNow = start + 17;
  ASSERT_TRUE(waitFor([] {
    for (int ch = 1; ch <= 16; ++ch) {
      if (openIndexOf(engine().channel(ch)) != 0) return false;
    }
    return true;
  }));
  TmbPause();
  TmbSetPlayRate(4.0);
  TmbNext();
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:19");
  TmbFly(clockAt(10, 1, 17));
  ASSERT_TRUE(positioned());
  for (int ch = 1; ch <= 16; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(positionIndexOf(engine().channel(ch)), 1);
    EXPECT_TRUE(engine().channel(ch)->hasGraph());
  }
  TmbSetPlayRate(1.0);
  TmbPlay();
  gNow = start + 30;
  ASSERT_TRUE(waitTicks(3));
  TmbPrev();
  TmbFirst();
  EXPECT_EQ(pbTime(), "2024-06-10 10:00:01");
  EXPECT_EQ(TmbStop(), 0);
  EXPECT_EQ(TmbEnd(), 0);
  settle();
  EXPECT_EQ(engineWindow(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
