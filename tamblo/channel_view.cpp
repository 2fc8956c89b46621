// Channel views: positioning, starting files for the clock, pause, zoom.
#include "tamblo/channel_view.h"

#include <QMouseEvent>

#include <chrono>
#include <algorithm>
#include <cmath>

#include "media/video_surface.h"
#include "platform/debug.h"
#include "tamblo/engine.h"
#include "tamblo/graph_builder.h"
#include "tamblo/stream_info.h"

namespace tamblo {

using namespace std::chrono_literals;

namespace {

constexpr double kMaxZoom = 13.0;
// A file start waits for the file before it to play out when that has at most this long
// left; more means the clock jumped, and the start goes first.
constexpr double kPlayOutLimitSeconds = 3.0;
// How long after the old file's expected end a waiting start goes anyway.
constexpr int kPlayOutGraceMs = 500;
// The next file is built ahead when it begins at most this long after the current one
// ends, this long before the current one ends.
constexpr std::int64_t kAheadGapSeconds = 2;
constexpr double kAheadLeadSeconds = 3.0;
// How long a start may run behind the moment it was due, at most.
constexpr std::chrono::nanoseconds kDueLimit = std::chrono::seconds(2);
// Faster than real time, how far a file start may be dated back to the end of the one before.
constexpr std::chrono::nanoseconds kCarryFastLimit = std::chrono::milliseconds(500);

// trunc(seconds x frameRate x 0.001): the frame of an offset into a file.
std::int64_t frameAt(std::int64_t seconds, std::uint32_t frameRate) {
  return static_cast<std::int64_t>(static_cast<double>(static_cast<std::int32_t>(seconds)) *
                                   static_cast<double>(frameRate) * 0.001);
}

}  // namespace

ChannelView::ChannelView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect)
    : GraphView(engine, engineWindow, rect) {
  aheadTimer_.setSingleShot(true);
  connect(&aheadTimer_, &QTimer::timeout, this, [this] { buildAhead(); });
  deferGuard_.setSingleShot(true);
  connect(&deferGuard_, &QTimer::timeout, this, [this] {
    if (deferredFile_ < 0) return;
    // Paused meanwhile: the old file's end is further away.
    if (engine_.playState() == PlayState::kPaused) {
      deferGuard_.start(kPlayOutGraceMs);
      return;
    }
    startFile(deferredFile_, deferredGeneration_);
  });
}

// The graph goes with the view (GraphView); the clock must not find the view first.
ChannelView::~ChannelView() {
  dropStarts();
  engine_.forgetView(this);
}

int ChannelView::addFile(const std::string& path, std::int64_t begin) {
  const double duration = streamDuration(path);
  if (!(duration > 0)) return 0;
  const double rate = streamFrameRate(path);
  const auto frameRate = static_cast<std::uint32_t>(rate * 1000.0);
  const std::int64_t end = endTimeOf(begin, duration);
  return engine_.insertChannelFile(this, path, begin, end, frameRate) ? 1 : 0;
}

void ChannelView::dropStarts() {
  GraphBuilder& builder = GraphBuilder::instance();
  builder.abandon(std::exchange(positioning_, nullptr));
  builder.abandon(std::exchange(starting_, nullptr));
  builder.abandon(std::exchange(ahead_, nullptr));
  startingFile_ = aheadFile_ = deferredFile_ = pendingOpen_ = -1;
  startSeek_ = -1;
  aheadTimer_.stop();
  deferGuard_.stop();
}

void ChannelView::startPosition(std::int64_t t, bool last) {
  const ChannelPositioning p = engine_.positionChannel(this, t, last);
  if (!p.go) return;
  const int position = p.position;
  positionedTime_ = t;
  dropStarts();
  pendingOpen_ = -1;
  if (p.open >= 0 && p.open == position && graph() && p.file) {
    // Same file: only a seek; the paused graph shows the new picture.
    seekFrame(frameAt(t - p.base, p.file->frameRate));
    graph()->pause();
    return;
  }
  if (!p.file) {
    if (p.open != position) {
      releaseGraph();
      graphFile_ = -1;
    }
    return;
  }
  // Paused at the frame of t (for last: the file's last frame), built and cued on the pool
  // while the other channels do the same; the owner's thread goes on, and the graph comes in
  // finishPosition when the pool is done.
  positioningTag_ = ++buildTag_;
  positioning_ = GraphBuilder::instance().build(
      p.file->path, last ? GraphBuild::kLastFrame : frameAt(t - p.base, p.file->frameRate),
      handle(), kWmGraphBuilt, positioningTag_);
  pendingOpen_ = position;
  if (positioning_->done()) finishPosition();
}

void ChannelView::finishPosition() {
  if (pendingOpen_ < 0 || !positioning_ || !positioning_->done()) return;
  const std::shared_ptr<GraphBuild> build = std::exchange(positioning_, nullptr);
  const int open = std::exchange(pendingOpen_, -1);
  std::int32_t code = media::kOk;
  std::string trace;
  std::shared_ptr<media::MediaGraph> built = build->take(&code, &trace);
  if (!trace.empty()) engine_.trace(trace);
  // The old picture stays until the new graph draws its own.
  releaseGraph(built != nullptr);
  graphFile_ = -1;
  if (!built || installGraph(std::move(built)) != media::kOk) return;
  completed_ = false;
  graphFile_ = open;
  setRate(playRate_);
  engine_.setOpenIndex(this, open);
}

void ChannelView::playFile(int k, std::uint64_t generation) {
  if (starting_ && startingFile_ == k) {
    startingGeneration_ = generation;  // already on its way
    return;
  }
  if (deferredFile_ == k) {
    deferredGeneration_ = generation;
    return;
  }
  if (playsOut(k)) {
    deferredFile_ = k;
    deferredGeneration_ = generation;
    if (!(ahead_ && aheadFile_ == k)) {
      aheadTimer_.stop();
      buildAhead();
    }
    return;
  }
  startFile(k, generation);
}

bool ChannelView::playsOut(int k) {
  if (!graph() || completed_ || k <= 0 || graphFile_ != k - 1) return false;
  media::GraphState state = media::GraphState::kStopped;
  graph()->state(std::chrono::milliseconds(0), &state);
  if (state != media::GraphState::kRunning) return false;
  bool positioned = false;
  const std::optional<ChannelFile> file = engine_.channelFile(this, k - 1, &positioned);
  if (!file || file->frameRate == 0) return false;
  graph()->setTimeFormat(media::TimeFormat::kFrame);
  std::int64_t length = 0;
  std::int64_t position = 0;
  graph()->duration(&length);
  graph()->currentPosition(&position);
  const double left = static_cast<double>(std::max<std::int64_t>(length - position, 0)) /
                      (file->frameRate * 0.001) / std::max(playRate_, 0.01);
  if (left > kPlayOutLimitSeconds) return false;  // the clock jumped: no play-out
  deferGuard_.start(static_cast<int>(left * 1000.0) + kPlayOutGraceMs);
  return true;
}

void ChannelView::startFile(int k, std::uint64_t generation) {
  deferredFile_ = -1;
  deferGuard_.stop();
  bool positioned = false;
  const std::optional<ChannelFile> file = engine_.channelFile(this, k, &positioned);
  if (!file) return;
  // Where the file's pictures start, in seconds from its begin: a positioned file at the
  // playback time (the positioned picture when the clock has not moved since), the first
  // file at the range begin, any other at its first frame.
  // A file already under way when play began starts at the picture of the play's start, run
  // behind by the time since (dueSince): the playback time to the frame, where the clock's
  // whole seconds may already have moved on by the time the channel's turn comes.
  const std::int64_t now =
      dueAtPlay(*file) ? engine_.playStartTime() : engine_.playbackTime();
  std::int64_t offset = 0;
  if (positioned) {
    offset = now - file->begin;
  } else if (k == 0) {
    offset = engine_.rangeBegin() - file->begin;
  }
  const std::int64_t span = file->end - file->begin;
  offset = std::clamp<std::int64_t>(offset, 0, span);
  if (positioned && positioning_ && pendingOpen_ == k) {
    // Still on its way from the pool: the positioning build becomes the start, and seeks
    // when it is there if the clock has moved since.
    starting_ = std::exchange(positioning_, nullptr);
    startingTag_ = positioningTag_;
    pendingOpen_ = -1;
    startingFile_ = k;
    startingGeneration_ = generation;
    startSeek_ = now != positionedTime_ ? frameAt(offset, file->frameRate) : -1;
    startAskedAt_ = dueSince(*file);
    if (starting_->done()) finishStart();
    return;
  }
  if (positioned && graph() && graphFile_ == k) {
    if (now != positionedTime_) seekFrame(frameAt(offset, file->frameRate));
    const FileStart start = engine_.fileStartFor(generation);
    if (start == FileStart::kDrop) return;
    // Kept to the clock from the start's asking: the positioned picture may still be on its
    // way, and the owner's thread does not wait for it.
    setRate(playRate_);
    if (start == FileStart::kRun) {
      graph()->runBehind(std::min<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now() - dueSince(*file), kDueLimit));
    } else {
      graph()->pause();
    }
    armAhead(k, frameAt(offset, file->frameRate));
    return;
  }
  GraphBuilder& builder = GraphBuilder::instance();
  builder.abandon(std::exchange(starting_, nullptr));
  const std::int64_t frame = offset > 0 ? frameAt(offset, file->frameRate)
                                        : GraphBuild::kFirstPicture;
  if (ahead_ && aheadFile_ == k && frame == GraphBuild::kFirstPicture) {
    starting_ = std::exchange(ahead_, nullptr);  // built ahead: ready, or nearly
    startingTag_ = aheadTag_;
    aheadFile_ = -1;
  } else {
    builder.abandon(std::exchange(ahead_, nullptr));
    aheadFile_ = -1;
    startingTag_ = ++buildTag_;
    starting_ = builder.build(file->path, frame, handle(), kWmGraphBuilt, startingTag_);
  }
  startingFile_ = k;
  startingGeneration_ = generation;
  startSeek_ = -1;
  startAskedAt_ = dueSince(*file);
  if (starting_->done()) finishStart();
}

std::chrono::steady_clock::time_point ChannelView::dueSince(const ChannelFile& file) const {
  // A file already under way when play began is due from the play call: the clock's sends
  // reach the channels one after the other, and the channels started together stay together.
  // Any other file is due when the clock asks for it.
  if (dueAtPlay(file)) {
    return std::max(engine_.playCalledAt(), std::chrono::steady_clock::now() - kDueLimit);
  }
  return std::chrono::steady_clock::now();
}

bool ChannelView::dueAtPlay(const ChannelFile& file) const {
  return engine_.playState() == PlayState::kPlaying && file.begin <= engine_.playStartTime() &&
         std::chrono::steady_clock::now() - engine_.playCalledAt() < kDueLimit;
}

void ChannelView::finishStart() {
  if (!starting_ || !starting_->done()) return;
  const std::shared_ptr<GraphBuild> build = std::exchange(starting_, nullptr);
  const int k = std::exchange(startingFile_, -1);
  std::int32_t code = media::kOk;
  std::string trace;
  std::shared_ptr<media::MediaGraph> built = build->take(&code, &trace);
  if (!trace.empty()) engine_.trace(trace);
  // The transport may have moved on while the graph was built: a stop, fly or step undoes
  // the start, a pause opens the file paused.
  const FileStart start = engine_.fileStartFor(startingGeneration_);
  if (start == FileStart::kDrop) {
    GraphBuilder::instance().dispose(std::move(built));
    return;
  }
  // A file that follows the one played out starts where that one ended on the wall clock,
  // so that the time a start takes does not add up over the files of a channel.
  // A start that waited for its graph runs behind by that wait, so that the channel keeps
  // to the clock with the others rather than trailing it by its build.
  std::chrono::nanoseconds behind = 0ns;
  if (start == FileStart::kRun) {
    behind = std::min<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startAskedAt_,
                                                kDueLimit);
    if (graph() && graphFile_ == k - 1) behind = std::max(behind, carriedOverrun(k));
  }
  // The old file's last picture stays until the new file's first is drawn. A file that
  // follows on runs before it takes the channel's surface, so that faster than real time a
  // first picture already late is left out like any other.
  releaseGraph(built != nullptr);
  graphFile_ = -1;
  const bool runFirst = start == FileStart::kRun && startSeek_ < 0;
  if (!built || installGraph(std::move(built), [&](media::MediaGraph& next) {
                  if (!runFirst) return;
                  next.setRate(playRate_);
                  next.runBehind(behind);
                }) != media::kOk) {
    return;
  }
  completed_ = false;
  graphFile_ = k;
  if (startSeek_ >= 0) seekFrame(std::exchange(startSeek_, -1));
  setRate(playRate_);
  if (start == FileStart::kRun) {
    graph()->runBehind(behind);
  } else {
    graph()->pause();
  }
  std::int64_t position = 0;
  graph()->setTimeFormat(media::TimeFormat::kFrame);
  graph()->currentPosition(&position);
  armAhead(k, position);
}

std::chrono::nanoseconds ChannelView::carriedOverrun(int k) {
  // Only a file that begins where the one before ends: after a gap the clock starts it.
  bool positioned = false;
  const std::optional<ChannelFile> file = engine_.channelFile(this, k - 1, &positioned);
  const std::optional<ChannelFile> next = engine_.channelFile(this, k, &positioned);
  if (!file || !next || next->begin > file->end || file->frameRate == 0) return 0ns;
  const std::chrono::nanoseconds overrun = graph()->overrun();
  // Faster than real time frames are skipped anyway: the wall clock comes first. At rate 1
  // or slower, at most half a frame: the first picture is still shown and painted before the
  // next, which comes a little sooner; no frame of the new file is dropped for it. A start
  // takes 1-20 ms, so this absorbs it.
  if (playRate_ > 1.0) return std::min<std::chrono::nanoseconds>(overrun, kCarryFastLimit);
  const auto frame = std::chrono::nanoseconds(
      static_cast<std::int64_t>(1e12 / static_cast<double>(file->frameRate) / playRate_));
  return std::min(overrun, frame / 2);
}

void ChannelView::armAhead(int k, std::int64_t startFrame) {
  aheadTimer_.stop();
  bool positioned = false;
  const std::optional<ChannelFile> file = engine_.channelFile(this, k, &positioned);
  const std::optional<ChannelFile> next = engine_.channelFile(this, k + 1, &positioned);
  if (!file || !next || !graph() || file->frameRate == 0) return;
  if (next->begin - file->end > kAheadGapSeconds) return;  // the gap leaves time to build
  std::int64_t length = 0;
  graph()->setTimeFormat(media::TimeFormat::kFrame);
  graph()->duration(&length);
  const double left = static_cast<double>(std::max<std::int64_t>(length - startFrame, 0)) /
                      (file->frameRate * 0.001) / std::max(playRate_, 0.01);
  aheadFile_ = k + 1;
  aheadTimer_.start(static_cast<int>(std::max(left - kAheadLeadSeconds, 0.0) * 1000.0));
}

void ChannelView::buildAhead() {
  const int k = deferredFile_ >= 0 ? deferredFile_ : aheadFile_;
  if (k < 0 || (ahead_ && aheadFile_ == k)) return;
  bool positioned = false;
  const std::optional<ChannelFile> file = engine_.channelFile(this, k, &positioned);
  if (!file) return;
  GraphBuilder::instance().abandon(std::exchange(ahead_, nullptr));
  aheadTag_ = ++buildTag_;
  ahead_ = GraphBuilder::instance().build(file->path, GraphBuild::kFirstPicture, handle(),
                                          kWmGraphBuilt, aheadTag_);
  aheadFile_ = k;
}

void ChannelView::onComplete() {
  completed_ = true;
  // The file played out: the start that waited for it now.
  if (deferredFile_ >= 0) startFile(deferredFile_, deferredGeneration_);
}

std::int32_t ChannelView::stopChannel() {
  dropStarts();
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
      const auto generation = static_cast<std::uint64_t>(lParam);
      if (engine_.fileStartFor(generation) != FileStart::kDrop) {
        playFile(static_cast<int>(wParam), generation);
      }
      return 0;
    }
    case kWmGraphBuilt:
      if (lParam == startingTag_) {
        finishStart();
      } else if (lParam == positioningTag_) {
        finishPosition();
      }
      return 0;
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
