// The export's progress dialog, its worker thread, and the way from a context menu's choice to
// the closing message.
#include "norvik/dialogs/export_progress_dlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "norvik/resources/strings.h"
#include "platform/message_box.h"

namespace norvik {

namespace {

// The bars count in thousandths of a camera's pictures: a camera may hold more pictures than
// a bar's int range.
constexpr int kBarSteps = 1000;
// Minimum width of each camera's bar in pixels, so that short camera labels do not shrink the
// bars.
constexpr int kBarWidthPx = 260;

// Every text from the strings header is read as UTF-8 through this helper before it reaches a
// widget.
QString qs(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// An empty runner falls back to exporting::exportRange, so a caller that passes none still
// exports, and a caller that passes one replaces the export.
CExportProgressDlg::CExportProgressDlg(exporting::ExportRequest request, ExportRunner run,
                                       QWidget* parent)
    : QDialog(parent),
      request_(std::move(request)),
      run_(run ? std::move(run) : ExportRunner(&exporting::exportRange)) {
  setWindowTitle(qs(strings::kExportProgressTitle));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  // The status line shows the request's output folder until reject() replaces it with the
  // cancelling text.
  status_ = new QLabel(QString::fromStdString(request_.outDir), this);
  layout->addWidget(status_);
  auto* grid = new QGridLayout;
  int row = 0;
  for (const int camera : request_.cameras) {
    // A camera listed twice in the request gets only one bar, and row counts bars rather than
    // cameras, so the grid has no gaps.
    if (bars_.count(camera) != 0) continue;
    auto* bar = new QProgressBar(this);
    bar->setRange(0, kBarSteps);
    bar->setValue(0);
    bar->setMinimumWidth(kBarWidthPx);
    grid->addWidget(new QLabel(qs(strings::kExportCamera).arg(camera), this), row, 0);
    grid->addWidget(bar, row, 1);
    bars_[camera] = bar;
    ++row;
  }
  layout->addLayout(grid);
  cancel_ = new QPushButton(qs(strings::kExportCancel), this);
  // Not auto-default, so pressing Enter in the dialog does not trigger Cancel.
  cancel_->setAutoDefault(false);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  // Cancel goes through reject(), the same path that Escape and the close box take.
  connect(cancel_, &QPushButton::clicked, this, &CExportProgressDlg::reject);

  // Both are emitted on the worker thread: queued, so the GUI thread reads them in turn.
  connect(this, &CExportProgressDlg::progressed, this, &CExportProgressDlg::showProgress,
          Qt::QueuedConnection);
  connect(this, &CExportProgressDlg::workerEnded, this, &CExportProgressDlg::finish,
          Qt::QueuedConnection);
}

CExportProgressDlg::~CExportProgressDlg() {
  // A worker that was never started, or one that finish() has already joined, leaves nothing to
  // wait for.
  if (!worker_.joinable()) return;
  // Only when the dialog goes without having been ended (its parent closed under it).
  stop_.store(true);
  // Blocks the GUI thread until the runner notices stop_ and returns.
  worker_.join();
}

QProgressBar* CExportProgressDlg::bar(int camera) const {
  const auto it = bars_.find(camera);
  return it == bars_.end() ? nullptr : it->second;
}

void CExportProgressDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // start() runs only once, because assigning a new thread to a worker_ that is still joinable
  // would call std::terminate.
  if (!started_) start();
}

void CExportProgressDlg::start() {
  started_ = true;
  // The worker reads request_ and run_, which are const after construction, and writes result_,
  // which the GUI thread reads only after the join in finish().
  worker_ = std::thread([this] {
    exporting::ExportHooks hooks;
    hooks.cancel = &stop_;
    hooks.onProgress = [this](const exporting::Progress& p) {
      // Runs on the worker thread, and the queued connection carries the three numbers to
      // showProgress on the GUI thread.
      emit progressed(p.camera, p.done, p.total);
    };
    result_ = run_(request_, hooks);
    // Emitted after result_ is written, so finish() can join and then read it.
    emit workerEnded();
  });
}

void CExportProgressDlg::showProgress(int camera, qint64 done, qint64 total) {
  QProgressBar* b = bar(camera);
  // A total of zero or less would divide by zero below, so such a report leaves the bar unchanged.
  if (b == nullptr || total <= 0) return;
  // done is capped at total, then scaled to thousandths in 64-bit arithmetic. For example, done
  // 150 of 400 gives 150*1000/400 = 375, and done 500 of 400 gives 1000.
  const qint64 steps = std::min<qint64>(done, total) * kBarSteps / total;
  b->setValue(static_cast<int>(steps));
}

void CExportProgressDlg::finish() {
  worker_.join();
  if (result_.status == exporting::ExportStatus::kDone || result_.status == exporting::ExportStatus::kDoneWithHoles) {
    for (auto& [camera, b] : bars_) {
      // Only bars that showed some progress are filled to the end, which covers truncation such as
      // 999 of 1000; a camera that never reported stays empty.
      if (b->value() > 0) b->setValue(kBarSteps);
    }
  }
  // A cancel maps to Rejected and every other status, failure included, maps to Accepted, so
  // callers must read the status and not the exec() result.
  done(result_.status == exporting::ExportStatus::kCancelled ? QDialog::Rejected
                                                             : QDialog::Accepted);
}

void CExportProgressDlg::reject() {
  // Not joinable means either start() never ran or finish() has already joined the worker.
  if (!worker_.joinable()) {
    // Not started yet, or already over: nothing to stop.
    if (!started_) QDialog::reject();
    return;
  }
  // The dialog stays until the worker has seen the flag and ended; finish() closes it.
  stop_.store(true);
  // Disabled so the button cannot be pressed again while the worker winds down; Escape and the
  // close box still come back here and only set the flag again.
  cancel_->setEnabled(false);
  status_->setText(qs(strings::kExportCancelling));
}

QString chooseExportFolder(QWidget* parent, const QString& start) {
  QFileDialog dialog(parent, qs(strings::kExportFolderTitle), start);
  dialog.setFileMode(QFileDialog::Directory);
  // Qt's own dialog, not the desktop's: it speaks the viewer's language (Qt's translations are
  // installed at start-up), where a desktop's dialog would speak the desktop's.
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // Cancel, or an accepted dialog with no selection, answers an empty string, which
  // exportWithProgress treats as no folder.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString exportStartFolder(const QString& last) {
  // A remembered folder that has since been removed, or that is now a file, falls back to the home
  // folder.
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  return QDir::homePath();
}

std::optional<exporting::ExportResult> exportWithProgress(QWidget* parent,
                                                          const ExportContext& context,
                                                          exporting::ExportRequest request) {
  // A context whose lastFolder is null always starts from the home folder.
  const QString start = exportStartFolder(context.lastFolder ? *context.lastFolder : QString());
  const QString folder = context.chooseFolder ? context.chooseFolder(parent, start)
                                              : chooseExportFolder(parent, start);
  // With no folder, nothing is exported and the caller gets nullopt, unlike a cancelled export,
  // which still returns its result.
  if (folder.isEmpty()) return std::nullopt;
  // Remembered before the export runs, so the folder is kept even if the export then fails or is
  // cancelled.
  if (context.lastFolder) *context.lastFolder = folder;
  request.outDir = folder.toStdString();
  // A toolVersion already set in the request takes precedence over the context's.
  if (request.toolVersion.empty()) request.toolVersion = context.toolVersion;

  CExportProgressDlg progress(std::move(request), context.run, parent);
  // exec() blocks in a local event loop; the dialog starts the worker when it is first shown and
  // closes itself from finish().
  progress.exec();
  exporting::ExportResult result = progress.result();
  switch (result.status) {
    // A cancel ends with no message.
    case exporting::ExportStatus::kCancelled:
      break;
    case exporting::ExportStatus::kDone:
      platform::messageBox(parent, strings::kAppTitle,
                           qs(strings::kExportDone).arg(folder).toStdString());
      break;
    case exporting::ExportStatus::kDoneWithHoles: {
      QStringList lines;
      // Each hole becomes one "path: reason" line, listed in the message under the count of holes.
      for (const exporting::Hole& h : result.holes) {
        lines << QString::fromStdString(h.path + ": " + h.reason);
      }
      platform::messageBox(parent, strings::kAppTitle,
                           qs(strings::kExportDoneWithHoles)
                               .arg(folder)
                               .arg(result.holes.size())
                               .arg(lines.join('\n'))
                               .toStdString());
      break;
    }
    // Any other status is reported as a failure, using the export's own message.
    default:
      platform::messageBox(
          parent, strings::kAppTitle,
          qs(strings::kExportFailed).arg(QString::fromStdString(result.message)).toStdString());
      break;
  }
  return result;
}

}  // namespace norvik
