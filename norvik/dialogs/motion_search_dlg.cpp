// The motion search dialog: the picture and its region, the search on a worker thread, the
// spans found and the playback of one of them.
#include "norvik/dialogs/motion_search_dlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/dialogs/motion_widgets.h"
#include "norvik/resources/strings.h"

namespace norvik {

namespace {

// The progress bar runs from 0 to this many steps, so the worker's fraction is sent as permille
// (0.4567 becomes 456, truncated).
constexpr int kBarSteps = 1000;
constexpr int kSidePanelWidthPx = 250;
constexpr int kResultRowsShown = 5;
constexpr int kColumnBeginPx = 180;
constexpr int kColumnEndPx = 120;
constexpr int kColumnLengthPx = 90;
constexpr int kColumnStrengthPx = 70;
// At most this many unreadable recordings are named in the status line; if there are more, "..."
// follows them.
constexpr int kMaxUnreadableNamed = 3;

// The string resources are read as UTF-8.
QString qs(const char* text) {
  return QString::fromUtf8(text);
}

QString timeText(std::int64_t ms) {
  return QString::fromStdString(motion::timeText(ms));
}

// The end of a span: the time alone when it falls on the begin's date.
QString endText(std::int64_t beginMs, std::int64_t endMs) {
  const QString begin = timeText(beginMs);
  const QString end = timeText(endMs);
  return begin.left(11) == end.left(11) ? end.mid(11) : end;
}

// Clamps the share to 0..1 and rounds: 0.456 gives 46, 1.3 gives 100 and -0.2 gives 0.
int percentOf(double share) {
  return static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * 100));
}

// Takes its argument by value and returns it sorted by begin. The sort is stable, so recordings
// with the same begin keep their input order.
std::vector<motion::Recording> byBegin(std::vector<motion::Recording> recordings) {
  std::stable_sort(
      recordings.begin(), recordings.end(),
      [](const motion::Recording& a, const motion::Recording& b) { return a.beginMs < b.beginMs; });
  return recordings;
}

}  // namespace

QImage motionPicture(const std::string& path, std::int64_t frame) {
  const std::optional<motion::Picture> picture = motion::pictureOf(path, frame);
  // A missing picture or one with no width or height gives a null image.
  if (!picture || picture->width <= 0 || picture->height <= 0) return {};
  // This image only wraps the picture's RGB buffer, at 3 bytes a pixel and width * 3 bytes a line.
  // copy() gives the returned image its own data, because `picture` is destroyed on return.
  const QImage view(picture->rgb.data(), picture->width, picture->height, picture->width * 3,
                    QImage::Format_RGB888);
  return view.copy();
}

std::optional<MotionPlayRequest> motionPlayRequest(int camera,
                                                   const std::vector<motion::Recording>& recordings,
                                                   const motion::Span& span) {
  // Sorting first is what lets the request's recordings run in ascending begin from the start
  // recording onward.
  const std::vector<motion::Recording> sorted = byBegin(recordings);
  // A span that begins at 10:00:05.000 is first tried at 10:00:03.000, kMotionPlayLeadMs earlier.
  std::optional<motion::Place> start = motion::placeOf(sorted, span.beginMs - kMotionPlayLeadMs);
  if (!start) {
    // Nothing was recorded just before the span: from the first picture of its recording.
    const std::optional<motion::Place> atBegin = motion::placeOf(sorted, span.beginMs);
    if (atBegin) {
      // Every recording with the span's path is tried in turn, and the last one that gives a place
      // wins.
      for (const motion::Recording& r : sorted) {
        if (r.path == atBegin->path) start = motion::placeOf(sorted, r.beginMs);
      }
      // If the recording's begin gave no place, or a place in another recording, playback starts
      // at the span's own begin.
      if (!start || start->path != atBegin->path) start = atBegin;
    }
  }
  if (!start) return std::nullopt;
  // The request's recordings run from the first sorted recording whose path matches the start. A
  // start whose path matches none of them gives no request.
  const auto first = std::find_if(sorted.begin(), sorted.end(), [&](const motion::Recording& r) {
    return r.path == start->path;
  });
  if (first == sorted.end()) return std::nullopt;
  MotionPlayRequest request;
  request.camera = camera;
  request.recordings.assign(first, sorted.end());
  request.start = *start;
  request.span = span;
  return request;
}

// The runner defaults to motion::search when the context brings none. createControls must run
// before the show and setEditing calls, because they use its widgets. With no span chosen yet,
// setEditing(true) leaves Play and Cancel disabled.
CMotionSearchDlg::CMotionSearchDlg(MotionSearchContext context, QWidget* parent)
    : QDialog(parent),
      context_(std::move(context)),
      run_(context_.run ? context_.run : MotionSearchRunner(&motion::search)) {
  setWindowTitle(qs(strings::kMotionTitle).arg(context_.camera));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setModal(true);
  createControls();
  showRangePicture();
  showRegionText();
  setEditing(true);

  // Both are emitted on the worker thread: queued, so the GUI thread reads them in turn.
  connect(this, &CMotionSearchDlg::progressed, this, &CMotionSearchDlg::showProgress,
          Qt::QueuedConnection);
  connect(this, &CMotionSearchDlg::workerEnded, this, &CMotionSearchDlg::finish,
          Qt::QueuedConnection);
}

CMotionSearchDlg::~CMotionSearchDlg() {
  // Nothing to wait for when no search ran or finish() has already joined the worker.
  if (!worker_.joinable()) return;
  // Only when the dialog goes while a search runs (its parent closed under it).
  stop_.store(true);
  // The join blocks until the runner returns, so the runner has to act on hooks.cancel for this to
  // end soon.
  worker_.join();
}

// The left column holds the picture caption, the region grid, the strip and the result list. The
// right side panel has a fixed width and holds the region text, settings, Search/Cancel, progress,
// status and Play/Close.
void CMotionSearchDlg::createControls() {
  auto* columns = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  pictureText_ = new QLabel(this);
  left->addWidget(pictureText_);
  region_ = new CMotionRegionView(this);
  left->addWidget(region_);
  strip_ = new CMotionStrip(this);
  strip_->setRange(context_.fromMs, context_.toMs);
  left->addWidget(strip_);
  results_ = new CListCtrlEx(this);
  results_->EnableFullRowSelect(true);
  results_->EnableGridLines(true);
  results_->InsertColumn(0, qs(strings::kMotionColumnBegin), CListCtrlEx::kFormatLeft,
                         kColumnBeginPx);
  results_->InsertColumn(1, qs(strings::kMotionColumnEnd), CListCtrlEx::kFormatLeft, kColumnEndPx);
  results_->InsertColumn(2, qs(strings::kMotionColumnLength), CListCtrlEx::kFormatRight,
                         kColumnLengthPx);
  results_->InsertColumn(3, qs(strings::kMotionColumnStrength), CListCtrlEx::kFormatRight,
                         kColumnStrengthPx);
  // Room for the header and five rows at 1.5 font lines each: a 24 px header and 16 px lines give
  // 24 + 5 * 24 = 144 px.
  results_->setMinimumHeight(results_->header()->sizeHint().height() +
                             kResultRowsShown * results_->fontMetrics().height() * 3 / 2);
  // Stretch 1 gives the list any spare height in the left column.
  left->addWidget(results_, 1);
  columns->addLayout(left, 1);

  auto* side = new QVBoxLayout;
  auto* hint = new QLabel(qs(strings::kMotionRegionHint), this);
  hint->setWordWrap(true);
  side->addWidget(hint);
  regionText_ = new QLabel(this);
  regionText_->setWordWrap(true);
  side->addWidget(regionText_);
  clear_ = new QPushButton(qs(strings::kMotionClearRegion), this);
  // Buttons other than Play are kept from becoming the default, so Enter reaches Play, which
  // setDefault makes the default.
  clear_->setAutoDefault(false);
  side->addWidget(clear_, 0, Qt::AlignLeft);
  side->addSpacing(12);

  auto* settings = new QGridLayout;
  settings->addWidget(new QLabel(qs(strings::kMotionSensitivity), this), 0, 0, 1, 2);
  sensitivity_ = new QSlider(Qt::Horizontal, this);
  sensitivity_->setRange(1, 10);
  sensitivity_->setPageStep(1);
  sensitivity_->setTickPosition(QSlider::TicksBelow);
  sensitivity_->setTickInterval(1);
  sensitivity_->setValue(kDefaultSensitivity);
  settings->addWidget(sensitivity_, 1, 0);
  sensitivityValue_ = new QLabel(QString::number(kDefaultSensitivity), this);
  // Wide enough for "10" plus 4 px, so the label keeps its width as the value moves between one
  // and two digits.
  sensitivityValue_->setMinimumWidth(
      sensitivityValue_->fontMetrics().horizontalAdvance(QStringLiteral("10")) + 4);
  settings->addWidget(sensitivityValue_, 1, 1);
  settings->addWidget(new QLabel(qs(strings::kMotionMinArea), this), 2, 0, 1, 2);
  minArea_ = new QSpinBox(this);
  minArea_->setRange(1, 100);
  minArea_->setValue(kDefaultMinAreaPercent);
  minArea_->setSuffix(qs(strings::kMotionMinAreaSuffix));
  settings->addWidget(minArea_, 3, 0, 1, 2, Qt::AlignLeft);
  side->addLayout(settings);
  side->addSpacing(12);

  auto* run = new QHBoxLayout;
  search_ = new QPushButton(qs(strings::kMotionSearch), this);
  search_->setAutoDefault(false);
  cancel_ = new QPushButton(qs(strings::kMotionCancel), this);
  cancel_->setAutoDefault(false);
  run->addWidget(search_);
  run->addWidget(cancel_);
  side->addLayout(run);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, kBarSteps);
  progress_->setValue(0);
  progress_->setTextVisible(true);
  side->addWidget(progress_);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  side->addWidget(status_);
  side->addStretch(1);

  auto* end = new QHBoxLayout;
  play_ = new QPushButton(qs(strings::kMotionPlay), this);
  play_->setDefault(true);
  close_ = new QPushButton(qs(strings::kMotionClose), this);
  close_->setAutoDefault(false);
  end->addWidget(play_);
  end->addWidget(close_);
  side->addLayout(end);

  auto* sidePanel = new QWidget(this);
  sidePanel->setLayout(side);
  sidePanel->setFixedWidth(kSidePanelWidthPx);
  side->setContentsMargins(0, 0, 0, 0);
  columns->addWidget(sidePanel);

  connect(region_, &CMotionRegionView::cellsChanged, this, &CMotionSearchDlg::showRegionText);
  connect(clear_, &QPushButton::clicked, region_, &CMotionRegionView::clearCells);
  connect(sensitivity_, &QSlider::valueChanged, sensitivityValue_,
          [this](int value) { sensitivityValue_->setNum(value); });
  connect(search_, &QPushButton::clicked, this, &CMotionSearchDlg::onSearch);
  connect(cancel_, &QPushButton::clicked, this, &CMotionSearchDlg::onCancel);
  connect(play_, &QPushButton::clicked, this, &CMotionSearchDlg::onPlay);
  connect(close_, &QPushButton::clicked, this, &CMotionSearchDlg::reject);
  // Every selection change in the list, including one made through chooseSpan, updates the strip,
  // the picture and Play in spanChosen.
  connect(results_, &QTreeWidget::itemSelectionChanged, this, &CMotionSearchDlg::spanChosen);
  // A double-click selects the row first, so onPlay reads it through chosenSpan.
  connect(results_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    chooseSpan(results_->indexOfTopLevelItem(item));
    onPlay();
  });
  // A click on a strip mark selects the matching row; spanChosen then follows from the list's
  // selection signal.
  connect(strip_, &CMotionStrip::spanClicked, this, &CMotionSearchDlg::chooseSpan);
}

void CMotionSearchDlg::showRangePicture() {
  // The picture shown at the range's start, or the first one recorded inside the range.
  rangePlace_ = motion::placeOf(context_.recordings, context_.fromMs);
  if (!rangePlace_) {
    // Otherwise the recordings are scanned by ascending begin, and the first one that begins
    // inside the inclusive range and yields a place is used.
    for (const motion::Recording& r : byBegin(context_.recordings)) {
      if (r.beginMs < context_.fromMs || r.beginMs > context_.toMs) continue;
      rangePlace_ = motion::placeOf(context_.recordings, r.beginMs);
      if (rangePlace_) break;
    }
  }
  rangePicture_ = QImage();
  if (rangePlace_) {
    // The picture is decoded on the GUI thread, so a wait cursor is shown meanwhile.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    rangePicture_ = motionPicture(rangePlace_->path, rangePlace_->frame);
    QGuiApplication::restoreOverrideCursor();
  }
  // The range picture and its caption are kept so that spanChosen can put them back when no span
  // is chosen.
  rangePictureText_ = rangePicture_.isNull()
                          ? qs(strings::kMotionNoPicture)
                          : qs(strings::kMotionRangePicture).arg(timeText(rangePlace_->frameMs));
  region_->setPicture(rangePicture_, qs(strings::kMotionNoPicture));
  pictureText_->setText(rangePictureText_);
}

// With no cell set, the text names the whole picture; otherwise it gives the set count out of all
// cells.
void CMotionSearchDlg::showRegionText() {
  const int set = region_->setCount();
  regionText_->setText(set == 0 ? qs(strings::kMotionRegionWhole)
                                : qs(strings::kMotionRegionCells)
                                      .arg(set)
                                      .arg(CMotionRegionView::kColumns * CMotionRegionView::kRows));
}

motion::Query CMotionSearchDlg::query() const {
  motion::Query q;
  q.recordings = context_.recordings;
  q.fromMs = context_.fromMs;
  q.toMs = context_.toMs;
  q.region = motion::regionOfCells(CMotionRegionView::kColumns, CMotionRegionView::kRows,
                                   region_->cells());
  q.sensitivity = sensitivity_->value();
  // The spin box holds a percent and the query a fraction: 2 becomes 0.02.
  q.minArea = minArea_->value() / 100.0;
  return q;
}

int CMotionSearchDlg::chosenSpan() const {
  const int row = results_->GetFirstSelectedItem();
  // Gives -1 when nothing is selected or when the selected row has no span in result_.
  return row >= 0 && row < static_cast<int>(result_.spans.size()) ? row : -1;
}

void CMotionSearchDlg::setEditing(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(region_), static_cast<QWidget*>(clear_),
                     static_cast<QWidget*>(sensitivity_), static_cast<QWidget*>(minArea_),
                     static_cast<QWidget*>(search_)}) {
    w->setEnabled(on);
  }
  cancel_->setEnabled(!on);
  // Cancel is enabled exactly when editing is not, and Play also needs a chosen span.
  play_->setEnabled(on && chosenSpan() >= 0);
}

void CMotionSearchDlg::onSearch() {
  // Only one worker at a time; assigning to a joinable std::thread would terminate the program.
  if (searching()) return;
  // The query is copied before the thread starts, so the worker reads its own snapshot without a
  // lock.
  running_ = query();
  result_ = motion::Result{};
  results_->DeleteAllItems();
  strip_->setSpans({});
  // With the list emptied, this restores the range picture and disables Play.
  spanChosen();
  stop_.store(false);
  // Starting at -1 makes the worker's first report, even 0, differ and be sent.
  reported_.store(-1);
  progress_->setValue(0);
  status_->setText(qs(strings::kMotionSearching));
  setEditing(false);
  worker_ = std::thread([this] {
    motion::Hooks hooks;
    hooks.cancel = &stop_;
    hooks.onProgress = [this](double fraction) {
      const int permille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kBarSteps);
      // exchange returns the previous value, so a signal is queued only when the permille changes.
      if (reported_.exchange(permille) != permille) emit progressed(permille);
    };
    // The outcome goes to ended_ rather than result_, which the GUI thread may be reading
    // meanwhile.
    ended_ = run_(running_, context_.cachePath, hooks);
    // workerEnded is the worker's last act, so finish() on the GUI thread finds it finished or
    // about to finish.
    emit workerEnded();
  });
}

void CMotionSearchDlg::showProgress(int permille) {
  // Progress is only shown while a search runs, clamped to the bar's range.
  if (searching()) progress_->setValue(std::clamp(permille, 0, kBarSteps));
}

void CMotionSearchDlg::onCancel() {
  if (!searching()) return;
  // The worker sees the flag between pictures; finish() takes its end.
  stop_.store(true);
  // Disabled so the request is made once; the next setEditing(false) enables Cancel again.
  cancel_->setEnabled(false);
  status_->setText(qs(strings::kMotionCancelling));
}

void CMotionSearchDlg::finish() {
  // A second call after the join does nothing.
  if (!worker_.joinable()) return;
  worker_.join();
  // ended_ is emptied so it does not hold the old spans beside result_.
  result_ = std::move(ended_);
  ended_ = motion::Result{};
  // Only a completed search fills the bar; a cancelled or failed one keeps the last value
  // reported.
  if (result_.status == motion::Status::kDone) progress_->setValue(kBarSteps);
  listSpans();

  QString text;
  switch (result_.status) {
    case motion::Status::kDone:
      text = result_.spans.empty() ? qs(strings::kMotionNothing)
                                   : qs(strings::kMotionFound).arg(result_.spans.size());
      if (result_.fromCache > 0) text += qs(strings::kMotionFromCache).arg(result_.fromCache);
      break;
    case motion::Status::kCancelled:
      text = qs(strings::kMotionCancelled);
      break;
    case motion::Status::kFailed:
      text = qs(strings::kMotionFailed).arg(QString::fromStdString(result_.message));
      break;
  }
  // Five unreadable recordings, for example, list the first three names and "...", with the count
  // 5.
  if (!result_.unreadable.empty()) {
    QStringList names;
    for (std::size_t i = 0; i < result_.unreadable.size() && i < kMaxUnreadableNamed; ++i) {
      names << QString::fromStdString(result_.unreadable[i]);
    }
    if (result_.unreadable.size() > kMaxUnreadableNamed) names << QStringLiteral("...");
    text += QLatin1Char('\n') + qs(strings::kMotionUnreadable)
                                    .arg(result_.unreadable.size())
                                    .arg(names.join(QStringLiteral(", ")));
  }
  status_->setText(text);
  setEditing(true);
  // Set by reject() during the search; the dialog ends now that the worker has stopped.
  if (closeWhenEnded_) QDialog::reject();
}

void CMotionSearchDlg::listSpans() {
  std::vector<std::pair<std::int64_t, std::int64_t>> marks;
  // Signals are blocked so that rebuilding the list does not run spanChosen for each row.
  const QSignalBlocker block(results_);
  results_->DeleteAllItems();
  for (const motion::Span& s : result_.spans) {
    const int row = results_->InsertItem(results_->GetItemCount(), timeText(s.beginMs));
    results_->SetItemText(row, 1, endText(s.beginMs, s.endMs));
    const double seconds = static_cast<double>(s.endMs - s.beginMs) / 1000.0;
    // A span of 12 345 ms shows as 12.3 seconds.
    results_->SetItemText(row, 2, qs(strings::kMotionSeconds).arg(seconds, 0, 'f', 1));
    // A peak strength of 0.874 shows as "87%".
    results_->SetItemText(row, 3, QStringLiteral("%1%").arg(percentOf(s.peakStrength)));
    marks.emplace_back(s.beginMs, s.endMs);
  }
  // The strip drops its chosen mark along with its old spans.
  strip_->setSpans(std::move(marks));
}

void CMotionSearchDlg::chooseSpan(int index) {
  // Indexes outside the list, such as -1, are ignored.
  if (index < 0 || index >= results_->GetItemCount()) return;
  results_->SetItemSelected(index, true);
  results_->scrollToItem(results_->topLevelItem(index));
}

void CMotionSearchDlg::spanChosen() {
  const int index = chosenSpan();
  strip_->setChosen(index);
  // Play stays disabled while a search runs, even with a span chosen.
  play_->setEnabled(!searching() && index >= 0);
  if (index < 0) {
    region_->setPicture(rangePicture_, qs(strings::kMotionNoPicture));
    pictureText_->setText(rangePictureText_);
    return;
  }
  const motion::Span& s = result_.spans[static_cast<std::size_t>(index)];
  // The peak picture is decoded on the GUI thread, under a wait cursor like the range picture.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const QImage peak = motionPicture(s.path, s.peakFrame);
  QGuiApplication::restoreOverrideCursor();
  region_->setPicture(peak, qs(strings::kMotionNoPicture));
  pictureText_->setText(
      qs(strings::kMotionPeakPicture).arg(timeText(s.peakMs)).arg(percentOf(s.peakStrength)));
}

void CMotionSearchDlg::onPlay() {
  const int index = chosenSpan();
  if (searching() || index < 0) return;
  played_ = motionPlayRequest(context_.camera, context_.recordings,
                              result_.spans[static_cast<std::size_t>(index)]);
  // When no recording gives a place for the span, the dialog stays open.
  if (!played_) return;
  // The dialog has ended before the context's play runs. played_ keeps the request for played().
  accept();
  if (context_.play) context_.play(*played_);
}

void CMotionSearchDlg::reject() {
  // While a search runs, closing is deferred: the search is cancelled, and finish() closes the
  // dialog once the worker has joined.
  if (searching()) {
    closeWhenEnded_ = true;
    onCancel();
    return;
  }
  QDialog::reject();
}

}  // namespace norvik
