// Tests of top-level window lookup by title and of the host-window protocol. Runs under a
// private Xvfb without a window manager (tests/with-xvfb.sh); the cases without a usable
// display run in child processes of this same binary.
#include "platform/host_window.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/x11_window.h"

namespace {

using platform::HostMessage;
using platform::XWindow;
namespace x11 = platform::x11;

// Bound for anything to happen; generous for a loaded machine, never a measure of success.
constexpr int kWaitMs = 20000;

// When this is argv[1], main runs the child side instead of the tests.
constexpr const char* kChildFlag = "--no-display-child";

// Shows a widget titled `title` and waits until other clients can find it by that title.
std::unique_ptr<QWidget> shownWidget(const QString& title, QRect geometry = {60, 70, 200, 100}) {
  auto widget = std::make_unique<QWidget>();
  widget->setWindowTitle(title);
  widget->setGeometry(geometry);
  widget->show();
  const std::string utf8 = title.toStdString();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; the widget is returned even when the wait times out. qWaitFor processes events while it
  // polls, so the window can be mapped.
  EXPECT_TRUE(QTest::qWaitFor([&] { return platform::findTopLevelWindow(utf8) != 0; }, kWaitMs))
      << utf8;
  return widget;
}

// The test's own X client, for windows Qt would not make: WM_NAME only, nested, odd ids.
class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = x11::Connection::open();
    // Each test opens its own connection to the display, separate from the one the library uses.
    ASSERT_TRUE(x_) << "no X display; run under tests/with-xvfb.sh";
  }

  xcb_connection_t* c() const { return x_->get(); }

  // Creates a mapped window of the parent's depth and visual; _NET_WM_NAME is set as UTF8_STRING
  // and WM_NAME as STRING only when given, so a window can carry either name, both or none.
  xcb_window_t createWindow(xcb_window_t parent, int x, int y, int width, int height,
                            const char* netWmName, const char* wmName) {
    const xcb_window_t window = xcb_generate_id(c());
    // The X protocol carries position as 16-bit signed and size as 16-bit unsigned values.
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, parent, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (netWmName) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, x_->atoms().netWmName,
                          x_->atoms().utf8String, 8, std::strlen(netWmName), netWmName);
    }
    if (wmName) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          std::strlen(wmName), wmName);
    }
    xcb_map_window(c(), window);
    // Without this the library's own connection could query the server before the window exists.
    sync();
    return window;
  }

  // Makes the server carry out this client's requests before the library asks it
  // anything on its own connection.
  void sync() { std::free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)); }

  // Owns the test's connection for the fixture's lifetime.
  std::unique_ptr<x11::Connection> x_;
};

// Matching is exact and byte for byte: a prefix, other letter case, a trailing blank or part of a
// UTF-8 title finds nothing.
TEST_F(HostWindowTest, FindsTopLevelWindowsByExactTitle) {
  const auto viewer = shownWidget("Norvik Test Viewer");
  const auto unicode = shownWidget(QString::fromUtf8("大門 DVR"));
  // Has WM_NAME only, so the older property is read when _NET_WM_NAME is absent.
  const xcb_window_t legacy = createWindow(x_->root(), 0, 0, 50, 50, nullptr, "Legacy Host");
  const xcb_window_t both = createWindow(x_->root(), 0, 0, 50, 50, "Net Name", "Old Name");
  // A reparenting window manager's frame holds the client one level down.
  const xcb_window_t frame = createWindow(x_->root(), 0, 0, 80, 80, nullptr, nullptr);
  // Framed sits one level below a top-level window and is found.
  const xcb_window_t framed = createWindow(frame, 5, 20, 50, 50, "Framed Client", nullptr);
  const xcb_window_t inner = createWindow(framed, 0, 0, 10, 10, nullptr, nullptr);
  // This name sits four levels below the root, deeper than the lookup goes, so it is expected not
  // to be found.
  createWindow(inner, 0, 0, 5, 5, "Too Deep", nullptr);

  struct Case {
    const char* title;
    XWindow expected;
  };
  const Case cases[] = {
      {"Norvik Test Viewer", platform::nativeWindow(viewer.get())},
      {"大門 DVR", platform::nativeWindow(unicode.get())},
      {"Legacy Host", legacy},
      {"Net Name", both},
      {"Old Name", 0},  // _NET_WM_NAME speaks for the window when it has one
      {"Framed Client", framed},
      {"Too Deep", 0},
      {"Norvik Test", 0},
      {"norvik test viewer", 0},
      {"Norvik Test Viewer ", 0},
      {"大門", 0},
      {"No Such Window", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(platform::findTopLevelWindow(c.title), c.expected);
  }
}

// While a window manager publishes _NET_CLIENT_LIST, the list alone counts.
TEST_F(HostWindowTest, FollowsTheClientListWhenAWindowManagerPublishesOne) {
  // Managed and Unmanaged are both top-level; Deep But Listed is three levels below the root.
  const xcb_window_t managed = createWindow(x_->root(), 0, 0, 50, 50, "Managed", nullptr);
  const xcb_window_t unmanaged = createWindow(x_->root(), 0, 0, 50, 50, "Unmanaged", nullptr);
  const xcb_window_t a = createWindow(x_->root(), 0, 0, 50, 50, nullptr, nullptr);
  const xcb_window_t b = createWindow(a, 0, 0, 50, 50, nullptr, nullptr);
  const xcb_window_t deep = createWindow(b, 0, 0, 50, 50, "Deep But Listed", nullptr);

  const xcb_window_t list[] = {managed, deep};
  // Format 32 with std::size(list), that is 2, window ids as items.
  xcb_change_property(c(), XCB_PROP_MODE_REPLACE, x_->root(), x_->atoms().netClientList,
                      XCB_ATOM_WINDOW, 32, std::size(list), list);
  sync();
  // While the list exists only listed windows are found, at any depth, and an unlisted top-level
  // window is not.
  EXPECT_EQ(platform::findTopLevelWindow("Managed"), managed);
  EXPECT_EQ(platform::findTopLevelWindow("Deep But Listed"), deep);
  EXPECT_EQ(platform::findTopLevelWindow("Unmanaged"), 0u);

  // With the list gone, the lookup walks the tree again: the unlisted window is found and the deep
  // one is too deep.
  xcb_delete_property(c(), x_->root(), x_->atoms().netClientList);
  sync();
  EXPECT_EQ(platform::findTopLevelWindow("Unmanaged"), unmanaged);
  EXPECT_EQ(platform::findTopLevelWindow("Deep But Listed"), 0u);
}

TEST_F(HostWindowTest, WindowRectIsInRootCoordinates) {
  // Without a window manager, windows keep the positions they were created with.
  const xcb_window_t outer = createWindow(x_->root(), 40, 50, 320, 240, "Placed", nullptr);
  // Inner's position (10, 20) inside outer at (40, 50) gives (50, 70) on the root; the size is
  // unchanged.
  const xcb_window_t inner = createWindow(outer, 10, 20, 30, 40, nullptr, nullptr);

  struct Case {
    const char* name;
    xcb_window_t window;
    platform::WindowRect expected;
  };
  const Case cases[] = {
      {"top level", outer, {40, 50, 320, 240}},
      {"child", inner, {50, 70, 30, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<platform::WindowRect> rect = platform::windowRect(c.window);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->x, c.expected.x);
    EXPECT_EQ(rect->y, c.expected.y);
    EXPECT_EQ(rect->width, c.expected.width);
    EXPECT_EQ(rect->height, c.expected.height);
  }
}

TEST_F(HostWindowTest, IdsThatAreNoWindowHaveNoRectAndTakeNoMessage) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c());
  // A pixmap is a real server id that is not a window; sync makes it exist before the library asks
  // about it.
  xcb_create_pixmap(c(), x_->screen().root_depth, pixmap, x_->root(), 8, 8);
  sync();
  struct Case {
    const char* name;
    XWindow id;
  };
  // Each id must give no rectangle and take no message.
  const Case cases[] = {
      {"none", 0},
      {"focus window placeholder", 1},
      {"never created", xcb_generate_id(c())},
      {"pixmap", pixmap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::windowRect(c.id));
    EXPECT_FALSE(platform::postHostMessage(c.id, 0x3400, 0, 0));
  }
}

TEST_F(HostWindowTest, DeliversHostMessagesToTheRegisteredWidgetOnly) {
  const auto a = shownWidget("Receiver A");
  const auto b = shownWidget("Receiver B");
  std::vector<HostMessage> toA;
  std::vector<HostMessage> toB;
  // Each widget gets its own handler, so a message delivered to the wrong widget shows up in the
  // wrong vector.
  platform::receiveHostMessages(a.get(), [&](const HostMessage& m) { toA.push_back(m); });
  platform::receiveHostMessages(b.get(), [&](const HostMessage& m) { toB.push_back(m); });
  const XWindow windowA = platform::nativeWindow(a.get());
  const XWindow windowB = platform::nativeWindow(b.get());

  // A ClientMessage of another type comes first and must not reach the handler.
  xcb_client_message_event_t foreign{};
  foreign.response_type = XCB_CLIENT_MESSAGE;
  foreign.format = 32;
  foreign.window = windowA;
  foreign.type = x11::internAtom(c(), "NORVIK_TEST_OTHER");
  foreign.data.data32[0] = 0x3400;
  // With propagate 0 and an empty event mask, X delivers the event to the client that created
  // windowA, the same path the host messages take.
  xcb_send_event(c(), 0, windowA, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&foreign));
  // From another client, as the host program sends; then through the library.
  ASSERT_TRUE(x11::postHostMessage(*x_, {windowA, 0x1234, 0x3400, 7, 0xdeadbeef}));
  ASSERT_TRUE(x11::postHostMessage(*x_, {windowB, 0, 0x3402, 0xffff, 0}));
  // platform::postHostMessage takes the sender last; it must arrive as toA[1]'s sender field.
  ASSERT_TRUE(platform::postHostMessage(windowA, 0x3401, 1, 2, windowB));

  ASSERT_TRUE(QTest::qWaitFor([&] { return toA.size() >= 2 && !toB.empty(); }, kWaitMs));
  // One more pass of the event loop, so a stray extra delivery would still show in the counts
  // below.
  QCoreApplication::processEvents();
  ASSERT_EQ(toA.size(), 2u);
  ASSERT_EQ(toB.size(), 1u);
  struct Expected {
    const HostMessage& got;
    HostMessage want;
  };
  // Order within toA follows the send order; the foreign ClientMessage must not appear at all.
  const Expected expected[] = {
      {toA[0], {windowA, 0x1234, 0x3400, 7, 0xdeadbeef}},
      {toA[1], {windowA, windowB, 0x3401, 1, 2}},
      {toB[0], {windowB, 0, 0x3402, 0xffff, 0}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.want.msg);
    EXPECT_EQ(e.got.target, e.want.target);
    EXPECT_EQ(e.got.sender, e.want.sender);
    EXPECT_EQ(e.got.msg, e.want.msg);
    EXPECT_EQ(e.got.wParam, e.want.wParam);
    EXPECT_EQ(e.got.lParam, e.want.lParam);
  }
}

TEST_F(HostWindowTest, RegistrationEndsWithTheWidget) {
  auto widget = shownWidget("Short Lived");
  const XWindow window = platform::nativeWindow(widget.get());
  auto token = std::make_shared<int>(0);
  platform::receiveHostMessages(widget.get(), [token](const HostMessage&) { ++*token; });
  // The registered handler holds one copy of token, so the count is 2 while the registration
  // lives.
  ASSERT_EQ(token.use_count(), 2);

  widget.reset();
  // Destroying the widget must drop its handler at once, bringing the count back to 1.
  EXPECT_EQ(token.use_count(), 1);
  // The X window goes away asynchronously; after that no message can be posted to its id.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !platform::windowRect(window); }, kWaitMs));
  EXPECT_FALSE(platform::postHostMessage(window, 0x3400, 0, 0));

  // The filter keeps serving the widgets that remain.
  const auto other = shownWidget("Long Lived");
  int received = 0;
  platform::receiveHostMessages(other.get(), [&](const HostMessage&) { ++received; });
  ASSERT_TRUE(platform::postHostMessage(platform::nativeWindow(other.get()), 0x3400, 0, 0));
  EXPECT_TRUE(QTest::qWaitFor([&] { return received == 1; }, kWaitMs));
  // The handler of the destroyed widget never ran.
  EXPECT_EQ(*token, 0);
}

TEST_F(HostWindowTest, LookupsFromSeveralThreadsShareTheConnection) {
  const xcb_window_t window = createWindow(x_->root(), 0, 0, 50, 50, "Threaded", nullptr);
  constexpr int kThreads = 4;
  constexpr int kLookups = 50;
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  // Four threads doing 50 lookups each; every one of the 200 must find the window and its
  // rectangle.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLookups; ++i) {
        if (platform::findTopLevelWindow("Threaded") == window && platform::windowRect(window)) {
          ++found;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(found.load(), kThreads * kLookups);
}

// Each case runs this binary again with `kChildFlag`; the child looks for a window the
// parent shows, and must find nothing and crash on nothing.
TEST_F(HostWindowTest, FindsNothingWithoutAUsableDisplay) {
  const auto visible = shownWidget("Norvik Visible");
  const XWindow window = platform::nativeWindow(visible.get());
  // The parent first proves the window is findable, so a child that finds nothing does so because
  // of its display.
  ASSERT_EQ(platform::findTopLevelWindow("Norvik Visible"), window);

  struct Case {
    const char* mode;
    const char* display;   // nullptr: unset
    const char* platform;  // QT_QPA_PLATFORM; nullptr: unset
  };
  const QByteArray ourDisplay = qgetenv("DISPLAY");
  // Cases: no DISPLAY, a display other than the test's, the test's display under the offscreen
  // platform, and the same with a QApplication created in the child.
  const Case cases[] = {
      {"plain", nullptr, nullptr},
      {"plain", ":65000", nullptr},
      {"plain", ourDisplay.constData(), "offscreen"},
      {"application", ourDisplay.constData(), "offscreen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " DISPLAY=" + (c.display ? c.display : "unset") +
                 " QT_QPA_PLATFORM=" + (c.platform ? c.platform : "unset"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are removed first, so a nullptr field leaves the child without the variable
    // rather than inheriting it.
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    if (c.display) env.insert("DISPLAY", c.display);
    if (c.platform) env.insert("QT_QPA_PLATFORM", c.platform);
    QProcess child;
    child.setProcessEnvironment(env);
    // Merged channels put the child's stderr lines into the failure message below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {kChildFlag, c.mode, "Norvik Visible", QString::number(window)});
    ASSERT_TRUE(child.waitForFinished(kWaitMs));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // The exit code is the child's failure count, so 0 means every check passed.
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  }
}

// The child side of FindsNothingWithoutAUsableDisplay; the exit code counts the failures.
int runNoDisplayChild(int argc, char** argv) {
  // 100 cannot be confused with a failure count, which is at most 5.
  if (argc != 5) return 100;
  const std::string_view mode = argv[2];
  const std::string title = argv[3];
  // Decimal, matching the QString::number the parent used.
  const auto window = static_cast<XWindow>(std::strtoul(argv[4], nullptr, 10));
  int failures = 0;
  const auto check = [&](bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "child (%s): %s\n", argv[2], what);
    ++failures;
  };

  std::unique_ptr<QApplication> app;
  // Only application mode creates a QApplication, so the library is checked both without and with
  // one.
  if (mode == "application") app = std::make_unique<QApplication>(argc, argv);
  check(platform::findTopLevelWindow(title) == 0, "findTopLevelWindow found the window");
  check(!platform::windowRect(window), "windowRect gave a rectangle");
  check(!platform::postHostMessage(window, 0x3400, 0, 0), "postHostMessage sent");
  check(platform::nativeWindow(nullptr) == 0, "nativeWindow(nullptr) is not 0");
  // An offscreen widget has no X window: nativeWindow must give 0 and registering a handler must
  // not crash.
  if (app) {
    QWidget widget;
    widget.show();
    platform::receiveHostMessages(&widget, [](const HostMessage&) {});
    check(platform::nativeWindow(&widget) == 0, "nativeWindow of an offscreen widget");
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  // The child is chosen before any QApplication exists, so each child mode decides for itself
  // whether to create one.
  if (argc >= 2 && std::string_view(argv[1]) == kChildFlag) return runNoDisplayChild(argc, argv);

  QApplication app(argc, argv);
  // Everything above needs the xcb platform; any other platform ends the run with exit code 1
  // before any test runs.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    std::fprintf(stderr, "host_window_test needs X11; run it under tests/with-xvfb.sh\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
