// The search dialogs' list control on a QTreeWidget in report form.
#include "norvik/dialogs/list_ctrl_ex.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>

namespace norvik {

namespace {

// The check state is kept in a role of its own so that it survives while the check boxes
// are hidden (Qt shows an indicator for any valid CheckStateRole value).
constexpr int kCheckRole = Qt::UserRole + 1;
// Holds the value given to SetItemData, stored in column 0 as a qulonglong.
constexpr int kDataRole = Qt::UserRole + 2;
// The check box starts this far right of column 0's left edge.
constexpr int kStateImageIndentPx = 2;
// Column 0 narrower than this shows no state image.
constexpr int kMinColumnForImagePx = 4;

// Maps a column format to a Qt alignment, always vertically centred; any value other than right or
// center aligns left.
Qt::Alignment alignmentOf(int format) {
  switch (format) {
    case CListCtrlEx::kFormatRight: return Qt::AlignRight | Qt::AlignVCenter;
    case CListCtrlEx::kFormatCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

// Draws every cell with its column's alignment and, in column 0, the strip left of the
// text with the list's own colours and the check box, so the box stays visible on a
// selected row and wherever column 0 has been dragged to.
class CListCtrlEx::Column0Delegate : public QStyledItemDelegate {
 public:
  // The delegate is parented to the list, so Qt deletes it together with the list; as a friend, it
  // reads the list's private flags through list_.
  explicit Column0Delegate(CListCtrlEx& list) : QStyledItemDelegate(&list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The alignment comes from the list's column formats rather than from the item, so a cell
    // follows the format that InsertColumn gave its column.
    opt.displayAlignment = list_.cellAlignment(index.column());
    // Without full-row selection, only column 0 shows the selection and focus, and every other
    // cell is drawn as unselected.
    if (!list_.fullRowSelect_ && index.column() != 0) {
      opt.state &= ~QStyle::State_Selected;
      opt.state &= ~QStyle::State_HasFocus;
    }
    QStyle* style = list_.style();
    // The style draws the whole cell first, including background, indicator and text; the strip
    // below is painted over that.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, &list_);
    if (index.column() != 0) return;

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, &list_);
    // The strip runs from the cell's left edge to where the style placed the text, which is the
    // space of the check box, if there is one.
    const QRect strip(opt.rect.left(), opt.rect.top(), textRect.left() - opt.rect.left(),
                      opt.rect.height());
    // With no room before the text (no check box, or a cell too narrow), the style's drawing is
    // left as it is.
    if (strip.width() <= 0) return;

    const bool selected = opt.state & QStyle::State_Selected;
    const bool moved = list_.header()->sectionPosition(0) != 0;
    // By default the strip takes the list's base colour even on a selected row, so the box sits on
    // a plain background. Only when column 0 has been dragged away from the left with full-row
    // selection on does a selected row's strip take the highlight colour (focused) or the button
    // colour (unfocused), matching its neighbours.
    QColor colour = list_.palette().color(QPalette::Active, QPalette::Base);
    if (moved && list_.fullRowSelect_ && selected) {
      colour = list_.hasFocus() ? list_.palette().color(QPalette::Active, QPalette::Highlight)
                                : list_.palette().color(QPalette::Active, QPalette::Button);
    }
    painter->save();
    painter->fillRect(strip, colour);
    // A cell of kMinColumnForImagePx pixels or less, or a row without a check indicator (boxes
    // hidden), gets only the plain strip.
    if (opt.rect.width() > kMinColumnForImagePx && (opt.features & QStyleOptionViewItem::HasCheckIndicator)) {
      QStyleOptionViewItem check = opt;
      check.state &= ~QStyle::State_Selected;
      // The state bits are rebuilt from checkState alone and without Selected, so the box looks as
      // it does on an unselected row; a partial state is drawn as unchecked.
      check.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
      check.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
      QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, &list_);
      // The box keeps the style's size and vertical position but starts kStateImageIndentPx right
      // of the cell's edge; for example, a cell at x 100 puts the box at x 102.
      box.moveLeft(opt.rect.left() + kStateImageIndentPx);
      check.rect = box;
      // Clipped to the strip so the box never runs into the text or into a neighbouring column.
      painter->setClipRect(strip.intersected(opt.rect));
      style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, &list_);
    }
    painter->restore();
  }

 private:
  CListCtrlEx& list_;
};

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTreeWidget(parent) {
  // The list starts without columns; columnCount_ mirrors the tree's count and changes only
  // through InsertColumn and DeleteColumn.
  setColumnCount(0);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  // Qt's own sorting stays off, so rows move only through SortItems.
  setSortingEnabled(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setItemDelegate(new Column0Delegate(*this));
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(false);
  header()->setSortIndicatorShown(false);
  // A zero minimum lets a column be set to width 0, which paintEvent skips when drawing grid
  // lines.
  header()->setMinimumSectionSize(0);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  // A header click is passed on as ColumnHeaderClicked and sorts nothing by itself.
  connect(header(), &QHeaderView::sectionClicked, this, &CListCtrlEx::ColumnHeaderClicked);
}

CListCtrlEx::~CListCtrlEx() = default;

Qt::Alignment CListCtrlEx::cellAlignment(int column) const {
  // The list always draws column 0's cells left-aligned, whatever was asked for.
  if (column <= 0 || column >= static_cast<int>(columnFormats_.size())) return alignmentOf(kFormatLeft);
  return alignmentOf(columnFormats_[static_cast<std::size_t>(column)]);
}

void CListCtrlEx::applyHeaderAlignment() {
  QTreeWidgetItem* head = headerItem();
  for (int c = 0; c < columnCount_; ++c) {
    int format = columnFormats_[static_cast<std::size_t>(c)];
    // Column 0's header uses the format recorded for index 0 only under full-row selection;
    // otherwise it is left-aligned, matching its cells.
    if (c == 0) format = fullRowSelect_ ? firstColumnFormat_ : kFormatLeft;
    head->setTextAlignment(c, alignmentOf(format));
  }
}

int CListCtrlEx::InsertColumn(int index, const QString& title, int format, int width) {
  // For example, an index of -3 becomes 0, and an index of 7 on a 4-column list appends as column
  // 4.
  const int column = std::clamp(index, 0, columnCount_);
  // Only a raw index of 0 records column 0's format; a negative index that clamps to 0 does not.
  if (index == 0) firstColumnFormat_ = format;

  // Qt's tree model appends columns only, so the texts right of the new column move by hand.
  std::vector<int> widths;
  // Widths and titles are saved in the old order so they can be written back shifted by one around
  // the new column.
  for (int c = 0; c < columnCount_; ++c) widths.push_back(header()->sectionSize(c));
  QStringList titles;
  for (int c = 0; c < columnCount_; ++c) titles << headerItem()->text(c);

  ++columnCount_;
  setColumnCount(columnCount_);
  titles.insert(column, title);
  widths.insert(widths.begin() + column, width);
  columnFormats_.insert(columnFormats_.begin() + column, format);
  for (int r = 0; r < topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = topLevelItem(r);
    // Texts shift right from the last column down to the new one, so none is overwritten before it
    // is copied. For example, with 3 columns and a new column 1, column 2 moves to 3, column 1
    // moves to 2, and column 1 is cleared.
    for (int c = columnCount_ - 1; c > column; --c) item->setText(c, item->text(c - 1));
    item->setText(column, QString());
  }
  // Every title and width is rewritten, because Qt's sections stay where they were and only gain
  // one at the end.
  for (int c = 0; c < columnCount_; ++c) {
    headerItem()->setText(c, titles[c]);
    header()->resizeSection(c, widths[static_cast<std::size_t>(c)]);
  }
  applyHeaderAlignment();
  return column;
}

bool CListCtrlEx::DeleteColumn(int column) {
  if (column < 0 || column >= columnCount_) return false;
  std::vector<int> widths;
  for (int c = 0; c < columnCount_; ++c) widths.push_back(header()->sectionSize(c));
  QStringList titles;
  for (int c = 0; c < columnCount_; ++c) titles << headerItem()->text(c);
  for (int r = 0; r < topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = topLevelItem(r);
    // Texts move left from the deleted column onwards, and the last column's text is dropped by
    // setColumnCount.
    for (int c = column; c + 1 < columnCount_; ++c) item->setText(c, item->text(c + 1));
  }
  titles.removeAt(column);
  widths.erase(widths.begin() + column);
  columnFormats_.erase(columnFormats_.begin() + column);
  --columnCount_;
  setColumnCount(columnCount_);
  for (int c = 0; c < columnCount_; ++c) {
    headerItem()->setText(c, titles[c]);
    header()->resizeSection(c, widths[static_cast<std::size_t>(c)]);
  }
  applyHeaderAlignment();
  return true;
}

int CListCtrlEx::GetColumnWidth(int column) const {
  if (column < 0 || column >= columnCount_) return 0;
  return header()->sectionSize(column);
}

void CListCtrlEx::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= columnCount_) return;
  // Negative widths become 0, and resizeSection works even while the sections are Fixed.
  header()->resizeSection(column, std::max(width, 0));
}

void CListCtrlEx::applyCheckState(QTreeWidgetItem* item) const {
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // Rows are always selectable and enabled but never editable; the checkable flag comes and goes
  // with the boxes.
  if (checkBoxes_) flags |= Qt::ItemIsUserCheckable;
  item->setFlags(flags);
  if (checkBoxes_) {
    // Showing the boxes rebuilds Qt's check state from kCheckRole.
    item->setCheckState(0, item->data(0, kCheckRole).toBool() ? Qt::Checked : Qt::Unchecked);
  } else {
    // Clearing CheckStateRole hides the indicator, while kCheckRole keeps the state in the
    // meantime.
    item->setData(0, Qt::CheckStateRole, QVariant());
  }
}

int CListCtrlEx::InsertItem(int row, const QString& text) {
  // A row past the end is appended.
  const int at = std::clamp(row, 0, topLevelItemCount());
  auto* item = new QTreeWidgetItem;
  item->setText(0, text);
  item->setData(0, kCheckRole, false);
  applyCheckState(item);
  insertTopLevelItem(at, item);
  return at;
}

void CListCtrlEx::SetItemText(int row, int column, const QString& text) {
  // topLevelItem answers nullptr for a row out of range, so each row accessor returns quietly in
  // that case.
  QTreeWidgetItem* item = itemAt(row);
  if (!item || column < 0 || column >= columnCount_) return;
  item->setText(column, text);
}

QString CListCtrlEx::GetItemText(int row, int column) const {
  const QTreeWidgetItem* item = itemAt(row);
  if (!item || column < 0 || column >= columnCount_) return {};
  return item->text(column);
}

void CListCtrlEx::SetItemData(int row, quintptr data) {
  if (QTreeWidgetItem* item = itemAt(row)) item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
}

quintptr CListCtrlEx::GetItemData(int row) const {
  const QTreeWidgetItem* item = itemAt(row);
  // A missing row answers 0, which cannot be told apart from a stored 0.
  if (!item) return 0;
  return static_cast<quintptr>(item->data(0, kDataRole).toULongLong());
}

void CListCtrlEx::DeleteAllItems() { clear(); }

bool CListCtrlEx::DeleteItem(int row) {
  QTreeWidgetItem* item = itemAt(row);
  if (!item) return false;
  // Deleting the item also removes it from the tree, so every row below moves up by one.
  delete item;
  return true;
}

void CListCtrlEx::SetCheck(int row, bool on) {
  QTreeWidgetItem* item = itemAt(row);
  if (!item) return;
  // kCheckRole is updated even while the boxes are hidden, so the state reappears when they are
  // shown again.
  item->setData(0, kCheckRole, on);
  if (checkBoxes_) item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

bool CListCtrlEx::GetCheck(int row) const {
  const QTreeWidgetItem* item = itemAt(row);
  if (!item) return false;
  // While the boxes are shown the user may have toggled one: the box is the truth then.
  if (checkBoxes_) return item->checkState(0) == Qt::Checked;
  return item->data(0, kCheckRole).toBool();
}

void CListCtrlEx::EnableCheckBoxes(bool on) {
  if (on == checkBoxes_) return;
  for (int r = 0; r < topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = topLevelItem(r);
    // When hiding the boxes, the user's toggles are copied from the visible boxes into kCheckRole;
    // when showing them, checkBoxes_ is still false and nothing is copied.
    if (checkBoxes_) item->setData(0, kCheckRole, item->checkState(0) == Qt::Checked);
  }
  checkBoxes_ = on;
  // Applied after the flag flips, so that applyCheckState reads the new setting.
  for (int r = 0; r < topLevelItemCount(); ++r) applyCheckState(topLevelItem(r));
  viewport()->update();
}

void CListCtrlEx::EnableFullRowSelect(bool on) {
  fullRowSelect_ = on;
  // setAllColumnsShowFocus stretches the focus rectangle across the row, and the delegate reads
  // fullRowSelect_ for the selection.
  setAllColumnsShowFocus(on);
  applyHeaderAlignment();
  viewport()->update();
}

// Dragging reorders header sections only; columns keep their logical indices, and the delegate
// detects a moved column 0 through sectionPosition(0).
void CListCtrlEx::EnableHeaderDragDrop(bool on) { header()->setSectionsMovable(on); }

void CListCtrlEx::EnableGridLines(bool on) {
  gridLines_ = on;
  viewport()->update();
}

void CListCtrlEx::SetItemSelected(int row, bool selected) {
  if (QTreeWidgetItem* item = itemAt(row)) item->setSelected(selected);
}

bool CListCtrlEx::IsItemSelected(int row) const {
  const QTreeWidgetItem* item = itemAt(row);
  return item && item->isSelected();
}

int CListCtrlEx::GetFirstSelectedItem() const {
  for (int r = 0; r < topLevelItemCount(); ++r) {
    // Scans in row order, so under single selection this answers the selected row.
    if (topLevelItem(r)->isSelected()) return r;
  }
  return -1;
}

int CListCtrlEx::GetFocusedItem() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

void CListCtrlEx::SortItems(const std::function<bool(int rowA, int rowB)>& less) {
  const int count = topLevelItemCount();
  if (count < 2) return;
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  // The comparator receives original indices, and order[i] is the old row that goes to place i;
  // for example, keys 30, 10, 20 give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), less);

  // The current item and each row's selection are saved by item pointer so they can be put back
  // once the rows have been taken out and re-added.
  QTreeWidgetItem* current = currentItem();
  std::vector<QTreeWidgetItem*> items;
  std::vector<bool> selected;
  for (int r = 0; r < count; ++r) {
    items.push_back(topLevelItem(r));
    selected.push_back(topLevelItem(r)->isSelected());
  }
  // Selection-model signals are blocked during the rebuild, so listeners see no change for rows
  // that only moved.
  const QSignalBlocker block(selectionModel());
  // Rows are taken from the end so the remaining indices stay valid; the items are not deleted,
  // and their data and check state travel with them.
  for (int r = count - 1; r >= 0; --r) takeTopLevelItem(r);
  for (int r : order) addTopLevelItem(items[static_cast<std::size_t>(r)]);
  for (int r = 0; r < count; ++r) items[static_cast<std::size_t>(r)]->setSelected(selected[static_cast<std::size_t>(r)]);
  // NoUpdate restores the current row without disturbing the selection just restored.
  if (current) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  viewport()->update();
}

int CListCtrlEx::GetRowHeight() const {
  // With rows present, the first row's height is used, and uniform row heights make it the height
  // of every row.
  if (topLevelItemCount() > 0) return rowHeight(indexFromItem(topLevelItem(0)));
  // An empty list still has a row height (the time line's grid has rows it never fills).
  QStyleOptionViewItem opt;
  const_cast<CListCtrlEx*>(this)->initViewItemOption(&opt);
  opt.features |= QStyleOptionViewItem::HasDisplay;
  // The sample text sizes the row like a row of text, and the check indicator is counted while the
  // boxes are shown.
  opt.text = QStringLiteral("Ag");
  if (checkBoxes_) opt.features |= QStyleOptionViewItem::HasCheckIndicator;
  return style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), this).height();
}

QRect CListCtrlEx::GetCellRect(int row, int column) const {
  if (column < 0 || column >= columnCount_) return {};
  // sectionViewportPosition accounts for horizontal scrolling and header reordering, so x follows
  // both.
  const int x = header()->sectionViewportPosition(column);
  const int width = header()->sectionSize(column);
  if (const QTreeWidgetItem* item = itemAt(row)) {
    const QRect r = visualItemRect(item);
    return QRect(x, r.top(), width, r.height());
  }
  // Missing rows continue at row-height spacing from the top, minus the vertical scroll, which
  // counts items in per-item mode. For example, with height 20 and no scroll, row 3 spans y 60 to
  // 79.
  const int height = GetRowHeight();
  const int scrolled = verticalScrollMode() == QAbstractItemView::ScrollPerItem
                           ? verticalScrollBar()->value() * height
                           : verticalScrollBar()->value();
  return QRect(x, row * height - scrolled, width, height);
}

void CListCtrlEx::SetTimeLineLinked(bool on) {
  timeLineLinked_ = on;
  // Fixed sections refuse both the divider drag and the divider double-click; the program
  // still sets widths through resizeSection.
  header()->setSectionResizeMode(on ? QHeaderView::Fixed : QHeaderView::Interactive);
}

void CListCtrlEx::SetHorizontalScrollHook(std::function<void()> hook) { scrollHook_ = std::move(hook); }

void CListCtrlEx::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  // On focus, the first selected row becomes current again (focus-out cleared it) without changing
  // the selection.
  const int row = GetFirstSelectedItem();
  if (row < 0) return;
  selectionModel()->setCurrentIndex(indexFromItem(topLevelItem(row)), QItemSelectionModel::NoUpdate);
  viewport()->update();
}

void CListCtrlEx::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  // The focus rectangle belongs to the list with the keyboard focus only.
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  viewport()->update();
}

void CListCtrlEx::scrollContentsBy(int dx, int dy) {
  QTreeWidget::scrollContentsBy(dx, dy);
  // Vertical-only scrolls neither repaint the whole viewport nor call the hook.
  if (dx == 0) return;
  // Repaints the whole viewport so the grid lines drawn over it are redrawn at the columns' new
  // places.
  viewport()->update();
  // The hook runs only while the list is linked, so an unlinked list can keep a hook without
  // calling it.
  if (timeLineLinked_ && scrollHook_) scrollHook_();
}

void CListCtrlEx::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  if (!gridLines_ || columnCount_ == 0) return;
  // Grid lines cover the whole client area, rows or not: the time line's hour grid has
  // no rows and shows only its lines.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Midlight));
  const int height = viewport()->height();
  const int width = viewport()->width();
  for (int c = 0; c < columnCount_; ++c) {
    // Hidden or zero-width columns get no line, so collapsed columns do not stack lines on top of
    // each other.
    if (header()->isSectionHidden(c) || header()->sectionSize(c) == 0) continue;
    // Each line sits on the column's last pixel; for example, a section at 0 with width 100 gets
    // its line at x 99.
    const int x = header()->sectionViewportPosition(c) + header()->sectionSize(c) - 1;
    // Lines scrolled off either side are skipped.
    if (x >= 0 && x < width) painter.drawLine(x, 0, x, height);
  }
  const int rowHeight = GetRowHeight();
  if (rowHeight <= 0) return;
  // Row lines repeat every row height down the whole viewport, past the last row; with height 20
  // they fall at y 19, 39, 59 and so on.
  for (int y = rowHeight - 1; y < height; y += rowHeight) painter.drawLine(0, y, width, y);
}

}  // namespace norvik
