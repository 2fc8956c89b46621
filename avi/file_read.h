// Reading a whole range of an open file by offset, whatever signals and short reads do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avi {

/// Reads exactly `n` bytes at `offset` of `fd` into `out`, again after an interrupted or
/// short read. False on an error, or when the file ends (or shrank) before the range does.
bool preadAll(int fd, std::uint64_t offset, void* out, std::size_t n);

}  // namespace avi
