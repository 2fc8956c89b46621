// How a worker thread asks the scheduler to treat it (it only ever lowers what the thread
// gets, so it needs no privilege; where the system refuses, nothing changes), its name, and
// the processor time it used.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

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

}  // namespace platform
