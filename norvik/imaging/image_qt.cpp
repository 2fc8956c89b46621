// The Qt side of Image: conversion to QImage and scaled drawing, for the preview, printing and
// the skin bitmaps.
#include <QImage>
#include <QPainter>

#include <cstring>

#include "norvik/imaging/image.h"

namespace norvik {

QImage Image::toQImage() const {
  const bool indexed = bitsPerPixel() == 8;
  QImage out(width_, height_, indexed ? QImage::Format_Indexed8 : QImage::Format_RGB888);
  if (out.isNull()) return out;
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * (indexed ? 1 : 3);
  for (int y = 0; y < height_; ++y) {
    std::memcpy(out.scanLine(y), pixels_.data() + rowBytes * y, rowBytes);
  }
  if (indexed) {
    QList<QRgb> table;
    table.reserve(static_cast<qsizetype>(palette_.size()));
    for (const Rgb& c : palette_) table.push_back(qRgb(c.r, c.g, c.b));
    out.setColorTable(table);
  }
  return out;
}

void Image::stretch(QPainter& painter, int x, int y, int width, int height) const {
  painter.save();
  // Pixel replication, like a stretched device-independent bitmap: a printed picture at an
  // integer factor keeps its pixels square and sharp.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(x, y, width, height), toQImage());
  painter.restore();
}

}  // namespace norvik
