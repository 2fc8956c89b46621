// The decode and present loop of a graph: one worker thread decodes ahead into a small
// queue, shows each picture when the clock reaches it, serves exact seeks and cues, plays
// the sound along and queues the completion event. Playing, it decides before each group of
// pictures how much of it to decode, so that what it decodes can be shown on time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <thread>

#include "media/decode_planner.h"
#include "media/group_cache.h"
#include "media/media_graph.h"
#include "media/picture_converter.h"
#include "media/presentation_clock.h"
#include "media/sound_track.h"
#include "media/video_decoder.h"
#include "platform/av_ptr.h"
#include "platform/message.h"
#include "platform/thread_annotations.h"
#include "platform/thread_priority.h"

namespace media {

class SampleIndex;

/// A decoded picture waiting for its presentation time.
struct QueuedFrame {
  std::int64_t slot = 0;  // frame number in display order
  platform::av::FramePtr frame;
};

/// An event queued for the graph's view.
struct GraphEvent {
  std::int32_t code = 0;
  std::intptr_t param1 = 0;
  std::intptr_t param2 = 0;
};

/// What the callers' threads (the graph's interface) and the worker share. Callers write
/// their requests and wake the worker; the worker answers and signals `changed`.
struct SharedState {
  mutable platform::Mutex mutex;
  std::condition_variable wake;     // the worker has something to do
  std::condition_variable changed;  // a cue completed

  // Under `mutex`. Written by the callers, read by the worker unless said otherwise.
  GraphState state GUARDED_BY(mutex) = GraphState::kStopped;
  TimeFormat format GUARDED_BY(mutex) = TimeFormat::kFrame;  // callers only
  // Started, held and rated by the callers; started by the worker when a cue's picture is
  // shown during playback.
  PresentationClock clock GUARDED_BY(mutex);
  // Run behind (runBehind): the clock follows the wall clock from then on, and a cue that
  // ends later does not start it again at its picture. Cleared by every other start.
  bool clockPinned GUARDED_BY(mutex) = false;
  double rate GUARDED_BY(mutex) = 1.0;
  std::int64_t positionTime GUARDED_BY(mutex) = 0;  // the position while not running (media time)
  // Seeks: a request bumps the generation; the worker takes the request (clears seekPending)
  // and drops what it decoded for an older generation.
  std::uint64_t generation GUARDED_BY(mutex) = 0;
  bool seekPending GUARDED_BY(mutex) = false;
  std::int64_t seekSlot GUARDED_BY(mutex) = 0;
  bool cuePending GUARDED_BY(mutex) = false;  // a seek's picture has not been shown yet; the worker clears it
  // The newest generation, for the presenter to check without the lock: a caller sets it
  // with `generation`, before the worker shows the positioning's picture.
  std::atomic<std::uint64_t> latestGeneration{0};
  // The picture on screen, for capture: replaced by the worker (positionings) and the
  // presenter (playing); each shows a clone of it, and callers copy it, under the lock.
  platform::av::FramePtr shown GUARDED_BY(mutex);
  std::int64_t shownSlot GUARDED_BY(mutex) = -1;
  bool completeSent GUARDED_BY(mutex) = false;  // set by the worker, cleared by a new run or seek
  bool audioDiscard GUARDED_BY(mutex) = false;  // cleared by the worker once it discarded
  std::deque<GraphEvent> events GUARDED_BY(mutex);  // queued by the worker, taken by callers
  platform::Handle notifyTarget GUARDED_BY(mutex) = 0;
  platform::Msg notifyMessage GUARDED_BY(mutex) = 0;
  platform::LParam notifyInstance GUARDED_BY(mutex) = 0;
  bool sinkChanged GUARDED_BY(mutex) = false;  // a new sink gets the current picture at once
  bool quit GUARDED_BY(mutex) = false;

  // The sink, set by the callers; held by the worker while it presents, never together
  // with `mutex`.
  platform::Mutex sinkMutex;
  FrameSink* sink GUARDED_BY(sinkMutex) = nullptr;
};

class DecodeLoop {
 public:
  /// `index` and `shared` must outlive the loop.
  DecodeLoop(const SampleIndex& index, SharedState& shared, const WallClock& wall)
      : index_(index), shared_(shared), wall_(wall) {}
  /// Stops and joins the worker.
  ~DecodeLoop();
  DecodeLoop(const DecodeLoop&) = delete;
  DecodeLoop& operator=(const DecodeLoop&) = delete;

  /// Opens the decoders of the opened index; `*firstPicture` is the file's first picture,
  /// or, with `positionAt` (-1: the last frame), that frame's picture when it is the first
  /// its key frame shows: the first positioning there then shows it without decoding.
  /// `*shownSlot` is the picture's frame number. kOk or kFailCannotRender. Before start().
  std::int32_t open(platform::av::FramePtr* firstPicture, std::int64_t* shownSlot,
                    std::optional<std::int64_t> positionAt = std::nullopt);
  /// Starts the worker.
  void start();
  /// The file's sound decodes; fixed after open().
  bool hasAudio() const { return sound_.available(); }
  /// Whether the worker keeps the pictures of the group for steps back; any thread.
  void setStepCache(bool keep) { stepCache_.store(keep, std::memory_order_relaxed); }

 private:
  void workerLoop() EXCLUDES(shared_.mutex);
  void presenterLoop() EXCLUDES(shared_.mutex);
  void restart(std::int64_t target, std::int64_t previous);
  bool serveFromCache(std::int64_t target, std::uint64_t generation) EXCLUDES(shared_.mutex);
  bool serveOpening(std::int64_t target, std::uint64_t generation) EXCLUDES(shared_.mutex);
  void seekAudio(std::int64_t target);
  bool continueTo(std::int64_t target, std::uint64_t generation, std::deque<QueuedFrame>& decoded)
      EXCLUDES(shared_.mutex);
  // Playing (`clock` set), the level of the group about to start, or whole groups left out.
  void planGroup(const PresentationClock* clock, double rate, std::uint64_t generation)
      EXCLUDES(shared_.mutex);
  void decodeStep(const PresentationClock* clock, double rate, std::uint64_t generation)
      EXCLUDES(shared_.mutex);
  std::int64_t lateSlack(double rate) const;
  void planRest(const PresentationClock& clock, double rate, std::uint64_t generation) EXCLUDES(shared_.mutex);
  void beginGroup(int level, const GroupWork& work, std::chrono::nanoseconds span);
  void jumpTo(std::size_t key, std::uint64_t generation) EXCLUDES(shared_.mutex);
  bool wantsMoreFrames(std::chrono::nanoseconds now) const REQUIRES(shared_.mutex);
  void takeFrame(platform::av::FramePtr frame, std::int64_t slot, std::uint64_t generation)
      EXCLUDES(shared_.mutex);
  void routeFrame(platform::av::FramePtr frame, std::int64_t slot, std::uint64_t generation)
      EXCLUDES(shared_.mutex);
  void finishCue(platform::av::FramePtr frame, std::int64_t slot, std::uint64_t generation)
      EXCLUDES(shared_.mutex);
  // `generation`: that of a queued picture, not shown once a positioning overtook it.
  void show(const AVFrame* frame, std::int64_t slot, std::optional<std::uint64_t> generation)
      EXCLUDES(shared_.mutex, shared_.sinkMutex);

  // Fixed; read by every thread.
  const SampleIndex& index_;
  SharedState& shared_;
  const WallClock& wall_;

  // Decoded pictures of the current seek generation only: a seek hands them to the worker,
  // which keeps or drops them. Touched by the worker only, under the lock with the
  // generation they belong to; in frame number order.
  std::deque<QueuedFrame> queue_ GUARDED_BY(shared_.mutex);

  // Touched by the worker thread only (and by open() before it starts).
  VideoDecoder decoder_;
  DecodePlanner planner_;
  std::optional<platform::ThreadSchedule> scheduled_;  // the scheduler's counts at the last group
  SoundTrack sound_;  // available() is read by every thread
  GroupCache cache_;
  PictureConverter converter_;
  bool cueActive_ = false;  // decoding towards cueTarget_ to show it, paused or not
  std::int64_t cueTarget_ = 0;
  platform::av::FramePtr lastDiscarded_;  // the newest picture before the cue's target
  std::int64_t openedAt_ = -1;  // the opening decoded this frame's picture for the first seek
  std::int64_t shownAgain_ = -1;  // this frame, decoded again after its picture was shown, is dropped
  std::int64_t soundFedSlot_ = -1;  // the sound was fed up to this picture's time
  bool playing_ = false;  // the state was running when this decoding step began
  bool fastPlanned_ = false;  // the group being decoded was planned for a fast play
  double planned_ = 0;  // the processor time per second this graph's group is planned to take
  bool positioning_ = false;  // counted among the positionings under way (PlayingGraphs)
  bool aheadTurn_ = false;  // holds a turn to decode ahead while paused (PlayingGraphs)
  bool cacheReleased_ = false;  // the cache let its buffers go while stepCache_ was off
  std::atomic<bool> stepCache_{true};  // set by any thread, read by the worker
  std::thread worker_;

  // The presenter thread's own.
  std::chrono::nanoseconds lastShownAt_{0};  // when the queue last showed a picture
  std::atomic<std::int64_t> showCpu_{0};  // the last picture's conversion, in ns: for the planner
  std::thread presenter_;
};

}  // namespace media
