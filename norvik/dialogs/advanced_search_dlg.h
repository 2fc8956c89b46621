// The advanced search dialog: a range of whole hours over every available camera, shown as
// an hour-by-camera time line; the ticked cameras are then handed to the playback engine.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/dialogs/export_progress_dlg.h"
#include "norvik/dialogs/motion_search_dlg.h"
#include "norvik/dialogs/static_link.h"
#include "platform/caltime.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QPushButton;
class QTimeEdit;

namespace norvik {

class CAdvancedSearchDlg;
class CListCtrlEx;
class RecordingIndex;
struct DaoError;
struct SearchResult;
struct ViewLayoutTable;

using platform::CalendarTime;

/// What the advanced search remembers between its dialogs for the whole run.
struct AdvancedSearchMemory {
  bool noSearchYet = true;
  CalendarTime searchBegin;
  CalendarTime searchEnd;
};
AdvancedSearchMemory& advancedSearchMemory();

/// The advanced search's values that outlive each dialog: the hours of the last range, the
/// camera row of each channel and the marks of the time line.
struct AdvancedSearchShared {
  int beginHour = 0;
  int endHour = -1;
  std::array<int, 16> channelRowMap{};  // [n - 1]: row of channel n, -1 when it has no file
  StrokeMarks timeLine;
};
AdvancedSearchShared& advancedSearchShared();

/// One channel's recording files, in the order found (ascending begin).
struct ChannelFileList {
  std::vector<std::string> paths;
  std::vector<CalendarTime> begins;
  std::vector<CalendarTime> ends;
};

/// The channel number a recording file's name carries: the two characters before its last
/// "." read as a decimal number (leading white space and a sign allowed); 0 without digits.
int channelOfPath(std::string_view path);

/// What the one who opens the advanced search hands it: the cameras there are, the
/// remember-search flag, and the playback side the chosen cameras go to.
struct AdvancedSearchContext {
  /// The camera availability mask (bit n - 1: camera n exists), as it was at the opening.
  std::uint32_t cameraMask = 0;
  /// [Reference] memo: the last range comes back at the opening.
  bool rememberSearch = false;
  /// Shows a database error; unset: a box over the active window without a caption.
  std::function<void(const DaoError&)> databaseError;
  /// Ends the engine's playback before a search that lists nothing says so; may be unset.
  std::function<void()> endPlayback;
  /// Hands the cameras chosen by Play to the engine in the layout of the engine window's
  /// views (what StartPlayback does); may be unset.
  std::function<void(const CAdvancedSearchDlg&, const ViewLayoutTable&)> startPlayback;
  /// What the camera list's context menu item "Export" needs besides the ticked cameras and
  /// the searched range.
  ExportContext exportContext;
  /// Plays a span that the motion search of a camera row found. Called once that dialog has
  /// ended; this dialog then ends with kMotionPlayed, and the playback is the caller's to set
  /// up after it. Unset: the motion search's Play only ends the two dialogs.
  std::function<void(const MotionPlayRequest&)> playMotion;
  /// The motion search's runner; unset: motion::search. Its cache lies beside the index.
  MotionSearchRunner motionSearch;
};

class CAdvancedSearchDlg : public QDialog {
  Q_OBJECT

 public:
  /// Control identifiers of dialog template 130.
  enum ControlId {
    kIdBeginHour = 1003, kIdEndHour = 1004, kIdPlay = 1021, kIdCancel = 1022,
    kIdBeginDate = 1023, kIdEndDate = 1024, kIdHourGrid = 1073, kIdSearch = 1096,
    kIdCameraList = 1097, kIdDateHeader = 1098, kIdSelectAll = 1100,
  };
  /// The dialog's result when a span of a motion search was played.
  static constexpr int kMotionPlayed = 2;
  /// Hour columns of the grid (column 0 is an empty zero-width column).
  static constexpr int kHourColumns = 25;

  /// Searches `index` (the controller's connection), which must outlive the dialog, over the
  /// cameras of `context`.
  CAdvancedSearchDlg(RecordingIndex& index, AdvancedSearchContext context,
                     QWidget* parent = nullptr);
  ~CAdvancedSearchDlg() override;

  /// Hands the chosen cameras' files and the searched range to the playback side of the
  /// context, with the views' layout `layout`. Called after Play ended the dialog.
  void StartPlayback(const ViewLayoutTable& layout);
  /// Forgets every channel's files.
  void ReleaseFiles();

  /// Number of cameras chosen by Play.
  std::int32_t selectedCount = 0;

  // For the controller and the tests.
  bool channelSelected(int channel) const { return selectedChannels_[static_cast<std::size_t>(channel - 1)]; }
  const ChannelFileList& channelFiles(int channel) const { return files_[static_cast<std::size_t>(channel - 1)]; }
  CalendarTime searchBegin() const { return searchBegin_; }
  CalendarTime searchEnd() const { return searchEnd_; }
  bool searching() const { return searching_; }
  QDateEdit& beginDatePicker() const { return *beginDate_; }
  QTimeEdit& beginHourPicker() const { return *beginHour_; }
  QDateEdit& endDatePicker() const { return *endDate_; }
  QTimeEdit& endHourPicker() const { return *endHour_; }
  QPushButton& searchButton() const { return *search_; }
  QPushButton& playButton() const { return *play_; }
  QPushButton& cancelButton() const { return *cancel_; }
  QCheckBox& selectAllBox() const { return *selectAll_; }
  CListCtrlEx& hourGrid() const { return *grid_; }
  CListCtrlEx& dateHeader() const { return *dateHeader_; }
  CListCtrlEx& cameraList() const { return *cameras_; }
  CStaticLink& timeLine() const { return *timeLine_; }
  CStaticLink& legend(int type) const { return *legend_[static_cast<std::size_t>(type)]; }
  /// The camera list's context menu item: exports the ticked cameras over the searched range;
  /// disabled while no camera is ticked.
  QAction* exportAction() const { return exportAction_; }
  /// The channels whose rows are ticked, ascending.
  std::vector<int> tickedChannels() const;
  /// The camera list's context menu item "Motion search": searches the right-clicked row's
  /// camera over the searched range; disabled off the rows and while the rows are read.
  QAction* motionAction() const { return motionAction_; }
  /// The channel of the row the context menu was last opened on, 0 for none.
  int menuChannel() const { return menuChannel_; }
  /// What the motion search of `channel` is handed: its recordings found by the last search,
  /// the searched range, the cache beside the index and the playback of a span.
  MotionSearchContext motionContext(int channel);

 public slots:
  /// Runs the search of the pickers' range (button 1096).
  void onSearch();
  /// Chooses the ticked cameras and ends the dialog with OK (button 1021).
  void onPlay();
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void validateRange();
  void fillColumns(int hourColumnCount, const CalendarTime& begin, const CalendarTime& end);
  void listFiles(const SearchResult& result);
  void markFile(const CalendarTime& b, const CalendarTime& e, int type, int row);
  void placeCells();
  void realign();
  void placeTimeLine();
  void setSearchControls(bool on);
  void snapshotChecks();
  void cameraClicked(int row);
  void camerasChanged();
  void selectAllClicked(bool checked);
  void updateExportAction();
  void showCameraMenu(const QPoint& pos);
  /// The index file the export and the motion search read: the export context's, else the
  /// one searched.
  std::string indexFile() const;
  void exportTicked();
  void searchMotion();

  RecordingIndex& index_;
  const AdvancedSearchContext context_;

  // Touched by the GUI thread only.
  QDateEdit* beginDate_ = nullptr;
  QTimeEdit* beginHour_ = nullptr;
  QDateEdit* endDate_ = nullptr;
  QTimeEdit* endHour_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QCheckBox* selectAll_ = nullptr;
  CListCtrlEx* dateHeader_ = nullptr;
  CListCtrlEx* cameras_ = nullptr;
  CListCtrlEx* grid_ = nullptr;
  CStaticLink* timeLine_ = nullptr;  // over the grid, drawing the process-wide marks
  std::array<CStaticLink*, 3> legend_{};
  QAction* exportAction_ = nullptr;
  QAction* motionAction_ = nullptr;
  int menuChannel_ = 0;

  std::array<ChannelFileList, 16> files_;
  std::array<bool, 16> selectedChannels_{};
  std::array<int, 16> checkSnapshot_{};
  CalendarTime searchBegin_;
  CalendarTime searchEnd_;
  bool searching_ = false;
};

}  // namespace norvik
