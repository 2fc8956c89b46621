// Figures of the recording writer: 130 recorders recording at 25 frames a second (the driver
// thread's cost of QND_AddFrame, frames lost, the writers' CPU and context switches), how
// fast the writers empty full queues beside plain write() of the same bytes into as many
// files, and the CPU of 130 connected recorders not recording.
//
// Every figure is checked before it is printed: a window without frames, bytes or time ends
// the bench with exit status 1 rather than printing nan or 0.
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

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
constexpr double kCameraRate = kCameras * kFps * static_cast<double>(kFrameBytes + kAudioBytes);

bool g_failed = false;

// Writes back what the file system holds dirty, outside any timed window: the writers and
// plain write() each start from the same page cache, not from the other's unwritten bytes.
void settle(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// A figure that cannot be measured fails the bench instead of printing nonsense.
bool check(bool ok, const char* what) {
  if (!ok) {
    std::printf("  BENCH ERROR: %s\n", what);
    g_failed = true;
  }
  return ok;
}

// CPU seconds and context switches (voluntary + involuntary) of the process or the thread.
struct Usage {
  double cpu = 0;
  long switches = 0;

  static Usage of(int who) {
    rusage u{};
    getrusage(who, &u);
    Usage r;
    r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    r.switches = u.ru_nvcsw + u.ru_nivcsw;
    return r;
  }
  Usage operator-(const Usage& o) const { return Usage{cpu - o.cpu, switches - o.switches}; }
};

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

// Destinations for the memcpy baseline as cold as the recorder's packet blocks: a ring of
// blocks as large in all as what the recorders keep queued, each copy into the next one.
class ColdBlocks {
 public:
  ColdBlocks(std::size_t blocks, std::size_t blockBytes)
      : blockBytes_(blockBytes), memory_(blocks * blockBytes, 0x11), blocks_(blocks) {}
  std::uint8_t* next() {
    std::uint8_t* p = memory_.data() + next_ * blockBytes_;
    next_ = (next_ + 1) % blocks_;
    return p;
  }
  double megabytes() const { return static_cast<double>(memory_.size()) / 1e6; }

 private:
  std::size_t blockBytes_;
  std::vector<std::uint8_t> memory_;  // filled: no first-touch page faults in the window
  std::size_t blocks_;
  std::size_t next_ = 0;
};

// What held up a call over 1 ms, from the thread's own counts taken around it: the thread
// was preempted (an involuntary switch), it slept (a voluntary switch: a lock or a page to
// read), it took page faults, or none of these (it ran, or the machine's own processor was
// taken from it, which a virtual machine does not tell the thread).
struct Stalls {
  long preempted = 0;
  long slept = 0;
  long faulted = 0;
  long unexplained = 0;
  double cpuMicros = 0;  // CPU time the thread spent inside them, in all

  void note(const rusage& before, const rusage& after, double cpuMicrosInside) {
    if (after.ru_nivcsw > before.ru_nivcsw) ++preempted;
    else if (after.ru_nvcsw > before.ru_nvcsw) ++slept;
    else if (after.ru_minflt + after.ru_majflt > before.ru_minflt + before.ru_majflt) ++faulted;
    else ++unexplained;
    cpuMicros += cpuMicrosInside;
  }
  void print(const char* what) const {
    const long all = preempted + slept + faulted + unexplained;
    if (all == 0) return;
    std::printf("    %s over 1 ms: %ld preempted, %ld slept, %ld faulted, %ld with none of "
                "these; %.0f us of CPU inside them in all\n",
                what, preempted, slept, faulted, unexplained, cpuMicros);
  }
};

double threadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// The driver thread's cost of each QND_AddFrame, beside two memcpy of the same frame into
// cold blocks, timed in the same loop.
struct CallCosts {
  std::vector<double> addFrame;
  std::vector<double> twoCopies;
  double coldMegabytes = 0;
  Stalls addFrameStalls;
  Stalls copyStalls;

  // Steady state only: the first seconds fill the pre-record windows with fresh memory.
  bool print(const char* what) const {
    const std::size_t skip = std::min(addFrame.size() / 2,
                                      static_cast<std::size_t>(kWarmUpSeconds * kFps * kCameras));
    const std::vector<double> add0(addFrame.begin() + static_cast<std::ptrdiff_t>(skip), addFrame.end());
    const std::vector<double> copy0(twoCopies.begin() + static_cast<std::ptrdiff_t>(skip), twoCopies.end());
    if (!check(!add0.empty(), "no QND_AddFrame call timed")) return false;
    const double add = percentile(add0, 0.5), copy = percentile(copy0, 0.5);
    if (!check(add > 0 && copy > 0, "a median of 0: the clock cannot time these calls")) return false;
    const double addMax = *std::max_element(add0.begin(), add0.end());
    const double copyMax = *std::max_element(copy0.begin(), copy0.end());
    const auto over = [](const std::vector<double>& v, double limit) {
      return std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; });
    };
    std::printf("  QND_AddFrame (%s), %zu calls: median %.2f us, p99 %.2f us, max %.0f us, "
                "%ld over 1 ms\n",
                what, add0.size(), add, percentile(add0, 0.99), addMax, over(add0, 1000.0));
    std::printf("  two memcpy into cold blocks (%.0f MB ring): median %.2f us, p99 %.2f us, "
                "max %.0f us, %ld over 1 ms\n",
                coldMegabytes, copy, percentile(copy0, 0.99), copyMax, over(copy0, 1000.0));
    addFrameStalls.print("QND_AddFrame calls");
    copyStalls.print("copies");
    std::printf("  ratio of medians %.2f x (goal <= 2)\n", add / copy);
    return true;
  }
};

// Feeds every camera at 25 frames a second for `seconds`, as 130 camera drivers would;
// answers the frames pushed per camera. `coldFrames`: how many frames the recorders keep
// queued, the size of the memcpy baseline's ring.
int feed(int seconds, const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& audio,
         std::size_t coldFrames, Usage& feederUsage, CallCosts& costs) {
  ColdBlocks cold(coldFrames, frame.size());
  costs.coldMegabytes = cold.megabytes();
  costs.addFrame.reserve(static_cast<std::size_t>(seconds * kFps * kCameras));
  costs.twoCopies.reserve(static_cast<std::size_t>(seconds * kFps * kCameras));
  const Usage usage0 = Usage::of(RUSAGE_THREAD);
  const auto start = Clock::now();
  int n = 0;
  for (; n < seconds * kFps; ++n) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kFps) * n);
    for (int c = 0; c < kCameras; ++c) {
      // The thread's counts are read outside the timed spans.
      rusage r0{}, r1{}, r2{};
      getrusage(RUSAGE_THREAD, &r0);
      const double cpu0 = threadCpuMicros();
      const auto t0 = Clock::now();
      QND_AddFrame(static_cast<std::uint32_t>(c), frame.data(), static_cast<int32_t>(frame.size()),
                   n % kGop == 0);
      const auto t1 = Clock::now();
      const double cpu1 = threadCpuMicros();
      getrusage(RUSAGE_THREAD, &r1);
      const auto t1b = Clock::now();
      std::memcpy(cold.next(), frame.data(), frame.size());
      std::memcpy(cold.next(), frame.data(), frame.size());
      const auto t2 = Clock::now();
      const double cpu2 = threadCpuMicros();
      getrusage(RUSAGE_THREAD, &r2);
      const double add = std::chrono::duration<double, std::micro>(t1 - t0).count();
      const double copy = std::chrono::duration<double, std::micro>(t2 - t1b).count();
      costs.addFrame.push_back(add);
      costs.twoCopies.push_back(copy);
      // Counted past the warm-up, as the figures printed are.
      const bool steady = n >= kWarmUpSeconds * kFps;
      if (steady && add > 1000.0) costs.addFrameStalls.note(r0, r1, cpu1 - cpu0);
      if (steady && copy > 1000.0) costs.copyStalls.note(r1, r2, cpu2 - cpu1);
      QND_AddAudio(static_cast<std::uint32_t>(c), audio.data(), static_cast<int32_t>(audio.size()));
    }
  }
  feederUsage = Usage::of(RUSAGE_THREAD) - usage0;
  return n;
}

// What the recording files of a folder hold.
struct Written {
  int files = 0;
  long long videoFrames = 0;
  long long bytes = 0;
  std::vector<long long> sizes;
};

Written readFolder(const fs::path& folder) {
  Written w;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".avi") continue;
    ++w.files;
    if (auto info = avi::readFile(e.path().string())) {
      for (const avi::Chunk& chunk : info->chunks) w.videoFrames += chunk.stream == 0;
    }
    const auto size = static_cast<long long>(e.file_size());
    w.bytes += size;
    w.sizes.push_back(size);
  }
  return w;
}

// The writers' share of the process's CPU and context switches over a window, beside the
// bytes they wrote in it.
void printWriterCost(const Usage& writers, double wall, double bytes) {
  const double mbPerSecond = bytes / wall / 1e6;
  const double corePercent = 100.0 * writers.cpu / wall;
  std::printf("  writer and trimmer threads: %.2f s CPU = %.1f%% of one core for %.1f MB/s "
              "(%.2f%% of a core per 67.5 MB/s; goal <= 5); %.0f context switches/s\n",
              writers.cpu, corePercent, mbPerSecond, corePercent * 67.5 / mbPerSecond,
              static_cast<double>(writers.switches) / wall);
}

void recordingLoad(const fs::path& dir, int seconds) {
  const std::vector<std::uint8_t> frame = randomBytes(kFrameBytes, 2);
  const std::vector<std::uint8_t> audio = randomBytes(kAudioBytes, 3);
  const fs::path folder = dir / "recording";
  fs::create_directories(folder);
  settle(folder);
  for (int c = 0; c < kCameras; ++c) {
    QND_Create(static_cast<std::uint32_t>(c));
    QND_SetInterval(static_cast<std::uint32_t>(c), kWindowSeconds);
    char path[QND_PATH_BUFFER_SIZE];
    std::snprintf(path, sizeof path, "%s/cam%03d.avi", folder.c_str(), c);
    QND_BeginRecord(static_cast<std::uint32_t>(c), 'Z', path, 0, avi::fourcc("MJPG"), 704, 576, 1,
                    8000, 1025);
  }
  const Usage usage0 = Usage::of(RUSAGE_SELF);
  const auto t0 = Clock::now();
  Usage feeder;
  CallCosts costs;
  // While recording, the key-frame buffer keeps each camera's frames since its last key
  // frame, up to a group and a trimming period.
  const std::size_t queued = static_cast<std::size_t>(kCameras) * (kGop + kGop / 3 + 1);
  const int pushed = feed(seconds, frame, audio, queued, feeder, costs);
  for (int c = 0; c < kCameras; ++c) QND_StopRecord(static_cast<std::uint32_t>(c));
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const Usage writers = Usage::of(RUSAGE_SELF) - usage0 - feeder;

  // The writer names each file by the time of its first frame: the files are whatever the
  // folder holds.
  const Written written = readFolder(folder);
  fs::remove_all(folder);
  const long long expected = static_cast<long long>(pushed) * kCameras;
  std::printf("%d recorders, %d fps, 20 KB frames + 8 kHz audio, %d s:\n", kCameras, kFps, seconds);
  costs.print("recording");
  if (!check(written.files == kCameras && written.bytes > 0 && wall > 0,
             "the recorders left no files to measure")) {
    return;
  }
  std::printf("  frames pushed %lld, in %d files %lld, lost %lld (goal 0)\n", expected,
              written.files, written.videoFrames, expected - written.videoFrames);
  printWriterCost(writers, wall, static_cast<double>(written.bytes));
  std::printf("  the driver thread: %.2f s CPU, %.0f context switches/s\n\n", feeder.cpu,
              static_cast<double>(feeder.switches) / wall);
}

// Plain write() of `sizes` bytes into as many files, one write a packet pair (a frame chunk
// and an audio chunk), one thread a core. `cold`: from a source as large (and as cold) as the
// recorders' queues; else from one cache-hot pair buffer, the most write() can do.
// (On this kind of machine write() from memory that is not in cache runs several times
// slower than from a hot buffer, so both are shown.)
// The files stay until the caller removes the folder: a later run of the same round must take
// its page cache from free memory as this one did, not reuse the pages these files free.
double plainWriteSeconds(const fs::path& folder, const std::vector<long long>& sizes, bool cold) {
  constexpr std::size_t kPairBytes = 8 + kFrameBytes + 8 + kAudioBytes;
  long long total = 0;
  for (long long s : sizes) total += s;
  std::vector<std::uint8_t> source(cold ? static_cast<std::size_t>(total) : kPairBytes, 0x5A);
  std::vector<long long> offsets;
  for (long long s = 0, at = 0; s < static_cast<long long>(sizes.size()); at += sizes[static_cast<std::size_t>(s)], ++s) {
    offsets.push_back(cold ? at : 0);
  }
  fs::create_directories(folder);
  settle(folder);
  const int threads =
      std::max(1, std::min(static_cast<int>(sizes.size()),
                           static_cast<int>(std::thread::hardware_concurrency())));
  std::atomic<bool> ok{true};
  const auto p0 = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<int> fds;
      std::vector<long long> done;
      for (std::size_t f = static_cast<std::size_t>(t); f < sizes.size(); f += static_cast<std::size_t>(threads)) {
        const fs::path path = folder / ("plain" + std::to_string(f) + ".bin");
        fds.push_back(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        done.push_back(0);
        if (fds.back() < 0) ok.store(false);
      }
      // Round robin over this thread's files, as the cameras' packets arrive.
      for (bool more = true; more && ok.load();) {
        more = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
          const std::size_t f = static_cast<std::size_t>(t) + i * static_cast<std::size_t>(threads);
          const long long left = sizes[f] - done[i];
          if (left <= 0) continue;
          const auto n = static_cast<std::size_t>(std::min<long long>(left, kPairBytes));
          const std::uint8_t* from = source.data() + (cold ? offsets[f] + done[i] : 0);
          if (::write(fds[i], from, n) != static_cast<ssize_t>(n)) {
            ok.store(false);
          }
          done[i] += static_cast<long long>(n);
          more = true;
        }
      }
      for (int fd : fds) {
        if (fd >= 0) ::close(fd);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - p0).count();
  return ok.load() ? seconds : 0.0;
}

// One round of the capacity figure: 130 recorders' queues emptied, then plain write() of the
// same bytes into as many files right after.
struct CapacityRound {
  double writerSeconds = 0;
  double plainSeconds = 0;     // from memory as cold as the queues
  double hotPlainSeconds = 0;  // from one cache-hot buffer
  long long bytes = 0;
  long long lost = 0;
  int files = 0;
  Usage writers;
};

bool capacityRound(const fs::path& dir, CapacityRound& round) {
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
  const fs::path capacityDir = dir / "capacity";
  fs::create_directories(capacityDir);
  settle(capacityDir);
  const Usage usage0 = Usage::of(RUSAGE_SELF);
  const Usage caller0 = Usage::of(RUSAGE_THREAD);
  const auto t0 = Clock::now();
  for (int c = 0; c < kCameras; ++c) {
    char path[QND_PATH_BUFFER_SIZE];
    std::snprintf(path, sizeof path, "%s/cap%03d.avi", capacityDir.c_str(), c);
    QND_BeginRecord(static_cast<std::uint32_t>(c), 'Z', path, 1, avi::fourcc("MJPG"), 704, 576, 1,
                    8000, 1025);
    QND_StopRecord(static_cast<std::uint32_t>(c));
  }
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));
  round.writerSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const Usage caller = Usage::of(RUSAGE_THREAD) - caller0;
  round.writers = Usage::of(RUSAGE_SELF) - usage0 - caller;
  // The writer names each file after its first frame's time (not the name it was given).
  const Written written = readFolder(capacityDir);
  round.files = written.files;
  round.bytes = written.bytes;
  round.lost = static_cast<long long>(kCameras) * kFramesPerCamera - written.videoFrames;
  if (!check(written.files == kCameras && written.bytes > 0 && round.writerSeconds > 0,
             "the writers left no files to measure")) {
    return false;
  }
  // Every run's files are kept until the round ends: deleting the writers' files first would
  // hand plain write() page cache the writers had just warmed, while the writers took theirs
  // from cold free memory (on a virtual machine several times slower to write into).
  round.plainSeconds = plainWriteSeconds(dir / "plain-cold", written.sizes, true);
  round.hotPlainSeconds = plainWriteSeconds(dir / "plain-hot", written.sizes, false);
  fs::remove_all(capacityDir);
  fs::remove_all(dir / "plain-cold");
  fs::remove_all(dir / "plain-hot");
  return check(round.plainSeconds > 0 && round.hotPlainSeconds > 0, "plain write() failed");
}

// How fast the writers empty their queues when 130 cameras' frames are all waiting at once,
// beside plain write() of the same bytes into as many files, measured right after each round
// (rounds alternate, so both meet the same background load).
void writerCapacity(const fs::path& dir, int rounds) {
  const unsigned threads = std::max(1u, std::min<unsigned>(kCameras, std::thread::hardware_concurrency()));
  std::printf("%d recorders emptying 10 s of queued frames each; plain write() of the same bytes "
              "into as many files, one write a packet pair, %u threads:\n", kCameras, threads);
  CapacityRound sum;
  for (int r = 0; r < rounds; ++r) {
    CapacityRound round;
    if (!capacityRound(dir, round)) return;
    const double writerRate = static_cast<double>(round.bytes) / round.writerSeconds;
    const double plainRate = static_cast<double>(round.bytes) / round.plainSeconds;
    const double hotRate = static_cast<double>(round.bytes) / round.hotPlainSeconds;
    std::printf("  round %d: %d files, %.0f MB, frames lost %lld; writers %.1f MB/s; plain from "
                "cold memory %.1f MB/s (ratio %.2f), from a hot buffer %.1f MB/s (ratio %.2f)\n",
                r + 1, round.files, static_cast<double>(round.bytes) / 1e6, round.lost,
                writerRate / 1e6, plainRate / 1e6, writerRate / plainRate, hotRate / 1e6,
                writerRate / hotRate);
    sum.writerSeconds += round.writerSeconds;
    sum.plainSeconds += round.plainSeconds;
    sum.hotPlainSeconds += round.hotPlainSeconds;
    sum.bytes += round.bytes;
    sum.lost += round.lost;
    sum.writers = Usage{sum.writers.cpu + round.writers.cpu, sum.writers.switches + round.writers.switches};
  }
  std::printf("  all rounds: frames lost %lld (goal 0); ratio to plain from cold memory %.2f, "
              "to plain from a hot buffer %.2f (goal >= 0.8)\n", sum.lost,
              sum.plainSeconds / sum.writerSeconds, sum.hotPlainSeconds / sum.writerSeconds);
  printWriterCost(sum.writers, sum.writerSeconds, static_cast<double>(sum.bytes));
  std::printf("\n");
}

void idleRecorders(int seconds) {
  const std::vector<std::uint8_t> frame = randomBytes(kFrameBytes, 4);
  const std::vector<std::uint8_t> audio = randomBytes(kAudioBytes, 5);
  for (int c = 0; c < kCameras; ++c) {
    QND_Create(static_cast<std::uint32_t>(c));
    QND_SetInterval(static_cast<std::uint32_t>(c), kWindowSeconds);
  }
  const Usage usage0 = Usage::of(RUSAGE_SELF);
  Usage feeder;
  CallCosts costs;
  // Not recording, each camera keeps its pre-record window and a trimming period.
  const std::size_t queued = static_cast<std::size_t>(kCameras) * (kWindowSeconds + 2) * kFps;
  feed(seconds, frame, audio, queued, feeder, costs);
  const Usage others = Usage::of(RUSAGE_SELF) - usage0 - feeder;
  std::printf("%d connected recorders, not recording, frames flowing for %d s:\n", kCameras, seconds);
  costs.print("buffering");
  std::printf("  trimmers' CPU %.2f s (%.2f%% of one core), %.0f context switches/s; the driver "
              "calls themselves %.2f s\n\n",
              others.cpu, 100.0 * others.cpu / seconds,
              static_cast<double>(others.switches) / seconds, feeder.cpu);
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));

  for (int c = 0; c < kCameras; ++c) QND_Create(static_cast<std::uint32_t>(c));
  const Usage idle0 = Usage::of(RUSAGE_SELF);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage idle = Usage::of(RUSAGE_SELF) - idle0;
  std::printf("%d created recorders, no frames, %d s: CPU %.3f s, %ld context switches\n\n",
              kCameras, seconds, idle.cpu, idle.switches);
  for (int c = 0; c < kCameras; ++c) QND_Close(static_cast<std::uint32_t>(c));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int idleSeconds = 20;
  int rounds = 3;
  bool capacityOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) idleSeconds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--capacity-only") == 0) capacityOnly = true;
  }
  if (seconds <= kWarmUpSeconds) {
    std::printf("--seconds must exceed the %d s warm-up\n", kWarmUpSeconds);
    return 2;
  }
  std::printf("(the cameras' own rate: %.1f MB/s)\n\n", kCameraRate / 1e6);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / ("writer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  QND_Initial();
  if (!capacityOnly) recordingLoad(dir, seconds);
  writerCapacity(dir, rounds);
  if (!capacityOnly && idleSeconds > 0) idleRecorders(idleSeconds);
  fs::remove_all(dir);
  return g_failed ? 1 : 0;
}
