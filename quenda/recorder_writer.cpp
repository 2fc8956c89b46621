// The recorder's writer threads: each feeds one file from the lists attached to it (after
// what the key-frame buffer holds before them), keeps the file's header up to date, and
// notes the frames a failing disk loses.
#include "quenda/recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/debug.h"
#include "platform/thread_priority.h"

namespace quenda {
namespace {

using std::chrono::milliseconds;

// Pairs a writer takes off its list and writes at once, at most: one system call for many
// packets, and the driver's appends held up by no more than moving these.
constexpr std::size_t kBatchPairs = 128;
// The pre-feed's pace through the key-frame buffer (one record a millisecond): a file begun
// without pre-record keeps its list for a while, which the ring relies on being handled.
constexpr auto kPrefeedPause = milliseconds(1);
// How often an open file's header is brought up to date: what a crash can leave unsaid.
constexpr auto kHeaderRefreshPeriod = milliseconds(1000);

}  // namespace

void Recorder::waitForWork(Writer& writer) {
  // Until a packet reaches the writer's list or its state changes; while something written
  // is not yet in the header, no longer than until the header's refresh falls due.
  if (writer.writtenSinceRefresh) {
    writer.wake.wait(writer.lastRefresh + kHeaderRefreshPeriod);
  } else {
    writer.wake.wait();
  }
}

namespace {

// The first record of `list` (its sequences rise) at or after `sequence`.
PacketList::const_iterator firstFrom(const PacketList& list, std::uint64_t sequence) {
  return std::lower_bound(list.begin(), list.end(), sequence,
                          [](const PacketPtr& p, std::uint64_t s) { return p->sequence < s; });
}

// Hands `write` each key-frame-buffer record from sequence `from` up to (not including)
// `end`. Records are taken one at a time, so the driver's appends are never held up by a
// write; they are found by sequence, since the trimmer may take older ones off meanwhile.
template <typename Write>
void feedMissing(std::uint64_t from, std::uint64_t end, platform::Mutex& keyMutex,
                 const PacketList* key, Write write) {
  for (;;) {
    PacketPtr record;
    {
      platform::LockGuard lock(keyMutex);
      const auto it = firstFrom(*key, from);
      if (it == key->end() || (*it)->arrival == 0 || (*it)->sequence >= end) return;
      record = *it;
    }
    from = record->sequence + 1;
    write(*record);
    std::this_thread::sleep_for(kPrefeedPause);
  }
}

}  // namespace

void Recorder::prefeed(Writer& writer, int list) {
  // What `list` lacks is what was queued before its first record, or, while it is empty,
  // before it stopped receiving (so far, if it still does): taken for video and audio at
  // one moment, so neither reaches into a later list that a stop or a pause began.
  std::uint64_t videoEnd = 0, audioEnd = 0;
  {
    platform::LockGuard videoLock(ringVideoMutex_);
    platform::LockGuard audioLock(ringAudioMutex_);
    const bool current = list == currentList_.load();
    const PacketList& video = ringVideo_[list];
    const PacketList& audio = ringAudio_[list];
    videoEnd = !video.empty() ? video.front()->sequence
                              : current ? nextVideoSequence_ : listEnd_[list].video;
    audioEnd = !audio.empty() ? audio.front()->sequence
                              : current ? nextAudioSequence_ : listEnd_[list].audio;
  }
  // The key-frame buffer's records before those ends went to earlier lists; the file takes
  // them from its start on, and the audio from the last packet before its start's second.
  std::uint64_t audioFrom = 0;
  {
    platform::LockGuard videoLock(keyVideoMutex_);
    const auto start = firstFrom(keyVideo_, writer.prefeedFrom);
    const std::int64_t t0 = start == keyVideo_.end() ? 0 : (*start)->arrival;
    platform::LockGuard audioLock(keyAudioMutex_);
    for (const PacketPtr& p : keyAudio_) {
      if (p->arrival >= t0) break;
      audioFrom = p->sequence;
    }
  }
  feedMissing(writer.prefeedFrom, videoEnd, keyVideoMutex_, &keyVideo_, [&](const Packet& p) {
    const int written = writer.file->writeVideo(p.payload(), p.videoLength(), p.keyFrame());
    noteFrame(writer, p.arrival, written);
    refreshHeader(writer, false);
  });
  feedMissing(audioFrom, audioEnd, keyAudioMutex_, &keyAudio_, [&](const Packet& p) {
    if (audioOn_.load()) writer.file->writeAudio(p.payload(), p.size);
  });
}

namespace {

// Moves up to kBatchPairs packets off the front of `from` onto `to`.
void takeFront(PacketList& from, std::vector<PacketPtr>& to) {
  const std::size_t n = std::min(from.size(), kBatchPairs);
  for (std::size_t i = 0; i < n; ++i) {
    to.push_back(std::move(from.front()));
    from.pop_front();
  }
}

}  // namespace

void Recorder::writePairs(Writer& writer, const std::vector<PacketPtr>& video,
                          const std::vector<PacketPtr>& audio) {
  const std::size_t count = std::max(video.size(), audio.size());
  if (count == 0) return;
  const bool withAudio = audioOn_.load();
  std::vector<RecordingFile::Pair>& pairs = writer.pairBatch;
  pairs.assign(count, RecordingFile::Pair{});
  for (std::size_t i = 0; i < video.size(); ++i) {
    const Packet& v = *video[i];
    pairs[i].frame = v.payload();
    pairs[i].frameLength = v.videoLength();
    pairs[i].keyFrame = v.keyFrame();
  }
  if (withAudio) {
    for (std::size_t i = 0; i < audio.size(); ++i) {
      pairs[i].audio = audio[i]->payload();
      pairs[i].audioLength = audio[i]->size;
    }
  }
  std::vector<RecordingFile::PairResult>& results = writer.pairResults;
  results.assign(count, RecordingFile::PairResult{});
  writer.file->writePairs(pairs.data(), count, results.data());
  for (std::size_t i = 0; i < video.size(); ++i) noteFrame(writer, video[i]->arrival, results[i].video);
  refreshHeader(writer, false);
}

void Recorder::noteFrame(Writer& writer, std::int64_t arrival, int written) {
  const auto now = std::chrono::steady_clock::now();
  if (written == 1) {
    if (writer.losing) {
      writer.losing = false;
      platform::debugPrintf("Quenda: %s: writing again at a key frame; %llu frames were lost\n",
                            writer.file->path().c_str(),
                            static_cast<unsigned long long>(writer.lostFrames));
      writer.lastLossReport = now;
    }
    if (writer.firstSecond == 0) writer.firstSecond = arrival;
    writer.lastSecond = arrival;
    writer.writtenSinceRefresh = true;
    return;
  }
  // A frame passed over at the file's start (before its first key frame) is no loss; one
  // the disk refused is, and so is every frame after it up to the key frame writing resumes
  // at.
  if (written != RecordingFile::kWriteRefused && !(written == 0 && writer.losing)) return;
  const bool first = !writer.losing;
  if (first) {
    writer.losing = true;
    // The frames written so far span one stretch of the file's time; the next begins with
    // the frame written after the loss, so the file's rate stays the rate it was recorded at.
    writer.totalSeconds += writer.lastSecond - writer.firstSecond;
    writer.firstSecond = writer.lastSecond = 0;
  }
  ++writer.lostFrames;
  // Reported at once, then once a second while the loss goes on.
  if (first || now - writer.lastLossReport >= std::chrono::seconds(1)) {
    const int error = writer.file->lastWriteError();
    platform::debugPrintf("Quenda: %s: write failed (%s); %llu frames lost\n",
                          writer.file->path().c_str(),
                          error == EFBIG ? "the file is at its 4 GiB limit" : std::strerror(error),
                          static_cast<unsigned long long>(writer.lostFrames));
    writer.lastLossReport = now;
  }
}

void Recorder::writeLists(Writer& writer, PacketList& video, PacketList& audio) {
  while (!video.empty() || !audio.empty()) {
    takeFront(video, writer.videoBatch);
    takeFront(audio, writer.audioBatch);
    writePairs(writer, writer.videoBatch, writer.audioBatch);
    writer.videoBatch.clear();
    writer.audioBatch.clear();
  }
}

void Recorder::drainOnce(Writer& writer, int list) {
  for (;;) {
    // Each list's packets are taken under its own lock, a batch at a time: the driver's
    // appends wait for no write.
    {
      platform::LockGuard lock(ringVideoMutex_);
      takeFront(ringVideo_[list], writer.videoBatch);
    }
    {
      platform::LockGuard lock(ringAudioMutex_);
      takeFront(ringAudio_[list], writer.audioBatch);
    }
    if (writer.videoBatch.empty() && writer.audioBatch.empty()) return;
    writePairs(writer, writer.videoBatch, writer.audioBatch);
    // The blocks go back to the pool here, outside every lock.
    writer.videoBatch.clear();
    writer.audioBatch.clear();
    // No pause between batches: a writer catching up (a long pre-record window, a burst)
    // goes at the disk's pace; the writer waits for a wake-up once the lists are empty.
  }
}

bool Recorder::detach(Writer& writer, int& list, bool ending) {
  const int w = static_cast<int>(&writer - writers_);
  // Only a switch makes the list stop being current, and it wakes the writer after: while
  // it still is, the locks need not be taken to find that out.
  if (!ending && list == currentList_.load()) return false;
  PacketList video, audio;
  bool current = false;
  int next = kNone;
  {
    // What the list still holds is taken together with the attachment, under the locks
    // every append takes: nothing can reach the list between the last drain and the detach.
    platform::LockGuard videoLock(ringVideoMutex_);
    platform::LockGuard audioLock(ringAudioMutex_);
    current = list == currentList_.load();
    if (current && !ending) return false;
    if (attachedWriter_[list].load() == w) {
      video.swap(ringVideo_[list]);
      audio.swap(ringAudio_[list]);
      attachedWriter_[list].store(kNone);
    }
    if (!current) next = successor_[list];
  }
  writeLists(writer, video, audio);
  // A list let go while still current (the file ended without a stop) is no segment of its
  // own: the file's close measures that time as it always has.
  if (current) return false;
  list = next;
  writer.listIndex.store(list);
  writer.totalSeconds += writer.lastSecond - writer.firstSecond;
  writer.firstSecond = writer.lastSecond = 0;
  // A pause or the end of a segment: the header says all that was written.
  refreshHeader(writer, true);
  return true;
}

void Recorder::refreshHeader(Writer& writer, bool force) {
  if (!writer.writtenSinceRefresh || !writer.file) return;
  const auto now = std::chrono::steady_clock::now();
  // A refresh that would fall due before the trimmer's next tick is made now, by the drain
  // that tick woke: a writer fed steadily then wakes for its packets only, never for the
  // header on its own, and the header is never staler than the period.
  if (!force && now - writer.lastRefresh < kHeaderRefreshPeriod - Recorder::kTickPeriod) return;
  writer.file->refreshHeader(writer.totalSeconds + writer.lastSecond - writer.firstSecond);
  writer.lastRefresh = now;
  writer.writtenSinceRefresh = false;
}

void Recorder::writerLoop(int w) {
  // Writers and trimmers are throughput work: a wake-up of theirs does not preempt the
  // driver's thread that woke them, inside QND_AddFrame.
  platform::runAsBatchThread();
  platform::nameThread("quenda-writer");
  Writer& writer = writers_[w];
  int list = writer.listIndex.load();
  // A file that starts before its list (chosen by its begin) takes those frames first.
  if (writer.prefeed) prefeed(writer, list);
  releaseKeyHold(w);

  // Woken while packets wait in the list (by the trimmer's tick, or at once by a backlog),
  // when the list stops being current, and when the writer is stopped or resumed; the
  // thread sleeps while it has nothing to write.
  while (writer.run.load()) {
    bool moved = false;
    if (attachedWriter_[list].load() == w) {
      drainOnce(writer, list);
      moved = detach(writer, list, false);
      refreshHeader(writer, false);
    }
    if (!moved) waitForWork(writer);
  }
  // Stopped: every list still attached to this writer (a pause and a resume can leave more
  // than one) belongs to this file, in ring order; each is drained and let go, the last one
  // even if it is still current, so no list stays tied to an ended writer.
  while (attachedWriter_[list].load() == w) {
    drainOnce(writer, list);
    if (!detach(writer, list, true)) break;
  }
  finishWriter(writer);
}

void Recorder::finishWriter(Writer& writer) {
  if (writer.file) {
    writer.file->close(writer.totalSeconds);
    writer.file.reset();
  }
  writer.ended.store(true);
}

}  // namespace quenda
