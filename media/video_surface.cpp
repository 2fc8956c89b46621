// The video surface widget.
#include "media/video_surface.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace media {

VideoSurface::VideoSurface(QWidget* view) : QWidget(view) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  width_.store(width());
  height_.store(height());
}

void VideoSurface::targetSize(int& width, int& height) const {
  width = width_.load();
  height = height_.load();
}

void VideoSurface::present(std::shared_ptr<const VideoFrame> frame) {
  presented_.fetch_add(1);
  bool queue = false;
  {
    std::lock_guard lock(mailboxMutex_);
    pending_ = std::move(frame);
    queue = !updateQueued_;
    updateQueued_ = true;
  }
  // Only a wake-up crosses to the GUI thread; it reads the mailbox itself when it paints.
  // Invoked by name: the queued call is made and freed inside Qt, under Qt's own lock, with
  // no functor object of ours handed from thread to thread.
  if (queue) QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

std::shared_ptr<const VideoFrame> VideoSurface::shownFrame() const { return shown_; }

void VideoSurface::setBorderColor(const QColor& color) {
  if (border_ == color) return;
  border_ = color;
  update();
}

void VideoSurface::clear() {
  {
    std::lock_guard lock(mailboxMutex_);
    pending_.reset();
  }
  shown_.reset();
  update();
}

void VideoSurface::paintEvent(QPaintEvent*) {
  {
    std::lock_guard lock(mailboxMutex_);
    if (pending_) shown_ = std::move(pending_);
    pending_.reset();
    updateQueued_ = false;
  }
  QPainter painter(this);
  // Without a picture the surface is plain black, like a view without video.
  if (!shown_ || shown_->width <= 0 || shown_->height <= 0) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  painter.fillRect(rect(), border_);
  const QImage image(reinterpret_cast<const uchar*>(shown_->pixels.data()), shown_->width,
                     shown_->height, shown_->width * 4, QImage::Format_RGB32);
  if (shown_->width == width() && shown_->height == height()) {
    painter.drawImage(0, 0, image);
  } else {
    painter.drawImage(rect(), image);
  }
  painted_.fetch_add(1);
}

void VideoSurface::resizeEvent(QResizeEvent* event) {
  width_.store(width());
  height_.store(height());
  QWidget::resizeEvent(event);
}

void VideoSurface::forwardMouse(QMouseEvent* event) {
  QWidget* view = parentWidget();
  if (!view) return;
  QMouseEvent forwarded(event->type(), mapTo(view, event->position().toPoint()),
                        event->globalPosition(), event->button(), event->buttons(),
                        event->modifiers());
  QCoreApplication::sendEvent(view, &forwarded);
}

void VideoSurface::mousePressEvent(QMouseEvent* event) { forwardMouse(event); }
void VideoSurface::mouseReleaseEvent(QMouseEvent* event) { forwardMouse(event); }
void VideoSurface::mouseDoubleClickEvent(QMouseEvent* event) { forwardMouse(event); }

}  // namespace media
