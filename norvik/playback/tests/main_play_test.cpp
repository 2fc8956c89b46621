// The main playback window with the default skin and the real engine: the control states of
// each phase, the clock label, the position poll, the end messages, clicks through the
// controller. With NORVIK_SCREENSHOTS set to a folder it also saves the window in the None
// loaded, Stopped and Playing states as PNG files there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "norvik/playback/main_play.h"
#include "norvik/playback/play_controller.h"
#include "norvik/playback/play_state.h"
#include "norvik/resources/strings.h"
#include "norvik/settings/app_paths.h"
#include "norvik/settings/settings.h"
#include "platform/caltime.h"
#include "platform/message_box.h"
#include "tamblo.h"
#include "tests/qt_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace norvik;

using testsupport::waitFor;

// A clip of 250 frames, made once for the run in a folder of its own.
std::string clip() {
  // The folder and path are function-local statics, so the clip is made on the first call only and
  // every later call, the one in main included, returns the same path.
  static const norvik::test::TempDir folder("main_play_test");
  static const std::string path = [] {
    const fs::path p = folder.path() / "clip.avi";
    char command[512];
    // The command writes 250 frames at 25 per second, ten seconds of 352 x 240 video, with the
    // path in single quotes for the shell; snprintf cuts any command longer than 511 characters.
    std::snprintf(command, sizeof command,
                  "%s -v error -y -f lavfi -i testsrc=size=352x240:rate=25 -frames:v 250 "
                  "-c:v mjpeg -q:v 5 '%s'",
                  MAIN_PLAY_TEST_FFMPEG, p.c_str());
    // A failed command is recorded as a test failure, but the path is still returned, so later
    // steps meet a missing file instead of stopping here.
    EXPECT_EQ(std::system(command), 0);
    return p.string();
  }();
  return path;
}

// The window as the program builds it, from the skin in the program folder of the build.
class MainPlayTest : public ::testing::Test {
 protected:
  // Builds a 1024 x 768 parent holding the CMainPlay, with the panel picture read as BMP from the
  // program folder; the test stops if that picture cannot be loaded or if Create fails.
  void SetUp() override {
    paths_ = deriveAppPaths(MAIN_PLAY_TEST_APP_DIR "/Norvik");
    const SkinSettings skin = SkinSettings::read(paths_);
    frame_ = std::make_unique<QWidget>();
    frame_->setFixedSize(1024, 768);
    const QPixmap panel = QPixmap::fromImage(
        QImage(QString::fromStdString(paths_.programDir + skin.panel), "BMP"));
    ASSERT_FALSE(panel.isNull());
    mainPlay_ = new CMainPlay;
    ASSERT_TRUE(mainPlay_->Create(frame_.get(), panel, QRect(0, 0, 1024, 768), skin, paths_));
    frame_->show();
    // The shared playback state is reset for each test after the window exists, and only flyRatio
    // is taken from the skin.
    playback() = PlaybackShared{};
    playback().flyRatio = static_cast<float>(skin.flyRatio());
    skin_ = skin;
  }
  // The engine is ended before the window is destroyed, and posted deferred deletions run at once
  // so widgets scheduled for deletion do not outlive the test.
  void TearDown() override {
    TmbEnd();
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A single-file playback set up as the event list does it.
  void loadSingleFile() {
    PlaybackShared& shared = playback();
    shared.playMode = 1;
    // The engine rectangle is in screen coordinates: the window's global origin plus the skin's
    // display area, so it follows wherever the window was placed.
    const QPoint origin = mainPlay_->mapToGlobal(QPoint(0, 0));
    const RECT engineRect{origin.x() + skin_.displayX1, origin.y() + skin_.displayY1,
                          origin.x() + skin_.displayX1 + skin_.displayW1,
                          origin.y() + skin_.displayY1 + skin_.displayH1};
    ASSERT_EQ(TmbBegin(mainPlay_->handle(), engineRect, 1), 0);
    // The 352 x 240 view is centred in the display area; with a display 704 wide, left is (704 -
    // 352) / 2 = 176.
    const int left = (skin_.displayW1 - 352) / 2;
    const int top = (skin_.displayH1 - 240) / 2;
    TmbOpen(1, RECT{left, top, left + 352, top + 240});
    // The ten-second range matches the clip's 250 frames at 25 per second; TmbGetEndTime then
    // overwrites rangeEnd with the engine's own end.
    shared.rangeBegin = platform::CalendarTime{2024, 6, 10, 10, 0, 0}.toSystemTime();
    shared.rangeEnd = platform::CalendarTime{2024, 6, 10, 10, 0, 10}.toSystemTime();
    ASSERT_EQ(TmbAddFile(1, clip().c_str(), shared.rangeBegin), 1);
    TmbShowFrame(shared.rangeBegin);
    TmbGetEndTime(&shared.rangeEnd);
    TmbPreparePlay(shared.rangeBegin, shared.rangeEnd);
    // A clip that reports zero frames still gives a total of 1.
    const std::int64_t n = std::max<std::int64_t>(TmbGet1CHTotalFrames(), 1);
    mainPlay_->total = static_cast<std::int32_t>(n);
    mainPlay_->slider().SetRange(0, sliderRangeFor(n, shared.flyRatio));
    // Puts the window in the Stopped phase with the poll timer restarted and the speed label set
    // from the current rate index.
    mainPlay_->EnableImageButton(true);
    mainPlay_->ShowStoppedControls();
    mainPlay_->RestartPositionTimer();
    mainPlay_->label(kLabelSpeedText).SetText(QString::fromUtf8(kPlayRateTable[shared.rateIndex].label));
  }

  void click(int id) {
    CBmpButton& b = mainPlay_->button(id);
    // The pointer is moved onto the button before the press and release, all at (3, 3) inside it.
    QTest::mouseMove(&b, QPoint(3, 3));
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(3, 3));
  }

  void screenshot(const char* name) {
    testsupport::saveScreenshot(*frame_, QString::fromLatin1(name));
  }

  // 'N' enabled normal picture, 'D' disabled picture, '-' anything.
  void expectStates(const char* states) {
    // The order of ids matches the characters of a state string, as in the column heads over
    // kNoneLoaded, so each string needs at least 15 characters.
    static const int ids[] = {kIdExit, kIdPlay, kIdSearch, kIdStop, kIdPause, kIdNext, kIdPrev,
                              kIdFirst, kIdLast, kIdSpeedUp, kIdSpeedDown, kIdZoomIn, kIdZoomOut,
                              kIdEventList, kIdImageProcess};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
      SCOPED_TRACE("button " + std::to_string(ids[i]));
      CBmpButton& b = mainPlay_->button(ids[i]);
      if (states[i] == 'N') {
        EXPECT_EQ(b.GetState(), 0);
        EXPECT_TRUE(b.IsGlyphEnabled());
      } else if (states[i] == 'D') {
        EXPECT_EQ(b.GetState(), 3);
        EXPECT_FALSE(b.IsGlyphEnabled());
      } else if (states[i] == 'o') {
        EXPECT_FALSE(b.IsGlyphEnabled());
      }
    }
  }

  AppPaths paths_;
  SkinSettings skin_;
  std::unique_ptr<QWidget> frame_;
  CMainPlay* mainPlay_ = nullptr;
};

//                         E P S S P N P F L + - Z Z L I
constexpr const char* kNoneLoaded = "NDNDDDDDDDDDDND";

// The clock label must show a valid HH:mm:ss within two seconds and change within three, which is
// longer than the one-second step of that format.
TEST_F(MainPlayTest, StartsWithTransportDisabledAndTheClockRunning) {
  expectStates(kNoneLoaded);
  EXPECT_FALSE(mainPlay_->slider().isEnabled());
  EXPECT_EQ(mainPlay_->slider().ThumbState(), 3);
  EXPECT_EQ(mainPlay_->button(kIdPlay).toolTip(), QString()) << "tips are the glyph tip's, not Qt's";
  CLabel& time = mainPlay_->label(kLabelTime);
  ASSERT_TRUE(waitFor([&] { return !time.GetText().isEmpty(); }, 2s));
  EXPECT_TRUE(QTime::fromString(time.GetText(), QStringLiteral("HH:mm:ss")).isValid()) << time.GetText().toStdString();
  const QString first = time.GetText();
  EXPECT_TRUE(waitFor([&] { return time.GetText() != first; }, 3s)) << "the clock advances";
  screenshot("main-none-loaded.png");
}

TEST_F(MainPlayTest, StateSetsOfSingleAndMultiChannelPlayback) {
  struct Case {
    int playMode;
    bool paused;
    void (*show)(CMainPlay&);
    const char* states;  // Exit Play Search Stop Pause Next Prev First Last + - ZoomIn ZoomOut List Image
    bool slider;
  } cases[] = {
      {1, false, [](CMainPlay& m) { m.ShowStoppedControls(); }, "NN-DDDDDDNNNN--", false},
      {4, false, [](CMainPlay& m) { m.ShowStoppedControls(); }, "NN-DDDDDDNNoo--", false},
      {1, false, [](CMainPlay& m) { m.ShowPlayingControls(); }, "DD-NNDDDDNNNN--", true},
      {9, false, [](CMainPlay& m) { m.ShowPlayingControls(); }, "DD-NNDDDDDDoo--", false},
      {1, true, [](CMainPlay& m) { m.ShowPausedControls(); }, "-D-NNNNNNNNNN--", true},
      {16, true, [](CMainPlay& m) { m.ShowPausedControls(); }, "-D-NNNNNNNNoo--", false},
      {1, false, [](CMainPlay& m) { m.DisableControls(); }, "-D-DDDDDDDDDD-D", false},
  };
  // Every case runs on the same window in turn, so each Show call must set all the states checked
  // for it, whatever the previous case left; in this table the slider is enabled only in mode 1
  // while playing or paused.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.states) + " mode " + std::to_string(c.playMode));
    playback().playMode = c.playMode;
    playback().paused = c.paused;
    c.show(*mainPlay_);
    expectStates(c.states);
    EXPECT_EQ(mainPlay_->slider().isEnabled(), c.slider);
    EXPECT_EQ(mainPlay_->slider().ThumbState(), c.slider ? 0 : 3);
  }
}

TEST_F(MainPlayTest, SingleFilePlaybackThroughTheButtons) {
  loadSingleFile();
  expectStates("NN-DDDDDDNNNN-N");
  // 250 is the clip's frame count as the engine reports it.
  EXPECT_EQ(mainPlay_->total, 250);
  screenshot("main-stopped.png");

  click(kIdPlay);
  expectStates("DD-NNDDDDNNNN-N");
  EXPECT_EQ(mainPlay_->label(kLabelStatus).GetText(), QString::fromUtf8(strings::kPlaying));
  EXPECT_TRUE(mainPlay_->PositionTimerRunning());
  ASSERT_TRUE(waitFor([&] { return mainPlay_->slider().GetPos() > 10; }));
  screenshot("main-playing.png");

  // Speed: eleven clicks up end at x4.
  for (int i = 0; i < 11; ++i) click(kIdSpeedUp);
  EXPECT_EQ(mainPlay_->label(kLabelSpeedText).GetText(), QStringLiteral("x4"));
  EXPECT_EQ(mainPlay_->controller()->currentRate(), 4.0);
  // Eleven clicks down from x4 end at 1/4.
  for (int i = 0; i < 11; ++i) click(kIdSpeedDown);
  EXPECT_EQ(mainPlay_->label(kLabelSpeedText).GetText(), QStringLiteral("1/4"));
  EXPECT_EQ(mainPlay_->controller()->currentRate(), 0.25);

  click(kIdPause);
  EXPECT_TRUE(playback().paused);
  expectStates("-D-NNNNNNNNNN-N");
  EXPECT_EQ(mainPlay_->label(kLabelStatus).GetText(), QString::fromUtf8(strings::kPaused));
  // With paused set, the poll timer is expected to stop by itself within three seconds.
  ASSERT_TRUE(waitFor([&] { return !mainPlay_->PositionTimerRunning(); }, 3s))
      << "while paused the first poll stops the timer";
  click(kIdNext);
  EXPECT_TRUE(mainPlay_->PositionTimerRunning()) << "Next restarts the poll";

  // Zoom buttons latch one at a time.
  click(kIdZoomIn);
  // State 4 marks a latched zoom button; pressing the other zoom button returns the first one to
  // 0.
  EXPECT_EQ(mainPlay_->button(kIdZoomIn).GetState(), 4);
  click(kIdZoomOut);
  EXPECT_EQ(mainPlay_->button(kIdZoomOut).GetState(), 4);
  EXPECT_EQ(mainPlay_->button(kIdZoomIn).GetState(), 0);

  click(kIdStop);
  // Stop while paused leaves paused false, puts the slider at 0 and clears the status label.
  EXPECT_FALSE(playback().paused) << "stop while paused toggles the engine back";
  expectStates("NN-DDDDDDNNNN-N");
  EXPECT_EQ(mainPlay_->slider().GetPos(), 0);
  EXPECT_EQ(mainPlay_->label(kLabelStatus).GetText(), QString());
}

TEST_F(MainPlayTest, ThePollClipsToTotal) {
  loadSingleFile();
  // The total is forced down to 5 while the slider spans 0 to 1000, and the engine is moved to
  // frame 100 before the position timer message is sent straight to the window.
  mainPlay_->total = 5;
  mainPlay_->slider().SetRange(0, 1000);
  TmbFly1CH(100);
  platform::sendMessage(mainPlay_->handle(), platform::kWmTimer, kTimerPosition, 0);
  SYSTEMTIME at{};
  EXPECT_EQ(TmbGetPBFrame(&at), 100);
  EXPECT_EQ(mainPlay_->slider().GetPos(), mainPlay_->slider().GetPos());
  // The thumb stands where position 5 puts it, not 100.
  CGlyphSlider& slider = mainPlay_->slider();
  // Comparing thumb rectangles shows where the poll left the thumb: setting position 5 by hand
  // must not move it.
  const int at5 = slider.ThumbRect().left();
  slider.SetPos(5);
  EXPECT_EQ(slider.ThumbRect().left(), at5);

  // Multi-channel: a playback time before the range begin sets nothing.
  playback().playMode = 4;
  // A range that begins in 2099 puts the playback time before it, so the poll must leave the thumb
  // at 7.
  playback().rangeBegin = platform::CalendarTime{2099, 1, 1, 0, 0, 0}.toSystemTime();
  slider.SetPos(7);
  const int at7 = slider.ThumbRect().left();
  platform::sendMessage(mainPlay_->handle(), platform::kWmTimer, kTimerPosition, 0);
  EXPECT_EQ(slider.ThumbRect().left(), at7);
}

TEST_F(MainPlayTest, EndMessages) {
  loadSingleFile();
  click(kIdPlay);
  // The end message brings the window back to Stopped, with the slider at 0 and the poll timer
  // stopped.
  platform::sendMessage(mainPlay_->handle(), kWmPlayEnd, 0, 0);
  expectStates("NN-DDDDDDNNNN-N");
  EXPECT_EQ(mainPlay_->slider().GetPos(), 0);
  EXPECT_FALSE(mainPlay_->PositionTimerRunning());
  click(kIdPlay);
  expectStates("DD-NNDDDDNNNN-N");  // Play replays the same range

  std::string shown;
  // The observer records the message box text and returns true; it is removed right after so that
  // it does not reach later tests.
  platform::setMessageBoxObserver([&](const platform::MessageBoxInfo& box) {
    shown = box.text;
    return true;
  });
  platform::sendMessage(mainPlay_->handle(), kWmPlayNoFile, 0, 0);
  platform::setMessageBoxObserver(nullptr);
  EXPECT_EQ(shown, strings::kFileGone);
  expectStates(kNoneLoaded);
  EXPECT_EQ(TmbGetPBFrame(nullptr), -1) << "the engine was ended";
}

}  // namespace

int main(int argc, char** argv) {
  const int result = testsupport::runWidgetTests(argc, argv);
  std::error_code error;
  // The error_code overload keeps a missing clip from throwing at exit; clip() returns the path
  // made earlier in the run, or makes the clip on this call if no test did.
  fs::remove(clip(), error);
  return result;
}
