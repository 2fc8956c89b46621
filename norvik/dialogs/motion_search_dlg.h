// The motion search dialog of one camera: its picture at the start of the searched range under
// a grid the operator paints the region on, the search on a worker thread with its progress
// and Cancel, the spans found as a list and as marks on a strip, and the playback of a span.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "motion/motion_search.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

namespace norvik {

class CListCtrlEx;
class CMotionRegionView;
class CMotionStrip;

/// Runs one search; called on the dialog's worker thread.
using MotionSearchRunner = std::function<motion::Result(
    const motion::Query&, const std::string& cachePath, const motion::Hooks&)>;

/// Where the playback of a span starts: this long before the span's begin.
inline constexpr std::int64_t kMotionPlayLeadMs = 2000;

/// What playing a span asks of the playback side: the camera's recordings from the one its
/// first picture is in, and that picture.
struct MotionPlayRequest {
  int camera = 0;
  /// The camera's recordings in ascending begin, the first holding `start`.
  std::vector<motion::Recording> recordings;
  /// The picture playback starts at: the one shown kMotionPlayLeadMs before the span's begin
  /// or, when no recording has a picture then, the first picture of the recording the span
  /// begins in.
  motion::Place start;
  motion::Span span;
};

/// The playback request of `span` over `recordings` (any order), nothing when none of them
/// has a picture near it.
std::optional<MotionPlayRequest> motionPlayRequest(int camera,
                                                   const std::vector<motion::Recording>& recordings,
                                                   const motion::Span& span);

/// What the one who opens the motion search hands it.
struct MotionSearchContext {
  int camera = 0;
  /// The camera's recordings that the search covers.
  std::vector<motion::Recording> recordings;
  /// The searched range, local milliseconds, both inclusive.
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  /// The search's cache file; empty: none.
  std::string cachePath;
  /// Unset: motion::search.
  MotionSearchRunner run;
  /// Plays a span; called after the dialog has ended. Unset: Play only ends the dialog.
  std::function<void(const MotionPlayRequest&)> play;
};

class CMotionSearchDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDefaultSensitivity = 5;
  static constexpr int kDefaultMinAreaPercent = 2;

  explicit CMotionSearchDlg(MotionSearchContext context, QWidget* parent = nullptr);
  /// Cancels a running search and waits for its worker.
  ~CMotionSearchDlg() override;

  /// The query of the region and settings as they stand.
  motion::Query query() const;
  /// The outcome of the last search that ended.
  const motion::Result& searchResult() const { return result_; }
  /// True from a search's start until the GUI thread has seen its end.
  bool searching() const { return worker_.joinable(); }
  /// The request of the last Play, if any.
  const std::optional<MotionPlayRequest>& played() const { return played_; }
  /// Where the range's picture comes from (none when no recording has one).
  const std::optional<motion::Place>& rangePlace() const { return rangePlace_; }
  /// The index of the chosen span, -1 for none.
  int chosenSpan() const;

  CMotionRegionView& regionView() const { return *region_; }
  CMotionStrip& strip() const { return *strip_; }
  CListCtrlEx& resultList() const { return *results_; }
  QSlider& sensitivitySlider() const { return *sensitivity_; }
  QSpinBox& minAreaBox() const { return *minArea_; }
  QLabel& regionLabel() const { return *regionText_; }
  QLabel& pictureLabel() const { return *pictureText_; }
  QLabel& statusLabel() const { return *status_; }
  QProgressBar& progressBar() const { return *progress_; }
  QPushButton& searchButton() const { return *search_; }
  QPushButton& cancelButton() const { return *cancel_; }
  QPushButton& playButton() const { return *play_; }
  QPushButton& clearButton() const { return *clear_; }
  QPushButton& closeButton() const { return *close_; }

 public slots:
  /// Starts a search of the painted region (the whole picture when none is painted).
  void onSearch();
  /// Asks the running search to stop; the dialog stays.
  void onCancel();
  /// Plays the chosen span: ends the dialog and hands the request to the context's play.
  void onPlay();
  /// Escape and the close box: a running search is cancelled first, and the dialog ends
  /// when it has stopped.
  void reject() override;

 signals:
  /// Emitted on the worker thread; connected queued.
  void progressed(int permille);
  void workerEnded();

 private:
  void createControls();
  void showRangePicture();
  void showRegionText();
  void showProgress(int permille);
  void finish();
  void listSpans();
  void chooseSpan(int index);
  void spanChosen();
  void setEditing(bool on);

  const MotionSearchContext context_;
  const MotionSearchRunner run_;

  // The worker's stop request: set by the GUI thread, read by the worker.
  std::atomic<bool> stop_{false};
  // The last permille reported, so that the worker sends only changes.
  std::atomic<int> reported_{-1};

  // Set by the GUI thread before the worker starts and read by the worker only, until the
  // GUI thread has joined it.
  motion::Query running_;
  // Written by the worker before it ends; read by the GUI thread after joining it.
  motion::Result ended_;

  // Touched by the GUI thread only.
  std::thread worker_;
  motion::Result result_;
  bool closeWhenEnded_ = false;
  std::optional<motion::Place> rangePlace_;
  QImage rangePicture_;
  QString rangePictureText_;
  std::optional<MotionPlayRequest> played_;
  CMotionRegionView* region_ = nullptr;
  CMotionStrip* strip_ = nullptr;
  CListCtrlEx* results_ = nullptr;
  QLabel* pictureText_ = nullptr;
  QLabel* regionText_ = nullptr;
  QSlider* sensitivity_ = nullptr;
  QLabel* sensitivityValue_ = nullptr;
  QSpinBox* minArea_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* close_ = nullptr;
};

/// The picture of `frame` in the recording at `path` as an image; null when it cannot be had.
QImage motionPicture(const std::string& path, std::int64_t frame);

}  // namespace norvik
