/*
 * Opens the playback engine over an owner window for the bench and records when each watched video
 * surface paints a frame. openEngine begins the engine, opens each channel at its grid cell,
 * registers the channel's surface with the shared paint log and adds its recordings. Callers then
 * trigger engine actions and use pumpUntil to spin the event loop until the log's painted query
 * reports the frame they expect. The paint log is one process-wide instance holding a list of
 * paints per surface.
 */
#include "tamblo/bench/engine_session.h"

#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "platform/caltime.h"
#include "tamblo/channel_view.h"
#include "tamblo/engine.h"

namespace enginebench {

using tamblo::PlaybackEngine;

// Cells fill row by row: with 4 columns, index 5 is column 1, row 1, so its top-left is (219,
// 149).
QRect cellRect(int index) {
  return {(index % kGridColumns) * kCellWidth, (index / kGridColumns) * kCellHeight, kCellWidth,
          kCellHeight};
}

bool pumpUntil(const std::function<bool()>& done, Clock::duration limit) {
  // A condition that already holds returns without starting a loop.
  if (done()) return true;
  const Clock::time_point until = Clock::now() + limit;
  QEventLoop loop;
  bool reached = false;
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  // A precise 1 ms timer re-checks `done` inside a nested loop and quits on success or once the
  // limit has passed; the result is the last check's value.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    reached = done();
    if (reached || Clock::now() > until) loop.quit();
  });
  poll.start(1ms);
  loop.exec();
  return reached;
}

bool exposed(QWidget& w) {
  return pumpUntil([&] { return w.windowHandle() != nullptr && w.windowHandle()->isExposed(); });
}

void PaintLog::watch(media::VideoSurface* surface) {
  surface->installEventFilter(this);
  // Indexing creates an empty log, so the surface is known to the log before its first paint.
  logs_[surface];
}

void PaintLog::clear() {
  for (auto& [surface, log] : logs_) log.clear();
}

const std::vector<Paint>& PaintLog::of(const QObject* surface) const {
  static const std::vector<Paint> none;
  const auto it = logs_.find(surface);
  return it != logs_.end() ? it->second : none;
}

std::optional<Clock::time_point> PaintLog::painted(const QObject* surface, std::int64_t frame,
                                                   Clock::time_point since) const {
  const std::vector<Paint>& log = of(surface);
  // Walks newest first and stops at entries older than `since`; after a match it keeps going back
  // to find the earliest paint of that frame, e.g. frame 7 painted at 3 s and 5 s with since at 2
  // s gives 3 s.
  for (auto it = log.rbegin(); it != log.rend() && it->at >= since; ++it) {
    if (it->frame == frame) {
      Clock::time_point first = it->at;
      for (auto back = it; back != log.rend() && back->at >= since; ++back) {
        if (back->frame == frame) first = back->at;
      }
      return first;
    }
  }
  return std::nullopt;
}

bool PaintLog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint) return false;
  auto* surface = qobject_cast<media::VideoSurface*>(watched);
  if (surface == nullptr) return false;
  const long before = surface->paintedCount();
  // The surface's handler runs here so the painted count can be compared before and after, and
  // only real paints get logged.
  static_cast<QObject*>(surface)->event(event);  // the surface's own paint, now
  if (surface->paintedCount() != before) {
    const std::shared_ptr<const media::VideoFrame> shown = surface->shownFrame();
    if (shown) logs_[surface].push_back({Clock::now(), shown->frameNumber});
  }
  // Returning true stops Qt from delivering the paint a second time.
  return true;
}

PaintLog& paintLog() {
  static auto* log = new PaintLog;
  return *log;
}

Owner::Owner() : MessageTarget(this) {
  setWindowTitle("engine_bench engine");
  resize(kCellWidth * kGridColumns, kCellHeight * (kChannels / kGridColumns));
}

platform::LResult Owner::windowProc(platform::Msg msg, platform::WParam, platform::LParam) {
  if (msg == WM_PLAY_END) ++playEnds;
  return 0;
}

SYSTEMTIME systemTime(std::int64_t t) {
  return platform::unixSecondsToSystemTime(t);
}

std::int64_t unixSeconds(const SYSTEMTIME& st) {
  return platform::systemTimeToUnixSeconds(st);
}

std::optional<EngineSession> openEngine(Owner& owner, const Schedule& schedule) {
  const QPoint origin = owner.mapToGlobal(QPoint(0, 0));
  const RECT engineRect{origin.x(), origin.y(), origin.x() + owner.width(),
                        origin.y() + owner.height()};
  // TmbBegin reports success as 0, while TmbAddFile and the time queries report it as 1.
  if (TmbBegin(owner.handle(), engineRect, kChannels) != 0) return std::nullopt;
  for (int ch = 0; ch < kChannels; ++ch) {
    const QRect r = cellRect(ch);
    // The engine numbers channels from 1; the cell grid and the schedule count from 0.
    TmbOpen(ch + 1, RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    paintLog().watch(PlaybackEngine::instance().channel(ch + 1)->surface());
    for (const Recording& rec : schedule[static_cast<std::size_t>(ch)]) {
      // The first rejected file ends the session setup with no session.
      if (TmbAddFile(ch + 1, rec.path.c_str(), systemTime(rec.begin)) != 1) {
        std::fprintf(stderr, "engine_bench: TmbAddFile rejected %s\n", rec.path.c_str());
        return std::nullopt;
      }
    }
  }
  SYSTEMTIME first{};
  SYSTEMTIME last{};
  if (TmbGetBeginTime(&first) != 1 || TmbGetEndTime(&last) != 1) return std::nullopt;
  return EngineSession{unixSeconds(first), unixSeconds(last)};
}

const media::VideoSurface* surfaceOf(int channel) {
  const tamblo::ChannelView* view = PlaybackEngine::instance().channel(channel);
  return view != nullptr ? view->surface() : nullptr;
}

std::vector<std::vector<Paint>> channelPaints() {
  std::vector<std::vector<Paint>> paints;
  // A surface the log never watched yields an empty list.
  for (int ch = 1; ch <= kChannels; ++ch) paints.push_back(paintLog().of(surfaceOf(ch)));
  return paints;
}

std::unique_ptr<media::MediaGraph> buildGraph(const std::string& path) {
  std::int32_t result = 1;
  auto graph = media::MediaGraph::build(path, &result);
  // `result` starts at 1 and is printed in hex only when the build fails.
  if (!graph) std::fprintf(stderr, "engine_bench: cannot open %s (0x%x)\n", path.c_str(), result);
  return graph;
}

}  // namespace enginebench
