// The main playback window.
#include "norvik/playback/main_play.h"

#include <QCursor>
#include <QImage>
#include <QTime>

#include <utility>

#include "norvik/imaging/image.h"
#include "norvik/playback/play_controller.h"
#include "norvik/playback/play_state.h"
#include "norvik/resources/strings.h"
#include "platform/message_box.h"
#include "tamblo.h"

namespace norvik {

namespace {

// The skin's button keys in the order of the control table, with their identifiers and tips.
struct ButtonEntry {
  // Key into skin.buttons that supplies this button's bitmap and position.
  SkinButton skin;
  // Control identifier; through button(id) it also picks the slot in buttons_.
  int id;
  const char* tip;
};
// Fifteen entries, one per button; the slider has no entry and is created separately when
// createControls reaches SpeedUp. Entries follow the skin's table, not the identifiers: First
// comes before Last although its identifier is higher.
constexpr ButtonEntry kButtons[] = {
    {kButtonExit, kIdExit, strings::kTipExit},
    {kButtonPlay, kIdPlay, strings::kTipPlay},
    {kButtonSearch, kIdSearch, strings::kTipSearch},
    {kButtonStop, kIdStop, strings::kTipStop},
    {kButtonPause, kIdPause, strings::kTipPause},
    {kButtonNext, kIdNext, strings::kTipNext},
    {kButtonPrev, kIdPrev, strings::kTipPrev},
    {kButtonSpeedUp, kIdSpeedUp, strings::kTipSpeedUp},
    {kButtonSpeedDown, kIdSpeedDown, strings::kTipSpeedDown},
    {kButtonFirst, kIdFirst, strings::kTipFirst},
    {kButtonLast, kIdLast, strings::kTipLast},
    {kButtonZoomIn, kIdZoomIn, strings::kTipZoomIn},
    {kButtonZoomOut, kIdZoomOut, strings::kTipZoomOut},
    {kButtonList, kIdEventList, strings::kTipEventList},
    {kButtonImageProcess, kIdImageProcess, strings::kTipImageProcess},
};

// A skin bitmap: read as BMP whatever its name; missing or undecodable gives an empty one.
QPixmap loadSkinBitmap(const std::string& programDir, const std::string& name) {
  // An empty name returns at once, so no path made of the program directory alone is read.
  if (name.empty()) return {};
  const std::optional<Image> image = Image::fromBmpFile(programDir + name);
  return image ? QPixmap::fromImage(image->toQImage()) : QPixmap();
}

}  // namespace

CMainPlay::CMainPlay() : platform::MessageTarget(this) {}

// Both timers are killed, the position timer whether or not it is running.
CMainPlay::~CMainPlay() {
  killWindowTimer(kTimerClock);
  killWindowTimer(kTimerPosition);
}

bool CMainPlay::Create(QWidget* parent, const QPixmap& panel, const QRect& rect,
                       const SkinSettings& skin, const AppPaths& paths, SearchHost host) {
  // The base image window must exist first, since every control is created with this window as its
  // parent.
  if (!CImage::Create(parent, panel, rect, 0)) return false;
  setCursor(Qt::ArrowCursor);
  // Controls are created before tooltips and listeners are attached, because both reach the
  // controls through button(id) and labels_.
  createControls(skin, paths.programDir);
  // Example: flyRatioPercent 50 gives flyRatio 0.5, so a slider position of 250 maps to frame 500
  // when the thumb is released.
  playback().flyRatio = static_cast<float>(skin.flyRatioPercent * 0.01);
  for (const ButtonEntry& entry : kButtons) {
    button(entry.id).SetTooltipText(QString::fromUtf8(entry.tip));
  }
  // The controller's constructor parents its event list on this window's window(), so it is made
  // only after the window exists.
  controller_ = new CPlayController(*this, paths, skin, std::move(host));
  // Every button, the slider and three labels report to the one controller, which tells the sender
  // apart by its control identifier.
  for (const ButtonEntry& entry : kButtons) button(entry.id).SetListener(controller_);
  slider_.SetListener(controller_);
  // Only these three labels get a listener; the others take no events.
  for (SkinLabel which : {kLabelPbText, kLabelStatus, kLabelTime}) {
    labels_[which].SetListener(controller_);
  }
  // Nothing is loaded yet, so every playback button and the slider start disabled; Exit, Search
  // and the event list button are left as created.
  DisableControls();
  // The clock ticks from creation on; the position poll starts only once a playback is set up.
  setWindowTimer(kTimerClock, kClockPeriodMs);
  return true;
}

void CMainPlay::createControls(const SkinSettings& skin, const std::string& programDir) {
  // The order of creation is the order of the skin's control table; the slider comes after
  // Prev and the labels last.
  auto makeButton = [&](const ButtonEntry& entry) {
    const ControlSkin& c = skin.buttons[entry.skin];
    button(entry.id).Create(this, loadSkinBitmap(programDir, c.bitmap), c.x, c.y, entry.id);
  };
  for (const ButtonEntry& entry : kButtons) {
    // Placing the slider just before SpeedUp keeps the creation order equal to the skin's control
    // table, where the slider follows Prev.
    if (entry.id == kIdSpeedUp) {
      const QPixmap channel = loadSkinBitmap(programDir, skin.slider.bitmap);
      const QPixmap thumb = loadSkinBitmap(programDir, skin.sliderThumb);
      // A thumb strip that is missing cannot be cut into frames: the slider still stands,
      // drawing no thumb, as a missing button bitmap leaves its button without a picture.
      try {
        // The slider's rectangle takes its size from the channel bitmap, so an empty channel gives
        // a zero-sized slider.
        slider_.Create(this, channel, thumb,
                       QRect(skin.slider.x, skin.slider.y, channel.width(), channel.height()),
                       kIdSlider, false);
      } catch (const CGlyphException&) {
      }
    }
    makeButton(entry);
  }
  // Text style A: Arial, bold, 12 points on this display, white, no shadow, automatic alignment.
  const int twelvePoints = -((12 * logicalDpiY() + 36) / 72);
  for (int i = 0; i < kSkinLabelCount; ++i) {
    CLabel& label = labels_[i];
    // Labels before kLabelPbText keep the style they were constructed with; only those from it
    // onward get style A.
    if (i >= kLabelPbText) {
      label.face = QStringLiteral("Arial");
      label.bold = true;
      label.fontHeight = twelvePoints;
      label.fontWidth = 0;
      label.textColor = QColor(255, 255, 255);
      label.shadow = false;
      label.alignment = 2;
    }
    const ControlSkin& c = skin.labels[i];
    const QPixmap bitmap = loadSkinBitmap(programDir, c.bitmap);
    // Each label takes its size from its bitmap and starts without text.
    label.Create(this, QString(), bitmap, QRect(c.x, c.y, bitmap.width(), bitmap.height()), 0);
  }
}

// Play mode 1 is the single view; the controller sets it for one file or one selected channel, and
// every other mode counts as multi-channel here.
bool CMainPlay::singleFile() const { return playback().playMode == 1; }

// Enable is called as well as state 0, so a button that disabled() or Enable(false) left without
// events takes them again.
void CMainPlay::normal(int id) {
  button(id).SetState(0);
  button(id).Enable(true);
}

void CMainPlay::disabled(int id) { button(id).SetState(3); }

void CMainPlay::setSlider(bool on) {
  slider_.Enable(on);
  // Sets the slider's own enable flag and the widget's enabled state together.
  slider_.setEnabled(on);
}

// Single-file playback zooms by clicks on the view; in multi-channel playback the zoom
// buttons take no events and keep their picture.
void CMainPlay::setZoomButtons(bool single) {
  for (int id : {kIdZoomIn, kIdZoomOut}) {
    if (single) {
      normal(id);
    } else {
      button(id).Enable(false);
    }
  }
}

void CMainPlay::ShowStoppedControls() {
  const bool single = singleFile();
  // Room rate 1 in single-file playback and 0 otherwise; zoom() later switches between 1 and 2.
  TmbSetRoomRate(single ? 1 : 0);
  normal(kIdExit);
  normal(kIdPlay);
  // Stopped: there is nothing to step through or pause, so the transport buttons and the slider
  // are off, while Exit, Play and both speed buttons stay usable.
  for (int id : {kIdStop, kIdPause, kIdNext, kIdPrev, kIdFirst, kIdLast}) disabled(id);
  setSlider(false);
  normal(kIdSpeedUp);
  normal(kIdSpeedDown);
  setZoomButtons(single);
}

void CMainPlay::ShowPlayingControls() {
  const bool single = singleFile();
  TmbSetRoomRate(single ? 1 : 0);
  // While playing, Exit and Play are off until Stop or Pause is pressed.
  disabled(kIdExit);
  disabled(kIdPlay);
  normal(kIdStop);
  normal(kIdPause);
  for (int id : {kIdNext, kIdPrev, kIdFirst, kIdLast}) disabled(id);
  // Seeking and the speed buttons are offered only in single-file playback.
  setSlider(single);
  for (int id : {kIdSpeedUp, kIdSpeedDown}) {
    if (single) {
      normal(id);
    } else {
      disabled(id);
    }
  }
  setZoomButtons(single);
}

void CMainPlay::ShowPausedControls() {
  const bool single = singleFile();
  TmbSetRoomRate(single ? 1 : 0);
  // Exit is not touched here, so it keeps the disabled state the playing phase left.
  disabled(kIdPlay);
  for (int id : {kIdStop, kIdPause, kIdNext, kIdPrev, kIdFirst, kIdLast}) normal(id);
  // The slider is enabled only when the paused flag is set, which pause() does before calling
  // this.
  setSlider(single && playback().paused);
  normal(kIdSpeedUp);
  normal(kIdSpeedDown);
  setZoomButtons(single);
}

void CMainPlay::DisableControls() {
  // Exit, Search and the event list button are not in this list, so a new playback can still be
  // chosen.
  for (int id : {kIdPlay, kIdStop, kIdPause, kIdNext, kIdPrev, kIdFirst, kIdLast, kIdSpeedUp,
                 kIdSpeedDown, kIdZoomIn, kIdZoomOut, kIdImageProcess}) {
    disabled(id);
  }
  setSlider(false);
}

void CMainPlay::EnableImageButton(bool on) {
  if (on) {
    normal(kIdImageProcess);
  } else {
    disabled(kIdImageProcess);
  }
}

void CMainPlay::SetStatusText(const QString& text) {
  labels_[kLabelStatus].SetText(text);
  labels_[kLabelStatus].Redraw();
}

void CMainPlay::RestartPositionTimer() {
  // Killing first lets a restart work from either state, running or stopped.
  killWindowTimer(kTimerPosition);
  // positionTimer_ keeps setWindowTimer's result, which PositionTimerRunning reports.
  positionTimer_ = setWindowTimer(kTimerPosition, kPositionPollMs);
}

void CMainPlay::StopPositionTimer() {
  killWindowTimer(kTimerPosition);
  positionTimer_ = false;
}

void CMainPlay::showClock() {
  // 24-hour time with seconds, for example 14:05:09.
  labels_[kLabelTime].SetText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
  labels_[kLabelTime].Redraw();
}

void CMainPlay::pollPosition() {
  PlaybackShared& shared = playback();
  if (shared.playMode == 1) {
    SYSTEMTIME zero{};
    // A negative frame leaves the slider where it is; a frame past total is clamped, so frame 1210
    // with total 1200 sets 1200.
    const std::int64_t frame = TmbGetPBFrame(&zero);
    if (frame >= 0) slider_.SetPos(static_cast<std::int32_t>(frame <= total ? frame : total));
  } else {
    SYSTEMTIME now{};
    TmbGetPBTime(&now);
    // Seconds from the range begin to the engine's current time: with the range starting at
    // 10:00:00 and the engine at 10:02:30, the slider goes to 150.
    const std::int64_t seconds =
        platform::CalendarTime::fromSystemTime(now).serial() -
        platform::CalendarTime::fromSystemTime(shared.rangeBegin).serial();
    // A time before the range begin gives a negative position, which the slider ignores.
    slider_.SetPos(static_cast<std::int32_t>(seconds <= total ? seconds : total));
  }
  // When paused, this poll shows the paused position once and then the poll stops, so pause() need
  // not stop it itself.
  if (shared.paused) StopPositionTimer();
}

platform::LResult CMainPlay::windowProc(platform::Msg msg, platform::WParam wParam,
                                        platform::LParam) {
  PlaybackShared& shared = playback();
  switch (msg) {
    case platform::kWmTimer:
      // Both timers share this handler and are told apart by their identifier.
      if (wParam == kTimerClock) showClock();
      if (wParam == kTimerPosition) pollPosition();
      return 0;
    // End of the range: controls return to stopped, the engine is stopped and the same range
    // prepared again, and slider and status are reset the way stop() does.
    case kWmPlayEnd:
      ShowStoppedControls();
      TmbStop();
      TmbPreparePlay(shared.rangeBegin, shared.rangeEnd);  // Play starts the same range again
      slider_.SetPos(0);
      SetStatusText(QString());
      StopPositionTimer();
      return 0;
    // The file is gone: stopped controls come first, then DisableControls turns off everything but
    // Exit, Search and the event list, the engine is ended and the user is told.
    case kWmPlayNoFile:
      TmbStop();
      ShowStoppedControls();
      slider_.SetPos(0);
      TmbEnd();
      DisableControls();
      SetStatusText(QString());
      StopPositionTimer();
      platform::messageBox(window(), strings::kAppTitle, strings::kFileGone);
      return 0;
    // The engine is stopped and ended before the window deletes itself; deleteLater defers the
    // deletion to the event loop, so this handler still returns normally.
    case kWmClose:
      TmbStop();
      TmbEnd();
      deleteLater();
      return 0;
    // Every other message is also answered with 0.
    default:
      return 0;
  }
}

}  // namespace norvik
