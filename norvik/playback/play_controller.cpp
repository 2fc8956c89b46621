// The controller's commands.
#include "norvik/playback/play_controller.h"

#include <QApplication>
#include <QGuiApplication>

#include "norvik/playback/main_play.h"
#include "norvik/playback/play_state.h"
#include "norvik/resources/strings.h"
#include "tamblo.h"

namespace norvik {

namespace {

constexpr platform::Msg kWmSysCommand = 0x0112;
constexpr platform::WParam kScClose = 0xF060;

}  // namespace

const PlayRate kPlayRateTable[kPlayRateCount] = {
    {1.0 / 8, "1/8"}, {1.0 / 7, "1/7"}, {1.0 / 6, "1/6"}, {1.0 / 5, "1/5"}, {1.0 / 4, "1/4"},
    {1.0 / 3, "1/3"}, {1.0 / 2, "1/2"}, {1.0, "x1"},      {2.0, "x2"},      {3.0, "x3"},
    {4.0, "x4"},      {5.0, "x5"},      {6.0, "x6"},      {7.0, "x7"},      {8.0, "x8"},
};

PlaybackShared& playback() {
  static PlaybackShared shared;
  return shared;
}

CPlayController::CPlayController(CMainPlay& mainPlay) : mainPlay_(mainPlay) {}

void CPlayController::OnLButtonUp(GlyphEvent& event) {
  if (event.source != nullptr && event.source->GetDlgCtrlID() == kIdSlider) sliderReleased();
}

void CPlayController::OnDrag(GlyphEvent& event) {
  // The poll must not move the thumb while it is dragged.
  if (event.source != nullptr && event.source->GetDlgCtrlID() == kIdSlider) {
    mainPlay_.StopPositionTimer();
  }
}

void CPlayController::OnClick(GlyphEvent& event) {
  if (event.source == nullptr) return;
  switch (event.source->GetDlgCtrlID()) {
    case kIdExit: exit(); break;
    case kIdPlay: play(); break;
    case kIdStop: stop(); break;
    case kIdPause: pause(); break;
    case kIdNext:
      TmbNext();
      mainPlay_.RestartPositionTimer();
      break;
    case kIdPrev:
      TmbPrev();
      mainPlay_.RestartPositionTimer();
      break;
    case kIdSpeedUp: changeRate(+1); break;
    case kIdSpeedDown: changeRate(-1); break;
    case kIdLast:
      TmbLast();
      atLast_ = true;
      mainPlay_.RestartPositionTimer();
      break;
    case kIdFirst:
      TmbFirst();
      atLast_ = false;
      mainPlay_.RestartPositionTimer();
      break;
    case kIdZoomIn: zoom(true); break;
    case kIdZoomOut: zoom(false); break;
    default: break;  // the search dialogs and image processing set themselves up
  }
}

void CPlayController::play() {
  mainPlay_.ShowPlayingControls();
  TmbSetPlayRate(currentRate_);
  TmbPlay();
  playback().paused = false;
  mainPlay_.RestartPositionTimer();
  mainPlay_.SetStatusText(QString::fromUtf8(strings::kPlaying));
  atLast_ = false;
}

void CPlayController::stop() {
  PlaybackShared& shared = playback();
  mainPlay_.ShowStoppedControls();
  mainPlay_.slider().SetPos(0);
  if (shared.paused) {
    TmbPause();  // the engine toggles back to running
    shared.paused = false;
  }
  // After Last the engine stands at the end: only the range is prepared again.
  if (!atLast_) TmbStop();
  TmbPreparePlay(shared.rangeBegin, shared.rangeEnd);
  mainPlay_.SetStatusText(QString());
  atLast_ = false;
}

void CPlayController::pause() {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  PlaybackShared& shared = playback();
  shared.paused = !shared.paused;
  if (shared.paused) {
    mainPlay_.SetStatusText(QString::fromUtf8(strings::kPaused));
    mainPlay_.ShowPausedControls();
  } else {
    mainPlay_.SetStatusText(QString::fromUtf8(strings::kPlaying));
    mainPlay_.ShowPlayingControls();
    mainPlay_.RestartPositionTimer();
  }
  TmbPause();
  atLast_ = false;
  QGuiApplication::restoreOverrideCursor();
}

void CPlayController::changeRate(int step) {
  PlaybackShared& shared = playback();
  shared.rateIndex =
      std::clamp(shared.rateIndex + step, kSlowestRateIndex, kFastestRateIndex);
  currentRate_ = kPlayRateTable[shared.rateIndex].rate;
  if (step > 0) TmbSetPlayRate(currentRate_);
  showRateLabel();
  if (step < 0) TmbSetPlayRate(currentRate_);
}

void CPlayController::showRateLabel() {
  CLabel& label = mainPlay_.label(kLabelSpeedText);
  label.SetText(QString::fromUtf8(kPlayRateTable[playback().rateIndex].label));
  label.Redraw();
}

void CPlayController::zoom(bool in) {
  TmbSetRoomRate(in ? 1 : 2);
  mainPlay_.button(in ? kIdZoomIn : kIdZoomOut).SetState(4);
  mainPlay_.button(in ? kIdZoomOut : kIdZoomIn).SetState(0);
}

void CPlayController::exit() {
  mainPlay_.StopPositionTimer();
  TmbEnd();
  if (auto* frame = dynamic_cast<platform::MessageTarget*>(mainPlay_.window())) {
    platform::postMessage(frame->handle(), kWmSysCommand, kScClose, 0);
  }
}

void CPlayController::sliderReleased() {
  PlaybackShared& shared = playback();
  const auto position = static_cast<std::uint32_t>(mainPlay_.slider().GetPos());
  if (shared.playMode == 1) {
    const float frame = static_cast<float>(position) / shared.flyRatio;
    TmbFly1CH(static_cast<std::int64_t>(frame));
  } else {
    const std::int64_t begin = platform::systemTimeToUnixSeconds(shared.rangeBegin);
    const platform::CalendarTime local = platform::CalendarTime::fromUnixSeconds(begin);
    const std::int64_t target =
        platform::CalendarTime::fromSerial(local.serial() + position).toUnixSeconds();
    SYSTEMTIME when = platform::unixSecondsToSystemTime(target);
    when.wDayOfWeek = static_cast<std::uint16_t>(when.wDayOfWeek + 1);
    when.wMilliseconds = 0;
    TmbFly(when);
  }
  if (!shared.paused) mainPlay_.RestartPositionTimer();
}

}  // namespace norvik
