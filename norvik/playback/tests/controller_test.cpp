// The viewer end to end: the application started on a temporary program folder with the
// default skin and a real index, every command through real clicks on the main window, the
// dialogs driven while they run modally, and the real engine playing real clips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "norvik/app/playback_app.h"
#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/event_list_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/dialogs/motion_search_dlg.h"
#include "norvik/imaging/image_process_dlg.h"
#include "norvik/playback/main_play.h"
#include "norvik/playback/play_controller.h"
#include "norvik/playback/play_state.h"
#include "norvik/search/tests/index_test_support.h"
#include "platform/caltime.h"
#include "tamblo.h"
#include "tests/qt_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace norvik;

using testsupport::waitFor;

// Acts on the dialog of type D once it runs modally (the click that opens it does not return
// before the dialog ends).
template <typename D>
void whenModal(std::function<void(D&)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    act(*dialog);
  });
  timer->start(10);
}

std::string makeClip(const fs::path& folder, const std::string& name, int frames) {
  const fs::path path = folder / (name + ".avi");
  char command[512];
  std::snprintf(command, sizeof command,
                "%s -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v %d -c:v mjpeg "
                "-q:v 8 '%s'",
                CONTROLLER_TEST_FFMPEG, frames, path.c_str());
  EXPECT_EQ(std::system(command), 0);
  return path.string();
}

platform::CalendarTime at(int h, int m, int s) { return {2024, 6, 10, h, m, s}; }
std::string text(const platform::CalendarTime& t) { return t.format("%Y-%m-%d %H:%M:%S"); }

// The program folder: the default skin of the build, a Norvik.ini naming the test's index.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = folder_.path().toStdString();
    const fs::path built(CONTROLLER_TEST_APP_DIR);
    fs::copy_file(built / "Norvikskin.ini", dir / "Norvikskin.ini");
    fs::create_directories(dir / "skin");
    for (const auto& entry : fs::directory_iterator(built / "skin")) {
      fs::copy_file(entry.path(), dir / "skin" / entry.path().filename());
    }
    thousand_ = makeClip(dir, "thousand", 1000);  // 40 s at 25 fps
    shortClip_ = makeClip(dir, "short", 50);      // 2 s
  }
  void TearDown() override {
    TmbEnd();
    app_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Rows of the index and the files they name (copies of a clip, named by camera).
  void start(const std::vector<norvik::testing::CsvRow>& rows) {
    const fs::path dir = folder_.path().toStdString();
    norvik::testing::writeSqliteIndex((dir / "Karov.db").string(), rows);
    std::ofstream(dir / "Norvik.ini") << "[playdb]\npath=" << (dir / "Karov.db").string() << "\n";
    app_ = std::make_unique<CPlaybackApp>((dir / "Norvik").string());
    ASSERT_EQ(app_->initInstance(), InitResult::kRunning);
    app_->setCameraMask(0xFFFF);
    main_ = app_->mainPlay();
    ASSERT_NE(main_, nullptr);
    playback() = PlaybackShared{};
    playback().flyRatio = 1.02f;
  }

  norvik::testing::CsvRow row(const std::string& clip, int camera, const platform::CalendarTime& b,
                              int seconds) {
    // Named as the recorder names them: the channel is the two digits before ".avi".
    char name[64];
    std::snprintf(name, sizeof name, "%02d%02d%02d%02d.avi", b.hour, b.minute, b.second, camera);
    const fs::path copy = fs::path(folder_.path().toStdString()) / name;
    fs::copy_file(clip, copy, fs::copy_options::overwrite_existing);
    platform::CalendarTime e = platform::CalendarTime::fromSerial(b.serial() + seconds);
    return {copy.string(), text(b), text(e), camera, 0};
  }

  void click(int id) {
    CBmpButton& b = main_->button(id);
    QTest::mouseMove(&b, QPoint(4, 4));
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(4, 4));
  }

  // Presses and releases the slider's thumb where it stands.
  void releaseThumb() {
    CGlyphSlider& slider = main_->slider();
    const QPoint thumb = slider.ThumbRect().center();
    QTest::mousePress(&slider, Qt::LeftButton, {}, thumb);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, thumb);
  }

  std::int64_t frame() {
    SYSTEMTIME t{};
    return TmbGetPBFrame(&t);
  }

  // The single-file set-up through the event list: search the day, play the first row.
  void eventListSetUp() {
    main_->controller()->eventList().setClock([] { return QDateTime(QDate(2024, 6, 10), QTime(23, 0)); });
    whenModal<CEventListDlg>([](CEventListDlg& dialog) {
      qobject_cast<QTimeEdit*>(dialog.control(CEventListDlg::kIdBeginTime))->setTime(QTime(9, 0));
      qobject_cast<QTimeEdit*>(dialog.control(CEventListDlg::kIdEndTime))->setTime(QTime(11, 0));
      qobject_cast<QCheckBox*>(dialog.control(CEventListDlg::kIdContinuous))->setChecked(true);
      qobject_cast<QCheckBox*>(dialog.control(CEventListDlg::kIdCamera1))->setChecked(true);
      dialog.OnSearch();
      EXPECT_GT(dialog.list()->GetItemCount(), 0) << dialog.lastQuery();
      if (dialog.list()->GetItemCount() > 0) dialog.list()->SetItemSelected(0, true);
      dialog.OnPlay();
      if (dialog.isVisible()) dialog.reject();
    });
    click(kIdEventList);
  }

  // The advanced search of 10:00-11:00 with the first `cameras` rows ticked.
  void advancedSetUp(int cameras) {
    whenModal<CAdvancedSearchDlg>([cameras](CAdvancedSearchDlg& dialog) {
      dialog.beginDatePicker().setDate(QDate(2024, 6, 10));
      dialog.beginHourPicker().setTime(QTime(10, 0));
      dialog.endDatePicker().setDate(QDate(2024, 6, 10));
      dialog.endHourPicker().setTime(QTime(11, 0));
      dialog.onSearch();
      // Ticks by clicks on the boxes, as the operator does.
      CListCtrlEx& list = dialog.cameraList();
      for (int r = 0; r < list.GetItemCount(); ++r) {
        if (list.GetCheck(r) == (r < cameras)) continue;
        const QRect box = list.visualItemRect(list.topLevelItem(r));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(box.left() + 8, box.center().y()));
      }
      dialog.onPlay();
      if (dialog.isVisible()) dialog.reject();
    });
    click(kIdSearch);
  }

  std::vector<QRect> views() const {
    std::vector<QRect> rects;
    QWidget* engine = main_->findChild<QWidget*>(QStringLiteral(TAMBLO_ENGINE_CLASS));
    if (engine == nullptr) return rects;
    for (QWidget* view : engine->findChildren<QWidget*>(QStringLiteral(TAMBLO_VIEW_NAME),
                                                        Qt::FindDirectChildrenOnly)) {
      if (view->isVisible()) rects.push_back(view->geometry());
    }
    return rects;
  }

  QTemporaryDir folder_;
  std::string thousand_;
  std::string shortClip_;
  std::unique_ptr<CPlaybackApp> app_;
  CMainPlay* main_ = nullptr;
};

TEST_F(ControllerTest, SingleFilePlaybackThroughTheEventList) {
  start({row(thousand_, 1, at(10, 0, 0), 40)});
  eventListSetUp();
  EXPECT_EQ(playback().playMode, 1);
  EXPECT_EQ(main_->total, 1000);
  EXPECT_EQ(main_->button(kIdPlay).GetState(), 0) << "Stopped: Play usable";
  EXPECT_EQ(main_->button(kIdImageProcess).GetState(), 0);
  EXPECT_EQ(main_->label(kLabelSpeedText).GetText(), QStringLiteral("x1"));
  ASSERT_EQ(views().size(), 1u);
  EXPECT_EQ(views()[0], QRect(264, 180, 352, 240)) << "the single view of the default layout";

  // The slider's range is 0..1019: its right end flies to frame 999, its left end to 0.
  click(kIdPlay);
  click(kIdPause);
  ASSERT_TRUE(playback().paused);
  CGlyphSlider& slider = main_->slider();
  slider.SetPos(1019);
  EXPECT_EQ(slider.GetPos(), 1019);
  slider.SetPos(1020);
  EXPECT_EQ(slider.GetPos(), 1019) << "1020 lies outside the range";
  releaseThumb();
  EXPECT_EQ(frame(), 999);
  slider.SetPos(0);
  releaseThumb();
  EXPECT_EQ(frame(), 0);

  // Image processing while paused: the dialog gets the picture; the same picture stays.
  click(kIdNext);
  const std::int64_t before = frame();
  bool hadPicture = false;
  whenModal<CImageProcessDlg>([&](CImageProcessDlg& dialog) {
    hadPicture = dialog.frameError().empty();
    dialog.reject();
  });
  click(kIdImageProcess);
  EXPECT_TRUE(hadPicture);
  EXPECT_EQ(frame(), before);

  // Stop while paused toggles the engine out of pause.
  click(kIdStop);
  EXPECT_FALSE(playback().paused);
  EXPECT_EQ(main_->button(kIdPlay).GetState(), 0);

  // Last then Stop: the engine is only prepared again, not stopped.
  click(kIdPlay);
  click(kIdPause);
  click(kIdLast);
  EXPECT_TRUE(main_->controller()->atLast());
  EXPECT_EQ(frame(), 999);
  click(kIdStop);
  EXPECT_EQ(frame(), 999) << "no stop after Last";
  EXPECT_FALSE(main_->controller()->atLast());
}

TEST_F(ControllerTest, TheCameraCountChoosesTheLayout) {
  std::vector<norvik::testing::CsvRow> rows;
  for (int camera = 1; camera <= 10; ++camera) rows.push_back(row(shortClip_, camera, at(10, 0, 0), 2));
  start(rows);
  struct Case {
    int cameras;
    int panes;
    QSize cell;
  } cases[] = {{3, 4, {437, 297}}, {10, 16, {217, 147}}, {1, 1, {352, 240}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameras);
    advancedSetUp(c.cameras);
    EXPECT_EQ(playback().playMode, c.panes);
    const std::vector<QRect> rects = views();
    ASSERT_EQ(static_cast<int>(rects.size()), c.cameras);
    for (const QRect& r : rects) EXPECT_EQ(r.size(), c.cell);
    EXPECT_EQ(main_->button(kIdPlay).GetState(), 0);
    EXPECT_EQ(main_->button(kIdExit).GetState(), 0) << "Exit usable again";
  }
}

// One multi-channel session: four cameras played to the end, then played again.
TEST_F(ControllerTest, MultiChannelSessionPlaysToTheEndAndAgain) {
  std::vector<norvik::testing::CsvRow> rows;
  for (int camera = 1; camera <= 4; ++camera) rows.push_back(row(shortClip_, camera, at(10, 0, 0), 2));
  start(rows);
  advancedSetUp(4);
  ASSERT_EQ(playback().playMode, 4);
  ASSERT_EQ(views().size(), 4u);
  click(kIdPlay);
  EXPECT_EQ(main_->button(kIdStop).GetState(), 0);
  EXPECT_FALSE(main_->slider().isEnabled()) << "no slider input while multi-channel plays";
  // The recordings last 2 s: the end of playback comes back to the Stopped states.
  ASSERT_TRUE(waitFor([&] { return main_->button(kIdPlay).GetState() == 0; }));
  EXPECT_EQ(main_->slider().GetPos(), 0);
  EXPECT_EQ(main_->label(kLabelStatus).GetText(), QString());
  click(kIdPlay);
  EXPECT_EQ(main_->button(kIdPlay).GetState(), 3) << "the same range plays again";
  SYSTEMTIME now{};
  ASSERT_TRUE(waitFor([&] {
    TmbGetPBTime(&now);
    return now.wYear == 2024;
  }));
  click(kIdStop);
}

// A span of the motion search plays in the single view from 2 s before its begin: the
// advanced search's camera row, the motion search dialog (the real scanner) and its Play.
TEST_F(ControllerTest, MotionSearchSpanPlaysFromTwoSecondsBefore) {
  {
    const motion::Result probe = motion::search(motion::Query{}, {});
    if (probe.status == motion::Status::kFailed && probe.message == "not built yet") {
      GTEST_SKIP() << "the scanner is not built yet";
    }
  }
  // 8 s at 10 pictures a second, still but for a square crossing it from 3 s to 5 s.
  const fs::path scene = fs::path(folder_.path().toStdString()) / "scene.avi";
  const std::string command =
      std::string(CONTROLLER_TEST_FFMPEG) +
      " -v error -y -f lavfi -i color=c=0x405060:s=160x120:r=10:d=8 -f lavfi -i "
      "color=c=white:s=24x24:r=10:d=8 -filter_complex "
      "\"[0][1]overlay=x='20+40*(t-3)':y=60:enable='between(t,3,5)'\" -c:v mjpeg -q:v 4 '" +
      scene.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  start({row(scene.string(), 3, at(10, 0, 0), 8)});

  motion::Span span;
  whenModal<CAdvancedSearchDlg>([&span](CAdvancedSearchDlg& dialog) {
    dialog.beginDatePicker().setDate(QDate(2024, 6, 10));
    dialog.beginHourPicker().setTime(QTime(10, 0));
    dialog.endDatePicker().setDate(QDate(2024, 6, 10));
    dialog.endHourPicker().setTime(QTime(10, 0));
    dialog.onSearch();
    CListCtrlEx& list = dialog.cameraList();
    ASSERT_EQ(list.GetItemCount(), 1);
    whenModal<CMotionSearchDlg>([&span](CMotionSearchDlg& motion) {
      QTest::mouseClick(&motion.searchButton(), Qt::LeftButton);
      ASSERT_TRUE(waitFor([&] { return !motion.searching(); }, 3min));
      ASSERT_EQ(motion.searchResult().spans.size(), 1u) << motion.searchResult().message;
      span = motion.searchResult().spans[0];
      motion.resultList().SetItemSelected(0, true);
      QTest::mouseClick(&motion.playButton(), Qt::LeftButton);
    });
    // The menu of the row, then its item, as the operator chooses them.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, &dialog] {
      if (QApplication::activePopupWidget() == nullptr) return;
      timer->stop();
      timer->deleteLater();
      QApplication::activePopupWidget()->close();
      dialog.motionAction()->trigger();
    });
    timer->start(10);
    emit list.customContextMenuRequested(list.visualItemRect(list.topLevelItem(0)).center());
    if (dialog.isVisible()) dialog.reject();
  });
  click(kIdSearch);

  ASSERT_GT(span.endMs, 0) << "no span was played";
  EXPECT_EQ(playback().playMode, 1);
  ASSERT_EQ(views().size(), 1u);
  EXPECT_EQ(views()[0], QRect(264, 180, 352, 240));
  EXPECT_EQ(main_->total, 80);
  EXPECT_EQ(main_->button(kIdPlay).GetState(), 3) << "playing";
  // The square comes at 10:00:03; playback began at 10:00:01 (frame 10) and runs on.
  const std::int64_t startFrame = (span.beginMs - 2000 - at(10, 0, 0).serial() * 1000) / 100;
  EXPECT_NEAR(static_cast<double>(startFrame), 10.0, 3.0);
  const std::int64_t now = frame();
  EXPECT_GE(now, startFrame);
  EXPECT_LT(now, startFrame + 20) << "from the start picture, not from the file's begin";
  click(kIdStop);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWidgetTests(argc, argv); }
