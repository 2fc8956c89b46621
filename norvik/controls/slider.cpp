// Slider arithmetic, thumb dragging and drawing.
#include "norvik/controls/slider.h"

#include <QPainter>

namespace norvik {
namespace {

// The horizontal thumb sits this far below the channel's top edge.
constexpr int kHorizontalThumbTopPx = 5;

}  // namespace

bool CGlyphSlider::Create(QWidget* parent, const QPixmap& channel, const QPixmap& thumbStrip,
                          const QRect& rect, int id, bool vertical) {
  // The slider's window takes the base name "CGlyph".
  if (!createWindow(parent, rect, id, QStringLiteral("CGlyph"))) return false;
  vertical_ = vertical;
  controlRect_ = rect;
  channel_ = channel;
  thumbStrip_ = thumbStrip;
  // The bottom is the strip height even though the horizontal thumb starts 5 pixels down.
  thumb_ =
      Edges{0, vertical ? 0 : kHorizontalThumbTopPx, thumbStrip.width() / 4, thumbStrip.height()};
  thumbFrames_.load(thumbStrip_);
  // With the default range 0..10, a vertical slider gets top = H. moveThumb clamps this, so the
  // thumb starts at the bottom.
  SetPos(0);
  return true;
}

void CGlyphSlider::SetRange(std::int32_t minimum, std::int32_t maximum) {
  minimum_ = minimum;
  // There is no check and no redraw, so the thumb keeps its place until the next SetPos.
  maximum_ = maximum;
}

int CGlyphSlider::length() const {
  return vertical_ ? controlRect_.height() : controlRect_.width();
}

int CGlyphSlider::thumbLength() const {
  return vertical_ ? thumb_.bottom - thumb_.top : thumb_.right - thumb_.left;
}

void CGlyphSlider::SetPos(std::int32_t pos) {
  // As unsigned, -1 becomes 4294967295, which exceeds any non-negative maximum.
  const auto unsignedPos = static_cast<std::uint32_t>(pos);
  if (unsignedPos < static_cast<std::uint32_t>(minimum_) ||
      unsignedPos > static_cast<std::uint32_t>(maximum_)) {
    return;
  }
  const std::int64_t span = std::int64_t{maximum_} - minimum_;
  const std::int64_t along = length();
  // An empty range has no scale; its only position sits at the start.
  const std::int64_t offset = span == 0 ? 0 : along * pos / span;
  moveThumb(static_cast<int>(vertical_ ? along - offset : offset));
}

std::int32_t CGlyphSlider::GetPos() const {
  const std::int64_t span = std::int64_t{maximum_} - minimum_;
  const std::int64_t free = length() - thumbLength();
  // A thumb as long as the channel cannot move: one position only.
  if (free == 0) return 0;
  if (vertical_) return static_cast<std::int32_t>(span - span * thumb_.top / free);
  // For example, W = 100 and T = 16 give free = 84, and a thumb left of 50 reads 10 * 50 / 84 = 5
  // after truncation.
  return static_cast<std::int32_t>(span * thumb_.left / free);
}

void CGlyphSlider::moveThumb(int to) {
  // lead and trail are references to the two edges on the slider's axis, so one body serves both
  // orientations.
  int& lead = vertical_ ? thumb_.top : thumb_.left;
  int& trail = vertical_ ? thumb_.bottom : thumb_.right;
  const int size = trail - lead;
  lead = to;
  trail = to + size;
  const int end = length();
  if (lead < 0) {
    lead = 0;
    trail = size;
  } else if (trail > end) {
    trail = end;
    // For example, with to = 90, size 16 and end 100, trail 106 is clamped to 100 and lead becomes
    // 84.
    lead = end - size;
  }
  Redraw();
}

QRect CGlyphSlider::ThumbRect() const {
  return QRect(thumb_.left, thumb_.top, thumb_.right - thumb_.left, thumb_.bottom - thumb_.top);
}

void CGlyphSlider::Enable(bool on) {
  // This does not call CGlyph::Enable, so event dispatch is unchanged.
  thumbState_ = on ? kThumbNormal : kThumbDisabled;
  Redraw();
}

void CGlyphSlider::Draw(QPainter& painter) {
  painter.drawPixmap(0, 0, channel_);
  thumbFrames_.draw(painter, thumbState_, QPoint(thumb_.left, thumb_.top));
}

void CGlyphSlider::OnGlyphLButtonDown(GlyphEvent& event) {
  const bool onThumb = event.x >= thumb_.left && event.x < thumb_.right && event.y >= thumb_.top &&
                       event.y < thumb_.bottom;
  // A press beside the thumb does not page.
  if (!onThumb) return;
  dragging_ = true;
  // The offset is zero or negative and keeps the grabbed point under the cursor. For example,
  // thumb left 40 and a press at 46 give -6, so a drag to x 70 moves the thumb to 64.
  dragOffset_ = vertical_ ? thumb_.top - event.y : thumb_.left - event.x;
  thumbState_ = kThumbPressed;
}

void CGlyphSlider::OnGlyphLButtonUp(GlyphEvent&) {
  dragging_ = false;
  // The thumb state changes without a redraw. The normal frame appears at the next repaint.
  thumbState_ = kThumbNormal;
}

void CGlyphSlider::OnGlyphDrag(GlyphEvent& event) {
  if (!dragging_) return;
  // Drags that began off the thumb are ignored.
  moveThumb((vertical_ ? event.y : event.x) + dragOffset_);
}

void CGlyphSlider::OnGlyphMouseEnter(GlyphEvent&) {
  thumbState_ = kThumbHover;
  Redraw();
}

void CGlyphSlider::OnGlyphMouseLeave(GlyphEvent&) {
  thumbState_ = kThumbNormal;
  Redraw();
}

}  // namespace norvik
