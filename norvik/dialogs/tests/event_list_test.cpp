// The event list dialog against the fixture indexes with recording files made in a temporary
// folder, and the extended list control it shows its results in. With NORVIK_SCREENSHOTS set
// to a folder, the screenshot case saves the dialog with a day of results there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "norvik/dialogs/event_list_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/resources/strings.h"
#include "norvik/search/tests/index_test_support.h"
#include "platform/message_box.h"
#include "tests/qt_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace norvik;
using norvik::testing::dataPath;
using norvik::testing::readCsv;
using norvik::testing::TempDir;
using norvik::testing::writeFile;

// The camera mask has one bit per camera box, bit n-1 for camera n, as open(0b101) enabling only
// boxes 1 and 3 shows. 0xFFFF sets the low sixteen bits, so every box from 1 to 16 is enabled.
constexpr std::uint32_t kAllCameras = 0xFFFF;

// Turns the UTF-8 literals the tests expect, such as the dialog's Chinese captions, into QString
// for comparison with widget texts.
QString qs(const char* text) { return QString::fromUtf8(text); }

// ---------------------------------------------------------------------------------------
// The extended list control.

void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  // Only a press or release carries a causing button: a move gets NoButton, with `buttons` telling
  // what is held. The global position comes from the target's own mapping, so local and global
  // points agree.
  QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  // sendEvent delivers at once, so the header has handled each step of a drag before the next is
  // sent, and widths can be read right after the release.
  QApplication::sendEvent(target, &event);
}

// A list of three columns with long texts, shown in a window beside a button.
struct ListWindow {
  QWidget window;
  // Created without a parent. The layout in the constructor makes the window their parent, so they
  // are deleted with the window.
  CListCtrlEx* list = new CListCtrlEx;
  QPushButton* button = new QPushButton(QStringLiteral("OK"));

  ListWindow() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(list);
    layout->addWidget(button);
    // Column 0 is only 40 pixels wide, narrower than its "a rather long text" rows, so an
    // auto-size double click has room to widen it.
    list->InsertColumn(0, QStringLiteral("A"), CListCtrlEx::kFormatLeft, 40);
    list->InsertColumn(1, QStringLiteral("B"), CListCtrlEx::kFormatLeft, 60);
    list->InsertColumn(2, QStringLiteral("C"), CListCtrlEx::kFormatLeft, 60);
    list->EnableFullRowSelect(true);
    for (int r = 0; r < 3; ++r) {
      list->InsertItem(r, QStringLiteral("a rather long text %1").arg(r));
      list->SetItemText(r, 1, QString::number(r));
    }
    // The three columns take 160 pixels of the 260-pixel window.
    window.resize(260, 200);
    window.show();
    // The focus tests need an active window: without it, setFocus and clicks would not move the
    // keyboard focus. qWaitForWindowActive returns false on timeout, which fails the test here.
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Returns the last pixel of the column's section, where the header's resize handle lies, at half
  // the header's height. For example, a section at viewport x 40 and 60 wide gives x = 99.
  QPoint divider(int column) const {
    QHeaderView* h = list->header();
    return QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) - 1, h->height() / 2);
  }
  // The centre of the row's visual rectangle, so a click there lands on that row whatever the row
  // height.
  QPoint rowPoint(int row) const { return list->visualItemRect(list->topLevelItem(row)).center(); }
};

TEST(ListCtrlExTest, ColumnsInsertShiftAndKeepTheFirstColumnsAlignment) {
  CListCtrlEx list;
  // InsertColumn answers the index the column got.
  EXPECT_EQ(list.InsertColumn(0, QStringLiteral("zero"), CListCtrlEx::kFormatRight, 50), 0);
  // An index past the end is clamped to the current count, here 1.
  EXPECT_EQ(list.InsertColumn(9, QStringLiteral("last"), CListCtrlEx::kFormatLeft, 60), 1) << "clamped";
  // The same clamping holds for rows: position 5 in an empty list becomes row 0.
  const int row = list.InsertItem(5, QStringLiteral("r0"));
  EXPECT_EQ(row, 0);
  list.SetItemText(row, 1, QStringLiteral("last text"));
  // Inserting at 1 pushes "last" and its cell text to index 2, and the new column 1 starts with
  // empty cells.
  EXPECT_EQ(list.InsertColumn(1, QStringLiteral("mid"), CListCtrlEx::kFormatCenter, 0), 1);

  EXPECT_EQ(list.GetColumnCount(), 3);
  EXPECT_EQ(list.headerItem()->text(2), QStringLiteral("last"));
  EXPECT_EQ(list.GetItemText(row, 2), QStringLiteral("last text"));
  EXPECT_EQ(list.GetItemText(row, 1), QString());
  EXPECT_EQ(list.GetColumnWidth(0), 50);
  EXPECT_EQ(list.GetColumnWidth(1), 0) << "a hidden column keeps width 0";
  EXPECT_EQ(list.GetColumnWidth(2), 60);
  // The format requested for column 0 is remembered even while the header shows it left-aligned,
  // see below.
  EXPECT_EQ(list.FirstColumnFormat(), CListCtrlEx::kFormatRight);

  // Column 0's header follows the request only with full-row selection.
  const auto headerAlign = [&] { return list.headerItem()->textAlignment(0) & Qt::AlignHorizontal_Mask; };
  EXPECT_EQ(headerAlign(), Qt::AlignLeft);
  list.EnableFullRowSelect(true);
  EXPECT_EQ(headerAlign(), Qt::AlignRight);

  // Stores one unsigned value per row, and GetItemData gives it back unchanged.
  list.SetItemData(row, 0xBEEF);
  EXPECT_EQ(list.GetItemData(row), 0xBEEFu);
  // Deleting a column shifts later columns back with their texts and widths, so "last" is again
  // column 1 with width 60.
  EXPECT_TRUE(list.DeleteColumn(1));
  EXPECT_EQ(list.GetItemText(row, 1), QStringLiteral("last text"));
  EXPECT_EQ(list.GetColumnWidth(1), 60);
}

TEST(ListCtrlExTest, DividersMoveOnlyWhileNotLinkedToTheTimeLine) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "not linked");
    ListWindow w;
    // The same drag and double click are run in both states: only the unlinked list may change its
    // widths.
    w.list->SetTimeLineLinked(linked);
    QWidget* header = w.list->header()->viewport();

    const QPoint from = w.divider(1);
    // A press on column 1's divider, two moves of 15 and 30 pixels, then a release: a real resize
    // drag in the header's viewport.
    sendMouse(header, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(header, QEvent::MouseMove, from + QPoint(15, 0), Qt::LeftButton);
    sendMouse(header, QEvent::MouseMove, from + QPoint(30, 0), Qt::LeftButton);
    sendMouse(header, QEvent::MouseButtonRelease, from + QPoint(30, 0), Qt::NoButton);
    // Unlinked, the width has moved off its 60; linked, it must stay 60.
    EXPECT_EQ(w.list->GetColumnWidth(1) != 60, !linked) << "drag: " << w.list->GetColumnWidth(1);

    // A double click on column 0's divider asks the header to fit the section to its contents,
    // which are wider than 40.
    QTest::mouseDClick(header, Qt::LeftButton, Qt::NoModifier, w.divider(0));
    EXPECT_EQ(w.list->GetColumnWidth(0) > 40, !linked) << "auto-size: " << w.list->GetColumnWidth(0);

    // The program itself still sets widths.
    w.list->SetColumnWidth(2, 33);
    // The lock only covers the operator's mouse: SetColumnWidth still applies while linked.
    EXPECT_EQ(w.list->GetColumnWidth(2), 33);
  }
}

TEST(ListCtrlExTest, FocusRectangleFollowsTheKeyboardFocus) {
  ListWindow w;
  // A click on row 1 selects it and gives the list the keyboard focus.
  QTest::mouseClick(w.list->viewport(), Qt::LeftButton, Qt::NoModifier, w.rowPoint(1));
  ASSERT_TRUE(w.list->hasFocus());
  EXPECT_EQ(w.list->GetFirstSelectedItem(), 1);
  EXPECT_EQ(w.list->GetFocusedItem(), 1);

  w.button->setFocus(Qt::TabFocusReason);
  // With the focus elsewhere, GetFocusedItem answers -1 even though row 1 is still current and
  // selected.
  EXPECT_EQ(w.list->GetFocusedItem(), -1);
  EXPECT_EQ(w.list->GetFirstSelectedItem(), 1) << "the selection stays";

  w.list->setFocus(Qt::TabFocusReason);
  // Tabbing back brings row 1's focus back without a click.
  EXPECT_EQ(w.list->GetFocusedItem(), 1);
  w.button->setFocus(Qt::TabFocusReason);
  QTest::mouseClick(w.list->viewport(), Qt::LeftButton, Qt::NoModifier, w.rowPoint(1));
  EXPECT_EQ(w.list->GetFocusedItem(), 1);
}

TEST(ListCtrlExTest, CheckBoxesStayInColumnZeroWhateverSelectionAndHeaderOrder) {
  ListWindow w;
  // A check set while the boxes are hidden is still stored.
  w.list->SetCheck(0, true);
  EXPECT_TRUE(w.list->GetCheck(0)) << "kept while the boxes are hidden";
  w.list->EnableCheckBoxes(true);
  w.list->SetCheck(2, true);
  EXPECT_TRUE(w.list->GetCheck(0));
  EXPECT_FALSE(w.list->GetCheck(1));
  // Multi-selection lets rows 0 and 1 be selected together: row 0 is selected and checked, row 1
  // selected and unchecked, row 2 checked and unselected.
  w.list->setSelectionMode(QAbstractItemView::MultiSelection);
  w.list->SetItemSelected(0, true);
  w.list->SetItemSelected(1, true);

  // The strip left of column 0's text, as painted (inside the row's focus frame).
  const auto strip = [&](int row) {
    const QImage image = w.list->viewport()->grab().toImage();
    const QRect cell = w.list->GetCellRect(row, 0);
    // The strip is 16 pixels wide and inset one pixel on each side of the cell, so the focus
    // frame's border does not enter the comparison.
    return image.copy(QRect(cell.left() + 1, cell.top() + 1, 16, cell.height() - 2));
  };
  // With the focus on the button, the list paints as inactive, so here the selection must not
  // change how a box's strip looks.
  w.button->setFocus();
  EXPECT_EQ(strip(0), strip(2)) << "a selected row's box looks like an unselected one's";
  EXPECT_NE(strip(0), strip(1)) << "checked and unchecked boxes differ";

  // Column 0 dragged to the end: the selected rows' strips take the highlight while the
  // list has the focus, and the boxes stay.
  w.list->setFocus();
  // Moves logical column 0 to the last visual place. The assert checks that its section no longer
  // starts at x 0.
  w.list->header()->moveSection(0, 2);
  QApplication::processEvents();
  ASSERT_GT(w.list->header()->sectionPosition(0), 0);
  // Row 0 differs from row 1 by its tick, and from row 2 by the selection highlight.
  EXPECT_NE(strip(0), strip(1));
  EXPECT_NE(strip(0), strip(2));
  const QColor highlight = w.list->palette().color(QPalette::Active, QPalette::Highlight);
  // The leftmost pixel at mid-height of the selected row 1 carries the active Highlight colour
  // while the list has the focus.
  EXPECT_EQ(strip(1).pixelColor(0, strip(1).height() / 2), highlight);
  w.button->setFocus();
  // Once the focus leaves, the same pixel takes the palette's Button colour instead.
  EXPECT_EQ(strip(1).pixelColor(0, strip(1).height() / 2), w.list->palette().color(QPalette::Active, QPalette::Button));

  // A tick made in the box itself survives hiding the boxes.
  w.list->topLevelItem(1)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(w.list->GetCheck(1));
  w.list->EnableCheckBoxes(false);
  EXPECT_TRUE(w.list->GetCheck(1));
  // GetCheck still answers true, yet the item holds no CheckStateRole data, so no box is drawn.
  EXPECT_FALSE(w.list->topLevelItem(1)->data(0, Qt::CheckStateRole).isValid()) << "no box shown";
}

TEST(ListCtrlExTest, HeaderClicksPassOnAndHorizontalScrollRunsTheHookWhileLinked) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "not linked");
    ListWindow w;
    // A 600-pixel column makes the content wider than the viewport, giving the horizontal scroll
    // bar a range.
    w.list->SetColumnWidth(2, 600);
    w.list->SetTimeLineLinked(linked);
    int hooks = 0;
    w.list->SetHorizontalScrollHook([&] { ++hooks; });
    // Records ColumnHeaderClicked, whose first argument is the clicked column.
    QSignalSpy clicks(w.list, &CListCtrlEx::ColumnHeaderClicked);
    QHeaderView* header = w.list->header();
    // Clicks 10 pixels inside section 1, clear of its divider.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);

    // Lets the layout pass after the resize set the scroll bar's range before it is read.
    QApplication::processEvents();
    ASSERT_GT(w.list->horizontalScrollBar()->maximum(), 40);
    const int left = w.list->GetCellRect(7, 1).left();
    // Scrolls by 40 pixels: the hook runs exactly once only when linked.
    w.list->horizontalScrollBar()->setValue(40);
    EXPECT_EQ(hooks, linked ? 1 : 0);
    // In both states the cells shift left by the 40 pixels scrolled.
    EXPECT_EQ(w.list->GetCellRect(7, 1).left(), left - 40) << "cells move with the scroll";
  }
}

// ---------------------------------------------------------------------------------------
// The event list dialog.

QDateTime at(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss"); }

template <typename T>
T* item(const CEventListDlg& d, int id) {
  // Looks up a dialog control by its id and casts it to the widget type the test expects. A
  // missing control or another type gives nullptr and a recorded failure naming the id.
  T* widget = qobject_cast<T*>(d.control(id));
  EXPECT_NE(widget, nullptr) << "control " << id;
  return widget;
}

class EventListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // eventListMemory() is shared by every dialog, and a dialog restores rows from it when shown.
    // Resetting it keeps one test's search out of the next.
    eventListMemory() = EventListMemory{};
    // Collects the text of each message box the dialog raises into boxes_, and checks each box's
    // caption against the application title.
    platform::setMessageBoxObserver([this](const platform::MessageBoxInfo& info) {
      boxes_.push_back(info.text);
      EXPECT_EQ(info.caption, strings::kAppTitle);
      return true;
    });
    // open answers an error only on failure, so an empty result means the fixture index is ready.
    ASSERT_FALSE(index_.open(dataPath("karov-sample.mdb")).has_value());
  }
  // Removes the observer, whose lambda captures this fixture, before the fixture is destroyed.
  void TearDown() override { platform::setMessageBoxObserver(nullptr); }

  // A file of 600 bytes for every row of a fixture.
  static void makeFiles(const char* csv) {
    // Writes a 600-byte file under each row's file name. The paths are relative, so they land in
    // dir_, and the tests can check with fs::exists which files the dialog deleted.
    for (const auto& row : readCsv(dataPath(csv))) writeFile(row.filename, 600);
  }

  std::unique_ptr<CEventListDlg> open(std::uint32_t mask = kAllCameras, bool remember = false,
                                      const char* now = "2012-03-13 12:00:00") {
    // The dialog gets the fixture's index by pointer, so index_ must outlive it.
    auto d = std::make_unique<CEventListDlg>(&index_);
    d->setCameraMask(mask);
    d->setRememberSearch(remember);
    const QDateTime clock = at(now);
    // A fixed "now" makes the default range predictable. Opened at 2012-03-15 09:30 without
    // remembered criteria, the dialog begins at 09:20 that day (see the reopening test).
    d->setClock([clock] { return clock; });
    d->show();
    return d;
  }
  // The dialog over the sample files with every box ticked, after a search of begin..end.
  std::unique_ptr<CEventListDlg> searchSample(const char* begin, const char* end) {
    // The sample files must exist before the search, since the dialog deletes the files of broken
    // rows.
    makeFiles("karov-sample.csv");
    auto d = open();
    setRange(*d, begin, end);
    tickAll(*d);
    d->OnSearch();
    return d;
  }

  static void setRange(CEventListDlg& d, const char* begin, const char* end) {
    const QDateTime b = at(begin);
    const QDateTime e = at(end);
    // Splits each date-time into the dialog's separate date and time editors.
    item<QDateEdit>(d, CEventListDlg::kIdBeginDate)->setDate(b.date());
    item<QTimeEdit>(d, CEventListDlg::kIdBeginTime)->setTime(b.time());
    item<QDateEdit>(d, CEventListDlg::kIdEndDate)->setDate(e.date());
    item<QTimeEdit>(d, CEventListDlg::kIdEndTime)->setTime(e.time());
  }
  // Clicks a check box until it shows `on`, as the operator would.
  static void tick(CEventListDlg& d, int id, bool on = true) {
    // click() toggles the box as the operator would and fires its signals. A disabled box ignores
    // it, so tick cannot force a masked camera on.
    QCheckBox* box = item<QCheckBox>(d, id);
    if (box->isChecked() != on) box->click();
  }
  static void tickAll(CEventListDlg& d) {
    // Camera box ids run consecutively from kIdCamera1, one for each of the kCameraCount cameras.
    for (int n = 1; n <= kCameraCount; ++n) tick(d, CEventListDlg::kIdCamera1 + n - 1);
    // Then ticks all three recording type boxes.
    for (int id : {CEventListDlg::kIdContinuous, CEventListDlg::kIdMotion, CEventListDlg::kIdIo}) tick(d, id);
  }
  static bool enabled(const CEventListDlg& d, int id) { return d.control(id)->isEnabled(); }

  static std::vector<std::vector<QString>> rows(const CEventListDlg& d) {
    std::vector<std::vector<QString>> out;
    // Reads all four columns, the hidden index column 3 included.
    for (int r = 0; r < d.list()->GetItemCount(); ++r) {
      std::vector<QString> row;
      for (int c = 0; c < 4; ++c) row.push_back(d.list()->GetItemText(r, c));
      out.push_back(row);
    }
    return out;
  }
  static std::vector<QString> column(const CEventListDlg& d, int c) {
    std::vector<QString> out;
    for (int r = 0; r < d.list()->GetItemCount(); ++r) out.push_back(d.list()->GetItemText(r, c));
    return out;
  }
  static void clickRow(CEventListDlg& d, int row) {
    CListCtrlEx* list = d.list();
    // Scrolls first so that a row below the visible part has a rectangle inside the viewport to
    // click.
    list->scrollToItem(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(row)).center());
    // Lets the selection handlers run, so Play's enabled state is current when it is checked.
    QApplication::processEvents();
  }
  static void clickHeader(CEventListDlg& d, int column) {
    QHeaderView* header = d.list()->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  }

  // Members are destroyed in reverse order, so the folder also outlives index_.
  TempDir dir_;  // first: the working folder of the fixtures' relative paths
  RecordingIndex index_;
  // The texts of the message boxes the dialog raised, in order. The observer collects them.
  std::vector<std::string> boxes_;
};

TEST_F(EventListTest, TemplateControlsTextsAndPositions) {
  auto d = open();
  EXPECT_EQ(d->windowTitle(), qs("事件列表"));
  // The dialog's size is 215 by 305 dialog units, converted with the dialog's own factors like
  // every control below.
  EXPECT_EQ(d->size(), d->dialogUnitsToPixels(0, 0, 215, 305).size());
  const struct {
    int id;
    const char* text;
    QRect du;
  } kControls[] = {
      {CEventListDlg::kIdContinuous, "全程錄影", {13, 74, 48, 10}},
      {CEventListDlg::kIdMotion, "動態偵測", {76, 74, 48, 10}},
      {CEventListDlg::kIdIo, "I/O模式", {142, 74, 41, 10}},
      {CEventListDlg::kIdCamera1, "1", {14, 108, 20, 10}},
      {CEventListDlg::kIdCamera1 + 8, "9", {14, 120, 20, 10}},
      {CEventListDlg::kIdCamera1 + 15, "16", {175, 120, 24, 10}},
      {CEventListDlg::kIdSearch, "搜尋", {78, 137, 50, 14}},
      {CEventListDlg::kIdPlay, "播放", {40, 284, 50, 14}},
      {CEventListDlg::kIdCancel, "取消", {122, 284, 50, 14}},
      {CEventListDlg::kIdList, nullptr, {7, 154, 201, 125}},
      {CEventListDlg::kIdBeginDate, nullptr, {54, 18, 52, 14}},
      {CEventListDlg::kIdBeginTime, nullptr, {136, 18, 62, 12}},
      {CEventListDlg::kIdEndDate, nullptr, {54, 35, 52, 14}},
      {CEventListDlg::kIdEndTime, nullptr, {136, 37, 62, 12}},
  };
  for (const auto& c : kControls) {
    SCOPED_TRACE(c.id);
    QWidget* w = d->control(c.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), d->dialogUnitsToPixels(c.du.x(), c.du.y(), c.du.width(), c.du.height()));
    // Only buttons and check boxes have an expected text. The list and the date and time editors
    // have nullptr and are checked by position only.
    if (c.text) {
      EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->text(), qs(c.text));
    }
  }
  // Play is the default button, so Enter plays the selected row.
  EXPECT_TRUE(item<QPushButton>(*d, CEventListDlg::kIdPlay)->isDefault());
  // The begin date editor takes the first focus.
  EXPECT_EQ(d->focusWidget(), d->control(CEventListDlg::kIdBeginDate));

  const struct {
    const char* title;
    int width;
  } kColumns[] = {{"攝影機ID", 90}, {"時間", 150}, {"事件類型", 157}, {"index", 0}};
  ASSERT_EQ(d->list()->GetColumnCount(), 4);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(d->list()->headerItem()->text(c), qs(kColumns[c].title));
    EXPECT_EQ(d->list()->GetColumnWidth(c), kColumns[c].width);
  }

  // "tt  hh:mm": the morning/afternoon marker, two spaces, the 12-hour clock; seconds kept.
  QTimeEdit* time = item<QTimeEdit>(*d, CEventListDlg::kIdEndTime);
  time->setTime(QTime(15, 4, 37));
  EXPECT_EQ(time->text(), qs("下午  03:04"));
  // The editor shows no seconds, yet the time it holds keeps them.
  EXPECT_EQ(time->time(), QTime(15, 4, 37));
}

TEST_F(EventListTest, SearchSendsTheQueryAndListsTheRowsThatPass) {
  makeFiles("karov-sample.csv");
  auto d = open();
  setRange(*d, "2012-03-13 06:14:07", "2012-03-13 06:24:07");
  for (int id : {CEventListDlg::kIdMotion, CEventListDlg::kIdCamera1}) {
    // Search stays disabled until at least one camera and one type are ticked. Each round checks
    // before its tick.
    EXPECT_FALSE(enabled(*d, CEventListDlg::kIdSearch)) << "before ticking " << id;
    tick(*d, id);
  }
  ASSERT_TRUE(enabled(*d, CEventListDlg::kIdSearch)) << "a camera and a type";
  // Cameras 1 and 3, with continuous and motion recording.
  tick(*d, CEventListDlg::kIdCamera1 + 2);
  tick(*d, CEventListDlg::kIdContinuous);
  item<QPushButton>(*d, CEventListDlg::kIdSearch)->click();

  // Three ways a recording may overlap the range: it begins inside it, ends inside it, or spans
  // all of it. Each ticked box adds one camid or type term, and -1 is always accepted for both.
  EXPECT_EQ(d->lastQuery(),
            "select * from DiskInfo where (((datetimebegin>=#2012/03/13 06:14:07# and datetimebegin "
            "<=#2012/03/13 06:24:07#) or (datetimeend>=#2012/03/13 06:14:07# and datetimeend "
            "<=#2012/03/13 06:24:07#) or (datetimebegin <= #2012/03/13 06:14:07# and datetimeend >= "
            "#2012/03/13 06:24:07#)) and (camid=-1 or camid=1 or camid=3) and (type=-1 or type=0 or "
            "type=1)) ORDER BY datetimebegin ASC");
  // The camera -1 row begins at 04:00, before the range, and ends 2012-03-14 12:00 (ends()[0]),
  // after it, so the third overlap clause admits it.
  const std::vector<std::vector<QString>> expected = {
      {"-1", "2012/03/13 04:00:00", qs("全程錄影"), "0"},
      {"1", "2012/03/13 06:00:07", qs("全程錄影"), "1"},
      {"1", "2012/03/13 06:15:07", qs("全程錄影"), "2"},
      {"3", "2012/03/13 06:24:00", qs("全程錄影"), "3"},
  };
  EXPECT_EQ(rows(*d), expected);
  // One path per row, in the list's order, including the file name with non-ASCII characters.
  EXPECT_EQ(d->paths(), (std::vector<std::string>{"rec/2012031304000007.avi", "rec/2012031306000701.avi",
                                                  "rec/2012031306150701.avi", "rec/大門_2012031306240003.avi"}));
  EXPECT_EQ(d->ends()[0], *CalendarTime::parse("2012-03-14 12:00:00"));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(enabled(*d, CEventListDlg::kIdSearch));
  // Play waits for a selected row.
  EXPECT_FALSE(enabled(*d, CEventListDlg::kIdPlay)) << "no row selected yet";

  const EventListMemory& memory = eventListMemory();
  EXPECT_FALSE(memory.noSearchYet);
  // The remembered cameras form a bit mask: 0b101 holds cameras 1 and 3. Motion and continuous
  // were ticked, I/O was not, and four begin texts match the four rows.
  EXPECT_EQ(memory.cameras, 0b101);
  EXPECT_TRUE(memory.continuous && memory.motion && !memory.io);
  EXPECT_EQ(memory.beginTexts.size(), 4u);
}

TEST_F(EventListTest, BrokenRowsCostTheirFilesAndUnknownTypesShowNoText) {
  auto d = searchSample("2012-03-13 06:14:07", "2012-03-13 06:40:00");

  // A row with only one null time is listed nowhere, and its recording file is deleted.
  EXPECT_FALSE(fs::exists("rec/2012031306200005.avi")) << "null begin: deleted";
  EXPECT_FALSE(fs::exists("rec/2012031306220006.avi")) << "null end: deleted";
  EXPECT_TRUE(fs::exists("rec/2012031306230008.avi")) << "both null: never selected";
  const auto begins = column(*d, 1);
  // No row shows 06:22:00.
  EXPECT_EQ(std::count(begins.begin(), begins.end(), QStringLiteral("2012/03/13 06:22:00")), 0);
  // The yyyy/MM/dd HH:mm:ss text sorts as text in the same order as in time, so a sorted column
  // shows the ORDER BY of the query.
  EXPECT_TRUE(std::is_sorted(begins.begin(), begins.end()));
  const auto types = column(*d, 2);
  // Type -1 matches every selection and has no display text; type 7 matches none.
  const auto typeMinusOne = std::find(begins.begin(), begins.end(), QStringLiteral("2012/03/13 06:14:00"));
  ASSERT_NE(typeMinusOne, begins.end());
  // The row of type -1 is listed with an empty type text.
  EXPECT_EQ(types[static_cast<std::size_t>(typeMinusOne - begins.begin())], QString());
  // The type 7 row at 06:32 is left out though every type box is ticked.
  EXPECT_EQ(std::count(begins.begin(), begins.end(), QStringLiteral("2012/03/13 06:32:00")), 0);
  // Rows dropped for broken times take no path entry either, so paths stay aligned with rows.
  EXPECT_EQ(d->paths().size(), begins.size());
}

TEST_F(EventListTest, RowLimitAndItsMessage) {
  makeFiles("karov-1000.csv");
  RecordingIndex thousand;
  // A second index with its own thousand-row fixture, files made above.
  ASSERT_FALSE(thousand.open(dataPath("karov-1000.mdb")).has_value());
  const struct {
    const char* end;
    int rows;
    bool message;
  } kCases[] = {{"2012-03-13 16:38:00", 999, false}, {"2012-03-13 23:59:59", 0, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.end);
    // Per case, so each case sees only its own messages.
    boxes_.clear();
    CEventListDlg d(&thousand);
    d.setCameraMask(kAllCameras);
    d.show();
    setRange(d, "2012-03-13 00:00:00", c.end);
    tickAll(d);
    d.OnSearch();
    EXPECT_EQ(d.list()->GetItemCount(), c.rows);
    EXPECT_EQ(boxes_, c.message ? std::vector<std::string>{strings::kTooManyFiles} : std::vector<std::string>{});
    // After either outcome Search and Cancel are usable again.
    EXPECT_TRUE(enabled(d, CEventListDlg::kIdSearch));
    EXPECT_TRUE(enabled(d, CEventListDlg::kIdCancel));
  }
}

TEST_F(EventListTest, BeginLaterThanEndRunsNoQuery) {
  // Opened at 00:05 without remembered criteria: the begin time 23:55 lies on today's date.
  auto d = open(kAllCameras, false, "2012-03-13 00:05:00");
  // The begin default lies ten minutes before now on today's date, 23:55 on 2012-03-13, while the
  // end is 00:05. The begin is therefore later than the end.
  EXPECT_EQ(item<QTimeEdit>(*d, CEventListDlg::kIdBeginTime)->time(), QTime(23, 55, 0));
  EXPECT_EQ(item<QDateEdit>(*d, CEventListDlg::kIdBeginDate)->date(), QDate(2012, 3, 13));
  tickAll(*d);
  d->OnSearch();
  // The criteria message is the only reaction: no query text is built.
  EXPECT_EQ(boxes_, std::vector<std::string>{strings::kBadCriteria});
  EXPECT_TRUE(d->lastQuery().empty());
  EXPECT_TRUE(enabled(*d, CEventListDlg::kIdSearch));
}

TEST_F(EventListTest, SearchThatMatchesNothingClearsTheRowsSilently) {
  auto d = searchSample("2012-03-13 06:14:07", "2012-03-13 06:24:07");
  ASSERT_GT(d->list()->GetItemCount(), 0);
  setRange(*d, "2011-01-01 00:00:00", "2011-01-02 00:00:00");
  d->OnSearch();
  // A search with no match clears the earlier rows, paths and remembered camera texts, with no
  // message.
  EXPECT_EQ(d->list()->GetItemCount(), 0);
  EXPECT_TRUE(d->paths().empty());
  EXPECT_TRUE(eventListMemory().cameraTexts.empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(enabled(*d, CEventListDlg::kIdSearch));
}

TEST_F(EventListTest, HeaderClicksSortByBytesAndPlayFollowsTheRow) {
  auto d = searchSample("2012-03-13 06:00:00", "2012-03-13 06:40:00");
  ASSERT_GT(d->list()->GetItemCount(), 10);

  clickHeader(*d, 0);
  const auto cameras = column(*d, 0);
  for (std::size_t i = 1; i < cameras.size(); ++i) {
    // Compares UTF-8 bytes, not numbers: "10" comes before "9" because '1' is below '9'.
    EXPECT_LE(cameras[i - 1].toUtf8(), cameras[i].toUtf8()) << i;
  }
  const auto ten = std::find(cameras.begin(), cameras.end(), QStringLiteral("10"));
  const auto nine = std::find(cameras.begin(), cameras.end(), QStringLiteral("9"));
  ASSERT_NE(ten, cameras.end());
  ASSERT_NE(nine, cameras.end());
  EXPECT_LT(ten, nine) << "byte order: camera 10 sorts before camera 9";

  const auto before = rows(*d);
  clickHeader(*d, 0);
  // Clicking the same header again keeps the ascending order, so the rows are unchanged.
  EXPECT_EQ(rows(*d), before) << "every click sorts ascending";
  clickHeader(*d, 1);
  const auto begins = column(*d, 1);
  EXPECT_TRUE(std::is_sorted(begins.begin(), begins.end()));
  // Back to camera order before picking camera 9's row.
  clickHeader(*d, 0);

  // Play on the row of camera 9 plays camera 9's file of that row's begin time.
  const auto allCameras = column(*d, 0);
  // The row's position in the current order.
  const int nineRow = static_cast<int>(std::find(allCameras.begin(), allCameras.end(), QStringLiteral("9")) -
                                       allCameras.begin());
  // Selecting a row enables Play.
  clickRow(*d, nineRow);
  ASSERT_TRUE(enabled(*d, CEventListDlg::kIdPlay));
  const QString beginText = d->list()->GetItemText(nineRow, 1);
  // Play accepts the dialog, which hides it.
  item<QPushButton>(*d, CEventListDlg::kIdPlay)->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_FALSE(d->isVisible());
  // The sample file names end in the camera number as two digits before ".avi", as in
  // rec/2012031306000701.avi for camera 1, so camera 9's file ends in "09.avi".
  EXPECT_EQ(d->chosenPath().substr(d->chosenPath().size() - 6), "09.avi");
  // The chosen begin, formatted as in the list, equals the row's begin text, so Play followed the
  // sorted row and not its old position.
  EXPECT_EQ(QString::fromStdString(d->chosenBegin().format("%Y/%m/%d %H:%M:%S")), beginText);
  EXPECT_GT(d->chosenEnd(), d->chosenBegin());
}

TEST_F(EventListTest, PlayWithoutASelectedRowKeepsTheDialogOpen) {
  auto d = searchSample("2012-03-13 06:14:07", "2012-03-13 06:24:07");
  ASSERT_GT(d->list()->GetItemCount(), 0);
  // Starting from Rejected makes any acceptance by OnPlay visible.
  d->setResult(QDialog::Rejected);
  // No row is selected, so nothing is chosen and the dialog stays open.
  d->OnPlay();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_TRUE(d->chosenPath().empty());
}

TEST_F(EventListTest, ReopeningRestoresRowsAlwaysAndCriteriaOnlyWhenRemembered) {
  makeFiles("karov-sample.csv");
  for (const bool remember : {false, true}) {
    SCOPED_TRACE(remember ? "remembered" : "not remembered");
    // Each round starts from empty memory, so the first round's search cannot leak into the
    // second.
    eventListMemory() = EventListMemory{};
    // "Now" is two days after the searched range, so restored criteria and fresh defaults differ
    // on date and time.
    auto d = open(kAllCameras, remember, "2012-03-15 09:30:00");
    setRange(*d, "2012-03-13 06:14:07", "2012-03-13 06:24:07");
    tick(*d, CEventListDlg::kIdCamera1);
    tick(*d, CEventListDlg::kIdCamera1 + 2);
    tick(*d, CEventListDlg::kIdContinuous);
    d->OnSearch();
    const auto shown = rows(*d);
    const auto paths = d->paths();
    ASSERT_EQ(shown.size(), 4u);
    // reject only hides the dialog. The object and its memory stay for the next showing.
    d->reject();

    d->show();  // the next showing
    // The rows and paths come back from memory on every showing, with criteria remembered or not.
    EXPECT_EQ(rows(*d), shown);
    EXPECT_EQ(d->paths(), paths) << "restored rows still find their entries";
    EXPECT_EQ(item<QCheckBox>(*d, CEventListDlg::kIdCamera1)->isChecked(), remember);
    EXPECT_EQ(item<QCheckBox>(*d, CEventListDlg::kIdCamera1 + 2)->isChecked(), remember);
    EXPECT_FALSE(item<QCheckBox>(*d, CEventListDlg::kIdCamera1 + 1)->isChecked());
    EXPECT_EQ(item<QCheckBox>(*d, CEventListDlg::kIdContinuous)->isChecked(), remember);
    EXPECT_FALSE(item<QCheckBox>(*d, CEventListDlg::kIdMotion)->isChecked());
    // Search is enabled only if restored boxes give a camera and a type.
    EXPECT_EQ(enabled(*d, CEventListDlg::kIdSearch), remember);
    const QTime beginTime = item<QTimeEdit>(*d, CEventListDlg::kIdBeginTime)->time();
    const QDate beginDate = item<QDateEdit>(*d, CEventListDlg::kIdBeginDate)->date();
    // Without remembered criteria, the begin falls back to ten minutes before the clock, 09:20 on
    // 2012-03-15.
    EXPECT_EQ(beginTime, remember ? QTime(6, 14, 7) : QTime(9, 20, 0));
    EXPECT_EQ(beginDate, remember ? QDate(2012, 3, 13) : QDate(2012, 3, 15));

    // A restored row plays without a new search.
    clickRow(*d, 3);
    item<QPushButton>(*d, CEventListDlg::kIdPlay)->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->chosenPath(), "rec/大門_2012031306240003.avi");

    d.reset();
    // Destroying the dialog clears the camera texts in the shared memory.
    EXPECT_TRUE(eventListMemory().cameraTexts.empty()) << "the dialog object takes the texts with it";
  }
}

TEST_F(EventListTest, EveryShowingBuildsTheColumnsAfresh) {
  auto d = open();
  QHeaderView* header = d->list()->header();
  // What the operator may leave behind: a divider dragged, a column moved, the hidden
  // index column pulled open.
  header->resizeSection(1, 40);
  header->resizeSection(3, 70);
  // Moves column 0 to visual place 2.
  header->moveSection(0, 2);
  ASSERT_NE(header->visualIndex(0), 0);
  d->reject();

  d->show();
  const int kWidths[] = {90, 150, 157, 0};
  ASSERT_EQ(d->list()->GetColumnCount(), 4);
  for (int c = 0; c < 4; ++c) {
    // Every width and every visual place is back to the template's.
    EXPECT_EQ(d->list()->GetColumnWidth(c), kWidths[c]) << c;
    EXPECT_EQ(header->visualIndex(c), c);
  }
  EXPECT_EQ(d->list()->headerItem()->text(3), QStringLiteral("index"));
}

TEST_F(EventListTest, RowsAppearAsTheLoopPassesThem) {
  makeFiles("karov-sample.csv");
  auto d = open();
  setRange(*d, "2012-03-13 06:00:00", "2012-03-13 06:40:00");
  tickAll(*d);
  // What the list holds at each dispatch of the loop, against the entries read so far.
  struct Seen {
    int rows;
    std::size_t entries;
    std::size_t texts;
  };
  std::vector<Seen> seen;
  QTimer probe;
  // A zero-interval timer fires at each dispatch of the event loop, including the one OnSearch
  // runs. Samples are taken only while the search is in progress.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (d->searching()) {
      seen.push_back({d->list()->GetItemCount(), d->paths().size(), eventListMemory().beginTexts.size()});
    }
  });
  probe.start(0);
  // OnSearch returns only once its loop has finished, so the probe sees every dispatch.
  d->OnSearch();
  probe.stop();

  const int total = d->list()->GetItemCount();
  ASSERT_GT(total, 10);
  ASSERT_GT(seen.size(), 10u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    // At each dispatch, every entry read so far already has its row and its begin text.
    EXPECT_EQ(static_cast<std::size_t>(seen[i].rows), seen[i].entries) << "a row per entry read";
    EXPECT_EQ(seen[i].texts, seen[i].entries);
    if (i > 0) {
      // Rows are only added during a search, never removed.
      EXPECT_GE(seen[i].rows, seen[i - 1].rows);
    }
  }
  EXPECT_GE(seen.back().rows, total - 1) << "only the last row may come after the last dispatch";
  EXPECT_EQ(d->paths().size(), static_cast<std::size_t>(total)) << "no row twice";
  // The hidden index column numbers rows 0 to total-1 in the list's order.
  for (int r = 0; r < total; ++r) EXPECT_EQ(d->list()->GetItemText(r, 3), QString::number(r));
}

TEST_F(EventListTest, CameraBoxesFollowTheMaskAndGateSearch) {
  // Mask 0b101: only cameras 1 and 3 are enabled.
  auto d = open(0b101);
  EXPECT_TRUE(enabled(*d, CEventListDlg::kIdCamera1));
  EXPECT_FALSE(enabled(*d, CEventListDlg::kIdCamera1 + 1));
  EXPECT_TRUE(enabled(*d, CEventListDlg::kIdCamera1 + 2));
  EXPECT_FALSE(enabled(*d, CEventListDlg::kIdCamera1 + 15));

  // With mask 0, no camera box can be ticked, so Search stays off even with a type ticked.
  auto none = open(0);
  tick(*none, CEventListDlg::kIdIo);
  tick(*none, CEventListDlg::kIdCamera1);  // a disabled box cannot be clicked
  EXPECT_FALSE(item<QCheckBox>(*none, CEventListDlg::kIdCamera1)->isChecked());
  EXPECT_FALSE(enabled(*none, CEventListDlg::kIdSearch));

  // Unticking the last type box takes Search away again.
  tick(*d, CEventListDlg::kIdCamera1);
  tick(*d, CEventListDlg::kIdMotion);
  EXPECT_TRUE(enabled(*d, CEventListDlg::kIdSearch));
  tick(*d, CEventListDlg::kIdMotion, false);
  EXPECT_FALSE(enabled(*d, CEventListDlg::kIdSearch));
}

TEST_F(EventListTest, ControlsAreDisabledWhileTheLoopRuns) {
  makeFiles("karov-sample.csv");
  auto d = open();
  setRange(*d, "2012-03-13 06:14:07", "2012-03-13 06:24:07");
  tickAll(*d);
  struct States {
    // Each flag starts opposite to what the test expects, so a callback that never runs fails
    // every check.
    bool seen = false, searching = false, search = true, play = true, cancel = true, list = true;
  } during;
  // Runs inside the loop's dispatch of pending events.
  QTimer::singleShot(0, d.get(), [&] {
    during = {true, d->searching(), enabled(*d, CEventListDlg::kIdSearch), enabled(*d, CEventListDlg::kIdPlay),
              enabled(*d, CEventListDlg::kIdCancel), enabled(*d, CEventListDlg::kIdList)};
    // A reject during the search leaves the dialog open. The check after OnSearch shows it is
    // still visible.
    d->reject();  // Escape meanwhile does not end the dialog
    // Toggling a type box while the loop runs must not re-enable Search mid-search.
    tick(*d, CEventListDlg::kIdMotion, false);
    tick(*d, CEventListDlg::kIdMotion, true);
  });
  d->OnSearch();
  ASSERT_TRUE(during.seen);
  EXPECT_TRUE(during.searching);
  // Search, Play, Cancel and the list are all disabled while the loop runs.
  EXPECT_FALSE(during.search || during.play || during.cancel || during.list);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->searching());
  // Once the loop ends, Search, Cancel and the list are enabled again.
  EXPECT_TRUE(enabled(*d, CEventListDlg::kIdSearch) && enabled(*d, CEventListDlg::kIdCancel) &&
              enabled(*d, CEventListDlg::kIdList));
}

TEST_F(EventListTest, DatabaseErrorEndsTheSearchAndSearchComesBack) {
  RecordingIndex closed;
  // Opening a missing database file answers an error, leaving the index unusable.
  ASSERT_TRUE(closed.open((dir_.path() / "missing.mdb").string()).has_value());
  CEventListDlg d(&closed);
  d.setCameraMask(kAllCameras);
  // A fixed clock: in the first ten minutes after midnight the default range would begin
  // after it ends, and the search would stop at that message instead.
  const QDateTime clock = at("2012-03-13 12:00:00");
  d.setClock([clock] { return clock; });
  std::vector<int> errors;
  // The dialog hands database errors to this handler, which records each error code.
  d.setDatabaseErrorHandler([&](const DaoError& error) { errors.push_back(error.code); });
  d.show();
  tickAll(d);
  d.OnSearch();
  // The failure arrives as exactly one database error and no message box, and Search is available
  // again. No row is selected, so Play stays off.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(enabled(d, CEventListDlg::kIdSearch));
  EXPECT_FALSE(enabled(d, CEventListDlg::kIdPlay));
}

TEST_F(EventListTest, ScreenshotOfADayOfResults) {
  // Skipped unless NORVIK_SCREENSHOTS names a folder.
  if (!testsupport::screenshotsWanted()) GTEST_SKIP() << "NORVIK_SCREENSHOTS is not set";
  makeFiles("karov-sample.csv");
  // The clock at 23:59 puts the default range on the searched day.
  auto d = open(kAllCameras, false, "2012-03-13 23:59:00");
  setRange(*d, "2012-03-13 00:00:00", "2012-03-13 23:59:59");
  tickAll(*d);
  d->OnSearch();
  // A full day of the sample gives more than 500 rows, so the list is full in the picture.
  ASSERT_GT(d->list()->GetItemCount(), 500);
  // A selected row shows the highlight in the picture.
  clickRow(*d, 2);
  // Processes events for 200 ms, so the selection is painted before the grab.
  QTest::qWait(200);
  testsupport::saveScreenshot(*d, QStringLiteral("event_list.png"));
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWidgetTests(argc, argv); }
