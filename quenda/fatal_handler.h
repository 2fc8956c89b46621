// The process-wide fatal-error handler the library installs at initialisation.
#pragma once

namespace quenda {

/// Exit status of a process ended by the handler (-1 as an 8-bit status).
constexpr int kFatalExitStatus = 255;

/// Installs the handler as the terminate handler, the allocation-failure handler and the
/// signal handler of SIGABRT, SIGFPE, SIGILL, SIGSEGV and SIGTERM. It ends the process at
/// once with kFatalExitStatus, with no clean-up and no message (it only calls _exit, which
/// is safe inside a signal handler). Open recording files are left as they are: their
/// headers were complete from the start.
void installFatalHandler();

}  // namespace quenda
