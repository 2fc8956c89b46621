// The four frames of a button or a slider thumb, cut from one horizontal bitmap strip.
#pragma once

#include <QPixmap>
#include <QPoint>

#include <vector>

class QPainter;

namespace norvik {

/// Frames of equal size cut from a strip, reduced to 16-bit colour without a mask, as the
/// controls keep them. A strip holds four frames side by side (normal, pressed, hover,
/// disabled); a strip whose width is not a multiple of four gives extra, narrower-cut frames
/// that are never drawn.
class GlyphFrameList {
 public:
  /// Replaces the frames with those of `strip`, each (width / 4) x height. Throws
  /// CGlyphException("Failed to initializes an image list") when no frame can be made (null or
  /// empty strip, strip narrower than four pixels); the old frames are gone either way.
  void load(const QPixmap& strip);

  bool loaded() const { return !frames_.empty(); }
  int count() const { return static_cast<int>(frames_.size()); }
  const QPixmap& frame(int index) const { return frames_[static_cast<std::size_t>(index)]; }

  /// Draws frame `index` at `at`; a frame the list does not have is not drawn.
  void draw(QPainter& painter, int index, QPoint at) const;

 private:
  std::vector<QPixmap> frames_;
};

}  // namespace norvik
