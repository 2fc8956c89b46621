// Motion search of one camera from the advanced search's camera rows, through real recordings
// made by the ffmpeg tool: a still scene that an orange figure crosses in its lower left from
// 3 s to 5 s of each recording. The searches are the real scanner's, or a runner of the test
// where only the dialog's hand-over matters. With NORVIK_SCREENSHOTS set, the screenshot cases
// save the menu and the dialog with a painted region and the spans it found.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/dialogs/motion_search_dlg.h"
#include "norvik/dialogs/motion_widgets.h"
#include "norvik/dialogs/tests/dialog_test_support.h"
#include "norvik/search/tests/index_test_support.h"
#include "platform/caltime.h"
#include "platform/message_box.h"
#include "tests/qt_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using dialogtest::poll;
using dialogtest::withMenu;
using namespace norvik;
using platform::CalendarTime;

constexpr int kFps = 10;
constexpr int kColumns = CMotionRegionView::kColumns;

std::string qstr(const QString& s) {
  return s.toStdString();
}

// Local milliseconds of "YYYY-MM-DD HH:MM:SS" plus `extraMs`.
std::int64_t ms(const char* text, std::int64_t extraMs = 0) {
  return CalendarTime::parse(text)->serial() * 1000 + extraMs;
}

// An 8 s scene of 640 x 480 at 10 pictures a second: sky, a house and the ground, still but for
// an orange figure walking in the lower left from 3 s to 5 s (when `walker`).
std::string scene(const std::string& path, bool walker) {
  std::string command = std::string(MOTION_UI_TEST_FFMPEG) +
                        " -nostdin -v error -y -f lavfi -i "
                        "'color=c=0x405060:s=640x480:r=10:d=8,"
                        "drawbox=x=0:y=300:w=640:h=180:color=0x5a6b4a:t=fill,"
                        "drawbox=x=400:y=80:w=160:h=220:color=0x8a7a6a:t=fill,"
                        "drawbox=x=450:y=200:w=40:h=100:color=0x3a2a20:t=fill'";
  if (walker) {
    command +=
        " -f lavfi -i 'color=c=0xe08030:s=48x96:r=10:d=8' -filter_complex "
        "\"[0][1]overlay=x='40+80*(t-3)':y=330:enable='between(t,3,5)'\"";
  }
  command += " -c:v mjpeg -q:v 3 '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// The recordings, made once for the run: camera 1 twice (10:00:00 and 10:00:10), camera 2 once
// without the figure.
struct Scenes {
  test::TempDir folder{"motion_ui_scenes"};
  std::string a = scene(folder.file("a01.avi"), true);
  std::string b = scene(folder.file("b01.avi"), true);
  std::string c = scene(folder.file("c02.avi"), false);
};
const Scenes& scenes() {
  static const Scenes s;
  return s;
}

// A double click as the window system delivers it: press, release, double click, release.
// (QTest's double click leaves out the first release, and an item view then ignores it.)
void doubleClick(QWidget* widget, QPoint pos) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
  QMouseEvent event(QEvent::MouseButtonDblClick, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

// Calls `look` once with the motion search dialog as soon as it is the active modal window.
// The timer stops first: `look` may run the event loop itself.
void whenMotionDialog(std::function<void(CMotionSearchDlg&)> look) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, look] {
    auto* d = qobject_cast<CMotionSearchDlg*>(QApplication::activeModalWidget());
    if (d == nullptr || !d->isVisible()) return;
    timer->stop();
    look(*d);
    timer->deleteLater();
  });
  timer->start(5);
}

// The real search, held by `gate` at its first progress report.
MotionSearchRunner heldAtFirstReport(dialogtest::Gate& gate) {
  return [&gate](const motion::Query& query, const std::string& cache, const motion::Hooks& hooks) {
    motion::Hooks held = hooks;
    held.onProgress = [&gate, hooks](double fraction) {
      if (hooks.onProgress) hooks.onProgress(fraction);
      gate.hold();
    };
    return motion::search(query, cache, held);
  };
}

class MotionSearchUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    advancedSearchMemory() = {};
    advancedSearchShared() = {};
    platform::setMessageBoxObserver([this](const platform::MessageBoxInfo& info) {
      boxes_.push_back(info.text);
      return true;
    });
    const Scenes& s = scenes();
    norvik::testing::writeSqliteIndex(index(),
                                      {{s.a, "2024-05-01 10:00:00", "2024-05-01 10:00:08", 1, 0},
                                       {s.b, "2024-05-01 10:00:10", "2024-05-01 10:00:18", 1, 0},
                                       {s.c, "2024-05-01 10:00:00", "2024-05-01 10:00:08", 2, 0}});
    ASSERT_FALSE(index_.open(index()).has_value());
  }
  void TearDown() override {
    platform::setMessageBoxObserver(nullptr);
    if (gate_) gate_->open();
  }

  std::string index() const { return (work_.path() / "index.db").string(); }

  // Camera 1's motion search over 10:00:00.000-10:59:59.999, as the advanced search hands it.
  MotionSearchContext context() const {
    MotionSearchContext c;
    c.camera = 1;
    c.recordings = {{scenes().a, ms("2024-05-01 10:00:00"), ms("2024-05-01 10:00:08")},
                    {scenes().b, ms("2024-05-01 10:00:10"), ms("2024-05-01 10:00:18")}};
    c.fromMs = ms("2024-05-01 10:00:00");
    c.toMs = ms("2024-05-01 10:59:59", 999);
    c.cachePath = motion::cachePathFor(index());
    return c;
  }
  std::unique_ptr<CMotionSearchDlg> dialog(MotionSearchContext c) {
    auto d = std::make_unique<CMotionSearchDlg>(std::move(c));
    d->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    return d;
  }

  // The advanced search over 10:00-10:59 of cameras 1 and 2.
  std::unique_ptr<CAdvancedSearchDlg> advancedSearch(AdvancedSearchContext context) {
    context.cameraMask = 0x3;
    return dialogtest::searchedAdvancedSearch(index_, std::move(context), 2);
  }

  // Drags over the picture with `button` from the centre of cell (c0, r0) to that of (c1, r1).
  static void drag(CMotionRegionView& view, Qt::MouseButton button, int c0, int r0, int c1,
                   int r1) {
    const QPoint from = view.cellRect(c0, r0).center();
    const QPoint to = view.cellRect(c1, r1).center();
    QTest::mousePress(&view, button, Qt::NoModifier, from);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
      QTest::mouseMove(&view, from + (to - from) * i / kSteps);
    }
    QTest::mouseRelease(&view, button, Qt::NoModifier, to);
  }

  // Paints the cells the figure walks through: columns 0-7 of rows 7-10 (y 280-439).
  static void paintWalkway(CMotionRegionView& view) {
    for (int r = 7; r <= 10; ++r) drag(view, Qt::LeftButton, 0, r, 7, r);
  }

  static void searchAndWait(CMotionSearchDlg& d) {
    QTest::mouseClick(&d.searchButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return !d.searching(); }, std::chrono::minutes(3)));
  }

  // Skips the searching cases while the scanner is not there yet.
  static bool scannerMissing() {
    const motion::Result r = motion::search(motion::Query{}, {});
    return r.status == motion::Status::kFailed && r.message == "not built yet";
  }

  norvik::testing::TempDir work_;
  RecordingIndex index_;
  std::vector<std::string> boxes_;
  std::unique_ptr<dialogtest::Gate> gate_;
};

TEST_F(MotionSearchUiTest, OpensOnThePictureAtTheRangesStartWithDefaults) {
  auto d = dialog(context());
  EXPECT_EQ(qstr(d->windowTitle()), "移動搜尋 - 攝影機 1");
  ASSERT_TRUE(d->rangePlace().has_value());
  EXPECT_EQ(d->rangePlace()->path, scenes().a);
  EXPECT_EQ(d->rangePlace()->frame, 0);
  EXPECT_EQ(d->regionView().picture(), motionPicture(scenes().a, 0));
  EXPECT_EQ(d->regionView().picture().size(), QSize(640, 480));
  EXPECT_EQ(qstr(d->pictureLabel().text()), "搜尋起點畫面：2024-05-01 10:00:00.000");
  EXPECT_EQ(qstr(d->regionLabel().text()), "未選取任何格子：搜尋整個畫面。");
  EXPECT_EQ(d->sensitivitySlider().value(), 5);
  EXPECT_EQ(d->minAreaBox().value(), 2);
  EXPECT_FALSE(d->playButton().isEnabled());
  EXPECT_FALSE(d->cancelButton().isEnabled());

  // A range that starts between recordings opens on the first picture inside it; one with
  // no picture at all says so.
  MotionSearchContext gap = context();
  gap.fromMs = ms("2024-05-01 10:00:09");
  auto g = dialog(gap);
  ASSERT_TRUE(g->rangePlace().has_value());
  EXPECT_EQ(g->rangePlace()->path, scenes().b);
  EXPECT_EQ(g->rangePlace()->frameMs, ms("2024-05-01 10:00:10"));
  MotionSearchContext none = context();
  none.recordings = {
      {"/nonexistent/x01.avi", ms("2024-05-01 10:00:00"), ms("2024-05-01 10:00:08")}};
  auto n = dialog(none);
  EXPECT_FALSE(n->rangePlace().has_value());
  EXPECT_TRUE(n->regionView().picture().isNull());
  EXPECT_EQ(qstr(n->pictureLabel().text()), "沒有可顯示的畫面");
}

// Left drags set the cells they pass, right drags clear them; the query's region is the set
// cells' union, none set is the whole picture.
TEST_F(MotionSearchUiTest, PaintingCellsSetsTheRegion) {
  auto d = dialog(context());
  CMotionRegionView& view = d->regionView();
  drag(view, Qt::LeftButton, 1, 2, 4, 2);
  drag(view, Qt::LeftButton, 4, 3, 4, 3);
  drag(view, Qt::RightButton, 2, 2, 3, 2);
  std::vector<int> set;
  for (int i = 0; i < static_cast<int>(view.cells().size()); ++i) {
    if (view.cells()[static_cast<std::size_t>(i)]) set.push_back(i);
  }
  EXPECT_EQ(set, (std::vector<int>{2 * kColumns + 1, 2 * kColumns + 4, 3 * kColumns + 4}));
  EXPECT_EQ(qstr(d->regionLabel().text()), "已選取 3 格（共 192 格）。");

  const motion::Query q = d->query();
  ASSERT_EQ(q.region.rects.size(), 3u);
  EXPECT_DOUBLE_EQ(q.region.rects[0].x, 1.0 / 16);
  EXPECT_DOUBLE_EQ(q.region.rects[0].y, 2.0 / 12);
  EXPECT_DOUBLE_EQ(q.region.rects[0].w, 1.0 / 16);
  EXPECT_DOUBLE_EQ(q.region.rects[2].y, 3.0 / 12);

  // Outside the picture nothing is painted (the picture fills the view's width: 4:3 in 4:3).
  EXPECT_EQ(view.cellAt(QPoint(-1, 5)), -1);
  EXPECT_EQ(view.cellAt(view.cellRect(15, 11).bottomRight()), 11 * kColumns + 15);

  QTest::mouseClick(&d->clearButton(), Qt::LeftButton);
  EXPECT_EQ(view.setCount(), 0);
  EXPECT_TRUE(d->query().region.rects.empty());
  EXPECT_EQ(qstr(d->regionLabel().text()), "未選取任何格子：搜尋整個畫面。");
}

// Span playback starts 2 s before the span's begin at the picture shown then; where nothing
// was recorded then, at the first picture of the span's recording.
TEST_F(MotionSearchUiTest, PlayRequestStartsTwoSecondsBeforeTheSpan) {
  const Scenes& s = scenes();
  // In reverse order: the request lists them by begin.
  const std::vector<motion::Recording> recordings = {
      {s.b, ms("2024-05-01 10:00:10"), ms("2024-05-01 10:00:18")},
      {s.a, ms("2024-05-01 10:00:00"), ms("2024-05-01 10:00:08")}};
  struct Case {
    const char* what;
    std::int64_t spanBegin;
    std::string path;  // empty: no request
    std::int64_t frame;
    std::size_t recordingsFrom;  // how many recordings the request lists
  } cases[] = {
      {"inside the first recording", ms("2024-05-01 10:00:05"), s.a, 30, 2},
      {"between pictures: the one shown then", ms("2024-05-01 10:00:05", 250), s.a, 32, 2},
      {"too near the first recording's begin", ms("2024-05-01 10:00:01"), s.a, 0, 2},
      {"after a gap: the span's recording from its start", ms("2024-05-01 10:00:11"), s.b, 0, 1},
      {"inside the second recording", ms("2024-05-01 10:00:12", 350), s.b, 3, 1},
      {"in no recording", ms("2024-05-01 10:00:20"), "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    motion::Span span;
    span.beginMs = c.spanBegin;
    span.endMs = c.spanBegin + 1500;
    const std::optional<MotionPlayRequest> r = motionPlayRequest(4, recordings, span);
    if (c.path.empty()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->camera, 4);
    EXPECT_EQ(r->start.path, c.path);
    EXPECT_EQ(r->start.frame, c.frame);
    ASSERT_EQ(r->recordings.size(), c.recordingsFrom);
    EXPECT_EQ(r->recordings.front().path, c.path);
    EXPECT_EQ(r->span.beginMs, c.spanBegin);
  }
}

// The whole hand-over: the row's camera, its recordings and the searched range go to the
// motion search, with the cache beside the index; Play ends both dialogs and hands the span
// to the advanced search's owner.
TEST_F(MotionSearchUiTest, CameraRowOpensItsMotionSearchAndPlaysASpan) {
  std::vector<std::pair<motion::Query, std::string>> asked;
  motion::Span found;
  found.beginMs = ms("2024-05-01 10:00:13");
  found.endMs = ms("2024-05-01 10:00:15");
  found.peakMs = ms("2024-05-01 10:00:14");
  found.peakStrength = 0.42;
  found.path = scenes().b;
  found.peakFrame = 40;
  std::vector<MotionPlayRequest> played;
  AdvancedSearchContext context;
  context.motionSearch = [&](const motion::Query& q, const std::string& cache,
                             const motion::Hooks&) {
    asked.emplace_back(q, cache);
    return motion::Result{motion::Status::kDone, {}, {found}, {}, 2, 0};
  };
  context.playMotion = [&](const MotionPlayRequest& r) { played.push_back(r); };
  auto d = advancedSearch(std::move(context));
  CListCtrlEx& cameras = d->cameraList();

  const QPoint row1 = cameras.visualItemRect(cameras.topLevelItem(1)).center();
  withMenu(cameras, QPoint(row1.x(), cameras.viewport()->height() - 3), [](QMenu& menu) {
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(qstr(menu.actions()[0]->text()), "匯出...");
    EXPECT_EQ(qstr(menu.actions()[1]->text()), "移動搜尋...");
    EXPECT_FALSE(menu.actions()[1]->isEnabled()) << "below the rows";
  });
  withMenu(cameras, row1, [](QMenu& menu) { EXPECT_TRUE(menu.actions()[1]->isEnabled()); });
  EXPECT_EQ(d->menuChannel(), 2);
  withMenu(cameras, cameras.visualItemRect(cameras.topLevelItem(0)).center(), [](QMenu&) {});
  ASSERT_EQ(d->menuChannel(), 1);

  bool seen = false;
  whenMotionDialog([&](CMotionSearchDlg& dialog) {
    CMotionSearchDlg* m = &dialog;
    seen = true;
    EXPECT_EQ(qstr(m->windowTitle()), "移動搜尋 - 攝影機 1");
    EXPECT_EQ(m->regionView().picture(), motionPicture(scenes().a, 0));
    drag(m->regionView(), Qt::LeftButton, 0, 9, 1, 9);
    m->sensitivitySlider().setValue(7);
    m->minAreaBox().setValue(5);
    searchAndWait(*m);
    EXPECT_EQ(m->resultList().GetItemCount(), 1);
    EXPECT_EQ(qstr(m->resultList().GetItemText(0, 0)), "2024-05-01 10:00:13.000");
    EXPECT_EQ(qstr(m->resultList().GetItemText(0, 1)), "10:00:15.000");
    EXPECT_EQ(qstr(m->resultList().GetItemText(0, 2)), "2.0 秒");
    EXPECT_EQ(qstr(m->resultList().GetItemText(0, 3)), "42%");
    EXPECT_EQ(qstr(m->statusLabel().text()), "找到 1 段移動。");
    doubleClick(m->resultList().viewport(),
                m->resultList().visualItemRect(m->resultList().topLevelItem(0)).center());
    if (m->isVisible()) m->reject();  // the double click did not play: end the test
  });
  d->motionAction()->trigger();
  ASSERT_TRUE(seen);

  ASSERT_EQ(asked.size(), 1u);
  const motion::Query& q = asked[0].first;
  EXPECT_EQ(asked[0].second, index() + ".motion.sqlite");
  ASSERT_EQ(q.recordings.size(), 2u) << "camera 1's recordings only";
  EXPECT_EQ(q.recordings[0].path, scenes().a);
  EXPECT_EQ(q.recordings[0].beginMs, ms("2024-05-01 10:00:00"));
  EXPECT_EQ(q.recordings[0].endMs, ms("2024-05-01 10:00:08"));
  EXPECT_EQ(q.recordings[1].path, scenes().b);
  EXPECT_EQ(q.fromMs, ms("2024-05-01 10:00:00"));
  EXPECT_EQ(q.toMs, ms("2024-05-01 10:59:59", 999));
  EXPECT_EQ(q.region.rects.size(), 2u);
  EXPECT_EQ(q.sensitivity, 7);
  EXPECT_DOUBLE_EQ(q.minArea, 0.05);

  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].camera, 1);
  EXPECT_EQ(played[0].start.path, scenes().b);
  EXPECT_EQ(played[0].start.frameMs, ms("2024-05-01 10:00:11"));
  EXPECT_EQ(played[0].start.frame, 10);
  EXPECT_EQ(played[0].span.beginMs, found.beginMs);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->result(), CAdvancedSearchDlg::kMotionPlayed);
  EXPECT_TRUE(boxes_.empty());
}

// The real scanner: the figure is found where it walks and not in the sky; a chosen span shows
// its peak picture, and Play hands it on.
TEST_F(MotionSearchUiTest, SearchFindsTheFigureOnlyWhereItWalks) {
  if (scannerMissing()) GTEST_SKIP() << "the scanner is not built yet";
  const auto whole = [](CMotionRegionView&) {};
  struct Case {
    const char* what;
    std::function<void(CMotionRegionView&)> paint;
    int minAreaPercent;
    std::size_t spans;
  } cases[] = {
      {"the walkway", paintWalkway, 2, 2},
      // The figure covers 1.5 % of the picture.
      {"the whole picture, 2 %", whole, 2, 0},
      {"the whole picture, 1 %", whole, 1, 2},
      {"the sky", [](CMotionRegionView& v) { drag(v, Qt::LeftButton, 0, 0, 15, 1); }, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MotionPlayRequest> played;
    MotionSearchContext ctx = context();
    ctx.toMs = ms("2024-05-01 10:00:20");  // a short range, so the strip's marks stand apart
    ctx.play = [&](const MotionPlayRequest& r) { played.push_back(r); };
    auto d = dialog(ctx);
    c.paint(d->regionView());
    d->minAreaBox().setValue(c.minAreaPercent);
    searchAndWait(*d);
    ASSERT_EQ(d->searchResult().status, motion::Status::kDone) << d->searchResult().message;
    ASSERT_EQ(d->searchResult().spans.size(), c.spans);
    EXPECT_EQ(d->resultList().GetItemCount(), static_cast<int>(c.spans));
    EXPECT_EQ(d->strip().spanCount(), static_cast<int>(c.spans));
    EXPECT_EQ(d->progressBar().value(), d->progressBar().maximum());
    if (c.spans == 0) {
      // The cases share the index's cache: after the first, the status names it too.
      EXPECT_TRUE(qstr(d->statusLabel().text()).starts_with("搜尋範圍內沒有符合條件的移動。"))
          << qstr(d->statusLabel().text());
      continue;
    }
    // The figure is there from 3 s to 5 s of each recording.
    const std::int64_t starts[] = {ms("2024-05-01 10:00:03"), ms("2024-05-01 10:00:13")};
    for (std::size_t i = 0; i < c.spans; ++i) {
      const motion::Span& s = d->searchResult().spans[i];
      EXPECT_NEAR(static_cast<double>(s.beginMs), static_cast<double>(starts[i]), 300.0) << i;
      EXPECT_NEAR(static_cast<double>(s.endMs), static_cast<double>(starts[i] + 2000), 300.0) << i;
    }

    // A click on the strip's second mark chooses it: its peak picture shows.
    QTest::mouseClick(&d->strip(), Qt::LeftButton, Qt::NoModifier, d->strip().markRect(1).center());
    ASSERT_EQ(d->chosenSpan(), 1);
    const motion::Span& s = d->searchResult().spans[1];
    EXPECT_EQ(d->regionView().picture(), motionPicture(s.path, s.peakFrame));
    EXPECT_TRUE(
        qstr(d->pictureLabel().text()).starts_with("最大變動畫面：" + motion::timeText(s.peakMs)));
    ASSERT_TRUE(d->playButton().isEnabled());
    QTest::mouseClick(&d->playButton(), Qt::LeftButton);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].start.path, scenes().b);
    EXPECT_EQ(played[0].start.frameMs,
              s.beginMs - 2000 - (s.beginMs - 2000 - ms("2024-05-01 10:00:10")) % 100);
    EXPECT_EQ(d->result(), QDialog::Accepted);
  }
}

// Cancel stops the running search and the dialog stays; the close box during a search waits
// for it to stop, then closes.
TEST_F(MotionSearchUiTest, CancelEndsASearch) {
  if (scannerMissing()) GTEST_SKIP() << "the scanner is not built yet";
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Cancel");
    gate_ = std::make_unique<dialogtest::Gate>();
    MotionSearchContext ctx = context();
    ctx.run = heldAtFirstReport(*gate_);
    auto d = dialog(ctx);
    QTest::mouseClick(&d->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return gate_->reached(); }));
    EXPECT_TRUE(d->searching());
    EXPECT_TRUE(d->cancelButton().isEnabled());
    EXPECT_FALSE(d->searchButton().isEnabled());
    EXPECT_FALSE(d->regionView().isEnabled()) << "the region stays as searched";
    if (closeBox) {
      d->reject();
    } else {
      QTest::mouseClick(&d->cancelButton(), Qt::LeftButton);
    }
    EXPECT_FALSE(d->cancelButton().isEnabled());
    EXPECT_EQ(qstr(d->statusLabel().text()), "正在取消...");
    QTest::qWait(30);
    EXPECT_TRUE(d->isVisible()) << "still waiting for the worker";
    gate_->open();
    ASSERT_TRUE(testsupport::waitFor([&] { return !d->searching(); }));
    EXPECT_EQ(d->searchResult().status, motion::Status::kCancelled);
    EXPECT_EQ(d->isVisible(), !closeBox);
    if (!closeBox) {
      EXPECT_EQ(qstr(d->statusLabel().text()), "已取消搜尋。");
      EXPECT_TRUE(d->searchButton().isEnabled());
      EXPECT_TRUE(d->regionView().isEnabled());
    }
  }
}

TEST_F(MotionSearchUiTest, ScreenshotOfTheMenuOnACameraRow) {
  if (!testsupport::screenshotsWanted()) GTEST_SKIP() << "NORVIK_SCREENSHOTS is not set";
  auto d = advancedSearch({});
  CListCtrlEx& cameras = d->cameraList();
  const QPoint onRow = cameras.visualItemRect(cameras.topLevelItem(0)).center();
  withMenu(cameras, onRow, [&](QMenu& menu) {
    menu.setActiveAction(menu.actions()[1]);
    QTest::qWait(200);
    dialogtest::saveWithMenu(*d, menu, QStringLiteral("motion-menu.png"));
  });
}

TEST_F(MotionSearchUiTest, ScreenshotOfARegionAndItsSpans) {
  if (!testsupport::screenshotsWanted()) GTEST_SKIP() << "NORVIK_SCREENSHOTS is not set";
  if (scannerMissing()) GTEST_SKIP() << "the scanner is not built yet";
  MotionSearchContext ctx = context();
  ctx.toMs = ms("2024-05-01 10:00:20");  // a short range, so the strip's marks stand apart
  auto d = dialog(ctx);
  paintWalkway(d->regionView());
  testsupport::saveScreenshot(*d, QStringLiteral("motion-region.png"));
  searchAndWait(*d);
  ASSERT_GE(d->resultList().GetItemCount(), 1);
  d->resultList().SetItemSelected(0, true);
  testsupport::saveScreenshot(*d, QStringLiteral("motion-results.png"));
}

}  // namespace

int main(int argc, char** argv) {
  return testsupport::runWidgetTests(argc, argv);
}
