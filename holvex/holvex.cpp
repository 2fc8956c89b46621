// The exported V functions: short shims that check, forward to the chosen driver and map
// the result; no exception leaves them. None of them runs while a device probe does.
#include "holvex.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "holvex/device_search.h"
#include "holvex/multiplexer.h"
#include "holvex/please_wait.h"
#include "platform/c_boundary.h"
#include "platform/message.h"

namespace {

using holvex::ChannelEntry;
using holvex::DriverEntry;
using holvex::DriverLibrary;
using holvex::Multiplexer;
using holvex::Reach;

// True for the whole of a VDetectDevice call. Its probe runs on a helper thread inside the
// drivers while the host's thread serves its event loop for the "Please Wait" window, and
// the host's timers and messages served there may call us again: every export is refused
// meanwhile, so that nothing unloads a driver under the probe or calls one from a second
// thread beside it. Refused rather than made to wait: a wait on the host's thread would
// stop the window and the host, and deadlock a probe that needs that thread.
// Set and cleared by VDetectDevice on the host's thread; read by every export on whichever
// thread calls it (a driver's probe calling back included). Atomic, no lock.
std::atomic<bool> probing{false};

// Runs `body`, unless a probe runs (see `probing`). A refused call, or one whose body threw
// (reported on the debug channel), answers `failed`.
template <class Body>
auto guarded(const char* name, decltype(std::declval<Body>()()) failed, Body&& body) {
  // A refusal during a probe answers `failed` without calling `body`. Otherwise cBoundary runs
  // `body` and reports an escaping exception under `name`, again answering `failed`.
  if (probing.load()) return failed;
  return platform::cBoundary("Holvex", name, failed, std::forward<Body>(body));
}

// Same as `guarded` for bodies with no result; a refused call simply returns.
template <class Body>
void guardedVoid(const char* name, Body&& body) {
  if (probing.load()) return;
  platform::cBoundary("Holvex", name, std::forward<Body>(body));
}

// Result of one forwarding step. `reach` tells whether the driver was called (kDone) or why not;
// `value` is the driver's result, or 0 when it was not called.
struct Forwarded {
  Reach reach = Reach::kRefused;
  std::int32_t value = 0;
};

// Calls the channel's driver entry `entry` as Fn with the channel and `args`.
template <class Fn, class... Args>
Forwarded forwardChannel(ChannelEntry entry, VArg channel, Args... args) {
  Reach reach = Reach::kRefused;
  // When channelEntry finds no entry it answers null and writes the cause into `reach`.
  // VDisconnect and VBeginRecord read that cause to pick their reaction.
  void* address = Multiplexer::instance().channelEntry(channel, entry, reach);
  if (address == nullptr) return {reach, 0};
  // The entry is called through the Fn type with the channel as its first argument and `args`
  // after it, unchanged.
  return {Reach::kDone, reinterpret_cast<Fn>(address)(channel, args...)};
}

// Calls driver-wide entry `entry` of `library` (may be null) with `args`.
template <class Fn, class... Args>
Forwarded forwardDriver(DriverLibrary* library, DriverEntry entry, Args... args) {
  // A null library (no driver for the model or index) is kRefused. A driver lacking the entry is
  // kMissing, which VGetPTZStatus alone turns into -1.
  if (library == nullptr) return {Reach::kRefused, 0};
  const Fn fn = library->entryAs<Fn>(entry);
  if (fn == nullptr) return {Reach::kMissing, 0};
  return {Reach::kDone, fn(args...)};
}

// Shorthand for the multiplexer singleton used by every export.
Multiplexer& mux() {
  return Multiplexer::instance();
}

// Every driver in table order (a fresh loop variable per walk).
template <class Fn, class... Args>
void forEachDriver(DriverEntry entry, Args... args) {
  // Drivers are visited in table order. A driver without the entry is skipped, and nothing is
  // returned from the calls.
  for (int i = 0; i < mux().driverCount(); ++i) {
    if (const Fn fn = mux().driverEntry<Fn>(i, entry)) fn(args...);
  }
}

}  // namespace

extern "C" {

// A refusal during a probe answers 0, the same as a configuration error.
int32_t VInitial(VArg window, VArg a2, VArg a3, VArg a4) {
  return guarded("VInitial", 0, [&] { return mux().initial(window, a2, a3, a4); });
}

void VRelease(void) {
  guardedVoid("VRelease", [] { mux().release(); });
}

void VDisconnectAll(void) {
  guardedVoid("VDisconnectAll", [] {
    // Before VInitial or after VRelease there are no drivers, so nothing happens.
    if (!mux().initialised()) return;
    // What the drivers posted before they are told to disconnect is handled first.
    if (QCoreApplication::instance() != nullptr) {
      // Only with a Qt application object present: pending sends and queued events are served
      // first, so messages the drivers posted are handled before the drivers disconnect.
      platform::serveSends();
      QCoreApplication::processEvents();
    }
    forEachDriver<VDisconnectAllFn>(DriverEntry::kVDisconnectAll);
    // Channels are unbound only after every driver has disconnected.
    mux().unbindAll();
  });
}

void VSetHWnd(VArg window) {
  guardedVoid("VSetHWnd", [&] { forEachDriver<VSetHWndFn>(DriverEntry::kVSetHWnd, window); });
}

int32_t VConnect(VArg channel, VArg a2, VArg model, VArg a4, VArg a5, VArg a6, VArg a7, VArg a8,
                 VArg a9, VArg a10, VArg a11, VArg a12, VArg a13, VArg a14, VArg a15, VArg a16,
                 VArg notifyWindow, VArg a18, VArg a19) {
  return guarded("VConnect", 0, [&]() -> int32_t {
    const auto* modelText = reinterpret_cast<const char*>(model);
    // A missing initialisation, an invalid channel, or a null or empty model answers 0 without
    // binding or posting anything.
    if (!mux().initialised() || !Multiplexer::validChannel(channel) || modelText == nullptr ||
        *modelText == '\0') {
      return 0;
    }
    const int chosen = mux().typeIndex(modelText, -1);
    const int ch = static_cast<int>(channel);
    if (mux().driver(chosen) == nullptr) {
      // Binds the channel to -1, replacing any earlier binding, before the host is told the type
      // is unknown.
      mux().bind(ch, -1);
      platform::postMessage(static_cast<platform::Handle>(notifyWindow), WM_VNOTYPE,
                            static_cast<platform::WParam>(channel), 0);
      return 0;
    }
    // The binding must come first, because forwardChannel finds the driver through the channel's
    // binding.
    mux().bind(ch, chosen);
    // The driver receives the host's 19 arguments plus a 20th argument of 0.
    return forwardChannel<VConnectFn>(ChannelEntry::kVConnect, channel, a2, model, a4, a5, a6, a7,
                                      a8, a9, a10, a11, a12, a13, a14, a15, a16, notifyWindow, a18,
                                      a19, VArg{0})
        .value;
  });
}

void VDisconnect(VArg channel) {
  guardedVoid("VDisconnect", [&] {
    const Forwarded done = forwardChannel<VDisconnectFn>(ChannelEntry::kVDisconnect, channel);
    // A driver without VDisconnect keeps its channel, like every call it cannot serve.
    if (done.reach == Reach::kDone || done.reach == Reach::kUnbound) {
      mux().unbind(static_cast<int>(channel));
    }
  });
}

// This channel shim and the ones like it answer the driver's value, or 0 for any refusal (no
// binding, missing entry, or a running probe).
int32_t VGetJPEG(VArg channel, VArg a2, VArg a3) {
  return guarded("VGetJPEG", 0, [&] {
    return forwardChannel<VGetJPEGFn>(ChannelEntry::kVGetJPEG, channel, a2, a3).value;
  });
}

int32_t VGetBMP(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6, VArg a7) {
  return guarded("VGetBMP", 0, [&] {
    return forwardChannel<VGetBMPFn>(ChannelEntry::kVGetBMP, channel, a2, a3, a4, a5, a6, a7).value;
  });
}

int32_t VGetBMPRGB(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6) {
  return guarded("VGetBMPRGB", 0, [&] {
    return forwardChannel<VGetBMPRGBFn>(ChannelEntry::kVGetBMPRGB, channel, a2, a3, a4, a5, a6)
        .value;
  });
}

int32_t VBeginDecode(VArg channel, VArg a2) {
  return guarded("VBeginDecode", 0, [&] {
    return forwardChannel<VBeginDecodeFn>(ChannelEntry::kVBeginDecode, channel, a2).value;
  });
}

void VEndDecode(VArg channel, VArg a2) {
  guardedVoid("VEndDecode",
              [&] { forwardChannel<VEndDecodeFn>(ChannelEntry::kVEndDecode, channel, a2); });
}

void VSync(VArg channel) {
  guardedVoid("VSync", [&] { forwardChannel<VSyncFn>(ChannelEntry::kVSync, channel); });
}

// VRead is the same function as VSync under a second name.
void VRead(VArg channel) __attribute__((alias("VSync")));

void VSetDisplayHWnd(VArg channel, VArg window) {
  guardedVoid("VSetDisplayHWnd", [&] {
    forwardChannel<VSetDisplayHWndFn>(ChannelEntry::kVSetDisplayHWnd, channel, window);
  });
}

void VSetAudioVolume(VArg channel, VArg volume) {
  guardedVoid("VSetAudioVolume", [&] {
    forwardChannel<VSetAudioVolumeFn>(ChannelEntry::kVSetAudioVolume, channel, volume);
  });
}

int32_t VBeginRecord(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6) {
  return guarded("VBeginRecord", 0, [&] {
    const Forwarded done =
        forwardChannel<VBeginRecordFn>(ChannelEntry::kVBeginRecord, channel, a2, a3, a4, a5, a6);
    // Only a channel without a binding answers -1. A missing entry or a refusal during a probe
    // still answers 0.
    return done.reach == Reach::kUnbound ? -1 : done.value;
  });
}

void VEndRecord(VArg channel) {
  guardedVoid("VEndRecord",
              [&] { forwardChannel<VEndRecordFn>(ChannelEntry::kVEndRecord, channel); });
}

int32_t VMoveCamera(VArg channel, VArg a2, VArg a3, VArg a4) {
  return guarded("VMoveCamera", 0, [&] {
    return forwardChannel<VMoveCameraFn>(ChannelEntry::kVMoveCamera, channel, a2, a3, a4).value;
  });
}

void VGetResolution(VArg channel, VArg a2, VArg a3) {
  guardedVoid("VGetResolution", [&] {
    forwardChannel<VGetResolutionFn>(ChannelEntry::kVGetResolution, channel, a2, a3);
  });
}

int32_t VGetSnapShot(VArg channel, VArg a2, VArg a3) {
  return guarded("VGetSnapShot", 0, [&] {
    return forwardChannel<VGetSnapShotFn>(ChannelEntry::kVGetSnapShot, channel, a2, a3).value;
  });
}

void VSaveSnapShot(VArg channel, VArg a2) {
  guardedVoid("VSaveSnapShot",
              [&] { forwardChannel<VSaveSnapShotFn>(ChannelEntry::kVSaveSnapShot, channel, a2); });
}

void VSetRecord(VArg channel, VArg a2) {
  guardedVoid("VSetRecord",
              [&] { forwardChannel<VSetRecordFn>(ChannelEntry::kVSetRecord, channel, a2); });
}

void VBeginTalk(VArg channel) {
  guardedVoid("VBeginTalk",
              [&] { forwardChannel<VBeginTalkFn>(ChannelEntry::kVBeginTalk, channel); });
}

void VEndTalk(VArg channel) {
  guardedVoid("VEndTalk", [&] { forwardChannel<VEndTalkFn>(ChannelEntry::kVEndTalk, channel); });
}

int32_t VCheckTalk(VArg channel) {
  return guarded("VCheckTalk", 0, [&] {
    return forwardChannel<VCheckTalkFn>(ChannelEntry::kVCheckTalk, channel).value;
  });
}

void VSetDo(VArg channel, VArg a2, VArg a3) {
  guardedVoid("VSetDo", [&] { forwardChannel<VSetDoFn>(ChannelEntry::kVSetDo, channel, a2, a3); });
}

void VSendPTZCommand(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5) {
  guardedVoid("VSendPTZCommand", [&] {
    forwardChannel<VSendPTZCommandFn>(ChannelEntry::kVSendPTZCommand, channel, a2, a3, a4, a5);
  });
}

int32_t VGetDeviceInfo(VArg channel, VArg a2, VArg a3, VArg a4) {
  return guarded("VGetDeviceInfo", 0, [&] {
    return forwardChannel<VGetDeviceInfoFn>(ChannelEntry::kVGetDeviceInfo, channel, a2, a3, a4)
        .value;
  });
}

void VSetStream(VArg channel, VArg a2) {
  guardedVoid("VSetStream",
              [&] { forwardChannel<VSetStreamFn>(ChannelEntry::kVSetStream, channel, a2); });
}

int32_t VBeginDIOByIP(VArg model, VArg a2, VArg a3, VArg a4, VArg a5) {
  return guarded("VBeginDIOByIP", 0, [&] {
    int index = 0;
    // modelDriver also reports the chosen driver's index through `index`.
    DriverLibrary* library = mux().modelDriver(model, &index);
    // The DIO choice changes only when the model has a driver, so an unknown model keeps the
    // earlier choice. forwardDriver then refuses the null library and the call answers 0.
    if (library != nullptr) mux().dioDriver() = index;
    return forwardDriver<VBeginDIOByIPFn>(library, DriverEntry::kVBeginDIOByIP, model, a2, a3, a4,
                                          a5)
        .value;
  });
}

void VSetDoByIP(VArg a1, VArg a2) {
  guardedVoid("VSetDoByIP", [&] {
    // Uses the driver remembered by VBeginDIOByIP, not one derived from a model.
    forwardDriver<VSetDoByIPFn>(mux().driver(mux().dioDriver()), DriverEntry::kVSetDoByIP, a1, a2);
  });
}

int32_t VGetDiByIP(VArg a1, VArg a2) {
  return guarded("VGetDiByIP", 0, [&] {
    return forwardDriver<VGetDiByIPFn>(mux().driver(mux().dioDriver()), DriverEntry::kVGetDiByIP,
                                       a1, a2)
        .value;
  });
}

void VEndDIOByIP(void) {
  guardedVoid("VEndDIOByIP", [] {
    forwardDriver<VEndDIOByIPFn>(mux().driver(mux().dioDriver()), DriverEntry::kVEndDIOByIP);
  });
}

int32_t VGetDeviceInfoByModel(VArg model, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6, VArg a7) {
  return guarded("VGetDeviceInfoByModel", 0, [&] {
    return forwardDriver<VGetDeviceInfoByModelFn>(mux().modelDriver(model),
                                                  DriverEntry::kVGetDeviceInfoByModel, model, a2,
                                                  a3, a4, a5, a6, a7)
        .value;
  });
}

int32_t VInitSysInfo(VArg model, VArg a2, VArg a3, VArg a4, VArg a5) {
  return guarded("VInitSysInfo", 0, [&] {
    int index = 0;
    DriverLibrary* library = mux().modelDriver(model, &index);
    if (library != nullptr) mux().sysInfoDriver() = index;
    // The driver's VInitSysInfo receives a sixth argument of 0.
    return forwardDriver<VInitSysInfoFn>(library, DriverEntry::kVInitSysInfo, model, a2, a3, a4, a5,
                                         VArg{0})
        .value;
  });
}

// The system-information calls below reach the driver index remembered by VInitSysInfo.
void VReleaseSysInfo(void) {
  guardedVoid("VReleaseSysInfo", [] {
    forwardDriver<VReleaseSysInfoFn>(mux().driver(mux().sysInfoDriver()),
                                     DriverEntry::kVReleaseSysInfo);
  });
}

int32_t VGetSysInfo(VArg a1, VArg a2, VArg a3) {
  return guarded("VGetSysInfo", 0, [&] {
    return forwardDriver<VGetSysInfoFn>(mux().driver(mux().sysInfoDriver()),
                                        DriverEntry::kVGetSysInfo, a1, a2, a3)
        .value;
  });
}

int32_t VSetSysInfo(VArg a1, VArg a2, VArg a3) {
  return guarded("VSetSysInfo", 0, [&] {
    return forwardDriver<VSetSysInfoFn>(mux().driver(mux().sysInfoDriver()),
                                        DriverEntry::kVSetSysInfo, a1, a2, a3)
        .value;
  });
}

int32_t VUpdateSysInfo(void) {
  return guarded("VUpdateSysInfo", 0, [] {
    return forwardDriver<VUpdateSysInfoFn>(mux().driver(mux().sysInfoDriver()),
                                           DriverEntry::kVUpdateSysInfo)
        .value;
  });
}

int32_t VUpgradeFirmware(VArg a1, VArg a2) {
  return guarded("VUpgradeFirmware", 0, [&] {
    return forwardDriver<VUpgradeFirmwareFn>(mux().driver(mux().sysInfoDriver()),
                                             DriverEntry::kVUpgradeFirmware, a1, a2)
        .value;
  });
}

int32_t VGetPTZStatus(VArg model, VArg a2, VArg a3, VArg a4, VArg a5) {
  return guarded("VGetPTZStatus", 0, [&] {
    const Forwarded done = forwardDriver<VGetPTZStatusFn>(
        mux().modelDriver(model), DriverEntry::kVGetPTZStatus, model, a2, a3, a4, a5);
    // Only kMissing maps to -1. An unknown model (kRefused) answers 0.
    return done.reach == Reach::kMissing ? -1 : done.value;
  });
}

int32_t VGetStreamStatus(VArg model, VArg a2, VArg a3, VArg a4, VArg a5) {
  return guarded("VGetStreamStatus", 0, [&] {
    return forwardDriver<VGetStreamStatusFn>(mux().modelDriver(model),
                                             DriverEntry::kVGetStreamStatus, model, a2, a3, a4, a5)
        .value;
  });
}

int32_t VGetStreamStatusNoID(VArg model, VArg a2, VArg a3, VArg a4) {
  return guarded("VGetStreamStatusNoID", 0, [&] {
    return forwardDriver<VGetStreamStatusNoIDFn>(
               mux().modelDriver(model), DriverEntry::kVGetStreamStatusNoID, model, a2, a3, a4)
        .value;
  });
}

// The device-search exports delegate to the DeviceSearch singleton and take the same probe refusal
// as every other export.
void VDBegin(PlatformHandle notifyWindow) {
  guardedVoid("VDBegin", [&] { holvex::DeviceSearch::instance().begin(notifyWindow); });
}

// The argument is ignored.
void VDGo(VArg /*unused*/) {
  guardedVoid("VDGo", [] { holvex::DeviceSearch::instance().go(); });
}

int32_t VDGet(VArg index, VArg textA, VArg lengthA, VArg textB, VArg lengthB, VArg textC,
              VArg lengthC, VArg valueD, VArg valueE) {
  return guarded("VDGet", 0, [&] {
    return holvex::DeviceSearch::instance().get(index, textA, lengthA, textB, lengthB, textC,
                                                lengthC, valueD, valueE);
  });
}

void VDEnd(void) {
  guardedVoid("VDEnd", [] { holvex::DeviceSearch::instance().end(); });
}

int32_t VDetectDevice(VArg a1, VArg a2, VArg a3, VArg a4, VArg model, VArg resultWord, VArg a7,
                      VArg byModel, PlatformHandle parent, VArg text, VArg fontFlag) {
  // The exchange sets and tests `probing` in one atomic step, so of two callers that both passed
  // the load in `guarded`, only one probes.
  return guarded("VDetectDevice", 0, [&]() -> int32_t {
    // From here until the probe has returned every export is refused, this one included.
    if (probing.exchange(true)) return 0;
    struct EndOfProbe {
      ~EndOfProbe() { probing.store(false); }
    } endOfProbe;
    // Entry points are looked up here, on the host's thread: the probe may run on a helper.
    std::vector<VDetectDeviceFn> probes;
    // byModel != 0 looks up only the model's driver; otherwise the entry of every driver is looked
    // up.
    if (byModel != 0) {
      DriverLibrary* library = mux().modelDriver(model);
      // A model without a driver answers 0 without showing any window.
      if (library == nullptr) return 0;
      // The entry may be null; `probe` checks for that before calling.
      probes.push_back(library->entryAs<VDetectDeviceFn>(DriverEntry::kVDetectDevice));
    } else {
      // One slot per driver in table order, holding null where a driver lacks the entry.
      for (int i = 0; i < mux().driverCount(); ++i) {
        probes.push_back(mux().driverEntry<VDetectDeviceFn>(i, DriverEntry::kVDetectDevice));
      }
    }
    // `probe` uses only the looked-up entries and the captured arguments, never the multiplexer,
    // because it may run on a helper thread.
    auto probe = [&]() -> int32_t {
      if (byModel != 0) {
        return probes.front() != nullptr ? probes.front()(a1, a2, a3, a4, model, resultWord, a7, 0)
                                         : 0;
      }
      auto* word = reinterpret_cast<int32_t*>(resultWord);
      // The result word is reset to its entry value before each driver. With 0 on entry, if driver
      // 0 leaves 0 and driver 1 writes 3, the loop stops, the word holds 3, and the call answers
      // 0.
      const int32_t onEntry = word != nullptr ? *word : 0;
      for (const VDetectDeviceFn fn : probes) {
        if (word != nullptr) *word = onEntry;
        if (fn != nullptr) fn(a1, a2, a3, a4, model, resultWord, a7, 0);
        if (word != nullptr && *word != 0) break;
      }
      return 0;
    };
    // Shows the "Please Wait" window around `probe` and answers what runWithPleaseWait returns.
    return holvex::runWithPleaseWait(parent, reinterpret_cast<const char*>(text), fontFlag != 0,
                                     probe);
  });
}

}  // extern "C"
