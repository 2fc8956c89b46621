// What every file of the engine bench shares, without Qt: the clock, the recordings and
// their schedule, a painted picture, the load a run is measured under and the figures that
// found nothing to measure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace enginebench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChannels = 16;
constexpr int kFps = 25;
constexpr double kFrameMs = 1000.0 / kFps;

inline double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}
inline double secondsOf(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}
template <typename Period>
Clock::duration wallOf(std::chrono::duration<double, Period> d) {
  return std::chrono::duration_cast<Clock::duration>(d);
}

// One recording of a channel: a link with its own name to a base clip.
struct Recording {
  std::string path;
  std::int64_t begin = 0;  // seconds since 1970
  int seconds = 0;
  std::string clip;  // the base clip behind the link
  std::int64_t end() const { return begin + seconds; }
  std::int64_t frames() const { return static_cast<std::int64_t>(seconds) * kFps; }
};

using Schedule = std::vector<std::vector<Recording>>;  // per channel, ascending begin

// A picture a surface painted: its frame number in its file and when it was painted.
struct Paint {
  Clock::time_point at;
  std::int64_t frame = 0;
};

// The runs that compete with other programs do it beside this many busy programs at normal
// priority, as a recorder's other work does.
constexpr int kBusyPrograms = 2;

enum class Load { kQuiet, kBusy };
constexpr Load kLoads[] = {Load::kQuiet, Load::kBusy};
inline const char* nameOf(Load load) {
  return load == Load::kQuiet ? "quiet" : "busy";
}

// A figure that had nothing to measure (no picture painted, no frame decoded ...): noted when
// found, reported at the end, and the bench then exits with a failure.
void nothingToMeasure(const std::string& what);
const std::vector<std::string>& figuresWithNothingMeasured();

// The header of one run: what it is and the load average when it starts.
void printRunHeader(const std::string& title);

// How busy the processors were since it was made: the whole machine (every program, the X
// server and busy programs included) and this process, each in processors kept busy on
// average. A quiet run on a machine others keep busy shows here.
class CpuShare {
 public:
  CpuShare();
  double machine() const;
  double self() const;
  // "machine 1.93 of 2 processors busy, this process 0.95"
  std::string text() const;

 private:
  Clock::time_point start_;
  double machine0_ = 0;
  double self0_ = 0;
};

}  // namespace enginebench
