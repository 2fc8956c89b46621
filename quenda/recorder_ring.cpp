// The recorder's ring of packet lists and its key-frame buffer: the list switch, where a
// new file starts, and the two trimmers that keep the buffers to their windows.
#include "quenda/recorder.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "quenda/trim_ticker.h"

namespace quenda {
namespace {

using std::chrono::milliseconds;

constexpr auto kKeyTrimPeriod = Recorder::kTickPeriod;
constexpr auto kPreTrimPeriod = milliseconds(1000);
// A switch that finds every other list still drained waits this long before looking again.
constexpr auto kSwitchRetryPause = milliseconds(1);

}  // namespace

void Recorder::startTrimmers() {
  platform::LockGuard lock(trimmerMutex_);
  if (trimmersRunning_.load() || trimmersStop_) return;
  trimWindow_ = windowSeconds_.load();  // read once, at the first frame
  const auto now = std::chrono::steady_clock::now();
  nextKeyTrim_ = now + kKeyTrimPeriod;
  nextPreTrim_ = now + kPreTrimPeriod;
  TrimTicker::instance().add(this);
  trimmersRunning_.store(true, std::memory_order_release);
}

void Recorder::stopTrimmers() {
  platform::LockGuard lock(trimmerMutex_);
  trimmersStop_ = true;
  if (trimmersRunning_.load()) TrimTicker::instance().remove(this);
}

void Recorder::trimAudioBefore(PacketList& audio, std::int64_t t0) {
  // Keep the newest record older than t0 as the head.
  std::size_t j = 0;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    if (audio[i]->arrival >= t0) break;
    j = i;
  }
  if (j > 0) audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(j));
}

void Recorder::trimTick(std::chrono::steady_clock::time_point now) {
  // Both buffers, each on its own period.
  if (now >= nextKeyTrim_) {
    wakeWritersWithPackets();
    trimKeyFrames();
    nextKeyTrim_ = std::max(nextKeyTrim_ + kKeyTrimPeriod, now);
  }
  if (now >= nextPreTrim_) {
    trimPreRecord(trimWindow_);
    nextPreTrim_ = std::max(nextPreTrim_ + kPreTrimPeriod, now);
  }
}

void Recorder::wakeWritersWithPackets() {
  bool wake[kWriters] = {};
  {
    platform::LockGuard lock(ringVideoMutex_);
    for (int i = 0; i < kLists; ++i) {
      const int w = attachedWriter_[i].load();
      if (w != kNone && !ringVideo_[i].empty()) wake[w] = true;
    }
  }
  {
    platform::LockGuard lock(ringAudioMutex_);
    for (int i = 0; i < kLists; ++i) {
      const int w = attachedWriter_[i].load();
      if (w != kNone && !ringAudio_[i].empty()) wake[w] = true;
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    if (wake[w]) wakeWriter(w);
  }
}

void Recorder::trimKeyFrames() {
  PacketList removed;
  std::int64_t t0 = 0;
  {
    platform::LockGuard lock(keyVideoMutex_);
    // From the newest key frame on, but never past a record a writer is about to pre-feed
    // from: that one and what follows it stay.
    const std::uint64_t held = *std::min_element(std::begin(keyHoldFrom_), std::end(keyHoldFrom_));
    std::size_t k = 0;
    for (std::size_t i = 0; i < keyVideo_.size(); ++i) {
      if (keyVideo_[i]->lengthWord == 0 || keyVideo_[i]->sequence > held) break;
      if (keyVideo_[i]->keyFrame()) k = i;
    }
    for (std::size_t i = 0; i < k; ++i) {
      removed.push_back(std::move(keyVideo_.front()));
      keyVideo_.pop_front();
    }
    t0 = keyVideo_.empty() ? 0 : keyVideo_.front()->arrival;
  }
  removed.clear();  // freed outside the lock
  // The audio from the second of the oldest video record kept (and the record before it):
  // what a pre-feed takes begins no earlier.
  platform::LockGuard lock(keyAudioMutex_);
  if (!keyAudio_.empty()) trimAudioBefore(keyAudio_, t0);
}

void Recorder::trimPreRecord(std::int64_t window) {
  PacketList removed;
  std::int64_t t0 = 0;
  {
    platform::LockGuard lock(ringVideoMutex_);
    const int list = currentList_.load();
    if (attachedWriter_[list].load() != kNone) return;
    PacketList& video = ringVideo_[list];
    const std::int64_t now = arrivalNow();
    std::size_t k = 0;
    for (std::size_t i = 0; i < video.size(); ++i) {
      if (video[i]->keyFrame()) k = i;
      if (now - video[i]->arrival <= window) break;
    }
    for (std::size_t i = 0; i < k; ++i) {
      removed.push_back(std::move(video.front()));
      video.pop_front();
    }
    t0 = video.empty() ? 0 : video.front()->arrival;
  }
  removed.clear();
  platform::LockGuard lock(ringAudioMutex_);
  const int list = currentList_.load();
  if (attachedWriter_[list].load() == kNone && !ringAudio_[list].empty()) {
    trimAudioBefore(ringAudio_[list], t0);
  }
}

void Recorder::switchList() {
  // The next list no writer drains becomes current and starts empty. A list a writer still
  // drains (one pre-feeding its file, or catching up after a stop) is passed over: its
  // packets belong to that file. The current list itself is taken, emptied, only when it is
  // free and every other one is not (a begin while the other writers still finish); when
  // none at all is free the writers on the older lists finish them, so the wait is short.
  for (;;) {
    PacketList freedVideo, freedAudio;  // freed after the locks are let go
    bool switched = false;
    {
      platform::LockGuard videoLock(ringVideoMutex_);
      platform::LockGuard audioLock(ringAudioMutex_);
      const int current = currentList_.load();
      for (int step = 1; step <= kLists; ++step) {
        const int next = (current + step) % kLists;
        if (attachedWriter_[next].load() != kNone) continue;
        successor_[current] = next;
        listEnd_[current] = {nextVideoSequence_, nextAudioSequence_};
        currentList_.store(next);
        ringVideo_[next].swap(freedVideo);
        ringAudio_[next].swap(freedAudio);
        switched = true;
        break;
      }
    }
    if (switched) {
      // The writer of the list just left detaches it.
      wakeWriters();
      return;
    }
    std::this_thread::sleep_for(kSwitchRetryPause);
  }
}

std::int64_t Recorder::attachStart(int w, bool preRecord) {
  Writer& writer = writers_[w];
  platform::LockGuard ringLock(ringVideoMutex_);
  const int list = currentList_.load();
  const PacketList& ring = ringVideo_[list];
  writer.listIndex.store(list);
  attachedWriter_[list].store(w);
  writer.prefeed = false;
  // With pre-record, a list that starts at a key frame is the file's start (the trimmer
  // keeps a free list starting at one, and no longer trims it now that it is attached).
  if (preRecord && !ring.empty() && ring.front()->keyFrame()) return ring.front()->arrival;
  // Otherwise the file starts at the newest key frame queued before the list's first
  // record (or before now, while the list is empty): the pre-feed copies it and what
  // follows up to the list from the key-frame buffer.
  const std::uint64_t end = ring.empty() ? nextVideoSequence_ : ring.front()->sequence;
  platform::LockGuard keyLock(keyVideoMutex_);
  const PacketPtr* start = nullptr;
  for (const PacketPtr& p : keyVideo_) {
    if (p->sequence >= end || p->lengthWord == 0) break;
    if (p->keyFrame()) start = &p;
  }
  if (start != nullptr) {
    writer.prefeed = true;
    writer.prefeedFrom = (*start)->sequence;
    keyHoldFrom_[w] = writer.prefeedFrom;
    return (*start)->arrival;
  }
  // None before the list (it began after a switch, and the buffer moved on since): the file
  // starts at the list's first key frame, its frames before it not being written.
  for (const PacketPtr& p : ring) {
    if (p->keyFrame()) return p->arrival;
  }
  // No key frame yet: the file starts at the first that comes, at this second or later.
  if (ring.empty() && keyVideo_.empty()) return 0;
  return arrivalNow();
}

void Recorder::detachUnstarted(int w) {
  Writer& writer = writers_[w];
  {
    platform::LockGuard lock(ringVideoMutex_);
    attachedWriter_[writer.listIndex.load()].store(kNone);
  }
  releaseKeyHold(w);
}

void Recorder::releaseKeyHold(int w) {
  platform::LockGuard lock(keyVideoMutex_);
  keyHoldFrom_[w] = kNoHold;
}

}  // namespace quenda
