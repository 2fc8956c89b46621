// One connected demo camera: the thread that makes its pictures and sound and pushes them
// into its Quenda slot, and the last picture for snapshots.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "test_picture.h"
#include "quenda/frame_compressor.h"

namespace holvex::demo {

using ClockSource = std::int64_t (*)();

/// The simulated clock every camera follows (seconds since 1970), or null for real time.
void setClockSource(ClockSource source);
ClockSource clockSource();

struct CameraSettings {
  std::uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  int framesPerSecond = 0;
  int keySeconds = 0;
  bool audio = false;
};

class DemoCamera {
 public:
  /// Starts the camera of `channel`, pushing into Quenda slot `channel` (created by the
  /// caller). Nothing when the encoder cannot be opened.
  static std::unique_ptr<DemoCamera> start(int channel, const CameraSettings& settings);
  /// Stops and joins the thread.
  ~DemoCamera();
  DemoCamera(const DemoCamera&) = delete;
  DemoCamera& operator=(const DemoCamera&) = delete;

  const CameraSettings& settings() const { return settings_; }
  /// The fourcc a recording of this camera is stored under (the encoder's own tag).
  std::uint32_t storedFourcc() const { return storedFourcc_; }
  /// The last picture as a BMP file image; nothing before the first picture.
  std::optional<std::vector<std::uint8_t>> snapshot() const;
  std::uint32_t framesMade() const { return framesMade_.load(); }
  std::int64_t lastFrameMs() const { return lastFrameMs_.load(); }

 private:
  DemoCamera(int channel, const CameraSettings& settings,
             std::unique_ptr<quenda::FrameCompressor> encoder);
  void run();
  // Takes the current clock as the origin of the frame times.
  void rebase();
  // True when the frame `offsetMs` after the origin is due; otherwise waits a little (at most
  // until it is due) and answers false, so the caller checks the stop flag and the clock.
  bool frameDue(std::int64_t offsetMs);
  void makeFrame(std::uint64_t index, std::int64_t frameMs, std::int64_t nextFrameMs);
  void pushVideo(const quenda::FrameCompressor::Packet& packet, bool scheduledKey);

  const std::uint32_t slot_;
  const int cameraNumber_;
  const CameraSettings settings_;
  const std::uint32_t storedFourcc_;

  // Touched by the camera thread only (after start).
  std::unique_ptr<quenda::FrameCompressor> encoder_;
  RawPicture picture_;
  std::vector<std::uint8_t> audio_;  // made but not yet pushed: less than one block
  std::vector<std::uint8_t> sps_;
  std::vector<std::uint8_t> pps_;
  ClockSource basedOn_ = nullptr;
  std::int64_t originMs_ = 0;
  std::chrono::steady_clock::time_point steadyOrigin_;

  // Read by any thread.
  std::atomic<std::uint32_t> framesMade_{0};
  std::atomic<std::int64_t> lastFrameMs_{0};

  mutable std::mutex pictureMutex_;
  std::vector<std::uint8_t> lastPicture_;  // guarded by pictureMutex_; bottom-up BGR rows

  // Set once to end the thread; the condition wakes a thread waiting for its next frame.
  std::atomic<bool> stop_{false};
  std::mutex stopMutex_;
  std::condition_variable stopCondition_;

  std::thread thread_;  // last: started when everything above exists
};

}  // namespace holvex::demo
