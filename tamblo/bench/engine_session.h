// The engine as the bench drives it: the owner window it lies over, its sixteen channel views
// in a 4 x 4 grid, and the paint log that notes every picture a watched surface paints, with
// the moment it painted it. The event loop helpers wait on the log.
#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/media_graph.h"
#include "media/video_surface.h"
#include "platform/message.h"
#include "tamblo.h"
#include "tamblo/bench/bench_common.h"

namespace enginebench {

// The view: a 4 x 4 grid of cells; a channel view's 1-pixel border leaves 217 x 147 inside,
// and the bare graphs get surfaces of that size at the same places.
constexpr int kCellWidth = 219;
constexpr int kCellHeight = 149;
constexpr int kGridColumns = 4;
constexpr int kBorder = 1;

// A hang guard for one picture or one fly, never a timing.
constexpr auto kPictureLimit = 30s;
constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // media time: 100 ns units

QRect cellRect(int index);

// Runs the event loop until `done` holds, checking every millisecond; false after the limit.
bool pumpUntil(const std::function<bool()>& done, Clock::duration limit = kPictureLimit);

// Whether the window came up on the screen (within the hang guard).
bool exposed(QWidget& w);

// An event filter runs each watched surface's own paint and notes the picture it put on the
// screen. Surfaces live as long as their views, so one log per surface holds every file a
// channel played.
class PaintLog final : public QObject {
 public:
  void watch(media::VideoSurface* surface);
  void clear();
  const std::vector<Paint>& of(const QObject* surface) const;
  // Whether `surface` painted `frame` at or after `since`, and when it first did.
  std::optional<Clock::time_point> painted(const QObject* surface, std::int64_t frame,
                                           Clock::time_point since) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::map<const QObject*, std::vector<Paint>> logs_;
};

PaintLog& paintLog();

// The owner the engine window lies over; the end of play is only counted.
class Owner final : public QWidget, public platform::MessageTarget {
 public:
  Owner();
  platform::LResult windowProc(platform::Msg msg, platform::WParam, platform::LParam) override;
  int playEnds = 0;
};

SYSTEMTIME systemTime(std::int64_t t);
std::int64_t unixSeconds(const SYSTEMTIME& st);

struct EngineSession {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// TmbBegin, the sixteen views, the files, the range of the recordings; every view's surface
// watched by the paint log.
std::optional<EngineSession> openEngine(Owner& owner, const Schedule& schedule);

// A channel view's surface (1-based channel); null when the view is gone.
const media::VideoSurface* surfaceOf(int channel);

// Every channel's paints from the log, in channel order.
std::vector<std::vector<Paint>> channelPaints();

std::unique_ptr<media::MediaGraph> buildGraph(const std::string& path);

}  // namespace enginebench
