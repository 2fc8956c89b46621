// Opening and reading files named by settings, indexes and other outside input: never
// blocks on a FIFO or a device, and refuses anything but a regular file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

/// Opens `path` for reading when it names a regular file (a symbolic link to one is
/// followed). Anything else (a FIFO, a folder, a device, a socket) is refused without
/// blocking and without being acted on: the descriptor is invalid and `*error` (when given)
/// holds errno, EISDIR for a folder and EINVAL for any other kind. The descriptor returned
/// blocks again as a regular file always does.
UniqueFd openRegularFile(const std::string& path, int* error = nullptr);

/// Reads a whole regular file of at most `maxBytes`. Nothing when it cannot be opened as
/// `openRegularFile` does, when a read fails, or when it is larger (`*error` is EFBIG).
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           int* error = nullptr);

}  // namespace platform
