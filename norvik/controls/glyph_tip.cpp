// The shared tooltip window of the skinned controls.
#include "norvik/controls/glyph_tip.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QToolTip>

#include "norvik/controls/glyph.h"

namespace norvik {
namespace {

// The one tip window of the process, or null. create sets it and the destructor clears it, so
// instance() returns null again after destroy.
CGlyphTip* gTip = nullptr;

// Tip texts are Traditional Chinese; a Latin default face must not hand them to a JP/SC face.
constexpr const char* kChineseFallbackFace = "Noto Sans CJK TC";

// The tip rectangle around the measured text, and the dead zone around the point.
constexpr int kGrowXPx = 4;
constexpr int kGrowYPx = 2;
// The dead zone is the 4 by 4 square from the point minus 2. For example, point (100, 50) gives
// QRect(98, 48, 4, 4), which covers x 98 to 101 and y 48 to 51.
constexpr int kDeadZonePx = 2;

}  // namespace

CGlyphTip::CGlyphTip()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("GlyphTip"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setCursor(Qt::ArrowCursor);
  font_ = QApplication::font();
  // The application face comes first, so it is used wherever it has the glyph, and the Traditional
  // Chinese face is the fallback.
  font_.setFamilies({font_.family(), QString::fromUtf8(kChineseFallbackFace)});
  setGeometry(0, 0, 10, 10);
  // The filter watches every object in the application, so a key press anywhere hides the tip. The
  // destructor removes it.
  qApp->installEventFilter(this);
}

CGlyphTip::~CGlyphTip() {
  qApp->removeEventFilter(this);
  pendingTimer_.stop();
  // Because destroy deletes through gTip, the pointer is reset here.
  if (gTip == this) gTip = nullptr;
}

CGlyphTip* CGlyphTip::instance() {
  return gTip;
}

CGlyphTip* CGlyphTip::create() {
  if (gTip == nullptr) gTip = new CGlyphTip();
  return gTip;
}

void CGlyphTip::destroy() {
  delete gTip;
}

void CGlyphTip::hideShared() {
  if (gTip != nullptr) gTip->hideTip();
}

void CGlyphTip::requestShow(const CGlyph& control, QPoint point, const QString& text) {
  // on_ starts false, so nothing shows until switchOn(true). A point outside the control's own
  // rectangle is dropped.
  if (!on_ || !control.rect().contains(point)) return;
  const QPoint screen = control.mapToGlobal(point);
  // A repeat report at the pending screen point returns without restarting the wait.
  if (hasPending_ && screen == pending_) return;
  text_ = text;
  pending_ = screen;
  hasPending_ = true;
  // start on a running timer restarts it, so each new point pushes the show back by another 500
  // ms.
  pendingTimer_.start(kPendingPeriodMs, this);
}

void CGlyphTip::hideTip() {
  hide();
  pendingTimer_.stop();
  shown_ = false;
}

void CGlyphTip::timerEvent(QTimerEvent* event) {
  if (event->timerId() != pendingTimer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  pendingTimer_.stop();
  // The timer fires once. If the cursor has moved even one pixel since the request, no tip shows.
  if (QCursor::pos() != pending_) return;
  showAtPending();
}

void CGlyphTip::showAtPending() {
  if (shown_) hide();
  const QFontMetrics metrics(font_);
  const int cx = metrics.horizontalAdvance(text_);
  const int cy = metrics.height();
  // Left, top, right, bottom as edges: the text box grown, then lifted above the cursor.
  const int left = pending_.x() - kGrowXPx;
  // For example, with the point at (100, 200) and text 60 by 16, the edges are 96, 178, 164 and
  // 198, which gives the geometry (96, 178, 68, 20).
  const int top = pending_.y() - kGrowYPx - kAboveCursorPx;
  const int right = pending_.x() + cx + kGrowXPx;
  const int bottom = pending_.y() + cy + kGrowYPx - kAboveCursorPx;
  setGeometry(left, top, right - left, bottom - top);
  show();
  deadZone_ = QRect(pending_.x() - kDeadZonePx, pending_.y() - kDeadZonePx, 2 * kDeadZonePx,
                    2 * kDeadZonePx);
  shown_ = true;
  update();
}

bool CGlyphTip::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      hideTip();
      break;
    default:
      break;
  }
  // The base filter lets the event through.
  return QWidget::eventFilter(watched, event);
}

void CGlyphTip::paintEvent(QPaintEvent*) {
  const QPalette palette = QToolTip::palette();
  QPainter painter(this);
  // The one-pixel border stands outside the client area, as a thin window border does.
  painter.fillRect(rect(), palette.color(QPalette::ToolTipText));
  const QRect client = rect().adjusted(1, 1, -1, -1);
  painter.fillRect(client, palette.color(QPalette::ToolTipBase));
  painter.setFont(font_);
  painter.setPen(palette.color(QPalette::ToolTipText));
  const QFontMetrics metrics(font_);
  // The text is centred in the client area. With a width of 68, the client is 66 wide, so 60-pixel
  // text starts at x = 1 + 33 - 30 = 4.
  const int x = client.left() + client.width() / 2 - metrics.horizontalAdvance(text_) / 2;
  const int y = client.top() + 1 + metrics.ascent();
  painter.drawText(QPoint(x, y), text_);
}

void CGlyphTip::mouseMoveEvent(QMouseEvent* event) {
  // Moves over the tip hide it unless they stay inside the dead zone around the shown point.
  if (!deadZone_.contains(event->globalPosition().toPoint())) hideTip();
}

void CGlyphTip::mousePressEvent(QMouseEvent* event) {
  hideTip();
  QWidget::mousePressEvent(event);
}

}  // namespace norvik
