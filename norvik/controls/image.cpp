// Bitmap and label controls: drawing, text placement and the label's font.
#include "norvik/controls/image.h"

#include <QFontMetrics>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>

namespace norvik {
namespace {

// Label texts are Traditional Chinese; a Latin face must not hand them to a JP/SC face.
constexpr const char* kChineseFallbackFace = "Noto Sans CJK TC";

// Left and right text margin of the left and right alignments.
constexpr int kTextMarginPx = 3;
// The shadow lies this far right and down of the text.
constexpr int kShadowOffsetPx = 2;

}  // namespace

bool CImage::Create(QWidget* parent, const QPixmap& bitmap, const QRect& rect, int id) {
  if (bitmap.isNull()) return false;
  if (!createWindow(parent, rect, id, QStringLiteral("itcImage"))) return false;
  bitmap_ = bitmap;
  Redraw();
  return true;
}

void CImage::Draw(QPainter& painter) {
  if (!bitmap_.isNull()) painter.drawPixmap(0, 0, bitmap_);
}

LabelTextPlacement placeLabelText(int alignment, QSize client, int windowWidth, QSize text) {
  LabelTextPlacement place;
  // Each half rounded down on its own, as the label always did.
  place.y = client.height() / 2 - text.height() / 2;
  const int w = client.width();
  switch (alignment) {
    case kLabelAuto:
      if (windowWidth >= text.width()) {
        place.anchor = LabelTextPlacement::kCentre;
        place.x = w / 2;
      } else {
        place.x = kTextMarginPx;
      }
      break;
    case kLabelLeft:
      place.x = kTextMarginPx;
      break;
    case kLabelRight:
      place.anchor = LabelTextPlacement::kEnd;
      place.x = w - kTextMarginPx;
      break;
    case kLabelCentre:
      place.anchor = LabelTextPlacement::kCentre;
      place.x = w / 2;
      break;
    default:
      break;
  }
  // The right-aligned shadow ends at w - 1, the other shadows lie 2 pixels right.
  place.shadowX = alignment == kLabelRight ? w - 1 : place.x + kShadowOffsetPx;
  return place;
}

CLabel::CLabel()
    : textColor(QToolTip::palette().color(QPalette::ToolTipText)),
      shadowColor(QToolTip::palette().color(QPalette::ToolTipBase)) {}

bool CLabel::Create(QWidget* parent, const QString& text, const QPixmap& bitmap, const QRect& rect,
                    int id) {
  if (!CImage::Create(parent, bitmap, rect, id)) return false;
  text_ = text;
  makeFont();
  return true;
}

void CLabel::makeFont() {
  font_ = QFont();
  font_.setFamilies({face, QString::fromUtf8(kChineseFallbackFace)});
  font_.setBold(bold);
  if (fontHeight != 0) font_.setPixelSize(std::abs(fontHeight));
  if (fontWidth != 0) {
    // A requested average character width becomes a horizontal stretch of the face.
    const int natural = QFontMetrics(font_).averageCharWidth();
    if (natural > 0) font_.setStretch(std::clamp(std::abs(fontWidth) * 100 / natural, 1, 4000));
  }
}

void CLabel::SetText(const QString& text) {
  text_ = text;
  Redraw();
}

void CLabel::Draw(QPainter& painter) {
  CImage::Draw(painter);
  if (text_.isEmpty()) return;
  painter.setFont(font_);
  const QFontMetrics metrics(font_);
  const QSize textSize(metrics.horizontalAdvance(text_), metrics.height());
  const LabelTextPlacement place = placeLabelText(alignment, size(), width(), textSize);
  const auto left = [&](int anchorX) {
    switch (place.anchor) {
      case LabelTextPlacement::kCentre:
        return anchorX - textSize.width() / 2;
      case LabelTextPlacement::kEnd:
        return anchorX - textSize.width();
      default:
        return anchorX;
    }
  };
  const int baseline = place.y + metrics.ascent();
  if (shadow) {
    painter.setPen(shadowColor);
    painter.drawText(QPoint(left(place.shadowX), baseline + kShadowOffsetPx), text_);
  }
  painter.setPen(textColor);
  painter.drawText(QPoint(left(place.x), baseline), text_);
}

}  // namespace norvik
