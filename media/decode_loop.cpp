// The worker of a graph. One place decides when a picture is shown: the loop below, against
// the graph's clock. Seeks carry a generation number, so that pictures decoded for an older
// request are dropped without flushing anything under the lock.
#include "media/decode_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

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
// decoding less than every picture, the queue stops once its newest picture is kMaxLead ahead
// of the clock, so that a group decoded in full comes soon after.
constexpr std::size_t kFrameQueueFrames = 3;
constexpr std::size_t kMaxQueueFrames = 8;
constexpr auto kMaxLead = 150ms;
// A running worker looks at the clock at least this often while it waits, so that a clock
// that is stepped (tests) rather than ticking is followed; every control call wakes it anyway.
constexpr auto kWorkerPollMs = 20ms;
// A picture more than this late when it comes to be shown is dropped, unless at rate 1 or
// slower nothing was shown for kFreezeLimit: a late picture says nothing true about the clock.
// A picture no other refers to that could only come this late is not decoded at all.
// Faster than real time the limit is this much media time when that is less: a picture
// 60 ms late at rate 4 would show what was recorded a quarter of a second before.
constexpr auto kMaxShowLateness = 60ms;
constexpr auto kMaxFastLatenessMedia = 150ms;
constexpr auto kFreezeLimit = 500ms;
// Sound decoded ahead of the picture being shown.
constexpr std::int64_t kAudioLeadUnits = kUnitsPerSecond / 4;

// The planner's wall time is the system's steady clock, also where tests step the graph's own.
std::chrono::nanoseconds steadyNow() { return WallClock::system().now(); }

// Media time (units) played at `rate` as wall time; none for a time already past.
std::chrono::nanoseconds wallAtRate(double units, double rate) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(units, 0.0) * 100.0 / rate));
}

// How late, in wall time, a picture may still be shown at `rate`.
std::chrono::nanoseconds showLimit(double rate) {
  const std::chrono::nanoseconds limit = kMaxShowLateness;
  if (rate <= 1.0) return limit;
  const auto fast = std::chrono::nanoseconds(static_cast<std::int64_t>(
      static_cast<double>(std::chrono::nanoseconds(kMaxFastLatenessMedia).count()) / rate));
  return std::min(limit, fast);
}

}  // namespace

DecodeLoop::~DecodeLoop() {
  {
    platform::LockGuard lock(shared_.mutex);
    shared_.quit = true;
  }
  shared_.wake.notify_all();
  if (worker_.joinable()) worker_.join();
  if (presenter_.joinable()) presenter_.join();
  PlayingGraphs::publish(&planned_, 0);
  PlayingGraphs::positioning(&positioning_, false);
  PlayingGraphs::aheadTurn(&aheadTurn_, false);
}

std::int32_t DecodeLoop::open(FramePtr* firstPicture, std::int64_t* shownSlot,
                              std::optional<std::int64_t> positionAt) {
  std::int32_t code = kOk;
  if (positionAt) {
    const std::int64_t frame = *positionAt < 0 ? index_.frameCount() - 1 : *positionAt;
    code = decoder_.openAt(index_, frame, firstPicture, &openedAt_);
  } else {
    code = decoder_.open(index_, firstPicture);
  }
  if (code != kOk) return code;
  *shownSlot = std::max<std::int64_t>(openedAt_, 0);
  // Sound is optional: a stream that cannot be decoded leaves the graph silent.
  sound_.open(index_);
  return kOk;
}

void DecodeLoop::start() {
  worker_ = std::thread([this] {
    // Decoding runs at the priority of ordinary programs: on a recorder's busy processors,
    // a lower one would leave playback behind every other job.
    platform::nameThread("media-decode");
    workerLoop();
  });
  presenter_ = std::thread([this] {
    platform::nameThread("media-present");
    presenterLoop();
  });
}

void DecodeLoop::workerLoop() {
  platform::UniqueLock lock(shared_.mutex);
  while (!shared_.quit) {
    if (shared_.seekPending) {
      shared_.seekPending = false;
      const std::uint64_t generation = shared_.generation;
      const std::int64_t target = shared_.seekSlot;
      const std::int64_t previous = shared_.shownSlot;
      const bool discardAudio = shared_.audioDiscard;
      shared_.audioDiscard = false;
      std::deque<QueuedFrame> decoded = std::move(queue_);
      queue_.clear();
      lock.unlock();
      if (discardAudio) sound_.discard();
      if (!serveOpening(target, generation) && !serveFromCache(target, generation) &&
          !continueTo(target, generation, decoded)) {
        restart(target, previous);
      }
      lock.lock();
      continue;
    }
    const std::uint64_t generation = shared_.generation;
    // During a cue the new sink waits for the cue's picture: the one shown now is not the
    // target's (for a new graph, its file's first picture).
    if (shared_.sinkChanged && !cueActive_) {
      shared_.sinkChanged = false;
      const std::int64_t slot = shared_.shownSlot;
      // Faster than real time, a picture already too late is not shown to a new sink either
      // (a graph that takes over a channel running behind): the picture before stays until
      // one on time comes.
      const bool late =
          shared_.state == GraphState::kRunning && shared_.rate > 1.0 && slot >= 0 &&
          index_.timeOfFrame(slot) + lateSlack(shared_.rate) < shared_.clock.mediaTime(wall_.now());
      // A clone: the presenter may replace the picture meanwhile.
      const FramePtr picture(shared_.shown && !late ? av_frame_clone(shared_.shown.get())
                                                    : nullptr);
      lock.unlock();
      show(picture.get(), slot, std::nullopt);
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
    // Not playing, or played to its end, it plans no processor time.
    if ((!running || decoder_.eof()) && planned_ != 0) PlayingGraphs::publish(&planned_, 0);
    PlayingGraphs::positioning(&positioning_, cueActive_);

    // The sound goes on from the picture the presenter showed last.
    if (running && !cueActive_ && shared_.shownSlot >= 0 && shared_.shownSlot != soundFedSlot_) {
      soundFedSlot_ = shared_.shownSlot;
      const bool audible = shared_.rate == 1.0;
      lock.unlock();
      sound_.feedUntil(index_.timeOfFrame(soundFedSlot_) + kAudioLeadUnits, audible);
      lock.lock();
      continue;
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

    // Paused, decoding ahead waits while other graphs decode towards their positioning, and
    // for its turn (as many graphs at a time as processors).
    const bool more = shared_.state != GraphState::kStopped && wantsMoreFrames(now);
    const bool ahead = more && !running && !cueActive_ && !decoder_.eof();
    const bool turn =
        PlayingGraphs::aheadTurn(&aheadTurn_, ahead && !PlayingGraphs::positioningsUnderWay());
    const bool aheadWaits = ahead && !turn;
    const bool wantFrames = more && !aheadWaits;
    if ((cueActive_ || wantFrames) && !decoder_.eof()) {
      playing_ = running;
      // Playing, decoding keeps to the clock; a cue, or a paused graph, decodes every picture.
      const bool pacing = running && !cueActive_;
      const PresentationClock clock = shared_.clock;
      const double rate = shared_.rate;
      lock.unlock();
      const std::int64_t showCpu = showCpu_.exchange(0, std::memory_order_relaxed);
      if (showCpu > 0) planner_.noteShown(std::chrono::nanoseconds(showCpu));
      if (decoder_.atGroupStart()) {
        planGroup(pacing ? &clock : nullptr, rate, generation);
      } else if (pacing && rate > 1.0 && !fastPlanned_) {
        planRest(clock, rate, generation);
      }
      decodeStep(pacing ? &clock : nullptr, rate, generation);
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

    // Paused, stopped or played to the end, nothing happens until a call wakes the worker.
    if (aheadWaits) {
      shared_.wake.wait_for(lock.native(), kWorkerPollMs);
      continue;
    }
    if (!running || (decoder_.eof() && queue_.empty() && shared_.completeSent)) {
      shared_.wake.wait(lock.native());
      continue;
    }
    // Played to its last picture, the worker wakes when the file's time ends: the view starts
    // the next file on the completion, and its clock carries on from there.
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kWorkerPollMs);
    if (decoder_.eof() && queue_.empty()) {
      const auto endAt = shared_.clock.wallTimeOf(index_.timeOfFrame(index_.frameCount()));
      wait = std::clamp(endAt - now, std::chrono::nanoseconds(0), wait);
    }
    shared_.wake.wait_for(lock.native(), wait);
  }
}

// One place decides when a picture is shown: here, against the graph's clock, on a thread of
// its own, so that a picture is shown at its time however long the worker takes to decode
// the next one.
void DecodeLoop::presenterLoop() {
  platform::UniqueLock lock(shared_.mutex);
  while (!shared_.quit) {
    const bool running = shared_.state == GraphState::kRunning;
    if (!running) {
      shared_.wake.wait(lock.native());
      continue;
    }
    const auto now = wall_.now();
    if (shared_.seekPending || shared_.cuePending || queue_.empty()) {
      shared_.wake.wait_for(lock.native(), kWorkerPollMs);
      continue;
    }
    const std::int64_t mediaNow = shared_.clock.mediaTime(now);
    const std::int64_t due = index_.timeOfFrame(queue_.front().slot);
    if (mediaNow < due) {
      const auto dueAt = shared_.clock.wallTimeOf(due);
      shared_.wake.wait_for(lock.native(), std::clamp(dueAt - now, std::chrono::nanoseconds(0),
                                                      std::chrono::nanoseconds(kWorkerPollMs)));
      continue;
    }
    QueuedFrame head = std::move(queue_.front());
    queue_.pop_front();
    shared_.wake.notify_all();  // room in the queue: the worker decodes on
    const bool nextDue = !queue_.empty() && mediaNow >= index_.timeOfFrame(queue_.front().slot);
    if (nextDue) continue;  // a late frame is dropped: the next one is due as well
    const auto lateness = wallAtRate(static_cast<double>(mediaNow - due), shared_.rate);
    if (lateness > showLimit(shared_.rate) && (shared_.rate > 1.0 || now - lastShownAt_ < kFreezeLimit)) {
      continue;
    }
    lastShownAt_ = now;
    shared_.shown = std::move(head.frame);
    shared_.shownSlot = head.slot;
    // A clone: a positioning may replace the picture while it is converted.
    const FramePtr picture(av_frame_clone(shared_.shown.get()));
    const std::uint64_t generation = shared_.generation;
    lock.unlock();
    const auto cpu = platform::threadCpuTime();
    show(picture.get(), head.slot, generation);
    showCpu_.store((platform::threadCpuTime() - cpu).count(), std::memory_order_relaxed);
    lock.lock();
  }
}

// A step forward within the group being decoded needs no new seek: the frames already
// decoded ahead, or still on their way, include the one wanted.
bool DecodeLoop::continueTo(std::int64_t target, std::uint64_t generation,
                            std::deque<QueuedFrame>& decoded) {
  if (decoder_.level() != kLevelAll || decoder_.eof() || decoder_.feedIndex() >= index_.video().size() ||
      target < decoder_.floor()) {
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

// Stepping back within the group just shown, the whole group is decoded, so that the steps
// back that follow come from the cache; any other positioning decodes what its target needs:
// no picture that shows before it and that no other picture refers to.
void DecodeLoop::restart(std::int64_t target, std::int64_t previous) {
  shownAgain_ = -1;
  const std::size_t key = index_.keyBefore(target);
  const bool stepBack = previous > target && index_.keyBefore(previous) == key;
  decoder_.restart(key, stepBack ? 0 : target);
  // A cache turned on in the middle of a group starts at the next restart: it must hold every
  // picture from its first frame number on.
  if (stepCache_.load(std::memory_order_relaxed)) {
    cache_.reset(decoder_.floor());
  } else {
    cache_.release();
  }
  fastPlanned_ = false;
  cueActive_ = true;
  cueTarget_ = target;
  lastDiscarded_.reset();
  seekAudio(target);
}

// The first seek of a graph opened at its target: the picture is the one the opening decoded.
// The decoder starts at the key frame for playing on; its picture, decoded again, is not
// queued a second time.
bool DecodeLoop::serveOpening(std::int64_t target, std::uint64_t generation) {
  if (std::exchange(openedAt_, -1) != target) return false;
  FramePtr picture;
  {
    platform::LockGuard lock(shared_.mutex);
    if (shared_.shownSlot != target || !shared_.shown) return false;
    picture.reset(av_frame_clone(shared_.shown.get()));
  }
  if (!picture) return false;
  restart(target, target);
  shownAgain_ = target;
  finishCue(std::move(picture), target, generation);
  return true;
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

// A picture is shown if it comes no later than showLimit after its time: in media time (units
// of 100 ns), that lateness at the rate.
std::int64_t DecodeLoop::lateSlack(double rate) const {
  return static_cast<std::int64_t>(static_cast<double>(showLimit(rate).count()) / 100.0 * rate);
}

// Before a group starts while playing: a group whose next group's key frame is already behind
// the clock would be late throughout, so whole groups are left out up to the one the clock is
// in (never a group cut short once started); then the group's level, from
// what its pictures cost this thread against the wall time until they are all due.
void DecodeLoop::planGroup(const PresentationClock* clock, double rate, std::uint64_t generation) {
  fastPlanned_ = clock != nullptr && rate > 1.0;
  if (clock == nullptr) {
    decoder_.startGroup(kLevelAll);
    return;
  }
  const std::int64_t mediaNow = clock->mediaTime(wall_.now());
  const std::int64_t slack = lateSlack(rate);
  const std::size_t samples = index_.video().size();
  const auto behind = [&](std::size_t k) {
    return index_.timeOfFrame(static_cast<std::int64_t>(k)) + slack < mediaNow;
  };
  // How the thread fared since the last group: the time it ran against the time it was ready.
  const std::optional<platform::ThreadSchedule> schedule = platform::threadSchedule();
  if (schedule && scheduled_) {
    planner_.noteSchedule(schedule->running - scheduled_->running, schedule->waiting - scheduled_->waiting,
                          steadyNow());
  }
  scheduled_ = schedule;
  while (decoder_.atGroupStart()) {
    const std::size_t key = decoder_.feedIndex();
    // Intra-only pictures need nothing before them: late ones are left out one by one.
    std::size_t next = key;
    if (index_.family() != VideoFamily::kIntraOnly) {
      for (std::size_t after = index_.keyFrom(next + 1); after < samples && behind(after);
           after = index_.keyFrom(after + 1)) {
        next = after;
      }
    }
    if (next != key) {
      jumpTo(next, generation);
      continue;
    }
    GroupWork work;
    std::size_t end = 0;
    if (!decoder_.groupWork(key, &work.keys, &work.references, &work.others, &end)) {
      decoder_.startGroup(kLevelAll);
      return;
    }
    const std::int64_t endTime = index_.timeOfFrame(static_cast<std::int64_t>(end));
    const auto budget = wallAtRate(static_cast<double>(endTime - mediaNow), rate);
    const auto span = wallAtRate(static_cast<double>(endTime - index_.timeOfFrame(static_cast<std::int64_t>(key))), rate);
    if (rate > 1.0) {
      // Faster than real time, a group begun after its time is left out whole; any other
      // shows the most pictures its turn of the processors pays for, or nothing. Intra-only
      // pictures cost alike and need nothing before them: each one not late is decoded.
      int level = kLevelNone;
      if (!behind(key)) {
        level = index_.family() == VideoFamily::kIntraOnly
                    ? kLevelKeys
                    : planner_.chooseFast(work, span, budget, PlayingGraphs::evenPart(planned_),
                                          PlayingGraphs::left(planned_), steadyNow());
      }
      if (level == kLevelNone && end < samples) {
        jumpTo(end, generation);
        continue;
      }
      beginGroup(std::min(level, kLevelKeys), work, span);
      return;
    }
    planner_.resetCredit();
    int level = planner_.choose(work, span, budget, PlayingGraphs::left(planned_), decoder_.level(), steadyNow());
    // Starting the group after its time says the level before was more than the processors
    // gave (other graphs decode too): one level less at least, whatever the estimate.
    if (behind(key)) level = std::max(level, std::min(decoder_.level() + 1, kLevelKeys));
    if (level == kLevelKeys && behind(key) && end < samples && index_.family() != VideoFamily::kIntraOnly) {
      // Its key frame alone is all that fits, and that is late: the group shows nothing, and
      // the next one is planned in its turn.
      jumpTo(end, generation);
      continue;
    }
    beginGroup(level, work, span);
    return;
  }
}

// A fast play that begins inside a group decoded for a positioning, while paused or at real
// time, decodes the rest of it only if its turn of the processors pays for it; otherwise
// decoding goes on at the next key frame, and the pictures already decoded are shown.
void DecodeLoop::planRest(const PresentationClock& clock, double rate, std::uint64_t generation) {
  fastPlanned_ = true;
  const std::size_t from = decoder_.feedIndex();
  const std::size_t samples = index_.video().size();
  if (from >= samples || index_.family() == VideoFamily::kIntraOnly) return;
  GroupWork work;
  std::size_t end = 0;
  if (!decoder_.groupWork(from, &work.keys, &work.references, &work.others, &end) || end >= samples) return;
  const std::int64_t mediaNow = clock.mediaTime(wall_.now());
  const std::int64_t endTime = index_.timeOfFrame(static_cast<std::int64_t>(end));
  const std::int64_t fromTime = index_.timeOfFrame(static_cast<std::int64_t>(from));
  const auto budget = wallAtRate(static_cast<double>(endTime - mediaNow), rate);
  const auto span = wallAtRate(static_cast<double>(endTime - std::max(fromTime, mediaNow)), rate);
  const int level = planner_.chooseFast(work, span, budget, PlayingGraphs::evenPart(planned_),
                                        PlayingGraphs::left(planned_), steadyNow(), true);
  if (level != kLevelAll) jumpTo(end, generation);
}

// Decoding goes on at the key frame `key`; the pictures the decoder still holds are taken.
void DecodeLoop::jumpTo(std::size_t key, std::uint64_t generation) {
  decoder_.jumpTo(key, [&](FramePtr frame, std::int64_t slot) { takeFrame(std::move(frame), slot, generation); });
}

// The group starts at `level`; the graph publishes the processor time it plans for it.
void DecodeLoop::beginGroup(int level, const GroupWork& work, std::chrono::nanoseconds span) {
  decoder_.startGroup(level);
  if (span.count() > 0) {
    PlayingGraphs::publish(&planned_, static_cast<double>(planner_.cost(work, level).count()) /
                                          static_cast<double>(span.count()));
  }
}

void DecodeLoop::decodeStep(const PresentationClock* clock, double rate, std::uint64_t generation) {
  const std::int64_t slack = lateSlack(rate);
  VideoDecoder::LateFn late;
  if (clock != nullptr) {
    late = [&](std::int64_t slot) { return index_.timeOfFrame(slot) + slack < clock->mediaTime(wall_.now()); };
  }
  const auto cpu = platform::threadCpuTime();
  const auto start = steadyNow();
  const SampleClass sent = decoder_.decodeStep(
      [&](FramePtr frame, std::int64_t slot) { takeFrame(std::move(frame), slot, generation); }, late);
  const auto now = steadyNow();
  planner_.note(sent, platform::threadCpuTime() - cpu, now - start, now);
}

bool DecodeLoop::wantsMoreFrames(std::chrono::nanoseconds now) const {
  const double rate = shared_.rate;
  const std::size_t limit =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(rate * kFrameQueueFrames)),
                              kFrameQueueFrames, kMaxQueueFrames);
  if (queue_.size() >= limit) return false;
  if (decoder_.level() == kLevelAll || queue_.empty()) return true;
  const auto lead = shared_.clock.wallTimeOf(index_.timeOfFrame(queue_.back().slot)) - now;
  return lead < kMaxLead;
}

void DecodeLoop::takeFrame(FramePtr frame, std::int64_t slot, std::uint64_t generation) {
  // Playback running on leaves the group behind; it does not pay for keeping pictures.
  if (!stepCache_.load(std::memory_order_relaxed)) {
    if (!cacheReleased_) cache_.release();
    cacheReleased_ = true;
  } else if (decoder_.level() == kLevelAll && (cueActive_ || !playing_)) {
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
  if (slot == shownAgain_) {
    shownAgain_ = -1;
    return;
  }
  platform::LockGuard lock(shared_.mutex);
  if (generation != shared_.generation) return;
  // In frame number order, whatever order the decoder gave them in.
  const auto at = std::upper_bound(queue_.begin(), queue_.end(), slot,
                                   [](std::int64_t s, const QueuedFrame& f) { return s < f.slot; });
  const bool wasEmpty = queue_.empty();
  queue_.insert(at, {slot, std::move(frame)});
  if (wasEmpty) shared_.wake.notify_all();
}

void DecodeLoop::finishCue(FramePtr frame, std::int64_t slot, std::uint64_t generation) {
  cueActive_ = false;
  PlayingGraphs::positioning(&positioning_, false);
  lastDiscarded_.reset();
  const std::int64_t shownSlot = slot < 0 ? index_.frameCount() - 1 : slot;
  FramePtr picture;  // a clone: the presenter may replace the picture once the cue ends
  {
    platform::LockGuard lock(shared_.mutex);
    if (generation != shared_.generation) return;
    if (frame) {
      shared_.shown = std::move(frame);
      shared_.shownSlot = shownSlot;
      picture.reset(av_frame_clone(shared_.shown.get()));
      // A new sink gets this picture below.
      shared_.sinkChanged = false;
    }
    shared_.cuePending = false;
    // The clock starts from the picture, not from the request: decoding took time. A graph
    // run behind keeps to the wall clock instead: the pictures due meanwhile are late.
    if (shared_.state == GraphState::kRunning && !shared_.clockPinned) {
      shared_.clock.start(shared_.positionTime, wall_.now());
    }
  }
  shared_.changed.notify_all();
  shared_.wake.notify_all();
  show(picture.get(), shownSlot, std::nullopt);
}

void DecodeLoop::show(const AVFrame* frame, std::int64_t slot, std::optional<std::uint64_t> generation) {
  if (frame == nullptr) return;
  platform::LockGuard sinkLock(shared_.sinkMutex);
  if (shared_.sink == nullptr) return;
  int w = 0;
  int h = 0;
  shared_.sink->targetSize(w, h);
  std::shared_ptr<VideoFrame> converted = converter_.convert(frame, w, h, slot);
  // A picture of the queue that a positioning has overtaken is not shown after its picture.
  if (generation && *generation != shared_.latestGeneration.load(std::memory_order_acquire)) return;
  if (converted) shared_.sink->present(std::move(converted));
}

}  // namespace media
