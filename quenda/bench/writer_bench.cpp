// Figures of the recording writer: the driver thread's cost of QND_AddFrame, 130 recorders
// recording at 25 frames a second, and the CPU of 130 connected recorders not recording.
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "avi/avi_file.h"
#include "quenda.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCameras = 130;
constexpr int kFps = 25;
constexpr std::size_t kFrameBytes = 20 * 1024;
constexpr std::size_t kAudioBytes = 320;  // 40 ms of 8 kHz mu-law, one packet a frame
constexpr int kGop = 25;
constexpr int kWindowSeconds = 5;
constexpr int kWarmUpSeconds = kWindowSeconds + 2;

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// The driver thread's cost of each QND_AddFrame, beside two memcpy of the same frame timed
// in the same loop.
struct CallCosts {
  std::vector<double> addFrame;
  std::vector<double> twoCopies;

  // Steady state only: the first seconds fill the pre-record windows with fresh memory.
  void print(const char* what) const {
    const std::size_t skip = std::min(addFrame.size() / 2, static_cast<std::size_t>(kWarmUpSeconds * kFps * kCameras));
    const std::vector<double> add0(addFrame.begin() + static_cast<std::ptrdiff_t>(skip), addFrame.end());
    const std::vector<double> copy0(twoCopies.begin() + static_cast<std::ptrdiff_t>(skip), twoCopies.end());
    const double add = percentile(add0, 0.5), copy = percentile(copy0, 0.5);
    std::printf("  QND_AddFrame (%s): median %.2f us, p99 %.2f us; two memcpy: median %.2f us, "
                "p99 %.2f us; ratio of medians %.2f x (goal <= 3)\n",
                what, add, percentile(add0, 0.99), copy, percentile(copy0, 0.99), add / copy);
  }
};

// Feeds every camera at 25 frames a second for `seconds`, as 130 camera drivers would;
// answers the frames pushed per camera.
int feed(int seconds, const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& audio,
         double& feederCpu, CallCosts& costs) {
  std::vector<std::uint8_t> a(frame.size()), b(frame.size());
  costs.addFrame.reserve(static_cast<std::size_t>(seconds * kFps * kCameras));
  costs.twoCopies.reserve(static_cast<std::size_t>(seconds * kFps * kCameras));
  const double cpu0 = cpuSeconds(RUSAGE_THREAD);
  const auto start = Clock::now();
  int n = 0;
  for (; n < seconds * kFps; ++n) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kFps) * n);
    for (int c = 0; c < kCameras; ++c) {
      const auto t0 = Clock::now();
      QND_AddFrame(static_cast<std::uint32_t>(c), frame.data(), static_cast<int32_t>(frame.size()),
                   n % kGop == 0);
      const auto t1 = Clock::now();
      std::memcpy(a.data(), frame.data(), frame.size());
      std::memcpy(b.data(), frame.data(), frame.size());
      const auto t2 = Clock::now();
      costs.addFrame.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      costs.twoCopies.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
      QND_AddAudio(static_cast<std::uint32_t>(c), audio.data(), static_cast<int32_t>(audio.size()));
    }
  }
  feederCpu = cpuSeconds(RUSAGE_THREAD) - cpu0;
  return n;
}

void recordingLoad(const fs::path& dir, int seconds) {
  const std::vector<std::uint8_t> frame = randomBytes(kFrameBytes, 2);
  const std::vector<std::uint8_t> audio = randomBytes(kAudioBytes, 3);
  for (int c = 0; c < kCameras; ++c) {
    QND_Create(static_cast<std::uint32_t>(c));
    QND_SetInterval(static_cast<std::uint32_t>(c), kWindowSeconds);
    char path[QND_PATH_BUFFER_SIZE];
    std::snprintf(path, sizeof path, "%s/cam%03d.avi", dir.c_str(), c);
    QND_BeginRecord(static_cast<std::uint32_t>(c), 'Z', path, 0, avi::fourcc("MJPG"), 704, 576, 1,
                    8000, 1025);
  }
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  double feederCpu = 0;
  CallCosts costs;
  const int pushed = feed(seconds, frame, audio, feederCpu, costs);
  for (int c = 0; c < kCameras; ++c) QND_StopRecord(static_cast<std::uint32_t>(c));
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double writerCpu = cpuSeconds(RUSAGE_SELF) - cpu0 - feederCpu;

  long long frames = 0, bytes = 0;
  for (int c = 0; c < kCameras; ++c) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/cam%03d.avi", dir.c_str(), c);
    if (auto info = avi::readFile(path)) {
      for (const avi::Chunk& chunk : info->chunks) frames += chunk.stream == 0;
    }
    bytes += static_cast<long long>(fs::file_size(path));
    fs::remove(path);
  }
  const long long expected = static_cast<long long>(pushed) * kCameras;
  std::printf("%d recorders, %d fps, 20 KB frames + 8 kHz audio, %d s:\n", kCameras, kFps, seconds);
  costs.print("recording");
  std::printf("  frames pushed %lld, in files %lld, lost %lld\n", expected, frames, expected - frames);
  std::printf("  writer and trimmer threads' CPU: %.1f s (%.1f%% of one core)\n", writerCpu,
              100.0 * writerCpu / wall);
  const double recordedRate = static_cast<double>(bytes) / wall;
  std::printf("  bytes written: %.1f MB in %.1f s = %.1f MB/s\n", bytes / 1e6, wall, recordedRate / 1e6);

  // A plain sequential write of the same bytes, as fast as it goes.
  const fs::path plain = dir / "plain.bin";
  const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::uint8_t> block(1 << 20, 0x5A);
  const auto p0 = Clock::now();
  for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size())) {
    const auto n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
  }
  ::fsync(fd);
  ::close(fd);
  const double plainSeconds = std::chrono::duration<double>(Clock::now() - p0).count();
  std::printf("  plain sequential write of the same bytes: %.1f MB/s (the recorders needed %.1f MB/s "
              "of it: the cameras' own rate)\n",
              static_cast<double>(bytes) / plainSeconds / 1e6, recordedRate / 1e6);
  std::printf("  recording kept up: %s\n\n", expected == frames ? "yes" : "no");
  fs::remove(plain);
}

// How fast the writers empty their queues when 130 cameras' frames are all waiting at once:
// the writer's throughput beside a plain sequential write of the same bytes.
void writerCapacity(const fs::path& dir) {
  constexpr int kFramesPerCamera = 250;  // 10 s of 25 fps
  const std::vector<std::uint8_t> frame = randomBytes(kFrameBytes, 6);
  const std::vector<std::uint8_t> audio = randomBytes(kAudioBytes, 7);
  for (int c = 0; c < kCameras; ++c) {
    QND_Create(static_cast<std::uint32_t>(c));
    QND_SetInterval(static_cast<std::uint32_t>(c), 3600);
    for (int n = 0; n < kFramesPerCamera; ++n) {
      QND_AddFrame(static_cast<std::uint32_t>(c), frame.data(), static_cast<int32_t>(frame.size()),
                   n % kGop == 0);
      QND_AddAudio(static_cast<std::uint32_t>(c), audio.data(), static_cast<int32_t>(audio.size()));
    }
  }
  // The writer names each file after its first frame's time: the files are whatever this
  // folder holds afterwards.
  const fs::path capacityDir = dir / "capacity";
  fs::create_directories(capacityDir);
  const auto t0 = Clock::now();
  for (int c = 0; c < kCameras; ++c) {
    char path[QND_PATH_BUFFER_SIZE];
    std::snprintf(path, sizeof path, "%s/cap%03d.avi", capacityDir.c_str(), c);
    QND_BeginRecord(static_cast<std::uint32_t>(c), 'Z', path, 1, avi::fourcc("MJPG"), 704, 576, 1,
                    8000, 1025);
    QND_StopRecord(static_cast<std::uint32_t>(c));
  }
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long long bytes = 0;
  int files = 0;
  for (const auto& e : fs::directory_iterator(capacityDir)) {
    bytes += static_cast<long long>(e.file_size());
    ++files;
  }
  fs::remove_all(capacityDir);
  if (files != kCameras || bytes == 0) {
    std::printf("writer capacity: %d files of %d cameras, %lld bytes: nothing to measure\n\n",
                files, kCameras, bytes);
    return;
  }
  const fs::path plain = dir / "plain.bin";
  const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::uint8_t> block(kFrameBytes, 0x5A);
  const auto p0 = Clock::now();
  for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size())) {
    const auto n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
  }
  ::close(fd);
  const double plainSeconds = std::chrono::duration<double>(Clock::now() - p0).count();
  fs::remove(plain);
  const double writerRate = static_cast<double>(bytes) / seconds;
  const double plainRate = static_cast<double>(bytes) / plainSeconds;
  std::printf("%d recorders emptying 10 s of queued frames each (%.0f MB):\n", kCameras, bytes / 1e6);
  std::printf("  writers %.1f MB/s; plain sequential write of the same bytes (20 KB writes) %.1f MB/s;"
              " ratio %.2f (goal >= 0.8)\n\n", writerRate / 1e6, plainRate / 1e6, writerRate / plainRate);
}

void idleRecorders(int seconds) {
  const std::vector<std::uint8_t> frame = randomBytes(kFrameBytes, 4);
  const std::vector<std::uint8_t> audio = randomBytes(kAudioBytes, 5);
  for (int c = 0; c < kCameras; ++c) {
    QND_Create(static_cast<std::uint32_t>(c));
    QND_SetInterval(static_cast<std::uint32_t>(c), kWindowSeconds);
  }
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  double feederCpu = 0;
  CallCosts costs;
  feed(seconds, frame, audio, feederCpu, costs);
  const double total = cpuSeconds(RUSAGE_SELF) - cpu0;
  std::printf("%d connected recorders, not recording, frames flowing for %d s:\n", kCameras, seconds);
  costs.print("buffering");
  std::printf("  trimmers' CPU %.2f s (%.2f%% of one core); the driver calls themselves %.2f s\n\n",
              total - feederCpu, 100.0 * (total - feederCpu) / seconds, feederCpu);
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));

  for (int c = 0; c < kCameras; ++c) QND_Create(static_cast<std::uint32_t>(c));
  const double cpu1 = cpuSeconds(RUSAGE_SELF);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::printf("%d created recorders, no frames, %d s: CPU %.3f s\n\n", kCameras, seconds,
              cpuSeconds(RUSAGE_SELF) - cpu1);
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / ("writer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  QND_Initial();
  recordingLoad(dir, seconds);
  writerCapacity(dir);
  idleRecorders(20);
  fs::remove_all(dir);
  return 0;
}
