// The top-level window that carries the main playback window and receives the host's
// messages.
#pragma once

#include <QWidget>

#include "platform/message.h"

namespace norvik {

class CPlaybackApp;

/// 1024 x 768 over all: a thin border of kBorder pixels in kBorderColour around the client
/// area, which carries the main playback window at its origin and shows black elsewhere.
class CPlayFrame : public QWidget, public platform::MessageTarget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 768;
  static constexpr int kBorder = 1;
  /// The window-frame colour of the default system colour scheme.
  static constexpr QRgb kBorderColour = 0x646464;

  explicit CPlayFrame(CPlaybackApp& app);

  /// The client area: the parent of the main playback window, inside the border.
  QWidget* client() const { return client_; }

  platform::LResult windowProc(platform::Msg msg, platform::WParam wParam,
                               platform::LParam lParam) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CPlaybackApp& app_;
  QWidget* client_;  // owned as a child
};

}  // namespace norvik
