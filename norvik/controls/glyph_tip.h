// The one tooltip window the skinned controls share: shown half a second after the cursor rests
// over a control, 20 pixels above it, and hidden by moves off its dead zone, buttons and keys.
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

namespace norvik {

class CGlyph;

/// The shared tooltip window ("GlyphTip"): a frameless topmost tool window that never takes the
/// focus. It exists from the first control's creation until the last control is destroyed;
/// while it exists it watches every key event of the application (and lets it through).
class CGlyphTip : public QWidget {
  Q_OBJECT

 public:
  /// Timer 1010 and its period: how long the cursor must rest before the tip shows.
  static constexpr int kPendingTimerId = 1010;
  static constexpr int kPendingPeriodMs = 500;
  /// The tip stands this far above the cursor point.
  static constexpr int kAboveCursorPx = 20;

  ~CGlyphTip() override;
  CGlyphTip(const CGlyphTip&) = delete;
  CGlyphTip& operator=(const CGlyphTip&) = delete;

  /// The process's tip window, or null.
  static CGlyphTip* instance();
  /// Makes the tip window if there is none; returns it.
  static CGlyphTip* create();
  /// Deletes the tip window (if any); the key watch goes with it.
  static void destroy();
  /// Hides the tip window if there is one.
  static void hideShared();

  /// While off, show requests are ignored.
  void switchOn(bool on) { on_ = on; }
  bool isOn() const { return on_; }

  /// A control reports the cursor at `point` (its client coordinates) with `text` to show: the
  /// tip is shown there if the cursor is still exactly at that point half a second later.
  void requestShow(const CGlyph& control, QPoint point, const QString& text);
  /// Hides the tip and forgets the pending request's timer.
  void hideTip();

  /// True while a tip is shown.
  bool isShown() const { return shown_; }
  /// The text of the last show request.
  QString text() const { return text_; }
  /// Screen point of the last show request (null before the first).
  QPoint pendingPoint() const { return pending_; }
  /// Screen rectangle around the shown tip's point in which moves over the tip do not hide it.
  QRect deadZone() const { return deadZone_; }
  /// The font the tip measures and draws with (the application font, Chinese falling back to
  /// the Traditional Chinese face).
  const QFont& tipFont() const { return font_; }
  /// True while a show request waits for its half second.
  bool isPending() const { return pendingTimer_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  CGlyphTip();
  void showAtPending();

  QFont font_;
  QBasicTimer pendingTimer_;
  QString text_;
  QPoint pending_;
  bool hasPending_ = false;
  QRect deadZone_;
  bool on_ = false;
  bool shown_ = false;
};

}  // namespace norvik
