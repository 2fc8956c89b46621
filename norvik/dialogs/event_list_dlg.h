// The event list dialog: recordings of a time range, of chosen cameras and recording types,
// listed by camera, begin time and type; the operator picks one file to play.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "norvik/dialogs/export_progress_dlg.h"
#include "norvik/search/index_search.h"
#include "norvik/search/recording_index.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QPushButton;
class QTimeEdit;

namespace norvik {

class CListCtrlEx;

/// What the event list remembers for the whole run, shared by all its showings.
struct EventListMemory {
  bool noSearchYet = true;
  CalendarTime searchBegin;
  CalendarTime searchEnd;
  std::uint16_t cameras = 0;  // bit n - 1: camera n was checked at the last search
  bool continuous = false;
  bool motion = false;
  bool io = false;
  // Columns 0, 1 and 2 of the last result's rows, in row order.
  std::vector<QString> cameraTexts;
  std::vector<QString> beginTexts;
  std::vector<QString> typeTexts;
  bool anyType = false;    // at least one type box is checked
  bool anyCamera = false;  // at least one camera box is checked
};

/// The one EventListMemory of the process.
EventListMemory& eventListMemory();

class CEventListDlg : public QDialog {
  Q_OBJECT

 public:
  /// Dialog template and control ids.
  static constexpr int kTemplateId = 135;
  static constexpr int kIdBeginDate = 1069;
  static constexpr int kIdEndDate = 1070;
  static constexpr int kIdBeginTime = 1071;
  static constexpr int kIdEndTime = 1072;
  static constexpr int kIdList = 1073;
  static constexpr int kIdSearch = 1075;
  static constexpr int kIdContinuous = 1076;
  static constexpr int kIdMotion = 1077;
  static constexpr int kIdIo = 1078;
  static constexpr int kIdCamera1 = 1079;  // camera n has id 1078 + n
  static constexpr int kIdPlay = 1;
  static constexpr int kIdCancel = 2;

  /// Template size in dialog units.
  static constexpr int kWidthDu = 215;
  static constexpr int kHeightDu = 305;

  /// `index` is the controller's recording index (may be closed: a search then shows the
  /// reason with the database error box).
  explicit CEventListDlg(RecordingIndex* index, QWidget* parent = nullptr);
  /// Clears the entry arrays and the process-wide text arrays.
  ~CEventListDlg() override;

  /// The camera availability mask from the host (bit n - 1: camera n exists), read at
  /// every opening.
  void setCameraMask(std::uint32_t mask) { cameraMask_ = mask; }
  /// [Reference] memo: nonzero restores the last criteria at opening.
  void setRememberSearch(bool remember) { rememberSearch_ = remember; }
  /// Shows a database error; without one the dialog shows the error text in a box itself.
  void setDatabaseErrorHandler(std::function<void(const DaoError&)> handler) {
    databaseError_ = std::move(handler);
  }
  /// What the list's context menu item "Export" needs besides the chosen row.
  void setExportContext(ExportContext context) { export_ = std::move(context); }
  /// The context menu's export item: exports the selected row's recording; disabled while
  /// no listed recording is selected.
  QAction* exportAction() const { return exportAction_; }

  /// The local time of the opening's default range (tests set a fixed one).
  void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

  /// The file chosen by Play, with its begin and end; valid after exec() answered Accepted
  /// until the next search in this dialog.
  const std::string& chosenPath() const { return chosenPath_; }
  const CalendarTime& chosenBegin() const { return chosenBegin_; }
  const CalendarTime& chosenEnd() const { return chosenEnd_; }

  /// Entries of the last search, by entry position.
  std::vector<std::string> paths() const { return field(&RecordingEntry::path); }
  std::vector<CalendarTime> begins() const { return field(&RecordingEntry::begin); }
  std::vector<CalendarTime> ends() const { return field(&RecordingEntry::end); }

  /// The query text of the last search (empty before the first).
  const std::string& lastQuery() const { return lastQuery_; }
  bool searching() const { return searching_; }

  /// The control with a template id (nullptr for an unknown id).
  QWidget* control(int id) const;
  CListCtrlEx* list() const { return list_; }

  /// Converts a rectangle in dialog units to pixels with the dialog font's base units.
  QRect dialogUnitsToPixels(int left, int top, int width, int height) const;

 public slots:
  /// Search (button 1075).
  void OnSearch();
  /// Play (button 1): ends the dialog with Accepted when a row is selected.
  void OnPlay();
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void place(QWidget* widget, int left, int top, int width, int height);
  void initDialog();
  void applyCameraRule();
  void applyTypeRule();
  void updateSearchButton();
  void sortByColumn(int column);
  /// Lists `entry` as the next row and keeps its texts and its entry.
  void addRow(const RecordingEntry& entry);
  void clearEntries();
  void showDatabaseError(const DaoError& error);
  /// The entry position of the selected row; -1 without one or when its entry is gone.
  int selectedEntry() const;
  template <typename T>
  std::vector<T> field(T RecordingEntry::*member) const {
    std::vector<T> values;
    values.reserve(entries_.size());
    for (const RecordingEntry& e : entries_) values.push_back(e.*member);
    return values;
  }
  void updateExportAction();
  void showListMenu(const QPoint& pos);
  void exportSelected();

  // Touched by the GUI thread only.
  RecordingIndex* index_ = nullptr;
  std::uint32_t cameraMask_ = 0;
  bool rememberSearch_ = false;
  std::function<void(const DaoError&)> databaseError_;
  std::function<QDateTime()> now_;
  ExportContext export_;
  int baseX_ = 0;  // dialog base units of the dialog font
  int baseY_ = 0;

  std::map<int, QWidget*> controls_;
  QDateEdit* beginDate_ = nullptr;
  QTimeEdit* beginTime_ = nullptr;
  QDateEdit* endDate_ = nullptr;
  QTimeEdit* endTime_ = nullptr;
  QCheckBox* typeBoxes_[3] = {};
  QCheckBox* cameraBoxes_[kCameraCount] = {};
  QPushButton* search_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* cancel_ = nullptr;
  CListCtrlEx* list_ = nullptr;
  QAction* exportAction_ = nullptr;

  std::vector<RecordingEntry> entries_;  // the listed recordings; column 3 holds a row's position
  std::string chosenPath_;
  CalendarTime chosenBegin_;
  CalendarTime chosenEnd_;
  std::string lastQuery_;
  bool searching_ = false;
};

}  // namespace norvik
