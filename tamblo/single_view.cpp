// The single view: chaining files, frame stepping and jumps, capture, click zoom.
#include "tamblo/single_view.h"

#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "media/video_surface.h"
#include "tamblo.h"
#include "tamblo/engine.h"

namespace tamblo {

namespace {

// Zoom levels stop here; a zoom-in that reaches this level scales by 1.0, and zooming out from it
// drops to level 10.
constexpr int kMaxZoomLevel = 12;
constexpr double kZoomStep = 1.2;
constexpr int kMinZoomWidth = 352;
constexpr int kMinZoomHeight = 240;
// The size of the bitmap header that starts a captured image; an image shorter than this is
// rejected.
constexpr std::size_t kBitmapHeaderBytes = 40;

}  // namespace

SingleView::SingleView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect)
    : GraphView(engine, engineWindow, rect) {}

// The graph goes with the view (GraphView).
SingleView::~SingleView() { engine_.forgetView(this); }

// Answers 0 when the duration or the frame rate is not positive; the negated comparisons also
// reject NaN. Otherwise the file is stored with its end time, frame count and frame length, and 1
// is answered.
int SingleView::addFile(const std::string& path, std::int64_t begin) {
  const double duration = streamDuration(path);
  if (!(duration > 0) || !(streamFrameRate(path) > 0)) return 0;
  files_.insert(path, begin, endTimeOf(begin, duration), std::nullopt, streamFrameCount(path),
               streamFrameMicros(path));
  return 1;
}

// Seeks in 100-ns media time to the middle of the frame, then puts the graph back into frame
// format. At 25 fps, frame 10 gives 4,000,000 + 200,000 = 4,200,000 (0.42 s), halfway between
// frame 10 (0.40 s) and frame 11 (0.44 s). Answers 0 without a graph or a positive rate.
std::int32_t SingleView::seekMediaTime(double rate, std::int64_t frame) {
  if (!(rate > 0) || !graph()) return 0;
  graph()->setTimeFormat(media::TimeFormat::kMediaTime);
  const auto target = static_cast<std::int64_t>(static_cast<double>(frame) * 10000000.0 / rate) +
                      static_cast<std::int64_t>(5000000.0 / rate);
  const std::int32_t result = graph()->setCurrentPosition(target);
  graph()->setTimeFormat(media::TimeFormat::kFrame);
  return result;
}

std::int32_t SingleView::showAt(std::int64_t t) {
  // The graph is kept only when it is already the first file's; any other state builds the first
  // file again.
  const bool reuse = currentIndex_ == 0 && graph();
  if (!reuse) {
    if (files_.empty()) return -1;
    std::error_code error;
    if (!std::filesystem::exists(files_.files[0], error)) return -2;
    const std::int32_t built = buildGraph(files_.files[0]);
    if (built < 0) return built;
    graph()->setTimeFormat(media::TimeFormat::kFrame);
    graph()->run();
    setRate(playRate_);
    graph()->pause();
  }
  // The first file shows the picture of t (its first picture for a time before it, its
  // last position for a time after it).
  const double rate = streamFrameRate(files_.files[0]);
  // Seconds past the first file's begin times its frame rate: 4 s at 25 fps gives frame 100. A
  // time before the file goes negative and is clamped to 0; a time past it is clamped to the frame
  // count.
  auto frame = static_cast<std::int64_t>(static_cast<double>(t - files_.beginTimes[0]) * rate);
  frame = std::clamp<std::int64_t>(frame, 0, streamFrameCount(files_.files[0]));
  seekMediaTime(rate, frame);
  graph()->pause();
  currentIndex_ = 0;
  return 1;
}

// Answers -1 for an index outside the files, else the build's failing code, or 1 with the graph
// paused in frame format. buildGraph releases any previous graph first.
std::int32_t SingleView::openCurrent() {
  if (files_.empty() || currentIndex_ < 0 || currentIndex_ >= files_.count()) return -1;
  const std::int32_t built = buildGraph(files_.files[currentIndex_]);
  if (built < 0) return built;
  graph()->setTimeFormat(media::TimeFormat::kFrame);
  graph()->pause();
  return 1;
}

void SingleView::run() {
  if (!graph()) return;
  graph()->run();
  setRate(playRate_);
  paused_ = false;
}

void SingleView::pause() {
  if (!graph()) return;
  graph()->pause();
  media::GraphState state;
  graph()->state(std::chrono::milliseconds(-1), &state);
  paused_ = true;
}

void SingleView::resume() {
  if (!graph()) return;
  graph()->run();
  paused_ = false;
}

// With currentIndex_ at -1, currentFrame answers -1 until a file is opened again.
void SingleView::stop() {
  if (graph()) graph()->stop();
  currentIndex_ = -1;
  files_.insertPosition = 0;
  paused_ = false;
  releaseGraph();
}

void SingleView::setRate(double rate) {
  if (graph()) graph()->setRate(rate);
  playRate_ = rate;
}

void SingleView::stepForward() {
  if (!graph()) return;
  graph()->setTimeFormat(media::TimeFormat::kFrame);
  std::int64_t length = 0;
  std::int64_t position = 0;
  graph()->duration(&length);
  graph()->currentPosition(&position);
  // With a length of 100, position 99 steps to 100. Only at 100 does the next file open, paused at
  // its start.
  if (position + 1 <= length) {
    graph()->setCurrentPosition(position + 1);
  } else if (currentIndex_ + 1 < files_.count()) {
    releaseGraph();
    ++currentIndex_;
    openCurrent();
  }
}

void SingleView::stepBackward() {
  if (!graph()) return;
  graph()->setTimeFormat(media::TimeFormat::kFrame);
  std::int64_t position = 0;
  graph()->currentPosition(&position);
  if (position > 0) {
    graph()->setCurrentPosition(position - 1);
  } else if (currentIndex_ > 0) {
    releaseGraph();
    --currentIndex_;
    if (openCurrent() < 0 || !graph()) return;
    graph()->setTimeFormat(media::TimeFormat::kFrame);
    std::int64_t length = 0;
    graph()->duration(&length);
    graph()->setCurrentPosition(length);
  }
}

// mapFrame splits the play-range frame number into a file index and a frame within that file. The
// graph is rebuilt only when the file changes. The answer is 1 even when opening fails.
std::int32_t SingleView::flyToFrame(std::int64_t frame) {
  if (files_.empty()) return 1;
  int file = 0;
  std::int64_t inFile = 0;
  files_.mapFrame(frame, &file, &inFile);
  if (file != currentIndex_) {
    releaseGraph();
    currentIndex_ = file;
    openCurrent();
  }
  if (graph()) {
    graph()->setTimeFormat(media::TimeFormat::kFrame);
    graph()->setCurrentPosition(inFile);
  }
  return 1;
}

// frameTime must point to storage. Without a graph the number is 0 and the time is the file's
// begin. The time adds whole seconds only: 40,000 µs frames at position 60 give 2.4 s, truncated
// to 2.
std::int64_t SingleView::currentFrame(std::int64_t* frameTime) {
  if (currentIndex_ < 0 || currentIndex_ >= files_.count()) return -1;
  std::int64_t position = 0;
  std::int64_t number = 0;
  if (graph()) {
    graph()->setTimeFormat(media::TimeFormat::kFrame);
    std::int64_t length = 0;
    graph()->currentPosition(&position);
    graph()->duration(&length);
    number = files_.frameNumber(currentIndex_, position, length);
  }
  *frameTime = files_.beginTimes[currentIndex_] +
               static_cast<std::int64_t>(static_cast<double>(files_.frameMicros[currentIndex_]) *
                                         0.000001 * static_cast<double>(position));
  return number;
}

void* SingleView::captureFrame() {
  if (!graph()) return nullptr;
  const std::size_t w = static_cast<std::size_t>(std::max(graph()->sourceWidth(), 0));
  const std::size_t h = static_cast<std::size_t>(std::max(graph()->sourceHeight(), 0));
  // At 352 x 240 the block is 337,920 bytes. An image of between 40 and that many bytes is copied
  // in, and the rest of the block is zero-filled.
  const std::size_t blockSize = w * h * 4;
  std::size_t size = 0;
  void* image = graph()->currentImage(&size);
  if (image == nullptr) return nullptr;
  if (size > blockSize || size < kBitmapHeaderBytes) {
    ::operator delete(image);
    return nullptr;
  }
  // The caller is promised a block of width x height x 4 bytes.
  void* block = ::operator new(blockSize);
  std::memcpy(block, image, size);
  std::memset(static_cast<std::uint8_t*>(block) + size, 0, blockSize - size);
  ::operator delete(image);
  return block;
}

// Advances to the next file and runs it. After the last file, the first file's picture at the
// range begin is shown. currentIndex_ is then reset to -1, and the owner gets WM_PLAY_NOFILE only
// when that first file is missing on disk (-2).
void SingleView::onComplete() {
  if (currentIndex_ + 1 < files_.count()) {
    releaseGraph();
    ++currentIndex_;
    openCurrent();
    run();
    return;
  }
  releaseGraph();
  const std::int32_t shown = showAt(engine_.rangeBegin());
  currentIndex_ = -1;
  files_.insertPosition = 0;
  engine_.sendToOwner(shown == -2 ? WM_PLAY_NOFILE : WM_PLAY_END);
}

platform::LResult SingleView::windowProc(platform::Msg msg, platform::WParam, platform::LParam) {
  // Only graph notifications are handled; every other message answers 0.
  if (msg == kWmGraphNotify) return drainEvents();
  return 0;
}

void SingleView::mousePressEvent(QMouseEvent* event) {
  // The click point is made relative to the area inside the border. A right click zooms out only
  // above level 1.
  const QPoint at = event->position().toPoint() - contentsRect().topLeft();
  if (event->button() == Qt::LeftButton) {
    zoom(true, at.x(), at.y());
  } else if (event->button() == Qt::RightButton && zoomLevel_ > 1) {
    zoom(false, at.x(), at.y());
  }
  QFrame::mousePressEvent(event);
}

void SingleView::zoom(bool in, int cx, int cy) {
  double factor;
  if (in) {
    zoomLevel_ = std::min(zoomLevel_ + 1, kMaxZoomLevel);
    // At level 11, going to 12 gives a factor of 1.0, so the view keeps its size. At lower levels
    // an 800-wide view grows to 960.
    factor = zoomLevel_ < kMaxZoomLevel ? kZoomStep : 1.0;
  } else {
    zoomLevel_ = zoomLevel_ == kMaxZoomLevel ? 10 : zoomLevel_ - 1;
    factor = 1.0 / kZoomStep;
  }
  const QRect r = geometry();
  const int w = r.width();
  const int h = r.height();
  // Zooming out divides by 1.2; multiplying by its inverse could differ in the last bit.
  auto scale = [&](double v) { return in ? v * factor : v / kZoomStep; };
  int newW = static_cast<int>(scale(w));
  int newH = static_cast<int>(scale(h));
  // The click's offset from the view's centre, scaled, less the pan already applied.
  int dX = static_cast<int>(scale(cx - w / 2) - panX_);
  int dY = static_cast<int>(scale(cy - h / 2) - panY_);
  newW = std::max(newW, kMinZoomWidth);
  newH = std::max(newH, kMinZoomHeight);
  const int engineW = engine_.engineWidth();
  const int engineH = engine_.engineHeight();
  // Half the new size's excess over the engine window: 960 against 800 gives 480 - 400 = 80.
  const int limX = static_cast<int>(newW * 0.5 - engineW / 2);
  const int limY = static_cast<int>(newH * 0.5 - engineH / 2);

  // One axis: the view stays centred while it fits the engine window; an enlarged view may
  // move by at most half its excess, so it keeps covering the engine window.
  auto axis = [](int newSize, int engineSize, int oldSize, int lim, int origin, int& pan,
                 int d) {
    if (newSize <= engineSize) {
      pan = 0;
      return (engineSize - newSize) / 2;
    }
    // Half the growth keeps the view centred on its old centre. For old 800 at left 0, new 960,
    // lim 80, pan 0 and d 50: grow 80, pan 50, and x = -130, so the view spans -130..830. With d
    // 120 it is clamped to 80, giving x = -160 and a right edge of 800.
    const int grow = static_cast<int>(newSize * 0.5 - oldSize / 2);
    const int s = pan + d;
    if (std::abs(s) > lim) d = s >= 0 ? lim - pan : -lim - pan;
    pan += d;
    return origin - grow - d;
  };
  const int x = axis(newW, engineW, w, limX, r.left(), panX_, dX);
  const int y = axis(newH, engineH, h, limY, r.top(), panY_, dY);
  // Without a graph the level and the pans have already changed, but the view keeps its geometry.
  if (!graph()) return;
  setGeometry(x, y, newW, newH);
  show();
  fitClient();
  placeVideo(client()->rect());
  refreshBorder();
  if (paused_) {
    graph()->run();
    graph()->pause();
  }
}

}  // namespace tamblo
