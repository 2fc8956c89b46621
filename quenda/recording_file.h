// One recording file: an AVI file with one video stream and, optionally, one audio stream,
// written by one writer thread and closed (finalised, its frame rate measured and patched
// into the header) by that thread or another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "avi/avi_file.h"
#include "quenda/frame_format.h"

namespace quenda {

class FrameCompressor;
class GsmEncoder;

/// The H.264 parameter sets of the recorder the file belongs to.
struct ParameterSets {
  std::vector<std::uint8_t> sps;
  std::vector<std::uint8_t> pps;
};

/// Results of open().
enum OpenResult : int {
  kOpened = 1,
  kFileNotCreated = -1,
  kVideoStreamFailed = -2,
  kVideoFormatRejected = -3,
  kCompressorFailed = -4,
  kAudioStreamFailed = -5,
  kAudioFormatRejected = -6,
};

/// Offset of the first stream's rate field in the file.
constexpr std::uint64_t kVideoRateOffset = 132;
/// Frame rate a file is opened with, and the stored rate when no duration can be measured.
constexpr std::uint32_t kOpeningRate = 300000;
constexpr std::uint32_t kVideoScale = 10000;

class RecordingFile {
 public:
  struct Options {
    char sourceType = 0;
    std::string path;
    int width = 0;
    int height = 0;
    int framesPerSecond = 30;
    bool audioEnabled = false;
    std::uint32_t fourcc = 0;
    int sampleRate = 8000;
    int audioType = 0;
  };

  /// `parameterSets` answers the recorder's current SPS and PPS; `table` outlives the file.
  RecordingFile(const FrameFormatTable& table, std::function<ParameterSets()> parameterSets);
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  /// Creates the file: 1, or a negative OpenResult (kAudioFormatRejected still writes).
  int open(const Options& options);

  /// 1 written, 0 dropped while awaiting a key frame (the first, or the first after a write
  /// the disk refused), -1 no data, -2 not writable (the file is closed, a frame that cannot
  /// be converted), kWriteRefused when the disk refused the write. After a refused video
  /// write the file goes on at the next key frame, and audio waits for it too, so the file
  /// never holds sound its pictures lack.
  static constexpr int kWriteRefused = -3;
  int writeVideo(const std::uint8_t* frame, std::size_t length, bool keyFrame);
  /// 1 written, 0 write failed (or dropped while video awaits a key frame after a refused
  /// write), -1 no data.
  int writeAudio(const std::uint8_t* packet, std::size_t length);

  /// A video frame and an audio packet (either may be absent: null or empty) written with
  /// one system call: what writeVideo and writeAudio answer for each.
  struct PairResult {
    int video = -1;
    int audio = -1;
  };
  PairResult writePair(const std::uint8_t* frame, std::size_t frameLength, bool keyFrame,
                       const std::uint8_t* audio, std::size_t audioLength);

  /// The arguments of writePair for one pair of writePairs.
  struct Pair {
    const std::uint8_t* frame = nullptr;
    std::size_t frameLength = 0;
    bool keyFrame = false;
    const std::uint8_t* audio = nullptr;
    std::size_t audioLength = 0;
  };
  /// Writes `count` pairs in order, as writePair would one after the other, with one system
  /// call for many of them; `results` (count answers, or null) gets writePair's answers.
  /// Until the file holds its first video sample, pairs still go one at a time.
  void writePairs(const Pair* pairs, std::size_t count, PairResult* results = nullptr);

  /// Rewrites the open file's header in place with what was written so far: the lengths, and
  /// the rate measured as close() measures it over `recordedSeconds` (the recorded time the
  /// pipeline counted so far, 0: by the clock). A file cut off afterwards then says at most
  /// what was written since. Nothing before the first frame or after close.
  void refreshHeader(std::int64_t recordedSeconds);

  /// Finalises the file: index and lengths, then the measured rate patched into the video
  /// header; an empty file (no video sample) is deleted. `totalSeconds` is the recorded
  /// time the pipeline counted (0: measure by the clock). Waits for a write in progress.
  int close(std::int64_t totalSeconds);

  std::uint32_t videoSamples() const { return nextVideoSample_; }
  /// errno of the last write the disk refused (EFBIG: the 4 GiB limit), 0 if none.
  int lastWriteError();
  const std::string& path() const { return options_.path; }

  /// The rate stored for a measured duration: video samples x 10000 / seconds, or the
  /// opening rate when the duration is 0 (nothing to divide by).
  static std::uint32_t measuredRate(std::uint32_t videoLength, double seconds);

 private:
  enum class AudioKind { kMuLaw, kAdpcm, kPcm, kGsm };

  int openAudio();
  /// Closes and removes a file that failed to open; answers `result`.
  int abandon(int result);
  bool writeVideoSample(const std::uint8_t* data, std::size_t size, bool key);
  // The chunks pairs become, and the bytes made for them.
  struct Batch;
  /// writeVideo's answer; 1 with the frame's chunks added to `batch` (or, for a converted
  /// frame, nothing to write).
  int prepareVideo(const std::uint8_t* frame, std::size_t length, bool keyFrame, Batch& batch);
  int prepareAudio(const std::uint8_t* packet, std::size_t length, Batch& batch);
  /// Writes what `batch` holds (its pairs' answers in `results`, or none) and empties it.
  void flush(Batch& batch, PairResult* results);
  std::uint32_t computeRate(const std::vector<avi::StreamHeader>& streams,
                            std::int64_t totalSeconds, double tickSeconds) const;
  std::vector<avi::StreamHeader> streamHeaders();
  static void patchRate(const std::string& path, std::uint32_t rate);

  const FrameFormatTable& table_;
  std::function<ParameterSets()> parameterSets_;
  Options options_;

  // Guards everything below: the writer thread writes while another thread may close.
  std::mutex mutex_;
  std::unique_ptr<avi::Writer> writer_;
  int videoStream_ = -1;
  int audioStream_ = -1;
  AudioKind audioKind_ = AudioKind::kPcm;
  std::size_t gsmPieceBytes_ = 0;
  std::unique_ptr<GsmEncoder> gsm_;
  std::unique_ptr<FrameCompressor> compressor_;
  std::size_t rawFrameBytes_ = 0;  // "C": the length of one input frame
  std::uint32_t nextVideoSample_ = 0;
  bool awaitingKey_ = true;
  bool resuming_ = false;  // a video write was refused: nothing is written until a key frame
  int lastWriteError_ = 0;
  bool closed_ = false;
  std::chrono::steady_clock::time_point startTick_{};
  bool started_ = false;
  std::chrono::steady_clock::time_point endTick_{};
};

}  // namespace quenda
