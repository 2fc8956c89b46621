// The recorder behind one slot: it receives every video frame and audio packet of one
// camera, keeps a rolling pre-record window while nothing is recorded, and feeds up to five
// recording files at once, each written by its own writer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"
#include "quenda/packet.h"
#include "quenda/recording_file.h"
#include "quenda/wake_flag.h"

namespace quenda {

/// The current second (seconds since 1970 UTC) as packets arrive: the C run-time's time(),
/// or the source a simulation set.
std::int64_t arrivalNow();
using TimeSource = std::int64_t (*)();
void setTimeSource(TimeSource source);

class Recorder {
 public:
  static constexpr int kLists = 5;
  static constexpr int kWriters = 5;
  static constexpr int kNone = -1;
  /// How often the trimming is ticked: the key-frame buffer's trim period, and how long a
  /// packet may wait in a writer's list before the writer is woken for it.
  static constexpr std::chrono::milliseconds kTickPeriod{300};

  Recorder(int slot, const FrameFormatTable& table);
  ~Recorder();  // destroy: workers stopped, open files finalised
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void setSps(const std::uint8_t* data, std::size_t length);
  void setPps(const std::uint8_t* data, std::size_t length);
  ParameterSets parameterSets() const;

  void addFrame(const std::uint8_t* data, std::size_t length, bool keyFrame);
  void addAudio(const std::uint8_t* data, std::size_t length);
  void setInterval(int seconds) { windowSeconds_.store(seconds); }
  /// One tick of the trimming, on the TrimTicker's thread.
  void trimTick(std::chrono::steady_clock::time_point now);

  /// Begins a file; `path` is the caller's buffer of at least `pathCapacity` bytes.
  /// Answers 1 or a negative OpenResult.
  int beginRecord(char sourceType, char* path, std::size_t pathCapacity, bool preRecord,
                  std::uint32_t fourcc, int width, int height, bool audioEnabled, int sampleRate,
                  int audioType);
  void setRecord(bool on);
  void stopRecord();

  /// Counts for tests and figures.
  struct Gauge {
    std::size_t largestList = 0;      // video records of the fullest ring list
    std::size_t largestFreeList = 0;  // the same among the lists no writer drains
    int attachedLists = 0;            // ring lists a writer drains
    int liveWriters = 0;              // writer threads not yet ended
    std::size_t keyBuffer = 0;        // video records of the key-frame buffer
  };
  Gauge gauge() const;
  /// Tests only: while set, starting a writer thread fails as when the system has no thread
  /// to give.
  void refuseWriterStarts(bool refuse) { refuseWriterStarts_.store(refuse); }
  std::size_t queuedVideo(int list) const;
  std::size_t keyBufferVideo() const;
  int currentList() const { return currentList_.load(); }
  /// Arrival seconds of the current list's video packets, oldest first.
  std::vector<std::int64_t> currentVideoArrivals() const;
  std::vector<bool> currentVideoKeys() const;

 private:
  struct Writer {
    std::unique_ptr<RecordingFile> file;
    std::atomic<bool> active{false};
    std::atomic<int> listIndex{0};
    std::int64_t firstSecond = 0;  // touched by the writer's thread only (and before it starts)
    std::int64_t lastSecond = 0;
    std::int64_t totalSeconds = 0;
    // The header of the open file is rewritten from these (the writer's thread only).
    std::chrono::steady_clock::time_point lastRefresh{};
    bool writtenSinceRefresh = false;
    // The packets of one batch, kept between batches for their room (the writer's thread only).
    std::vector<PacketPtr> videoBatch;
    std::vector<PacketPtr> audioBatch;
    std::vector<RecordingFile::Pair> pairBatch;
    std::vector<RecordingFile::PairResult> pairResults;
    // Where the file starts, chosen by its begin before the thread starts: with `prefeed`,
    // at the key-frame buffer's record `prefeedFrom` (the buffer keeps it until the pre-feed
    // is done), else at the front of its list.
    bool prefeed = false;
    std::uint64_t prefeedFrom = 0;
    // Frames a failing write lost (the writer's thread only): counted while `losing`, from
    // the first failed write until a frame is written again, and reported.
    std::uint64_t lostFrames = 0;
    bool losing = false;
    std::chrono::steady_clock::time_point lastLossReport{};
    std::thread thread;
    std::atomic<bool> run{false};
    std::atomic<bool> ended{true};
    // Raised while packets wait in the writer's list (by the trimmer's tick, or by the packet
    // that makes a backlog) and whenever its state changes; the writer's thread sleeps on it
    // while it has nothing to write.
    WakeFlag wake;
  };

  void startTrimmers();
  void stopTrimmers();
  void trimKeyFrames();
  void trimPreRecord(std::int64_t window);
  void wakeWriter(int w);
  void wakeWriters();
  void wakeWritersWithPackets();
  void waitForWork(Writer& writer);
  void writerLoop(int w);
  void prefeed(Writer& writer, int list);
  /// Lets the key-frame buffer trim what writer `w` was to pre-feed.
  void releaseKeyHold(int w);
  /// Where a new file of writer `w` starts: its list (the current one) is attached to the
  /// writer and, when the file starts in the key-frame buffer, that record is held there,
  /// in one step, so no trimmer moves the start once chosen. Answers the arrival second of
  /// the file's first frame (0 while no frame has arrived).
  std::int64_t attachStart(int w, bool preRecord);
  /// Undoes attachStart for a file that does not begin after all.
  void detachUnstarted(int w);
  /// Notes what writing a frame that arrived at `arrival` answered (RecordingFile's answer):
  /// the time the file's frames cover, frames lost to refused writes, and their reports on
  /// the debug channel.
  void noteFrame(Writer& writer, std::int64_t arrival, int written);
  void drainOnce(Writer& writer, int list);
  /// Writes video[i] and audio[i] together, in order (either list may be the shorter).
  void writePairs(Writer& writer, const std::vector<PacketPtr>& video,
                  const std::vector<PacketPtr>& audio);
  /// Writes what two lists taken off the ring hold, and empties them.
  void writeLists(Writer& writer, PacketList& video, PacketList& audio);
  /// Rewrites the file's header when something was written and a refresh is due (at once
  /// with `force`), so a file cut off by a crash says what it holds.
  void refreshHeader(Writer& writer, bool force);
  /// Lets the writer's list go once it is no longer current (while `ending`, also when it
  /// is) and moves the writer on to the list that followed it; false while it stays.
  bool detach(Writer& writer, int& list, bool ending);
  void finishWriter(Writer& writer);
  void waitForWriter(int w);
  void startWriter(int w);
  void switchList();

  PacketPtr makePacket(const std::uint8_t* data, std::size_t length, std::uint32_t lengthWord);
  static void trimAudioBefore(PacketList& audio, std::int64_t t0);

  const int slot_;
  const FrameFormatTable& table_;
  // First, so that it goes last: every packet is handed back to it before.
  PacketPool pool_;
  std::atomic<int> windowSeconds_{0};

  // Guarded by paramMutex_.
  mutable platform::Mutex paramMutex_;
  ParameterSets params_ GUARDED_BY(paramMutex_);

  // The ring: five list pairs. ringVideoMutex_ guards every ring video list and
  // nextVideoSequence_; ringAudioMutex_ every ring audio list and nextAudioSequence_. The
  // list switch takes the video lock before the audio lock; nothing else holds two.
  mutable platform::Mutex ringVideoMutex_;
  mutable platform::Mutex ringAudioMutex_ ACQUIRED_AFTER(ringVideoMutex_);
  PacketList ringVideo_[kLists] GUARDED_BY(ringVideoMutex_);
  PacketList ringAudio_[kLists] GUARDED_BY(ringAudioMutex_);
  std::uint64_t nextVideoSequence_ GUARDED_BY(ringVideoMutex_) = 0;
  std::uint64_t nextAudioSequence_ GUARDED_BY(ringAudioMutex_) = 0;
  std::atomic<int> currentList_{0};
  // The list that became current when each list stopped being it: the order a writer
  // follows its lists in, since a switch passes over lists a writer still drains. Written
  // by the switch under both ring locks, read under both.
  int successor_[kLists] GUARDED_BY(ringVideoMutex_) GUARDED_BY(ringAudioMutex_) = {1, 2, 3, 4, 0};
  // Where each list stopped receiving: the next video and audio sequence numbers when the
  // switch made another list current. Written by the switch, read by a writer's pre-feed,
  // both under both ring locks.
  struct SequencePair {
    std::uint64_t video = 0;
    std::uint64_t audio = 0;
  };
  SequencePair listEnd_[kLists] GUARDED_BY(ringVideoMutex_) GUARDED_BY(ringAudioMutex_);

  // The key-frame buffer, each list under its own lock.
  mutable platform::Mutex keyVideoMutex_ ACQUIRED_AFTER(ringVideoMutex_);
  mutable platform::Mutex keyAudioMutex_ ACQUIRED_AFTER(keyVideoMutex_);
  PacketList keyVideo_ GUARDED_BY(keyVideoMutex_);
  PacketList keyAudio_ GUARDED_BY(keyAudioMutex_);
  // The key-frame buffer record each writer is about to pre-feed from (kNoHold: none): the
  // trimming keeps it and everything after it.
  static constexpr std::uint64_t kNoHold = UINT64_MAX;
  std::uint64_t keyHoldFrom_[kWriters] GUARDED_BY(keyVideoMutex_) = {kNoHold, kNoHold, kNoHold,
                                                                     kNoHold, kNoHold};

  // The writer draining each list. Set by beginRecord and setRecord (the caller's thread)
  // under ringVideoMutex_ (and cleared there by a begin whose writer cannot start); cleared
  // by the writer itself under both ring locks; the switch reads it under both.
  std::atomic<int> attachedWriter_[kLists];
  Writer writers_[kWriters];
  std::atomic<int> currentWriter_{0};
  std::atomic<bool> audioOn_{false};
  std::atomic<std::uint32_t> fourcc_{0};
  std::atomic<bool> refuseWriterStarts_{false};  // tests only; read by beginRecord

  // The trimming (the key-frame buffer's and the pre-record window's), ticked by the process's
  // TrimTicker from the first frame on; `trimmerMutex_` guards its start and stop.
  platform::Mutex trimmerMutex_;
  bool trimmersStop_ GUARDED_BY(trimmerMutex_) = false;
  std::atomic<bool> trimmersRunning_{false};
  // Set by startTrimmers before the ticker sees the recorder, then the ticker's thread only.
  std::int64_t trimWindow_ = 0;
  std::chrono::steady_clock::time_point nextKeyTrim_{};
  std::chrono::steady_clock::time_point nextPreTrim_{};
};

}  // namespace quenda
