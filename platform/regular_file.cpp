// Opening outside files without blocking on what is not a regular file.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

void setError(int* error, int value) {
  if (error) *error = value;
}

}  // namespace

UniqueFd openRegularFile(const std::string& path, int* error) {
  setError(error, 0);
  // O_NONBLOCK: opening a FIFO with no writer would wait for one; O_NOCTTY: a terminal
  // never becomes ours. A regular file ignores both.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    setError(error, errno);
    return fd;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    setError(error, errno);
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    setError(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return UniqueFd();
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           int* error) {
  UniqueFd fd = openRegularFile(path, error);
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char block[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(error, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
      setError(error, EFBIG);
      return std::nullopt;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace platform
