// The thin Qt widget a media graph draws into: a one-slot mailbox the graph's worker fills
// with the newest picture, painted on the GUI thread. It can stand at any rectangle of its
// view (larger than the view and at negative offsets, for zoom); mouse input on it goes on
// to the view, as if the view had been clicked.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

#include "media/media_graph.h"

namespace media {

class VideoSurface : public QWidget, public FrameSink {
  Q_OBJECT

 public:
  explicit VideoSurface(QWidget* view);

  // FrameSink, called from a graph's worker thread.
  void targetSize(int& width, int& height) const override;
  void present(std::shared_ptr<const VideoFrame> frame) override;

  /// The picture painted last (null before the first).
  std::shared_ptr<const VideoFrame> shownFrame() const;
  /// Pictures received and pictures painted, for figures and tests.
  long presentedCount() const { return presented_.load(); }
  long paintedCount() const { return painted_.load(); }

  /// Forgets the picture; the surface paints black until the next one arrives.
  void clear();

  /// The colour drawn around a picture that does not fill the surface.
  void setBorderColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void forwardMouse(QMouseEvent* event);

  // The size pictures are scaled to, read by the worker thread.
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};

  // The mailbox: written by the worker, taken by the GUI thread's paint.
  mutable std::mutex mailboxMutex_;
  std::shared_ptr<const VideoFrame> pending_;
  bool updateQueued_ = false;

  // Touched by the GUI thread only.
  std::shared_ptr<const VideoFrame> shown_;
  QColor border_ = Qt::white;

  std::atomic<long> presented_{0};
  std::atomic<long> painted_{0};
};

}  // namespace media
