// The base control: Qt input events turned into glyph events, the hover poll, mouse capture and
// the shared tooltip window's lifetime.
#include "norvik/controls/glyph.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include <array>

#include "norvik/controls/glyph_tip.h"

namespace norvik {
namespace {

// Counts the CGlyph objects alive. When the last one is destroyed, the shared tooltip window is
// destroyed with it.
int gLiveCount = 0;

using OwnHandler = void (CGlyph::*)(GlyphEvent&);
using ListenerSlot = void (CGlyphListener::*)(GlyphEvent&);

// Indexed by GlyphEventType.
constexpr std::array<OwnHandler, kGlyphEventTypeCount> kOwnHandlers = {
    &CGlyph::OnGlyphLButtonDown, &CGlyph::OnGlyphLButtonUp, &CGlyph::OnGlyphRButtonDown,
    &CGlyph::OnGlyphRButtonUp,   &CGlyph::OnGlyphMouseMove, &CGlyph::OnGlyphDrag,
    &CGlyph::OnGlyphClick,       &CGlyph::OnGlyphDblClick,  &CGlyph::OnGlyphMouseEnter,
    &CGlyph::OnGlyphMouseLeave,  &CGlyph::OnGlyphKeyDown,   &CGlyph::OnGlyphTimer,
    &CGlyph::OnGlyphCreate,      &CGlyph::OnGlyphSetCursor,
};

// In the same order as kOwnHandlers, so that one GlyphEventType index picks both the control's own
// handler and the listener's matching slot.
constexpr std::array<ListenerSlot, kGlyphEventTypeCount> kListenerSlots = {
    &CGlyphListener::OnLButtonDown, &CGlyphListener::OnLButtonUp, &CGlyphListener::OnRButtonDown,
    &CGlyphListener::OnRButtonUp,   &CGlyphListener::OnMouseMove, &CGlyphListener::OnDrag,
    &CGlyphListener::OnClick,       &CGlyphListener::OnDblClick,  &CGlyphListener::OnMouseEnter,
    &CGlyphListener::OnMouseLeave,  &CGlyphListener::OnKeyDown,   &CGlyphListener::OnTimer,
    &CGlyphListener::OnCreate,      &CGlyphListener::OnSetCursor,
};

// Sets flag bits for the left, right and middle buttons held and for Shift and Control. Alt and
// any other buttons are dropped.
std::uint32_t mouseFlags(const QMouseEvent& event) {
  std::uint32_t flags = 0;
  const Qt::MouseButtons buttons = event.buttons();
  if (buttons & Qt::LeftButton) flags |= kMkLButton;
  if (buttons & Qt::RightButton) flags |= kMkRButton;
  if (buttons & Qt::MiddleButton) flags |= kMkMButton;
  if (event.modifiers() & Qt::ShiftModifier) flags |= kMkShift;
  if (event.modifiers() & Qt::ControlModifier) flags |= kMkControl;
  return flags;
}

// The listener's code compares virtual key codes of the original keyboard layer.
std::uint32_t virtualKey(const QKeyEvent& event) {
  // Qt's codes for letters and digits equal their upper-case ASCII codes and pass through
  // unchanged: Qt::Key_A stays 0x41.
  const int key = event.key();
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<std::uint32_t>(key);
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
    // F1 gives 0x70, F12 gives 0x7B and F24 gives 0x87.
    return 0x70 + static_cast<std::uint32_t>(key - Qt::Key_F1);
  }
  switch (key) {
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Alt:
      return 0x12;
    case Qt::Key_Pause:
      return 0x13;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
    // Any other key gives 0, which a listener cannot tell apart from another unmapped key.
    default:
      return 0;
  }
}

std::uint32_t keyFlags(const QKeyEvent& event) {
  // Bits 0 to 15 hold the repeat count, at least 1. Bits 16 to 23 hold the low byte of the native
  // scan code, and bit 30 is set for auto-repeat. A first press with scan code 0x1E gives
  // 0x001E0001.
  const auto repeat = static_cast<std::uint32_t>(event.count() > 0 ? event.count() : 1) & 0xFFFF;
  const std::uint32_t scan = (event.nativeScanCode() & 0xFF) << 16;
  const std::uint32_t previous = event.isAutoRepeat() ? (1u << 30) : 0;
  return repeat | scan | previous;
}

// Picks the constant for the event's kind and button. A button other than right or middle counts
// as left, and any other event type, moves included, gives kWmMouseMove.
std::uint32_t mouseMessage(const QMouseEvent& event) {
  const auto offset = [&](std::uint32_t left, std::uint32_t right, std::uint32_t middle) {
    switch (event.button()) {
      case Qt::RightButton:
        return right;
      case Qt::MiddleButton:
        return middle;
      default:
        return left;
    }
  };
  switch (event.type()) {
    case QEvent::MouseButtonPress:
      return offset(kWmLButtonDown, kWmRButtonDown, kWmMButtonDown);
    case QEvent::MouseButtonRelease:
      return offset(kWmLButtonUp, kWmRButtonUp, kWmMButtonUp);
    case QEvent::MouseButtonDblClick:
      return offset(kWmLButtonDblClk, kWmRButtonDblClk, kWmMButtonDblClk);
    default:
      return kWmMouseMove;
  }
}

// Fields other than type, flags and position keep GlyphEvent's defaults. The callers fill in
// source, window and extra where they need them.
GlyphEvent makeEvent(GlyphEventType type, std::uint32_t flags, QPoint point) {
  GlyphEvent event;
  event.type = type;
  event.flags = flags;
  event.x = point.x();
  event.y = point.y();
  return event;
}

}  // namespace

CGlyphListener::~CGlyphListener() = default;

void CGlyphListener::OnLButtonDown(GlyphEvent&) {}
void CGlyphListener::OnLButtonUp(GlyphEvent&) {}
void CGlyphListener::OnRButtonDown(GlyphEvent&) {}
void CGlyphListener::OnRButtonUp(GlyphEvent&) {}
void CGlyphListener::OnClick(GlyphEvent&) {}
void CGlyphListener::OnDblClick(GlyphEvent&) {}
void CGlyphListener::OnDrag(GlyphEvent&) {}
void CGlyphListener::OnMouseMove(GlyphEvent&) {}
void CGlyphListener::OnMouseEnter(GlyphEvent&) {}
void CGlyphListener::OnMouseLeave(GlyphEvent&) {}
void CGlyphListener::OnKeyDown(GlyphEvent&) {}
void CGlyphListener::OnSetCursor(GlyphEvent&) {}
void CGlyphListener::OnTimer(GlyphEvent&) {}
void CGlyphListener::OnCreate(GlyphEvent&) {}

void CGlyphListener::AddRef() {
  ++refCount_;
}

// With one reference left, Release brings the count to zero and deletes the listener, so it must
// not be touched afterwards.
void CGlyphListener::Release() {
  // Releasing a listener nobody added a reference to still frees it: the controls' owner may
  // hand one over and let the last control delete it.
  if (refCount_ == 0 || --refCount_ == 0) delete this;
}

CGlyph::CGlyph() {
  ++gLiveCount;
}

CGlyph::~CGlyph() {
  // Dropping the listener here releases the control's reference to it.
  SetListener(nullptr);
  if (--gLiveCount == 0) CGlyphTip::destroy();
}

int CGlyph::LiveCount() {
  return gLiveCount;
}

bool CGlyph::Create(QWidget* parent, const QRect& rect, int id) {
  return createWindow(parent, rect, id, QStringLiteral("CGlyph"));
}

// Returns true in every case. The id and window name are set before kGlyphCreate is dispatched, so
// handlers can read them.
bool CGlyph::createWindow(QWidget* parent, const QRect& rect, int id, const QString& windowName) {
  setParent(parent);
  setObjectName(windowName);
  setGeometry(rect);
  id_ = id;
  // Moves arrive without a button held, as the hover and enter logic needs.
  setMouseTracking(true);
  setCursor(Qt::ArrowCursor);
  // The first control created makes the shared tooltip window and switches it on. Later controls
  // reuse that window.
  if (CGlyphTip::instance() == nullptr) CGlyphTip::create()->switchOn(true);
  GlyphEvent created = makeEvent(kGlyphCreate, 0, QPoint());
  // kGlyphCreate is dispatched before show(). It reaches no handler when the control was disabled
  // beforehand.
  dispatch(created);
  show();
  return true;
}

void CGlyph::SetListener(CGlyphListener* listener) {
  // The old listener loses the control's reference before the new one gains one. Passing null just
  // drops the old one.
  if (listener_ != nullptr) listener_->Release();
  listener_ = listener;
  if (listener_ != nullptr) listener_->AddRef();
}

void CGlyph::SetTooltipText(const QString& text) {
  // A null string leaves the text unchanged. An empty string clears it, and mouseMoveEvent then
  // requests no tooltip for this control.
  if (text.isNull()) return;
  tooltipText_ = text;
}

void CGlyph::Enable(bool on) {
  // Only dispatch reads this flag. While it is off, no glyph event reaches the handlers or the
  // listener, but Qt still delivers input and painting goes on.
  enabled_ = on;
}

void CGlyph::Redraw() {
  update();
}

void CGlyph::Draw(QPainter&) {}

void CGlyph::OnGlyphLButtonDown(GlyphEvent&) {}
void CGlyph::OnGlyphLButtonUp(GlyphEvent&) {}
void CGlyph::OnGlyphRButtonDown(GlyphEvent&) {}
void CGlyph::OnGlyphRButtonUp(GlyphEvent&) {}
void CGlyph::OnGlyphMouseMove(GlyphEvent&) {}
void CGlyph::OnGlyphDrag(GlyphEvent&) {}
void CGlyph::OnGlyphClick(GlyphEvent&) {}
void CGlyph::OnGlyphDblClick(GlyphEvent&) {}
void CGlyph::OnGlyphMouseEnter(GlyphEvent&) {}
void CGlyph::OnGlyphMouseLeave(GlyphEvent&) {}
void CGlyph::OnGlyphKeyDown(GlyphEvent&) {}
void CGlyph::OnGlyphTimer(GlyphEvent&) {}
void CGlyph::OnGlyphCreate(GlyphEvent&) {}
void CGlyph::OnGlyphSetCursor(GlyphEvent&) {}

void CGlyph::dispatch(GlyphEvent& event) {
  // A disabled control drops every glyph event. Bringing it back therefore has to come from the
  // owner through SetState, not from the mouse.
  if (!enabled_) return;
  // Types outside the tables are dropped before they are used as an index.
  if (event.type < 0 || event.type >= kGlyphEventTypeCount) return;
  event.source = this;
  (this->*kOwnHandlers[static_cast<std::size_t>(event.type)])(event);
  // The own handler may have dropped the listener; look again.
  if (listener_ != nullptr)
    (listener_->*kListenerSlots[static_cast<std::size_t>(event.type)])(event);
}

QRect CGlyph::globalRect() const {
  return QRect(mapToGlobal(QPoint(0, 0)), size());
}

// Each mouse event first produces a set-cursor event, then goes on to Qt's handlers and through
// them to the overrides below.
bool CGlyph::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      dispatchSetCursor(*static_cast<QMouseEvent*>(event));
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void CGlyph::dispatchSetCursor(const QMouseEvent& event) {
  // The cursor is asked for only while no window holds the mouse capture.
  if (QWidget::mouseGrabber() != nullptr) return;
  // Unlike the other mouse events, this one carries a screen position and kHtClient as its flags.
  // extra names the mouse message that caused it.
  GlyphEvent setCursor = makeEvent(kGlyphSetCursor, kHtClient, event.globalPosition().toPoint());
  setCursor.window = this;
  setCursor.extra = mouseMessage(event);
  dispatch(setCursor);
}

void CGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Draw(painter);
}

void CGlyph::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPoint point = event->position().toPoint();
  const std::uint32_t flags = mouseFlags(*event);
  // The first move after creation or after a leave produces an enter event before the move event.
  if (!inside_) {
    GlyphEvent enter = makeEvent(kGlyphMouseEnter, flags, point);
    dispatch(enter);
    inside_ = true;
  }
  GlyphEvent move = makeEvent(kGlyphMouseMove, flags, point);
  dispatch(move);
  // A drag event follows the move only while a button pressed on this control is still down.
  if (buttonDown_) {
    GlyphEvent drag = makeEvent(kGlyphDrag, flags, point);
    dispatch(drag);
  }
  // Each move restarts the hover poll, so the poll fires only after hoverPeriodMs_ without a move.
  hoverPoll_.start(hoverPeriodMs_, this);
  CGlyphTip* tip = CGlyphTip::instance();
  if (tip != nullptr && !tooltipText_.isEmpty()) tip->requestShow(*this, point, tooltipText_);
}

void CGlyph::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const QPoint point = event->position().toPoint();
  const std::uint32_t flags = mouseFlags(*event);
  switch (event->button()) {
    case Qt::LeftButton: {
      CGlyphTip::hideShared();
      buttonDown_ = true;
      GlyphEvent down = makeEvent(kGlyphLButtonDown, flags, point);
      dispatch(down);
      // Remembers the window that held the capture, so the release can give it back. Taking the
      // capture afterwards makes the release arrive here even when it happens off the control.
      previousCapture_ = QWidget::mouseGrabber();
      grabMouse();
      return;
    }
    // The right button takes no capture, so its release may reach another widget and leave
    // buttonDown_ set.
    case Qt::RightButton: {
      CGlyphTip::hideShared();
      buttonDown_ = true;
      GlyphEvent down = makeEvent(kGlyphRButtonDown, flags, point);
      dispatch(down);
      return;
    }
    default:
      return;
  }
}

void CGlyph::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPoint point = event->position().toPoint();
  const std::uint32_t flags = mouseFlags(*event);
  switch (event->button()) {
    case Qt::LeftButton: {
      buttonDown_ = false;
      // The capture is released, and the earlier holder's capture restored, before the up and
      // click events are dispatched.
      if (QWidget::mouseGrabber() == this) releaseMouse();
      if (QWidget* previous = previousCapture_.data(); previous != nullptr && previous != this) {
        previous->grabMouse();
      }
      previousCapture_ = nullptr;
      GlyphEvent up = makeEvent(kGlyphLButtonUp, flags, point);
      dispatch(up);
      // A click follows only when the release is inside the control. Pressing and then dragging
      // off the control gives an up event but no click.
      if (rect().contains(point)) {
        GlyphEvent click = makeEvent(kGlyphClick, flags, point);
        dispatch(click);
      }
      return;
    }
    case Qt::RightButton: {
      buttonDown_ = false;
      GlyphEvent up = makeEvent(kGlyphRButtonUp, flags, point);
      dispatch(up);
      return;
    }
    default:
      return;
  }
}

void CGlyph::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  // This override replaces Qt's default of calling mousePressEvent. The second press of a double
  // click therefore gives only this event, without a down event or a capture.
  if (event->button() != Qt::LeftButton) return;
  GlyphEvent dblClick = makeEvent(kGlyphDblClick, mouseFlags(*event), event->position().toPoint());
  dispatch(dblClick);
}

void CGlyph::keyPressEvent(QKeyEvent* event) {
  // Accepted: a key on a control does not travel on to the parent control.
  event->accept();
  // Key events carry the cursor's screen position, not a point in the control.
  GlyphEvent key = makeEvent(kGlyphKeyDown, keyFlags(*event), QCursor::pos());
  key.extra = virtualKey(*event);
  dispatch(key);
}

void CGlyph::timerEvent(QTimerEvent* event) {
  // Every timer of the control, the hover poll included, is first announced as a timer event.
  GlyphEvent timer = makeEvent(kGlyphTimer, 0, QPoint());
  dispatch(timer);
  // Timers other than the hover poll go on to Qt after the announcement.
  if (event->timerId() != hoverPoll_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  const QPoint cursor = QCursor::pos();
  // While the cursor is still over the control, the poll keeps running and checks again one period
  // later.
  if (globalRect().contains(cursor)) return;
  CGlyphTip::hideShared();
  GlyphEvent leave = makeEvent(kGlyphMouseLeave, 0, cursor);
  dispatch(leave);
  inside_ = false;
  // After the leave event, the poll stays stopped until the next move starts it again.
  hoverPoll_.stop();
}

}  // namespace norvik
