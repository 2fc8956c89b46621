// The media graph: one recording file opened for playback. It decodes on its own worker
// thread, presents pictures against its own clock at a rate, pauses, stops, seeks exactly
// by frame or media time, reports its state, position and length, queues completion events
// for its view, plays the sound, and hands over the current picture. No widgets here: the
// pictures go to a FrameSink (a Qt surface draws them), the sound to an AudioOutput.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/message.h"

namespace media {

/// Graph states, as a state query reports them.
enum class GraphState { kStopped = 0, kPaused = 1, kRunning = 2 };

/// Time formats of positions and durations: frame numbers, or media time in 100 ns units.
enum class TimeFormat { kFrame, kMediaTime };

/// Result codes (32-bit, HRESULT-like: negative is a failure).
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kStillTransitioning = 0x00040237;  // a state query within its limit
constexpr std::int32_t kFailFileNotFound = static_cast<std::int32_t>(0x80070002);
constexpr std::int32_t kFailCannotRender = static_cast<std::int32_t>(0x80040218);
constexpr std::int32_t kFailUnsupported = static_cast<std::int32_t>(0x80040265);
constexpr std::int32_t kFailInvalidArgument = static_cast<std::int32_t>(0x80070057);

/// Graph events.
constexpr std::int32_t kEventComplete = 1;  // the file played to its end

/// A source of "now" for presentation; tests step it by hand.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
  /// The steady clock of the system.
  static const WallClock& system();
};

/// One picture, converted for its surface: 32-bit 0xffRRGGBB pixels, `width` x `height`.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::int64_t frameNumber = 0;  // 0-based, in display order
  std::vector<std::uint32_t> pixels;
};

/// Where a graph delivers its pictures: a one-slot mailbox a surface reads on its own thread.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  /// The size pictures are scaled to; read by the worker thread (thread-safe).
  virtual void targetSize(int& width, int& height) const = 0;
  /// The newest picture, from the worker thread; replaces one not yet drawn.
  virtual void present(std::shared_ptr<const VideoFrame> frame) = 0;
};

/// The trace routine of the engine; discards by default.
using TraceFn = std::function<void(const std::string& text)>;

class MediaGraph {
 public:
  /// Opens `path` and prepares decoding of its video (and sound). Nothing on failure, with
  /// `*result` the failing code and the step's trace text passed to `trace`. A caller that
  /// positions the graph at frame `positionAt` first (-1: the last frame) says so: when that
  /// frame is a key frame's first picture, the opening decodes it instead of the file's
  /// first picture, and the positioning shows it at once.
  static std::unique_ptr<MediaGraph> build(const std::string& path, std::int32_t* result,
                                           const TraceFn& trace = {},
                                           const WallClock& clock = WallClock::system(),
                                           std::optional<std::int64_t> positionAt = std::nullopt);
  virtual ~MediaGraph() = default;

  // --- control ---
  virtual std::int32_t run() = 0;
  /// Runs as if run() had been called `behind` ago, and keeps to the wall clock from then on:
  /// the pictures due meanwhile are late, and a cue still under way does not start the clock
  /// again at its picture. A file that follows another on the same clock starts where that
  /// one ended; channels started together stay together.
  virtual std::int32_t runBehind(std::chrono::nanoseconds behind) = 0;
  /// How long ago the running clock passed the end of the file; zero before, or not running.
  virtual std::chrono::nanoseconds overrun() const = 0;
  virtual std::int32_t pause() = 0;
  virtual std::int32_t stop() = 0;
  /// Pauses and shows the current picture, then reports stopped (cues the graph).
  virtual std::int32_t stopWhenReady() = 0;
  /// The state; kStillTransitioning when a change has not completed within `limit`
  /// (a negative limit waits without limit).
  virtual std::int32_t state(std::chrono::milliseconds limit, GraphState* state) = 0;

  // --- seeking ---
  virtual std::int32_t setTimeFormat(TimeFormat format) = 0;
  virtual TimeFormat timeFormat() const = 0;
  /// Absolute seek of the current position; the stop position is kept. Frame N shows
  /// frame N exactly.
  virtual std::int32_t setCurrentPosition(std::int64_t position) = 0;
  virtual std::int32_t currentPosition(std::int64_t* position) const = 0;
  /// The length: the number of video samples of the file (its chunks, counted from idx1 or,
  /// in a file cut off while written, from movi), whatever the headers say. Positions run
  /// from 0 to this count; frame N is the N-th sample in display order, and a sample that
  /// holds no picture (H.264 parameter sets alone) shows the next picture. Media time is
  /// frame x 10^7 x scale / rate of the video stream header.
  virtual std::int32_t duration(std::int64_t* length) const = 0;
  virtual std::int32_t setRate(double rate) = 0;
  virtual double rate() const = 0;

  // --- events ---
  /// Posts `message` (wParam 0, lParam `instance`) to `target` whenever an event is queued.
  virtual void setNotifyTarget(platform::Handle target, platform::Msg message,
                               platform::LParam instance) = 0;
  /// Takes the next event without waiting; false when none is queued.
  virtual bool nextEvent(std::int32_t* code, std::intptr_t* param1, std::intptr_t* param2) = 0;

  // --- video and sound ---
  /// Null: no drawing. A new sink receives the current picture at once; once this returns,
  /// the previous sink is no longer used.
  virtual void setSink(FrameSink* sink) = 0;
  virtual int sourceWidth() const = 0;
  virtual int sourceHeight() const = 0;
  /// True when the file has a sound stream that decodes; it is heard at rate 1 only (muted
  /// at other rates) through AudioOutput::createDefault().
  virtual bool hasAudio() const = 0;
  /// Keeps copies of the pictures decoded for exact seeks and paused steps, from the group's
  /// key frame on, so that steps back within the group need no decoding. On by default; a
  /// view that never steps turns it off, and the copies and their memory go.
  virtual void setStepCache(bool keep) = 0;

  /// The current picture as a packed bitmap: a 40-byte BITMAPINFOHEADER followed by 24-bit
  /// rows bottom-up padded to 4 bytes, in one block from `::operator new(size)` (the caller
  /// frees it with the global operator delete). Null when there is none. After a seek it is
  /// the picture of the seek's position: the call waits for it, two seconds at most.
  virtual void* currentImage(std::size_t* size) = 0;
};

}  // namespace media
