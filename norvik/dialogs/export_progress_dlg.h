// Export of recordings from the search dialogs: the folder chooser, a progress dialog with one
// bar per camera that runs the export on a worker thread, and the message that closes it.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "export/exporter.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace norvik {

/// Runs one export; called on the export's worker thread.
using ExportRunner = std::function<exporting::ExportResult(const exporting::ExportRequest&,
                                                           const exporting::ExportHooks&)>;

/// What a search dialog needs to export, handed in by the one who opens it.
struct ExportContext {
  /// The recording index exported from; empty: the file of the index the dialog searches.
  std::string indexPath;
  /// Asks for the folder the files go to over `parent`, opening at `start`; an empty answer
  /// ends the export before it starts. Unset: chooseExportFolder.
  std::function<QString(QWidget* parent, const QString& start)> chooseFolder;
  /// The folder of the session's last export, shared by every copy of the context so that the
  /// search dialogs it is handed to remember it together. Null: nothing is remembered.
  std::shared_ptr<QString> lastFolder = std::make_shared<QString>();
  /// Unset: exporting::exportRange.
  ExportRunner run;
  /// Written into the export's manifest.
  std::string toolVersion = "Norvik Viewer";
};

/// The progress of one export: a bar per camera of the request and Cancel. The export runs on
/// a worker thread from the first showing; its progress and its end come back as queued
/// signals, so the GUI thread never waits for it. Cancel sets the export's cancel flag and the
/// dialog ends when the worker has ended (the export then leaves no file behind).
class CExportProgressDlg : public QDialog {
  Q_OBJECT

 public:
  CExportProgressDlg(exporting::ExportRequest request, ExportRunner run,
                     QWidget* parent = nullptr);
  /// Cancels a running export and waits for its worker.
  ~CExportProgressDlg() override;

  /// The outcome; valid once the dialog has ended.
  const exporting::ExportResult& result() const { return result_; }
  /// True from the worker's start until the GUI thread has seen its end.
  bool running() const { return worker_.joinable(); }
  QPushButton& cancelButton() const { return *cancel_; }
  /// The bar of `camera`, nullptr for a camera not in the request.
  QProgressBar* bar(int camera) const;

 public slots:
  /// Cancel, Escape and the close box: while the export runs, asks it to stop.
  void reject() override;

 signals:
  /// Emitted on the worker thread; connected queued.
  void progressed(int camera, qint64 done, qint64 total);
  void workerEnded();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void start();
  void showProgress(int camera, qint64 done, qint64 total);
  void finish();

  // Set before the worker starts, then read by the worker only.
  const exporting::ExportRequest request_;
  const ExportRunner run_;

  // The worker's stop request: set by the GUI thread, read by the worker.
  std::atomic<bool> stop_{false};

  // Written by the worker before it ends; read by the GUI thread after joining it.
  exporting::ExportResult result_;

  // Touched by the GUI thread only.
  std::thread worker_;
  bool started_ = false;
  std::map<int, QProgressBar*> bars_;
  QLabel* status_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

/// The folder chooser of the export, a Qt dialog (in the application's language whatever the
/// desktop) that opens at `start`; answers the chosen folder, empty for Cancel.
QString chooseExportFolder(QWidget* parent, const QString& start);

/// Where the folder chooser opens: `last` when that is still a folder, else the home folder.
QString exportStartFolder(const QString& last);

/// The whole export from a search dialog over `parent`: asks `context` for the folder (opening
/// at the last one the context remembers, and remembering the new one), runs
/// `request` into it (its tool version taken from `context` where empty) behind the progress
/// dialog, then tells how it ended: a box naming the folder, a box with
/// the export's own message, or nothing after a cancel. Nothing when no folder was chosen.
std::optional<exporting::ExportResult> exportWithProgress(QWidget* parent,
                                                          const ExportContext& context,
                                                          exporting::ExportRequest request);

}  // namespace norvik
