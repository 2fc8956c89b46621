// The fatal-error handler: ends the process at once.
#include "quenda/fatal_handler.h"

#include <csignal>
#include <exception>
#include <initializer_list>
#include <new>
#include <unistd.h>

namespace quenda {
namespace {

// Serves as both the terminate and the new handler; _exit runs no destructors or atexit handlers
// and flushes no stdio buffers.
[[noreturn]] void endProcess() { _exit(kFatalExitStatus); }

void onSignal(int) { _exit(kFatalExitStatus); }

}  // namespace

void installFatalHandler() {
  std::set_terminate(endProcess);
  std::set_new_handler(endProcess);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  // Each listed signal's handler is replaced; sigaction's result is not checked.
  for (int sig : {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGTERM}) sigaction(sig, &sa, nullptr);
}

}  // namespace quenda
