// The worker of a graph. One place decides when a picture is shown: the loop below, against
// the graph's clock. Seeks carry a generation number, so that pictures decoded for an older
// request are dropped without flushing anything under the lock.
#include "media/decode_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "media/sample_index.h"
#include "platform/thread_priority.h"

namespace media {
namespace {

using namespace std::chrono_literals;
using platform::av::FramePtr;

// Decoded pictures waiting for their presentation time; small, so a seek wastes little. At
// fast rates a few frames more keep the same wall time decoded ahead (up to kMaxQueueFrames);
// skipping frames, the queue stops once its newest picture is kMaxLead ahead of the clock, so
// that decoding comes back soon after a step up.
constexpr std::size_t kFrameQueueFrames = 3;
constexpr std::size_t kMaxQueueFrames = 8;
constexpr auto kMaxLead = 150ms;
// A running worker looks at the clock at least this often while it waits, so that a clock
// that is stepped (tests) rather than ticking is followed; every control call wakes it anyway.
constexpr auto kWorkerPollMs = 20ms;
// Frames dropped in a row before decoding skips more; waits with decoding done ahead of the
// clock before it skips less (doubled, up to kMaxAheadWaits, each time a level just restored
// is left again within kTrialTime: the hysteresis that holds a level that fits).
constexpr int kLateFramesToDegrade = 4;
constexpr int kAheadWaitsToRestore = DecodeLoop::kAheadWaitsBase;
constexpr int kMaxAheadWaits = 800;
// The decoding load, judged every kJudgeEvery of wall time once kJudgeSamples passed: the wall
// time spent decoding per sample passed, against the wall time a frame lasts at the rate.
// Above kStepDownLoad twice in a row decoding skips one level more; below kStepUpLoad, held for the level's hold time (kHoldTime, doubled
// like the waits up to kMaxHoldTime), one level less.
constexpr auto kJudgeEvery = 250ms;
constexpr std::int64_t kJudgeSamples = 8;
constexpr double kStepDownLoad = 0.9;
constexpr double kStepUpLoad = 0.5;
constexpr auto kHoldTime = DecodeLoop::kHoldBase;
constexpr auto kMaxHoldTime = 8s;
constexpr auto kTrialTime = 3s;
// A picture more than this late when it comes to be shown is dropped, unless nothing was shown
// for kFreezeLimit: a late picture says nothing true about the clock.
constexpr auto kMaxShowLateness = 60ms;
constexpr auto kFreezeLimit = 500ms;
// How far the decoding threads stand back behind the painting one (nice steps).
constexpr int kDecoderNiceSteps = 10;
// Sound decoded ahead of the picture being shown.
constexpr std::int64_t kAudioLeadUnits = kUnitsPerSecond / 4;

}  // namespace

DecodeLoop::~DecodeLoop() {
  {
    platform::LockGuard lock(shared_.mutex);
    shared_.quit = true;
  }
  shared_.wake.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::int32_t DecodeLoop::open(FramePtr* firstPicture) {
  const std::int32_t code = decoder_.open(index_, firstPicture);
  if (code != kOk) return code;
  // Sound is optional: a stream that cannot be decoded leaves the graph silent.
  sound_.open(index_);
  return kOk;
}

void DecodeLoop::start() {
  worker_ = std::thread([this] {
    // Many graphs decoding at once fill the processors; the thread that paints their
    // pictures goes first, or decoded pictures would wait to be shown.
    platform::lowerThreadPriority(kDecoderNiceSteps);
    platform::nameThread("media-decode");
    workerLoop();
  });
}

void DecodeLoop::workerLoop() {
  platform::UniqueLock lock(shared_.mutex);
  while (!shared_.quit) {
    if (shared_.seekPending) {
      shared_.seekPending = false;
      const std::uint64_t generation = shared_.generation;
      const std::int64_t target = shared_.seekSlot;
      const bool discardAudio = shared_.audioDiscard;
      shared_.audioDiscard = false;
      std::deque<QueuedFrame> decoded = std::move(queue_);
      queue_.clear();
      lock.unlock();
      if (discardAudio) sound_.discard();
      if (!serveFromCache(target, generation) && !continueTo(target, generation, decoded)) {
        restart(target);
      }
      lock.lock();
      continue;
    }
    const std::uint64_t generation = shared_.generation;
    if (shared_.sinkChanged) {
      shared_.sinkChanged = false;
      const AVFrame* picture = shared_.shown.get();
      const std::int64_t slot = shared_.shownSlot;
      lock.unlock();
      show(picture, slot);
      lock.lock();
      continue;
    }
    if (shared_.audioDiscard) {
      shared_.audioDiscard = false;
      lock.unlock();
      sound_.discard();
      lock.lock();
      continue;
    }
    const bool running = shared_.state == GraphState::kRunning;
    const auto now = wall_.now();

    if (running && !cueActive_ && !queue_.empty()) {
      const std::int64_t mediaNow = shared_.clock.mediaTime(now);
      const std::int64_t due = index_.timeOfFrame(queue_.front().slot);
      if (mediaNow >= due) {
        QueuedFrame head = std::move(queue_.front());
        queue_.pop_front();
        const bool nextDue = !queue_.empty() && mediaNow >= index_.timeOfFrame(queue_.front().slot);
        // Dropped, or shown more than a frame late: decoding does not keep up.
        const bool late = nextDue || mediaNow - due > index_.timeOfFrame(1);
        // Faster than real time and skipping already, late groups are cut short instead.
        const bool cutting = shared_.rate > 1.0 && decoder_.degradeLevel() > 0;
        if (!late || cutting) {
          lateInRow_ = 0;
        } else if (++lateInRow_ >= kLateFramesToDegrade) {
          stepDown();
        }
        if (nextDue) continue;  // a late frame is dropped: the next one is due as well
        const auto lateness = std::chrono::nanoseconds(static_cast<std::int64_t>(
            static_cast<double>(mediaNow - due) * 100.0 / shared_.rate));
        if (lateness > kMaxShowLateness && now - lastShownAt_ < kFreezeLimit) continue;
        lastShownAt_ = now;
        shared_.shown = std::move(head.frame);
        shared_.shownSlot = head.slot;
        const bool audible = shared_.rate == 1.0;
        // The frame stays owned by shared_.shown; only this thread replaces it.
        const AVFrame* picture = shared_.shown.get();
        lock.unlock();
        show(picture, head.slot);
        sound_.feedUntil(index_.timeOfFrame(head.slot) + kAudioLeadUnits, audible);
        lock.lock();
        continue;
      }
    }

    if (running && !cueActive_ && decoder_.eof() && queue_.empty() && !shared_.completeSent &&
        shared_.clock.mediaTime(now) >= index_.timeOfFrame(index_.frameCount())) {
      shared_.completeSent = true;
      shared_.events.push_back({kEventComplete, 0, 0});
      const platform::Handle target = shared_.notifyTarget;
      const platform::Msg message = shared_.notifyMessage;
      const platform::LParam instance = shared_.notifyInstance;
      lock.unlock();
      if (target != 0) platform::postMessage(target, message, 0, instance);
      lock.lock();
      continue;
    }

    const bool wantFrames = shared_.state != GraphState::kStopped && wantsMoreFrames(now);
    if ((cueActive_ || wantFrames) && !decoder_.eof()) {
      playing_ = running;
      const bool mayCut = running && !cueActive_ && shared_.rate > 1.0 && decoder_.degradeLevel() > 0;
      const std::int64_t mediaNow = shared_.clock.mediaTime(now);
      const double rate = shared_.rate;
      lock.unlock();
      if (mayCut) skipLateGroup(mediaNow, rate);
      decodeStep(generation);
      lock.lock();
      continue;
    }
    if (cueActive_ && decoder_.eof()) {
      // Nothing at or after the target: the last picture decoded is the closest one.
      lock.unlock();
      finishCue(std::move(lastDiscarded_), -1, generation);
      lock.lock();
      continue;
    }

    if (running) noteLevel(now);
    if (running && decoder_.degradeLevel() == kMaxDegradeLevel && wantedLevel_ < kMaxDegradeLevel &&
        shared_.rate <= 1.0) {
      // Back from key frames only at rate 1 or slower: the frames between were never decoded,
      // so decoding starts again exactly at the clock's position. Faster, a catch-up burst
      // would fall behind at once: decoding goes on to the next key frame and takes up the
      // reference frames from there.
      const std::int64_t target = std::min(index_.frameOfTime(shared_.clock.mediaTime(now)), index_.frameCount() - 1);
      queue_.clear();
      lock.unlock();
      restart(target);
      cueActive_ = false;
      discardBelow_ = target;
      lock.lock();
      continue;
    }
    if (running && !cueActive_) judgeLoad(now, shared_.rate);
    if (running && decoder_.degradeLevel() > 0 && wantedLevel_ >= decoder_.degradeLevel() &&
        (decoder_.eof() || !wantsMoreFrames(now)) && !cutRecently(now, decoder_.degradeLevel()) &&
        ++aheadWaits_ >= restoreWaits_[decoder_.degradeLevel()]) {
      stepUp();
    }
    // Paused, stopped or played to the end, nothing happens until a call wakes the worker.
    if (!running || (decoder_.eof() && queue_.empty() && shared_.completeSent)) {
      shared_.wake.wait(lock.native());
      continue;
    }
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kWorkerPollMs);
    if (running && !queue_.empty()) {
      const auto dueAt = shared_.clock.wallTimeOf(index_.timeOfFrame(queue_.front().slot));
      wait = std::clamp(dueAt - now, std::chrono::nanoseconds(0), wait);
    }
    shared_.wake.wait_for(lock.native(), wait);
  }
}

// A step forward within the group being decoded needs no new seek: the frames already
// decoded ahead, or still on their way, include the one wanted.
bool DecodeLoop::continueTo(std::int64_t target, std::uint64_t generation,
                            std::deque<QueuedFrame>& decoded) {
  if (decoder_.degradeLevel() != 0 || decoder_.eof() || decoder_.feedIndex() >= index_.video().size()) {
    return false;
  }
  const std::size_t key = index_.keyBefore(target);
  if (key < decoder_.runKey() || key >= decoder_.feedIndex()) return false;
  const bool comingLater = target > decoder_.lastOutputSlot();
  const bool alreadyDecoded = std::any_of(decoded.begin(), decoded.end(),
                                          [&](const QueuedFrame& f) { return f.slot == target; });
  if (!comingLater && !alreadyDecoded) return false;
  cueActive_ = true;
  cueTarget_ = target;
  lastDiscarded_.reset();
  for (QueuedFrame& f : decoded) routeFrame(std::move(f.frame), f.slot, generation);
  decoded.clear();
  return true;
}

void DecodeLoop::restart(std::int64_t target) {
  const std::size_t key = index_.keyBefore(target);
  const std::int64_t leading = index_.leadingBFrames(key);
  decoder_.restart(key, leading);
  // A cache turned on in the middle of a group starts at the next restart: it must hold every
  // picture from its first frame number on.
  if (stepCache_.load(std::memory_order_relaxed)) {
    cache_.reset(static_cast<std::int64_t>(key) + leading);
  } else {
    cache_.release();
  }
  cueActive_ = true;
  cueTarget_ = target;
  lastDiscarded_.reset();
  wantedLevel_ = 0;
  lateInRow_ = 0;
  aheadWaits_ = 0;
  discardBelow_ = -1;
  resetLoad();
  seekAudio(target);
}

// The decoder stays where it is: the kept pictures after the target go back on the queue,
// so playing on shows each of them and decoding picks up after the newest, as it would
// have without the seek.
bool DecodeLoop::serveFromCache(std::int64_t target, std::uint64_t generation) {
  auto kept = cache_.find(target);
  if (kept == cache_.end()) return false;
  const std::int64_t slot = kept->first;
  FramePtr picture(av_frame_clone(kept->second.get()));
  if (!picture) return false;
  std::deque<QueuedFrame> ahead;
  for (++kept; kept != cache_.end(); ++kept) {
    FramePtr next(av_frame_clone(kept->second.get()));
    if (!next) return false;
    ahead.push_back({kept->first, std::move(next)});
  }
  lateInRow_ = 0;
  aheadWaits_ = 0;
  wantedLevel_ = 0;
  resetLoad();
  seekAudio(target);
  {
    platform::LockGuard lock(shared_.mutex);
    if (generation == shared_.generation) queue_ = std::move(ahead);
  }
  finishCue(std::move(picture), slot, generation);
  return true;
}

void DecodeLoop::seekAudio(std::int64_t target) {
  sound_.seek(index_.timeOfFrame(std::max<std::int64_t>(target, 0)));
}

void DecodeLoop::decodeStep(std::uint64_t generation) {
  // While a cue decodes towards its target the level stays: the picture must come.
  const std::optional<int> wanted = cueActive_ ? std::nullopt : std::optional<int>(wantedLevel_);
  const bool measured = playing_ && !cueActive_;
  const auto start = measured ? wall_.now() : std::chrono::nanoseconds(0);
  const std::size_t fed = decoder_.feedIndex();
  decoder_.decodeStep(wanted, [&](FramePtr frame, std::int64_t slot) {
    takeFrame(std::move(frame), slot, generation);
  });
  if (measured) {
    busy_ += wall_.now() - start;
    passed_ += static_cast<std::int64_t>(decoder_.feedIndex() - fed);
  }
}

// Faster than real time, the pictures of a group that decoding reaches after their time would
// be dropped, and every picture after them in the group needs them: the rest of the group is
// left out, and decoding goes on at the first key frame still ahead of the clock. So every
// channel decodes as much of each group as the processors allow, and nothing that cannot be
// shown. Key frames left behind as well mean key frames alone are all that keeps up.
void DecodeLoop::skipLateGroup(std::int64_t mediaNow, double rate) {
  const std::vector<VideoSample>& video = index_.video();
  const std::size_t feed = decoder_.feedIndex();
  if (feed >= video.size() || video[feed].key) return;
  const auto slack = static_cast<std::int64_t>(
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(kMaxShowLateness).count()) *
      10.0 * rate);
  const auto behind = [&](std::size_t sample) {
    return index_.timeOfFrame(static_cast<std::int64_t>(sample)) + slack < mediaNow;
  };
  if (!behind(feed)) return;
  std::size_t key = index_.keyFrom(feed);
  bool keysLeftBehind = false;
  while (key < video.size() && behind(key)) {
    keysLeftBehind = true;
    key = index_.keyFrom(key + 1);
  }
  decoder_.skipTo(key);
  lastCutAt_ = wall_.now();
  aheadWaits_ = 0;
  if (keysLeftBehind && decoder_.degradeLevel() < kMaxDegradeLevel) stepDown();
}

// A group cut short within the level's hold time: decoding less than all of this level, it
// is no time to decode more.
bool DecodeLoop::cutRecently(std::chrono::nanoseconds now, int level) const {
  return lastCutAt_.count() != 0 && now - lastCutAt_ < holdTime_[level];
}

bool DecodeLoop::wantsMoreFrames(std::chrono::nanoseconds now) const {
  const double rate = shared_.rate;
  const std::size_t limit =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(rate * kFrameQueueFrames)),
                              kFrameQueueFrames, kMaxQueueFrames);
  if (queue_.size() >= limit) return false;
  if (decoder_.degradeLevel() == 0 || queue_.empty()) return true;
  const auto lead = shared_.clock.wallTimeOf(index_.timeOfFrame(queue_.back().slot)) - now;
  return lead < kMaxLead;
}

void DecodeLoop::resetLoad() {
  overloads_ = 0;
  busy_ = std::chrono::nanoseconds(0);
  passed_ = 0;
  judgedAt_ = wall_.now();
}

void DecodeLoop::stepDown() {
  lateInRow_ = 0;
  aheadWaits_ = 0;
  wantedLevel_ = std::min(decoder_.degradeLevel() + 1, kMaxDegradeLevel);
  resetLoad();
}

void DecodeLoop::stepUp() {
  lateInRow_ = 0;
  aheadWaits_ = 0;
  wantedLevel_ = std::max(decoder_.degradeLevel() - 1, 0);
  resetLoad();
}

// Follows the level the decoder has reached: a level just restored and left again within
// kTrialTime did not fit, and the level below waits twice as long before it tries again; one
// that held resets those waits.
void DecodeLoop::noteLevel(std::chrono::nanoseconds now) {
  const int level = decoder_.degradeLevel();
  if (trial_ && now - levelSince_ >= kTrialTime) {
    trial_ = false;
    restoreWaits_[level + 1] = kAheadWaitsToRestore;
    holdTime_[level + 1] = kHoldTime;
  }
  if (level == level_) return;
  if (level > level_ && trial_ && now - levelSince_ < kTrialTime) {
    restoreWaits_[level] = std::min(restoreWaits_[level] * 2, kMaxAheadWaits);
    holdTime_[level] = std::min<std::chrono::nanoseconds>(holdTime_[level] * 2, kMaxHoldTime);
  }
  trial_ = level < level_;
  level_ = level;
  levelSince_ = now;
}

void DecodeLoop::judgeLoad(std::chrono::nanoseconds now, double rate) {
  if (now - judgedAt_ < kJudgeEvery || passed_ < kJudgeSamples) return;
  const double budget = static_cast<double>(index_.timeOfFrame(1)) * 100.0 / rate;  // ns a frame lasts
  const double load = static_cast<double>(busy_.count()) / (static_cast<double>(passed_) * budget);
  const int level = decoder_.degradeLevel();
  // Cutting groups short already (see skipLateGroup), the load says little: the samples left
  // out make it look small, the ones decoded late large.
  const bool cutting = rate > 1.0 && level > 0;
  overloads_ = load > kStepDownLoad ? overloads_ + 1 : 0;
  if (!cutting && overloads_ >= 2 && wantedLevel_ <= level && level < kMaxDegradeLevel) {
    stepDown();
  } else if (load < kStepUpLoad && level > 0 && wantedLevel_ >= level &&
             now - levelSince_ >= holdTime_[level] && !cutRecently(now, level)) {
    stepUp();
  } else {
    const int keep = overloads_;
    resetLoad();
    overloads_ = keep;
  }
}

void DecodeLoop::takeFrame(FramePtr frame, std::int64_t slot, std::uint64_t generation) {
  // Playback running on leaves the group behind; it does not pay for keeping pictures.
  if (!stepCache_.load(std::memory_order_relaxed)) {
    if (!cacheReleased_) cache_.release();
    cacheReleased_ = true;
  } else if (decoder_.degradeLevel() == 0 && (cueActive_ || !playing_)) {
    cacheReleased_ = false;
    cache_.add(frame.get(), slot);
  } else {
    cache_.close();
  }
  routeFrame(std::move(frame), slot, generation);
}

void DecodeLoop::routeFrame(FramePtr frame, std::int64_t slot, std::uint64_t generation) {
  if (cueActive_) {
    if (slot < cueTarget_) {
      lastDiscarded_ = std::move(frame);
      return;
    }
    finishCue(std::move(frame), slot, generation);
    return;
  }
  if (slot < discardBelow_) return;
  platform::LockGuard lock(shared_.mutex);
  if (generation != shared_.generation) return;
  queue_.push_back({slot, std::move(frame)});
}

void DecodeLoop::finishCue(FramePtr frame, std::int64_t slot, std::uint64_t generation) {
  cueActive_ = false;
  lastDiscarded_.reset();
  const std::int64_t shownSlot = slot < 0 ? index_.frameCount() - 1 : slot;
  const AVFrame* picture = nullptr;
  {
    platform::LockGuard lock(shared_.mutex);
    if (generation != shared_.generation) return;
    if (frame) {
      shared_.shown = std::move(frame);
      shared_.shownSlot = shownSlot;
      picture = shared_.shown.get();
    }
    shared_.cuePending = false;
    // The clock starts from the picture, not from the request: decoding took time. A graph
    // run behind keeps to the wall clock instead: the pictures due meanwhile are late.
    if (shared_.state == GraphState::kRunning && !shared_.clockPinned) {
      shared_.clock.start(shared_.positionTime, wall_.now());
    }
  }
  shared_.changed.notify_all();
  show(picture, shownSlot);
}

void DecodeLoop::show(const AVFrame* frame, std::int64_t slot) {
  if (frame == nullptr) return;
  platform::LockGuard sinkLock(shared_.sinkMutex);
  if (shared_.sink == nullptr) return;
  int w = 0;
  int h = 0;
  shared_.sink->targetSize(w, h);
  std::shared_ptr<VideoFrame> converted = converter_.convert(frame, w, h, slot);
  if (converted) shared_.sink->present(std::move(converted));
}

}  // namespace media
