// The base of the viewer's skinned controls: mouse and keyboard tracking, event dispatch to the
// control's own handlers and then to a reference-counted listener, the hover poll and the tooltip.
#pragma once

#include <QBasicTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <stdexcept>

class QPainter;

namespace norvik {

class CGlyph;

/// Event types a control dispatches; each has an own handler and a listener slot.
enum GlyphEventType : std::int32_t {
  kGlyphLButtonDown = 0,
  kGlyphLButtonUp,
  kGlyphRButtonDown,
  kGlyphRButtonUp,
  kGlyphMouseMove,
  kGlyphDrag,
  kGlyphClick,
  kGlyphDblClick,
  kGlyphMouseEnter,
  kGlyphMouseLeave,
  kGlyphKeyDown,
  kGlyphTimer,
  kGlyphCreate,
  kGlyphSetCursor,
};

/// Number of event types.
inline constexpr int kGlyphEventTypeCount = 14;

/// Mouse key-state flags of mouse events, as the window messages carry them.
inline constexpr std::uint32_t kMkLButton = 0x0001;
inline constexpr std::uint32_t kMkRButton = 0x0002;
inline constexpr std::uint32_t kMkShift = 0x0004;
inline constexpr std::uint32_t kMkControl = 0x0008;
inline constexpr std::uint32_t kMkMButton = 0x0010;

/// Hit-test code of set-cursor events: the cursor is over the client area.
inline constexpr std::uint32_t kHtClient = 1;

/// Mouse messages named by set-cursor events in `extra`.
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;
inline constexpr std::uint32_t kWmRButtonDblClk = 0x0206;
inline constexpr std::uint32_t kWmMButtonDown = 0x0207;
inline constexpr std::uint32_t kWmMButtonUp = 0x0208;
inline constexpr std::uint32_t kWmMButtonDblClk = 0x0209;

/// One event, built on the stack for one message.
///  - window: set-cursor events: the window under the cursor; otherwise none.
///  - flags: mouse events: the kMk* key-state flags after the message; key-down: the key flags
///    (repeat count, scan code in bits 16-23, previous state in bit 30); set-cursor: kHtClient.
///  - x, y: button, move, drag, click and double-click events: the client point; leave, key-down
///    and set-cursor events: the cursor in screen coordinates.
///  - extra: key-down: the virtual key code; set-cursor: the mouse message (kWm*).
struct GlyphEvent {
  QWidget* window = nullptr;
  std::int32_t type = 0;
  std::uint32_t flags = 0;
  class CGlyph* source = nullptr;  // filled by the dispatch
  std::int32_t x = 0, y = 0;
  std::uint32_t extra = 0;
};

/// Thrown when the frames of a button or a slider thumb cannot be cut from their strip.
class CGlyphException : public std::runtime_error {
 public:
  explicit CGlyphException(const char* what) : std::runtime_error(what) {}
};

/// Receives the events of the controls it listens to. Reference counted: a new listener starts
/// at 0, every control that holds it adds one reference and releases it when it lets go.
class CGlyphListener {
 public:
  CGlyphListener() = default;
  CGlyphListener(const CGlyphListener&) = delete;
  CGlyphListener& operator=(const CGlyphListener&) = delete;
  virtual ~CGlyphListener();

  // Slots 1-14; every base implementation does nothing.
  virtual void OnLButtonDown(GlyphEvent& event);
  virtual void OnLButtonUp(GlyphEvent& event);
  virtual void OnRButtonDown(GlyphEvent& event);
  virtual void OnRButtonUp(GlyphEvent& event);
  virtual void OnClick(GlyphEvent& event);
  virtual void OnDblClick(GlyphEvent& event);
  virtual void OnDrag(GlyphEvent& event);
  virtual void OnMouseMove(GlyphEvent& event);
  virtual void OnMouseEnter(GlyphEvent& event);
  virtual void OnMouseLeave(GlyphEvent& event);
  virtual void OnKeyDown(GlyphEvent& event);
  virtual void OnSetCursor(GlyphEvent& event);
  virtual void OnTimer(GlyphEvent& event);
  virtual void OnCreate(GlyphEvent& event);

  /// Count + 1.
  void AddRef();
  /// Deletes the object when the count is already 0; else count - 1, deleting it at 0.
  void Release();
  int RefCount() const { return refCount_; }

 private:
  int refCount_ = 0;
};

/// The family's base control. The window exists from construction but becomes a visible child
/// only through Create; every mouse or keyboard event becomes a GlyphEvent that goes to the own
/// handler and then to the listener, unless the control is disabled (Enable(false)).
class CGlyph : public QWidget {
  Q_OBJECT

 public:
  CGlyph();
  ~CGlyph() override;
  CGlyph(const CGlyph&) = delete;
  CGlyph& operator=(const CGlyph&) = delete;

  /// Makes this a visible child of `parent` at `rect` (parent coordinates) with the window name
  /// "CGlyph"; the first control created makes the shared tooltip window. Dispatches create.
  bool Create(QWidget* parent, const QRect& rect, int id);

  /// Releases the current listener, holds one reference to `listener` (may be null).
  void SetListener(CGlyphListener* listener);
  CGlyphListener* Listener() const { return listener_; }

  /// Text the shared tooltip shows over this control; empty means no tooltip; a null text
  /// changes nothing.
  void SetTooltipText(const QString& text);
  QString TooltipText() const { return tooltipText_; }

  /// Switches event dispatch on or off; separate from QWidget::isEnabled().
  virtual void Enable(bool on);
  bool IsGlyphEnabled() const { return enabled_; }

  /// Repaints the whole control.
  virtual void Redraw();
  /// Paints the control; the base draws nothing.
  virtual void Draw(QPainter& painter);

  int GetDlgCtrlID() const { return id_; }

  /// True while the cursor is known to be inside (between enter and leave).
  bool IsInside() const { return inside_; }
  /// True while a mouse button that went down on the control has not gone up.
  bool IsButtonDown() const { return buttonDown_; }
  /// True while the hover poll (timer 1) runs.
  bool HoverPollActive() const { return hoverPoll_.isActive(); }

  /// Number of CGlyph objects alive in the process.
  static int LiveCount();

  // Own handlers, in event-type order; the base implementations do nothing.
  virtual void OnGlyphLButtonDown(GlyphEvent& event);
  virtual void OnGlyphLButtonUp(GlyphEvent& event);
  virtual void OnGlyphRButtonDown(GlyphEvent& event);
  virtual void OnGlyphRButtonUp(GlyphEvent& event);
  virtual void OnGlyphMouseMove(GlyphEvent& event);
  virtual void OnGlyphDrag(GlyphEvent& event);
  virtual void OnGlyphClick(GlyphEvent& event);
  virtual void OnGlyphDblClick(GlyphEvent& event);
  virtual void OnGlyphMouseEnter(GlyphEvent& event);
  virtual void OnGlyphMouseLeave(GlyphEvent& event);
  virtual void OnGlyphKeyDown(GlyphEvent& event);
  virtual void OnGlyphTimer(GlyphEvent& event);
  virtual void OnGlyphCreate(GlyphEvent& event);
  virtual void OnGlyphSetCursor(GlyphEvent& event);

  /// Logical id of the hover poll timer and its period.
  static constexpr int kHoverTimerId = 1;
  static constexpr int kHoverPeriodMs = 50;

 protected:
  /// Create with a given window name (the subclasses' "itcImage", "glyphbutton").
  bool createWindow(QWidget* parent, const QRect& rect, int id, const QString& windowName);
  /// Runs the own handler and then the listener slot, unless the control is disabled.
  void dispatch(GlyphEvent& event);

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  /// Qt also delivers the second press of a double click as a press, so a double click comes
  /// out as left button down, then double click.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  /// Every timer of the control dispatches a timer event; timer 1 is the hover poll.
  void timerEvent(QTimerEvent* event) override;

 private:
  void dispatchSetCursor(const QMouseEvent& event);
  QRect globalRect() const;

  CGlyphListener* listener_ = nullptr;  // holds one reference while set
  bool inside_ = false;
  bool buttonDown_ = false;
  QBasicTimer hoverPoll_;
  QString tooltipText_;
  bool enabled_ = true;
  QPointer<QWidget> previousCapture_;
  int hoverPeriodMs_ = kHoverPeriodMs;
  int id_ = 0;
};

}  // namespace norvik
