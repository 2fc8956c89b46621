// The playback engine behind the Tmb exports: one per process. It owns the engine window
// laid over the owner, the views inside it, and in multi-channel mode the clock thread that
// moves one playback time forward for all channels.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/message.h"

namespace tamblo {

class ChannelView;
class SingleView;

constexpr int kChannelCount = 16;
constexpr int kSingleViewMode = 1;

/// What a channel does with a file start the clock decided: the transport may have moved
/// on between the decision and the channel's handling of it.
enum class FileStart {
  kRun,   // still playing: start and run the file
  kHold,  // paused since: open the file paused, so that the resume runs it
  kDrop,  // stopped, moved or stepped since: the start no longer holds
};

/// Clock states; only kPlaying lets the clock advance.
enum class PlayState : std::int32_t {
  kPlaying = 0,
  kStopped = 1,
  kPaused = 2,
  kStepped = 3,
  kPositioned = 7,
};

/// Messages of the views.
constexpr platform::Msg kWmGraphNotify = platform::kWmUser + 13;  // 0x40D
constexpr platform::Msg kWmPlayFile = platform::kWmUser + 100;    // 0x464
constexpr platform::Msg kWmCloseGraph = platform::kWmUser + 101;  // 0x465

/// The playback time after `elapsed` wall seconds at `rate`: below 1 the product plus
/// 1/172800 truncated (0 when nothing elapsed), exactly 1 as is, above 1 times the rate
/// rounded up to a whole number.
std::int64_t scaledElapsed(std::int64_t elapsed, double rate);

/// The time the gap jump aims at when no channel has a further file: later than any play
/// range can end, so the next tick ends the playback.
std::int64_t noFurtherFileTime();

class PlaybackEngine {
 public:
  static PlaybackEngine& instance();

  // The exports (see tamblo.h).
  std::int32_t begin(platform::Handle owner, int left, int top, int right, int bottom,
                     std::int32_t mode);
  std::int32_t open(std::int32_t channel, int left, int top, int right, int bottom);
  std::int32_t close();
  std::int32_t end();
  std::int32_t show(bool show);
  std::int32_t setRoomRate(std::int32_t value);
  std::int32_t addFile(std::int32_t channel, const char* path, std::int64_t begin);
  std::int32_t beginTime(std::int64_t* out);
  std::int32_t endTime(std::int64_t* out);
  std::int32_t preparePlay(std::int64_t begin, std::int64_t end);
  std::int32_t play();
  std::int32_t stop();
  std::int32_t pause();
  std::int32_t step(int direction);
  std::int32_t first();
  std::int32_t last();
  std::int32_t fly(std::int64_t time);
  std::int32_t setPlayRate(double rate);
  std::int32_t showFrame(std::int64_t time);
  std::int64_t playbackTime();
  std::int32_t fly1ch(std::int64_t frame);
  std::int64_t totalFrames1ch();
  std::int64_t currentFrame(std::int64_t* frameTime);
  void* captureFrame();

  void setTrace(void (*trace)(const char*));
  void setWallClock(std::int64_t (*now)());

  // --- for the views ---
  /// Writes to the trace output (discarded unless a trace routine is set).
  void trace(const std::string& text) const;
  std::int32_t roomRate() const { return roomRate_.load(); }
  int engineWidth() const { return engineWidth_; }
  int engineHeight() const { return engineHeight_; }
  std::int64_t rangeBegin() const;
  std::int64_t rangeEnd() const;
  platform::Handle owner() const { return owner_; }
  QWidget* engineWindow() const { return engineWindow_; }
  /// Guards what the clock thread shares with the owner's thread: the clock values and the
  /// channels' file times, indexes and graphs. Never held while a message is sent or a
  /// graph is waited for.
  std::mutex& mutex() const { return mutex_; }
  /// Sends `msg` to the owner; while its handler runs, an export that has to wait for the
  /// clock thread knows that the clock may be the one waiting for this send.
  void sendToOwner(platform::Msg msg);
  /// Counts sends from the clock thread being handled on the owner's thread.
  class ClockSendScope {
   public:
    explicit ClockSendScope(PlaybackEngine& engine) : engine_(engine) { ++engine_.clockSends_; }
    ~ClockSendScope() { --engine_.clockSends_; }
    ClockSendScope(const ClockSendScope&) = delete;
    ClockSendScope& operator=(const ClockSendScope&) = delete;

   private:
    PlaybackEngine& engine_;
  };

  /// One tick of the clock (normally run by the clock thread every 30 ms). `quit`, when
  /// given, ends the tick early once set (the thread was ended during a send).
  void tick(const std::atomic<bool>* quit = nullptr);
  /// A view being destroyed leaves its slot.
  void forgetView(const QObject* view);
  /// The view of channel 1..16, or the single view; null when there is none. For tests.
  ChannelView* channel(int number) const {
    std::lock_guard lock(mutex_);
    return number >= 1 && number <= kChannelCount ? channels_[number - 1] : nullptr;
  }
  SingleView* singleView() const { return singleView_; }
  PlayState playState() const {
    std::lock_guard lock(mutex_);
    return playState_;
  }
  /// Whether a file start decided by the clock under transport `generation` still holds.
  FileStart fileStartFor(std::uint64_t generation) const;
  /// Ticks the clock thread has made, for tests.
  long tickCount() const { return ticks_.load(); }

 private:
  PlaybackEngine() = default;
  ~PlaybackEngine() = default;

  bool multiChannel() const { return viewMode_ != kSingleViewMode; }
  std::int64_t now() const;
  void startClockThread();
  void endClockThread();
  void park();
  void unpark();
  void clockLoop();
  void destroyChannels(bool stopFirst);
  void destroySingleView();
  /// Each channel in slot order, taken under the lock; the call runs without it.
  void forEachChannel(const std::function<void(ChannelView&)>& call);
  /// Every channel to the picture of `t`: all seek first, then all are waited for.
  void positionChannels(std::int64_t t, bool last);
  void tickFileStarts(const std::atomic<bool>* quit);
  void tickGapJump(std::int64_t nowSeconds);

  // Set and read on the owner's thread.
  platform::Handle owner_ = 0;
  QPointer<QWidget> engineWindow_;
  int engineWidth_ = 0;
  int engineHeight_ = 0;
  std::int32_t viewMode_ = 0;
  bool pauseToggle_ = false;
  SingleView* singleView_ = nullptr;  // a child of the engine window
  class Relay;
  Relay* relay_ = nullptr;  // receives the clock's end-of-play sends on the owner's thread
  int clockSends_ = 0;      // sends from the clock being handled right now
  void (*trace_)(const char*) = nullptr;
  std::atomic<std::int64_t (*)()> wallClock_{nullptr};
  std::atomic<std::int32_t> roomRate_{1};

  // Shared with the clock thread, guarded by mutex_.
  mutable std::mutex mutex_;
  PlayState playState_ = PlayState::kStopped;
  std::int64_t currentTime_ = 0;
  std::int64_t baseTime_ = 0;
  std::int64_t startWallTime_ = 0;
  std::int64_t rangeBegin_ = 0;
  std::int64_t rangeEnd_ = 0;
  double playRate_ = 1.0;
  // Moved on by every transport call that repositions or stops the channels, so that a
  // file start the clock decided before it is not carried out after it.
  std::uint64_t transportGeneration_ = 0;
  std::array<ChannelView*, kChannelCount> channels_{};  // children of the engine window

  // The clock thread. Each thread has its own quit and done flags, so a thread ended while
  // it waited for a send to the owner's thread can finish after a new one has started.
  std::thread clockThread_;
  std::shared_ptr<std::atomic<bool>> clockQuit_;
  std::shared_ptr<std::atomic<bool>> clockDone_;
  std::condition_variable clockWake_;  // with mutex_
  bool parked_ = true;                 // guarded by mutex_
  std::atomic<long> ticks_{0};
};

}  // namespace tamblo
