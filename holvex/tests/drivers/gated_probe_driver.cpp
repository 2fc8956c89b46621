// A test driver that holds a device probe open: its VDetectDevice waits until the file that
// HOLVEX_TEST_PROBE_GATE names exists (at most 60 s), sets the result word to 5 and answers
// 66. Every call it logs ends with the thread it ran on ("main": the process's first thread,
// the host's; "other": any other) and "busy=N", the probes running in it at that moment, so
// a call that overlaps a probe shows as busy=1. A probe that starts while another one runs
// does not wait. Its unload is logged as "unload".
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "holvex_driver.h"
#include "holvex/tests/drivers/driver_log.h"

using testdriver::logCall;
using testdriver::Text;

namespace {

constexpr std::int32_t kProbeResult = 66;
constexpr std::int32_t kProbeWord = 5;
constexpr std::int32_t kResult = 44;
constexpr auto kGateLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(5);

std::atomic<int> probes{0};          // VDetectDevice calls inside this library now
std::atomic<bool> abandoned{false};  // set when the library goes while a probe waits

std::string threadName() {
  return gettid() == getpid() ? "main" : "other";
}

std::string busy() {
  return "busy=" + std::to_string(probes.load());
}

__attribute__((destructor)) void unloaded() {
  logCall("unload", threadName(), busy());
  // A probe still waiting here would run on in unmapped code: let it return first, so the
  // fault shows in the log rather than as a crash.
  if (probes.load() > 0) {
    abandoned.store(true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (probes.load() > 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(kPoll);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its last instructions
  }
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t VInitial(VArg, VArg, VArg, VArg) {
  logCall("VInitial", threadName(), busy());
  return kResult;
}

EXPORT int32_t VRelease() {
  logCall("VRelease", threadName(), busy());
  return kResult;
}

EXPORT int32_t VDetectDevice(VArg, VArg, VArg, VArg, VArg model, VArg word, VArg, VArg) {
  logCall("VDetectDevice", Text{model}, threadName(), busy());
  const bool first = probes.fetch_add(1) == 0;
  const char* gate = std::getenv("HOLVEX_TEST_PROBE_GATE");
  if (first && gate != nullptr) {
    const auto limit = std::chrono::steady_clock::now() + kGateLimit;
    while (!abandoned.load() && !std::filesystem::exists(gate) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(kPoll);
    }
  }
  if (word != 0) *reinterpret_cast<int32_t*>(word) = kProbeWord;
  // Abandoned, the unload holds the loader's lock that logging needs (dladdr): not logged.
  if (!abandoned.load()) logCall("VDetectDevice-end", threadName());
  probes.fetch_sub(1);
  return kProbeResult;
}

EXPORT int32_t VConnect(VArg ch, VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg,
                        VArg, VArg, VArg, VArg, VArg, VArg, VArg, VArg) {
  logCall("VConnect", ch, threadName(), busy());
  return kResult;
}

EXPORT int32_t VDisconnect(VArg ch) {
  logCall("VDisconnect", ch, threadName(), busy());
  return kResult;
}

EXPORT int32_t VGetJPEG(VArg ch, VArg, VArg) {
  logCall("VGetJPEG", ch, threadName(), busy());
  return kResult;
}
