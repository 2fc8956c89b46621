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
#include "quenda/file_naming.h"

namespace quenda {
namespace {

// A writer is woken by the trimmer's tick while its list holds packets, or at once by the
// packet that makes its list this long: the driver's thread makes the system call of a
// wake-up only for bursts, and a steady stream is written in small batches.
constexpr std::size_t kWakeBacklog = 16;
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
  // The caller's path ends within its buffer; one that does not is refused, never read past.
  const std::size_t given = path == nullptr ? 0 : ::strnlen(path, pathCapacity);
  if (given == 0 || given == pathCapacity) return kFileNotCreated;
  const std::string requested(path, given);
  auto file = std::make_unique<RecordingFile>(table_, [this] { return parameterSets(); });
  fourcc_.store(fourcc);

  if (!preRecord) switchList();
  const std::int64_t t0 = attachStart(w, preRecord);
  // Named after the file's first frame; a name taken by another recording moves on by a
  // second (the caller's buffer says which), and no recording is removed for it. A begin
  // that finds no name leaves the buffer as it was.
  std::string chosen = requested;
  if (t0 != 0) {
    std::optional<std::string> claimed = claimRecordingPath(requested, t0, slot_, pathCapacity);
    if (!claimed) {
      detachUnstarted(w);
      return kFileNotCreated;
    }
    chosen = std::move(*claimed);
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
  }

  RecordingFile::Options options;
  options.sourceType = sourceType;
  options.path = chosen;
  options.width = width;
  options.height = height;
  options.framesPerSecond = 30;
  options.audioEnabled = audioEnabled;
  options.fourcc = fourcc;
  options.sampleRate = sampleRate;
  options.audioType = audioType;
  const int opened = file->open(options);
  if (opened <= 0) {
    detachUnstarted(w);
    return opened;
  }
  writer.file = std::move(file);
  writer.active.store(true);
  writer.firstSecond = writer.lastSecond = writer.totalSeconds = 0;
  writer.lostFrames = 0;
  writer.losing = false;
  writer.lastRefresh = std::chrono::steady_clock::now();
  writer.writtenSinceRefresh = false;
  writer.run.store(true);
  writer.ended.store(false);
  try {
    startWriter(w);
  } catch (const std::system_error&) {
    // No thread to write the file: undo the attachment and the key-frame buffer's hold, and
    // remove the file (it holds nothing yet).
    writer.run.store(false);
    writer.active.store(false);
    detachUnstarted(w);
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
