// The time-line surface of the advanced search and its colour legend.
#include "norvik/dialogs/static_link.h"

#include <QPainter>

namespace norvik {
namespace {

// Bounds check shared by MarkUnit and IsCellMarked: columns 0-24 and rows 0-15; anything else is
// rejected before any array index is formed.
bool cellInRange(int column, int row) {
  return column >= 0 && column < StrokeMarks::kColumns && row >= 0 && row < StrokeMarks::kRows;
}

}  // namespace

// With a null `marks`, marks_ points at the member own_, so the marks live and die with the
// control; with a caller's marks, those outlive the control and this control only draws and
// changes them.
CStaticLink::CStaticLink(QWidget* parent, StrokeMarks* marks)
    : QWidget(parent), marks_(marks != nullptr ? marks : &own_) {
  // A static control lets clicks through to what lies beneath (the hour grid), and paints
  // no background, so the grid lines and the dialog face stay visible.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

CStaticLink::~CStaticLink() = default;

// Hiding wipes strokeOn and cellMarked but leaves strokeType, columnLeft and rowTop as they were;
// showing only sets the flag, so strokes wiped by an earlier hide do not come back.
bool CStaticLink::SetMarksVisible(bool visible) {
  StrokeMarks& m = *marks_;
  m.marksVisible = visible;
  if (!visible) {
    for (auto& column : m.strokeOn) {
      for (auto& cell : column) cell.fill(false);
    }
    for (auto& column : m.cellMarked) column.fill(false);
  }
  update();
  return true;
}

// Unit u owns stroke positions 2u and 2u + 1 (unit 7: strokes 14 and 15). A later call on the same
// unit overwrites its type. The caller has to repaint.
void CStaticLink::MarkUnit(int column, int row, int unit, std::int32_t type) {
  if (!cellInRange(column, row) || unit < 0 || unit >= StrokeMarks::kUnits) return;
  StrokeMarks& m = *marks_;
  const auto c = static_cast<std::size_t>(column);
  const auto r = static_cast<std::size_t>(row);
  const auto p = static_cast<std::size_t>(2 * unit);
  m.strokeOn[c][r][p] = m.strokeOn[c][r][p + 1] = true;
  m.strokeType[c][r][p] = m.strokeType[c][r][p + 1] = type;
  m.cellMarked[c][r] = true;
}

// Out-of-range cells answer false rather than touching the arrays.
bool CStaticLink::IsCellMarked(int column, int row) const {
  if (!cellInRange(column, row)) return false;
  return marks_->cellMarked[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)];
}

// Column and row are checked separately, so an out-of-range column still lets the row's origin be
// stored, and the other way round.
void CStaticLink::SetCellOrigin(int column, int x, int row, int y) {
  if (column >= 0 && column < StrokeMarks::kColumns) {
    marks_->columnLeft[static_cast<std::size_t>(column)] = x;
  }
  if (row >= 0 && row < StrokeMarks::kRows) marks_->rowTop[static_cast<std::size_t>(row)] = y;
}

QColor CStaticLink::strokeColor(std::int32_t type) {
  if (type == 0) return QColor(0, 0, 255);
  if (type == 1) return QColor(0, 255, 0);
  return QColor(255, 0, 0);
}

// Nothing is painted while hidden. Each marked cell draws stroke p at columnLeft + p from rowTop;
// origins are used as stored, including the initial -1.
void CStaticLink::paintEvent(QPaintEvent*) {
  const StrokeMarks& m = *marks_;
  if (!m.marksVisible) return;
  QPainter painter(this);
  for (int c = 0; c < StrokeMarks::kColumns; ++c) {
    const auto& column = m.strokeOn[static_cast<std::size_t>(c)];
    for (int r = 0; r < StrokeMarks::kRows; ++r) {
      if (!m.cellMarked[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)]) continue;
      const auto& strokes = column[static_cast<std::size_t>(r)];
      const auto& types = m.strokeType[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
      const int left = m.columnLeft[static_cast<std::size_t>(c)];
      const int top = m.rowTop[static_cast<std::size_t>(r)];
      for (int p = 0; p < StrokeMarks::kStrokes; ++p) {
        if (!strokes[static_cast<std::size_t>(p)]) continue;
        // A one-pixel column of 16 pixels; later strokes paint over earlier ones.
        painter.fillRect(left + p, top, 1, kStrokeHeightPx,
                         strokeColor(types[static_cast<std::size_t>(p)]));
      }
    }
  }
}

}  // namespace norvik
