// Cutting a strip into frames of 16-bit colour.
#include "norvik/controls/frame_list.h"

#include <QImage>
#include <QPainter>

#include "norvik/controls/glyph.h"

namespace norvik {
namespace {

constexpr int kFramesPerStrip = 4;

}  // namespace

void GlyphFrameList::load(const QPixmap& strip) {
  frames_.clear();
  const int frameWidth = strip.width() / kFramesPerStrip;
  const int height = strip.height();
  if (strip.isNull() || frameWidth <= 0 || height <= 0) {
    throw CGlyphException("Failed to initializes an image list");
  }
  // The frames look as the skin's authors saw them: 5-5-5 colour, no transparency.
  const QImage image = strip.toImage().convertToFormat(QImage::Format_RGB555);
  const int count = strip.width() / frameWidth;
  frames_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    frames_.push_back(QPixmap::fromImage(image.copy(i * frameWidth, 0, frameWidth, height)));
  }
}

void GlyphFrameList::draw(QPainter& painter, int index, QPoint at) const {
  if (index < 0 || index >= count()) return;
  painter.drawPixmap(at, frame(index));
}

}  // namespace norvik
