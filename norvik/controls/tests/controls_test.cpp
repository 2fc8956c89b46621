// The skinned controls driven by real mouse and key events under the offscreen platform:
// dispatch, buttons, slider, listener counting, the shared tooltip and label text placement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvik/controls/button.h"
#include "norvik/controls/glyph.h"
#include "norvik/controls/glyph_tip.h"
#include "norvik/controls/image.h"
#include "norvik/controls/slider.h"

namespace norvik {
namespace {

// Upper bound, in milliseconds, on how long `waitFor` keeps polling. At 10 ms a step that is at
// most about a thousand polls before the final check.
constexpr int kWaitLimitMs = 10000;

// Polls the event loop until `condition` holds or a generous limit passes.
bool waitFor(const std::function<bool()>& condition) {
  // The elapsed time is counted in 10 ms steps rather than measured. Time spent inside
  // `condition()` or in event handling is not included, so the real wait may be longer than
  // `kWaitLimitMs`.
  for (int waited = 0; waited < kWaitLimitMs; waited += 10) {
    if (condition()) return true;
    QTest::qWait(10);
  }
  // One last check after the limit, so a condition that became true during the final 10 ms wait
  // still counts as met.
  return condition();
}

// Indexed by the `GlyphEvent` type value, so this order must match the event type numbering.
// `sequence` and the listener's failure message both look names up here.
const std::array<const char*, kGlyphEventTypeCount> kTypeNames = {
    "ldown",    "lup",   "rdown", "rup", "move",  "drag",   "click",
    "dblclick", "enter", "leave", "key", "timer", "create", "setcursor"};

// One entry per handler call: which side saw it, plus a copy of the event as it was at that
// moment.
struct Logged {
  std::string who;  // "O" own handler, "L" listener
  GlyphEvent event;
};
using Log = std::vector<Logged>;

// "O:enter L:enter ..." without the timer and set-cursor noise.
std::string sequence(const Log& log) {
  std::string text;
  for (const Logged& entry : log) {
    // Timer and set-cursor events come in numbers that depend on timing, so they are left out to
    // keep expected strings stable.
    if (entry.event.type == kGlyphTimer || entry.event.type == kGlyphSetCursor) continue;
    if (!text.empty()) text += ' ';
    // Builds entries like "L:click". The separating space is only added before entries after the
    // first, so an empty log gives an empty string.
    text += entry.who + ':' + kTypeNames[static_cast<std::size_t>(entry.event.type)];
  }
  return text;
}

// Counts log entries that match both the side and the event type; the bool comparison adds 0 or 1.
int countOf(const Log& log, const std::string& who, int type) {
  int n = 0;
  // A match needs both the same side ("O" or "L") and the same event type.
  for (const Logged& entry : log) n += entry.who == who && entry.event.type == type;
  return n;
}

// Records every slot, checking that each slot receives the event type it stands for.
class LoggingListener : public CGlyphListener {
 public:
  // `deleted` is optional. When given, it lets a test see the moment the glyph's reference
  // counting destroys this listener.
  explicit LoggingListener(Log* log, bool* deleted = nullptr) : log_(log), deleted_(deleted) {}
  // Sets the flag from the destructor, because the listener is never deleted by the test itself,
  // only by its last `Release`.
  ~LoggingListener() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }
  void OnLButtonDown(GlyphEvent& e) override { record(kGlyphLButtonDown, e); }
  void OnLButtonUp(GlyphEvent& e) override { record(kGlyphLButtonUp, e); }
  void OnRButtonDown(GlyphEvent& e) override { record(kGlyphRButtonDown, e); }
  void OnRButtonUp(GlyphEvent& e) override { record(kGlyphRButtonUp, e); }
  void OnClick(GlyphEvent& e) override { record(kGlyphClick, e); }
  void OnDblClick(GlyphEvent& e) override { record(kGlyphDblClick, e); }
  void OnDrag(GlyphEvent& e) override { record(kGlyphDrag, e); }
  void OnMouseMove(GlyphEvent& e) override { record(kGlyphMouseMove, e); }
  void OnMouseEnter(GlyphEvent& e) override { record(kGlyphMouseEnter, e); }
  void OnMouseLeave(GlyphEvent& e) override { record(kGlyphMouseLeave, e); }
  void OnKeyDown(GlyphEvent& e) override { record(kGlyphKeyDown, e); }
  void OnSetCursor(GlyphEvent& e) override { record(kGlyphSetCursor, e); }
  void OnTimer(GlyphEvent& e) override { record(kGlyphTimer, e); }
  void OnCreate(GlyphEvent& e) override { record(kGlyphCreate, e); }

 private:
  // Each slot checks that the event type it was handed matches the slot. A dispatch that calls the
  // wrong slot then fails here, even when the logged sequence would look right.
  void record(int slotType, const GlyphEvent& e) {
    EXPECT_EQ(e.type, slotType) << "listener slot "
                                << kTypeNames[static_cast<std::size_t>(slotType)];
    // A null log lets a listener take part only in reference-count tests without recording
    // anything.
    if (log_ != nullptr) log_->push_back({"L", e});
  }
  Log* log_;
  bool* deleted_;
};

// A glyph whose own `OnGlyph...` handlers log as "O", so tests can compare their order against the
// listener's "L" entries.
class LoggingGlyph : public CGlyph {
 public:
  explicit LoggingGlyph(Log* log) : log_(log) {}
  void OnGlyphLButtonDown(GlyphEvent& e) override { record(kGlyphLButtonDown, e); }
  void OnGlyphLButtonUp(GlyphEvent& e) override { record(kGlyphLButtonUp, e); }
  void OnGlyphRButtonDown(GlyphEvent& e) override { record(kGlyphRButtonDown, e); }
  void OnGlyphRButtonUp(GlyphEvent& e) override { record(kGlyphRButtonUp, e); }
  void OnGlyphMouseMove(GlyphEvent& e) override { record(kGlyphMouseMove, e); }
  void OnGlyphDrag(GlyphEvent& e) override { record(kGlyphDrag, e); }
  void OnGlyphClick(GlyphEvent& e) override { record(kGlyphClick, e); }
  void OnGlyphDblClick(GlyphEvent& e) override { record(kGlyphDblClick, e); }
  void OnGlyphMouseEnter(GlyphEvent& e) override { record(kGlyphMouseEnter, e); }
  void OnGlyphMouseLeave(GlyphEvent& e) override { record(kGlyphMouseLeave, e); }
  void OnGlyphKeyDown(GlyphEvent& e) override { record(kGlyphKeyDown, e); }
  void OnGlyphTimer(GlyphEvent& e) override { record(kGlyphTimer, e); }
  void OnGlyphCreate(GlyphEvent& e) override { record(kGlyphCreate, e); }
  void OnGlyphSetCursor(GlyphEvent& e) override { record(kGlyphSetCursor, e); }

 private:
  // Besides the type, every event must name this glyph as its source, so no event meant for
  // another control slips through.
  void record(int handlerType, const GlyphEvent& e) {
    EXPECT_EQ(e.type, handlerType);
    EXPECT_EQ(e.source, this);
    log_->push_back({"O", e});
  }
  Log* log_;
};

// A strip of four solid frames, each `frameWidth` x `height`.
QPixmap makeStrip(int frameWidth, int height, const std::array<QRgb, 4>& colours) {
  // The frames sit side by side, left to right, in colour order: frame i covers x from
  // i*frameWidth to (i+1)*frameWidth-1. For example, with frameWidth 40 the image is 160 pixels
  // wide.
  QImage image(frameWidth * 4, height, QImage::Format_RGB32);
  for (int i = 0; i < 4; ++i) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < frameWidth; ++x) image.setPixel(i * frameWidth + x, y, colours[i]);
    }
  }
  // The strip is built as an image and turned into a pixmap only at the end, because pixels are
  // set one by one through `QImage::setPixel`.
  return QPixmap::fromImage(image);
}

QPixmap solid(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return QPixmap::fromImage(image);
}

// Reads one pixel from what the widget paints, so tests check rendered output rather than internal
// state.
QRgb pixelAt(QWidget& widget, QPoint point) {
  return widget.grab().toImage().pixel(point);
}

// Opaque red, green, blue and yellow. Button tests read them back: 0 normal, 1 pressed or latched,
// 2 hover, 3 disabled.
constexpr std::array<QRgb, 4> kFrameColours = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};

// A shown top-level window for the controls; the cursor starts outside it.
class ControlsTest : public ::testing::Test {
 protected:
  // Parks the cursor before the host exists, so the first move onto a control produces a fresh
  // enter.
  void SetUp() override {
    QCursor::setPos(kParking);
    QCoreApplication::processEvents();
    // The host is a 400x300 window at screen (100,100); `kParking` at (5,5) lies outside it.
    host_ = std::make_unique<QWidget>();
    host_->setGeometry(100, 100, 400, 300);
    host_->show();
    // Controls made before the window is exposed would get no real input, so setup stops here if
    // exposure never comes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
  }
  void TearDown() override {
    // Resetting the host deletes it, and with it every control the test parented to it.
    // `FirstControlMakesTheTipAndTheLastOneTakesItAway` relies on this to start from a live count
    // of 0.
    host_.reset();
    QCursor::setPos(kParking);
    QCoreApplication::processEvents();
  }

  // Moves the real cursor to `point` of `widget` (no button held).
  static void moveTo(QWidget& widget, QPoint point) { QTest::mouseMove(&widget, point); }
  // Moves the cursor out of the host and waits for `glyph` to notice.
  static bool leave(CGlyph& glyph) {
    // Moves the real cursor away rather than sending a synthetic leave. A leave is only noticed
    // through hover polling, which is why this waits on `IsInside`.
    QCursor::setPos(kParking);
    QCoreApplication::processEvents();
    return waitFor([&] { return !glyph.IsInside(); });
  }

  // Screen point used as the cursor's resting place outside the host; leave events report it back
  // in screen coordinates.
  static constexpr QPoint kParking{5, 5};
  std::unique_ptr<QWidget> host_;
};

// Checks the full dispatch order for left, right and double clicks and for leaving. Every event
// reaches the glyph's own handler before the listener.
TEST_F(ControlsTest, OwnHandlerRunsFirstThenListenerForEveryMouseEvent) {
  Log log;
  auto* glyph = new LoggingGlyph(&log);
  // `Create` takes the parent, the rectangle within it, and the control id that `GetDlgCtrlID`
  // returns later.
  ASSERT_TRUE(glyph->Create(host_.get(), QRect(10, 10, 100, 50), 77));
  EXPECT_EQ(glyph->objectName(), "CGlyph");
  EXPECT_EQ(glyph->GetDlgCtrlID(), 77);
  // The create event is already logged by the glyph's own handler; no listener is attached yet at
  // that point.
  EXPECT_EQ(sequence(log), "O:create");
  glyph->SetListener(new LoggingListener(&log));
  // Attaching the listener adds no entry of its own; the clear only removes the earlier create
  // entry.
  log.clear();

  // The first move onto the control gives enter before move.
  moveTo(*glyph, QPoint(5, 5));
  QTest::mousePress(glyph, Qt::LeftButton, {}, QPoint(5, 5));
  // With the button held, one move produces both a move and a drag, in that order.
  QTest::mouseMove(glyph, QPoint(20, 6));  // button held: a drag
  QTest::mouseRelease(glyph, Qt::LeftButton, {}, QPoint(20, 6));
  EXPECT_EQ(sequence(log),
            "O:enter L:enter O:move L:move O:ldown L:ldown O:move L:move O:drag L:drag "
            "O:lup L:lup O:click L:click");
  // The click comes last, after the release, and carries the release position (20,6), not the
  // press position.
  const Logged& click = log.back();
  EXPECT_EQ(click.event.source, glyph);
  EXPECT_EQ(QPoint(click.event.x, click.event.y), QPoint(20, 6));

  log.clear();
  QTest::mousePress(glyph, Qt::RightButton, {}, QPoint(7, 7));
  QTest::mouseMove(glyph, QPoint(8, 7));
  QTest::mouseRelease(glyph, Qt::RightButton, {}, QPoint(8, 7));
  // The right button also produces a drag when it moves while held; only the left button is
  // followed by a click.
  EXPECT_EQ(sequence(log), "O:rdown L:rdown O:move L:move O:drag L:drag O:rup L:rup");
  // `log[2]` is the glyph's own move, and its flags show the right button still held.
  EXPECT_EQ(log[2].event.flags & kMkRButton, kMkRButton);

  log.clear();
  QTest::mouseDClick(glyph, Qt::LeftButton, {}, QPoint(9, 9));
  // Counted rather than matched as a sequence, because a double click also brings presses and
  // releases around it.
  EXPECT_EQ(countOf(log, "L", kGlyphDblClick), 1);
  // Ends with a release so that no button is held when the next step starts.
  QTest::mouseRelease(glyph, Qt::LeftButton, {}, QPoint(9, 9));

  log.clear();
  ASSERT_TRUE(leave(*glyph));
  EXPECT_EQ(sequence(log), "O:leave L:leave");
  const GlyphEvent& left = log.back().event;
  // Unlike the other events, the leave carries the cursor's screen position, here exactly
  // `kParking`.
  EXPECT_EQ(QPoint(left.x, left.y), kParking);  // screen coordinates
  EXPECT_FALSE(glyph->HoverPollActive());
  // Hover polling sent timer events to the listener while the cursor was inside, and it has
  // stopped now that the cursor is out.
  EXPECT_GT(countOf(log, "L", kGlyphTimer), 0);
}

// A set-cursor request comes before each plain move. While the glyph holds the mouse capture
// during a press, no set-cursor request goes out.
TEST_F(ControlsTest, SetCursorGoesOutOnlyWhileNobodyHoldsTheCapture) {
  Log log;
  auto* glyph = new LoggingGlyph(&log);
  ASSERT_TRUE(glyph->Create(host_.get(), QRect(10, 10, 100, 50), 1));
  log.clear();
  moveTo(*glyph, QPoint(4, 4));
  // Exactly one set-cursor request for a single move onto the control.
  ASSERT_EQ(countOf(log, "O", kGlyphSetCursor), 1);
  const GlyphEvent& setCursor = log.front().event;
  EXPECT_EQ(setCursor.type, kGlyphSetCursor);  // asked before the move itself
  EXPECT_EQ(setCursor.window, glyph);
  EXPECT_EQ(setCursor.flags, kHtClient);
  EXPECT_EQ(setCursor.extra, kWmMouseMove);
  // The set-cursor event carries the screen position, so the local point (4,4) is mapped through
  // the glyph.
  EXPECT_EQ(QPoint(setCursor.x, setCursor.y), glyph->mapToGlobal(QPoint(4, 4)));

  QTest::mousePress(glyph, Qt::LeftButton, {}, QPoint(4, 4));
  // Pressing takes the mouse grab; it is checked so the moves below are known to happen under
  // capture.
  EXPECT_EQ(QWidget::mouseGrabber(), glyph);
  log.clear();
  QTest::mouseMove(glyph, QPoint(6, 4));
  QTest::mouseRelease(glyph, Qt::LeftButton, {}, QPoint(6, 4));
  EXPECT_EQ(countOf(log, "O", kGlyphSetCursor), 0);
  // Releasing gives up the grab; with no earlier holder, nobody holds it afterwards.
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// The capture a glyph takes on press returns, on release, to the widget that held it before, not
// simply to nobody.
TEST_F(ControlsTest, CaptureGoesBackToItsPreviousHolder) {
  auto* glyph = new CGlyph();
  ASSERT_TRUE(glyph->Create(host_.get(), QRect(10, 10, 100, 50), 1));
  auto* holder = new QWidget(host_.get());
  holder->setGeometry(200, 10, 50, 50);
  holder->show();
  // The holder grabs first, so the press below takes the grab away from it.
  holder->grabMouse();
  QTest::mousePress(glyph, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(QWidget::mouseGrabber(), glyph);
  QTest::mouseRelease(glyph, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(QWidget::mouseGrabber(), holder);
  // Gives up the grab so it does not outlive the test.
  holder->releaseMouse();
}

// Each key press yields a single key event; `extra` holds the code listed for that key, and x/y
// hold the cursor's screen position.
TEST_F(ControlsTest, KeyDownCarriesTheVirtualKeyAndTheCursor) {
  Log log;
  auto* glyph = new LoggingGlyph(&log);
  ASSERT_TRUE(glyph->Create(host_.get(), QRect(10, 10, 100, 50), 1));
  glyph->setFocus();
  struct Case {
    Qt::Key key;
    std::uint32_t vk;
  };
  // Key and expected code pairs, one per case.
  const Case cases[] = {{Qt::Key_A, 0x41},
                        {Qt::Key_7, 0x37},
                        {Qt::Key_Left, 0x25},
                        {Qt::Key_F5, 0x74},
                        {Qt::Key_Escape, 0x1B}};
  for (const Case& c : cases) {
    // Names the case by its expected code, so a failure report shows which key went wrong.
    SCOPED_TRACE(c.vk);
    log.clear();
    QTest::keyClick(glyph, c.key);
    // ASSERT rather than EXPECT, so `log.back()` below is only read when exactly one event came.
    ASSERT_EQ(sequence(log), "O:key");
    EXPECT_EQ(log.back().event.extra, c.vk);
    EXPECT_EQ(QPoint(log.back().event.x, log.back().event.y), QCursor::pos());
  }
}

// A glyph switched off with `Enable(false)` passes on neither its own events nor the listener's,
// whether mouse, key or hover timer. `Enable(true)` brings the events back.
TEST_F(ControlsTest, DisabledControlDispatchesNothing) {
  Log log;
  auto* glyph = new LoggingGlyph(&log);
  ASSERT_TRUE(glyph->Create(host_.get(), QRect(10, 10, 100, 50), 1));
  glyph->SetListener(new LoggingListener(&log));
  glyph->Enable(false);
  log.clear();
  moveTo(*glyph, QPoint(5, 5));
  QTest::mouseClick(glyph, Qt::LeftButton, {}, QPoint(5, 5));
  glyph->setFocus();
  QTest::keyClick(glyph, Qt::Key_A);
  // Waits three hover periods so that hover ticks, if there were any, would have had the time to
  // show up in the log.
  QTest::qWait(3 * CGlyph::kHoverPeriodMs);  // let the hover poll tick; no event may come out
  EXPECT_TRUE(log.empty()) << sequence(log);
  glyph->Enable(true);
  QTest::mouseClick(glyph, Qt::LeftButton, {}, QPoint(5, 5));
  // Only the listener's click is counted, because re-enabling may bring enter or hover events
  // along with it.
  EXPECT_EQ(countOf(log, "L", kGlyphClick), 1);
}

// The listener's reference count goes up with each `SetListener`, down when a glyph drops it or is
// deleted, and the listener is deleted when the count reaches zero.
TEST_F(ControlsTest, ListenerIsDeletedWithItsLastReference) {
  bool deleted = false;
  auto* listener = new LoggingListener(nullptr, &deleted);
  // A new listener starts with no references; the glyphs that take it count them.
  EXPECT_EQ(listener->RefCount(), 0);
  auto* a = new CGlyph();
  auto* b = new CGlyph();
  a->SetListener(listener);
  b->SetListener(listener);
  EXPECT_EQ(listener->RefCount(), 2);
  // Setting a null listener releases the one held: the count goes from 2 to 1.
  a->SetListener(nullptr);
  EXPECT_EQ(listener->RefCount(), 1);
  EXPECT_FALSE(deleted);
  // Deleting `b` drops the last reference, and that is when the listener is destroyed.
  delete b;
  EXPECT_TRUE(deleted);
  // `a` no longer refers to the listener, so deleting it must not touch it again.
  delete a;

  bool freshDeleted = false;
  (new LoggingListener(nullptr, &freshDeleted))->Release();  // a release at 0 frees it too
  // A release on a listener no glyph ever took still frees it, as the flag shows.
  EXPECT_TRUE(freshDeleted);
}

// A single shared tip exists while at least one control window exists. It is made by the first
// `Create` and removed with the last control.
TEST_F(ControlsTest, FirstControlMakesTheTipAndTheLastOneTakesItAway) {
  // Needs every earlier test to have freed its controls, which the fixture does through the host's
  // teardown.
  ASSERT_EQ(CGlyph::LiveCount(), 0);
  ASSERT_EQ(CGlyphTip::instance(), nullptr);
  auto* first = new CGlyph();
  EXPECT_EQ(CGlyphTip::instance(), nullptr);  // made at creation of the window, not before
  ASSERT_TRUE(first->Create(host_.get(), QRect(0, 0, 10, 10), 1));
  CGlyphTip* tip = CGlyphTip::instance();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->objectName(), "GlyphTip");
  // The tip starts switched on.
  EXPECT_TRUE(tip->isOn());
  auto* second = new CGlyph();
  ASSERT_TRUE(second->Create(host_.get(), QRect(20, 0, 10, 10), 2));
  EXPECT_EQ(CGlyphTip::instance(), tip);
  EXPECT_EQ(CGlyph::LiveCount(), 2);
  delete first;
  // Deleting one of two controls leaves the tip as it is.
  EXPECT_EQ(CGlyphTip::instance(), tip);
  delete second;
  // The second deletion brings the live count to zero, and the tip goes with it.
  EXPECT_EQ(CGlyphTip::instance(), nullptr);
  EXPECT_EQ(CGlyph::LiveCount(), 0);
}

// Buttons.

class ButtonTest : public ControlsTest {
 protected:
  // Every button test starts with a 40x20 button at (30,40), cut from a strip of four 40x20
  // frames, with a logging listener already attached.
  void SetUp() override {
    ControlsTest::SetUp();
    button_ = new CBmpButton();
    ASSERT_TRUE(button_->Create(host_.get(), makeStrip(40, 20, kFrameColours), 30, 40, 1001));
    button_->SetListener(new LoggingListener(&log_));
  }
  // Samples the centre of the 40x20 button, far from any edge.
  QRgb shown() { return pixelAt(*button_, QPoint(20, 10)); }

  CBmpButton* button_ = nullptr;
  Log log_;
};

// The button takes the size of one frame, a quarter of the 160-pixel strip's width, at the given
// position.
TEST_F(ButtonTest, CreateTakesAQuarterOfTheStrip) {
  EXPECT_EQ(button_->objectName(), "glyphbutton");
  EXPECT_EQ(button_->geometry(), QRect(30, 40, 40, 20));
  EXPECT_TRUE(button_->isVisible());
}

// A strip that cannot yield four frames makes `Create` return false. The button still ends up as a
// child of the host, which is why each one here is freed with it.
TEST_F(ButtonTest, StripThatGivesNoFramesFailsButKeepsTheWindow) {
  struct Case {
    const char* name;
    QPixmap strip;
  };
  // Three ways to fail: no pixels at all, a width of 3 that cannot be split into four frames, and
  // a height of 0.
  const Case cases[] = {{"null", QPixmap()},
                        {"narrower than four", solid(3, 20, 0xFF808080)},
                        {"no height", QPixmap(40, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* button = new CBmpButton();
    EXPECT_FALSE(button->Create(host_.get(), c.strip, 5, 5, 1));
    EXPECT_EQ(button->parentWidget(), host_.get());
    EXPECT_FALSE(button->FramesLoaded());
  }
  // The frame list on its own throws `CGlyphException` for a null pixmap, instead of returning a
  // result as `Create` does.
  GlyphFrameList frames;
  try {
    frames.load(QPixmap());
    ADD_FAILURE() << "no exception";
  } catch (const CGlyphException& e) {
    // The exact text is asserted, so this test breaks if the message wording is changed.
    EXPECT_STREQ(e.what(), "Failed to initializes an image list");
  }
}

// Frames follow the state: normal shows 0, hover 2, pressed 1. A release inside the button returns
// it to hover with one click, and leaving returns it to normal.
TEST_F(ButtonTest, HoverPressAndReleaseShowTheirFrames) {
  EXPECT_EQ(button_->GetState(), kButtonNormal);
  EXPECT_EQ(shown(), kFrameColours[0]);
  moveTo(*button_, QPoint(5, 5));
  EXPECT_EQ(button_->GetState(), kButtonHover);
  EXPECT_EQ(shown(), kFrameColours[2]);
  QTest::mousePress(button_, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(button_->GetState(), kButtonPressed);
  EXPECT_EQ(shown(), kFrameColours[1]);
  QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(button_->GetState(), kButtonHover);
  EXPECT_EQ(countOf(log_, "L", kGlyphClick), 1);
  ASSERT_TRUE(leave(*button_));
  EXPECT_EQ(button_->GetState(), kButtonNormal);
}

// A click needs both press and release inside the button; a release at x 60 falls outside its
// 40-pixel width.
TEST_F(ButtonTest, PressInsideReleaseOutsideGivesDownAndUpButNoClick) {
  moveTo(*button_, QPoint(5, 5));
  QTest::mousePress(button_, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(60, 5));
  EXPECT_EQ(countOf(log_, "L", kGlyphLButtonDown), 1);
  EXPECT_EQ(countOf(log_, "L", kGlyphLButtonUp), 1);
  EXPECT_EQ(countOf(log_, "L", kGlyphClick), 0);
}

// A latched button keeps frame 1 through hovering and leaving. A full click turns it back into a
// hovered button.
TEST_F(ButtonTest, LatchedButtonKeepsItsPressedFrameUntilClicked) {
  button_->SetState(kButtonLatched);
  EXPECT_EQ(shown(), kFrameColours[1]);
  moveTo(*button_, QPoint(5, 5));
  EXPECT_EQ(button_->GetState(), kButtonLatched);
  ASSERT_TRUE(leave(*button_));
  EXPECT_EQ(button_->GetState(), kButtonLatched);
  EXPECT_EQ(shown(), kFrameColours[1]);
  moveTo(*button_, QPoint(6, 6));
  QTest::mouseClick(button_, Qt::LeftButton, {}, QPoint(6, 6));
  EXPECT_EQ(button_->GetState(), kButtonHover);
}

// The disabled state shows frame 3, turns glyph dispatch off, and ignores clicks. Only setting
// another state enables it again.
TEST_F(ButtonTest, DisabledButtonIgnoresClicksUntilItsStateChanges) {
  button_->SetState(kButtonDisabled);
  EXPECT_FALSE(button_->IsGlyphEnabled());
  EXPECT_EQ(shown(), kFrameColours[3]);
  log_.clear();
  moveTo(*button_, QPoint(5, 5));
  QTest::mouseClick(button_, Qt::LeftButton, {}, QPoint(5, 5));
  // An empty log also means no enter or move came through, not only no click.
  EXPECT_TRUE(log_.empty()) << sequence(log_);
  EXPECT_EQ(button_->GetState(), kButtonDisabled);
  button_->SetState(kButtonNormal);
  EXPECT_TRUE(button_->IsGlyphEnabled());
  QTest::mouseClick(button_, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(countOf(log_, "L", kGlyphClick), 1);
}

// Frames are painted with each channel cut to its top 5 bits and widened again. For green 0x37
// (55): 55>>3 is 6, <<3 gives 48, and 55>>5 adds 1, so 49 comes back.
TEST_F(ButtonTest, FramesAreDrawnInSixteenBitColour) {
  const QRgb odd = qRgb(0x13, 0x37, 0x5A);
  auto* button = new CBmpButton();
  // A 10x10 frame in one colour, so any inner pixel shows the converted colour.
  ASSERT_TRUE(button->Create(host_.get(), makeStrip(10, 10, {odd, odd, odd, odd}), 0, 0, 1));
  // Five bits per channel, widened again by repeating the top bits.
  const auto widen = [](int c) { return ((c >> 3) << 3) | (c >> 5); };
  // The expected colour goes through the same widening for all three channels.
  EXPECT_EQ(pixelAt(*button, QPoint(5, 5)), qRgb(widen(0x13), widen(0x37), widen(0x5A)));
}

// Slider.

class SliderTest : public ControlsTest {
 protected:
  // W = 300 and T = 20 as the main window's slider has them.
  CGlyphSlider* makeSlider(bool vertical, QSize size = QSize(300, 20), int thumbWidth = 20,
                           int thumbHeight = 16) {
    // `Create`'s result is not checked here; each test judges the slider by its thumb geometry and
    // state.
    auto* slider = new CGlyphSlider();
    slider->Create(host_.get(), solid(size.width(), size.height(), 0xFF202020),
                   makeStrip(thumbWidth, thumbHeight, kFrameColours), QRect(QPoint(20, 50), size),
                   1007, vertical);
    return slider;
  }
};

// A new horizontal slider puts its 20x16 thumb at x 0 and y 5. A vertical slider puts position 0
// at the bottom, so the thumb's top is at 200-16=184.
TEST_F(SliderTest, ThumbStartsAtZeroFivePixelsDown) {
  CGlyphSlider* slider = makeSlider(false);
  EXPECT_EQ(slider->ThumbRect(), QRect(0, 5, 20, 11));  // bottom is the strip height
  EXPECT_EQ(slider->GetPos(), 0);
  CGlyphSlider* vertical = makeSlider(true, QSize(20, 200));
  EXPECT_EQ(vertical->ThumbRect().top(), 200 - 16);  // position 0 is at the bottom
}

// The expectations fit this trace: horizontal 50 of 0..100 on W=300 puts the left at 150, which
// reads back as 150*100/280=53 after truncation. Left edges past 280 are held at 280, so 99 also
// reads back as 100.
TEST_F(SliderTest, SetPosAndGetPosArithmetic) {
  struct Case {
    bool vertical;
    std::int32_t set;
    int lead;  // thumb left, or top when vertical
    std::int32_t get;
  };
  // Horizontal W = 300, T = 20; vertical H = 200, thumb height 16; range 0..100.
  const Case cases[] = {
      {false, 50, 150, 53}, {false, 0, 0, 0},  {false, 100, 280, 100}, {false, 99, 280, 100},
      {false, 1, 3, 1},     {true, 0, 184, 0}, {true, 100, 0, 100},    {true, 50, 100, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.vertical ? "vertical " : "horizontal ") << c.set);
    // A fresh slider for each case, so one case's position cannot carry into the next.
    CGlyphSlider* slider = c.vertical ? makeSlider(true, QSize(20, 200)) : makeSlider(false);
    slider->SetRange(0, 100);
    slider->SetPos(c.set);
    EXPECT_EQ(c.vertical ? slider->ThumbRect().top() : slider->ThumbRect().left(), c.lead);
    EXPECT_EQ(slider->GetPos(), c.get);
    if (!c.vertical) {
      EXPECT_GE(slider->GetPos(), c.set);  // never smaller than what went in
    }
  }
}

// A position below or above the range leaves the thumb where it was: 50 stays at left 150, even
// for the most negative 32-bit value.
TEST_F(SliderTest, PositionsOutsideTheRangeAreIgnored) {
  CGlyphSlider* slider = makeSlider(false);
  slider->SetRange(0, 100);
  slider->SetPos(50);
  for (std::int32_t pos : {-1, 101, INT32_MIN}) {
    SCOPED_TRACE(pos);
    slider->SetPos(pos);
    EXPECT_EQ(slider->ThumbRect().left(), 150);
  }
}

// A drag keeps the distance between the cursor and the thumb's left edge from the press. Pressing
// at 155 on a thumb at 150 keeps a gap of 5, so the move to 205 gives 200. The thumb is then held
// between 0 and 280.
TEST_F(SliderTest, DraggingTheThumbMovesItInsideTheChannel) {
  Log log;
  CGlyphSlider* slider = makeSlider(false);
  slider->SetListener(new LoggingListener(&log));
  slider->SetRange(0, 100);
  slider->SetPos(50);  // thumb 150..170
  moveTo(*slider, QPoint(155, 8));
  EXPECT_EQ(slider->ThumbState(), kThumbHover);
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(155, 8));
  EXPECT_TRUE(slider->IsDragging());
  EXPECT_EQ(slider->ThumbState(), kThumbPressed);
  QTest::mouseMove(slider, QPoint(205, 8));
  // 205 minus the press gap of 5.
  EXPECT_EQ(slider->ThumbRect().left(), 200);
  QTest::mouseMove(slider, QPoint(500, 8));
  // Held at the right end: W-T = 300-20 = 280.
  EXPECT_EQ(slider->ThumbRect().left(), 280);
  QTest::mouseMove(slider, QPoint(-300, 8));
  EXPECT_EQ(slider->ThumbRect().left(), 0);
  QTest::mouseMove(slider, QPoint(290, 8));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(290, 8));
  EXPECT_FALSE(slider->IsDragging());
  EXPECT_EQ(slider->ThumbState(), kThumbNormal);
  // Left 280 reads back as the top of the range.
  EXPECT_EQ(slider->GetPos(), 100);
  EXPECT_EQ(countOf(log, "L", kGlyphLButtonUp), 1);

  // A press beside the thumb does not page, and the drag that follows moves nothing.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(40, 8));
  QTest::mouseMove(slider, QPoint(60, 8));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(60, 8));
  // A press beside the thumb starts no drag, so the thumb stays at 280.
  EXPECT_EQ(slider->ThumbRect().left(), 280);
}

// `Enable` on a slider only changes the thumb's frame, while glyph dispatch stays on. Only
// `QWidget::setEnabled` stops the input.
TEST_F(SliderTest, EnableChangesTheThumbButNotTheEvents) {
  Log log;
  CGlyphSlider* slider = makeSlider(false);
  slider->SetListener(new LoggingListener(&log));
  slider->Enable(false);
  EXPECT_EQ(slider->ThumbState(), kThumbDisabled);
  EXPECT_TRUE(slider->IsGlyphEnabled());
  // (10,8) lies on the thumb at left 0, which now shows frame 3.
  EXPECT_EQ(pixelAt(*slider, QPoint(10, 8)), kFrameColours[3]);
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(100, 8));
  EXPECT_EQ(countOf(log, "L", kGlyphClick), 1);

  // Only the widget's own switch stops the input.
  log.clear();
  slider->setEnabled(false);
  moveTo(*slider, QPoint(100, 8));
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(100, 8));
  EXPECT_EQ(countOf(log, "L", kGlyphClick), 0);
  slider->Enable(true);
  // `Enable(true)` sets the thumb back to normal and frame 0, even though the widget itself is
  // still disabled.
  EXPECT_EQ(slider->ThumbState(), kThumbNormal);
  EXPECT_EQ(pixelAt(*slider, QPoint(10, 8)), kFrameColours[0]);
}

// Unlike a button, which returns false, the slider throws when its thumb strip gives no frames.
TEST_F(SliderTest, ThumbStripWithoutFramesThrows) {
  auto* slider = new CGlyphSlider();
  EXPECT_THROW(slider->Create(host_.get(), solid(300, 20, 0xFF000000), QPixmap(),
                              QRect(0, 0, 300, 20), 1007, false),
               CGlyphException);
}

// Tooltip.

// Counts the mouse moves a widget receives.
class MoveCounter : public QObject {
 public:
  // Counts mouse moves and returns false, so the event still reaches the tip.
  bool eventFilter(QObject*, QEvent* event) override {
    count += event->type() == QEvent::MouseMove;
    return false;
  }
  int count = 0;
};

class TooltipTest : public ControlsTest {
 protected:
  // Every tooltip test uses one 200x80 control at (50,100) with a non-empty tip text, and the
  // shared tip that its creation made.
  void SetUp() override {
    ControlsTest::SetUp();
    glyph_ = new CGlyph();
    ASSERT_TRUE(glyph_->Create(host_.get(), QRect(50, 100, 200, 80), 1));
    glyph_->SetTooltipText(QString::fromUtf8("播放"));
    tip_ = CGlyphTip::instance();
    ASSERT_NE(tip_, nullptr);
  }
  // Rests the cursor at `point` of the control until the tip shows.
  bool restAt(QPoint point) {
    moveTo(*glyph_, point);
    // Waits until the tip both says it is shown and is visible as a widget.
    return waitFor([&] { return tip_->isShown() && tip_->isVisible(); });
  }

  CGlyph* glyph_ = nullptr;
  CGlyphTip* tip_ = nullptr;
};

// The tip sits 4 pixels left of the cursor and 22 above it, and is the text's advance plus 8 wide
// and the font height plus 4 tall. A 4x4 dead zone is centred on the cursor.
TEST_F(TooltipTest, ShowsAboveTheRestingCursor) {
  const QPoint point(30, 40);
  ASSERT_TRUE(restAt(point));
  const QPoint screen = glyph_->mapToGlobal(point);
  const QFontMetrics metrics(tip_->tipFont());
  const QString text = QString::fromUtf8("播放");
  EXPECT_EQ(tip_->text(), text);
  EXPECT_EQ(tip_->geometry(), QRect(screen.x() - 4, screen.y() - 2 - 20,
                                    metrics.horizontalAdvance(text) + 8, metrics.height() + 4));
  EXPECT_EQ(tip_->deadZone(), QRect(screen.x() - 2, screen.y() - 2, 4, 4));
}

// A null text leaves the earlier text in place, while an empty one clears it. A cleared text or a
// switched-off tip leaves no request pending after a move.
TEST_F(TooltipTest, NoTipWithoutTextOrWhenSwitchedOff) {
  glyph_->SetTooltipText(QString());  // a null text changes nothing
  EXPECT_FALSE(glyph_->TooltipText().isEmpty());
  tip_->switchOn(false);
  moveTo(*glyph_, QPoint(10, 10));
  EXPECT_FALSE(tip_->isPending());
  tip_->switchOn(true);
  glyph_->SetTooltipText(QStringLiteral(""));
  moveTo(*glyph_, QPoint(11, 10));
  EXPECT_FALSE(tip_->isPending());
}

// A visible tip survives a move within its 4x4 dead zone, and is hidden by a move out of it, a
// key, either button, or the cursor leaving the control.
TEST_F(TooltipTest, HiddenByMovesOffTheDeadZoneKeysAndButtons) {
  struct Case {
    const char* name;
    std::function<void(QPoint screen)> act;
    bool hides;
  };
  MoveCounter moves;
  tip_->installEventFilter(&moves);
  // Sends the move to the tip's own window and checks, through the filter, that it arrived;
  // otherwise a case might pass without the tip seeing anything.
  const auto moveOverTip = [&](QPoint screen) {
    QWindow* tipWindow = tip_->windowHandle();
    ASSERT_NE(tipWindow, nullptr);
    const int before = moves.count;
    QTest::mouseMove(tipWindow, tipWindow->mapFromGlobal(screen));
    EXPECT_EQ(moves.count, before + 1) << "the move did not reach the tip";
  };
  const Case cases[] = {
      {"move inside the dead zone", [&](QPoint s) { moveOverTip(s + QPoint(1, 1)); }, false},
      {"move off the dead zone", [&](QPoint s) { moveOverTip(s + QPoint(0, -10)); }, true},
      {"key", [&](QPoint) { QTest::keyClick(host_.get(), Qt::Key_Space); }, true},
      {"left button",
       [&](QPoint s) {
         QTest::mousePress(glyph_, Qt::LeftButton, {}, glyph_->mapFromGlobal(s));
         QTest::mouseRelease(glyph_, Qt::LeftButton, {}, glyph_->mapFromGlobal(s));
       },
       true},
      {"right button",
       [&](QPoint s) {
         QTest::mousePress(glyph_, Qt::RightButton, {}, glyph_->mapFromGlobal(s));
         QTest::mouseRelease(glyph_, Qt::RightButton, {}, glyph_->mapFromGlobal(s));
       },
       true},
      {"cursor leaves the control", [&](QPoint) { ASSERT_TRUE(leave(*glyph_)); }, true},
  };
  // The first case rests at x 27, and each later case 7 pixels further right.
  int x = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint point(x += 7, 30);  // a fresh point each time, or the request is a repeat
    ASSERT_TRUE(restAt(point));
    c.act(glyph_->mapToGlobal(point));
    EXPECT_EQ(tip_->isVisible(), !c.hides);
    EXPECT_EQ(tip_->isShown(), !c.hides);
    // Hides the tip between cases, so every case starts from a tip that is not showing.
    tip_->hideTip();
  }
}

// A request started by a move lapses with nothing shown when the cursor has moved off the control
// by the time it comes due.
TEST_F(TooltipTest, MovingAwayBeforeHalfASecondShowsNothingThere) {
  moveTo(*glyph_, QPoint(10, 10));
  EXPECT_TRUE(tip_->isPending());
  // The cursor is elsewhere when the timer fires: nothing shows for the old point.
  QCursor::setPos(glyph_->mapToGlobal(QPoint(150, 70)) + QPoint(0, 500));
  ASSERT_TRUE(waitFor([&] { return !tip_->isPending(); }));
  EXPECT_FALSE(tip_->isShown());
}

// Labels.

TEST(LabelPlacementTest, AlignmentCases) {
  // Each case gives an alignment, client and text sizes, the expected anchor, the text's x, the
  // shadow's x (always 2 more), and y.
  struct Case {
    const char* name;
    int alignment;
    QSize client;
    QSize text;
    LabelTextPlacement::Anchor anchor;
    int x;
    int shadowX;
    int y;
  };
  // Auto centres the text when it fits, 60 in 100 or in 60, and otherwise starts at 3. Right ends
  // at 100-3=97. An unknown alignment starts at 0. When the text is taller than the label, y goes
  // negative.
  const Case cases[] = {
      {"auto, wide enough",
       kLabelAuto,
       {100, 24},
       {60, 15},
       LabelTextPlacement::kCentre,
       50,
       52,
       5},
      {"auto, exactly as wide",
       kLabelAuto,
       {60, 24},
       {60, 15},
       LabelTextPlacement::kCentre,
       30,
       32,
       5},
      {"auto, too narrow", kLabelAuto, {40, 24}, {60, 15}, LabelTextPlacement::kStart, 3, 5, 5},
      {"left", kLabelLeft, {100, 30}, {60, 16}, LabelTextPlacement::kStart, 3, 5, 7},
      {"right", kLabelRight, {100, 30}, {60, 16}, LabelTextPlacement::kEnd, 97, 99, 7},
      {"centre, too narrow",
       kLabelCentre,
       {41, 30},
       {60, 16},
       LabelTextPlacement::kCentre,
       20,
       22,
       7},
      {"unknown", 9, {100, 30}, {60, 16}, LabelTextPlacement::kStart, 0, 2, 7},
      {"text taller than the label",
       kLabelLeft,
       {100, 9},
       {60, 15},
       LabelTextPlacement::kStart,
       3,
       5,
       -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client width is passed as the width to place the text in, which is the full label width.
    const LabelTextPlacement place =
        placeLabelText(c.alignment, c.client, c.client.width(), c.text);
    EXPECT_EQ(place.anchor, c.anchor);
    EXPECT_EQ(place.x, c.x);
    EXPECT_EQ(place.shadowX, c.shadowX);
    EXPECT_EQ(place.y, c.y);
  }
}

// Columns painted in `colour` within the label.
std::pair<int, int> columnsOf(const QImage& image, QRgb colour) {
  // Starts with an empty span: first = width and last = -1 remain when no pixel has the colour.
  int first = image.width(), last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != colour) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  return {first, last};
}

// Renders a real label with white text and a red shadow, and checks which columns the white covers
// for each alignment. Ranges are used rather than exact columns, because glyph widths depend on
// the font.
TEST_F(ControlsTest, LabelDrawsItsTextWhereTheAlignmentSays) {
  struct Case {
    int alignment;
    int minLeft, maxLeft;    // where the white text's first column may be
    int minRight, maxRight;  // and its last
  };
  // A 200-pixel label with a text about 40 pixels wide.
  const Case cases[] = {{kLabelLeft, 3, 6, 20, 60},
                        {kLabelRight, 140, 180, 190, 196},
                        {kLabelCentre, 60, 99, 101, 140}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    auto* label = new CLabel();
    label->textColor = QColor(Qt::white);
    label->shadowColor = QColor(Qt::red);
    label->shadow = true;
    label->alignment = c.alignment;
    // A height of -16 comes back as a pixel size of 16, as asserted below.
    label->fontHeight = -16;
    label->bold = true;
    ASSERT_TRUE(label->Create(host_.get(), QStringLiteral("HHHH"), solid(200, 30, 0xFF000000),
                              QRect(0, 0, 200, 30), 0));
    EXPECT_EQ(label->objectName(), "itcImage");
    EXPECT_EQ(label->Font().pixelSize(), 16);
    EXPECT_TRUE(label->Font().bold());
    const QImage image = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Converting to RGB32 first means the pixel comparison sees plain opaque values.
    const auto [left, right] = columnsOf(image, qRgb(255, 255, 255));
    EXPECT_GE(left, c.minLeft);
    EXPECT_LE(left, c.maxLeft);
    EXPECT_GE(right, c.minRight);
    EXPECT_LE(right, c.maxRight);
    // The shadow's last red column lies right of the text's last white one, matching the +2 shadow
    // offset.
    EXPECT_GT(columnsOf(image, qRgb(255, 0, 0)).second, right);  // the shadow lies right of it
    // Deleted here, so each case's grab only sees its own label.
    delete label;
  }
}

// A `CImage` with a null pixmap fails `Create` and, unlike a button, is left without a parent and
// hidden. A label with a null text is still created and paints its background.
TEST_F(ControlsTest, ImageNeedsABitmap) {
  auto* image = new CImage();
  EXPECT_FALSE(image->Create(host_.get(), QPixmap(), QRect(0, 0, 10, 10), 0));
  // The widget has no parent, so the host will not free it, hence the explicit delete.
  EXPECT_EQ(image->parentWidget(), nullptr);
  EXPECT_FALSE(image->isVisible());
  delete image;

  auto* label = new CLabel();
  EXPECT_TRUE(
      label->Create(host_.get(), QString(), solid(20, 10, 0xFF336699), QRect(5, 5, 20, 10), 0));
  // The label's background pixmap shows at a point inside it.
  EXPECT_EQ(pixelAt(*label, QPoint(3, 3)), 0xFF336699u);
  label->SetText(QStringLiteral("x"));
  EXPECT_EQ(label->GetText(), "x");
}

}  // namespace
}  // namespace norvik

namespace {

// The offscreen platform cannot grab the mouse or raise windows and says so on every try.
QtMessageHandler gPreviousHandler = nullptr;

// Drops only messages that begin with the offscreen platform's "does not support" prefix.
// Everything else goes to the handler that was installed before, if there was one.
void quietPlatformLimits(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support"))) return;
  if (gPreviousHandler != nullptr) gPreviousHandler(type, context, text);
}

}  // namespace

// Chooses the platform and installs the message filter before the `QApplication` exists, since
// both matter at its construction.
int main(int argc, char** argv) {
  // The controls are tested without a display unless the caller chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Installed before `QApplication`, so messages from start-up are filtered too. The returned
  // previous handler is kept for forwarding.
  gPreviousHandler = qInstallMessageHandler(quietPlatformLimits);
  // The application must exist before any test makes a widget or moves the cursor.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Every test runs inside the one application built above.
  return RUN_ALL_TESTS();
}
