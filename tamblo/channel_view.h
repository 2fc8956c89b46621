// A channel of multi-channel playback: plays the channel's current file in its own media
// graph, shows the picture of a time, starts files when the clock asks, zooms on clicks.
#pragma once

#include <cstdint>

#include "tamblo/graph_view.h"

namespace tamblo {

class ChannelView : public GraphView {
  Q_OBJECT

 public:
  ChannelView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect);
  ~ChannelView() override;

  /// 1 added, 0 rejected (no usable stream header, or the view holds no channel).
  int addFile(const std::string& path, std::int64_t begin);
  /// Shows the picture of `t` (last: the last frame of the last file) in two halves, so that
  /// many channels can seek at once. The first builds and seeks and answers 1 shown, 0 no
  /// file holds t, -1 no file at all, or the failing code of building the graph; the second
  /// waits for the picture and records the open file.
  std::int32_t startPosition(std::int64_t t, bool last);
  void finishPosition();
  /// Starts file `k` (the clock's request), running or, with `run` false, paused at its
  /// start. A file the channel was positioned in starts at the picture of the playback
  /// time, so its pictures follow the clock; any other from its beginning (the first file
  /// from the range begin). 1, -1 no file, or a failing code.
  std::int32_t playFile(int k, bool run = true);
  std::int32_t stopChannel();
  std::int32_t setRate(double rate);
  void pause();
  void resume();
  /// Puts the video window back at the client area (undoes a click zoom).
  void refit();

  double playRate() const { return playRate_; }
  double zoomFactor() const { return zoomFactor_; }

 protected:
  platform::LResult windowProc(platform::Msg msg, platform::WParam wParam,
                               platform::LParam lParam) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void waitState();

  // The owner's thread only. What the clock thread reads of the channel (its files, the
  // file open and the one positioned in, the graph) lives in the engine's channel table.
  double playRate_ = 1.0;
  double zoomFactor_ = 1.0;
  int pendingOpen_ = -1;  // set by startPosition when a new graph still has to show its picture
  int graphFile_ = -1;    // the file the graph holds (-1: none)
  std::int64_t positionedTime_ = 0;  // the time the channel was last positioned at
};

}  // namespace tamblo
