// A test driver that exports every V function, logs each call with all its arguments and
// answers kResult. Copied under several file names, it makes a table of distinct drivers.
// VDetectDevice: HOLVEX_TEST_DETECT_SETS names the driver file that sets the result word to
// 9; HOLVEX_TEST_DETECT_GATE names a file the probe waits for (at most 60 s).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "holvex_driver.h"
#include "holvex/tests/drivers/driver_log.h"

using testdriver::logCall;
using testdriver::Text;

namespace {
// Every export answers 77 except VDBegin (-1) and VDGet (0). The tests compare against the same
// number as kDriverResult, so an answer of 77 proves the call reached a driver, while 0 or -1
// means Holvex answered by itself.
constexpr std::int32_t kResult = 77;
// Only the copy whose file name equals HOLVEX_TEST_DETECT_SETS writes this word. When several
// copies are probed, the word shows which one ran last with the pointer.
constexpr std::int32_t kDetectedWord = 9;
// Bounds the gate wait: a test that never creates the gate file slows the probe by 60 s instead of
// hanging the run.
constexpr auto kGateLimit = std::chrono::seconds(60);
}  // namespace

// C linkage and default visibility keep each export under its plain, unmangled name in the
// library's dynamic symbol table, even in a build that hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Logs the four arguments in order. With several copies loaded, the order of these lines is the
// order in which Holvex initialises the table.
EXPORT int32_t VInitial(VArg w, VArg a2, VArg a3, VArg a4) {
  logCall("VInitial", w, a2, a3, a4);
  return kResult;
}
EXPORT int32_t VRelease() {
  logCall("VRelease");
  return kResult;
}
EXPORT int32_t VDisconnectAll() {
  logCall("VDisconnectAll");
  return kResult;
}
EXPORT int32_t VSetHWnd(VArg w) {
  logCall("VSetHWnd", w);
  return kResult;
}
// The host-side VInitSysInfo takes five arguments. A test expects this log line to end in 0, which
// shows the sixth value that reaches the driver.
EXPORT int32_t VInitSysInfo(VArg m, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6) {
  logCall("VInitSysInfo", Text{m}, a2, a3, a4, a5, a6);
  return kResult;
}
EXPORT int32_t VReleaseSysInfo() {
  logCall("VReleaseSysInfo");
  return kResult;
}
EXPORT int32_t VGetSysInfo(VArg a1, VArg a2, VArg a3) {
  logCall("VGetSysInfo", a1, a2, a3);
  return kResult;
}
EXPORT int32_t VSetSysInfo(VArg a1, VArg a2, VArg a3) {
  logCall("VSetSysInfo", a1, a2, a3);
  return kResult;
}
EXPORT int32_t VUpdateSysInfo() {
  logCall("VUpdateSysInfo");
  return kResult;
}
EXPORT int32_t VUpgradeFirmware(VArg a1, VArg a2) {
  logCall("VUpgradeFirmware", a1, a2);
  return kResult;
}
// Text{m} logs the model by its characters in quotes, or as "(null)" when the pointer is 0. The
// other values are logged as plain numbers.
EXPORT int32_t VGetDeviceInfoByModel(VArg m, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6, VArg a7) {
  logCall("VGetDeviceInfoByModel", Text{m}, a2, a3, a4, a5, a6, a7);
  return kResult;
}
EXPORT int32_t VBeginDIOByIP(VArg m, VArg a2, VArg a3, VArg a4, VArg a5) {
  logCall("VBeginDIOByIP", Text{m}, a2, a3, a4, a5);
  return kResult;
}
EXPORT int32_t VSetDoByIP(VArg a1, VArg a2) {
  logCall("VSetDoByIP", a1, a2);
  return kResult;
}
EXPORT int32_t VGetDiByIP(VArg a1, VArg a2) {
  logCall("VGetDiByIP", a1, a2);
  return kResult;
}
EXPORT int32_t VEndDIOByIP() {
  logCall("VEndDIOByIP");
  return kResult;
}
EXPORT int32_t VGetPTZStatus(VArg m, VArg a2, VArg a3, VArg a4, VArg a5) {
  logCall("VGetPTZStatus", Text{m}, a2, a3, a4, a5);
  return kResult;
}
EXPORT int32_t VGetStreamStatus(VArg m, VArg a2, VArg a3, VArg a4, VArg a5) {
  logCall("VGetStreamStatus", Text{m}, a2, a3, a4, a5);
  return kResult;
}
EXPORT int32_t VGetStreamStatusNoID(VArg m, VArg a2, VArg a3, VArg a4) {
  logCall("VGetStreamStatusNoID", Text{m}, a2, a3, a4);
  return kResult;
}

// Not a searching driver.
EXPORT int32_t VDBegin(VArg hidden) {
  logCall("VDBegin", hidden);
  // With this answer the copies take part in no device search, whatever Holvex does with a search.
  return -1;
}
EXPORT int32_t VDGo(VArg ms) {
  logCall("VDGo", ms);
  return kResult;
}
// Refuses every device by answering 0, the same answer the finder driver gives for a device out of
// range.
EXPORT int32_t VDGet(VArg d, VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg) {
  logCall("VDGet", d);
  return 0;
}
EXPORT int32_t VDEnd() {
  logCall("VDEnd");
  return kResult;
}

// The eight values are logged before any waiting, so a test can see a held probe as started while
// the gate still holds it.
EXPORT int32_t VDetectDevice(VArg a1, VArg a2, VArg a3, VArg a4, VArg m, VArg word, VArg a7,
                             VArg zero) {
  logCall("VDetectDevice", a1, a2, a3, a4, Text{m}, word, a7, zero);
  // When the variable is set, the probe polls every 10 ms until the gate file exists or 60 s pass.
  // This lets a test keep a probe open while it makes other calls.
  if (const char* gate = std::getenv("HOLVEX_TEST_DETECT_GATE")) {
    const auto limit = std::chrono::steady_clock::now() + kGateLimit;
    while (!std::filesystem::exists(gate) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // driverName() reads this copy's own file name through dladdr, so identical copies under
  // different names can behave differently. A null word pointer is never written.
  const char* sets = std::getenv("HOLVEX_TEST_DETECT_SETS");
  if (sets != nullptr && testdriver::driverName() == sets && word != 0) {
    *reinterpret_cast<int32_t*>(word) = kDetectedWord;
  }
  // The answer is the same whether or not the word was set.
  return kResult;
}

// The host passes nineteen arguments. The twentieth is logged too, and a test expects it to be 0.
EXPORT int32_t VConnect(VArg ch, VArg a2, VArg m, VArg a4, VArg a5, VArg a6, VArg a7, VArg a8,
                        VArg a9, VArg a10, VArg a11, VArg a12, VArg a13, VArg a14, VArg a15,
                        VArg a16, VArg a17, VArg a18, VArg a19, VArg a20) {
  logCall("VConnect", ch, a2, Text{m}, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16,
          a17, a18, a19, a20);
  return kResult;
}
EXPORT int32_t VDisconnect(VArg ch) {
  logCall("VDisconnect", ch);
  return kResult;
}
EXPORT int32_t VGetJPEG(VArg ch, VArg a2, VArg a3) {
  logCall("VGetJPEG", ch, a2, a3);
  return kResult;
}
EXPORT int32_t VGetBMP(VArg ch, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6, VArg a7) {
  logCall("VGetBMP", ch, a2, a3, a4, a5, a6, a7);
  return kResult;
}
EXPORT int32_t VGetBMPRGB(VArg ch, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6) {
  logCall("VGetBMPRGB", ch, a2, a3, a4, a5, a6);
  return kResult;
}
EXPORT int32_t VBeginDecode(VArg ch, VArg a2) {
  logCall("VBeginDecode", ch, a2);
  return kResult;
}
EXPORT int32_t VEndDecode(VArg ch, VArg a2) {
  logCall("VEndDecode", ch, a2);
  return kResult;
}
EXPORT int32_t VSync(VArg ch) {
  logCall("VSync", ch);
  return kResult;
}
EXPORT int32_t VSetDisplayHWnd(VArg ch, VArg w) {
  logCall("VSetDisplayHWnd", ch, w);
  return kResult;
}
EXPORT int32_t VSetAudioVolume(VArg ch, VArg v) {
  logCall("VSetAudioVolume", ch, v);
  return kResult;
}
// Holvex answers -1 for a channel with no binding and 0 for a channel out of range without calling
// this export. A log line here therefore means the channel was bound to this copy.
EXPORT int32_t VBeginRecord(VArg ch, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6) {
  logCall("VBeginRecord", ch, a2, a3, a4, a5, a6);
  return kResult;
}
EXPORT int32_t VEndRecord(VArg ch) {
  logCall("VEndRecord", ch);
  return kResult;
}
EXPORT int32_t VMoveCamera(VArg ch, VArg a2, VArg a3, VArg a4) {
  logCall("VMoveCamera", ch, a2, a3, a4);
  return kResult;
}
EXPORT int32_t VGetResolution(VArg ch, VArg a2, VArg a3) {
  logCall("VGetResolution", ch, a2, a3);
  return kResult;
}
EXPORT int32_t VGetSnapShot(VArg ch, VArg a2, VArg a3) {
  logCall("VGetSnapShot", ch, a2, a3);
  return kResult;
}
EXPORT int32_t VSaveSnapShot(VArg ch, VArg a2) {
  logCall("VSaveSnapShot", ch, a2);
  return kResult;
}
EXPORT int32_t VSetRecord(VArg ch, VArg a2) {
  logCall("VSetRecord", ch, a2);
  return kResult;
}
EXPORT int32_t VBeginTalk(VArg ch) {
  logCall("VBeginTalk", ch);
  return kResult;
}
EXPORT int32_t VEndTalk(VArg ch) {
  logCall("VEndTalk", ch);
  return kResult;
}
EXPORT int32_t VCheckTalk(VArg ch) {
  logCall("VCheckTalk", ch);
  return kResult;
}
EXPORT int32_t VSetDo(VArg ch, VArg a2, VArg a3) {
  logCall("VSetDo", ch, a2, a3);
  return kResult;
}
EXPORT int32_t VSendPTZCommand(VArg ch, VArg a2, VArg a3, VArg a4, VArg a5) {
  logCall("VSendPTZCommand", ch, a2, a3, a4, a5);
  return kResult;
}
EXPORT int32_t VGetDeviceInfo(VArg ch, VArg a2, VArg a3, VArg a4) {
  logCall("VGetDeviceInfo", ch, a2, a3, a4);
  return kResult;
}
EXPORT int32_t VSetStream(VArg ch, VArg a2) {
  logCall("VSetStream", ch, a2);
  return kResult;
}
