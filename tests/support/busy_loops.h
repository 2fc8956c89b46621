// Other programs keeping the processors busy, as they do on a recorder: shell busy loops at
// normal priority, for as long as the object lives. A test of exactness or of "nothing lost"
// runs its cases beside them; the loops die with the test program even when it crashes.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace norvik::test {

class BusyLoops {
 public:
  /// Starts `count` busy programs (none for 0).
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

  int count() const { return static_cast<int>(pids_.size()); }

  /// The loops a test program's environment asks for in NORVIK_TEST_BUSY_LOOPS (0 when unset):
  /// CI runs the positioning tests a second time beside two of them.
  static int fromEnvironment() {
    const char* text = std::getenv("NORVIK_TEST_BUSY_LOOPS");
    if (text == nullptr) return 0;
    const int count = std::atoi(text);
    return count > 0 && count <= 16 ? count : 0;
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace norvik::test
