// How a worker thread asks the scheduler to treat it. Both calls only ever lower what the
// thread gets, so they need no privilege; where the system refuses, nothing changes.
#pragma once

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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

/// Work that must give way to the thread that shows its results (decoding for a painter):
/// the calling thread's nice value goes up by `steps`.
inline void lowerThreadPriority(int steps) {
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, self, now + steps);
}

}  // namespace platform
