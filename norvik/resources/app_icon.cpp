// The viewer's icon: a film frame with a play mark, drawn at each size.
#include "norvik/resources/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace norvik {

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x3b, 0x5c));
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);
    p.setBrush(QColor(0x4f, 0xc3, 0xf7));
    QPainterPath play;
    play.moveTo(s * 0.36, s * 0.26);
    play.lineTo(s * 0.76, s * 0.5);
    play.lineTo(s * 0.36, s * 0.74);
    play.closeSubpath();
    p.drawPath(play);
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace norvik
