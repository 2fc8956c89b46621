// The recording child of demo-recorder: one demo camera through Holvex, the demo camera
// driver and Quenda on the real clock, recording until the parent kills it.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "holvex.h"
#include "tools/demo-recorder/crash_cut.h"
#include "tools/demo-recorder/holvex_home.h"

namespace demorec {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Exit codes: 1 for a failure while setting up or recording, 2 for arguments that cannot be used.
// runCrashChild returns 0 only when the record limit runs out without a kill.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Looked for beside this program's own executable, which runCrashChild finds through
// /proc/self/exe.
constexpr const char* kDriverFile = "libHolvexDemo.so";
constexpr const char* kModel = "DVR-DEMO";
constexpr int kMaxChannel = 15;  // cameras 1..16, as the index numbers them
// The path buffer handed to VBeginRecord. parse rejects a record folder of this length or more, so
// the folder and its terminating null always fit: a 259-character folder fills all 260 bytes.
constexpr std::size_t kPathBufferSize = 260;
// With kFramePoll, waitForFirstFrame asks for the frame count roughly 3000 times (30 s at 10 ms
// steps) before giving up.
constexpr auto kFirstFrameLimit = std::chrono::seconds(30);
constexpr auto kFramePoll = std::chrono::milliseconds(10);
// Never killed (a parent that stopped watching without dying): the file is ended properly.
constexpr auto kRecordLimit = std::chrono::minutes(10);

// Returns kExitFailed, so a caller can end with `return failure(...)`.
int failure(const std::string& message) {
  std::fprintf(stderr, "demo-recorder (recording child): %s\n", message.c_str());
  return kExitFailed;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "demo-recorder %s: %s\n", kCrashChildOption, message.c_str());
  return kExitUsage;
}

// Passes a pointer through Holvex's VArg parameter type.
VArg arg(const void* pointer) {
  return reinterpret_cast<VArg>(pointer);
}

// Accepts only whole decimal text within low..high. Empty text, trailing characters ("12x"),
// overflow (errno set) or an out-of-range value give nullopt. With 1..30, "30" gives 30 and "31"
// gives nothing.
std::optional<int> parseCount(const std::string& text, int low, int high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

struct ChildOptions {
  std::string recordDir;
  CameraSetup setup;
};

// Fills in what the arguments give; the rest keeps the demo's defaults. An error text when
// they cannot be used.
std::optional<std::string> parse(const std::vector<std::string>& args, ChildOptions& options) {
  // Defaults set before the loop: H.264 at 176x144, 4 frames per second, a key frame every 2
  // seconds. Channel and audio are not set here.
  CameraSetup& s = options.setup;
  s.fourcc = kFourccH264;
  s.width = 176;
  s.height = 144;
  s.framesPerSecond = 4;
  s.keySeconds = 2;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // The only flag without a value. Every other option takes the next argument, so an option left
    // last with nothing after it is an error.
    if (option == "--audio") {
      s.audio = true;
      continue;
    }
    if (i + 1 >= args.size()) return option + " needs a value";
    const std::string& value = args[++i];
    std::optional<int> n;
    if (option == "--record-dir") {
      // The folder is copied whole into the fixed buffer later, so its size is checked here,
      // beside the absolute-path and trailing '/' rules.
      if (value.empty() || value.front() != '/' || value.back() != '/' ||
          value.size() >= kPathBufferSize) {
        return "--record-dir: an absolute folder ending in '/': " + value;
      }
      options.recordDir = value;
    } else if (option == "--channel") {
      if (!(n = parseCount(value, 0, kMaxChannel))) return "--channel: 0..15: " + value;
      s.channel = *n;
    } else if (option == "--codec") {
      const std::optional<std::uint32_t> fourcc = codecFourcc(value);
      if (!fourcc) return "--codec: h264, mpeg4 or mjpeg: " + value;
      s.fourcc = *fourcc;
    } else if (option == "--size") {
      // Without an 'x', substr(0, npos) gives the whole text as the width and the height stays
      // empty, so the option fails. "320x240" gives 320 and 240.
      const std::size_t x = value.find('x');
      const std::optional<int> w = parseCount(value.substr(0, x), 16, 2048);
      const std::optional<int> h =
          x == std::string::npos ? std::nullopt : parseCount(value.substr(x + 1), 16, 2048);
      if (!w || !h) return "--size: WIDTHxHEIGHT: " + value;
      s.width = *w;
      s.height = *h;
    } else if (option == "--fps") {
      if (!(n = parseCount(value, 1, 30))) return "--fps: 1..30: " + value;
      s.framesPerSecond = *n;
    } else if (option == "--key-seconds") {
      if (!(n = parseCount(value, 1, 60))) return "--key-seconds: 1..60: " + value;
      s.keySeconds = *n;
    } else {
      return "unknown argument '" + option + "'";
    }
  }
  // --record-dir is the one option with no default.
  if (options.recordDir.empty()) return "--record-dir is missing";
  return std::nullopt;
}

// True once VGetDeviceInfo answers 1 with a frame count above zero. The deadline is checked after
// each query, so at least one query is always made.
bool waitForFirstFrame(int channel) {
  const Steady::time_point deadline = Steady::now() + kFirstFrameLimit;
  for (;;) {
    uint32_t frames = 0;
    if (VGetDeviceInfo(channel, arg(&frames), 0, 0) == 1 && frames > 0) return true;
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(kFramePoll);
  }
}

}  // namespace

// Order: parse, find the driver, initialise and connect while the Holvex home exists, wait for a
// frame, begin recording, print the path, then sleep until killed.
int runCrashChild(const std::vector<std::string>& args) {
  // A parent that dies takes the recording with it, cut off as well.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);

  ChildOptions options;
  if (const std::optional<std::string> problem = parse(args, options)) return usageError(*problem);
  const CameraSetup& s = options.setup;

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return failure("cannot tell where this program lies (/proc/self/exe)");
  const std::string driverPath = (self.parent_path() / kDriverFile).string();
  if (::access(driverPath.c_str(), R_OK) != 0) {
    return failure("the demo camera driver is missing: " + driverPath);
  }

  {
    // Holvex reads its home only while it initialises and binds the camera, so a killed
    // child leaves no folder behind.
    std::string error;
    const std::unique_ptr<HolvexHome> home = HolvexHome::create(driverPath, error);
    if (!home) return failure(error);
    if (VInitial(0, 0, 0, 0) != 1) return failure("Holvex did not initialise with " + driverPath);
    // If VConnect is refused, VRelease undoes VInitial before the home is removed.
    if (VConnect(s.channel, 0, arg(kModel), s.fourcc, s.width, s.height, s.framesPerSecond,
                 s.keySeconds, s.audio ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) != 1) {
      VRelease();
      return failure("the demo driver refused VConnect for channel " + std::to_string(s.channel));
    }
  }
  // Undoes VConnect and VInitial. It is used on every failure after connecting, and at the normal
  // end.
  const auto release = [] {
    VDisconnectAll();
    VRelease();
  };
  if (!waitForFirstFrame(s.channel)) {
    release();
    return failure("the camera made no frame");
  }

  // Zero-filled, and the copy includes the null. parse guaranteed the size fits.
  char path[kPathBufferSize] = {};
  std::memcpy(path, options.recordDir.c_str(), options.recordDir.size() + 1);
  const int32_t begun = VBeginRecord(s.channel, arg(path), 0, 0, 0, 0);
  if (begun != 1) {
    release();
    return failure("VBeginRecord answered " + std::to_string(begun) + " in " + options.recordDir);
  }
  // Flushed at once so the parent sees the line even when stdout is a pipe, since nothing else is
  // written before the long sleep.
  std::printf("%s\n", path);
  std::fflush(stdout);

  // Normally the parent kills the child during this sleep, so VEndRecord is reached only when no
  // kill comes.
  std::this_thread::sleep_for(kRecordLimit);
  VEndRecord(s.channel);
  release();
  return 0;
}

}  // namespace demorec
