// The advanced search's hand-over to the real playback engine: the chosen cameras opened in
// the view layout of their count, the range clipped to their recordings, the main window's
// total and slider range; and the view layout tables themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <cctype>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/dialogs/motion_search_dlg.h"
#include "norvik/playback/main_play.h"
#include "norvik/playback/play_controller.h"
#include "norvik/playback/play_state.h"
#include "norvik/playback/view_layout.h"
#include "norvik/search/recording_index.h"
#include "norvik/search/tests/index_test_support.h"
#include "norvik/settings/settings.h"
#include "platform/message_box.h"
#include "tamblo.h"
#include "tests/qt_test_support.h"
#include "tests/support/temp_dir.h"

namespace norvik {
namespace {

namespace fs = std::filesystem;
using testing::CsvRow;

// ---- View layout ----

TEST(ViewLayoutTest, DefaultDisplayGivesTheStatedRectangles) {
  // 880 by 600 is the display area of the default skin. The expected rectangles follow a 2-pixel
  // margin and 2-pixel gaps: the four-pane width is (880 - 6) / 2 = 437 with a step of 439, the
  // nine-pane width is (880 - 8) / 3 = 290, the sixteen-pane width is (880 - 10) / 4 = 217, and
  // the 352 by 240 single view is centred at ((880 - 352) / 2, (600 - 240) / 2) = (264, 180).
  const ViewLayoutTable t = computeViewLayout(880, 600);
  // RECT keeps right and bottom as edges, so the helper compares them with left + width and top +
  // height.
  auto same = [](const RECT& r, int l, int tp, int w, int h) {
    return r.left == l && r.top == tp && r.right == l + w && r.bottom == tp + h;
  };
  EXPECT_TRUE(same(t.single, 264, 180, 352, 240));
  EXPECT_TRUE(same(t.four[0], 2, 2, 437, 297));
  EXPECT_TRUE(same(t.four[3], 2 + 439, 2 + 299, 437, 297));
  EXPECT_TRUE(same(t.nine[5], 2 + 2 * 292, 2 + 199, 290, 197));
  EXPECT_TRUE(same(t.sixteen[15], 2 + 3 * 219, 2 + 3 * 149, 217, 147));
  struct Case {
    int count;
    std::size_t size;
    int panes;
  } cases[] = {{1, 16, 1}, {2, 4, 4}, {4, 4, 4}, {5, 9, 9}, {9, 9, 9}, {10, 16, 16}, {16, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(t.forCount(c.count).size(), c.size);
    EXPECT_EQ(paneCountFor(c.count), c.panes);
  }
  // Odd sizes truncate: (101 - 6) / 2 = 47.
  const ViewLayoutTable odd = computeViewLayout(101, 51);
  EXPECT_EQ(odd.four[1].left, 2 + 49);
  EXPECT_EQ(odd.four[1].right - odd.four[1].left, 47);
  // When the area is narrower than the single view, the centred left edge is negative: (101 - 352)
  // / 2 truncates toward zero to -125.
  EXPECT_EQ(odd.single.left, (101 - 352) / 2);
}

// ---- Hand-over to the engine ----

// A recording index row of a test, with the file it names.
struct FileRow {
  // A path relative to the working folder; makeIndex copies the clip there.
  std::string name;
  std::string begin;
  std::string end;
  int camid;
  int type;
};

// The text must parse as a calendar time, because the parse result is used without a check.
CalendarTime at(const std::string& text) { return *CalendarTime::parse(text); }

// A main playback window over a panel with a position slider (the slider keeps its range in
// thumb pixels), and the advanced search handing the cameras it chose to that window.
class AdvancedPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The search memory, the search's shared state and the playback values are process-wide, so
    // each test starts from their defaults.
    advancedSearchMemory() = {};
    advancedSearchShared() = {};
    playback() = PlaybackShared{};
    std::ofstream(appDir_.file("Norvikskin.ini"))
        << "[Main]\npanel=panel.bmp\n[Control]\nfly=fly.bmp\nflythumb=thumb.bmp\nfly_x=15\nfly_y=685\n";
    const auto bitmap = [this](const char* name, int w, int h) {
      QImage image(w, h, QImage::Format_RGB32);
      image.fill(Qt::darkGray);
      ASSERT_TRUE(image.save(QString::fromStdString(appDir_.file(name)), "BMP"));
    };
    bitmap("panel.bmp", 1024, 768);
    bitmap("fly.bmp", 880, 20);
    bitmap("thumb.bmp", 4 * 12, 20);
    // The skin file is read from the folder of the program path derived here, which is why the ini
    // and bitmaps are written into appDir_ first.
    const AppPaths paths = deriveAppPaths(appDir_.file("Norvik"));
    const SkinSettings skin = SkinSettings::read(paths);
    frame_ = std::make_unique<QWidget>();
    frame_->setFixedSize(1024, 768);
    const QPixmap panel =
        QPixmap::fromImage(QImage(QString::fromStdString(appDir_.file("panel.bmp")), "BMP"));
    // Create gives the window frame_ as its parent, and TearDown frees it through frame_.reset().
    mainPlay_ = new CMainPlay;
    ASSERT_TRUE(mainPlay_->Create(frame_.get(), panel, QRect(0, 0, 1024, 768), skin, paths));
    frame_->show();
    // Box texts are collected instead of shown, so a test can assert that no error box appeared.
    platform::setMessageBoxObserver([this](const platform::MessageBoxInfo& info) {
      boxes_.push_back(info.text);
      return true;
    });
  }
  void TearDown() override {
    platform::setMessageBoxObserver(nullptr);
    // The engine's views are children of the main window, so the engine is ended while that window
    // still exists; the dialog and then the frame follow.
    TmbEnd();
    dlg_.reset();
    frame_.reset();
    // Flushes objects queued with deleteLater so none outlive the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // An SQLite index of `rows` in the working folder; each file a copy of `clip`.
  void makeIndex(const std::vector<FileRow>& rows, const std::string& clip) {
    std::vector<CsvRow> csv;
    for (const FileRow& r : rows) {
      csv.push_back(CsvRow{r.name, r.begin, r.end, r.camid, r.type});
      // For the names from clipAt this creates the rec folder; overwrite_existing lets later cases
      // reuse names.
      fs::create_directories(fs::path(r.name).parent_path());
      fs::copy_file(clip, r.name, fs::copy_options::overwrite_existing);
    }
    const std::string path = (work_.path() / "index.db").string();
    testing::writeSqliteIndex(path, csv);
    // open returns an error only on failure, so an empty optional means the index is ready.
    ASSERT_FALSE(index_.open(path).has_value());
  }

  // The dialog as the controller opens it: every camera there, Play's choice handed to the
  // main window.
  CAdvancedSearchDlg& openDialog() {
    AdvancedSearchContext context;
    // With bit n - 1 standing for camera n, 0xFFFF offers cameras 1 to 16.
    context.cameraMask = 0xFFFF;
    context.startPlayback = [this](const CAdvancedSearchDlg& chosen,
                                   const ViewLayoutTable& layout) {
      // Stands in for the controller's own hand-over to startAdvancedPlayback, aimed at this
      // test's main window.
      startAdvancedPlayback(chosen, layout, *mainPlay_);
    };
    // Assigning the new dialog destroys any dialog left from an earlier case.
    dlg_ = std::make_unique<CAdvancedSearchDlg>(index_, std::move(context));
    dlg_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    return *dlg_;
  }

  void setRange(const CalendarTime& b, const CalendarTime& e) {
    dlg_->beginDatePicker().setDate(QDate(b.year, b.month, b.day));
    dlg_->beginHourPicker().setTime(QTime(b.hour, b.minute, b.second));
    dlg_->endDatePicker().setDate(QDate(e.year, e.month, e.day));
    dlg_->endHourPicker().setTime(QTime(e.hour, e.minute, e.second));
  }

  void search(const std::string& begin, const std::string& end) {
    setRange(at(begin), at(end));
    // A disabled button would ignore the click, and the test would go on with the previous
    // results.
    ASSERT_TRUE(dlg_->searchButton().isEnabled());
    QTest::mouseClick(&dlg_->searchButton(), Qt::LeftButton);
  }

  test::TempDir appDir_{"advanced_playback_test"};  // the program folder: skin and bitmaps
  testing::TempDir work_;  // the working folder: the index's paths are relative
  std::unique_ptr<QWidget> frame_;
  CMainPlay* mainPlay_ = nullptr;  // owned by frame_
  RecordingIndex index_;
  std::unique_ptr<CAdvancedSearchDlg> dlg_;
  std::vector<std::string> boxes_;
};

// A clip of 100 frames, made once for the run in a folder of its own.
std::string clip() {
  static const test::TempDir folder("advanced_playback_clip");
  // The lambda runs on the first call only; later calls reuse the same file. At 25 frames a
  // second, 100 frames last the 4 s that the test rows span (for example 10:20:00 to 10:20:04), at
  // the single view's size of 352 by 240.
  static const std::string path = [] {
    const std::string p = folder.file("clip.avi");
    char command[512];
    std::snprintf(command, sizeof command,
                  "%s -v error -y -f lavfi -i testsrc=size=352x240:rate=25 -frames:v 100 "
                  "-c:v mjpeg -q:v 5 '%s'",
                  ADVANCED_PLAYBACK_TEST_FFMPEG, p.c_str());
    // A failed ffmpeg run is reported, but the path is still returned.
    EXPECT_EQ(std::system(command), 0);
    return p;
  }();
  return path;
}

struct PlaybackCase {
  const char* what;
  std::vector<FileRow> files;
  std::vector<int> ticked;  // channels
  int panes;
  // The range that playback() is expected to hold after the hand-over.
  const char* start;  // the prepared range
  const char* end;
};

// A file named as the recorder names them: begin time, then the channel.
FileRow clipAt(int channel, const std::string& begin, const std::string& end) {
  std::string name = "rec/";
  // The digits of the begin time followed by the channel; for example, channel 2 at "2012-03-01
  // 09:59:58" gives "rec/2012030109595802.avi".
  for (char ch : begin) {
    if (std::isdigit(static_cast<unsigned char>(ch))) name += ch;
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02d.avi", channel);
  return FileRow{name + suffix, begin, end, channel, 0};
}

TEST_F(AdvancedPlaybackTest, StartPlaybackOpensTheChosenCamerasInTheirLayout) {
  std::vector<FileRow> ten;
  for (int n = 1; n <= 10; ++n) {
    char b[32], e[32];
    // Camera n records from 10:(10 + n):00 to 10:(10 + n):04. Cameras 1 to 10 therefore span
    // 10:11:00 to 10:20:04, and cameras 5 and 9 span 10:15:00 to 10:19:04.
    std::snprintf(b, sizeof b, "2012-03-01 10:%02d:00", 10 + n);
    std::snprintf(e, sizeof e, "2012-03-01 10:%02d:04", 10 + n);
    ten.push_back(clipAt(n, b, e));
  }
  const PlaybackCase cases[] = {
      {"three cameras, clipped to the range",
       {clipAt(2, "2012-03-01 09:59:58", "2012-03-01 10:00:02"),
        clipAt(2, "2012-03-01 10:20:00", "2012-03-01 10:20:04"),
        clipAt(5, "2012-03-01 10:30:00", "2012-03-01 10:30:04"),
        clipAt(7, "2012-03-01 10:30:00", "2012-03-01 10:30:04"),
        clipAt(9, "2012-03-01 10:59:58", "2012-03-01 11:00:02")},
       {2, 5, 9}, 4, "2012-03-01 10:00:00", "2012-03-01 10:59:59"},
      {"ten cameras, the recordings' extent", ten, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 16,
       "2012-03-01 10:11:00", "2012-03-01 10:20:04"},
      {"two of ten cameras", ten, {5, 9}, 4, "2012-03-01 10:15:00", "2012-03-01 10:19:04"},
      {"one camera, single view", {clipAt(3, "2012-03-01 10:20:00", "2012-03-01 10:20:04")}, {3}, 1,
       "2012-03-01 10:20:00", "2012-03-01 10:20:04"},
  };
  const ViewLayoutTable layout = computeViewLayout(880, 600);
  for (const PlaybackCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts afresh: the engine is ended, the files are removed, and the index is
    // rebuilt from the case's rows.
    TmbEnd();
    fs::remove_all("rec");
    index_.close();
    makeIndex(c.files, clip());
    CAdvancedSearchDlg& dlg = openDialog();
    search("2012-03-01 10:00:00", "2012-03-01 10:00:00");
    ASSERT_TRUE(boxes_.empty());
    // channelRowMap gives the list row of channel n at index n - 1.
    for (int n : c.ticked) dlg.cameraList().SetCheck(advancedSearchShared().channelRowMap[static_cast<std::size_t>(n - 1)], true);
    QTest::mouseClick(&dlg.playButton(), Qt::LeftButton);
    ASSERT_EQ(dlg.selectedCount, static_cast<int>(c.ticked.size()));

    // The controller's part: the pane count, the engine over the view area, then the dialog.
    const int panes = paneCountFor(dlg.selectedCount);
    ASSERT_EQ(panes, c.panes);
    CMainPlay* mainPlay = mainPlay_;
    playback().playMode = panes;
    // The milliseconds are seeded with a known value so the test can check that the hand-over
    // leaves them untouched.
    playback().rangeBegin.wMilliseconds = 123;
    const QPoint origin = mainPlay->mapToGlobal(QPoint(0, 0));
    // Offset (15, 65) with size 880 by 600 matches the view area that the layout was computed for.
    const RECT engineRect{origin.x() + 15, origin.y() + 65, origin.x() + 15 + 880, origin.y() + 65 + 600};
    // TmbBegin returns 0 on success; the views are opened later by StartPlayback.
    ASSERT_EQ(TmbBegin(mainPlay->handle(), engineRect, panes), 0);
    dlg.StartPlayback(layout);

    QWidget* engine = mainPlay->findChild<QWidget*>(QStringLiteral(TAMBLO_ENGINE_CLASS));
    ASSERT_NE(engine, nullptr);
    const QList<QWidget*> views =
        engine->findChildren<QWidget*>(QStringLiteral(TAMBLO_VIEW_NAME), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(views.size(), static_cast<qsizetype>(c.ticked.size()));
    for (qsizetype v = 0; v < views.size(); ++v) {
      // View v is expected in cell v of the layout for the chosen count.
      const RECT r = panes == 1 ? layout.single : layout.forCount(dlg.selectedCount)[static_cast<std::size_t>(v)];
      EXPECT_EQ(views[v]->geometry(), QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)) << v;
    }

    const PlaybackShared& state = playback();
    const CalendarTime start = CalendarTime::fromSystemTime(state.rangeBegin);
    const CalendarTime end = CalendarTime::fromSystemTime(state.rangeEnd);
    EXPECT_EQ(start.format("%Y-%m-%d %H:%M:%S"), c.start);
    EXPECT_EQ(end.format("%Y-%m-%d %H:%M:%S"), c.end);
    EXPECT_EQ(state.rangeBegin.wDayOfWeek, 5) << "2012-03-01 is a Thursday, 1 = Sunday";
    EXPECT_EQ(state.rangeBegin.wMilliseconds, 123) << "milliseconds are left as they were";
    SYSTEMTIME now{};
    TmbGetPBTime(&now);
    EXPECT_EQ(CalendarTime::fromSystemTime(now), start) << "prepared at the range's begin";

    std::int32_t sliderMax = 0;
    if (panes == 1) {
      EXPECT_EQ(mainPlay->total, 100) << "frames of the one file";
      // 1.02f is slightly below 1.02, so 100 frames give 101.99999... at double precision, which
      // truncates to 101.
      sliderMax = sliderRangeFor(100, state.flyRatio);
    } else {
      // In multi-channel playback the total is the range in seconds; for example, 10:11:00 to
      // 10:20:04 gives 544.
      EXPECT_EQ(mainPlay->total, end.serial() - start.serial());
      sliderMax = mainPlay->total;
    }
    mainPlay->slider().SetPos(sliderMax);
    EXPECT_EQ(mainPlay->slider().GetPos(), sliderMax);
    // A position past the end leaves the slider at its maximum.
    mainPlay->slider().SetPos(sliderMax + 1);
    EXPECT_EQ(mainPlay->slider().GetPos(), sliderMax) << "the range ends there";
    EXPECT_TRUE(mainPlay->PositionTimerRunning());

    dlg.ReleaseFiles();
    // After ReleaseFiles, every one of the 16 channel file lists is empty.
    for (int n = 1; n <= 16; ++n) EXPECT_TRUE(dlg.channelFiles(n).paths.empty());
    // The dialog is destroyed before the next case opens its own.
    dlg_.reset();
  }
}

// A span of a motion search: the single view holds the recordings from the start picture's
// one, numbers frames from that file's first picture and stands on the start picture itself.
TEST_F(AdvancedPlaybackTest, MotionPlaybackStandsOnTheStartPicture) {
  const FileRow first = clipAt(1, "2012-03-01 10:20:00", "2012-03-01 10:20:04");
  // Both recordings belong to channel 1 and lie 10 s apart, so the motion request holds two
  // recordings.
  const FileRow second = clipAt(1, "2012-03-01 10:20:10", "2012-03-01 10:20:14");
  makeIndex({first, second}, clip());
  // serial() counts seconds, and the request wants milliseconds.
  const auto msOf = [](const char* text) { return at(text).serial() * 1000; };
  MotionPlayRequest request;
  request.camera = 1;
  request.recordings = {{first.name, msOf(first.begin.c_str()), msOf(first.end.c_str())},
                        {second.name, msOf(second.begin.c_str()), msOf(second.end.c_str())}};
  // Frame 37 at 40 ms a frame (25 fps) lies 1480 ms after the first file's begin.
  request.start = motion::Place{first.name, 37, msOf(first.begin.c_str()) + 37 * 40};

  const ViewLayoutTable layout = computeViewLayout(880, 600);
  playback().playMode = 1;
  const QPoint origin = mainPlay_->mapToGlobal(QPoint(0, 0));
  const RECT engineRect{origin.x() + 15, origin.y() + 65, origin.x() + 895, origin.y() + 665};
  ASSERT_EQ(TmbBegin(mainPlay_->handle(), engineRect, 1), 0);
  ASSERT_TRUE(startMotionPlayback(request, layout, *mainPlay_));

  const PlaybackShared& state = playback();
  const auto text = [](const SYSTEMTIME& t) {
    return CalendarTime::fromSystemTime(t).format("%Y-%m-%d %H:%M:%S");
  };
  // The range runs from the first recording's begin to the engine's end, which here is the second
  // recording's end.
  EXPECT_EQ(text(state.rangeBegin), first.begin);
  EXPECT_EQ(text(state.rangeEnd), second.end);
  EXPECT_EQ(mainPlay_->total, 200) << "both recordings' frames";
  EXPECT_TRUE(mainPlay_->PositionTimerRunning());
  SYSTEMTIME when{};
  // The engine stands on the start picture's frame, counted from the first file's first picture.
  EXPECT_EQ(TmbGetPBFrame(&when), 37);

  // The engine's picture is the scanner's picture of that frame, not of its neighbour.
  void* block = TmbGetFrame();
  ASSERT_NE(block, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const auto difference = [&](std::int64_t frame) {
    const std::optional<motion::Picture> p = motion::pictureOf(first.name, frame);
    EXPECT_TRUE(p.has_value());
    // A missing picture returns the largest possible difference, so both comparisons below fail.
    if (!p) return 255.0;
    // Rows bottom-up, blue-green-red, after the 40-byte header; the picture's rows top-down RGB.
    const int stride = (p->width * 3 + 3) / 4 * 4;
    double sum = 0;
    for (int y = 0; y < p->height; ++y) {
      const std::uint8_t* row = bytes + 40 + static_cast<std::size_t>(p->height - 1 - y) * stride;
      for (int x = 0; x < p->width; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Index 2 - c turns the engine's blue-green-red order into the scanner's RGB channel c.
          const int engine = row[x * 3 + (2 - c)];
          const int scanner = p->rgb[(static_cast<std::size_t>(y) * p->width + x) * 3 + c];
          sum += std::abs(engine - scanner);
        }
      }
    }
    // The mean absolute difference per sample, from 0 to 255.
    return sum / (p->width * p->height * 3.0);
  };
  const double exact = difference(37);
  // The exact frame must nearly match and must differ from its neighbour 36 three times less,
  // which rules out an off-by-one frame.
  EXPECT_LT(exact, 2.0);
  EXPECT_LT(exact * 3, difference(36));
  ::operator delete(block);

  // A start recording the engine refuses sets nothing up.
  TmbEnd();
  ASSERT_EQ(TmbBegin(mainPlay_->handle(), engineRect, 1), 0);
  MotionPlayRequest gone = request;
  // A file that does not exist in the working folder, which the engine refuses.
  gone.recordings[0].path = (work_.path() / "gone01.avi").string();
  EXPECT_FALSE(startMotionPlayback(gone, layout, *mainPlay_));
}

}  // namespace
}  // namespace norvik

// The tests run under the shared widget-test entry point of the test support.
int main(int argc, char** argv) { return testsupport::runWidgetTests(argc, argv); }
