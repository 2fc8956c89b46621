// Small pieces the bench programs share: CPU and load figures, the ffmpeg tool, an event
// loop run for a while, and the mean and worst of a series of times.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

/// User plus system CPU seconds of `who` (RUSAGE_SELF, RUSAGE_CHILDREN).
inline double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

/// The three load averages as the system reports them.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

/// Runs the ffmpeg tool quietly with `args`; true when it succeeded.
inline bool runFfmpeg(const std::string& tool, const std::string& args) {
  const std::string command = tool + " -nostdin -v error -y " + args;
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// One file the ffmpeg tool makes: `args` are its arguments up to the output file.
struct ToolOutput {
  std::string path;
  std::string args;
};

/// Makes the outputs that do not exist yet, `workers` at a time; each is written under a
/// temporary name and renamed when complete. True when all exist afterwards.
inline bool makeWithFfmpeg(const std::string& tool, const std::vector<ToolOutput>& outputs,
                           int workers) {
  std::vector<const ToolOutput*> missing;
  for (const ToolOutput& o : outputs) {
    if (!std::filesystem::exists(o.path)) missing.push_back(&o);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto maker = [&] {
    for (std::size_t k = next++; k < missing.size(); k = next++) {
      const std::string part = missing[k]->path + ".part";
      std::error_code error;
      if (!runFfmpeg(tool, missing[k]->args + " " + part) ||
          (std::filesystem::rename(part, missing[k]->path, error), error)) {
        ok = false;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int m = 0; m < workers; ++m) threads.emplace_back(maker);
  for (std::thread& t : threads) t.join();
  return ok;
}

/// Runs the Qt event loop for `d`.
template <typename Duration>
void pumpFor(Duration d) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(d), Qt::PreciseTimer,
                     &loop, &QEventLoop::quit);
  loop.exec();
}

/// Mean and worst of the non-negative times; negative ones count as failed.
struct Summary {
  double mean = 0;
  double worst = 0;
  int failed = 0;
};

inline Summary summarise(const std::vector<double>& times) {
  Summary s;
  int n = 0;
  for (double t : times) {
    if (t < 0) {
      ++s.failed;
      continue;
    }
    s.mean += t;
    s.worst = std::max(s.worst, t);
    ++n;
  }
  if (n > 0) s.mean /= n;
  return s;
}

}  // namespace bench

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace bench {

/// When one expected frame number arrived: a sink calls arrived() for every picture it gets,
/// the bench expects a number, then waits for it.
class FrameWaiter {
 public:
  using Clock = std::chrono::steady_clock;

  void expect(std::int64_t frame) {
    std::lock_guard lock(mutex_);
    want_ = frame;
    arrived_ = false;
  }
  void arrived(std::int64_t frame) {
    const Clock::time_point at = Clock::now();
    std::lock_guard lock(mutex_);
    if (frame != want_ || arrived_) return;
    arrived_ = true;
    at_ = at;
    cv_.notify_all();
  }
  /// When the expected frame arrived; nothing after `limit` (a hang guard).
  template <typename Duration>
  std::optional<Clock::time_point> wait(Duration limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return arrived_; })) return std::nullopt;
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::int64_t want_ = -1;
  bool arrived_ = false;
  Clock::time_point at_;
};

}  // namespace bench
