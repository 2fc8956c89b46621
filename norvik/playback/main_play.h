// The main playback window: the skinned panel with fifteen buttons, the position slider and
// six labels, the control states of each playback phase, the clock label, the position poll
// and the engine's end-of-playback messages. What a click means is the controller's business.
#pragma once

#include <QPixmap>

#include <array>
#include <cstdint>

#include "norvik/controls/button.h"
#include "norvik/controls/image.h"
#include "norvik/controls/slider.h"
#include "norvik/playback/search_host.h"
#include "norvik/settings/settings.h"
#include "platform/message.h"

namespace norvik {

class CPlayController;

/// Control identifiers.
enum ControlId {
  kIdExit = 1000, kIdPlay = 1001, kIdSearch = 1002, kIdStop = 1003, kIdPause = 1004,
  kIdNext = 1005, kIdPrev = 1006, kIdSlider = 1007, kIdSpeedUp = 1008, kIdSpeedDown = 1009,
  kIdLast = 1010, kIdFirst = 1011, kIdZoomIn = 1012, kIdZoomOut = 1013, kIdEventList = 1014,
  kIdImageProcess = 1015,
};

/// Window timers of the main window.
constexpr std::uintptr_t kTimerPosition = 16;  // the position poll, 500 ms
constexpr std::uintptr_t kTimerClock = 17;     // the clock label, 200 ms
constexpr unsigned kPositionPollMs = 500;
constexpr unsigned kClockPeriodMs = 200;

/// Messages the window handles besides the timers.
constexpr platform::Msg kWmClose = 0x0010;
constexpr platform::Msg kWmPlayEnd = 0x464;
constexpr platform::Msg kWmPlayNoFile = 0x465;

class CMainPlay : public CImage, public platform::MessageTarget {
  Q_OBJECT

 public:
  CMainPlay();
  ~CMainPlay() override;

  /// Builds the window over `parent` with the panel, then every control from the skin (bitmaps
  /// relative to the program directory), the controller with what `host` hands its search
  /// dialogs, the None loaded states and the clock timer.
  bool Create(QWidget* parent, const QPixmap& panel, const QRect& rect, const SkinSettings& skin,
              const AppPaths& paths, SearchHost host = {});

  void SetStatusText(const QString& text);
  void ShowStoppedControls();
  void ShowPlayingControls();
  void ShowPausedControls();
  void DisableControls();
  void EnableImageButton(bool on);

  /// Restarts the position poll (stop, then start with 500 ms), or stops it.
  void RestartPositionTimer();
  void StopPositionTimer();
  bool PositionTimerRunning() const { return positionTimer_; }

  platform::LResult windowProc(platform::Msg msg, platform::WParam wParam,
                               platform::LParam lParam) override;

  /// Length of the loaded playback in slider units (frames, or seconds in multi-channel).
  std::int32_t total = 0;

  CBmpButton& button(int id) { return buttons_[static_cast<std::size_t>(id - kIdExit)]; }
  CGlyphSlider& slider() { return slider_; }
  CLabel& label(SkinLabel which) { return labels_[which]; }
  CPlayController* controller() const { return controller_; }

 private:
  void createControls(const SkinSettings& skin, const std::string& programDir);
  void pollPosition();
  void showClock();
  /// N: enabled with the normal picture; D: the disabled picture, no events.
  void normal(int id);
  void disabled(int id);
  void setSlider(bool on);
  void setZoomButtons(bool single);
  bool singleFile() const;

  // Identifiers 1000..1015; the slot of 1007 is unused (the slider is apart).
  std::array<CBmpButton, 16> buttons_;
  CGlyphSlider slider_;
  std::array<CLabel, kSkinLabelCount> labels_;
  CPlayController* controller_ = nullptr;  // reference-counted by the controls
  bool positionTimer_ = false;
};

}  // namespace norvik
