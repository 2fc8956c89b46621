// The advanced search dialog against fixture indexes: the time line's columns, widths and
// marks, the range rule, the camera list, the memory between dialogs, the messages, and what
// Play chooses. With NORVIK_SCREENSHOTS set it also saves the dialog with a day of results
// there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/dialogs/static_link.h"
#include "norvik/resources/strings.h"
#include "norvik/search/recording_index.h"
#include "norvik/search/tests/index_test_support.h"
#include "platform/message_box.h"
#include "tests/qt_test_support.h"

namespace norvik {
namespace {

namespace fs = std::filesystem;
using testing::CsvRow;

// ---- The time-line surface ----

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// Unit 0 maps to strokes 0-1, unit 7 to 14-15 and unit 14 to 28-29, the last of the 30. Only that
// cell and those two strokes may change.
TEST(StaticLinkTest, MarkUnitSetsTheUnitsTwoStrokesOnly) {
  struct Case {
    int unit;
    int first;  // the two stroke positions
  } cases[] = {{0, 0}, {7, 14}, {14, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    CStaticLink link;
    link.MarkUnit(3, 5, c.unit, 1);
    EXPECT_TRUE(link.IsCellMarked(3, 5));
    EXPECT_FALSE(link.IsCellMarked(3, 4));
    for (int p = 0; p < StrokeMarks::kStrokes; ++p) {
      const bool on = p == c.first || p == c.first + 1;
      EXPECT_EQ(link.marks().strokeOn[3][5][static_cast<std::size_t>(p)], on) << p;
    }
    EXPECT_EQ(link.marks().strokeType[3][5][static_cast<std::size_t>(c.first)], 1);
  }
  CStaticLink link;
  // Each of these calls is exactly one past a limit: column 25, row 16, unit 15.
  link.MarkUnit(25, 0, 0, 0);  // outside: ignored
  link.MarkUnit(0, 16, 0, 0);
  link.MarkUnit(0, 0, 15, 0);
  EXPECT_FALSE(link.IsCellMarked(0, 0));
}

// A link showing its marks over the whole of an 80 x 40 white parent, as it lies over the grid.
struct LinkOnWhite {
  // The parent is declared first, so it is built before the link that uses it and destroyed after
  // it.
  QWidget parent;
  CStaticLink link{&parent};

  // The link covers the whole parent, as it covers the hour grid in the dialog.
  LinkOnWhite() {
    parent.resize(80, 40);
    link.setGeometry(0, 0, 80, 40);
    link.SetMarksVisible(true);
  }
  // The parent with the link over it.
  QImage render() {
    // The link paints no background, so the parent's white fill shows through every pixel without
    // a stroke. grab() renders the parent together with its child.
    parent.setAutoFillBackground(true);
    QPalette white = parent.palette();
    white.setColor(QPalette::Window, Qt::white);
    parent.setPalette(white);
    return parent.grab().toImage();
  }
};

// Unit 2 maps to strokes 4-5, so with origin x 10 stroke 4 lands at x 14, y 5; type 2 draws red.
TEST(StaticLinkTest, HidingClearsStrokesButKeepsTypesAndOrigins) {
  LinkOnWhite w;
  CStaticLink& link = w.link;
  link.MarkUnit(0, 0, 2, 2);
  link.SetCellOrigin(0, 10, 0, 5);
  EXPECT_EQ(pixel(w.render(), 14, 5), QColor(255, 0, 0));

  link.SetMarksVisible(false);
  EXPECT_FALSE(link.IsCellMarked(0, 0));
  EXPECT_FALSE(link.marks().strokeOn[0][0][4]);
  EXPECT_EQ(link.marks().strokeType[0][0][4], 2) << "types are kept";
  EXPECT_EQ(link.marks().columnLeft[0], 10) << "origins are kept";
  EXPECT_EQ(link.marks().rowTop[0], 5);
  // Showing again draws nothing: the strokes were wiped, so the whole 80 x 40 picture stays white.
  link.SetMarksVisible(true);
  const QImage image = w.render();
  for (int x = 0; x < 80; ++x) {
    for (int y = 0; y < 40; ++y) ASSERT_EQ(pixel(image, x, y), QColor(Qt::white)) << x << "," << y;
  }
}

// Origin (5, 3): unit 0 covers x 5-6, unit 1 x 7-8, unit 2 x 9-10, unit 3 x 11-12. Strokes are 16
// pixels tall, so they cover y 3-18. The probes at y 2 and y 19 fall just outside, x 4 lies left
// of the origin, and x 13 belongs to the unmarked unit 4.
TEST(StaticLinkTest, StrokesTakeTheirTypesColourAndTheLastMarkWins) {
  LinkOnWhite w;
  CStaticLink& link = w.link;
  link.SetCellOrigin(0, 5, 0, 3);
  link.MarkUnit(0, 0, 0, 0);
  link.MarkUnit(0, 0, 1, 1);
  link.MarkUnit(0, 0, 2, 0);
  link.MarkUnit(0, 0, 2, 2);  // the same unit again, now I/O
  link.MarkUnit(0, 0, 3, 7);  // an unknown type draws red
  const QImage image = w.render();
  struct Probe {
    int x, y;
    QColor colour;
  } probes[] = {
      {5, 3, QColor(0, 0, 255)},  {6, 18, QColor(0, 0, 255)},  {5, 19, QColor(Qt::white)},
      {5, 2, QColor(Qt::white)},  {7, 10, QColor(0, 255, 0)},  {8, 10, QColor(0, 255, 0)},
      {9, 10, QColor(255, 0, 0)}, {10, 10, QColor(255, 0, 0)}, {11, 10, QColor(255, 0, 0)},
      {13, 10, QColor(Qt::white)}, {4, 10, QColor(Qt::white)},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(pixel(image, p.x, p.y), p.colour);
  }
}

// The expected values pin down the parse: "03" gives 3, "-3" gives -3, "3x" gives 3, "al" gives 0.
// A path whose only dot is in a folder name gives 0.
TEST(ChannelOfPathTest, ReadsTheTwoCharactersBeforeTheExtension) {
  struct Case {
    const char* path;
    int channel;
  } cases[] = {
      {"rec/2012031306000003.avi", 3}, {"rec/2012031306000016.avi", 16},
      {"rec/2012031306000017.avi", 17}, {"rec/2012031306000000.avi", 0},
      {"rec/manual.avi", 0},            {"rec/x 5.avi", 5},
      {"rec/x-3.avi", -3},              {"rec/a.b/noext", 0},
      {"7.avi", 7},                     {"rec/12.3x.avi", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(channelOfPath(c.path), c.channel);
  }
}

// ---- The dialog ----

// A recording index row of a test, with the file it names.
struct FileRow {
  std::string name;
  std::string begin;
  std::string end;
  // The index's camera id. In the time-line cases the row a file marks follows the channel in its
  // file name, not this field.
  int camid;
  // Recording type; it becomes the stroke type and so picks the stroke colour.
  int type;
};

// The text must parse; the optional is dereferenced without a check.
CalendarTime at(const std::string& text) { return *CalendarTime::parse(text); }

class AdvancedSearchTest : public ::testing::Test {
 protected:
  // The memory and shared state persist between dialogs, so they are cleared for each test. The
  // observer records each box's text and answers true, so no modal box stops the test.
  void SetUp() override {
    advancedSearchMemory() = {};
    advancedSearchShared() = {};
    startHost(true);
    platform::setMessageBoxObserver([this](const platform::MessageBoxInfo& info) {
      boxes_.push_back(info.text);
      return true;
    });
  }
  // The observer is removed before the dialog is destroyed.
  void TearDown() override {
    platform::setMessageBoxObserver(nullptr);
    dlg_.reset();
  }

  // What the controller hands the next dialog: every camera there, the remember-search flag
  // `memo`.
  void startHost(bool memo) {
    // The old dialog is dropped before the context changes. 0xFFFF sets all 16 camera bits.
    dlg_.reset();
    host_ = AdvancedSearchContext{};
    host_.cameraMask = 0xFFFF;
    host_.rememberSearch = memo;
  }

  // An SQLite index of `rows` in the working folder; each file exists with 1024 bytes
  // starting "RIFF".
  void makeIndex(const std::vector<FileRow>& rows) {
    // Folders are created relative to the working folder, because the index stores relative paths.
    std::vector<CsvRow> csv;
    for (const FileRow& r : rows) {
      csv.push_back(CsvRow{r.name, r.begin, r.end, r.camid, r.type});
      fs::create_directories(fs::path(r.name).parent_path());
      testing::writeFile(r.name, 1024);
    }
    const std::string path = (work_.path() / "index.db").string();
    testing::writeSqliteIndex(path, csv);
    // open returns a value only on failure.
    ASSERT_FALSE(index_.open(path).has_value());
  }

  // Waiting until the window is exposed means geometry, scroll positions and grab() reflect the
  // laid-out dialog.
  CAdvancedSearchDlg& openDialog() {
    dlg_ = std::make_unique<CAdvancedSearchDlg>(index_, host_);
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

  // A range the dialog refuses fails here, before any click.
  void search(const std::string& begin, const std::string& end) {
    setRange(at(begin), at(end));
    ASSERT_TRUE(dlg_->searchButton().isEnabled());
    QTest::mouseClick(&dlg_->searchButton(), Qt::LeftButton);
  }

  void clickRow(int row, bool onBox) {
    CListCtrlEx& list = dlg_->cameraList();
    const QRect r = list.visualItemRect(list.topLevelItem(row));
    // 8 pixels in from the row's left lands on the check box; 40 in lands on the text.
    const QPoint at = onBox ? QPoint(r.left() + 8, r.center().y()) : QPoint(r.left() + 40, r.center().y());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
  }

  std::vector<int> checkedRows() {
    std::vector<int> rows;
    for (int r = 0; r < dlg_->cameraList().GetItemCount(); ++r) {
      if (dlg_->cameraList().GetCheck(r)) rows.push_back(r);
    }
    return rows;
  }

  void screenshot(const char* name) {
    testsupport::saveScreenshot(*dlg_, QString::fromLatin1(name));
  }

  AdvancedSearchContext host_;
  testing::TempDir work_;  // the working folder: the index's paths are relative
  RecordingIndex index_;
  std::unique_ptr<CAdvancedSearchDlg> dlg_;
  std::vector<std::string> boxes_;
};

// `column` is the hour column 0-24 and `units` are 4-minute units 0-14 within it.
struct MarkedCell {
  int channel;
  int column;
  std::set<int> units;
  int type;
};

struct TimeLineCase {
  const char* what;
  std::string begin;
  std::string end;
  std::vector<FileRow> files;
  std::vector<const char*> hours;  // titles of the visible hour columns
  std::vector<std::pair<const char*, int>> dates;  // date header columns 1.. (title, width)
  std::vector<MarkedCell> cells;
  std::vector<int> rows;  // channels with a camera row, in row order
};

// Titles wrap past 23: hoursFrom(22, 5) gives 22, 23, 00, 01, 02.
std::vector<const char*> hoursFrom(int first, int count) {
  static const char* const kTitles[] = {"00", "01", "02", "03", "04", "05", "06", "07",
                                        "08", "09", "10", "11", "12", "13", "14", "15",
                                        "16", "17", "18", "19", "20", "21", "22", "23"};
  std::vector<const char*> titles;
  for (int i = 0; i < count; ++i) titles.push_back(kTitles[(first + i) % 24]);
  return titles;
}

TEST_F(AdvancedSearchTest, TimeLineColumnsDatesAndMarks) {
  // In each case the date widths add up to 530, and the last date takes what the earlier ones
  // leave. In the first case 3/1 holds hours 22 and 23, 2 x 30 = 60 pixels, and 3/2 gets 530 - 60
  // = 470. Channel 17 and the file without a channel in its name mark nothing. 10:00-10:09 on
  // channel 2 covers minutes 0, 4 and 8, so units 0, 1 and 2.
  const TimeLineCase cases[] = {
      {"22 h to 02 h over two dates",
       "2012-03-01 22:00:00",
       "2012-03-02 02:00:00",
       {{"rec/2012030123300003.avi", "2012-03-01 23:30:00", "2012-03-01 23:35:00", 3, 0},
        {"rec/2012030201100005.avi", "2012-03-02 01:10:00", "2012-03-02 01:20:00", 5, 1},
        {"rec/2012030123000017.avi", "2012-03-01 23:00:00", "2012-03-01 23:10:00", 1, 0},
        {"rec/manual.avi", "2012-03-01 23:00:00", "2012-03-01 23:10:00", 1, 0}},
       hoursFrom(22, 5),
       {{"3/1", 60}, {"3/2", 470}},
       {{3, 1, {7, 8}, 0}, {5, 3, {2, 3, 5}, 1}},
       {3, 5}},
      {"the same hour of one day",
       "2012-03-01 10:00:00",
       "2012-03-01 10:00:00",
       {{"rec/2012030110010001.avi", "2012-03-01 10:01:00", "2012-03-01 10:03:00", 1, 2}},
       hoursFrom(10, 1),
       {{"3/1", 530}},
       {{1, 0, {0}, 2}},
       {1}},
      {"exactly 24 hours",
       "2012-03-01 10:00:00",
       "2012-03-02 10:00:00",
       {{"rec/2012030110200002.avi", "2012-03-01 10:20:00", "2012-03-01 10:25:00", 2, 0},
        {"rec/2012030210200002.avi", "2012-03-02 10:20:00", "2012-03-02 10:25:00", 2, 0}},
       hoursFrom(10, 25),
       {{"3/1", 420}, {"3/2", 110}},
       {{2, 0, {5, 6}, 0}, {2, 24, {5, 6}, 0}},
       {2}},
      {"4-minute units",
       "2012-03-01 10:00:00",
       "2012-03-01 11:00:00",
       {{"rec/2012030110010001.avi", "2012-03-01 10:01:00", "2012-03-01 10:03:00", 1, 0},
        {"rec/2012030110000002.avi", "2012-03-01 10:00:00", "2012-03-01 10:09:00", 2, 0},
        {"rec/2012030110580003.avi", "2012-03-01 10:58:00", "2012-03-01 11:02:00", 3, 0},
        {"rec/2012030109500004.avi", "2012-03-01 09:50:00", "2012-03-01 10:30:00", 4, 1}},
       hoursFrom(10, 2),
       {{"3/1", 530}},
       {{1, 0, {0}, 0}, {2, 0, {0, 1, 2}, 0}, {3, 0, {14, 0}, 0}, {4, 0, {0}, 1}},
       {1, 2, 3, 4}},
  };
  for (const TimeLineCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("rec");
    index_.close();
    makeIndex(c.files);
    CAdvancedSearchDlg& dlg = openDialog();
    search(c.begin, c.end);
    // The box text is printed only when the check fails, which is the only time front() is
    // reached.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();

    CListCtrlEx& grid = dlg.hourGrid();
    // Grid column 0 is hidden at width 0. Columns 1-25 are the hour columns; those past the
    // range's hours also get width 0.
    ASSERT_EQ(grid.GetColumnCount(), 26);
    EXPECT_EQ(grid.GetColumnWidth(0), 0);
    for (int i = 1; i <= 25; ++i) {
      const bool visible = i <= static_cast<int>(c.hours.size());
      EXPECT_EQ(grid.GetColumnWidth(i), visible ? 30 : 0) << i;
      if (visible) {
        EXPECT_EQ(grid.headerItem()->text(i).toStdString(), c.hours[static_cast<std::size_t>(i - 1)]);
      }
    }
    CListCtrlEx& dates = dlg.dateHeader();
    // The date header follows the same scheme: a hidden column 0, then one column per date.
    ASSERT_EQ(dates.GetColumnCount(), 1 + static_cast<int>(c.dates.size()));
    EXPECT_EQ(dates.GetColumnWidth(0), 0);
    for (std::size_t i = 0; i < c.dates.size(); ++i) {
      EXPECT_EQ(dates.headerItem()->text(static_cast<int>(i) + 1).toStdString(), c.dates[i].first);
      EXPECT_EQ(dates.GetColumnWidth(static_cast<int>(i) + 1), c.dates[i].second);
    }

    ASSERT_EQ(dlg.cameraList().GetItemCount(), static_cast<int>(c.rows.size()));
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(dlg.cameraList().GetItemText(static_cast<int>(r), 0),
                QStringLiteral("Camera %1").arg(c.rows[r]));
      // channelRowMap is indexed by channel - 1 and gives the camera row; rows appear only for
      // channels that got a mark, in ascending order.
      EXPECT_EQ(advancedSearchShared().channelRowMap[static_cast<std::size_t>(c.rows[r] - 1)], static_cast<int>(r));
    }

    const StrokeMarks& marks = dlg.timeLine().marks();
    const QImage shot = dlg.grab().toImage();
    int markedCells = 0;
    // Counting over all 25 x 16 cells shows that no cell beyond the expected ones was marked.
    for (int k = 0; k < 25; ++k) {
      for (int m = 0; m < 16; ++m) markedCells += dlg.timeLine().IsCellMarked(k, m) ? 1 : 0;
    }
    EXPECT_EQ(markedCells, static_cast<int>(c.cells.size())) << "files without a channel 1-16 mark nothing";
    for (const MarkedCell& cell : c.cells) {
      SCOPED_TRACE("channel " + std::to_string(cell.channel) + " column " + std::to_string(cell.column));
      const auto col = static_cast<std::size_t>(cell.column);
      const auto row = static_cast<std::size_t>(cell.channel - 1);
      ASSERT_TRUE(dlg.timeLine().IsCellMarked(cell.column, cell.channel - 1));
      for (int p = 0; p < 30; ++p) {
        // Stroke p belongs to unit p / 2.
        const bool on = cell.units.count(p / 2) != 0;
        EXPECT_EQ(marks.strokeOn[col][row][static_cast<std::size_t>(p)], on) << "stroke " << p;
        if (on) {
          EXPECT_EQ(marks.strokeType[col][row][static_cast<std::size_t>(p)], cell.type);
        }
      }
      // The cell lies over the grid's cell in the camera's row.
      const int cameraRow = advancedSearchShared().channelRowMap[row];
      // The hour column k sits in grid column k + 1, because of the hidden column 0.
      const QRect gridCell = grid.GetCellRect(cameraRow, cell.column + 1);
      EXPECT_EQ(marks.columnLeft[col], gridCell.left());
      // The vertical place comes from the camera's row, not its channel: channel 5 in row 1 starts
      // one row height down.
      EXPECT_EQ(marks.rowTop[row], cameraRow * grid.GetRowHeight());
      // What the dialog shows: each unit's first stroke in its type's colour, where in view.
      for (int unit : cell.units) {
        // y + 8 is the middle of the 16-pixel stroke. Strokes scrolled outside the link are
        // skipped.
        const QPoint stroke(marks.columnLeft[col] + 2 * unit, marks.rowTop[row] + 8);
        if (!dlg.timeLine().rect().contains(stroke)) continue;
        const QPoint onDialog = dlg.timeLine().mapTo(&dlg, stroke);
        EXPECT_EQ(shot.pixelColor(onDialog), CStaticLink::strokeColor(cell.type)) << "unit " << unit;
      }
      const QRect cameraCell = dlg.cameraList().visualItemRect(dlg.cameraList().topLevelItem(cameraRow));
      EXPECT_EQ(dlg.cameraList().viewport()->mapTo(&dlg, cameraCell.topLeft()).y(),
                grid.viewport()->mapTo(&dlg, QPoint(0, marks.rowTop[row])).y())
          << "the strokes lie level with the camera's row";
    }
    // After a search the controls come back enabled; Play stays off because no row is ticked yet.
    EXPECT_TRUE(dlg.searchButton().isEnabled());
    EXPECT_TRUE(dlg.cancelButton().isEnabled());
    EXPECT_TRUE(dlg.beginDatePicker().isEnabled());
    EXPECT_FALSE(dlg.playButton().isEnabled());
    // The dialog goes before the next pass closes and rebuilds the index it holds.
    dlg_.reset();
  }
}

// Hour column 15 starts at 15 x 30 = 450. A scroll of 100 moves it to 350 and shrinks the first
// date from 420 to 320, and the last date again takes the rest of 530, 210.
TEST_F(AdvancedSearchTest, ScrollingTheGridMovesStrokesAndDates) {
  makeIndex({{"rec/2012030201100005.avi", "2012-03-02 01:10:00", "2012-03-02 01:20:00", 5, 1}});
  CAdvancedSearchDlg& dlg = openDialog();
  search("2012-03-01 10:00:00", "2012-03-02 10:00:00");
  const int before = dlg.timeLine().marks().columnLeft[15];
  ASSERT_EQ(before, 15 * 30);
  dlg.hourGrid().horizontalScrollBar()->setValue(100);
  EXPECT_EQ(dlg.timeLine().marks().columnLeft[15], before - 100);
  EXPECT_EQ(dlg.dateHeader().GetColumnWidth(1), 420 - 100);
  EXPECT_EQ(dlg.dateHeader().GetColumnWidth(2), 530 - 320);
}

// The rule is begin at or before end and at most 24 hours apart, minutes included even though the
// pickers show only hours. It also holds across a year boundary.
TEST_F(AdvancedSearchTest, SearchIsEnabledOnlyForRangesOfAtMostOneDay) {
  makeIndex({});
  CAdvancedSearchDlg& dlg = openDialog();
  struct Case {
    const char* begin;
    const char* end;
    bool enabled;
  } cases[] = {
      {"2012-03-01 10:00:00", "2012-03-02 10:00:00", true},   // exactly 24 hours
      {"2012-03-01 10:00:00", "2012-03-02 11:00:00", false},
      {"2012-03-01 10:30:00", "2012-03-02 10:29:00", true},   // minutes count though unseen
      {"2012-03-01 10:30:00", "2012-03-02 10:31:00", false},
      {"2012-03-01 10:00:00", "2012-03-01 10:00:00", true},
      {"2012-03-01 10:00:00", "2012-03-01 09:00:00", false},  // end before begin
      {"2012-03-02 10:00:00", "2012-03-01 23:00:00", false},
      {"2012-12-31 23:00:00", "2013-01-01 05:00:00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.begin) + " - " + c.end);
    setRange(at(c.begin), at(c.end));
    EXPECT_EQ(dlg.searchButton().isEnabled(), c.enabled);
  }
}

// The hour picker shows only the hour but keeps the minutes it was given.
TEST_F(AdvancedSearchTest, PickersShowHoursAndDatesInTheirFormats) {
  makeIndex({});
  CAdvancedSearchDlg& dlg = openDialog();
  setRange(at("2012-03-01 09:15:00"), at("2012-03-01 10:00:00"));
  EXPECT_EQ(dlg.beginDatePicker().text(), QStringLiteral(" 2012/ 03/ 01"));
  EXPECT_EQ(dlg.beginHourPicker().text(), QStringLiteral("09"));
  EXPECT_EQ(dlg.beginHourPicker().time(), QTime(9, 15, 0)) << "minutes are held";
}

// Rows 0, 1 and 2 hold channels 1, 4 and 9, so ticking rows 1 and 2 plays channels 4 and 9.
TEST_F(AdvancedSearchTest, ClickingARowTicksItAndSelectAllFollows) {
  makeIndex({{"rec/2012030110010001.avi", "2012-03-01 10:01:00", "2012-03-01 10:03:00", 1, 0},
             {"rec/2012030110010004.avi", "2012-03-01 10:01:00", "2012-03-01 10:03:00", 4, 0},
             {"rec/2012030110010009.avi", "2012-03-01 10:01:00", "2012-03-01 10:03:00", 9, 0}});
  CAdvancedSearchDlg& dlg = openDialog();
  search("2012-03-01 10:00:00", "2012-03-01 10:00:00");
  ASSERT_EQ(dlg.cameraList().GetItemCount(), 3);
  EXPECT_FALSE(dlg.playButton().isEnabled());

  clickRow(0, false);
  EXPECT_EQ(checkedRows(), std::vector<int>({0})) << "a click on the text ticks the row";
  EXPECT_TRUE(dlg.playButton().isEnabled());
  EXPECT_TRUE(dlg.cameraList().selectedItems().isEmpty()) << "rows never stay selected";
  clickRow(0, true);
  EXPECT_EQ(checkedRows(), std::vector<int>()) << "a click on the box toggles it once";
  EXPECT_FALSE(dlg.playButton().isEnabled());
  clickRow(1, true);
  EXPECT_EQ(checkedRows(), std::vector<int>({1}));

  clickRow(0, false);
  EXPECT_FALSE(dlg.selectAllBox().isChecked());
  clickRow(2, false);
  EXPECT_TRUE(dlg.selectAllBox().isChecked()) << "every row ticked by hand";
  clickRow(1, false);
  EXPECT_FALSE(dlg.selectAllBox().isChecked());
  EXPECT_EQ(checkedRows(), std::vector<int>({0, 2}));

  // x 5 lands on the box's indicator.
  QTest::mouseClick(&dlg.selectAllBox(), Qt::LeftButton, {}, QPoint(5, dlg.selectAllBox().height() / 2));
  EXPECT_EQ(checkedRows(), std::vector<int>({0, 1, 2}));
  EXPECT_TRUE(dlg.selectAllBox().isChecked());
  QTest::mouseClick(&dlg.selectAllBox(), Qt::LeftButton, {}, QPoint(5, dlg.selectAllBox().height() / 2));
  EXPECT_EQ(checkedRows(), std::vector<int>());
  EXPECT_FALSE(dlg.playButton().isEnabled());

  clickRow(1, false);
  clickRow(2, false);
  QTest::mouseClick(&dlg.playButton(), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.selectedCount, 2);
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(dlg.channelSelected(n), n == 4 || n == 9) << n;
}

// Before any search the pickers open at today. A search that finds nothing is still remembered.
// Begin comes back at the top of its hour (22:20 gives 22:00:00) and end at the last second of its
// hour (02:10 gives 02:59:59).
TEST_F(AdvancedSearchTest, TheLastRangeIsRememberedForTheNextDialog) {
  makeIndex({});
  const QDate today = QDate::currentDate();
  {
    CAdvancedSearchDlg& dlg = openDialog();
    EXPECT_EQ(dlg.beginDatePicker().date(), today) << "no search yet: now";
    search("2012-03-01 22:20:00", "2012-03-02 02:10:00");
    ASSERT_EQ(boxes_, std::vector<std::string>({strings::kNothingFound}));
    EXPECT_EQ(advancedSearchShared().beginHour, 22);
  }
  {
    CAdvancedSearchDlg& dlg = openDialog();
    EXPECT_EQ(advancedSearchShared().beginHour, 0) << "reset at every opening";
    EXPECT_EQ(advancedSearchShared().endHour, -1);
    EXPECT_EQ(dlg.beginDatePicker().date(), QDate(2012, 3, 1));
    EXPECT_EQ(dlg.beginHourPicker().time(), QTime(22, 0, 0));
    EXPECT_EQ(dlg.endDatePicker().date(), QDate(2012, 3, 2));
    EXPECT_EQ(dlg.endHourPicker().time(), QTime(2, 59, 59));
    EXPECT_TRUE(dlg.searchButton().isEnabled());
  }
  // With remember-search off, the next dialog opens at today despite the stored range.
  startHost(false);
  CAdvancedSearchDlg& dlg = openDialog();
  EXPECT_EQ(dlg.beginDatePicker().date(), today) << "memo 0: now again";
  EXPECT_EQ(dlg.endDatePicker().date(), today);
}

// Ticks from the first search must not carry over: the second search rebuilds the rows unticked.
TEST_F(AdvancedSearchTest, ARememberedFullDayOpensWithSearchEnabledUntilAPickerChanges) {
  makeIndex({});
  openDialog();
  search("2012-03-01 10:00:00", "2012-03-02 10:00:00");
  ASSERT_EQ(boxes_, std::vector<std::string>({strings::kNothingFound}));

  // The pickers come back as 10:00:00 to 10:59:59 the next day, more than a day by the
  // clock; only the operator's own change runs the range rule.
  CAdvancedSearchDlg& dlg = openDialog();
  ASSERT_EQ(dlg.endHourPicker().time(), QTime(10, 59, 59));
  EXPECT_TRUE(dlg.searchButton().isEnabled());
  dlg.endHourPicker().setTime(QTime(11, 0, 0));
  EXPECT_FALSE(dlg.searchButton().isEnabled());
  dlg.endHourPicker().setTime(QTime(10, 0, 0));
  EXPECT_TRUE(dlg.searchButton().isEnabled());
}

TEST_F(AdvancedSearchTest, ASecondSearchListsUntickedRowsUnderAClearSelectAll) {
  makeIndex({{"rec/2012030110010002.avi", "2012-03-01 10:01:00", "2012-03-01 10:03:00", 2, 0},
             {"rec/2012030110010006.avi", "2012-03-01 10:01:00", "2012-03-01 10:03:00", 6, 1}});
  CAdvancedSearchDlg& dlg = openDialog();
  search("2012-03-01 10:00:00", "2012-03-01 10:00:00");
  QTest::mouseClick(&dlg.selectAllBox(), Qt::LeftButton, {}, QPoint(5, dlg.selectAllBox().height() / 2));
  ASSERT_EQ(checkedRows(), std::vector<int>({0, 1}));
  ASSERT_TRUE(dlg.selectAllBox().isChecked());

  search("2012-03-01 10:00:00", "2012-03-01 10:00:00");
  ASSERT_EQ(dlg.cameraList().GetItemCount(), 2);
  EXPECT_EQ(checkedRows(), std::vector<int>());
  EXPECT_FALSE(dlg.selectAllBox().isChecked());
  EXPECT_FALSE(dlg.playButton().isEnabled());
}

// Each failure shows exactly one box whose text starts with the expected words; no camera at all
// shows no box. Either way the list stays empty, Search can run again, and the memory counts the
// search as done.
TEST_F(AdvancedSearchTest, MessagesEndTheSearchAndSearchCanRunAgain) {
  struct Case {
    const char* what;
    std::string index;  // empty: an index that cannot be opened
    std::uint32_t mask;
    const char* begin;
    const char* end;
    std::string box;  // what the box says, a prefix; empty: no box
  } cases[] = {
      {"nothing found", "empty", 0xFFFF, "2012-03-13 00:00:00", "2012-03-13 23:00:00", strings::kNothingFound},
      {"too many rows", testing::dataPath("karov-1000.mdb"), 0xFFFF, "2012-03-13 00:00:00",
       "2012-03-13 23:00:00", strings::kTooManyFiles},
      {"database error", "", 0xFFFF, "2012-03-13 00:00:00", "2012-03-13 23:00:00", "DAO error 3024"},
      {"no camera", "empty", 0, "2012-03-13 00:00:00", "2012-03-13 23:00:00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    index_.close();
    if (c.index == "empty") {
      makeIndex({});
    } else if (!c.index.empty()) {
      ASSERT_FALSE(index_.open(c.index).has_value());
    } else {
      // The open result is ignored, so the dialog itself has to meet the failed index when it
      // searches.
      index_.open("missing.mdb");
    }
    host_.cameraMask = c.mask;
    CAdvancedSearchDlg& dlg = openDialog();
    search(c.begin, c.end);
    if (c.box.empty()) {
      EXPECT_TRUE(boxes_.empty());
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].rfind(c.box, 0), 0u) << boxes_[0];
    }
    EXPECT_EQ(dlg.cameraList().GetItemCount(), 0);
    EXPECT_TRUE(dlg.searchButton().isEnabled());
    EXPECT_FALSE(dlg.playButton().isEnabled());
    EXPECT_TRUE(dlg.cancelButton().isEnabled());
    EXPECT_FALSE(advancedSearchMemory().noSearchYet);
  }
}

TEST_F(AdvancedSearchTest, ControlsAreDisabledWhileTheRowsAreRead) {
  std::vector<FileRow> rows;
  // All 20 files carry channel 1, so they end in a single camera row.
  for (int i = 0; i < 20; ++i) {
    rows.push_back({"rec/" + std::to_string(i) + "_2012030110000001.avi", "2012-03-01 10:00:00",
                    "2012-03-01 10:01:00", 1, 0});
  }
  makeIndex(rows);
  CAdvancedSearchDlg& dlg = openDialog();
  setRange(at("2012-03-01 10:00:00"), at("2012-03-01 10:00:00"));
  // Looks at the controls from inside the loop, through the events it dispatches.
  bool seen = false;
  bool allDisabled = true;
  QTimer probe;
  // The click does not return until the search ends. A zero-interval timer fires from the events
  // the dialog dispatches while reading, so this lambda sees the controls mid-search.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!dlg.searching()) return;
    seen = true;
    for (QWidget* w : {static_cast<QWidget*>(&dlg.searchButton()), static_cast<QWidget*>(&dlg.playButton()),
                       static_cast<QWidget*>(&dlg.cancelButton()), static_cast<QWidget*>(&dlg.beginDatePicker()),
                       static_cast<QWidget*>(&dlg.endHourPicker())}) {
      allDisabled = allDisabled && !w->isEnabled();
    }
    // reject() while reading is refused, so the dialog stays open.
    dlg.reject();  // Escape while reading: refused
  });
  probe.start(0);
  QTest::mouseClick(&dlg.searchButton(), Qt::LeftButton);
  probe.stop();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(allDisabled);
  EXPECT_TRUE(dlg.isVisible()) << "the dialog does not close while it reads";
  EXPECT_EQ(dlg.cameraList().GetItemCount(), 1);
}

// ---- The looks ----

TEST_F(AdvancedSearchTest, ScreenshotOfADayOfTheSampleIndex) {
  if (!testsupport::screenshotsWanted()) GTEST_SKIP() << "NORVIK_SCREENSHOTS is not set";
  // Only rows touching 12 or 13 March get a file on disk, like the files makeIndex creates for its
  // rows.
  for (const CsvRow& row : testing::readCsv(testing::dataPath("karov-sample.csv"))) {
    const auto onDay = [](const std::string& t) { return t.rfind("2012-03-12", 0) == 0 || t.rfind("2012-03-13", 0) == 0; };
    if (!onDay(row.begin) && !onDay(row.end)) continue;
    fs::create_directories(fs::path(row.filename).parent_path());
    testing::writeFile(row.filename, 1024);
  }
  ASSERT_FALSE(index_.open(testing::dataPath("karov-sample.mdb")).has_value());
  CAdvancedSearchDlg& dlg = openDialog();
  search("2012-03-13 00:00:00", "2012-03-13 23:00:00");
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  EXPECT_GE(dlg.cameraList().GetItemCount(), 10);
  clickRow(0, false);
  clickRow(2, false);
  screenshot("advanced-search-day.png");
  // Scrolled to the far right, the second picture shows the last hours and their strokes.
  dlg.hourGrid().horizontalScrollBar()->setValue(dlg.hourGrid().horizontalScrollBar()->maximum());
  screenshot("advanced-search-day-scrolled.png");
  search("2012-03-12 22:00:00", "2012-03-13 05:00:00");
  screenshot("advanced-search-two-dates.png");
}

}  // namespace
}  // namespace norvik

// Widget tests run through the support runner rather than the default gtest main.
int main(int argc, char** argv) { return testsupport::runWidgetTests(argc, argv); }
