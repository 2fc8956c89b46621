// The two drawing widgets of the motion search dialog: the camera's picture with the grid of
// cells the operator paints the searched region on, and the strip that marks the spans found
// over the searched range.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

namespace norvik {

/// A picture under a grid of kColumns x kRows cells. Dragging with the left button sets the
/// cells it passes, with the right button clears them; the set cells are drawn shaded.
class CMotionRegionView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 16;
  static constexpr int kRows = 12;

  explicit CMotionRegionView(QWidget* parent = nullptr);

  /// Shows `picture` (a null image: `emptyText` in its place).
  void setPicture(const QImage& picture, const QString& emptyText = QString());
  const QImage& picture() const { return picture_; }

  /// The cells row by row from the top-left, kColumns x kRows of them.
  const std::vector<bool>& cells() const { return cells_; }
  void setCells(std::vector<bool> cells);
  int setCount() const;
  void clearCells();

  /// Where the picture is drawn: the largest rectangle of its shape that fits, centred (the
  /// whole widget while there is no picture).
  QRect pictureRect() const;
  /// The cell at `column`, `row` in widget coordinates.
  QRect cellRect(int column, int row) const;
  /// The index of the cell under `pos`, -1 outside the picture.
  int cellAt(const QPoint& pos) const;

  QSize sizeHint() const override;

 signals:
  /// The set of cells changed (emitted once per cell that changed).
  void cellsChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void paintAt(const QPoint& pos);

  QImage picture_;
  QString emptyText_;
  std::vector<bool> cells_;
  // The value a drag gives the cells it passes; none between drags.
  enum class Brush { kNone, kSet, kClear } brush_ = Brush::kNone;
};

/// A strip over the time range [from, to] (local milliseconds) with one mark per span; the
/// chosen span is drawn in another colour. A click on or near a mark chooses it.
class CMotionStrip : public QWidget {
  Q_OBJECT

 public:
  explicit CMotionStrip(QWidget* parent = nullptr);

  void setRange(std::int64_t fromMs, std::int64_t toMs);
  /// Each span's begin and end.
  void setSpans(std::vector<std::pair<std::int64_t, std::int64_t>> spans);
  void setChosen(int index);
  int chosen() const { return chosen_; }
  int spanCount() const { return static_cast<int>(spans_.size()); }

  /// The pixels of the bar a span covers (at least kMinMarkPx wide).
  QRect markRect(int index) const;
  /// The span whose mark is nearest `x`, within kHitSlackPx; -1 for none.
  int spanAt(int x) const;

  QSize sizeHint() const override;

  static constexpr int kMinMarkPx = 3;
  static constexpr int kHitSlackPx = 4;

 signals:
  /// The operator clicked the mark of span `index`.
  void spanClicked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect barRect() const;
  int xOf(std::int64_t ms) const;

  std::int64_t fromMs_ = 0;
  std::int64_t toMs_ = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans_;
  int chosen_ = -1;
};

}  // namespace norvik
