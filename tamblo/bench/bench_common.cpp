/*
 * Keeps the bench's list of figures that found nothing to measure, prints a run's header and
 * measures how busy the processors are. CpuShare notes, when made, the wall time, the machine's
 * busy processor seconds from /proc/stat and this process's processor seconds; machine() and
 * self() divide what each has grown by since then by the wall time passed.
 */
#include "tamblo/bench/bench_common.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/bench_support.h"

namespace enginebench {

namespace {

// A function-local static, so the list is built on first use whatever order other statics start
// in.
std::vector<std::string>& nothingMeasured() {
  static std::vector<std::string> list;
  return list;
}

// Processor seconds the whole machine spent busy since it started, summed over processors.
double machineBusySeconds() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  // The fields of the first line of /proc/stat, the summed "cpu" line, in their order; idle and
  // iowait are read only to reach the fields after them and are left out of the sum.
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  // Ticks per second; 100 is used if sysconf gives no positive value.
  const long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<double>(user + nice + system + irq + softirq + steal) /
         static_cast<double>(ticks > 0 ? ticks : 100);
}

}  // namespace

void nothingToMeasure(const std::string& what) {
  std::fprintf(stderr, "engine_bench: nothing to measure: %s\n", what.c_str());
  nothingMeasured().push_back(what);
}

const std::vector<std::string>& figuresWithNothingMeasured() {
  return nothingMeasured();
}

void printRunHeader(const std::string& title) {
  std::printf("\n%s\n  load average at start: %s\n", title.c_str(), bench::loadAverage().c_str());
  std::fflush(stdout);
}

CpuShare::CpuShare()
    : start_(Clock::now()),
      machine0_(machineBusySeconds()),
      self0_(bench::cpuSeconds(RUSAGE_SELF)) {}

double CpuShare::machine() const {
  const double wall = secondsOf(Clock::now() - start_);
  // No wall time gives 0; otherwise, say, 3 busy seconds gained over 1.5 s of wall time gives 2.00
  // processors.
  return wall > 0 ? (machineBusySeconds() - machine0_) / wall : 0.0;
}

double CpuShare::self() const {
  const double wall = secondsOf(Clock::now() - start_);
  return wall > 0 ? (bench::cpuSeconds(RUSAGE_SELF) - self0_) / wall : 0.0;
}

std::string CpuShare::text() const {
  char text[96];
  std::snprintf(text, sizeof text, "machine %.2f of %u processors busy, this process %.2f",
                machine(), std::thread::hardware_concurrency(), self());
  return text;
}

}  // namespace enginebench
