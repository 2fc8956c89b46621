// The search dialogs' list control: a report-view list with a focus rectangle that follows
// the keyboard focus, column widths that can be locked for lists carrying the time line, and
// check boxes drawn in column 0 whatever the selection and the header order.
#pragma once

#include <QRect>
#include <QString>
#include <QTreeWidget>

#include <functional>
#include <vector>

namespace norvik {

class CListCtrlEx : public QTreeWidget {
  Q_OBJECT

 public:
  /// Column alignments of InsertColumn.
  enum ColumnFormat { kFormatLeft = 0, kFormatRight = 1, kFormatCenter = 2 };

  explicit CListCtrlEx(QWidget* parent = nullptr);
  ~CListCtrlEx() override;

  /// Inserts a column titled `title` at `index` (clamped to the column count) with the
  /// alignment `format` and `width` pixels, and answers the new column's index. Column 0's
  /// cells are always drawn left-aligned; its header follows `format` when the list has
  /// full-row selection.
  int InsertColumn(int index, const QString& title, int format, int width);
  /// Removes a column; false when it does not exist.
  bool DeleteColumn(int column);
  int GetColumnCount() const { return columnCount_; }
  int GetColumnWidth(int column) const;
  /// Sets a width from the program; allowed also while the widths are locked.
  void SetColumnWidth(int column, int width);
  /// The alignment last requested for column 0 (kFormatLeft before any request).
  int FirstColumnFormat() const { return firstColumnFormat_; }

  /// Inserts a row at `row` (clamped to the row count) with `text` in column 0 and answers
  /// the row's index.
  int InsertItem(int row, const QString& text);
  void SetItemText(int row, int column, const QString& text);
  QString GetItemText(int row, int column) const;
  void SetItemData(int row, quintptr data);
  quintptr GetItemData(int row) const;
  int GetItemCount() const { return topLevelItemCount(); }
  void DeleteAllItems();
  bool DeleteItem(int row);

  /// Check state of a row. It is kept whether or not check boxes are shown.
  void SetCheck(int row, bool on);
  bool GetCheck(int row) const;
  /// Shows check boxes in column 0 (and lets the user toggle them).
  void EnableCheckBoxes(bool on);
  bool CheckBoxesEnabled() const { return checkBoxes_; }

  /// Extended styles: selection and focus rectangle over the whole row; header items that
  /// the user can drag to another place; grid lines between cells.
  void EnableFullRowSelect(bool on);
  bool FullRowSelect() const { return fullRowSelect_; }
  void EnableHeaderDragDrop(bool on);
  void EnableGridLines(bool on);
  bool GridLines() const { return gridLines_; }

  /// Selection by row.
  void SetItemSelected(int row, bool selected);
  bool IsItemSelected(int row) const;
  /// The first selected row in row order, -1 when none is selected.
  int GetFirstSelectedItem() const;
  /// The row that shows the focus rectangle, -1 when none does (the list has no focus).
  int GetFocusedItem() const;

  /// Re-orders the rows by `less`, which compares two rows by their current indices; rows
  /// that compare equal keep their order. Selection and check states move with the rows.
  void SortItems(const std::function<bool(int rowA, int rowB)>& less);

  /// Bounds of the cell in `row` and `column` in viewport coordinates, also for a row that
  /// does not exist (row r lies r row heights below the top of the viewport). The column's
  /// left edge follows the horizontal scroll position.
  QRect GetCellRect(int row, int column) const;
  /// Height of one row in pixels.
  int GetRowHeight() const;

  /// Lock on the column widths for the lists of the time line: the user can neither drag a
  /// divider nor auto-size a column by double-clicking it.
  void SetTimeLineLinked(bool on);
  bool TimeLineLinked() const { return timeLineLinked_; }
  /// Runs after every horizontal scroll while the list is linked to the time line.
  void SetHorizontalScrollHook(std::function<void()> hook);

 signals:
  /// A click on a column header, passed on to the dialog unchanged.
  void ColumnHeaderClicked(int column);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class Column0Delegate;
  friend class Column0Delegate;

  QTreeWidgetItem* itemAt(int row) const { return topLevelItem(row); }
  Qt::Alignment cellAlignment(int column) const;
  void applyCheckState(QTreeWidgetItem* item) const;
  void applyHeaderAlignment();

  // Touched by the GUI thread only.
  int columnCount_ = 0;
  std::vector<int> columnFormats_;
  int firstColumnFormat_ = kFormatLeft;
  bool checkBoxes_ = false;
  bool fullRowSelect_ = false;
  bool gridLines_ = false;
  bool timeLineLinked_ = false;
  std::function<void()> scrollHook_;
};

}  // namespace norvik
