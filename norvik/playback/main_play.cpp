// The main playback window.
#include "norvik/playback/main_play.h"

#include <QPainter>

namespace norvik {

CMainPlay::CMainPlay(QWidget* parent, const QPixmap& panel)
    : QWidget(parent), platform::MessageTarget(this), panel_(panel) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

platform::LResult CMainPlay::windowProc(platform::Msg, platform::WParam, platform::LParam) {
  return 0;
}

void CMainPlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, panel_);
}

}  // namespace norvik
