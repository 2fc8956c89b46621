// Four-state bitmap buttons: normal, pressed, hover and disabled frames from one strip, and a
// latched state that keeps the pressed frame while the cursor comes and goes.
#pragma once

#include <QPixmap>

#include "norvik/controls/frame_list.h"
#include "norvik/controls/glyph.h"

namespace norvik {

/// Button states.
enum ButtonState : int {
  kButtonNormal = 0,
  kButtonPressed = 1,
  kButtonHover = 2,
  kButtonDisabled = 3,
  kButtonLatched = 4,
};

/// A button whose looks follow its state; what a click means is the listener's business.
class CButtonCtrl : public CGlyph {
  Q_OBJECT

 public:
  CButtonCtrl() = default;

  /// Changes the state and redraws; kButtonDisabled also switches event dispatch off, every
  /// other state switches it on. Setting the current state again does nothing.
  void SetState(int state);
  int GetState() const { return state_; }

  /// True once the frames were cut from the strip.
  bool FramesLoaded() const { return frames_.loaded(); }

  /// Frame of the state: normal, pressed (also latched), hover, disabled.
  void Draw(QPainter& painter) override;

  void OnGlyphLButtonDown(GlyphEvent& event) override;
  void OnGlyphLButtonUp(GlyphEvent& event) override;
  void OnGlyphMouseEnter(GlyphEvent& event) override;
  void OnGlyphMouseLeave(GlyphEvent& event) override;

 protected:
  /// Keeps `strip` and cuts the frames from it; throws CGlyphException when it cannot.
  void loadFrames(const QPixmap& strip);

 private:
  int state_ = kButtonNormal;
  GlyphFrameList frames_;
  QPixmap strip_;
};

/// The skin's push button.
class CBmpButton : public CButtonCtrl {
  Q_OBJECT

 public:
  CBmpButton() = default;

  /// Makes the button at (x, y), (strip width / 4) x strip height, window name "glyphbutton",
  /// and cuts its four frames. False when the frames cannot be made; the window then stays and
  /// draws nothing.
  bool Create(QWidget* parent, const QPixmap& strip, int x, int y, int id);
};

}  // namespace norvik
