// The event list dialog: template 135 built by hand, its search through the recording index
// and the process-wide memory of its last search.
#include "norvik/dialogs/event_list_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTimeEdit>

#include <algorithm>
#include <cstring>

#include "norvik/dialogs/db_error_box.h"
#include "norvik/dialogs/dialog_support.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/search/export_selection.h"
#include "norvik/resources/strings.h"
#include "platform/message_box.h"

namespace norvik {

namespace {

// The template's font is a 10-point Ming face; at the 96 dpi the template was laid out for
// that is a 13-pixel em.
constexpr int kDialogFontPx = 13;
// Time pickers show "tt  hh:mm": the morning/afternoon marker, two spaces, 12-hour time.
constexpr const char* kTimeFormat = "AP  hh:mm";
// The short-date style of the Taiwan locale.
constexpr const char* kDateFormat = "yyyy/M/d";
// The default range of an opening without remembered criteria ends now and begins this
// many seconds earlier (the date is not moved back).
constexpr int kDefaultRangeSeconds = 10 * 60;

// Result list columns: title, width in pixels.
struct ColumnSpec {
  const char* title;
  int width;
};
constexpr ColumnSpec kColumns[] = {
    {strings::kColumnCameraId, 90},
    {strings::kColumnTime, 150},
    {strings::kColumnEventType, 157},
    {strings::kColumnIndex, 0},  // the entry position; keeps a row tied to its entry when sorted
};
constexpr int kIndexColumn = 3;

// Camera boxes: two rows of eight.
constexpr int kCameraLefts[8] = {14, 37, 60, 83, 106, 129, 152, 175};
constexpr int kCameraTops[2] = {108, 120};

QString qs(const char* text) { return QString::fromUtf8(text); }

int mulDiv(int value, int numerator, int denominator) {
  // Rounded to nearest like the platform's MulDiv.
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

QDateTime toQt(const CalendarTime& t) {
  return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

// Plain unsigned byte order; the texts are ASCII digits and dates, or type names whose
// order is the same in UTF-8 as in the original code page.
bool byteLess(const QByteArray& a, const QByteArray& b) {
  const int n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.constData(), b.constData(), static_cast<std::size_t>(n)) : 0;
  if (c != 0) return c < 0;
  return a.size() < b.size();
}

}  // namespace

EventListMemory& eventListMemory() {
  static EventListMemory memory;
  return memory;
}

CEventListDlg::CEventListDlg(RecordingIndex* index, QWidget* parent)
    : QDialog(parent), index_(index), now_([] { return QDateTime::currentDateTime(); }) {
  setWindowTitle(qs(strings::kEventListTitle));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  QFont font = QApplication::font();
  font.setPixelSize(kDialogFontPx);
  setFont(font);
  // Dialog base units of the dialog font, worked out as the platform does: the average
  // width of the 52 Latin letters, rounded, and the font's height. The Ming face the
  // template names has no leading, so its height is its em; the stand-in faces carry
  // generous leading, which would stretch the whole template, so the em is taken here too.
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  baseX_ = (letters / 26 + 1) / 2;
  baseY_ = kDialogFontPx;

  createControls();
  const QRect size = dialogUnitsToPixels(0, 0, kWidthDu, kHeightDu);
  setFixedSize(size.width(), size.height());
}

CEventListDlg::~CEventListDlg() {
  clearEntries();
  EventListMemory& memory = eventListMemory();
  memory.cameraTexts.clear();
  memory.beginTexts.clear();
  memory.typeTexts.clear();
}

QRect CEventListDlg::dialogUnitsToPixels(int left, int top, int width, int height) const {
  const int x = mulDiv(left, baseX_, 4);
  const int y = mulDiv(top, baseY_, 8);
  const int right = mulDiv(left + width, baseX_, 4);
  const int bottom = mulDiv(top + height, baseY_, 8);
  return QRect(x, y, right - x, bottom - y);
}

void CEventListDlg::place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(dialogUnitsToPixels(left, top, width, height));
}

QWidget* CEventListDlg::control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CEventListDlg::createControls() {
  auto group = [this](const char* title, int l, int t, int w, int h) {
    auto* box = new QGroupBox(qs(title), this);
    // The title sits on the frame's top line, as the template's group boxes draw it; the
    // default style puts it above a frame that would then cross the first row of labels.
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 0px; margin-top: %1px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: %2px; padding: 0px 2px; }").arg(baseY_ / 2).arg(baseX_ * 2 - 2));
    place(box, l, t, w, h);
    box->lower();
  };
  auto label = [this](const char* text, int l, int t, int w, int h) {
    auto* l1 = new QLabel(qs(text), this);
    place(l1, l, t, w, h);
  };
  group(strings::kEventListRange, 7, 7, 201, 50);
  label(strings::kEventListBegin, 13, 18, 39, 8);
  label(strings::kEventListEnd, 13, 36, 39, 8);
  label(strings::kEventListDash, 113, 18, 9, 8);
  label(strings::kEventListDash, 113, 35, 9, 8);

  const QLocale taiwan(QLocale::Chinese, QLocale::Taiwan);
  auto datePicker = [&](int id, int l, int t, int w, int h) {
    auto* edit = new QDateEdit(this);
    edit->setLocale(taiwan);
    edit->setDisplayFormat(QString::fromLatin1(kDateFormat));
    edit->setCalendarPopup(true);
    edit->setMaximumDate(lastPickerDate());
    place(edit, l, t, w, h);
    controls_[id] = edit;
    return edit;
  };
  auto timePicker = [&](int id, int l, int t, int w, int h) {
    auto* edit = new QTimeEdit(this);
    edit->setLocale(taiwan);
    edit->setDisplayFormat(QString::fromLatin1(kTimeFormat));
    place(edit, l, t, w, h);
    controls_[id] = edit;
    return edit;
  };
  beginDate_ = datePicker(kIdBeginDate, 54, 18, 52, 14);
  beginTime_ = timePicker(kIdBeginTime, 136, 18, 62, 12);
  endDate_ = datePicker(kIdEndDate, 54, 35, 52, 14);
  endTime_ = timePicker(kIdEndTime, 136, 37, 62, 12);

  group(strings::kEventListModes, 7, 60, 201, 30);
  const struct {
    int id;
    const char* text;
    int left;
    int width;
  } types[] = {{kIdContinuous, strings::kEventListContinuous, 13, 48},
               {kIdMotion, strings::kEventListMotion, 76, 48},
               {kIdIo, strings::kEventListIo, 142, 41}};
  for (int i = 0; i < 3; ++i) {
    auto* box = new QCheckBox(qs(types[i].text), this);
    place(box, types[i].left, 74, types[i].width, 10);
    connect(box, &QCheckBox::clicked, this, [this] { applyTypeRule(); });
    typeBoxes_[i] = box;
    controls_[types[i].id] = box;
  }

  group(strings::kEventListCameras, 7, 93, 201, 42);
  for (int n = 1; n <= kCameraCount; ++n) {
    auto* box = new QCheckBox(QString::number(n), this);
    const int i = n - 1;
    place(box, kCameraLefts[i % 8], kCameraTops[i / 8], n <= 9 ? 20 : 24, 10);
    connect(box, &QCheckBox::clicked, this, [this] { applyCameraRule(); });
    cameraBoxes_[i] = box;
    controls_[kIdCamera1 + i] = box;
  }

  search_ = new QPushButton(qs(strings::kEventListSearch), this);
  place(search_, 78, 137, 50, 14);
  search_->setEnabled(false);
  search_->setAutoDefault(false);
  connect(search_, &QPushButton::clicked, this, &CEventListDlg::OnSearch);
  controls_[kIdSearch] = search_;

  list_ = new CListCtrlEx(this);
  place(list_, 7, 154, 201, 125);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->viewport()->installEventFilter(this);
  connect(list_, &CListCtrlEx::ColumnHeaderClicked, this, &CEventListDlg::sortByColumn);
  controls_[kIdList] = list_;
  // Export lives in the list's context menu only: the template has no room for a button.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &CEventListDlg::showListMenu);
  exportAction_ = new QAction(qs(strings::kExportMenu), this);
  exportAction_->setEnabled(false);
  connect(exportAction_, &QAction::triggered, this, &CEventListDlg::exportSelected);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CEventListDlg::updateExportAction);

  play_ = new QPushButton(qs(strings::kEventListPlay), this);
  place(play_, 40, 284, 50, 14);
  play_->setEnabled(false);
  play_->setDefault(true);
  connect(play_, &QPushButton::clicked, this, &CEventListDlg::OnPlay);
  controls_[kIdPlay] = play_;

  cancel_ = new QPushButton(qs(strings::kEventListCancel), this);
  place(cancel_, 122, 284, 50, 14);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CEventListDlg::reject);
  controls_[kIdCancel] = cancel_;

  // Tab order follows the template's order.
  QWidget* order[] = {beginDate_, beginTime_, endDate_, endTime_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void CEventListDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every showing runs the opening again; a show from the window system (restore) does not.
  if (!event->spontaneous()) initDialog();
}

void CEventListDlg::initDialog() {
  EventListMemory& memory = eventListMemory();
  if (!memory.noSearchYet && rememberSearch_) {
    const QDateTime begin = toQt(memory.searchBegin);
    const QDateTime end = toQt(memory.searchEnd);
    beginDate_->setDate(begin.date());
    beginTime_->setTime(begin.time());
    endDate_->setDate(end.date());
    endTime_->setTime(end.time());
  } else {
    const QDateTime now = now_();
    beginDate_->setDate(now.date());
    beginTime_->setTime(now.time().addSecs(-kDefaultRangeSeconds));
    endDate_->setDate(now.date());
    endTime_->setTime(now.time());
  }

  // The columns are built afresh at every showing, as on a new window: widths, order and
  // the hidden index column come back whatever the operator did to them last time. The
  // rows go first (they come back below).
  list_->DeleteAllItems();
  while (list_->GetColumnCount() > 0) list_->DeleteColumn(0);
  list_->EnableFullRowSelect(true);
  list_->EnableHeaderDragDrop(true);
  for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c) {
    list_->InsertColumn(c, qs(kColumns[c].title), CListCtrlEx::kFormatLeft, kColumns[c].width);
  }

  for (int i = 0; i < kCameraCount; ++i) {
    cameraBoxes_[i]->setEnabled((cameraMask_ >> i) & 1u);
    cameraBoxes_[i]->setChecked(rememberSearch_ && ((memory.cameras >> i) & 1u));
  }
  beginDate_->setFocus(Qt::OtherFocusReason);
  memory.anyType = false;
  memory.anyCamera = false;

  typeBoxes_[0]->setChecked(rememberSearch_ && memory.continuous);
  typeBoxes_[1]->setChecked(rememberSearch_ && memory.motion);
  typeBoxes_[2]->setChecked(rememberSearch_ && memory.io);

  // The rows of the last search come back whatever the remember flag says.
  for (std::size_t r = 0; r < memory.cameraTexts.size(); ++r) {
    const int row = list_->InsertItem(static_cast<int>(r), memory.cameraTexts[r]);
    if (r < memory.beginTexts.size()) list_->SetItemText(row, 1, memory.beginTexts[r]);
    if (r < memory.typeTexts.size()) list_->SetItemText(row, 2, memory.typeTexts[r]);
    list_->SetItemText(row, kIndexColumn, QString::number(r));
  }

  searching_ = false;
  play_->setEnabled(false);
  search_->setEnabled(false);
  cancel_->setEnabled(true);
  list_->setEnabled(true);
  applyCameraRule();
  applyTypeRule();
}

void CEventListDlg::updateSearchButton() {
  const EventListMemory& memory = eventListMemory();
  search_->setEnabled(memory.anyType && memory.anyCamera && !searching_);
}

void CEventListDlg::applyCameraRule() {
  eventListMemory().anyCamera =
      std::any_of(std::begin(cameraBoxes_), std::end(cameraBoxes_), [](const QCheckBox* b) { return b->isChecked(); });
  updateSearchButton();
}

void CEventListDlg::applyTypeRule() {
  eventListMemory().anyType =
      std::any_of(std::begin(typeBoxes_), std::end(typeBoxes_), [](const QCheckBox* b) { return b->isChecked(); });
  updateSearchButton();
}

void CEventListDlg::clearEntries() {
  entries_.clear();
}

void CEventListDlg::showDatabaseError(const DaoError& error) {
  if (databaseError_) {
    databaseError_(error);
    return;
  }
  platform::messageBox(this, strings::kAppTitle, databaseErrorText(error));
}

void CEventListDlg::OnSearch() {
  EventListMemory& memory = eventListMemory();
  play_->setEnabled(false);
  search_->setEnabled(false);
  memory.noSearchYet = false;
  memory.cameras = 0;
  memory.continuous = memory.motion = memory.io = false;

  list_->DeleteAllItems();
  clearEntries();
  memory.cameraTexts.clear();
  memory.beginTexts.clear();
  memory.typeTexts.clear();

  memory.searchBegin = calendarFromPickers(searchableDate(beginDate_->date()), beginTime_->time());
  memory.searchEnd = calendarFromPickers(searchableDate(endDate_->date()), endTime_->time());

  if (memory.searchBegin > memory.searchEnd) {
    platform::messageBox(this, strings::kAppTitle, strings::kBadCriteria);
    search_->setEnabled(true);
    return;
  }

  EventListCriteria criteria;
  criteria.begin = memory.searchBegin;
  criteria.end = memory.searchEnd;
  for (int i = 0; i < kCameraCount; ++i) {
    if (!cameraBoxes_[i]->isChecked()) continue;
    criteria.cameras[static_cast<std::size_t>(i)] = true;
    memory.cameras = static_cast<std::uint16_t>(memory.cameras | (1u << i));
  }
  criteria.continuous = memory.continuous = typeBoxes_[0]->isChecked();
  criteria.motion = memory.motion = typeBoxes_[1]->isChecked();
  criteria.io = memory.io = typeBoxes_[2]->isChecked();
  lastQuery_ = eventListQueryText(criteria);

  if (!index_) {
    search_->setEnabled(true);
    return;
  }

  SearchOptions options;
  options.kind = SearchKind::kEventList;
  options.dispatchPending = [this] {
    // The first row: the query matched 1..999 rows, so the loop really runs.
    if (!searching_) {
      cancel_->setEnabled(false);
      list_->setEnabled(false);
      searching_ = true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  };
  // Each entry becomes its row as the loop passes it, so a long loop shows its progress.
  options.onEntry = [this](const RecordingEntry& entry) { addRow(entry); };
  const SearchResult result = runSearch(*index_, rowFilterFor(criteria), options);

  switch (result.outcome) {
    case SearchOutcome::kDatabaseError:
      showDatabaseError(result.error);
      // Search comes back so the operator can try again without reopening the dialog.
      search_->setEnabled(true);
      return;
    case SearchOutcome::kEmpty:
      search_->setEnabled(true);
      return;
    case SearchOutcome::kTooMany:
      platform::messageBox(this, strings::kAppTitle, strings::kTooManyFiles);
      search_->setEnabled(true);
      return;
    case SearchOutcome::kListed:
      break;
  }

  list_->setEnabled(true);
  cancel_->setEnabled(true);
  searching_ = false;
  applyTypeRule();
}

void CEventListDlg::addRow(const RecordingEntry& entry) {
  EventListMemory& memory = eventListMemory();
  // j counts the entries accepted so far; column 3 keeps the row tied to entry j.
  const std::size_t j = entries_.size();
  const QString camera = QString::number(entry.cameraId);
  const QString begin = QString::fromStdString(entry.begin.format("%Y/%m/%d %H:%M:%S"));
  const QString type = qs(strings::recordTypeText(entry.recordType));
  const int row = list_->InsertItem(static_cast<int>(j), camera);
  list_->SetItemText(row, 1, begin);
  list_->SetItemText(row, 2, type);
  list_->SetItemText(row, kIndexColumn, QString::number(j));
  memory.cameraTexts.push_back(camera);
  memory.beginTexts.push_back(begin);
  memory.typeTexts.push_back(type);
  entries_.push_back(entry);
}

int CEventListDlg::selectedEntry() const {
  const int row = list_->GetFirstSelectedItem();
  if (row < 0) return -1;
  bool ok = false;
  const int p = list_->GetItemText(row, kIndexColumn).toInt(&ok);
  if (!ok || p < 0 || static_cast<std::size_t>(p) >= entries_.size()) return -1;
  return p;
}

void CEventListDlg::OnPlay() {
  const int p = selectedEntry();
  if (p < 0) return;
  const RecordingEntry& chosen = entries_[static_cast<std::size_t>(p)];
  chosenPath_ = chosen.path;
  chosenBegin_ = chosen.begin;
  chosenEnd_ = chosen.end;
  accept();
}

void CEventListDlg::reject() {
  // Escape and the close box would otherwise end the dialog under the running record loop.
  if (searching_) return;
  QDialog::reject();
}

void CEventListDlg::closeEvent(QCloseEvent* event) {
  if (searching_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

bool CEventListDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    // After the list has handled the click: the selection is settled by then.
    QMetaObject::invokeMethod(this, [this] {
      if (!searching_) play_->setEnabled(list_->GetFirstSelectedItem() >= 0);
    }, Qt::QueuedConnection);
  }
  return QDialog::eventFilter(watched, event);
}

void CEventListDlg::updateExportAction() {
  exportAction_->setEnabled(!searching_ && selectedEntry() >= 0);
}

void CEventListDlg::showListMenu(const QPoint& pos) {
  // The row under the pointer is the one chosen; below the last row nothing is.
  QTreeWidgetItem* item = list_->QTreeWidget::itemAt(pos);
  if (item != nullptr) list_->setCurrentItem(item);
  updateExportAction();
  if (item == nullptr) exportAction_->setEnabled(false);
  QMenu menu(this);
  menu.addAction(exportAction_);
  menu.exec(list_->viewport()->mapToGlobal(pos));
  updateExportAction();
}

void CEventListDlg::exportSelected() {
  const int p = selectedEntry();
  if (p < 0 || searching_) return;
  const RecordingEntry& chosen = entries_[static_cast<std::size_t>(p)];
  exporting::ExportRequest request;
  request.indexPath = !export_.indexPath.empty() ? export_.indexPath
                      : index_ != nullptr        ? index_->path()
                                                 : std::string();
  request.select = indexSelection(request.indexPath);
  request.from = chosen.begin;
  request.to = chosen.end;
  request.cameras = {chosen.cameraId};
  exportWithProgress(this, export_, std::move(request));
}

void CEventListDlg::sortByColumn(int column) {
  if (column < 0 || column >= list_->GetColumnCount()) return;
  std::vector<QByteArray> keys;
  for (int r = 0; r < list_->GetItemCount(); ++r) keys.push_back(list_->GetItemText(r, column).toUtf8());
  list_->SortItems([&keys](int a, int b) {
    return byteLess(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]);
  });
}

}  // namespace norvik
