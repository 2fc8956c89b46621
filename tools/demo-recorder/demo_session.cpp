// The demo recorder's session: the host's side of Holvex and the demo driver, stepped one
// simulated second at a time.
#include "tools/demo-recorder/demo_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "holvex/drivers/demo/demo_driver.h"
#include "holvex.h"
#include "platform/caltime.h"
#include "platform/unique_fd.h"
#include "tools/demo-recorder/disk_info_writer.h"
#include "tools/demo-recorder/holvex_home.h"
#include "tools/demo-recorder/scene_camera.h"

namespace demorec {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr const char* kDriverFile = "libHolvexDemo.so";
constexpr const char* kModel = "DVR-DEMO";
// Quenda's key-frame trimmer runs every 300 ms of real time. Until it has run once after a
// camera's newest key frame, a begin without pre-record may still be named after the
// previous file's first frame (and replace that file); this much real time is safe.
constexpr auto kKeyTrimSettle = std::chrono::milliseconds(500);
// A camera follows the clock within a millisecond or so; one that has not made a second's
// frames after this long has stopped.
constexpr auto kFrameTimeout = std::chrono::seconds(30);
constexpr auto kFramePoll = std::chrono::microseconds(100);
// Writers drain what is queued and close their files in the background.
constexpr auto kFinishTimeout = std::chrono::seconds(120);
constexpr auto kFinishPoll = std::chrono::milliseconds(20);
constexpr auto kProgressPeriod = std::chrono::milliseconds(250);
// "YYYYMMDDhhmmss" then the channel digits and ".avi".
constexpr std::size_t kNameTimeDigits = 14;

// The simulated clock the demo driver and Quenda follow; set by the session's thread only.
std::atomic<std::int64_t> g_simulatedNow{0};
std::int64_t simulatedNow() {
  return g_simulatedNow.load();
}

VArg arg(const void* pointer) {
  return reinterpret_cast<VArg>(pointer);
}

// Holvex initialised, with the demo driver's clock switch; every camera is disconnected and
// the driver put back on real time before Holvex unloads it.
class HolvexSession {
 public:
  static std::unique_ptr<HolvexSession> start(const std::string& driverPath, std::string& error) {
    if (VInitial(0, 0, 0, 0) != 1) {
      error = "Holvex did not initialise with the demo driver " + driverPath;
      return nullptr;
    }
    std::unique_ptr<HolvexSession> session(new HolvexSession);
    // Holvex loaded the driver; this only takes another reference to the same library.
    session->driver_ = ::dlopen(driverPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (session->driver_ == nullptr) {
      error = "the demo driver " + driverPath + " is not loaded";
      return nullptr;
    }
    session->setClock_ =
        reinterpret_cast<void (*)(DemoClock)>(::dlsym(session->driver_, "DemoSetClock"));
    if (session->setClock_ == nullptr) {
      error = driverPath + " lacks DemoSetClock";
      return nullptr;
    }
    session->setClock_(&simulatedNow);
    return session;
  }
  ~HolvexSession() {
    VDisconnectAll();
    if (setClock_ != nullptr) setClock_(nullptr);
    if (driver_ != nullptr) ::dlclose(driver_);
    VRelease();
  }
  HolvexSession(const HolvexSession&) = delete;
  HolvexSession& operator=(const HolvexSession&) = delete;

 private:
  HolvexSession() = default;
  void* driver_ = nullptr;
  void (*setClock_)(DemoClock) = nullptr;
};

enum class FileState { kWriting, kFinished, kGone };

// The writer holds a file with an exclusive lock until it has closed it; a file it removed
// because no frame reached it is gone.
FileState fileState(const std::string& path, std::int64_t& size) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errno == ENOENT ? FileState::kGone : FileState::kWriting;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return FileState::kWriting;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return FileState::kWriting;
  size = info.st_size;
  return FileState::kFinished;
}

class Camera {
 public:
  // The connect counts as a begin: until the key-frame trimmer has run, the key-frame buffer
  // reaches back to the camera's first frame.
  Camera(const CameraPlan& plan, std::int64_t connectedAt) : plan_(plan), lastBegin_(connectedAt) {}

  int channel() const { return plan_.setup.channel; }
  int number() const { return plan_.setup.channel + 1; }

  bool connect(std::string& error) {
    const CameraSetup& s = plan_.setup;
    const int32_t connected =
        VConnect(s.channel, 0, arg(kModel), s.fourcc, s.width, s.height, s.framesPerSecond,
                 s.keySeconds, s.audio ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (connected == 1) return true;
    error = "camera " + std::to_string(number()) + ": the demo driver refused VConnect";
    return false;
  }

  // Waits until the camera has made its frames up to second `now`.
  bool waitForFrames(std::int64_t now, std::string& error) const {
    const Steady::time_point deadline = Steady::now() + kFrameTimeout;
    for (;;) {
      uint32_t frames = 0;
      int64_t lastFrameMs = 0;
      if (VGetDeviceInfo(channel(), arg(&frames), arg(&lastFrameMs), 0) != 1) {
        error = "camera " + std::to_string(number()) + " is no longer connected";
        return false;
      }
      if (frames > 0 && lastFrameMs >= now * 1000) return true;
      if (Steady::now() > deadline) {
        error = "camera " + std::to_string(number()) + " stopped making frames at " +
                DiskInfoWriter::dateText(now);
        return false;
      }
      std::this_thread::sleep_for(kFramePoll);
    }
  }

  // Does what the plan says for second `now`: begin, pause, resume or end a recording.
  // A file that ends goes to `ended`.
  bool act(std::int64_t now, const std::string& recordDir, std::vector<DiskInfoRow>& ended,
           std::string& error) {
    noteKeyFrames(now);
    if (next_ >= plan_.recordings.size()) return true;
    const PlannedRecording& r = plan_.recordings[next_];
    if (!recording_) {
      if (now < r.begin) return true;
      return begin(now, r, recordDir, error);
    }
    for (const Pause& p : r.pauses) {
      if (now == p.from) VSetRecord(channel(), 0);
      if (now == p.to) VSetRecord(channel(), 1);
    }
    if (now < r.end) return true;
    VEndRecord(channel());
    recording_ = false;
    ++next_;
    ended.push_back({path_, begin_, now, number(), static_cast<int>(r.type), 0});
    return true;
  }

 private:
  bool begin(std::int64_t now, const PlannedRecording& r, const std::string& recordDir,
             std::string& error) {
    if (!trimSettledAt_) {
      error = "camera " + std::to_string(number()) + ": recordings planned too close together";
      return false;
    }
    std::this_thread::sleep_until(*trimSettledAt_);
    char path[260] = {};
    if (recordDir.size() + 1 > sizeof path) {
      error = "the recording folder's path is too long: " + recordDir;
      return false;
    }
    std::memcpy(path, recordDir.c_str(), recordDir.size() + 1);
    const int32_t answer =
        VBeginRecord(channel(), arg(path), r.preRecord ? 1 : 0, r.preRecordSeconds, 0, 0);
    if (answer != 1) {
      error = "camera " + std::to_string(number()) + ": VBeginRecord answered " +
              std::to_string(answer) + " in " + recordDir;
      return false;
    }
    path_ = path;
    const std::optional<std::int64_t> first = recordingNameTime(path_);
    if (!first) {
      error = "camera " + std::to_string(number()) + ": the writer named a file " + path_ +
              ", which carries no time";
      return false;
    }
    begin_ = *first;
    recording_ = true;
    lastBegin_ = now;
    trimSettledAt_.reset();
    return true;
  }

  // Once a key frame has arrived after the last begin, the key-frame buffer no longer
  // starts at that file's first frame as soon as the trimmer has run.
  void noteKeyFrames(std::int64_t now) {
    if (trimSettledAt_) return;
    if (now >= lastBegin_ + plan_.setup.keySeconds) trimSettledAt_ = Steady::now() + kKeyTrimSettle;
  }

  const CameraPlan& plan_;
  std::size_t next_ = 0;  // the planned recording now running or next to begin
  bool recording_ = false;
  std::string path_;            // the running recording's file
  std::int64_t begin_ = 0;      // its first frame
  std::int64_t lastBegin_ = 0;  // when the last recording began
  std::optional<Steady::time_point> trimSettledAt_;
};

// Enters the ended files whose writers have finished into the index; keeps the others
// (ended files wait here until their writers let go of them).
bool enterFinished(std::vector<DiskInfoRow>& ended, DiskInfoWriter& index, SessionSummary& summary,
                   std::string& error) {
  for (auto it = ended.begin(); it != ended.end();) {
    std::int64_t size = 0;
    const FileState state = fileState(it->filename, size);
    if (state == FileState::kWriting) {
      ++it;
      continue;
    }
    if (state == FileState::kFinished) {
      it->fileSize = size;
      if (!index.add(*it)) {
        error = index.error();
        return false;
      }
      ++summary.files;
      summary.bytes += size;
    } else {
      ++summary.emptyFiles;
    }
    it = ended.erase(it);
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> recordingNameTime(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (name.size() < kNameTimeDigits + 2 + 4) return std::nullopt;
  for (std::size_t i = 0; i < kNameTimeDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t width) {
    return std::stoi(name.substr(at, width));
  };
  platform::CalendarTime local;
  local.year = field(0, 4);
  local.month = field(4, 2);
  local.day = field(6, 2);
  local.hour = field(8, 2);
  local.minute = field(10, 2);
  local.second = field(12, 2);
  if (!local.isValid()) return std::nullopt;
  return local.toUnixSeconds();
}

bool runSession(const SessionOptions& options,
                const std::function<void(const Progress&)>& onProgress, SessionSummary& summary,
                std::string& error) {
  summary = {};
  summary.cameras = static_cast<int>(options.plan.size());
  const std::string driverPath = options.programDir + kDriverFile;
  if (::access(driverPath.c_str(), R_OK) != 0) {
    error = "the demo camera driver is missing: " + driverPath;
    return false;
  }
  std::unique_ptr<DiskInfoWriter> index = DiskInfoWriter::create(options.indexPath, error);
  if (!index) return false;

  g_simulatedNow.store(options.spanBegin);
  std::unique_ptr<HolvexHome> home = HolvexHome::create(driverPath, error);
  if (!home) return false;
  std::unique_ptr<HolvexSession> holvex = HolvexSession::start(driverPath, error);
  if (!holvex) return false;

  std::vector<Camera> cameras;
  cameras.reserve(options.plan.size());
  for (const CameraPlan& plan : options.plan) {
    cameras.emplace_back(plan, options.spanBegin);
    if (!cameras.back().connect(error)) return false;
  }
  std::unique_ptr<SceneCamera> scene;
  if (options.scene != nullptr) {
    scene = SceneCamera::create(static_cast<int>(options.plan.size()), *options.scene, error);
    if (!scene) return false;
    ++summary.cameras;
  }

  std::vector<DiskInfoRow> ended;
  Steady::time_point nextProgress = Steady::now();
  const auto report = [&](std::int64_t now) {
    Progress p;
    p.simulatedNow = now;
    const auto span = static_cast<double>(options.spanEnd - options.spanBegin);
    p.fraction = span > 0 ? static_cast<double>(now - options.spanBegin) / span : 1.0;
    p.files = summary.files;
    p.bytes = summary.bytes;
    onProgress(p);
  };
  for (std::int64_t now = options.spanBegin; now <= options.spanEnd; ++now) {
    g_simulatedNow.store(now);
    for (const Camera& camera : cameras) {
      if (!camera.waitForFrames(now, error)) return false;
    }
    for (Camera& camera : cameras) {
      if (!camera.act(now, options.recordDir, ended, error)) return false;
    }
    if (scene && !scene->step(now, options.recordDir, ended, error)) return false;
    if (!enterFinished(ended, *index, summary, error)) return false;
    if (Steady::now() >= nextProgress) {
      report(now);
      nextProgress = Steady::now() + kProgressPeriod;
    }
  }

  const Steady::time_point deadline = Steady::now() + kFinishTimeout;
  while (!ended.empty()) {
    if (Steady::now() > deadline) {
      error = "the writer did not finish " + ended.front().filename;
      return false;
    }
    std::this_thread::sleep_for(kFinishPoll);
    if (!enterFinished(ended, *index, summary, error)) return false;
  }
  report(options.spanEnd);
  return true;
}

}  // namespace demorec
