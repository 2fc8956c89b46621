// The wake flag on a Linux futex.
#include "quenda/wake_flag.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace quenda {

void WakeFlag::raise() {
  // Raised before `sleeping_` is read, and the sleeper marks itself before it reads the
  // flag: one of the two sees the other (both sequentially consistent).
  if (raised_.exchange(1) == 0 && sleeping_.load() != 0) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&raised_), FUTEX_WAKE_PRIVATE, 1,
              nullptr, nullptr, 0);
  }
}

void WakeFlag::wait(std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  while (raised_.exchange(0) == 0) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    timespec timeout{};
    timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
      timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
      limit = &timeout;
    }
    sleeping_.store(1);
    // The kernel sleeps only while the flag is still down.
    if (raised_.load() == 0) {
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&raised_), FUTEX_WAIT_PRIVATE, 0,
                limit, nullptr, 0);
    }
    sleeping_.store(0);
  }
}

}  // namespace quenda
