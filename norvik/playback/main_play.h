// The main playback window: the skinned panel that carries the controls and the views.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "platform/message.h"

namespace norvik {

class CMainPlay : public QWidget, public platform::MessageTarget {
  Q_OBJECT

 public:
  CMainPlay(QWidget* parent, const QPixmap& panel);

  platform::LResult windowProc(platform::Msg msg, platform::WParam wParam,
                               platform::LParam lParam) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap panel_;
};

}  // namespace norvik
