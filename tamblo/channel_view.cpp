// Channel views: positioning, starting files for the clock, pause, zoom.
#include "tamblo/channel_view.h"

#include <QMouseEvent>

#include <chrono>
#include <algorithm>
#include <cmath>

#include "media/video_surface.h"
#include "platform/debug.h"
#include "tamblo/engine.h"
#include "tamblo/stream_info.h"

namespace tamblo {

namespace {

constexpr double kMaxZoom = 13.0;

// trunc(seconds x frameRate x 0.001): the frame of an offset into a file.
std::int64_t frameAt(std::int64_t seconds, std::uint32_t frameRate) {
  return static_cast<std::int64_t>(static_cast<double>(static_cast<std::int32_t>(seconds)) *
                                   static_cast<double>(frameRate) * 0.001);
}

}  // namespace

ChannelView::ChannelView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect)
    : GraphView(engine, engineWindow, rect) {}

// The graph goes with the view (GraphView); the clock must not find the view first.
ChannelView::~ChannelView() { engine_.forgetView(this); }

int ChannelView::addFile(const std::string& path, std::int64_t begin) {
  const double duration = streamDuration(path);
  if (!(duration > 0)) return 0;
  const double rate = streamFrameRate(path);
  const auto frameRate = static_cast<std::uint32_t>(rate * 1000.0);
  const std::int64_t end = endTimeOf(begin, duration);
  return engine_.insertChannelFile(this, path, begin, end, frameRate) ? 1 : 0;
}

void ChannelView::waitState() {
  media::GraphState state;
  if (graph()) graph()->state(std::chrono::milliseconds(-1), &state);
}

std::int32_t ChannelView::startPosition(std::int64_t t, bool last) {
  const ChannelPositioning p = engine_.positionChannel(this, t, last);
  if (!p.go) return 0;
  const int position = p.position;
  positionedTime_ = t;
  if (p.open != position) {
    releaseGraph();
    graphFile_ = -1;
  }
  if (p.open >= 0 && p.open == position && graph() && p.file) {
    // Same file: only a seek; the paused graph shows the new picture.
    seekFrame(frameAt(t - p.base, p.file->frameRate));
    graph()->pause();
    return 1;
  }
  if (!p.file) return -1;
  const std::int32_t built = buildGraph(p.file->path);
  if (built < 0) return built;
  graphFile_ = position;
  setRate(playRate_);
  // Paused at the frame of t (for last: the file's last frame). The first picture is not
  // cued on its own first: the seek replaces it, and the wait comes in finishPosition, so
  // that the graphs of all channels decode at once.
  graph()->pause();
  std::int64_t frame;
  if (last) {
    std::int64_t length = 0;
    graph()->setTimeFormat(media::TimeFormat::kFrame);
    graph()->duration(&length);
    frame = length - 1;
  } else {
    frame = frameAt(t - p.base, p.file->frameRate);
  }
  seekFrame(frame);
  pendingOpen_ = position;
  return 1;
}

void ChannelView::finishPosition() {
  if (pendingOpen_ < 0) return;
  waitState();
  engine_.setOpenIndex(this, pendingOpen_);
  pendingOpen_ = -1;
}

std::int32_t ChannelView::playFile(int k, bool run) {
  bool positioned = false;
  const std::optional<ChannelFile> file = engine_.channelFile(this, k, &positioned);
  if (!file) return -1;
  // Where the file's pictures start, in seconds from its begin: a positioned file at the
  // playback time (the positioned picture when the clock has not moved since), the first
  // file at the range begin, any other at its first frame.
  const std::int64_t now = engine_.playbackTime();
  std::int64_t offset = 0;
  if (positioned) {
    offset = now - file->begin;
  } else if (k == 0) {
    offset = engine_.rangeBegin() - file->begin;
  }
  const std::int64_t span = file->end - file->begin;
  offset = std::clamp<std::int64_t>(offset, 0, span);
  if (positioned && graph() && graphFile_ == k) {
    if (now != positionedTime_) seekFrame(frameAt(offset, file->frameRate));
  } else {
    releaseGraph();
    graphFile_ = -1;
    const std::int32_t built = buildGraph(file->path);
    if (built < 0) return built;
    graphFile_ = k;
    if (offset > 0) {
      graph()->stop();
      seekFrame(frameAt(offset, file->frameRate));
    }
  }
  if (run) {
    graph()->run();
  } else {
    graph()->pause();
  }
  setRate(playRate_);
  waitState();
  return 1;
}

std::int32_t ChannelView::stopChannel() {
  if (graph()) graph()->stop();
  engine_.resetChannel(this);
  releaseGraph();
  graphFile_ = -1;
  return 1;
}

std::int32_t ChannelView::setRate(double rate) {
  if (graph()) graph()->setRate(rate);
  playRate_ = rate;
  return 1;
}

void ChannelView::pause() {
  if (!graph()) return;
  platform::debugOut("Begin Pause\n");
  graph()->pause();
}

void ChannelView::resume() {
  if (!graph()) return;
  graph()->run();
  setRate(playRate_);
}

void ChannelView::refit() {
  if (!graph()) return;
  placeVideo(client()->rect());
}

platform::LResult ChannelView::windowProc(platform::Msg msg, platform::WParam wParam,
                                          platform::LParam lParam) {
  switch (msg) {
    case kWmGraphNotify:
      // A completion changes nothing: the last picture stays until the clock starts the
      // channel's next file.
      return drainEvents();
    case kWmPlayFile: {
      PlaybackEngine::ClockSendScope scope(engine_);
      // The clock decided this start before the transport calls handled since: a stop, fly
      // or step undoes it, a pause lets it open the file paused.
      const FileStart start = engine_.fileStartFor(static_cast<std::uint64_t>(lParam));
      if (start != FileStart::kDrop) playFile(static_cast<int>(wParam), start == FileStart::kRun);
      return 0;
    }
    case kWmCloseGraph:
      stopChannel();
      return 0;
    default:
      return 0;
  }
}

void ChannelView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QFrame::mousePressEvent(event);
    return;
  }
  const std::int32_t roomRate = engine_.roomRate();
  if (roomRate == 1) {
    zoomFactor_ = std::min(zoomFactor_ + 1.0, kMaxZoom);
  } else if (roomRate == 2) {
    zoomFactor_ -= 1.0;
    if (!(zoomFactor_ > 0)) zoomFactor_ = 1.0;
  }
  // The picture grows or shrinks around the centre of the client area, which clips it.
  const QRect area = client()->rect();
  const int w = area.width();
  const int h = area.height();
  const double bigW = w * zoomFactor_;
  const double bigH = h * zoomFactor_;
  const int x = area.left() - static_cast<int>(bigW * 0.5 - w / 2);
  const int y = area.top() - static_cast<int>(bigH * 0.5 - h / 2);
  if (graph()) placeVideo(QRect(x, y, static_cast<int>(bigW), static_cast<int>(bigH)));
  QFrame::mousePressEvent(event);
}

}  // namespace tamblo
