// The parent's side of a recording cut off by a crash: the child started, its file watched
// until it holds enough, then SIGKILL.
#include "tools/demo-recorder/crash_cut.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "avi/avi_file.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace demorec {
namespace {

using Steady = std::chrono::steady_clock;

// The child loads Holvex and the driver and waits for the camera's first frame.
constexpr auto kBeginLimit = std::chrono::seconds(60);
// Beyond the seconds asked for, how long the file may take to hold them.
constexpr auto kGrowSlack = std::chrono::seconds(60);
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
// An H.264 file starts with its sequence and picture parameter sets, one sample each.
constexpr std::uint32_t kH264ParameterSets = 2;

struct Codec {
  const char* name;
  std::uint32_t fourcc;
};
constexpr std::array<Codec, 3> kCodecs = {{
    {"h264", kFourccH264},
    {"mpeg4", kFourccMpg4},
    {"mjpeg", kFourccMjpg},
}};

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string statusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The recording child: its standard output comes through a pipe; killed with SIGKILL and
// reaped when it is let go of before kill() was called.
class Child {
 public:
  Child() = default;
  ~Child() {
    if (pid_ > 0) kill();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      error = errnoText("cannot make a pipe");
      return false;
    }
    output_.reset(ends[0]);
    platform::UniqueFd input(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("demo-recorder"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = 0;
      error = "cannot start " + program + ": " + std::strerror(spawned);
      return false;
    }
    return true;
  }

  // The first line the child writes, without its newline; nothing when it closes its output
  // or stays silent until `deadline`.
  std::optional<std::string> readLine(Steady::time_point deadline) {
    std::string line;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{output_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char c = 0;
      const ssize_t n = ::read(output_.get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  // The child's wait status once it has ended by itself; nothing while it runs.
  std::optional<int> ended() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = 0;
    return status;
  }

  // SIGKILL, then its wait status.
  int kill() {
    int status = 0;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_ = 0;
  platform::UniqueFd output_;
};

// The complete video chunks of the file so far; 0 while it is not yet a readable AVI file.
std::uint32_t videoSamples(const std::string& path, bool* finished = nullptr) {
  const std::optional<avi::FileInfo> info = avi::readFile(path);
  if (!info) return 0;
  if (finished != nullptr) *finished = info->hasIndex;
  std::uint32_t count = 0;
  for (const avi::Chunk& chunk : info->chunks) {
    if (chunk.stream == 0) ++count;
  }
  return count;
}

}  // namespace

const char* codecName(std::uint32_t fourcc) {
  for (const Codec& c : kCodecs) {
    if (c.fourcc == fourcc) return c.name;
  }
  return "h264";
}

std::optional<std::uint32_t> codecFourcc(const std::string& name) {
  for (const Codec& c : kCodecs) {
    if (name == c.name) return c.fourcc;
  }
  return std::nullopt;
}

std::vector<std::string> crashChildArguments(const CameraSetup& setup,
                                             const std::string& recordDir) {
  const std::string size = std::to_string(setup.width) + "x" + std::to_string(setup.height);
  std::vector<std::string> args = {kCrashChildOption, "--record-dir", recordDir};
  const auto add = [&args](const char* option, const std::string& value) {
    args.emplace_back(option);
    args.push_back(value);
  };
  add("--channel", std::to_string(setup.channel));
  add("--codec", codecName(setup.fourcc));
  add("--size", size);
  add("--fps", std::to_string(setup.framesPerSecond));
  add("--key-seconds", std::to_string(setup.keySeconds));
  if (setup.audio) args.emplace_back("--audio");
  return args;
}

bool recordCutFile(const std::string& program, const CameraSetup& setup,
                   const std::string& recordDir, int seconds, CutRecording& cut,
                   std::string& error) {
  cut = {};
  Child child;
  if (!child.start(program, crashChildArguments(setup, recordDir), error)) return false;
  const std::optional<std::string> path = child.readLine(Steady::now() + kBeginLimit);
  if (!path || path->empty()) {
    const int status = child.kill();
    error = "the recording process began no file (" + statusText(status) + ")";
    return false;
  }
  cut.path = *path;

  const std::uint32_t lead = setup.fourcc == kFourccH264 ? kH264ParameterSets : 0;
  const auto wanted = lead + static_cast<std::uint32_t>(seconds) *
                                 static_cast<std::uint32_t>(setup.framesPerSecond);
  const Steady::time_point deadline = Steady::now() + std::chrono::seconds(seconds) + kGrowSlack;
  while (videoSamples(cut.path) < wanted) {
    if (const std::optional<int> status = child.ended()) {
      error = "the recording process ended before it was killed (" + statusText(*status) + ")";
      return false;
    }
    if (Steady::now() > deadline) {
      error = cut.path + " did not reach " + std::to_string(seconds) + " s of video in time";
      return false;
    }
    std::this_thread::sleep_for(kWatchPeriod);
  }
  child.kill();

  bool finished = false;
  cut.videoSamples = videoSamples(cut.path, &finished);
  if (finished) {
    error = cut.path + " was finished (it has an index), not cut off";
    return false;
  }
  struct stat info {};
  if (::stat(cut.path.c_str(), &info) != 0) {
    error = errnoText("cannot read " + cut.path);
    return false;
  }
  cut.bytes = info.st_size;
  return true;
}

}  // namespace demorec
