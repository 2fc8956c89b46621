// The debug channel: silent unless NORVIK_DEBUG asks for it.
#include "platform/debug.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace platform {

bool debugEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("NORVIK_DEBUG");
    return value != nullptr && value[0] != '\0';
  }();
  return enabled;
}

void debugOut(std::string_view text) {
  if (!debugEnabled()) return;
  // One write per line, so lines of several threads do not interleave.
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

void debugPrintf(const char* format, ...) {
  if (!debugEnabled()) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  debugOut(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)));
}

}  // namespace platform
