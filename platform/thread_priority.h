// How a worker thread asks the scheduler to treat it (it only ever lowers what the thread
// gets, so it needs no privilege; where the system refuses, nothing changes), its name, the
// processor time it used and the time it waited for a processor.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace platform {

/// Names the calling thread as tools (top, perf, gdb) show it; at most 15 characters.
inline void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

/// Throughput work (writing, trimming): a wake-up of the calling thread does not preempt the
/// thread that woke it; it still gets its fair share of the processor.
inline void runAsBatchThread() {
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

/// The processor time the calling thread has used so far: what its own work cost, without
/// the time it waited for a processor.
inline std::chrono::nanoseconds threadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

/// The calling thread's time on a processor and time spent ready to run but waiting for one,
/// as the scheduler counts them; nothing where the system does not keep them.
struct ThreadSchedule {
  std::chrono::nanoseconds running{0};
  std::chrono::nanoseconds waiting{0};
};
inline std::optional<ThreadSchedule> threadSchedule() {
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[96] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (n <= 0 || std::sscanf(text, "%llu %llu", &running, &waiting) != 2 || running == 0) return std::nullopt;
  return ThreadSchedule{std::chrono::nanoseconds(running), std::chrono::nanoseconds(waiting)};
}

}  // namespace platform
