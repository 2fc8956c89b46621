// The recording time line: a transparent surface that draws one-pixel strokes, two per
// 4-minute unit, for each hour column and camera row, coloured by recording type.
#pragma once

#include <QColor>
#include <QWidget>

#include <array>
#include <cstdint>

namespace norvik {

/// The marks and cell origins of a time line. Kept apart from the widget so that the
/// advanced search's time line outlives the window it is drawn in.
struct StrokeMarks {
  static constexpr int kColumns = 25;  // hours
  static constexpr int kRows = 16;     // cameras
  static constexpr int kStrokes = 30;  // two per 4-minute unit
  static constexpr int kUnits = 15;

  bool marksVisible = false;
  std::array<std::array<std::array<bool, kStrokes>, kRows>, kColumns> strokeOn{};
  std::array<std::array<std::array<std::int32_t, kStrokes>, kRows>, kColumns> strokeType{};
  std::array<std::array<bool, kRows>, kColumns> cellMarked{};
  std::array<std::int32_t, kColumns> columnLeft;
  std::array<std::int32_t, kColumns> rowTop;  // rows 0..15 used

  StrokeMarks() {
    columnLeft.fill(-1);
    rowTop.fill(-1);
  }
};

class CStaticLink : public QWidget {
  Q_OBJECT

 public:
  /// Height of every stroke, in pixels.
  static constexpr int kStrokeHeightPx = 16;

  /// `marks` null: the control keeps its own marks; otherwise it draws and changes those.
  explicit CStaticLink(QWidget* parent = nullptr, StrokeMarks* marks = nullptr);
  ~CStaticLink() override;

  /// Shows or hides the strokes; hiding also clears every stroke and marked cell (types and
  /// origins are kept). Repaints the whole control. Answers true.
  bool SetMarksVisible(bool visible);
  /// Sets stroke positions 2 x unit and 2 x unit + 1 of a cell to `type` and marks the
  /// cell. Does not repaint. Indices outside column 0-24, row 0-15, unit 0-14 are ignored.
  void MarkUnit(int column, int row, int unit, std::int32_t type);
  bool IsCellMarked(int column, int row) const;
  /// Stroke position 0 of `column` lies at x, the strokes of `row` start at y (control
  /// coordinates). Out-of-range indices are ignored.
  void SetCellOrigin(int column, int x, int row, int y);

  const StrokeMarks& marks() const { return *marks_; }

  /// The colour of a recording type: 0 blue, 1 green, anything else red.
  static QColor strokeColor(std::int32_t type);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Touched by the GUI thread only.
  StrokeMarks own_;
  StrokeMarks* marks_;
};

}  // namespace norvik
