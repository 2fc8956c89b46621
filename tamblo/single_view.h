// The single view: plays one camera's files one after the other, steps and jumps by frame
// across files (numbered over the play range by its file list), captures the picture, and
// zooms by growing its own window around the clicked point.
#pragma once

#include <cstdint>

#include "tamblo/graph_view.h"
#include "tamblo/stream_info.h"

namespace tamblo {

class SingleView : public GraphView {
  Q_OBJECT

 public:
  SingleView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect);
  ~SingleView() override;

  /// 1 added, 0 rejected (no usable stream header or frame rate).
  int addFile(const std::string& path, std::int64_t begin);

  /// 1; -1 no file; -2 the first file is missing on disk; or a graph building code.
  std::int32_t showAt(std::int64_t t);
  /// Builds the current file's graph paused at its first picture. 1, -1 or a code.
  std::int32_t openCurrent();
  void run();
  void pause();
  void resume();
  /// Stops and releases the graph; the lists stay, the next file goes to the front.
  void stop();
  void setRate(double rate);
  void stepForward();
  void stepBackward();
  std::int32_t flyToFrame(std::int64_t frame);
  /// The current frame number and its time; -1 when no file is open.
  std::int64_t currentFrame(std::int64_t* frameTime);
  /// A block of source width x height x 4 bytes holding the packed picture, or null.
  void* captureFrame();

  int currentIndex() const { return currentIndex_; }
  int zoomLevel() const { return zoomLevel_; }
  /// The view's recording files and their frame numbering over the play range.
  FileList& files() { return files_; }
  const FileList& files() const { return files_; }

 protected:
  platform::LResult windowProc(platform::Msg msg, platform::WParam wParam,
                               platform::LParam lParam) override;
  void onComplete() override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::int32_t seekMediaTime(double rate, std::int64_t frame);
  void zoom(bool in, int cx, int cy);

  // The owner's thread only: single-view mode has no clock thread.
  FileList files_;
  int currentIndex_ = -1;  // the file the graph holds (-1: none)
  double playRate_ = 1.0;
  int zoomLevel_ = 1;
  int panX_ = 0;
  int panY_ = 0;
  bool paused_ = false;
};

}  // namespace tamblo
