// The top-level window: title, icon, thin border, black background, and the host's camera
// mask.
#include "norvik/app/play_frame.h"

#include <QPainter>

#include "norvik/app/playback_app.h"
#include "norvik/resources/app_icon.h"
#include "norvik/resources/strings.h"
#include "platform/debug.h"
#include "platform/host_window.h"

namespace norvik {

namespace {
constexpr platform::Msg kWmSysCommand = 0x0112;
constexpr platform::WParam kScClose = 0xF060;
}  // namespace

CPlayFrame::CPlayFrame(CPlaybackApp& app)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint),
      platform::MessageTarget(this),
      app_(app),
      client_(new QWidget(this)) {
  setWindowTitle(QString::fromUtf8(strings::kAppTitle));
  setWindowIcon(appIcon());
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
  // The window has no frame of its own from the window manager: the border is drawn here and
  // the client area sits inside it, so what is larger than the client is cut at the border.
  client_->setGeometry(kBorder, kBorder, kWidth - 2 * kBorder, kHeight - 2 * kBorder);
  client_->setPalette(p);
  client_->setAutoFillBackground(true);
  platform::receiveHostMessages(this, [this](const platform::HostMessage& m) {
    platform::sendMessage(handle(), m.msg, m.wParam, m.lParam);
  });
}

void CPlayFrame::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(QColor::fromRgb(kBorderColour));
  for (int i = 0; i < kBorder; ++i) painter.drawRect(rect().adjusted(i, i, -1 - i, -1 - i));
}

platform::LResult CPlayFrame::windowProc(platform::Msg msg, platform::WParam wParam,
                                         platform::LParam) {
  // The Exit button's close request ends the program like closing the window.
  if (msg == kWmSysCommand && (wParam & 0xFFF0) == kScClose) {
    close();
    return 0;
  }
  if (msg == kMsgCameraMask) {
    app_.setCameraMask(static_cast<std::uint32_t>(wParam));
    platform::debugPrintf("%x\n", static_cast<unsigned>(wParam));
    return 0;
  }
  return 0;
}

}  // namespace norvik
