// The playback engine: engine window, channel table, the clock thread and the transport.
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

constexpr auto kTickPeriod = 30ms;
constexpr auto kStateQueryLimit = 1000ms;
constexpr auto kPauseSettle = 100ms;
constexpr platform::Msg kRelayPlayEnd = platform::kWmUser + 1;

std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
  return platform::CalendarTime{year, month, day, hour, minute, second}.toUnixSeconds();
}

}  // namespace

std::int64_t scaledElapsed(std::int64_t elapsed, double rate) {
  if (rate < 1.0) {
    if (elapsed <= 0) return 0;
    return static_cast<std::int64_t>(static_cast<double>(elapsed) * rate + 1.0 / 172800.0);
  }
  if (rate == 1.0) return elapsed;
  return elapsed * static_cast<std::int64_t>(std::ceil(rate));
}

std::int64_t noFurtherFileTime() {
  static const std::int64_t farFuture = localSeconds(9999, 12, 31, 23, 59, 59);
  return farFuture;
}

// Receives the clock's end-of-play send on the owner's thread and passes it on to the owner,
// so that the engine knows while the owner handles it that the clock waits for it.
class PlaybackEngine::Relay : public QObject, public platform::MessageTarget {
 public:
  explicit Relay(PlaybackEngine& engine) : MessageTarget(this), engine_(engine) {}
  platform::LResult windowProc(platform::Msg msg, platform::WParam, platform::LParam) override {
    if (msg == kRelayPlayEnd) {
      ClockSendScope scope(engine_);
      engine_.sendToOwner(WM_PLAY_END);
    }
    return 0;
  }

 private:
  PlaybackEngine& engine_;
};

PlaybackEngine& PlaybackEngine::instance() {
  // Never destroyed: views and threads must not be torn down after the application is.
  static auto* engine = new PlaybackEngine;
  return *engine;
}

std::int64_t PlaybackEngine::now() const {
  std::int64_t (*clock)() = wallClock_.load();
  return clock != nullptr ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void PlaybackEngine::setTrace(void (*trace)(const char*)) { trace_ = trace; }
void PlaybackEngine::setWallClock(std::int64_t (*clock)()) { wallClock_.store(clock); }

void PlaybackEngine::trace(const std::string& text) const {
  if (trace_ != nullptr) trace_(text.c_str());
}

std::int64_t PlaybackEngine::rangeBegin() const {
  std::lock_guard lock(mutex_);
  return rangeBegin_;
}

std::int64_t PlaybackEngine::rangeEnd() const {
  std::lock_guard lock(mutex_);
  return rangeEnd_;
}

void PlaybackEngine::sendToOwner(platform::Msg msg) { platform::sendMessage(owner_, msg, 0, 0); }

void PlaybackEngine::forgetView(const QObject* view) {
  std::lock_guard lock(mutex_);
  for (ChannelView*& slot : channels_) {
    if (slot == view) slot = nullptr;
  }
  if (singleView_ == view) singleView_ = nullptr;
}

void PlaybackEngine::forEachChannel(const std::function<void(ChannelView&)>& call) {
  for (int slot = 0; slot < kChannelCount; ++slot) {
    ChannelView* view;
    {
      std::lock_guard lock(mutex_);
      view = channels_[slot];
    }
    // Only the owner's thread changes the slots, and this is it.
    if (view != nullptr) call(*view);
  }
}

void PlaybackEngine::positionChannels(std::int64_t t, bool last) {
  forEachChannel([t, last](ChannelView& view) { view.startPosition(t, last); });
  forEachChannel([](ChannelView& view) { view.finishPosition(); });
}

// --- life cycle ---

std::int32_t PlaybackEngine::begin(platform::Handle owner, int left, int top, int right,
                                   int bottom, std::int32_t mode) {
  owner_ = owner;
  {
    std::lock_guard lock(mutex_);
    startWallTime_ = 0;
    currentTime_ = 0;
  }
  auto* ownerWidget = qobject_cast<QWidget*>(platform::targetObject(owner));
  if (ownerWidget == nullptr) return -8;
  if (relay_ == nullptr) relay_ = new Relay(*this);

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
      std::lock_guard lock(mutex_);
      old = channels_[channel - 1];
      channels_[channel - 1] = view;
    }
    if (old != nullptr) {
      old->stopChannel();
      old->hide();
      old->deleteLater();
    }
    return 0;
  }
  if (singleView_ != nullptr) return 0;
  if (!engineWindow_) return -1;
  auto* view = new SingleView(*this, engineWindow_, rect);
  std::lock_guard lock(mutex_);
  singleView_ = view;
  return 0;
}

void PlaybackEngine::destroyChannels(bool stopFirst) {
  for (int slot = 0; slot < kChannelCount; ++slot) {
    ChannelView* view;
    {
      std::lock_guard lock(mutex_);
      view = channels_[slot];
      channels_[slot] = nullptr;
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
  SingleView* view;
  {
    std::lock_guard lock(mutex_);
    view = singleView_;
    singleView_ = nullptr;
  }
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
      std::lock_guard lock(mutex_);
      view = channels_[channel - 1];
    }
    if (view == nullptr) return -1;
    return view->addFile(path, beginTime) == 1 ? 1 : -1;
  }
  if (singleView_ == nullptr) return -1;
  return singleView_->addFile(path, beginTime) == 1 ? 1 : -1;
}

std::int32_t PlaybackEngine::beginTime(std::int64_t* out) {
  if (multiChannel()) {
    std::int64_t earliest = localSeconds(9999, 12, 31, 0, 0, 0);
    for (int slot = 0; slot < kChannelCount; ++slot) {
      std::lock_guard lock(mutex_);
      ChannelView* view = channels_[slot];
      if (view == nullptr) continue;
      if (view->files.empty()) {
        // The channel takes no further part; its empty window stays with the engine window.
        channels_[slot] = nullptr;
        continue;
      }
      earliest = std::min(earliest, view->files.beginTimes.front());
    }
    *out = earliest;
    return 1;
  }
  if (singleView_ == nullptr || singleView_->files.empty()) return 0;
  *out = singleView_->files.beginTimes.front();
  return 1;
}

std::int32_t PlaybackEngine::endTime(std::int64_t* out) {
  if (multiChannel()) {
    std::int64_t latest = localSeconds(64, 12, 31, 0, 0, 0);
    std::lock_guard lock(mutex_);
    for (ChannelView* view : channels_) {
      if (view == nullptr || view->files.empty()) continue;
      latest = std::max(latest, view->files.endTimes.back());
    }
    *out = latest;
    return 1;
  }
  if (singleView_ == nullptr || singleView_->files.empty()) return 0;
  *out = singleView_->files.endTimes.back();
  return 1;
}

std::int32_t PlaybackEngine::preparePlay(std::int64_t beginTime, std::int64_t endTime) {
  std::lock_guard lock(mutex_);
  rangeBegin_ = beginTime;
  rangeEnd_ = endTime;
  currentTime_ = rangeBegin_;
  return 0;
}

// --- transport ---

std::int32_t PlaybackEngine::play() {
  {
    std::lock_guard lock(mutex_);
    startWallTime_ = now();
    playState_ = PlayState::kPlaying;
    if (multiChannel()) baseTime_ = currentTime_ <= 0 ? rangeBegin_ : currentTime_;
  }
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
    std::lock_guard lock(mutex_);
    playState_ = PlayState::kStopped;
    ++transportGeneration_;
  }
  if (multiChannel()) {
    forEachChannel([](ChannelView& view) {
      view.stopChannel();
      view.hide();  // repaints empty
      view.show();
    });
    {
      std::lock_guard lock(mutex_);
      currentTime_ = 0;
    }
    pauseToggle_ = false;
    showFrame(rangeBegin());
    park();
    return 0;
  }
  {
    std::lock_guard lock(mutex_);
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
  pauseToggle_ = !pauseToggle_;
  if (multiChannel()) {
    if (pauseToggle_) {
      {
        std::lock_guard lock(mutex_);
        playState_ = PlayState::kPaused;
      }
      // Lets a tick under way finish; sends from the clock are served meanwhile.
      const auto until = std::chrono::steady_clock::now() + kPauseSettle;
      platform::waitServing([until] { return std::chrono::steady_clock::now() >= until; });
      park();
      forEachChannel([](ChannelView& view) { view.pause(); });
    } else {
      forEachChannel([](ChannelView& view) { view.resume(); });
      {
        std::lock_guard lock(mutex_);
        startWallTime_ = now();
        baseTime_ = currentTime_;
        playState_ = PlayState::kPlaying;
      }
      unpark();
    }
    return 1;
  }
  {
    std::lock_guard lock(mutex_);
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
      std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  playState_ = PlayState::kStepped;
  return 1;
}

std::int32_t PlaybackEngine::first() {
  if (multiChannel()) {
    const std::int64_t t = rangeBegin();
    {
      std::lock_guard lock(mutex_);
      playState_ = PlayState::kPositioned;
      ++transportGeneration_;
      currentTime_ = baseTime_ = t;
    }
    positionChannels(t, false);
    return 1;
  }
  if (singleView_ != nullptr) singleView_->flyToFrame(0);
  return 1;
}

std::int32_t PlaybackEngine::last() {
  if (multiChannel()) {
    const std::int64_t t = rangeEnd();
    {
      std::lock_guard lock(mutex_);
      playState_ = PlayState::kPositioned;
      ++transportGeneration_;
      currentTime_ = baseTime_ = t;
    }
    positionChannels(t, true);
    return 1;
  }
  if (singleView_ != nullptr) singleView_->flyToFrame(singleView_->totalFrames() - 1);
  return 1;
}

std::int32_t PlaybackEngine::fly(std::int64_t time) {
  if (!multiChannel()) return 1;
  {
    std::lock_guard lock(mutex_);
    playState_ = PlayState::kPositioned;
    ++transportGeneration_;
    currentTime_ = baseTime_ = time;
  }
  positionChannels(time, false);
  return 1;
}

std::int32_t PlaybackEngine::setPlayRate(double rate) {
  if (multiChannel()) {
    forEachChannel([rate](ChannelView& view) { view.setRate(rate); });
  } else if (singleView_ != nullptr) {
    singleView_->setRate(rate);
  }
  std::lock_guard lock(mutex_);
  playRate_ = rate;
  return 1;
}

std::int32_t PlaybackEngine::showFrame(std::int64_t time) {
  if (multiChannel()) {
    positionChannels(time, false);
    forEachChannel([](ChannelView& view) { view.refit(); });
    return 1;
  }
  if (singleView_ == nullptr) return 0;
  return singleView_->showAt(time);
}

FileStart PlaybackEngine::fileStartFor(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  if (generation != transportGeneration_) return FileStart::kDrop;
  switch (playState_) {
    case PlayState::kPlaying: return FileStart::kRun;
    case PlayState::kPaused: return FileStart::kHold;
    default: return FileStart::kDrop;
  }
}

std::int64_t PlaybackEngine::playbackTime() {
  std::lock_guard lock(mutex_);
  return currentTime_;
}

std::int32_t PlaybackEngine::fly1ch(std::int64_t frame) {
  if (multiChannel() || singleView_ == nullptr) return 0;
  return singleView_->flyToFrame(frame);
}

std::int64_t PlaybackEngine::totalFrames1ch() {
  if (multiChannel() || singleView_ == nullptr) return 0;
  return singleView_->totalFrames();
}

std::int64_t PlaybackEngine::currentFrame(std::int64_t* frameTime) {
  if (multiChannel() || singleView_ == nullptr) return -1;
  return singleView_->currentFrame(frameTime);
}

void* PlaybackEngine::captureFrame() {
  if (multiChannel() || singleView_ == nullptr) return nullptr;
  return singleView_->captureFrame();
}

// --- the clock ---

void PlaybackEngine::park() {
  std::lock_guard lock(mutex_);
  parked_ = true;
}

void PlaybackEngine::unpark() {
  {
    std::lock_guard lock(mutex_);
    parked_ = false;
  }
  clockWake_.notify_all();
}

void PlaybackEngine::startClockThread() {
  endClockThread();
  {
    std::lock_guard lock(mutex_);
    parked_ = true;
  }
  clockQuit_ = std::make_shared<std::atomic<bool>>(false);
  clockDone_ = std::make_shared<std::atomic<bool>>(false);
  clockThread_ = std::thread([this, quit = clockQuit_, done = clockDone_] {
    std::unique_lock lock(mutex_);
    while (!quit->load()) {
      clockWake_.wait_for(lock, kTickPeriod, [&] { return quit->load(); });
      // Parked: nothing happens until an unpark (or the end).
      clockWake_.wait(lock, [&] { return quit->load() || !parked_; });
      if (quit->load()) break;
      lock.unlock();
      tick(quit.get());
      lock.lock();
    }
    lock.unlock();
    done->store(true);
  });
}

void PlaybackEngine::endClockThread() {
  if (!clockThread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    clockQuit_->store(true);
  }
  clockWake_.notify_all();
  if (clockSends_ > 0) {
    // Called from the owner's handler of a send the clock is waiting for: the clock cannot
    // end before that handler returns. It ends right after, touching nothing.
    clockThread_.detach();
    return;
  }
  const std::shared_ptr<std::atomic<bool>> done = clockDone_;
  platform::joinServing(clockThread_, [done] { return done->load(); });
}

void PlaybackEngine::tick(const std::atomic<bool>* quit) {
  ticks_.fetch_add(1);
  auto ended = [quit] { return quit != nullptr && quit->load(); };
  const std::int64_t nowSeconds = now();
  bool reachedEnd = false;
  {
    std::lock_guard lock(mutex_);
    if (playState_ != PlayState::kPlaying) return;
    currentTime_ = baseTime_ + scaledElapsed(nowSeconds - startWallTime_, playRate_);
    if (currentTime_ >= rangeEnd_) {
      playState_ = PlayState::kStopped;
      reachedEnd = true;
    }
  }
  if (reachedEnd && relay_ != nullptr) platform::sendMessage(relay_->handle(), kRelayPlayEnd, 0, 0);
  if (ended()) return;
  {
    std::lock_guard lock(mutex_);
    if (playState_ != PlayState::kPlaying) return;
  }
  tickFileStarts(quit);
  if (ended()) return;
  tickGapJump(nowSeconds);
}

void PlaybackEngine::tickFileStarts(const std::atomic<bool>* quit) {
  for (int slot = 0; slot < kChannelCount; ++slot) {
    if (quit != nullptr && quit->load()) return;
    ChannelView* view;
    std::shared_ptr<media::MediaGraph> graph;
    bool positioned;
    {
      // The view is touched only under the lock: the owner's thread may free it as soon as
      // the lock is dropped (a close, a new open of the channel, a new begin).
      std::lock_guard lock(mutex_);
      view = channels_[slot];
      if (view == nullptr) continue;
      positioned = view->positionIndex >= 0;
      if (positioned) graph = view->graphUnderEngineLock();
    }
    // Asked outside the lock: it may take up to a second. The graph taken is the old one or
    // none, never one being released.
    bool running = false;
    if (positioned) {
      media::GraphState state = media::GraphState::kStopped;
      if (graph) graph->state(kStateQueryLimit, &state);
      running = graph && state == media::GraphState::kRunning;
      graph.reset();
    }
    int start = -1;
    platform::Handle target = 0;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (channels_[slot] != view) continue;  // the view went meanwhile
      const FileList& files = view->files;
      const int position = view->positionIndex;
      const int next = view->openIndex + 1;
      if (position >= 0 && position < files.count() && !running &&
          currentTime_ >= files.beginTimes[position]) {
        start = position;
      } else if (next >= 0 && next < files.count() && currentTime_ >= files.beginTimes[next]) {
        start = next;
      }
      if (start >= 0) view->openIndex = start;
      target = view->handle();
      generation = transportGeneration_;
    }
    // The generation travels with the start, so the channel can tell whether a stop, a fly
    // or a step came between this decision and its handling.
    if (start >= 0) {
      platform::sendMessage(target, kWmPlayFile, static_cast<platform::WParam>(start),
                            static_cast<platform::LParam>(generation));
    }
  }
}

void PlaybackEngine::tickGapJump(std::int64_t nowSeconds) {
  std::lock_guard lock(mutex_);
  // A stop on the owner's thread meanwhile wins over the jump.
  if (playState_ != PlayState::kPlaying) return;
  for (ChannelView* view : channels_) {
    if (view == nullptr) continue;
    const int open = view->openIndex;
    if (open >= 0 && open < view->files.count() && view->files.endTimes[open] >= currentTime_) {
      return;
    }
  }
  // Every channel is past its file (or none has one): on to the next recording, or, when
  // there is none, beyond the range end so that the next tick ends the playback.
  std::int64_t next = std::max(noFurtherFileTime(), rangeEnd_);
  for (ChannelView* view : channels_) {
    if (view == nullptr) continue;
    const int n = view->openIndex + 1;
    if (n >= 0 && n < view->files.count() && view->files.beginTimes[n] <= next) {
      next = view->files.beginTimes[n];
    }
  }
  if (next >= currentTime_) {
    currentTime_ = baseTime_ = next;
    startWallTime_ = nowSeconds;
  }
}

}  // namespace tamblo
