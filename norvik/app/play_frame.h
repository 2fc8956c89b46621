// The top-level window that carries the main playback window and receives the host's
// messages.
#pragma once

#include <QWidget>

#include "platform/message.h"

namespace norvik {

class CPlaybackApp;

class CPlayFrame : public QWidget, public platform::MessageTarget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 768;

  explicit CPlayFrame(CPlaybackApp& app);

  platform::LResult windowProc(platform::Msg msg, platform::WParam wParam,
                               platform::LParam lParam) override;

 private:
  CPlaybackApp& app_;
};

}  // namespace norvik
