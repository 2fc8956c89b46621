// The playback engine's clock: the thread that moves the playback time on every 30 ms, its
// ticks (end of play, file starts, the jump over gaps), and the channel table it shares with
// the channel views under the engine lock.
#include <algorithm>
#include <chrono>
#include <utility>

#include "media/media_graph.h"
#include "tamblo.h"
#include "tamblo/channel_view.h"
#include "tamblo/engine.h"

namespace tamblo {

namespace {

using namespace std::chrono_literals;

constexpr auto kTickPeriod = 30ms;
constexpr auto kStateQueryLimit = 1000ms;  // the longest a tick waits for a graph's state
constexpr platform::Msg kRelayPlayEnd = platform::kWmUser + 1;

}  // namespace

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

void PlaybackEngine::makeRelay() {
  if (relay_ == nullptr) relay_ = new Relay(*this);
}

FileStart PlaybackEngine::fileStartFor(std::uint64_t generation) const {
  platform::LockGuard lock(mutex_);
  if (generation != transportGeneration_) return FileStart::kDrop;
  switch (playState_) {
    case PlayState::kPlaying: return FileStart::kRun;
    case PlayState::kPaused: return FileStart::kHold;
    default: return FileStart::kDrop;
  }
}

// --- the clock ---

void PlaybackEngine::park() {
  platform::LockGuard lock(mutex_);
  parked_ = true;
}

void PlaybackEngine::unpark() {
  {
    platform::LockGuard lock(mutex_);
    parked_ = false;
  }
  clockWake_.notify_all();
}

void PlaybackEngine::startClockThread() {
  endClockThread();
  {
    platform::LockGuard lock(mutex_);
    parked_ = true;
  }
  clockQuit_ = std::make_shared<std::atomic<bool>>(false);
  clockDone_ = std::make_shared<std::atomic<bool>>(false);
  clockThread_ = std::thread([this, quit = clockQuit_, done = clockDone_] {
    platform::UniqueLock lock(mutex_);
    while (!quit->load()) {
      clockWake_.wait_for(lock.native(), kTickPeriod, [&] { return quit->load(); });
      // Parked: nothing happens until an unpark (or the end). The wait is written out, so
      // that the analysis sees parked_ read under the lock.
      while (!quit->load() && parked_) clockWake_.wait(lock.native());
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
    platform::LockGuard lock(mutex_);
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
    platform::LockGuard lock(mutex_);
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
    platform::LockGuard lock(mutex_);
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
      // The view itself is never touched: the owner's thread may free it as soon as the
      // lock is dropped (a close, a new open of the channel, a new begin). Its pointer only
      // tells below whether the slot still holds it.
      platform::LockGuard lock(mutex_);
      const ChannelSlot& channel = channels_[slot];
      view = channel.view;
      if (view == nullptr) continue;
      positioned = channel.positionIndex >= 0;
      if (positioned) graph = channel.graph;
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
      platform::LockGuard lock(mutex_);
      ChannelSlot& channel = channels_[slot];
      if (channel.view != view) continue;  // the view went meanwhile
      const FileList& files = channel.files;
      const int position = channel.positionIndex;
      const int next = channel.openIndex + 1;
      if (position >= 0 && position < files.count() && !running &&
          currentTime_ >= files.beginTimes[position]) {
        start = position;
      } else if (next >= 0 && next < files.count() && currentTime_ >= files.beginTimes[next]) {
        start = next;
      }
      if (start >= 0) channel.openIndex = start;
      // Played on from the positioned file, the channel has no positioned file any more:
      // while its next graph takes over (none shared, or not running yet) the clock must not
      // start the positioned one again.
      if (start == next && next > position) channel.positionIndex = -1;
      target = channel.target;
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
  platform::LockGuard lock(mutex_);
  // A stop on the owner's thread meanwhile wins over the jump.
  if (playState_ != PlayState::kPlaying) return;
  for (const ChannelSlot& channel : channels_) {
    if (channel.view == nullptr) continue;
    const int open = channel.openIndex;
    const FileList& files = channel.files;
    if (open >= 0 && open < files.count() && files.endTimes[open] >= currentTime_) return;
  }
  // Every channel is past its file (or none has one): on to the next recording, or, when
  // there is none, beyond the range end so that the next tick ends the playback.
  std::int64_t next = std::max(noFurtherFileTime(), rangeEnd_);
  for (const ChannelSlot& channel : channels_) {
    if (channel.view == nullptr) continue;
    const int n = channel.openIndex + 1;
    const FileList& files = channel.files;
    if (n >= 0 && n < files.count() && files.beginTimes[n] <= next) next = files.beginTimes[n];
  }
  if (next >= currentTime_) {
    currentTime_ = baseTime_ = next;
    startWallTime_ = nowSeconds;
  }
}

// --- the channel table ---

PlaybackEngine::ChannelSlot* PlaybackEngine::slotOf(const QObject* view) {
  if (view == nullptr) return nullptr;
  for (ChannelSlot& channel : channels_) {
    if (channel.view != nullptr && static_cast<const QObject*>(channel.view) == view) {
      return &channel;
    }
  }
  return nullptr;
}

const PlaybackEngine::ChannelSlot* PlaybackEngine::slotOf(const QObject* view) const {
  if (view == nullptr) return nullptr;
  for (const ChannelSlot& channel : channels_) {
    if (channel.view != nullptr && static_cast<const QObject*>(channel.view) == view) {
      return &channel;
    }
  }
  return nullptr;
}

bool PlaybackEngine::insertChannelFile(const ChannelView* view, const std::string& path,
                                       std::int64_t begin, std::int64_t end,
                                       std::uint32_t frameRate) {
  platform::LockGuard lock(mutex_);
  ChannelSlot* channel = slotOf(view);
  if (channel == nullptr) return false;
  channel->files.insert(path, begin, end, frameRate, std::nullopt, std::nullopt);
  return true;
}

ChannelPositioning PlaybackEngine::positionChannel(const ChannelView* view, std::int64_t t,
                                                   bool last) {
  ChannelPositioning result;
  platform::LockGuard lock(mutex_);
  ChannelSlot* channel = slotOf(view);
  if (channel == nullptr) return result;
  const FileList& files = channel->files;
  const int found = files.fileHolding(t);
  if (found >= 0) channel->positionIndex = found;
  if (!files.empty()) result.base = found >= 0 ? files.beginTimes[found] : files.beginTimes.back();
  if (last) {
    channel->positionIndex = files.count() - 1;
  } else if (found < 0) {
    return result;
  }
  result.go = true;
  result.position = channel->positionIndex;
  result.open = channel->openIndex;
  const int k = result.position;
  if (k >= 0 && k < files.count()) {
    result.file = ChannelFile{files.files[k], files.beginTimes[k], files.endTimes[k],
                              files.frameRates[k]};
  }
  return result;
}

std::optional<ChannelFile> PlaybackEngine::channelFile(const ChannelView* view, int k,
                                                       bool* positioned) const {
  platform::LockGuard lock(mutex_);
  const ChannelSlot* channel = slotOf(view);
  if (channel == nullptr || k < 0 || k >= channel->files.count()) return std::nullopt;
  const FileList& files = channel->files;
  *positioned = k == channel->positionIndex;
  return ChannelFile{files.files[k], files.beginTimes[k], files.endTimes[k], files.frameRates[k]};
}

void PlaybackEngine::setOpenIndex(const ChannelView* view, int k) {
  platform::LockGuard lock(mutex_);
  if (ChannelSlot* channel = slotOf(view)) channel->openIndex = k;
}

void PlaybackEngine::resetChannel(const ChannelView* view) {
  platform::LockGuard lock(mutex_);
  ChannelSlot* channel = slotOf(view);
  if (channel == nullptr) return;
  channel->openIndex = -1;
  channel->positionIndex = -1;
  channel->files.insertPosition = 0;
}

void PlaybackEngine::shareGraph(const GraphView* view, std::shared_ptr<media::MediaGraph> graph) {
  platform::LockGuard lock(mutex_);
  if (ChannelSlot* channel = slotOf(view)) channel->graph = std::move(graph);
}

int PlaybackEngine::openIndexOf(const ChannelView* view) const {
  platform::LockGuard lock(mutex_);
  const ChannelSlot* channel = slotOf(view);
  return channel != nullptr ? channel->openIndex : -1;
}

int PlaybackEngine::positionIndexOf(const ChannelView* view) const {
  platform::LockGuard lock(mutex_);
  const ChannelSlot* channel = slotOf(view);
  return channel != nullptr ? channel->positionIndex : -1;
}

FileList PlaybackEngine::channelFiles(const ChannelView* view) const {
  platform::LockGuard lock(mutex_);
  const ChannelSlot* channel = slotOf(view);
  return channel != nullptr ? channel->files : FileList{};
}

}  // namespace tamblo
