// The recording pipeline: packet lists, the two trimmers, and the writer threads.
#include "quenda/recorder.h"

#include <sys/file.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "platform/caltime.h"
#include "platform/thread_priority.h"
#include "quenda/trim_ticker.h"

namespace quenda {
namespace {

using std::chrono::milliseconds;

constexpr auto kKeyTrimPeriod = Recorder::kTickPeriod;
constexpr auto kPreTrimPeriod = milliseconds(1000);
// A writer is woken by the trimmer's tick (kKeyTrimPeriod) while its list holds packets, or
// at once by the packet that makes its list this long: the driver's thread makes the system
// call of a wake-up only for bursts, and a steady stream is written in small batches.
constexpr std::size_t kWakeBacklog = 16;
// Pairs a writer takes off its list and writes at once, at most: one system call for many
// packets, and the driver's appends held up by no more than moving these.
constexpr std::size_t kBatchPairs = 128;
// The pre-feed's pace through the key-frame buffer (one record a millisecond): a file begun
// without pre-record keeps its list for a while, which the ring relies on being handled.
constexpr auto kPrefeedPause = milliseconds(1);
// How often an open file's header is brought up to date: what a crash can leave unsaid.
constexpr auto kHeaderRefreshPeriod = milliseconds(1000);
constexpr auto kNameRetryPause = milliseconds(50);
// A switch that finds every other list still drained waits this long before looking again.
constexpr auto kSwitchRetryPause = milliseconds(1);
// A file of the new name that is still held by a writer is waited for at most this often.
constexpr int kNameRetries = 40;
// lengthWord holds length x 2 + key bit in 32 bits.
constexpr std::size_t kMaxVideoLength = 0x7FFFFFFF;

std::atomic<TimeSource> g_timeSource{nullptr};

std::int64_t cTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::int64_t arrivalNow() {
  TimeSource source = g_timeSource.load();
  return source ? source() : cTime();
}

void setTimeSource(TimeSource source) { g_timeSource.store(source); }

PacketPtr Recorder::makePacket(const std::uint8_t* data, std::size_t length,
                               std::uint32_t lengthWord) {
  PacketPtr packet(pool_.take(length));
  if (!packet) return PacketPtr();
  packet->arrival = arrivalNow();
  packet->lengthWord = lengthWord;
  packet->size = length;
  std::memcpy(packet->payload(), data, length);
  return packet;
}


Recorder::Recorder(int slot, const FrameFormatTable& table) : slot_(slot), table_(table) {
  for (auto& a : attachedWriter_) a.store(kNone);
}

Recorder::~Recorder() {
  stopTrimmers();
  // Each writer drains what its attached list still holds, then finalises its file.
  for (int w = 0; w < kWriters; ++w) waitForWriter(w);
}

void Recorder::setSps(const std::uint8_t* data, std::size_t length) {
  platform::LockGuard lock(paramMutex_);
  params_.sps.assign(data, data + length);
}

void Recorder::setPps(const std::uint8_t* data, std::size_t length) {
  platform::LockGuard lock(paramMutex_);
  params_.pps.assign(data, data + length);
}

ParameterSets Recorder::parameterSets() const {
  platform::LockGuard lock(paramMutex_);
  return params_;
}

void Recorder::addFrame(const std::uint8_t* data, std::size_t length, bool keyFrame) {
  // A length the record cannot hold is refused rather than wrapped.
  if (length > kMaxVideoLength) return;
  const auto lengthWord = static_cast<std::uint32_t>(length * 2 + (keyFrame ? 1 : 0));
  PacketPtr packet = makePacket(data, length, lengthWord);
  if (!packet) return;
  PacketPtr copy = packet;
  int writer = kNone;
  {
    platform::LockGuard lock(ringVideoMutex_);
    packet->sequence = nextVideoSequence_++;
    const int list = currentList_.load();
    ringVideo_[list].push_back(std::move(packet));
    if (ringVideo_[list].size() >= kWakeBacklog) writer = attachedWriter_[list].load();
  }
  {
    platform::LockGuard lock(keyVideoMutex_);
    keyVideo_.push_back(std::move(copy));
  }
  if (writer != kNone) wakeWriter(writer);
  if (!trimmersRunning_.load(std::memory_order_acquire)) startTrimmers();
}

void Recorder::addAudio(const std::uint8_t* data, std::size_t length) {
  if (length > UINT32_MAX) return;
  const auto lengthWord = static_cast<std::uint32_t>(length);
  PacketPtr packet = makePacket(data, length, lengthWord);
  if (!packet) return;
  PacketPtr copy = packet;
  int writer = kNone;
  {
    platform::LockGuard lock(ringAudioMutex_);
    packet->sequence = nextAudioSequence_++;
    const int list = currentList_.load();
    ringAudio_[list].push_back(std::move(packet));
    if (ringAudio_[list].size() >= kWakeBacklog) writer = attachedWriter_[list].load();
  }
  {
    platform::LockGuard lock(keyAudioMutex_);
    keyAudio_.push_back(std::move(copy));
  }
  if (writer != kNone) wakeWriter(writer);
}

void Recorder::wakeWriter(int w) { writers_[w].wake.raise(); }

void Recorder::wakeWriters() {
  for (int w = 0; w < kWriters; ++w) wakeWriter(w);
}

void Recorder::waitForWork(Writer& writer) {
  // Until a packet reaches the writer's list or its state changes; while something written
  // is not yet in the header, no longer than until the header's refresh falls due.
  if (writer.writtenSinceRefresh) {
    writer.wake.wait(writer.lastRefresh + kHeaderRefreshPeriod);
  } else {
    writer.wake.wait();
  }
}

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
    if (keyTrimHolds_.load() == 0) {
      std::size_t k = 0;
      for (std::size_t i = 0; i < keyVideo_.size(); ++i) {
        if (keyVideo_[i]->lengthWord == 0) break;
        if (keyVideo_[i]->keyFrame()) k = i;
      }
      for (std::size_t i = 0; i < k; ++i) {
        removed.push_back(std::move(keyVideo_.front()));
        keyVideo_.pop_front();
      }
    }
    t0 = keyVideo_.empty() ? 0 : keyVideo_.front()->arrival;
  }
  removed.clear();  // freed outside the lock
  platform::LockGuard lock(keyAudioMutex_);
  if (keyTrimHolds_.load() == 0 && !keyAudio_.empty()) trimAudioBefore(keyAudio_, t0);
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

bool Recorder::nameFile(std::int64_t t0, char* path, std::size_t capacity) {
  const platform::CalendarTime local = platform::CalendarTime::fromUnixSeconds(t0);
  char name[64];
  std::snprintf(name, sizeof name, "%d%2d%2d%2d%2d%2d%2d.avi", local.year, local.month, local.day,
                local.hour, local.minute, local.second, slot_ + 1);
  for (char* c = name; *c; ++c) {
    if (*c == ' ') *c = '0';
  }
  const std::string original(path);
  const std::size_t slash = original.rfind('/');
  const std::string full =
      (slash == std::string::npos ? std::string() : original.substr(0, slash + 1)) + name;
  if (full.size() + 1 > capacity) return false;  // nothing written

  // An old file of that name is replaced, but never one a writer still holds. The caller's
  // buffer changes only once the name is free: a failed begin leaves it as it was.
  bool vacant = false;
  for (int attempt = 0; attempt < kNameRetries; ++attempt) {
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      vacant = true;
      break;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held) ::unlink(full.c_str());
    ::close(fd);
    std::this_thread::sleep_for(kNameRetryPause);
  }
  if (!vacant) vacant = ::access(full.c_str(), F_OK) != 0;
  if (vacant) std::memcpy(path, full.c_str(), full.size() + 1);
  return vacant;
}

void Recorder::waitForWriter(int w) {
  Writer& writer = writers_[w];
  // Ended without a stop (a new begin, or the recorder closed): the thread lets its list go
  // even while that is still current.
  writer.active.store(false);
  writer.run.store(false);
  wakeWriter(w);
  // The thread drains and closes its own file; it always ends, so it is joined fully and
  // nothing it uses is freed under it.
  if (writer.thread.joinable()) writer.thread.join();
  if (writer.file) {
    writer.file->close(writer.totalSeconds);
    writer.file.reset();
  }
}

int Recorder::beginRecord(char sourceType, char* path, std::size_t pathCapacity, bool preRecord,
                          std::uint32_t fourcc, int width, int height, bool audioEnabled,
                          int sampleRate, int audioType) {
  audioOn_.store(audioEnabled);
  const int w = currentWriter_.load();
  waitForWriter(w);
  Writer& writer = writers_[w];
  if (path == nullptr || path[0] == '\0') return kFileNotCreated;
  auto file = std::make_unique<RecordingFile>(table_, [this] { return parameterSets(); });
  fourcc_.store(fourcc);

  std::int64_t t0 = 0;
  {
    // The writer may copy from the key-frame buffer: no trimming until it has.
    platform::LockGuard lock(keyVideoMutex_);
    keyTrimHolds_.fetch_add(1);
  }
  if (!preRecord) {
    switchList();
    platform::LockGuard lock(keyVideoMutex_);
    t0 = keyVideo_.empty() ? 0 : keyVideo_.front()->arrival;
  } else {
    bool fromRing = false;
    {
      platform::LockGuard lock(ringVideoMutex_);
      const PacketList& list = ringVideo_[currentList_.load()];
      if (!list.empty() && list.front()->keyFrame()) {
        t0 = list.front()->arrival;
        fromRing = true;
      }
    }
    if (!fromRing) {
      platform::LockGuard lock(keyVideoMutex_);
      t0 = keyVideo_.empty() ? 0 : keyVideo_.front()->arrival;
    }
  }
  if (t0 != 0 && !nameFile(t0, path, pathCapacity)) {
    releaseKeyTrim();
    return kFileNotCreated;
  }

  RecordingFile::Options options;
  options.sourceType = sourceType;
  options.path = path;
  options.width = width;
  options.height = height;
  options.framesPerSecond = 30;
  options.audioEnabled = audioEnabled;
  options.fourcc = fourcc;
  options.sampleRate = sampleRate;
  options.audioType = audioType;
  const int opened = file->open(options);
  if (opened <= 0) {
    releaseKeyTrim();
    return opened;
  }

  writer.file = std::move(file);
  writer.active.store(true);
  writer.firstSecond = writer.lastSecond = writer.totalSeconds = 0;
  writer.lastRefresh = std::chrono::steady_clock::now();
  writer.writtenSinceRefresh = false;
  {
    platform::LockGuard lock(ringVideoMutex_);
    const int list = currentList_.load();
    writer.listIndex.store(list);
    attachedWriter_[list].store(w);
  }
  writer.run.store(true);
  writer.ended.store(false);
  try {
    startWriter(w);
  } catch (const std::system_error&) {
    // No thread to write the file: undo the attachment and the key-frame buffer's hold, and
    // remove the file (it holds nothing yet).
    {
      platform::LockGuard lock(ringVideoMutex_);
      attachedWriter_[writer.listIndex.load()].store(kNone);
    }
    writer.run.store(false);
    writer.active.store(false);
    releaseKeyTrim();
    writer.file->close(0);
    writer.file.reset();
    writer.ended.store(true);
    return kFileNotCreated;
  }
  return 1;
}

void Recorder::startWriter(int w) {
  if (refuseWriterStarts_.load()) {
    throw std::system_error(EAGAIN, std::generic_category(), "writer thread");
  }
  writers_[w].thread = std::thread([this, w] { writerLoop(w); });
}

void Recorder::setRecord(bool on) {
  const int w = currentWriter_.load();
  Writer& writer = writers_[w];
  // Pausing or resuming means nothing while no file of this writer is being recorded.
  if (!writer.run.load()) return;
  if (on) {
    {
      platform::LockGuard lock(ringVideoMutex_);
      attachedWriter_[currentList_.load()].store(w);
      writer.active.store(true);
    }
    wakeWriter(w);
    return;
  }
  // A second pause must not move the list on: the resume would then attach a list the
  // writer never reaches.
  if (!writer.active.exchange(false)) return;
  switchList();
}

void Recorder::stopRecord() {
  const int w = currentWriter_.load();
  Writer& writer = writers_[w];
  // The switch comes first: a writer that sees its run flag down finds its list no longer
  // current, so everything that reached the list up to the stop is in it.
  if (writer.active.exchange(false)) switchList();
  writer.run.store(false);
  wakeWriter(w);
  currentWriter_.store((w + 1) % kWriters);
}

void Recorder::releaseKeyTrim() {
  platform::LockGuard lock(keyVideoMutex_);
  keyTrimHolds_.fetch_sub(1);
}

namespace {

// Hands `write` each key-frame-buffer record queued before `end`. Records are taken one at
// a time, so the driver's appends are never held up by a write.
template <typename Write>
void feedMissing(std::uint64_t end, platform::Mutex& keyMutex, const PacketList* key, Write write) {
  for (std::size_t i = 0;; ++i) {
    PacketPtr record;
    {
      platform::LockGuard lock(keyMutex);
      const PacketList& list = *key;
      if (i >= list.size() || list[i]->arrival == 0 || list[i]->sequence >= end) return;
      record = list[i];
    }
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
  // The key-frame buffer's records before those ends went to earlier lists.
  feedMissing(videoEnd, keyVideoMutex_, &keyVideo_,
              [&](const Packet& p) {
                writer.file->writeVideo(p.payload(), p.videoLength(), p.keyFrame());
                if (writer.firstSecond == 0) writer.firstSecond = p.arrival;
                writer.lastSecond = p.arrival;
                writer.writtenSinceRefresh = true;
                refreshHeader(writer, false);
              });
  feedMissing(audioEnd, keyAudioMutex_, &keyAudio_,
              [&](const Packet& p) {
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
    if (writer.firstSecond == 0) writer.firstSecond = v.arrival;
    writer.lastSecond = v.arrival;
  }
  if (withAudio) {
    for (std::size_t i = 0; i < audio.size(); ++i) {
      pairs[i].audio = audio[i]->payload();
      pairs[i].audioLength = audio[i]->size;
    }
  }
  writer.file->writePairs(pairs.data(), count);
  writer.writtenSinceRefresh = true;
  refreshHeader(writer, false);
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
  if (!force && now - writer.lastRefresh < kHeaderRefreshPeriod - kKeyTrimPeriod) return;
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
  bool needPrefeed = false;
  {
    platform::LockGuard lock(ringVideoMutex_);
    needPrefeed = ringVideo_[list].empty() || !ringVideo_[list].front()->keyFrame();
  }
  if (needPrefeed) prefeed(writer, list);
  releaseKeyTrim();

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

Recorder::Gauge Recorder::gauge() const {
  Gauge g;
  {
    platform::LockGuard lock(ringVideoMutex_);
    for (int i = 0; i < kLists; ++i) {
      const std::size_t size = ringVideo_[i].size();
      g.largestList = std::max(g.largestList, size);
      if (attachedWriter_[i].load() == kNone) {
        g.largestFreeList = std::max(g.largestFreeList, size);
      } else {
        ++g.attachedLists;
      }
    }
  }
  for (const Writer& writer : writers_) g.liveWriters += writer.ended.load() ? 0 : 1;
  g.keyBuffer = keyBufferVideo();
  return g;
}

std::size_t Recorder::queuedVideo(int list) const {
  platform::LockGuard lock(ringVideoMutex_);
  return ringVideo_[list].size();
}

std::size_t Recorder::keyBufferVideo() const {
  platform::LockGuard lock(keyVideoMutex_);
  return keyVideo_.size();
}

std::vector<std::int64_t> Recorder::currentVideoArrivals() const {
  platform::LockGuard lock(ringVideoMutex_);
  std::vector<std::int64_t> out;
  for (const PacketPtr& p : ringVideo_[currentList_.load()]) out.push_back(p->arrival);
  return out;
}

std::vector<bool> Recorder::currentVideoKeys() const {
  platform::LockGuard lock(ringVideoMutex_);
  std::vector<bool> out;
  for (const PacketPtr& p : ringVideo_[currentList_.load()]) out.push_back(p->keyFrame());
  return out;
}

}  // namespace quenda
