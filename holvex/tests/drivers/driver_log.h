// Test drivers' call log: one line per call, "<driver file> <function> <arguments>", appended
// to the file that HOLVEX_TEST_LOG names. Strings are written by content in quotes.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace testdriver {

// A model argument: logged by content.
struct Text {
  std::intptr_t value;
};

// Internal to each driver, so the driver stays unloadable (an inline function's static
// would become a unique symbol that pins the library).
static const int kAnchor = 0;

inline std::string driverName() {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return "?";
  const std::string path(info.dli_fname);
  return path.substr(path.rfind('/') + 1);
}

inline void appendArg(std::string& line, std::intptr_t value) {
  line += ' ';
  line += std::to_string(value);
}

// A word logged as it is (no quotes).
inline void appendArg(std::string& line, const std::string& word) {
  line += ' ';
  line += word;
}

inline void appendArg(std::string& line, Text text) {
  line += " \"";
  line += text.value != 0 ? reinterpret_cast<const char*>(text.value) : "(null)";
  line += '"';
}

template <class... Args>
void logCall(const char* function, Args... args) {
  const char* path = std::getenv("HOLVEX_TEST_LOG");
  if (path == nullptr) return;
  std::string line = driverName() + " " + function;
  (appendArg(line, args), ...);
  line += '\n';
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  // One write per line: O_APPEND keeps lines of concurrent writers whole.
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace testdriver
