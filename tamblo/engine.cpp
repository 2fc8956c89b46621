// The playback engine: engine window, views, files and ranges, and the transport.
#include "tamblo/engine.h"

#include <QCoreApplication>
#include <QPalette>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/caltime.h"
#include "tamblo.h"
#include "tamblo/channel_view.h"
#include "tamblo/single_view.h"

namespace tamblo {

namespace {

using namespace std::chrono_literals;

constexpr auto kPauseSettle = 100ms;  // a pause lets a tick under way finish this long

// Turns calendar fields into Unix seconds through platform::CalendarTime; the sentinels in
// noFurtherFileTime, beginTime and endTime come from here.
std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
  return platform::CalendarTime{year, month, day, hour, minute, second}.toUnixSeconds();
}

}  // namespace

// Below rate 1 the elapsed time is scaled and truncated, and zero or negative elapsed gives 0; at
// rate 1 it is returned as is; above 1 it is multiplied by the rate rounded up, so 1.5 counts as
// 2. Example: elapsed 10 at rate 0.5 gives 5, at rate 2.5 gives 10 x 3 = 30.
std::int64_t scaledElapsed(std::int64_t elapsed, double rate) {
  if (rate < 1.0) {
    if (elapsed <= 0) return 0;
    return static_cast<std::int64_t>(static_cast<double>(elapsed) * rate + 1.0 / 172800.0);
  }
  if (rate == 1.0) return elapsed;
  return elapsed * static_cast<std::int64_t>(std::ceil(rate));
}

// The function-local static is computed once, on the first call, and the same far-future value is
// returned from then on.
std::int64_t noFurtherFileTime() {
  static const std::int64_t farFuture = localSeconds(9999, 12, 31, 23, 59, 59);
  return farFuture;
}

// The static is initialised on the first call only, also when several threads call at once.
PlaybackEngine& PlaybackEngine::instance() {
  // Never destroyed: views and threads must not be torn down after the application is.
  static auto* engine = new PlaybackEngine;
  return *engine;
}

// The clock installed by setWallClock wins; without one, std::time gives the current seconds. The
// atomic pointer lets the clock be swapped while other threads read it.
std::int64_t PlaybackEngine::now() const {
  std::int64_t (*clock)() = wallClock_.load();
  return clock != nullptr ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void PlaybackEngine::setTrace(void (*trace)(const char*)) { trace_ = trace; }
void PlaybackEngine::setWallClock(std::int64_t (*clock)()) { wallClock_.store(clock); }

// Without a trace callback the text is dropped.
void PlaybackEngine::trace(const std::string& text) const {
  if (trace_ != nullptr) trace_(text.c_str());
}

std::int64_t PlaybackEngine::rangeBegin() const {
  platform::LockGuard lock(mutex_);
  return rangeBegin_;
}

std::int64_t PlaybackEngine::rangeEnd() const {
  platform::LockGuard lock(mutex_);
  return rangeEnd_;
}

void PlaybackEngine::sendToOwner(platform::Msg msg) { platform::sendMessage(owner_, msg, 0, 0); }

// The slot is cleared under the lock so that the clock thread no longer finds the view;
// ChannelView's destructor calls this after dropping its starts.
void PlaybackEngine::forgetView(const QObject* view) {
  {
    platform::LockGuard lock(mutex_);
    if (ChannelSlot* slot = slotOf(view)) *slot = ChannelSlot{};
  }
  if (singleView_ == view) singleView_ = nullptr;
}

// Each slot's view is read under the lock, but the call runs with the lock released, so the called
// view may call back into the engine.
void PlaybackEngine::forEachChannel(const std::function<void(ChannelView&)>& call) {
  for (int slot = 0; slot < kChannelCount; ++slot) {
    ChannelView* view;
    {
      platform::LockGuard lock(mutex_);
      view = channels_[slot].view;
    }
    // Only the owner's thread changes the slots, and this is it.
    if (view != nullptr) call(*view);
  }
}

void PlaybackEngine::positionChannels(std::int64_t t, bool last) {
  // Nothing waits here for a graph build: each channel's picture comes when its graph is built.
  forEachChannel([t, last](ChannelView& view) { view.startPosition(t, last); });
}

// --- life cycle ---

std::int32_t PlaybackEngine::begin(platform::Handle owner, int left, int top, int right,
                                   int bottom, std::int32_t mode) {
  // The times are reset before the window is made; an owner that is not a widget ends begin with
  // -8 and no engine window.
  owner_ = owner;
  {
    platform::LockGuard lock(mutex_);
    startWallTime_ = 0;
    currentTime_ = 0;
  }
  auto* ownerWidget = qobject_cast<QWidget*>(platform::targetObject(owner));
  if (ownerWidget == nullptr) return -8;
  makeRelay();

  // A window left by an earlier begin is deleted first; a null pointer makes the delete do
  // nothing.
  delete engineWindow_.data();
  auto* window = new QWidget(ownerWidget);
  window->setObjectName(TAMBLO_ENGINE_CLASS);
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette black = window->palette();
  black.setColor(QPalette::Window, Qt::black);
  window->setPalette(black);
  window->setAutoFillBackground(true);
  // The rectangle is in screen coordinates; the window lies over the owner as its child.
  const QPoint origin = ownerWidget->mapFromGlobal(QPoint(left, top));
  window->setGeometry(origin.x(), origin.y(), right - left, bottom - top);
  window->show();
  window->raise();
  engineWindow_ = window;

  // Only the multi-channel modes get the clock thread; single-view play is driven by its view.
  if (mode != kSingleViewMode) startClockThread();
  viewMode_ = mode;
  engineWidth_ = right - left;
  engineHeight_ = bottom - top;
  return 0;
}

std::int32_t PlaybackEngine::open(std::int32_t channel, int left, int top, int right,
                                  int bottom) {
  const QRect rect(left, top, right - left, bottom - top);
  if (multiChannel()) {
    if (channel < 1 || channel > kChannelCount || !engineWindow_) return 0;
    auto* view = new ChannelView(*this, engineWindow_, rect);
    ChannelView* old;
    {
      // A new view starts a new channel: no files, nothing open or positioned.
      ChannelSlot fresh;
      fresh.view = view;
      fresh.target = view->handle();
      platform::LockGuard lock(mutex_);
      // The swap happens under the lock, so the clock thread sees either the old slot or the new
      // one whole; the old view is stopped and deleted outside it.
      old = std::exchange(channels_[channel - 1], std::move(fresh)).view;
    }
    if (old != nullptr) {
      old->stopChannel();
      old->hide();
      old->deleteLater();
    }
    return 0;
  }
  // A single view is made once: a second open returns 0 and keeps the first view, and -1 means
  // begin has not made the engine window.
  if (singleView_ != nullptr) return 0;
  if (!engineWindow_) return -1;
  singleView_ = new SingleView(*this, engineWindow_, rect);
  return 0;
}

// end passes true so each graph is stopped before it is released; close passes false.
void PlaybackEngine::destroyChannels(bool stopFirst) {
  for (int slot = 0; slot < kChannelCount; ++slot) {
    ChannelView* view;
    {
      platform::LockGuard lock(mutex_);
      view = std::exchange(channels_[slot], ChannelSlot{}).view;
    }
    if (view == nullptr) continue;
    if (stopFirst) view->stopChannel();
    view->releaseGraph();
    view->hide();
    // Later, not now: the caller may be inside one of this view's own handlers.
    view->deleteLater();
  }
}

void PlaybackEngine::destroySingleView() {
  SingleView* view = std::exchange(singleView_, nullptr);
  if (view == nullptr) return;
  view->stop();
  view->hide();
  // The owner may end the engine from its end-of-play handler, inside this view's handler.
  view->deleteLater();
}

std::int32_t PlaybackEngine::close() {
  destroyChannels(false);
  destroySingleView();
  return 0;
}

std::int32_t PlaybackEngine::end() {
  if (multiChannel()) {
    destroyChannels(true);
    endClockThread();
  } else {
    destroySingleView();
  }
  if (engineWindow_) {
    engineWindow_->hide();
    engineWindow_->deleteLater();
    engineWindow_ = nullptr;
  }
  return 0;
}

std::int32_t PlaybackEngine::show(bool visible) {
  if (!engineWindow_) return 1;
  if (visible) {
    engineWindow_->raise();
    engineWindow_->show();
  } else {
    engineWindow_->lower();
    engineWindow_->hide();
  }
  return 1;
}

std::int32_t PlaybackEngine::setRoomRate(std::int32_t value) {
  roomRate_.store(value);
  return 1;
}

// --- files and ranges ---

std::int32_t PlaybackEngine::addFile(std::int32_t channel, const char* path,
                                     std::int64_t beginTime) {
  if (path == nullptr) return -1;
  if (multiChannel()) {
    if (channel < 1 || channel > kChannelCount) return -1;
    ChannelView* view;
    {
      platform::LockGuard lock(mutex_);
      view = channels_[channel - 1].view;
    }
    if (view == nullptr) return -1;
    return view->addFile(path, beginTime) == 1 ? 1 : -1;
  }
  if (singleView_ == nullptr) return -1;
  return singleView_->addFile(path, beginTime) == 1 ? 1 : -1;
}

std::int32_t PlaybackEngine::beginTime(std::int64_t* out) {
  if (multiChannel()) {
    // Starts from a far-off time and keeps the earliest first begin. A channel with a view but no
    // files is cleared here, so it drops out of every later call; with no files anywhere the
    // far-off time itself is returned, still with 1.
    std::int64_t earliest = localSeconds(9999, 12, 31, 0, 0, 0);
    for (int slot = 0; slot < kChannelCount; ++slot) {
      platform::LockGuard lock(mutex_);
      ChannelSlot& channel = channels_[slot];
      if (channel.view == nullptr) continue;
      if (channel.files.empty()) {
        // The channel takes no further part; its empty window stays with the engine window.
        channel = ChannelSlot{};
        continue;
      }
      earliest = std::min(earliest, channel.files.beginTimes.front());
    }
    *out = earliest;
    return 1;
  }
  if (singleView_ == nullptr || singleView_->files().empty()) return 0;
  *out = singleView_->files().beginTimes.front();
  return 1;
}

std::int32_t PlaybackEngine::endTime(std::int64_t* out) {
  if (multiChannel()) {
    // Starts from an early calendar time and keeps the latest last end; unlike beginTime it leaves
    // channels without files as they are.
    std::int64_t latest = localSeconds(64, 12, 31, 0, 0, 0);
    platform::LockGuard lock(mutex_);
    for (const ChannelSlot& channel : channels_) {
      if (channel.view == nullptr || channel.files.empty()) continue;
      latest = std::max(latest, channel.files.endTimes.back());
    }
    *out = latest;
    return 1;
  }
  if (singleView_ == nullptr || singleView_->files().empty()) return 0;
  *out = singleView_->files().endTimes.back();
  return 1;
}

// The playback time is put at the range begin, which the next play starts from.
std::int32_t PlaybackEngine::preparePlay(std::int64_t beginTime, std::int64_t endTime) {
  platform::LockGuard lock(mutex_);
  rangeBegin_ = beginTime;
  rangeEnd_ = endTime;
  currentTime_ = rangeBegin_;
  return 0;
}

// --- transport ---

std::int32_t PlaybackEngine::play() {
  {
    platform::LockGuard lock(mutex_);
    startWallTime_ = now();
    playState_ = PlayState::kPlaying;
    // After a stop currentTime_ is 0, so play starts at rangeBegin_; otherwise it goes on from
    // currentTime_. playStartTime_ keeps this base for ChannelView::dueAtPlay.
    if (multiChannel()) baseTime_ = currentTime_ <= 0 ? rangeBegin_ : currentTime_;
    playStartTime_ = baseTime_;
  }
  // Taken outside the lock: ChannelView dates the starts of files already under way back to this
  // moment, for at most its due limit.
  playCalledAt_ = std::chrono::steady_clock::now();
  pauseToggle_ = false;
  if (multiChannel()) {
    unpark();  // the ticks start the channels
  } else if (singleView_ != nullptr) {
    singleView_->run();
  }
  return 0;
}

std::int32_t PlaybackEngine::stop() {
  {
    platform::LockGuard lock(mutex_);
    playState_ = PlayState::kStopped;
    // The new generation tells apart the starts the clock asked for before this stop; ChannelView
    // checks each one through fileStartFor with the generation it came with.
    ++transportGeneration_;
  }
  if (multiChannel()) {
    forEachChannel([](ChannelView& view) {
      view.stopChannel();
      view.hide();  // repaints empty
      view.show();
    });
    {
      platform::LockGuard lock(mutex_);
      currentTime_ = 0;
    }
    pauseToggle_ = false;
    // The channels show the range begin picture before the clock is parked.
    showFrame(rangeBegin());
    park();
    return 0;
  }
  {
    platform::LockGuard lock(mutex_);
    currentTime_ = 0;
  }
  pauseToggle_ = false;
  if (singleView_ != nullptr) {
    singleView_->stop();
    singleView_->showAt(rangeBegin());
  }
  return 0;
}

std::int32_t PlaybackEngine::pause() {
  // Each call flips the toggle: odd calls pause, even calls resume; play and stop reset it so the
  // next call pauses.
  pauseToggle_ = !pauseToggle_;
  if (multiChannel()) {
    if (pauseToggle_) {
      {
        platform::LockGuard lock(mutex_);
        playState_ = PlayState::kPaused;
      }
      // Lets a tick under way finish; sends from the clock are served meanwhile.
      const auto until = std::chrono::steady_clock::now() + kPauseSettle;
      // For kPauseSettle the owner's thread keeps serving sends, so that file starts from the last
      // tick reach the channels before the clock is parked and the graphs are paused.
      platform::waitServing([until] { return std::chrono::steady_clock::now() >= until; });
      park();
      forEachChannel([](ChannelView& view) { view.pause(); });
    } else {
      // Channels run again first; then the wall start and base are reset so that the elapsed time
      // counts from this moment and the playback time goes on from where it paused.
      forEachChannel([](ChannelView& view) { view.resume(); });
      {
        platform::LockGuard lock(mutex_);
        startWallTime_ = now();
        baseTime_ = currentTime_;
        playState_ = PlayState::kPlaying;
      }
      unpark();
    }
    return 1;
  }
  {
    platform::LockGuard lock(mutex_);
    playState_ = pauseToggle_ ? PlayState::kPaused : PlayState::kPlaying;
  }
  if (singleView_ != nullptr) {
    if (pauseToggle_) {
      singleView_->pause();
    } else {
      singleView_->resume();
    }
  }
  return 1;
}

std::int32_t PlaybackEngine::step(int direction) {
  if (multiChannel()) {
    std::int64_t t;
    {
      platform::LockGuard lock(mutex_);
      // A step moves the playback time by direction, makes it the new base and drops earlier
      // starts through the generation; the channels then show the picture of the new time.
      playState_ = PlayState::kStepped;
      ++transportGeneration_;
      currentTime_ += direction;
      baseTime_ = currentTime_;
      t = currentTime_;
    }
    positionChannels(t, false);
    return 1;
  }
  if (singleView_ != nullptr) {
    if (direction > 0) {
      singleView_->stepForward();
    } else {
      singleView_->stepBackward();
    }
  }
  platform::LockGuard lock(mutex_);
  // In single-view mode the state is set only after the view has stepped.
  playState_ = PlayState::kStepped;
  return 1;
}

std::int32_t PlaybackEngine::first() {
  if (multiChannel()) {
    // last positions with last set, so the channels show the final frame of their last file rather
    // than the picture of rangeEnd.
    jumpTo(rangeBegin(), false);
    return 1;
  }
  if (singleView_ != nullptr) singleView_->flyToFrame(0);
  return 1;
}

std::int32_t PlaybackEngine::last() {
  if (multiChannel()) {
    jumpTo(rangeEnd(), true);
    return 1;
  }
  if (singleView_ != nullptr) {
    // The index of the last frame is the frame count minus one; with no frames in the range this
    // is -1.
    singleView_->flyToFrame(singleView_->files().totalFrames(rangeBegin(), rangeEnd()) - 1);
  }
  return 1;
}

std::int32_t PlaybackEngine::fly(std::int64_t time) {
  // In single-view mode fly does nothing and still returns 1.
  if (!multiChannel()) return 1;
  jumpTo(time, false);
  return 1;
}

// Both the current and base time take t, so a following play or resume starts from here.
void PlaybackEngine::jumpTo(std::int64_t t, bool last) {
  {
    platform::LockGuard lock(mutex_);
    playState_ = PlayState::kPositioned;
    ++transportGeneration_;
    currentTime_ = baseTime_ = t;
  }
  positionChannels(t, last);
}

std::int32_t PlaybackEngine::setPlayRate(double rate) {
  if (multiChannel()) {
    // Each channel changes its graph's rate first; the engine's own rate is stored under the lock
    // afterwards.
    forEachChannel([rate](ChannelView& view) { view.setRate(rate); });
  } else if (singleView_ != nullptr) {
    singleView_->setRate(rate);
  }
  platform::LockGuard lock(mutex_);
  playRate_ = rate;
  return 1;
}

std::int32_t PlaybackEngine::showFrame(std::int64_t time) {
  if (multiChannel()) {
    positionChannels(time, false);
    // refit puts each video window back over its client area, undoing a click zoom.
    forEachChannel([](ChannelView& view) { view.refit(); });
    return 1;
  }
  if (singleView_ == nullptr) return 0;
  return singleView_->showAt(time);
}

std::int64_t PlaybackEngine::playbackTime() {
  platform::LockGuard lock(mutex_);
  return currentTime_;
}

std::int32_t PlaybackEngine::fly1ch(std::int64_t frame) {
  // The single-view calls below answer 0, 0, -1 and nullptr in multi-channel mode or without a
  // view.
  if (multiChannel() || singleView_ == nullptr) return 0;
  return singleView_->flyToFrame(frame);
}

std::int64_t PlaybackEngine::totalFrames1ch() {
  if (multiChannel() || singleView_ == nullptr) return 0;
  return singleView_->files().totalFrames(rangeBegin(), rangeEnd());
}

std::int64_t PlaybackEngine::currentFrame(std::int64_t* frameTime) {
  if (multiChannel() || singleView_ == nullptr) return -1;
  return singleView_->currentFrame(frameTime);
}

void* PlaybackEngine::captureFrame() {
  if (multiChannel() || singleView_ == nullptr) return nullptr;
  return singleView_->captureFrame();
}

}  // namespace tamblo
