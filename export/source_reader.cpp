// The source reader: sequential blocks, each hashed once, a window of the latest kept for the
// samples (video and sound chunks of an AVI file lie close together).
#include "export/source_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace norvik::exporting {
namespace {

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 32u << 20;
constexpr std::uint32_t kMaxSampleBytes = 64u << 20;

}  // namespace

void SourceReader::open(const std::string& path, std::int64_t limit) {
  path_ = path;
  limit_ = static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0));
}

bool SourceReader::advanceTo(std::uint64_t end) {
  if (!fd_.valid()) {
    if (opened_) return false;  // spent, or failed to open
    opened_ = true;
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd_.valid()) {
      error_ = path_ + ": " + std::strerror(errno);
      return false;
    }
    if (!digest_.valid()) {
      error_ = "SHA-256 is not available";
      return false;
    }
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  std::uint64_t read = windowStart_ + window_.size();
  while (read < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, limit_ - read));
    if (window_.size() + want > kWindowBytes) {  // keeps the newer half
      const std::size_t drop = window_.size() - kWindowBytes / 2;
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
      windowStart_ += drop;
    }
    const std::size_t at = window_.size();
    window_.resize(at + want);
    const ssize_t n = ::pread(fd_.get(), window_.data() + at, want, static_cast<off_t>(read));
    if (n < 0 && errno == EINTR) {
      window_.resize(at);
      continue;
    }
    if (n <= 0) {
      window_.resize(at);
      error_ = path_ + (n < 0 ? ": " + std::string(std::strerror(errno)) : ": the file ended early");
      return false;
    }
    window_.resize(at + static_cast<std::size_t>(n));
    digest_.update(window_.data() + at, static_cast<std::size_t>(n));
    read += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool SourceReader::read(std::uint64_t offset, std::uint32_t size, AVPacket* packet) {
  if (size == 0 || size > kMaxSampleBytes || offset > limit_ || size > limit_ - offset) return false;
  if (!spent_ && !advanceTo(offset + size)) return false;
  if (av_new_packet(packet, static_cast<int>(size)) < 0) return false;
  if (offset >= windowStart_ && !spent_) {
    std::memcpy(packet->data, window_.data() + (offset - windowStart_), size);
    return true;
  }
  // Behind the window, or after the digest was taken: hashed before, read once more.
  ++rereads_;
  platform::UniqueFd again(spent_ ? ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY) : -1);
  const int fd = spent_ ? again.get() : fd_.get();
  std::uint32_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, packet->data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      av_packet_unref(packet);
      return false;
    }
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

std::optional<std::string> SourceReader::finish(std::string* error) {
  if (!advanceTo(limit_)) {
    *error = error_;
    return std::nullopt;
  }
  window_.clear();
  window_.shrink_to_fit();
  fd_.reset(-1);
  spent_ = true;
  return digest_.finish();
}

}  // namespace norvik::exporting
