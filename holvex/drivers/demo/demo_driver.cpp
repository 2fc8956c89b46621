// The demo camera driver's exports: short shims over the channel table of demo cameras.
#include "demo_driver.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "demo_camera.h"
#include "holvex_driver.h"
#include "platform/debug.h"
#include "quenda.h"

namespace holvex::demo {
namespace {

// Channel numbers are used directly as Quenda slot numbers, so the table has one camera per slot,
// and every channel argument must lie in 0..kChannels-1.
constexpr int kChannels = QND_SLOT_COUNT;
constexpr std::uint32_t kFourccH264 = 0x34363248;
constexpr std::uint32_t kFourccMpg4 = 0x3447504D;
constexpr std::uint32_t kFourccMjpg = 0x47504A4D;
// Used only when connect gets zero for both width and height.
constexpr int kDefaultWidth = 352;
constexpr int kDefaultHeight = 288;
// Sides outside these limits, or odd sides, are refused by connect: 352x288 passes, 353x288 does
// not.
constexpr int kMinSidePixels = 16;
constexpr int kMaxSidePixels = 2048;
constexpr int kDefaultFramesPerSecond = 10;
constexpr int kMaxFramesPerSecond = 30;  // Quenda stores higher rates as a fixed 100000
// A camera's group of pictures is framesPerSecond * keySeconds frames; with the defaults 10 * 2,
// every 20th frame is scheduled as a key frame.
constexpr int kDefaultKeySeconds = 2;
constexpr int kMaxKeySeconds = 60;
constexpr int kAudioSampleRate = kToneSampleRate;
// VDBegin returns this as the search id, and VDGo posts it with each found device.
constexpr int32_t kSearchDriverId = 0;

// One fixed search result; VDGet copies its three texts and stores its two numbers.
struct SearchDevice {
  const char* name;
  const char* address;
  const char* model;
  int32_t port;
  int32_t inputs;
};
// VDGo announces one device per entry, with the entry's index as the message parameter, so VDGet
// accepts indexes 0 and 1 only.
constexpr std::array<SearchDevice, 2> kSearchDevices = {{
    {"Demo camera 1", "192.0.2.11", "DEMO", 80, 1},
    {"Demo camera 2", "192.0.2.12", "DEMO", 80, 1},
}};

// The driver's state. Control calls (connect, record, disconnect, search) hold mutex_ while
// they run; the camera threads never take it, so joining one under it cannot deadlock.
class Driver {
 public:
  ~Driver() {
    // An unloaded library must not leave threads running its code. Quenda may already be gone
    // at this point, so its slots are left to the host (VDisconnect, VRelease).
    std::lock_guard lock(mutex_);
    // Resetting each camera stops and joins its thread; unlike disconnect(), no QND_Close follows.
    for (auto& camera : cameras_) camera.reset();
  }

  std::mutex mutex_;
  std::array<std::unique_ptr<DemoCamera>, kChannels> cameras_;  // guarded by mutex_
  PlatformHandle searchWindow_ = 0;                               // guarded by mutex_

  // Null when the channel is out of range or not connected; callers hold mutex_, since cameras_ is
  // guarded by it.
  DemoCamera* camera(VArg channel) {
    if (channel < 0 || channel >= kChannels) return nullptr;
    return cameras_[static_cast<std::size_t>(channel)].get();
  }

  // The caller checks the range and holds mutex_. The camera is reset first, which joins its
  // thread, so nothing is pushed into the slot once QND_Close has run. False for an empty channel.
  bool disconnect(int channel) {
    std::unique_ptr<DemoCamera>& slot = cameras_[static_cast<std::size_t>(channel)];
    if (!slot) return false;
    slot.reset();
    QND_Close(static_cast<uint32_t>(channel));
    return true;
  }
};

// A function-local static: built on the first export that needs it, with initialisation that the
// language makes thread-safe.
Driver& driver() {
  static Driver instance;
  return instance;
}

// The model's suffix: after its last '-', or the whole string.
bool isDemoModel(VArg model) {
  // The model arrives as an integer holding a C string pointer. "XYZ-demo" matches through its
  // suffix, ignoring case; "DEMO" matches as a whole; "DEMO-2" does not.
  const char* text = reinterpret_cast<const char*>(model);
  if (text == nullptr) return false;
  const char* dash = std::strrchr(text, '-');
  return strcasecmp(dash ? dash + 1 : text, "DEMO") == 0;
}

template <typename T>
void store(VArg pointer, T value) {
  // A zero pointer is skipped, so a host may leave out any output it does not want.
  if (pointer != 0) *reinterpret_cast<T*>(pointer) = value;
}

// Copies `text` into a buffer of *length bytes (VD_TEXT_SIZE when length is null), cut to fit
// with its terminating zero; *length receives the copied text's length.
void copyText(const char* text, VArg buffer, VArg length) {
  if (buffer == 0) return;
  int32_t* capacity = reinterpret_cast<int32_t*>(length);
  // With *length 8, "Demo camera 1" is cut to the 7 bytes "Demo ca" plus the zero, and *length
  // becomes 7.
  const int32_t room = capacity ? *capacity : VD_TEXT_SIZE;
  // No room, not even for the zero: nothing is written and *length is left as it was.
  if (room <= 0) return;
  const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(room - 1));
  std::memcpy(reinterpret_cast<char*>(buffer), text, n);
  reinterpret_cast<char*>(buffer)[n] = '\0';
  if (capacity) *capacity = static_cast<int32_t>(n);
}

// Runs an export's body; no exception leaves the library, and none goes unreported.
template <typename Body>
int32_t guarded(const char* name, int32_t refused, Body body) {
  // Every failure is logged and turned into `refused`: -1 for VDBegin, 0 for the other exports.
  try {
    return body();
  } catch (const std::exception& e) {
    platform::debugPrintf("HolvexDemo: %s failed: %s\n", name, e.what());
  } catch (...) {
    platform::debugPrintf("HolvexDemo: %s failed\n", name);
  }
  return refused;
}

int32_t connect(VArg channel, VArg model, VArg fourcc, VArg width, VArg height, VArg fps,
                VArg keySeconds, VArg audio) {
  // Zero for fourcc, size, rate or key interval selects that setting's default; any other value
  // must be in range or the connect is refused before any slot is touched.
  if (channel < 0 || channel >= kChannels || !isDemoModel(model)) return 0;
  CameraSettings settings;
  settings.fourcc = fourcc == 0 ? kFourccH264 : static_cast<uint32_t>(fourcc);
  if (settings.fourcc != kFourccH264 && settings.fourcc != kFourccMpg4 &&
      settings.fourcc != kFourccMjpg) {
    return 0;
  }
  // Only both sides zero selects the default size; a single zero side fails the range check.
  const bool defaultSize = width == 0 && height == 0;
  if (!defaultSize && (width < kMinSidePixels || width > kMaxSidePixels || height < kMinSidePixels ||
                       height > kMaxSidePixels || width % 2 != 0 || height % 2 != 0)) {
    return 0;
  }
  settings.width = defaultSize ? kDefaultWidth : static_cast<int>(width);
  settings.height = defaultSize ? kDefaultHeight : static_cast<int>(height);
  if (fps < 0 || fps > kMaxFramesPerSecond) return 0;
  settings.framesPerSecond = fps == 0 ? kDefaultFramesPerSecond : static_cast<int>(fps);
  if (keySeconds < 0 || keySeconds > kMaxKeySeconds) return 0;
  settings.keySeconds = keySeconds == 0 ? kDefaultKeySeconds : static_cast<int>(keySeconds);
  settings.audio = audio != 0;

  Driver& d = driver();
  std::lock_guard lock(d.mutex_);
  // A channel that is already connected is refused without changing its camera or slot.
  if (d.camera(channel)) return 0;
  const auto slot = static_cast<uint32_t>(channel);
  if (QND_Create(slot) != 1) return 0;
  // The default pre-record interval is set before the camera thread starts pushing into the slot.
  QND_SetInterval(slot, DEMO_DEFAULT_PRERECORD_SECONDS);
  std::unique_ptr<DemoCamera> camera = DemoCamera::start(static_cast<int>(channel), settings);
  if (!camera) {
    // The slot is closed again, so a failed connect leaves neither a camera nor an open slot.
    QND_Close(slot);
    return 0;
  }
  // Only from here does camera() find the channel.
  d.cameras_[static_cast<std::size_t>(channel)] = std::move(camera);
  return 1;
}

int32_t beginRecord(VArg channel, VArg path, VArg preRecord, VArg preRecordSeconds) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex_);
  DemoCamera* camera = d.camera(channel);
  if (!camera) return 0;
  // A connected channel with a null path gets Quenda's file error rather than 0.
  if (path == 0) return QND_ERR_FILE;
  const auto slot = static_cast<uint32_t>(channel);
  // Zero or a negative value keeps the interval already set, from connect or an earlier recording.
  if (preRecordSeconds > 0) QND_SetInterval(slot, static_cast<int32_t>(preRecordSeconds));
  const CameraSettings& s = camera->settings();
  // The recording is tagged with the encoder's own fourcc, not the requested one, and sound is
  // declared as PCM at the tone's sample rate.
  return QND_BeginRecord(slot, DEMO_SOURCE_TYPE, reinterpret_cast<char*>(path),
                         preRecord != 0 ? 1 : 0, camera->storedFourcc(), s.width, s.height,
                         s.audio ? 1 : 0,
                         kAudioSampleRate, QND_AUDIO_PCM);
}

// Runs `action` on a connected channel's slot: 1, or 0 when the channel is not connected.
template <typename Action>
int32_t onSlot(VArg channel, Action action) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex_);
  if (!d.camera(channel)) return 0;
  // The action runs under mutex_, so it cannot overlap a disconnect that closes the same slot.
  action(static_cast<uint32_t>(channel));
  return 1;
}

std::optional<std::vector<uint8_t>> snapshotOf(VArg channel) {
  Driver& d = driver();
  std::lock_guard lock(d.mutex_);
  DemoCamera* camera = d.camera(channel);
  if (!camera) return std::nullopt;
  // The image is returned by value, so callers write the file or copy the buffer after the
  // driver's lock is released.
  return camera->snapshot();
}

int32_t saveSnapshot(VArg channel, VArg path) {
  if (path == 0) return 0;
  const std::optional<std::vector<uint8_t>> image = snapshotOf(channel);
  if (!image) return 0;
  std::FILE* file = std::fopen(reinterpret_cast<const char*>(path), "wb");
  if (!file) return 0;
  // 1 only when every byte was written and the close succeeded.
  const bool written = std::fwrite(image->data(), 1, image->size(), file) == image->size();
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 1 : 0;
}

int32_t getSnapshot(VArg channel, VArg buffer, VArg size) {
  int32_t* capacity = reinterpret_cast<int32_t*>(size);
  if (!capacity) return 0;
  const std::optional<std::vector<uint8_t>> image = snapshotOf(channel);
  if (!image) return 0;
  const auto needed = static_cast<int32_t>(image->size());
  const bool fits = buffer != 0 && *capacity >= needed;
  *capacity = needed;
  if (!fits) return 0;
  std::memcpy(reinterpret_cast<void*>(buffer), image->data(), image->size());
  return 1;
}

int32_t disconnectAll() {
  Driver& d = driver();
  std::lock_guard lock(d.mutex_);
  // The lock is held across all channels; each connected camera is joined and its slot closed, and
  // the result is 1 even when nothing was connected.
  for (int channel = 0; channel < kChannels; ++channel) d.disconnect(channel);
  return 1;
}

}  // namespace
}  // namespace holvex::demo

using holvex::demo::driver;
using holvex::demo::guarded;

extern "C" {

DEMO_EXPORT void DemoSetClock(DemoClock now) {
  // Cameras and Quenda get the same source, so frame times and Quenda's times follow one clock.
  // Each camera notices the change on its next loop and takes a new origin; null returns to real
  // time.
  holvex::demo::setClockSource(now);
  QND_SetTimeSource(now);
}

// ---- Driver-wide entry points ----

DEMO_EXPORT int32_t VInitial(VArg, VArg, VArg, VArg) { return 1; }

DEMO_EXPORT int32_t VRelease(void) {
  // Only stops cameras and closes their slots; the driver object itself stays.
  return guarded("VRelease", 0, [] { return holvex::demo::disconnectAll(); });
}

DEMO_EXPORT int32_t VDisconnectAll(void) {
  return guarded("VDisconnectAll", 0, [] { return holvex::demo::disconnectAll(); });
}

// Calls the demo accepts without doing anything answer 1; unsupported calls answer 0.
DEMO_EXPORT int32_t VSetHWnd(VArg) { return 1; }
DEMO_EXPORT int32_t VInitSysInfo(VArg, VArg, VArg, VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VReleaseSysInfo(void) { return 0; }
DEMO_EXPORT int32_t VGetSysInfo(VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VSetSysInfo(VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VUpdateSysInfo(void) { return 0; }
DEMO_EXPORT int32_t VUpgradeFirmware(VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VGetDeviceInfoByModel(VArg, VArg, VArg, VArg, VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VBeginDIOByIP(VArg, VArg, VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VSetDoByIP(VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VGetDiByIP(VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VEndDIOByIP(void) { return 0; }
DEMO_EXPORT int32_t VGetPTZStatus(VArg, VArg, VArg, VArg, VArg) { return 0; }
// Stream status is reported as good for any arguments.
DEMO_EXPORT int32_t VGetStreamStatus(VArg, VArg, VArg, VArg, VArg) { return 1; }
DEMO_EXPORT int32_t VGetStreamStatusNoID(VArg, VArg, VArg, VArg) { return 1; }

// ---- Device search ----

DEMO_EXPORT int32_t VDBegin(VArg hiddenWindow) {
  return guarded("VDBegin", -1, [&] {
    std::lock_guard lock(driver().mutex_);
    // The window is kept until VDEnd; a later VDBegin replaces it.
    driver().searchWindow_ = static_cast<PlatformHandle>(hiddenWindow);
    return holvex::demo::kSearchDriverId;
  });
}

// The window is read under the lock and posted to after it is released. Without VDBegin, or after
// VDEnd, the call returns 0 and posts nothing.
DEMO_EXPORT int32_t VDGo(VArg) {
  return guarded("VDGo", 0, [] {
    PlatformHandle window = 0;
    {
      std::lock_guard lock(driver().mutex_);
      window = driver().searchWindow_;
    }
    if (window == 0) return 0;
    for (std::size_t i = 0; i < holvex::demo::kSearchDevices.size(); ++i) {
      // One WM_VDFOUND per device with its index, then WM_VDDONE to end the search.
      PlatformPostMessage(window, WM_VDFOUND, i, holvex::demo::kSearchDriverId);
    }
    PlatformPostMessage(window, WM_VDDONE, 0, 0);
    return 1;
  });
}

DEMO_EXPORT int32_t VDGet(VArg device, VArg textA, VArg lengthA, VArg textB, VArg lengthB,
                          VArg textC, VArg lengthC, VArg valueD, VArg valueE) {
  return guarded("VDGet", 0, [&] {
    using holvex::demo::copyText;
    // Negative or too-large indexes return 0 and leave every output untouched.
    if (device < 0 || static_cast<std::size_t>(device) >= holvex::demo::kSearchDevices.size()) {
      return 0;
    }
    const holvex::demo::SearchDevice& found =
        holvex::demo::kSearchDevices[static_cast<std::size_t>(device)];
    // Texts A, B and C receive name, address and model; D and E receive port and input count.
    copyText(found.name, textA, lengthA);
    copyText(found.address, textB, lengthB);
    copyText(found.model, textC, lengthC);
    holvex::demo::store<int32_t>(valueD, found.port);
    holvex::demo::store<int32_t>(valueE, found.inputs);
    return 1;
  });
}

DEMO_EXPORT int32_t VDEnd(void) {
  return guarded("VDEnd", 0, [] {
    std::lock_guard lock(driver().mutex_);
    driver().searchWindow_ = 0;
    return 1;
  });
}

DEMO_EXPORT int32_t VDetectDevice(VArg, VArg, VArg, VArg, VArg model, VArg result, VArg, VArg) {
  // Only the model is examined; the demo claims any device whose model suffix is DEMO.
  if (!holvex::demo::isDemoModel(model)) return 0;
  holvex::demo::store<int32_t>(result, 1);
  return 1;
}

// ---- Channel entry points ----

DEMO_EXPORT int32_t VConnect(VArg channel, VArg, VArg model, VArg fourcc, VArg width, VArg height,
                             VArg fps, VArg keySeconds, VArg audio, VArg, VArg, VArg, VArg, VArg,
                             VArg, VArg, VArg, VArg, VArg, VArg) {
  return guarded("VConnect", 0, [&] {
    // Only these arguments carry meaning for the demo; the rest of VConnect's arguments are
    // ignored.
    return holvex::demo::connect(channel, model, fourcc, width, height, fps, keySeconds, audio);
  });
}

DEMO_EXPORT int32_t VDisconnect(VArg channel) {
  return guarded("VDisconnect", 0, [&] {
    // The range is checked here because disconnect() indexes cameras_ without checking.
    if (channel < 0 || channel >= holvex::demo::kChannels) return 0;
    std::lock_guard lock(driver().mutex_);
    return driver().disconnect(static_cast<int>(channel)) ? 1 : 0;
  });
}

DEMO_EXPORT int32_t VBeginRecord(VArg channel, VArg path, VArg preRecord, VArg preRecordSeconds,
                                 VArg, VArg) {
  return guarded("VBeginRecord", 0, [&] {
    return holvex::demo::beginRecord(channel, path, preRecord, preRecordSeconds);
  });
}

DEMO_EXPORT int32_t VSetRecord(VArg channel, VArg on) {
  return guarded("VSetRecord", 0, [&] {
    // Any nonzero `on` switches recording on.
    return holvex::demo::onSlot(channel,
                                [&](uint32_t slot) { QND_SetRecord(slot, on != 0 ? 1 : 0); });
  });
}

DEMO_EXPORT int32_t VEndRecord(VArg channel) {
  return guarded("VEndRecord", 0, [&] {
    return holvex::demo::onSlot(channel, [](uint32_t slot) { QND_StopRecord(slot); });
  });
}

DEMO_EXPORT int32_t VSaveSnapShot(VArg channel, VArg path) {
  return guarded("VSaveSnapShot", 0, [&] { return holvex::demo::saveSnapshot(channel, path); });
}

DEMO_EXPORT int32_t VGetSnapShot(VArg channel, VArg buffer, VArg size) {
  return guarded("VGetSnapShot", 0,
                 [&] { return holvex::demo::getSnapshot(channel, buffer, size); });
}

DEMO_EXPORT int32_t VGetResolution(VArg channel, VArg width, VArg height) {
  return guarded("VGetResolution", 0, [&] {
    std::lock_guard lock(driver().mutex_);
    const holvex::demo::DemoCamera* camera = driver().camera(channel);
    if (!camera) return 0;
    holvex::demo::store<int32_t>(width, camera->settings().width);
    holvex::demo::store<int32_t>(height, camera->settings().height);
    return 1;
  });
}

DEMO_EXPORT int32_t VGetDeviceInfo(VArg channel, VArg frames, VArg lastFrameMs, VArg) {
  return guarded("VGetDeviceInfo", 0, [&] {
    std::lock_guard lock(driver().mutex_);
    const holvex::demo::DemoCamera* camera = driver().camera(channel);
    if (!camera) return 0;
    holvex::demo::store<uint32_t>(frames, camera->framesMade());
    // Both values come from atomics read separately, so a frame can be finished between the two
    // reads.
    holvex::demo::store<int64_t>(lastFrameMs, camera->lastFrameMs());
    return 1;
  });
}

// Picture, decoding, camera movement and talk calls are not supported or are accepted as no-ops.
DEMO_EXPORT int32_t VGetJPEG(VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VGetBMP(VArg, VArg, VArg, VArg, VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VGetBMPRGB(VArg, VArg, VArg, VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VBeginDecode(VArg, VArg) { return 1; }
DEMO_EXPORT int32_t VEndDecode(VArg, VArg) { return 1; }
DEMO_EXPORT int32_t VSync(VArg) { return 1; }
DEMO_EXPORT int32_t VSetDisplayHWnd(VArg, VArg) { return 1; }
DEMO_EXPORT int32_t VSetAudioVolume(VArg, VArg) { return 1; }
DEMO_EXPORT int32_t VMoveCamera(VArg, VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VBeginTalk(VArg) { return 0; }
DEMO_EXPORT int32_t VEndTalk(VArg) { return 0; }
DEMO_EXPORT int32_t VCheckTalk(VArg) { return 0; }
DEMO_EXPORT int32_t VSetDo(VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VSendPTZCommand(VArg, VArg, VArg, VArg, VArg) { return 0; }
DEMO_EXPORT int32_t VSetStream(VArg, VArg) { return 1; }

}  // extern "C"
