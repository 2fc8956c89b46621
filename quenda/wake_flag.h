// A flag one thread sleeps on and others raise: how a writer thread waits for work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quenda {

/// A flag one thread sleeps on and any thread raises, without a lock: raising it costs a
/// system call only while the thread sleeps (a futex).
class WakeFlag {
 public:
  void raise();
  /// Returns once the flag is raised (lowering it again) or `deadline` has passed.
  void wait(std::chrono::steady_clock::time_point deadline);
  void wait() { wait(std::chrono::steady_clock::time_point::max()); }

 private:
  std::atomic<std::uint32_t> raised_{0};
  std::atomic<std::uint32_t> sleeping_{0};
};

}  // namespace quenda
