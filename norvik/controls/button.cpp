// Bitmap buttons: state changes from the mouse and from the owner, and the frame of each state.
#include "norvik/controls/button.h"

#include <QPainter>

namespace norvik {

// Returning early on the current state skips a second Enable and Redraw. Leaving kButtonDisabled
// switches dispatch back on.
void CButtonCtrl::SetState(int state) {
  if (state == state_) return;
  state_ = state;
  Enable(state != kButtonDisabled);
  Redraw();
}

void CButtonCtrl::Draw(QPainter& painter) {
  if (!frames_.loaded()) return;
  // The latched state shares frame 1 with pressed. An unknown state draws the normal frame 0.
  int frame = 0;
  switch (state_) {
    case kButtonPressed:
    case kButtonLatched:
      frame = 1;
      break;
    case kButtonHover:
      frame = 2;
      break;
    case kButtonDisabled:
      frame = 3;
      break;
    default:
      frame = 0;
      break;
  }
  frames_.draw(painter, frame, QPoint(0, 0));
}

void CButtonCtrl::OnGlyphLButtonDown(GlyphEvent&) {
  // SetState redraws only when the state actually changes. The Redraw after it also covers a press
  // on an already pressed button.
  SetState(kButtonPressed);
  Redraw();
}

void CButtonCtrl::OnGlyphLButtonUp(GlyphEvent&) {
  SetState(kButtonHover);
  Redraw();
}

void CButtonCtrl::OnGlyphMouseEnter(GlyphEvent&) {
  // A latched button keeps its pressed look while the cursor comes and goes.
  if (state_ != kButtonLatched) SetState(kButtonHover);
  Redraw();
}

void CButtonCtrl::OnGlyphMouseLeave(GlyphEvent&) {
  if (state_ != kButtonLatched) SetState(kButtonNormal);
  Redraw();
}

void CButtonCtrl::loadFrames(const QPixmap& strip) {
  strip_ = strip;
  frames_.load(strip_);
}

bool CBmpButton::Create(QWidget* parent, const QPixmap& strip, int x, int y, int id) {
  // A 400 x 30 strip gives a 100 x 30 button. The window is made before the frames are cut, so it
  // stays when cutting fails.
  const QRect rect(x, y, strip.width() / 4, strip.height());
  if (!createWindow(parent, rect, id, QStringLiteral("glyphbutton"))) return false;
  try {
    loadFrames(strip);
  } catch (const CGlyphException&) {
    return false;
  }
  return true;
}

}  // namespace norvik
