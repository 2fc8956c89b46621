// The network device search: the hidden "Control" target the drivers report to, the table
// of detected devices, the worker that starts the drivers' searches and the completion timer.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "holvex.h"

class QObject;

namespace holvex {

/// One detected device as the drivers fill it through VDGet's pointers.
struct DetectedDevice {
  char textA[VD_TEXT_SIZE];
  std::int32_t lengthA;
  char textB[VD_TEXT_SIZE];
  std::int32_t lengthB;
  char textC[VD_TEXT_SIZE];
  std::int32_t lengthC;
  std::int32_t valueD;
  std::int32_t valueE;
};
static_assert(sizeof(DetectedDevice) == 320, "part of the driver contract");

/// The devices one search collected.
struct DeviceTable {
  int found = 0;
  std::array<DetectedDevice, HOLVEX_DEVICE_CAPACITY> devices{};
};

/// The period after which a search that some driver never ended is completed.
constexpr unsigned kSearchTimeoutMs = 30000;
/// What each driver's VDGo is given as its search time.
constexpr VArg kDriverSearchMs = 5000;
/// The pause after each driver's VDGo.
constexpr int kDriverPauseMs = 200;

/// The search service. Called from the host's thread; the device table lives inside the
/// hidden target and is touched on that target's thread only.
class DeviceSearch {
 public:
  static DeviceSearch& instance();

  void begin(PlatformHandle notify);
  void go();
  std::int32_t get(VArg index, VArg textA, VArg lengthA, VArg textB, VArg lengthB, VArg textC,
                   VArg lengthC, VArg valueD, VArg valueE);
  void end();
  /// Ends the worker and removes the hidden target without calling the drivers (VRelease).
  void shutdown();

 private:
  void stopWorker();
  void destroyControl(bool keepDevices);

  // Touched by the host's thread only.
  QObject* control_ = nullptr;  // the hidden target; lives on the thread that made it
  PlatformHandle handle_ = 0;
  // The devices of the last ended search; read by VDGet while no search runs.
  std::unique_ptr<DeviceTable> kept_;

  std::thread worker_;
  // Shared with the worker.
  std::atomic<bool> workerDone_{true};
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stop_ = false;  // guarded by stopMutex_
};

/// Copies one device to the caller's buffers (texts cut to VD_TEXT_SIZE - 1 bytes and
/// terminated; null pointers skipped).
void copyDevice(const DetectedDevice& device, VArg textA, VArg lengthA, VArg textB, VArg lengthB,
                VArg textC, VArg lengthC, VArg valueD, VArg valueE);

}  // namespace holvex
