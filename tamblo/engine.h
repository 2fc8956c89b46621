// The playback engine behind the Tmb exports: one per process. It owns the engine window
// laid over the owner, the views inside it, and in multi-channel mode the clock thread that
// moves one playback time forward for all channels, with the channel table (each channel's
// files, the file it has open or is positioned in, its graph) the clock reads under the
// engine's lock.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/message.h"
#include "platform/thread_annotations.h"
#include "tamblo/stream_info.h"

namespace media {
class MediaGraph;
}

namespace tamblo {

class ChannelView;
class GraphView;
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
constexpr platform::Msg kWmGraphBuilt = platform::kWmUser + 102;  // the builder pool's notice

/// The playback time after `elapsed` wall seconds at `rate`: below 1 the product plus
/// 1/172800 truncated (0 when nothing elapsed), exactly 1 as is, above 1 times the rate
/// rounded up to a whole number.
std::int64_t scaledElapsed(std::int64_t elapsed, double rate);

/// The time the gap jump aims at when no channel has a further file: later than any play
/// range can end, so the next tick ends the playback.
std::int64_t noFurtherFileTime();

/// One recording file of a channel, copied out of the channel table.
struct ChannelFile {
  std::string path;
  std::int64_t begin = 0;       // seconds since 1970
  std::int64_t end = 0;
  std::uint32_t frameRate = 0;  // frames per second x 1000
};

/// What positioning a channel at a time decided in the channel table.
struct ChannelPositioning {
  bool go = false;        // a file holds the time, or the last picture was asked for
  int position = -1;      // the file the channel is positioned in now
  int open = -1;          // the file the channel had open
  std::int64_t base = 0;  // the begin time the picture's offset is counted from
  std::optional<ChannelFile> file;  // file `position`; none when the channel has no file
};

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
  std::int64_t rangeBegin() const EXCLUDES(mutex_);
  std::int64_t rangeEnd() const EXCLUDES(mutex_);
  /// When the last TmbPlay was called (steady clock), and the playback time it started at:
  /// a file under way at that time is due from that moment, however long its start takes.
  std::chrono::steady_clock::time_point playCalledAt() const { return playCalledAt_; }
  std::int64_t playStartTime() const { return playStartTime_; }
  platform::Handle owner() const { return owner_; }
  QWidget* engineWindow() const { return engineWindow_; }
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
  void tick(const std::atomic<bool>* quit = nullptr) EXCLUDES(mutex_);
  /// A view being destroyed leaves its slot.
  void forgetView(const QObject* view) EXCLUDES(mutex_);
  /// The view of channel 1..16, or the single view; null when there is none. For tests.
  ChannelView* channel(int number) const EXCLUDES(mutex_) {
    platform::LockGuard lock(mutex_);
    return number >= 1 && number <= kChannelCount ? channels_[number - 1].view : nullptr;
  }
  SingleView* singleView() const { return singleView_; }
  PlayState playState() const EXCLUDES(mutex_) {
    platform::LockGuard lock(mutex_);
    return playState_;
  }
  /// Whether a file start decided by the clock under transport `generation` still holds.
  FileStart fileStartFor(std::uint64_t generation) const EXCLUDES(mutex_);
  /// Ticks the clock thread has made, for tests.
  long tickCount() const { return ticks_.load(); }

  // --- the channel table, for the channel views (each call takes the lock) ---
  // A view that holds no channel (replaced by a new open, or out of playback) finds nothing:
  // the calls change nothing and answer as for a channel without files.

  /// Inserts a file at the channel's insert position; false when the view holds no channel.
  bool insertChannelFile(const ChannelView* view, const std::string& path, std::int64_t begin,
                         std::int64_t end, std::uint32_t frameRate) EXCLUDES(mutex_);
  /// Finds the channel's file holding `t` and positions the channel in it (with `last`, in
  /// its last file). The file it had open stays recorded until `setOpenIndex`.
  ChannelPositioning positionChannel(const ChannelView* view, std::int64_t t, bool last)
      EXCLUDES(mutex_);
  /// File `k` of the channel, and in `positioned` whether the channel is positioned in it;
  /// none when there is no such file.
  std::optional<ChannelFile> channelFile(const ChannelView* view, int k, bool* positioned) const
      EXCLUDES(mutex_);
  /// Records the file the channel shows or plays.
  void setOpenIndex(const ChannelView* view, int k) EXCLUDES(mutex_);
  /// A stopped channel: no file open or positioned, the next file added goes to the front.
  void resetChannel(const ChannelView* view) EXCLUDES(mutex_);
  /// The graph the clock asks a channel's state of, replaced under the lock: the clock sees
  /// the old graph or none, never one being released. Other views are ignored.
  void shareGraph(const GraphView* view, std::shared_ptr<media::MediaGraph> graph)
      EXCLUDES(mutex_);
  /// The file the channel shows or plays, and the one it was positioned in (-1: none); for
  /// tests, read as the clock reads them.
  int openIndexOf(const ChannelView* view) const EXCLUDES(mutex_);
  int positionIndexOf(const ChannelView* view) const EXCLUDES(mutex_);
  /// A copy of the channel's file list (empty when the view holds no channel).
  FileList channelFiles(const ChannelView* view) const EXCLUDES(mutex_);

 private:
  /// A slot of the channel table: the view, and what the clock thread reads of it.
  struct ChannelSlot {
    // A child of the engine window, freed by the owner's thread once out of the table. The
    // clock thread only compares the pointer, never touches the view.
    ChannelView* view = nullptr;
    platform::Handle target = 0;  // the view's message target, for the clock's file starts
    FileList files;               // the channel's recording files
    int openIndex = -1;           // the file the channel shows or plays (-1: none)
    int positionIndex = -1;       // the file the last positioning found, until played on from (-1: none)
    std::shared_ptr<media::MediaGraph> graph;  // the view's graph, for the state query
  };

  PlaybackEngine() = default;
  ~PlaybackEngine() = default;

  bool multiChannel() const { return viewMode_ != kSingleViewMode; }
  std::int64_t now() const;
  void makeRelay();
  void startClockThread() EXCLUDES(mutex_);
  void endClockThread() EXCLUDES(mutex_);
  void park() EXCLUDES(mutex_);
  void unpark() EXCLUDES(mutex_);
  void destroyChannels(bool stopFirst) EXCLUDES(mutex_);
  void destroySingleView();
  /// The slot holding `view`, or null.
  ChannelSlot* slotOf(const QObject* view) REQUIRES(mutex_);
  const ChannelSlot* slotOf(const QObject* view) const REQUIRES(mutex_);
  /// Each channel in slot order, taken under the lock; the call runs without it.
  void forEachChannel(const std::function<void(ChannelView&)>& call) EXCLUDES(mutex_);
  /// Every channel to the picture of `t`: all seek first, then all are waited for.
  void positionChannels(std::int64_t t, bool last) EXCLUDES(mutex_);
  /// The clock positioned at `t` (a new transport generation), then every channel there.
  void jumpTo(std::int64_t t, bool last) EXCLUDES(mutex_);
  void tickFileStarts(const std::atomic<bool>* quit) EXCLUDES(mutex_);
  void tickGapJump(std::int64_t nowSeconds) EXCLUDES(mutex_);

  // --- The owner's thread only (every export is called there); no lock ---
  platform::Handle owner_ = 0;
  QPointer<QWidget> engineWindow_;
  int engineWidth_ = 0;
  int engineHeight_ = 0;
  std::int32_t viewMode_ = 0;
  bool pauseToggle_ = false;
  std::chrono::steady_clock::time_point playCalledAt_{};
  std::int64_t playStartTime_ = 0;
  SingleView* singleView_ = nullptr;  // a child of the engine window; no clock in its mode
  int clockSends_ = 0;                // sends from the clock being handled right now
  // Build failures are traced on the owner's thread, when the views take their graphs.
  void (*trace_)(const char*) = nullptr;
  // The clock thread's handles. Each thread has its own quit and done flags, so a thread
  // ended while it waited for a send to the owner's thread can finish after a new one has
  // started.
  std::thread clockThread_;
  std::shared_ptr<std::atomic<bool>> clockQuit_;
  std::shared_ptr<std::atomic<bool>> clockDone_;

  // Written by the owner's thread before the first clock thread starts, then only read (by
  // the clock thread too): receives the clock's end-of-play sends on the owner's thread.
  class Relay;
  Relay* relay_ = nullptr;

  // --- Any thread: atomics ---
  std::atomic<std::int64_t (*)()> wallClock_{nullptr};
  std::atomic<std::int32_t> roomRate_{1};  // read by the views on the owner's thread
  std::atomic<long> ticks_{0};             // counted by the clock thread

  // --- Shared by the owner's thread and the clock thread, guarded by mutex_ ---
  // The owner's thread writes them on transport calls and in the channel table's calls; the
  // clock thread advances the time and records file starts in its ticks. Never held while a
  // message is sent or a graph is waited for.
  mutable platform::Mutex mutex_;
  PlayState playState_ GUARDED_BY(mutex_) = PlayState::kStopped;
  std::int64_t currentTime_ GUARDED_BY(mutex_) = 0;
  std::int64_t baseTime_ GUARDED_BY(mutex_) = 0;
  std::int64_t startWallTime_ GUARDED_BY(mutex_) = 0;
  std::int64_t rangeBegin_ GUARDED_BY(mutex_) = 0;
  std::int64_t rangeEnd_ GUARDED_BY(mutex_) = 0;
  double playRate_ GUARDED_BY(mutex_) = 1.0;
  // Moved on by every transport call that repositions or stops the channels, so that a
  // file start the clock decided before it is not carried out after it.
  std::uint64_t transportGeneration_ GUARDED_BY(mutex_) = 0;
  std::array<ChannelSlot, kChannelCount> channels_ GUARDED_BY(mutex_);
  // Parked (by the owner's thread), the clock thread waits on clockWake_ with mutex_ held.
  bool parked_ GUARDED_BY(mutex_) = true;
  std::condition_variable clockWake_;
};

}  // namespace tamblo
