// A test driver that searches: VDBegin answers FINDER_ID; VDGo posts WM_VDFOUND for
// FINDER_DEVICES devices (HOLVEX_TEST_FINDER_COUNT overrides), one more that VDGet refuses,
// and WM_VDDONE unless built with FINDER_ENDLESS. Device 1's text B is 150 bytes, written
// without a terminator as far as the length allows.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "holvex_driver.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<PlatformHandle> hidden{0};
constexpr std::size_t kLongText = 150;
constexpr VArg kRefusedDevice = 999;

int deviceCount() {
  const char* text = std::getenv("HOLVEX_TEST_FINDER_COUNT");
  return text != nullptr ? std::atoi(text) : FINDER_DEVICES;
}

void fill(VArg out, VArg length, const std::string& text) {
  auto* capacity = reinterpret_cast<int32_t*>(length);
  const std::size_t room = static_cast<std::size_t>(*capacity);
  // Copies at most the room it was given; a text that fills it gets no terminator.
  const std::size_t n = std::min(room, text.size() + 1);
  std::memcpy(reinterpret_cast<char*>(out), text.c_str(), n);
  *capacity = static_cast<int32_t>(text.size());
}

}  // namespace

EXPORT int32_t VDBegin(VArg window) {
  hidden.store(static_cast<PlatformHandle>(window));
  return FINDER_ID;
}

EXPORT int32_t VDGo(VArg /*ms*/) {
  const PlatformHandle target = hidden.load();
  for (int d = 0; d < deviceCount(); ++d) {
    PlatformPostMessage(target, WM_VDFOUND, static_cast<uintptr_t>(d), FINDER_ID);
  }
  PlatformPostMessage(target, WM_VDFOUND, kRefusedDevice, FINDER_ID);
#ifndef FINDER_ENDLESS
  PlatformPostMessage(target, WM_VDDONE, 0, 0);
#endif
  return 1;
}

EXPORT int32_t VDGet(VArg device, VArg textA, VArg lengthA, VArg textB, VArg lengthB, VArg textC,
                     VArg lengthC, VArg valueD, VArg valueE) {
  if (device < 0 || device >= deviceCount()) return 0;
  const std::string tag = std::to_string(FINDER_ID) + "." + std::to_string(device);
  fill(textA, lengthA, "A" + tag);
  fill(textB, lengthB, device == 1 ? std::string(kLongText, 'x') : "B" + tag);
  fill(textC, lengthC, "C" + tag);
  *reinterpret_cast<int32_t*>(valueD) = static_cast<int32_t>(device * 10 + FINDER_ID);
  *reinterpret_cast<int32_t*>(valueE) = 1234;
  return 1;
}

EXPORT int32_t VDEnd() {
  hidden.store(0);
  return 1;
}
