// The skinned position slider: a channel bitmap with a four-frame thumb dragged along it.
#pragma once

#include <QPixmap>
#include <QRect>

#include <cstdint>

#include "norvik/controls/frame_list.h"
#include "norvik/controls/glyph.h"

namespace norvik {

/// Thumb states.
enum ThumbState : int {
  kThumbNormal = 0,
  kThumbPressed = 1,
  kThumbHover = 2,
  kThumbDisabled = 3,
};

/// A slider over a range (initially 0..10). Positions map onto the channel width W when set and
/// onto W minus the thumb width when read, so a position read back may come out larger than it
/// went in, never smaller; 0 and the maximum come back unchanged. The vertical slider counts
/// positions from the bottom. Only a minimum of 0 reads back correctly.
class CGlyphSlider : public CGlyph {
  Q_OBJECT

 public:
  CGlyphSlider() = default;

  /// Makes the slider at `rect` (parent coordinates), keeps both bitmaps, puts the thumb at
  /// position 0 and cuts the four thumb frames from `thumbStrip`. Throws CGlyphException when the
  /// thumb frames cannot be made.
  bool Create(QWidget* parent, const QPixmap& channel, const QPixmap& thumbStrip, const QRect& rect,
              int id, bool vertical);

  /// Stores the range; no redraw.
  void SetRange(std::int32_t minimum, std::int32_t maximum);
  /// Moves the thumb to `pos`; ignored outside the range, both compared as unsigned 32-bit
  /// numbers (so a negative position is always ignored).
  void SetPos(std::int32_t pos);
  std::int32_t GetPos() const;

  /// Shows the normal (on) or the disabled (off) thumb. Event dispatch stays as it was: the owner
  /// also disables the widget (QWidget::setEnabled) to stop its input.
  void Enable(bool on) override;

  int ThumbState() const { return thumbState_; }
  /// The thumb in client coordinates.
  QRect ThumbRect() const;
  bool IsDragging() const { return dragging_; }

  /// Channel at the top-left corner, then the thumb frame of the state at the thumb.
  void Draw(QPainter& painter) override;

  void OnGlyphLButtonDown(GlyphEvent& event) override;
  void OnGlyphLButtonUp(GlyphEvent& event) override;
  void OnGlyphDrag(GlyphEvent& event) override;
  void OnGlyphMouseEnter(GlyphEvent& event) override;
  void OnGlyphMouseLeave(GlyphEvent& event) override;

 private:
  /// Thumb edges in client coordinates, right and bottom exclusive.
  struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
  };

  /// Shifts the thumb so its leading edge (left, or top when vertical) is at `to`, kept inside
  /// the channel; redraws.
  void moveThumb(int to);
  /// Channel length along the slider: W, or H when vertical.
  int length() const;
  /// Thumb length along the slider: T, or the thumb height when vertical.
  int thumbLength() const;

  bool vertical_ = false;
  int thumbState_ = kThumbNormal;
  bool dragging_ = false;
  int dragOffset_ = 0;
  GlyphFrameList thumbFrames_;
  QPixmap channel_;
  QPixmap thumbStrip_;
  std::int32_t minimum_ = 0;
  std::int32_t maximum_ = 10;
  QRect controlRect_;  // the creation rectangle, parent coordinates
  Edges thumb_;
};

}  // namespace norvik
