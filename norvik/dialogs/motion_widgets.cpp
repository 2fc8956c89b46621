// The motion search dialog's picture with its grid of cells, and its strip of spans.
#include "norvik/dialogs/motion_widgets.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/caltime.h"

namespace norvik {

namespace {

// The picture area is 528 x 396 px, a 4:3 frame into which the picture is fitted.
constexpr int kPictureWidthPx = 528;
constexpr int kPictureHeightPx = 396;
// The strip's bar takes its top 18 px; the time labels use the rest of its 36 px.
constexpr int kStripBarHeightPx = 18;
constexpr int kStripHeightPx = 36;
constexpr int kStripMarginPx = 6;
// The strip's time labels stand at least this far apart.
constexpr int kTickSpacingPx = 70;

// The fill and grid colours carry alpha, so the picture stays visible under the painted region.
const QColor kCellFill(255, 64, 32, 90);
const QColor kCellEdge(255, 96, 48, 220);
const QColor kGridLine(255, 255, 255, 70);
const QColor kStripBack(52, 56, 64);
const QColor kSpanMark(232, 96, 48);
const QColor kChosenMark(255, 220, 64);

std::size_t cellCount() {
  return static_cast<std::size_t>(CMotionRegionView::kColumns * CMotionRegionView::kRows);
}

// "HH:MM" of a local millisecond time, with the seconds when `seconds`.
QString clockText(std::int64_t ms, bool seconds) {
  // The division rounds toward minus infinity for times before the epoch: -1 ms gives -1 s and
  // -1001 ms gives -2 s, where plain division would give 0 and -1.
  const std::int64_t s = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const platform::CalendarTime t = platform::CalendarTime::fromSerial(s);
  // Sixteen bytes hold "HH:MM:SS" and its terminator when each field has two digits.
  char text[16];
  if (seconds) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
  }
  return QString::fromLatin1(text);
}

}  // namespace

// ---- The picture and its cells ----

CMotionRegionView::CMotionRegionView(QWidget* parent)
    : QWidget(parent), cells_(cellCount(), false) {
  // The fixed size policy keeps the view at its hint, so cells stay the same size on screen.
  setMinimumSize(kPictureWidthPx, kPictureHeightPx);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setMouseTracking(false);
  setCursor(Qt::CrossCursor);
}

QSize CMotionRegionView::sizeHint() const {
  return QSize(kPictureWidthPx, kPictureHeightPx);
}

// The cells are kept across picture changes; only the background changes.
void CMotionRegionView::setPicture(const QImage& picture, const QString& emptyText) {
  picture_ = picture;
  emptyText_ = emptyText;
  update();
}

void CMotionRegionView::setCells(std::vector<bool> cells) {
  // A vector of the wrong length is padded with unset cells or cut to the grid. An unchanged grid
  // neither repaints nor emits cellsChanged.
  cells.resize(cellCount(), false);
  if (cells == cells_) return;
  cells_ = std::move(cells);
  update();
  emit cellsChanged();
}

int CMotionRegionView::setCount() const {
  return static_cast<int>(std::count(cells_.begin(), cells_.end(), true));
}

void CMotionRegionView::clearCells() {
  setCells(std::vector<bool>(cellCount(), false));
}

QRect CMotionRegionView::pictureRect() const {
  // The picture is fitted into the widget, keeping its aspect, and centred. A 1920 x 1080 picture
  // in 528 x 396 becomes 528 x 297 at (0, 49). With no picture the whole widget is used.
  if (picture_.isNull() || picture_.width() <= 0 || picture_.height() <= 0) return rect();
  QSize size = picture_.size();
  size.scale(width(), height(), Qt::KeepAspectRatio);
  return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
               size.height());
}

QRect CMotionRegionView::cellRect(int column, int row) const {
  const QRect p = pictureRect();
  // Edges from the same formula on both sides, so neighbouring cells share them exactly.
  const auto edgeX = [&](int c) { return p.left() + c * p.width() / kColumns; };
  const auto edgeY = [&](int r) { return p.top() + r * p.height() / kRows; };
  return QRect(QPoint(edgeX(column), edgeY(row)),
               QPoint(edgeX(column + 1) - 1, edgeY(row + 1) - 1));
}

int CMotionRegionView::cellAt(const QPoint& pos) const {
  const QRect p = pictureRect();
  if (!p.contains(pos) || p.width() <= 0 || p.height() <= 0) return -1;
  // Cells are numbered row by row: index row * kColumns + column.
  const int column = std::min((pos.x() - p.left()) * kColumns / p.width(), kColumns - 1);
  const int row = std::min((pos.y() - p.top()) * kRows / p.height(), kRows - 1);
  return row * kColumns + column;
}

// Layers are drawn bottom to top: black, the picture or the empty text, set-cell fills, grid
// lines, then the region's outline.
void CMotionRegionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const QRect p = pictureRect();
  if (picture_.isNull()) {
    painter.setPen(Qt::lightGray);
    painter.drawText(rect(), Qt::AlignCenter, emptyText_);
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(p, picture_);
  }
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (!cells_[static_cast<std::size_t>(r * kColumns + c)]) continue;
      painter.fillRect(cellRect(c, r), kCellFill);
    }
  }
  painter.setPen(kGridLine);
  for (int c = 1; c < kColumns; ++c) {
    // Grid lines fall on each inner cell's left or top edge, so lines and fills use the same
    // edges.
    const int x = cellRect(c, 0).left();
    painter.drawLine(x, p.top(), x, p.bottom());
  }
  for (int r = 1; r < kRows; ++r) {
    const int y = cellRect(0, r).top();
    painter.drawLine(p.left(), y, p.right(), y);
  }
  // The region's outline: the edges between a set cell and one that is not set (or the
  // picture's border).
  painter.setPen(QPen(kCellEdge, 2));
  // Positions outside the grid count as unset, so a set cell on the border gets an outline edge
  // there.
  const auto set = [this](int c, int r) {
    return c >= 0 && c < kColumns && r >= 0 && r < kRows &&
           cells_[static_cast<std::size_t>(r * kColumns + c)];
  };
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (!set(c, r)) continue;
      const QRect cell = cellRect(c, r);
      if (!set(c, r - 1)) painter.drawLine(cell.topLeft(), cell.topRight());
      if (!set(c, r + 1)) painter.drawLine(cell.bottomLeft(), cell.bottomRight());
      if (!set(c - 1, r)) painter.drawLine(cell.topLeft(), cell.bottomLeft());
      if (!set(c + 1, r)) painter.drawLine(cell.topRight(), cell.bottomRight());
    }
  }
}

// The left button paints cells set and the right one clears them; any other button starts no drag.
// The cell under the press is painted at once.
void CMotionRegionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    brush_ = Brush::kSet;
  } else if (event->button() == Qt::RightButton) {
    brush_ = Brush::kClear;
  } else {
    return;
  }
  paintAt(event->position().toPoint());
}

void CMotionRegionView::mouseMoveEvent(QMouseEvent* event) {
  if (brush_ != Brush::kNone) paintAt(event->position().toPoint());
}

void CMotionRegionView::mouseReleaseEvent(QMouseEvent* event) {
  // The drag ends with the button that began it.
  if ((event->button() == Qt::LeftButton && brush_ == Brush::kSet) ||
      (event->button() == Qt::RightButton && brush_ == Brush::kClear)) {
    brush_ = Brush::kNone;
  }
}

void CMotionRegionView::paintAt(const QPoint& pos) {
  const int cell = cellAt(pos);
  if (cell < 0) return;
  const bool value = brush_ == Brush::kSet;
  const auto i = static_cast<std::size_t>(cell);
  // Dragging over cells that already have the brush's value neither repaints nor emits
  // cellsChanged.
  if (cells_[i] == value) return;
  cells_[i] = value;
  update();
  emit cellsChanged();
}

// ---- The strip of spans ----

CMotionStrip::CMotionStrip(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(kStripHeightPx);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CMotionStrip::sizeHint() const {
  return QSize(kPictureWidthPx, kStripHeightPx);
}

void CMotionStrip::setRange(std::int64_t fromMs, std::int64_t toMs) {
  fromMs_ = fromMs;
  // An end before the start is raised to the start, so the range's length is never negative.
  toMs_ = std::max(toMs, fromMs);
  update();
}

void CMotionStrip::setSpans(std::vector<std::pair<std::int64_t, std::int64_t>> spans) {
  spans_ = std::move(spans);
  // Old indexes mean nothing in a new list, so the chosen mark is dropped.
  chosen_ = -1;
  update();
}

void CMotionStrip::setChosen(int index) {
  // An out-of-range index clears the choice.
  chosen_ = index >= 0 && index < spanCount() ? index : -1;
  update();
}

QRect CMotionStrip::barRect() const {
  // The bar keeps a 6 px margin on each side and stays at least 1 px wide.
  return QRect(kStripMarginPx, 0, std::max(width() - 2 * kStripMarginPx, 1), kStripBarHeightPx);
}

int CMotionStrip::xOf(std::int64_t ms) const {
  const QRect bar = barRect();
  // Times map linearly onto the bar and are clamped to the range. For a one-hour range on a 516 px
  // bar, 30 minutes maps to 6 + 1800000 * 515 / 3600000 = 263. The product is taken in 64 bits.
  const std::int64_t length = std::max<std::int64_t>(toMs_ - fromMs_, 1);
  const std::int64_t at = std::clamp(ms, fromMs_, toMs_) - fromMs_;
  return bar.left() + static_cast<int>(at * (bar.width() - 1) / length);
}

QRect CMotionStrip::markRect(int index) const {
  if (index < 0 || index >= spanCount()) return {};
  const auto& [begin, end] = spans_[static_cast<std::size_t>(index)];
  int left = xOf(begin);
  int right = xOf(end);
  // A mark narrower than kMinMarkPx is widened to that width about its middle, so short spans stay
  // visible and clickable.
  if (right - left + 1 < kMinMarkPx) {
    const int middle = (left + right) / 2;
    left = middle - kMinMarkPx / 2;
    right = left + kMinMarkPx - 1;
  }
  const QRect bar = barRect();
  // The mark is inset 2 px from the bar's top and bottom.
  return QRect(QPoint(left, bar.top() + 2), QPoint(right, bar.bottom() - 2));
}

int CMotionStrip::spanAt(int x) const {
  // Marks may overlap on a long range: the one whose middle is nearest wins among those hit.
  int best = -1;
  // Starting one past kHitSlackPx means only marks within that many pixels of x can win. On a full
  // tie, the strict comparisons keep the lower index.
  int bestDistance = kHitSlackPx + 1;
  int bestOffCentre = 0;
  for (int i = 0; i < spanCount(); ++i) {
    const QRect m = markRect(i);
    const int distance = x < m.left() ? m.left() - x : (x > m.right() ? x - m.right() : 0);
    const int offCentre = std::abs(x - m.center().x());
    if (distance < bestDistance || (distance == bestDistance && offCentre < bestOffCentre)) {
      best = i;
      bestDistance = distance;
      bestOffCentre = offCentre;
    }
  }
  return best;
}

void CMotionStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect bar = barRect();
  painter.fillRect(bar, kStripBack);

  // Time labels at a round step that leaves them room.
  static constexpr std::int64_t kStepsMs[] = {1000,    5000,    10000,    30000,
                                              60000,   300000,  600000,   1800000,
                                              3600000, 7200000, 10800000, 21600000};
  // The step is the first one whose labels land at least kTickSpacingPx apart, the largest step if
  // none does. For one hour on 516 px, 5 minutes gives 43 px and 10 minutes 86 px, so labels come
  // every 10 minutes.
  const std::int64_t length = std::max<std::int64_t>(toMs_ - fromMs_, 1);
  std::int64_t step = kStepsMs[std::size(kStepsMs) - 1];
  for (const std::int64_t s : kStepsMs) {
    if (static_cast<double>(s) / static_cast<double>(length) * bar.width() >= kTickSpacingPx) {
      step = s;
      break;
    }
  }
  const bool seconds = step < 60000;
  painter.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics metrics = painter.fontMetrics();
  // Labels start at the first multiple of the step not before the range's start, and are kept
  // inside the widget at both ends.
  for (std::int64_t t = (fromMs_ + step - 1) / step * step; t <= toMs_; t += step) {
    const int x = xOf(t);
    painter.drawLine(x, bar.bottom() + 1, x, bar.bottom() + 4);
    const QString text = clockText(t, seconds);
    const int w = metrics.horizontalAdvance(text);
    const int left = std::clamp(x - w / 2, 0, std::max(width() - w, 0));
    painter.drawText(QRect(left, bar.bottom() + 4, w, height() - bar.bottom() - 4),
                     Qt::AlignLeft | Qt::AlignTop, text);
  }

  for (int i = 0; i < spanCount(); ++i) {
    if (i != chosen_) painter.fillRect(markRect(i), kSpanMark);
  }
  // The chosen mark is drawn after all others, so overlapping marks cannot hide it, and it gets a
  // white frame.
  if (chosen_ >= 0) {
    const QRect m = markRect(chosen_);
    painter.fillRect(m, kChosenMark);
    painter.setPen(Qt::white);
    painter.drawRect(m.adjusted(-1, -2, 0, 1));
  }
}

void CMotionStrip::mousePressEvent(QMouseEvent* event) {
  // Only the left button chooses a span; a click near no mark does nothing.
  if (event->button() != Qt::LeftButton) return;
  const int index = spanAt(event->position().toPoint().x());
  if (index >= 0) emit spanClicked(index);
}

}  // namespace norvik
