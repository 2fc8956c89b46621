// The media graph over FFmpeg: AVI samples from our own chunk list (exact frame numbers,
// also for files cut off while written), libavcodec decoding on one worker thread,
// presentation against the graph's clock, exact seeks, completion events, capture. This
// file wires the parts together and serves the graph's interface on the callers' threads.
#include "media/media_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "media/decode_loop.h"
#include "media/picture_converter.h"
#include "media/sample_index.h"
#include "platform/av_ptr.h"
#include "platform/debug.h"
#include "platform/thread_annotations.h"

namespace media {

const WallClock& WallClock::system() {
  struct Steady final : WallClock {
    std::chrono::nanoseconds now() const override {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
    }
  };
  static const Steady clock;
  return clock;
}

namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// The longest stopWhenReady waits for its picture before it reports stopped anyway.
constexpr auto kCueWaitMs = 10000ms;
// The longest a capture waits for the picture of a seek under way.
constexpr auto kCaptureWaitMs = 2000ms;

std::string failText(const char* step, std::int32_t code) {
  char text[160];
  std::snprintf(text, sizeof text, "FAILED(hr=0x%x) in %s\n", static_cast<unsigned>(code), step);
  return text;
}

class Graph final : public MediaGraph {
 public:
  explicit Graph(const WallClock& clock) : wall_(clock), loop_(index_, shared_, clock) {}

  std::int32_t open(const std::string& path, std::string* step, std::optional<std::int64_t> positionAt);
  void start() { loop_.start(); }

  std::int32_t run() override { return start(std::chrono::nanoseconds(0), false); }
  std::int32_t runBehind(std::chrono::nanoseconds behind) override { return start(behind, true); }

  std::int32_t start(std::chrono::nanoseconds behind, bool pinned) {
    platform::LockGuard lock(shared_.mutex);
    if (shared_.state == GraphState::kRunning) return kOk;
    if (shared_.state == GraphState::kStopped) {
      shared_.completeSent = false;
      requestSeekLocked(shared_.positionTime);
    }
    shared_.state = GraphState::kRunning;
    shared_.clockPinned = pinned;
    shared_.clock.start(shared_.positionTime,
                        wall_.now() - std::max(behind, std::chrono::nanoseconds(0)));
    shared_.wake.notify_all();
    return kOk;
  }

  std::chrono::nanoseconds overrun() const override {
    platform::LockGuard lock(shared_.mutex);
    if (shared_.state != GraphState::kRunning) return std::chrono::nanoseconds(0);
    const auto end = shared_.clock.wallTimeOf(index_.timeOfFrame(index_.frameCount()));
    return std::max(wall_.now() - end, std::chrono::nanoseconds(0));
  }

  std::int32_t pause() override {
    platform::LockGuard lock(shared_.mutex);
    if (shared_.state == GraphState::kPaused) return kOk;
    if (shared_.state == GraphState::kRunning) {
      // The picture being shown stays: it is the paused position's picture.
      shared_.positionTime = currentTimeLocked();
    } else {
      requestSeekLocked(shared_.positionTime);
    }
    shared_.state = GraphState::kPaused;
    shared_.clockPinned = false;
    shared_.clock.hold(shared_.positionTime);
    shared_.audioDiscard = true;
    shared_.wake.notify_all();
    return kOk;
  }

  std::int32_t stop() override {
    platform::LockGuard lock(shared_.mutex);
    if (shared_.state == GraphState::kRunning) shared_.positionTime = currentTimeLocked();
    shared_.state = GraphState::kStopped;
    shared_.clockPinned = false;
    shared_.clock.hold(shared_.positionTime);
    shared_.audioDiscard = true;
    shared_.wake.notify_all();
    return kOk;
  }

  std::int32_t stopWhenReady() override {
    pause();
    platform::UniqueLock lock(shared_.mutex);
    waitForCue(lock, std::chrono::steady_clock::now() + kCueWaitMs);
    shared_.state = GraphState::kStopped;
    shared_.clockPinned = false;
    shared_.clock.hold(shared_.positionTime);
    return kOk;
  }

  std::int32_t state(std::chrono::milliseconds limit, GraphState* out) override {
    platform::UniqueLock lock(shared_.mutex);
    waitForCue(lock, limit.count() < 0 ? std::nullopt
                                       : std::optional(std::chrono::steady_clock::now() + limit));
    if (out != nullptr) *out = shared_.state;
    return shared_.cuePending ? kStillTransitioning : kOk;
  }

  std::int32_t setTimeFormat(TimeFormat format) override {
    platform::LockGuard lock(shared_.mutex);
    shared_.format = format;
    return kOk;
  }
  TimeFormat timeFormat() const override {
    platform::LockGuard lock(shared_.mutex);
    return shared_.format;
  }

  std::int32_t setCurrentPosition(std::int64_t position) override {
    platform::LockGuard lock(shared_.mutex);
    const std::int64_t end = index_.timeOfFrame(index_.frameCount());
    std::int64_t time =
        shared_.format == TimeFormat::kFrame
            ? index_.timeOfFrame(std::clamp<std::int64_t>(position, 0, index_.frameCount()))
            : std::clamp<std::int64_t>(position, 0, end);
    shared_.positionTime = time;
    shared_.completeSent = false;
    shared_.clockPinned = false;
    requestSeekLocked(time);
    if (shared_.state == GraphState::kRunning) {
      shared_.clock.start(time, wall_.now());
    } else {
      shared_.clock.hold(time);
    }
    shared_.audioDiscard = true;
    shared_.wake.notify_all();
    return kOk;
  }

  std::int32_t currentPosition(std::int64_t* position) const override {
    if (position == nullptr) return kFailInvalidArgument;
    platform::LockGuard lock(shared_.mutex);
    const std::int64_t time = currentTimeLocked();
    *position = shared_.format == TimeFormat::kFrame ? index_.frameOfTime(time) : time;
    return kOk;
  }

  std::int32_t duration(std::int64_t* length) const override {
    if (length == nullptr) return kFailInvalidArgument;
    platform::LockGuard lock(shared_.mutex);
    *length = shared_.format == TimeFormat::kFrame ? index_.frameCount()
                                                   : index_.timeOfFrame(index_.frameCount());
    return kOk;
  }

  std::int32_t setRate(double rate) override {
    if (!(rate > 0) || !std::isfinite(rate)) return kFailInvalidArgument;
    platform::LockGuard lock(shared_.mutex);
    shared_.clock.setRate(rate, wall_.now());
    shared_.rate = rate;
    shared_.audioDiscard = true;
    shared_.wake.notify_all();
    return kOk;
  }
  double rate() const override {
    platform::LockGuard lock(shared_.mutex);
    return shared_.rate;
  }

  void setNotifyTarget(platform::Handle target, platform::Msg message,
                       platform::LParam instance) override {
    platform::LockGuard lock(shared_.mutex);
    shared_.notifyTarget = target;
    shared_.notifyMessage = message;
    shared_.notifyInstance = instance;
  }

  bool nextEvent(std::int32_t* code, std::intptr_t* param1, std::intptr_t* param2) override {
    platform::LockGuard lock(shared_.mutex);
    if (shared_.events.empty()) return false;
    const GraphEvent e = shared_.events.front();
    shared_.events.pop_front();
    if (code != nullptr) *code = e.code;
    if (param1 != nullptr) *param1 = e.param1;
    if (param2 != nullptr) *param2 = e.param2;
    return true;
  }

  void setSink(FrameSink* sink) override {
    {
      // Waits for a presentation under way: the old sink is not used after this returns.
      platform::LockGuard sinkLock(shared_.sinkMutex);
      shared_.sink = sink;
    }
    {
      platform::LockGuard lock(shared_.mutex);
      shared_.sinkChanged = true;
    }
    shared_.wake.notify_all();
  }
  int sourceWidth() const override { return width_; }
  int sourceHeight() const override { return height_; }
  bool hasAudio() const override { return loop_.hasAudio(); }
  void setStepCache(bool keep) override { loop_.setStepCache(keep); }

  void* currentImage(std::size_t* size) override;


 private:
  std::int64_t currentTimeLocked() const REQUIRES(shared_.mutex) {
    if (shared_.state != GraphState::kRunning) return shared_.positionTime;
    return std::clamp<std::int64_t>(shared_.clock.mediaTime(wall_.now()), 0,
                                    index_.timeOfFrame(index_.frameCount()));
  }
  void requestSeekLocked(std::int64_t time) REQUIRES(shared_.mutex) {
    ++shared_.generation;
    shared_.latestGeneration.store(shared_.generation, std::memory_order_release);
    shared_.seekPending = true;
    shared_.cuePending = true;
    shared_.seekSlot = std::min(index_.frameOfTime(time), index_.frameCount() - 1);
  }
  // Waits until the pending cue's picture is shown (or the graph quits), at most until
  // `deadline` when there is one.
  void waitForCue(platform::UniqueLock& lock, std::optional<SteadyTime> deadline)
      REQUIRES(shared_.mutex) {
    while (shared_.cuePending && !shared_.quit) {
      if (!deadline) {
        shared_.changed.wait(lock.native());
      } else if (shared_.changed.wait_until(lock.native(), *deadline) == std::cv_status::timeout) {
        return;
      }
    }
  }

  // Fixed after open(); read by every thread without a lock.
  const WallClock& wall_;
  SampleIndex index_;
  int width_ = 0;
  int height_ = 0;
  // The state shared with the worker, each field under its lock.
  SharedState shared_;
  // The worker; declared last, so that it stops before what it refers to goes.
  DecodeLoop loop_;
};

std::int32_t Graph::open(const std::string& path, std::string* step,
                         std::optional<std::int64_t> positionAt) {
  // Decoders report damaged or partial samples on the terminal; the graph deals with them
  // itself (a picture is dropped or the next key frame shown). Only the debug channel wants
  // their words.
  static std::once_flag quietLog;
  std::call_once(quietLog, [] {
    if (!platform::debugEnabled()) av_log_set_level(AV_LOG_QUIET);
  });
  *step = "m_pGB->RenderFile(wFile, NULL)";
  std::int32_t code = index_.open(path);
  if (code != kOk) return code;
  platform::av::FramePtr first;
  std::int64_t slot = 0;
  code = loop_.open(&first, &slot, positionAt);
  if (code != kOk) return code;
  width_ = first->width;
  height_ = first->height;
  platform::LockGuard lock(shared_.mutex);
  shared_.shown = std::move(first);
  shared_.shownSlot = slot;
  return kOk;
}

void* Graph::currentImage(std::size_t* size) {
  platform::av::FramePtr copy;
  {
    // The picture of a positioning under way, not the one it replaces: a capture right
    // after a seek waits for it (within kCaptureWaitMs).
    platform::UniqueLock lock(shared_.mutex);
    waitForCue(lock, std::chrono::steady_clock::now() + kCaptureWaitMs);
    if (!shared_.shown) return nullptr;
    copy.reset(av_frame_clone(shared_.shown.get()));
  }
  if (!copy) return nullptr;
  return packedBitmap(*copy, size);
}

}  // namespace

std::unique_ptr<MediaGraph> MediaGraph::build(const std::string& path, std::int32_t* result,
                                              const TraceFn& trace, const WallClock& clock,
                                              std::optional<std::int64_t> positionAt) {
  auto graph = std::make_unique<Graph>(clock);
  std::string step;
  const std::int32_t code = graph->open(path, &step, positionAt);
  if (result != nullptr) *result = code;
  if (code != kOk) {
    if (trace) trace(failText(step.c_str(), code));
    return nullptr;
  }
  graph->start();
  return graph;
}

}  // namespace media
