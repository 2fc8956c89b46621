// The advanced search dialog: pickers, the search with its time line, the camera choice and
// the hand-over of the chosen cameras' files to the playback side it was given.
#include "norvik/dialogs/advanced_search_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimeEdit>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "norvik/dialogs/db_error_box.h"
#include "norvik/dialogs/dialog_support.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/resources/strings.h"
#include "norvik/search/export_selection.h"
#include "norvik/search/index_search.h"
#include "platform/message_box.h"

namespace norvik {
namespace {

// Dialog units of template 130 in pixels: the horizontal and vertical base units of its
// 10-point Ming face, which put the legend swatches (fixed pixels) right of their labels.
constexpr int kBaseUnitX = 7;
constexpr int kBaseUnitY = 13;

QRect dlu(int x, int y, int w, int h) {
  return QRect(x * kBaseUnitX / 4, y * kBaseUnitY / 8, w * kBaseUnitX / 4, h * kBaseUnitY / 8);
}

constexpr int kDialogW = 330;
constexpr int kDialogH = 278;
constexpr int kFontPoints = 10;

// Geometry the grid and the date header are built with, in pixels.
constexpr int kHeaderHeightPx = 22;
constexpr int kHourWidthPx = 30;
constexpr int kDateHeaderWidthPx = 530;
constexpr int kTimeLineWidthPx = 535;
constexpr int kTimeLineHeightPx = 326 - kHeaderHeightPx;
constexpr int kCameraColumnWidthPx = 100;
constexpr int kMinuteUnit = 4;
constexpr int kChannels = 16;

// The legend: one swatch per recording type, at fixed client pixels.
constexpr int kSwatchX = 485;
constexpr int kSwatchY[3] = {30, 60, 90};
constexpr int kSwatchW = 20;
constexpr int kSwatchH = 15;

constexpr int kSecondsPerDay = 86400;

AdvancedSearchShared& shared() { return advancedSearchShared(); }

QString hourTitle(int hour) {
  char text[8];
  std::snprintf(text, sizeof text, hour >= 10 ? "%d" : "0%d", hour);
  return QString::fromLatin1(text);
}

QString monthDay(const CalendarTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%d/%d", t.month, t.day);
  return QString::fromLatin1(text);
}

bool sameDate(const CalendarTime& a, const CalendarTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

QLabel* staticText(QWidget* parent, const char* text, const QRect& rect,
                   Qt::Alignment align = Qt::AlignLeft) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  // The face stands taller than the template's 8-unit statics: keep the centre line and
  // give the text the height it needs, so nothing is clipped.
  QRect r = rect;
  const int need = label->fontMetrics().height();
  if (r.height() < need) r.adjust(0, -(need - r.height()) / 2, 0, need - r.height() - (need - r.height()) / 2);
  label->setGeometry(r);
  label->setAlignment(align | Qt::AlignVCenter);
  return label;
}

}  // namespace

AdvancedSearchMemory& advancedSearchMemory() {
  static AdvancedSearchMemory memory;
  return memory;
}

AdvancedSearchShared& advancedSearchShared() {
  static AdvancedSearchShared values;
  return values;
}

int channelOfPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::size_t from = dot >= 2 ? dot - 2 : 0;
  std::string_view digits = path.substr(from, dot - from);
  // Read as the C run-time does: white space, a sign, then digits up to the first other.
  std::size_t i = 0;
  while (i < digits.size() && std::isspace(static_cast<unsigned char>(digits[i]))) ++i;
  bool negative = false;
  if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
  int value = 0;
  for (; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])); ++i) {
    value = value * 10 + (digits[i] - '0');
  }
  return negative ? -value : value;
}

CAdvancedSearchDlg::CAdvancedSearchDlg(RecordingIndex& index, AdvancedSearchContext context,
                                       QWidget* parent)
    : QDialog(parent), index_(index), context_(std::move(context)) {
  setWindowTitle(QString::fromUtf8(strings::kAdvSearchTitle));
  QFont face = QApplication::font();
  face.setPointSize(kFontPoints);
  setFont(face);
  const QRect client = dlu(0, 0, kDialogW, kDialogH);
  setFixedSize(client.size());
  createControls();

  const AdvancedSearchMemory& memory = advancedSearchMemory();
  if (!memory.noSearchYet && context_.rememberSearch) {
    const CalendarTime& b = memory.searchBegin;
    const CalendarTime& e = memory.searchEnd;
    beginDate_->setDate(QDate(b.year, b.month, b.day));
    beginHour_->setTime(QTime(b.hour, b.minute, b.second));
    endDate_->setDate(QDate(e.year, e.month, e.day));
    endHour_->setTime(QTime(e.hour, e.minute, e.second));
  } else {
    const QDateTime now = QDateTime::currentDateTime();
    const QTime time(now.time().hour(), now.time().minute(), now.time().second());
    beginDate_->setDate(now.date());
    beginHour_->setTime(time);
    endDate_->setDate(now.date());
    endHour_->setTime(time);
  }

  shared().beginHour = 0;
  shared().endHour = -1;
  beginDate_->setFocus();
  play_->setEnabled(false);
  for (CListCtrlEx* list : {dateHeader_, cameras_, grid_}) {
    list->SetTimeLineLinked(true);
    list->SetHorizontalScrollHook([this] { realign(); });
  }
  // The range rule answers the operator's changes only: the values put in above leave
  // Search as it is, so a remembered full day (10:00 to 10:59:59 the next day by the
  // pickers' clock) can be searched again at once.
  for (QDateEdit* picker : {beginDate_, endDate_}) {
    connect(picker, &QDateEdit::dateChanged, this, &CAdvancedSearchDlg::validateRange);
  }
  for (QTimeEdit* picker : {beginHour_, endHour_}) {
    connect(picker, &QTimeEdit::timeChanged, this, &CAdvancedSearchDlg::validateRange);
  }
}

CAdvancedSearchDlg::~CAdvancedSearchDlg() { ReleaseFiles(); }

void CAdvancedSearchDlg::createControls() {
  auto* group = new QGroupBox(QString::fromUtf8(strings::kAdvSearchPeriod), this);
  group->setGeometry(dlu(7, 7, 196, 50));
  // The frame's top edge runs through the middle of the title, as the template's group box
  // draws it, so the statics inside keep clear of it.
  group->setStyleSheet(QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); margin-top: 0.6em; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
  staticText(this, strings::kAdvSearchBeginTime, dlu(14, 18, 39, 8));
  staticText(this, strings::kAdvSearchEndTime, dlu(14, 38, 39, 8));
  staticText(this, strings::kAdvSearchDash, dlu(132, 18, 9, 8), Qt::AlignHCenter);
  staticText(this, strings::kAdvSearchDash, dlu(132, 38, 9, 8), Qt::AlignHCenter);

  // The pickers take the placeholders' rectangles.
  const auto makeDate = [this](const QRect& rect) {
    auto* picker = new QDateEdit(this);
    picker->setDisplayFormat(QStringLiteral(" yyyy/ MM/ dd"));
    picker->setCalendarPopup(true);
    picker->setGeometry(rect);
    return picker;
  };
  const auto makeHour = [this](const QRect& rect) {
    auto* picker = new QTimeEdit(this);
    picker->setDisplayFormat(QStringLiteral("HH"));
    picker->setGeometry(rect);
    return picker;
  };
  beginDate_ = makeDate(dlu(57, 14, 69, 14));
  beginHour_ = makeHour(dlu(150, 14, 51, 12));
  endDate_ = makeDate(dlu(57, 34, 69, 14));
  endHour_ = makeHour(dlu(150, 34, 51, 12));

  staticText(this, strings::kTypeContinuous, dlu(245, 19, 33, 8));
  staticText(this, strings::kTypeMotion, dlu(230, 38, 49, 8));
  staticText(this, strings::kTypeIo, dlu(253, 56, 24, 8));
  for (int type = 0; type < 3; ++type) {
    auto* swatch = new CStaticLink(this);
    swatch->setGeometry(kSwatchX, kSwatchY[type], kSwatchW, kSwatchH);
    swatch->SetMarksVisible(true);
    for (int unit = 0; unit < StrokeMarks::kUnits; ++unit) swatch->MarkUnit(0, 0, unit, type);
    swatch->SetCellOrigin(0, 0, 0, 0);
    legend_[static_cast<std::size_t>(type)] = swatch;
  }

  search_ = new QPushButton(QString::fromUtf8(strings::kAdvSearchSearch), this);
  search_->setGeometry(dlu(84, 60, 50, 14));
  search_->setAutoDefault(false);
  connect(search_, &QPushButton::clicked, this, &CAdvancedSearchDlg::onSearch);

  selectAll_ = new QCheckBox(QString::fromUtf8(strings::kAdvSearchSelectAll), this);
  selectAll_->setGeometry(dlu(10, 81, 46, 10));
  connect(selectAll_, &QCheckBox::clicked, this, &CAdvancedSearchDlg::selectAllClicked);

  dateHeader_ = new CListCtrlEx(this);
  dateHeader_->setGeometry(dlu(59, 81, 267, 12));
  // Only the header of this list shows; it never scrolls (its widths follow the grid).
  dateHeader_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  dateHeader_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  dateHeader_->setFocusPolicy(Qt::NoFocus);
  dateHeader_->header()->setFixedHeight(dateHeader_->height() - 2 * dateHeader_->frameWidth());

  cameras_ = new CListCtrlEx(this);
  cameras_->setGeometry(dlu(7, 93, 52, 150));
  cameras_->EnableFullRowSelect(true);
  cameras_->EnableCheckBoxes(true);
  cameras_->EnableGridLines(true);
  cameras_->InsertColumn(0, QString::fromUtf8(strings::kAdvSearchCameraColumn),
                         CListCtrlEx::kFormatLeft, kCameraColumnWidthPx);
  cameras_->header()->setFixedHeight(kHeaderHeightPx);
  cameras_->viewport()->installEventFilter(this);
  connect(cameras_, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item) { cameraClicked(cameras_->indexOfTopLevelItem(item)); });
  connect(cameras_, &QTreeWidget::itemChanged, this, &CAdvancedSearchDlg::camerasChanged);
  connect(cameras_, &QTreeWidget::itemSelectionChanged, this, &CAdvancedSearchDlg::camerasChanged);
  // Export lives in the camera list's context menu only: the template has no room for it.
  cameras_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(cameras_, &QWidget::customContextMenuRequested, this, &CAdvancedSearchDlg::showCameraMenu);
  exportAction_ = new QAction(QString::fromUtf8(strings::kExportMenu), this);
  exportAction_->setEnabled(false);
  connect(exportAction_, &QAction::triggered, this, &CAdvancedSearchDlg::exportTicked);
  motionAction_ = new QAction(QString::fromUtf8(strings::kMotionMenu), this);
  motionAction_->setEnabled(false);
  connect(motionAction_, &QAction::triggered, this, &CAdvancedSearchDlg::searchMotion);

  grid_ = new CListCtrlEx(this);
  grid_->setGeometry(dlu(59, 93, 267, 156));
  grid_->EnableFullRowSelect(true);
  grid_->EnableGridLines(true);
  grid_->header()->setFixedHeight(kHeaderHeightPx);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->viewport()->installEventFilter(this);

  // The time line lies over the grid's rows: a sibling of the grid's viewport rather than
  // its child, so the viewport's own scrolling does not carry it along; the strokes follow
  // their columns through the re-alignment instead.
  timeLine_ = new CStaticLink(grid_, &shared().timeLine);
  timeLine_->SetMarksVisible(false);
  placeTimeLine();

  play_ = new QPushButton(QString::fromUtf8(strings::kAdvSearchPlay), this);
  play_->setGeometry(dlu(87, 258, 50, 14));
  play_->setDefault(true);
  connect(play_, &QPushButton::clicked, this, &CAdvancedSearchDlg::onPlay);
  cancel_ = new QPushButton(QString::fromUtf8(strings::kAdvSearchCancel), this);
  cancel_->setGeometry(dlu(198, 258, 50, 14));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CAdvancedSearchDlg::reject);
}

void CAdvancedSearchDlg::placeTimeLine() {
  QRect view = grid_->viewport()->geometry();
  // Right after columns are added the viewport may not have moved below the header yet.
  const QHeaderView* header = grid_->header();
  if (!header->isHidden()) view.setTop(std::max(view.top(), header->geometry().bottom() + 1));
  timeLine_->setGeometry(view.left(), view.top(), std::min(kTimeLineWidthPx, view.width()),
                         std::min(kTimeLineHeightPx, view.height()));
  timeLine_->raise();
}

bool CAdvancedSearchDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    placeTimeLine();
  } else if (watched == cameras_->viewport() && event->type() == QEvent::MouseButtonPress) {
    // The state before the click: a click that toggled no box toggles its row's box.
    snapshotChecks();
  }
  return QDialog::eventFilter(watched, event);
}

void CAdvancedSearchDlg::validateRange() {
  const CalendarTime begin = calendarFromPickers(beginDate_->date(), beginHour_->time());
  const CalendarTime end = calendarFromPickers(endDate_->date(), endHour_->time());
  const std::int64_t span = end.serial() - begin.serial();
  search_->setEnabled(span >= 0 && span <= kSecondsPerDay);
}

void CAdvancedSearchDlg::setSearchControls(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(beginDate_), static_cast<QWidget*>(beginHour_),
                     static_cast<QWidget*>(endDate_), static_cast<QWidget*>(endHour_),
                     static_cast<QWidget*>(cancel_)}) {
    w->setEnabled(on);
  }
}

void CAdvancedSearchDlg::onSearch() {
  play_->setEnabled(false);
  search_->setEnabled(false);
  AdvancedSearchMemory& memory = advancedSearchMemory();
  memory.noSearchYet = false;
  ReleaseFiles();

  const QDate beginDate = searchableDate(beginDate_->date());
  const QDate endDate = searchableDate(endDate_->date());
  const int beginHour = beginHour_->time().hour();
  const int endHour = endHour_->time().hour();
  searchBegin_ = CalendarTime{beginDate.year(), beginDate.month(), beginDate.day(), beginHour, 0, 0};
  searchEnd_ = CalendarTime{endDate.year(), endDate.month(), endDate.day(), endHour, 59, 59};
  memory.searchBegin = searchBegin_;
  memory.searchEnd = searchEnd_;
  shared().beginHour = beginHour;
  shared().endHour = endHour;

  const bool oneDate = beginDate == endDate;
  const int hourColumnCount = oneDate ? endHour - beginHour + 1 : endHour - beginHour + 25;
  while (grid_->GetColumnCount() > 0) grid_->DeleteColumn(0);
  while (dateHeader_->GetColumnCount() > 0) dateHeader_->DeleteColumn(0);
  cameras_->DeleteAllItems();
  fillColumns(hourColumnCount, searchBegin_, searchEnd_);

  // Clearing hides the strokes; the marks of this search must show again.
  timeLine_->SetMarksVisible(false);
  timeLine_->SetMarksVisible(true);
  shared().channelRowMap.fill(-1);

  const AdvancedCriteria criteria{searchBegin_, searchEnd_, context_.cameraMask};
  if (!advancedQueryText(criteria)) {
    search_->setEnabled(true);
    return;
  }

  SearchOptions options;
  options.kind = SearchKind::kAdvanced;
  bool loopStarted = false;
  options.dispatchPending = [this, &loopStarted] {
    // The first row: from here on only repainting and the window itself answer.
    if (!loopStarted) {
      loopStarted = true;
      setSearchControls(false);
    }
    QCoreApplication::processEvents();
  };
  searching_ = true;
  updateExportAction();
  const SearchResult result = runSearch(index_, rowFilterFor(criteria), options);
  searching_ = false;
  updateExportAction();

  switch (result.outcome) {
    case SearchOutcome::kDatabaseError:
      if (context_.databaseError) {
        context_.databaseError(result.error);
      } else {
        showDatabaseError(nullptr, {}, result.error);
      }
      // Unlike the old viewer, the operator may try again (the index may come back).
      search_->setEnabled(true);
      return;
    case SearchOutcome::kEmpty:
    case SearchOutcome::kTooMany:
      if (context_.endPlayback) context_.endPlayback();
      platform::messageBox(this, strings::kAppTitle,
                           result.outcome == SearchOutcome::kEmpty ? strings::kNothingFound
                                                                  : strings::kTooManyFiles);
      search_->setEnabled(true);
      return;
    case SearchOutcome::kListed:
      break;
  }

  listFiles(result);
  grid_->doItemsLayout();
  placeTimeLine();
  placeCells();
  repaint();
  timeLine_->update();
  setSearchControls(true);
  search_->setEnabled(true);
  search_->setFocus();
}

void CAdvancedSearchDlg::fillColumns(int hourColumnCount, const CalendarTime& begin,
                                     const CalendarTime& end) {
  const int beginHour = shared().beginHour;
  grid_->InsertColumn(0, QString(), CListCtrlEx::kFormatLeft, 0);
  for (int i = 1; i <= kHourColumns; ++i) {
    grid_->InsertColumn(i, hourTitle((beginHour + i - 1) % 24), CListCtrlEx::kFormatLeft,
                        i - 1 < hourColumnCount ? kHourWidthPx : 0);
  }

  dateHeader_->InsertColumn(0, QString(), CListCtrlEx::kFormatRight, 0);
  if (sameDate(begin, end)) {
    dateHeader_->InsertColumn(1, monthDay(begin), CListCtrlEx::kFormatCenter, kDateHeaderWidthPx);
    return;
  }
  // The end date starts over hour 0 of the end date.
  const int x = grid_->GetCellRect(1, kHourColumns - beginHour).left();
  if (x >= kDateHeaderWidthPx) {
    dateHeader_->InsertColumn(1, monthDay(begin), CListCtrlEx::kFormatCenter, kDateHeaderWidthPx);
    dateHeader_->InsertColumn(2, monthDay(end), CListCtrlEx::kFormatCenter, 0);
    return;
  }
  dateHeader_->InsertColumn(1, monthDay(begin), CListCtrlEx::kFormatCenter, x);
  dateHeader_->InsertColumn(2, monthDay(end), CListCtrlEx::kFormatCenter, kDateHeaderWidthPx - x);
}

void CAdvancedSearchDlg::listFiles(const SearchResult& result) {
  auto& rowMap = shared().channelRowMap;
  for (const RecordingEntry& entry : result.entries) {
    const int c = channelOfPath(entry.path);
    // A file whose name carries no channel 1..16 has no row of its own: it is left out.
    if (c < 1 || c > kChannels) continue;
    ChannelFileList& files = files_[static_cast<std::size_t>(c - 1)];
    files.paths.push_back(entry.path);
    files.begins.push_back(entry.begin);
    files.ends.push_back(entry.end);
    markFile(entry.begin, entry.end, entry.recordType, c - 1);
    if (rowMap[static_cast<std::size_t>(c - 1)] == -1) rowMap[static_cast<std::size_t>(c - 1)] = 0;
  }

  int row = 0;
  for (int n = 1; n <= kChannels; ++n) {
    int& mapped = rowMap[static_cast<std::size_t>(n - 1)];
    if (mapped == -1) continue;
    char text[32];
    std::snprintf(text, sizeof text, strings::kAdvSearchCameraRow, n);
    cameras_->InsertItem(row, QString::fromLatin1(text));
    cameras_->SetCheck(row, false);
    // A new unticked row changes the count of rows: Select All and Play follow it, as they
    // follow every change of a row (setting a check it already has tells the list nothing).
    camerasChanged();
    mapped = row++;
  }
}

void CAdvancedSearchDlg::markFile(const CalendarTime& b, const CalendarTime& e, int type, int row) {
  const int beginHour = shared().beginHour;
  int column = 0;
  if (b.hour > beginHour) {
    column = b.hour - beginHour;
  } else if (b.hour < beginHour) {
    column = b.hour + 24 - beginHour;
  } else if (beginHour == shared().endHour && b.day != searchBegin_.day) {
    column = kHourColumns - 1;  // the same hour on the next day: the last column
  }
  if (b < searchBegin_) {
    timeLine_->MarkUnit(0, row, 0, type);
    return;
  }
  const int ub = b.minute / kMinuteUnit;
  const int ue = e.minute / kMinuteUnit;
  // The end's unit goes into the begin's hour column, also when the end lies in a later hour.
  timeLine_->MarkUnit(column, row, ub, type);
  timeLine_->MarkUnit(column, row, ue, type);
  if (ue - ub >= 2) timeLine_->MarkUnit(column, row, ub + 1, type);
}

void CAdvancedSearchDlg::placeCells() {
  const auto& rowMap = shared().channelRowMap;
  for (int k = 0; k < kHourColumns; ++k) {
    for (int m = 0; m < kChannels; ++m) {
      if (!timeLine_->IsCellMarked(k, m)) continue;
      // The time line's origin is the top-left of the grid's rows, so grid cell coordinates
      // are its own.
      const QRect cell = grid_->GetCellRect(rowMap[static_cast<std::size_t>(m)], k + 1);
      timeLine_->SetCellOrigin(k, cell.left(), m, cell.top());
    }
  }
}

void CAdvancedSearchDlg::realign() {
  placeCells();
  const AdvancedSearchMemory& memory = advancedSearchMemory();
  if (!sameDate(memory.searchBegin, memory.searchEnd)) {
    const int x = grid_->GetCellRect(1, kHourColumns - shared().beginHour).left();
    if (x >= kDateHeaderWidthPx) {
      dateHeader_->SetColumnWidth(1, kDateHeaderWidthPx);
      dateHeader_->SetColumnWidth(2, 0);
    } else {
      dateHeader_->SetColumnWidth(1, std::max(x, 0));
      dateHeader_->SetColumnWidth(2, std::min(kDateHeaderWidthPx - x, kDateHeaderWidthPx));
    }
  }
  timeLine_->update();
}

void CAdvancedSearchDlg::snapshotChecks() {
  for (int row = 0; row < kChannels; ++row) {
    checkSnapshot_[static_cast<std::size_t>(row)] = cameras_->GetCheck(row) ? 1 : 0;
  }
}

void CAdvancedSearchDlg::cameraClicked(int row) {
  if (row < 0) return;
  for (int r = 0; r < cameras_->GetItemCount() && r < kChannels; ++r) {
    if ((cameras_->GetCheck(r) ? 1 : 0) != checkSnapshot_[static_cast<std::size_t>(r)]) return;
  }
  cameras_->SetCheck(row, !cameras_->GetCheck(row));
  snapshotChecks();
}

void CAdvancedSearchDlg::camerasChanged() {
  // Rows never stay selected: the check box is the only state a row shows.
  if (!cameras_->selectedItems().isEmpty()) {
    const QSignalBlocker block(cameras_);
    cameras_->clearSelection();
    cameras_->viewport()->update();
  }
  int checked = 0;
  const int rows = cameras_->GetItemCount();
  for (int r = 0; r < rows; ++r) checked += cameras_->GetCheck(r) ? 1 : 0;
  play_->setEnabled(checked >= 1);
  selectAll_->setChecked(checked == rows);
  updateExportAction();
}

std::vector<int> CAdvancedSearchDlg::tickedChannels() const {
  std::vector<int> channels;
  const auto& rowMap = shared().channelRowMap;
  for (int n = 1; n <= kChannels; ++n) {
    const int row = rowMap[static_cast<std::size_t>(n - 1)];
    if (row != -1 && cameras_->GetCheck(row)) channels.push_back(n);
  }
  return channels;
}

void CAdvancedSearchDlg::updateExportAction() {
  exportAction_->setEnabled(!searching_ && !tickedChannels().empty());
}

void CAdvancedSearchDlg::showCameraMenu(const QPoint& pos) {
  updateExportAction();
  // The motion search is of one camera: the row under the pointer.
  menuChannel_ = 0;
  if (QTreeWidgetItem* item = static_cast<QTreeWidget*>(cameras_)->itemAt(pos)) {
    const int row = cameras_->indexOfTopLevelItem(item);
    const auto& rowMap = shared().channelRowMap;
    for (int n = 1; n <= kChannels; ++n) {
      if (rowMap[static_cast<std::size_t>(n - 1)] == row) menuChannel_ = n;
    }
  }
  motionAction_->setEnabled(!searching_ && menuChannel_ != 0);
  QMenu menu(this);
  menu.addAction(exportAction_);
  menu.addAction(motionAction_);
  menu.exec(cameras_->viewport()->mapToGlobal(pos));
}

void CAdvancedSearchDlg::exportTicked() {
  std::vector<int> channels = tickedChannels();
  if (channels.empty() || searching_) return;
  exporting::ExportRequest request;
  request.indexPath = indexFile();
  request.select = indexSelection(request.indexPath);
  request.from = searchBegin_;
  request.to = searchEnd_;
  request.cameras = std::move(channels);
  exportWithProgress(this, context_.exportContext, std::move(request));
}

std::string CAdvancedSearchDlg::indexFile() const {
  return context_.exportContext.indexPath.empty() ? index_.path() : context_.exportContext.indexPath;
}

MotionSearchContext CAdvancedSearchDlg::motionContext(int channel) {
  MotionSearchContext context;
  context.camera = channel;
  if (channel >= 1 && channel <= kChannels) {
    const ChannelFileList& files = files_[static_cast<std::size_t>(channel - 1)];
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
      motion::Recording r;
      r.path = files.paths[i];
      r.beginMs = files.begins[i].serial() * 1000;
      r.endMs = files.ends[i].serial() * 1000;
      context.recordings.push_back(std::move(r));
    }
  }
  // The range's end is the last millisecond of its last second.
  context.fromMs = searchBegin_.serial() * 1000;
  context.toMs = searchEnd_.serial() * 1000 + 999;
  const std::string indexPath = indexFile();
  if (!indexPath.empty()) context.cachePath = motion::cachePathFor(indexPath);
  context.run = context_.motionSearch;
  context.play = context_.playMotion;
  return context;
}

void CAdvancedSearchDlg::searchMotion() {
  const int channel = menuChannel_;
  if (channel == 0 || searching_) return;
  if (files_[static_cast<std::size_t>(channel - 1)].paths.empty()) return;
  CMotionSearchDlg dialog(motionContext(channel), this);
  dialog.exec();
  // A span was played: the playback replaces this dialog too.
  if (dialog.played()) done(kMotionPlayed);
}

void CAdvancedSearchDlg::selectAllClicked(bool checked) {
  for (int row = 0; row < kChannels; ++row) cameras_->SetCheck(row, checked);
}

void CAdvancedSearchDlg::onPlay() {
  selectedCount = 0;
  const auto& rowMap = shared().channelRowMap;
  for (int n = 1; n <= kChannels; ++n) {
    const int row = rowMap[static_cast<std::size_t>(n - 1)];
    const bool chosen = row != -1 && cameras_->GetCheck(row);
    selectedChannels_[static_cast<std::size_t>(n - 1)] = chosen;
    if (chosen) ++selectedCount;
  }
  accept();
}

void CAdvancedSearchDlg::reject() {
  // Escape and the close box count as Cancel, which is disabled while the rows are read.
  if (searching_) return;
  QDialog::reject();
}

void CAdvancedSearchDlg::StartPlayback(const ViewLayoutTable& layout) {
  if (context_.startPlayback) context_.startPlayback(*this, layout);
}

void CAdvancedSearchDlg::ReleaseFiles() {
  for (ChannelFileList& files : files_) {
    files.paths.clear();
    files.begins.clear();
    files.ends.clear();
  }
}

}  // namespace norvik
