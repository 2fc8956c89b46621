// The source reader: sequential blocks, each hashed once, the latest kept for the samples
// (video and sound chunks of an AVI file lie close together); a block's buffer is used again
// once it falls out of the window.
#include "export/source_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace norvik::exporting {
namespace {

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kWindowBlocks = 32;  // the bytes kept: 32 MiB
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
  while (readEnd_ < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, limit_ - readEnd_));
    Block block;
    if (blocks_.size() >= kWindowBlocks) {  // the oldest block's buffer takes the new bytes
      block.bytes = std::move(blocks_.front().bytes);
      blocks_.pop_front();
    } else {
      block.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes);
    }
    const ssize_t n = ::pread(fd_.get(), block.bytes.get(), want, static_cast<off_t>(readEnd_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = path_ + (n < 0 ? ": " + std::string(std::strerror(errno)) : ": the file ended early");
      return false;
    }
    block.offset = readEnd_;
    block.size = static_cast<std::size_t>(n);
    digest_.update(block.bytes.get(), block.size);
    readEnd_ += block.size;
    blocks_.push_back(std::move(block));
  }
  return true;
}

bool SourceReader::read(std::uint64_t offset, std::uint32_t size, AVPacket* packet) {
  if (size == 0 || size > kMaxSampleBytes || offset > limit_ || size > limit_ - offset) return false;
  if (!spent_ && !advanceTo(offset + size)) return false;
  if (av_new_packet(packet, static_cast<int>(size)) < 0) return false;
  if (!spent_ && !blocks_.empty() && offset >= blocks_.front().offset) {
    std::uint64_t at = offset;
    std::uint8_t* to = packet->data;
    for (const Block& b : blocks_) {
      if (at >= b.offset + b.size) continue;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(b.offset + b.size, offset + size) - at);
      std::memcpy(to, b.bytes.get() + (at - b.offset), n);
      to += n;
      at += n;
      if (at == offset + size) break;
    }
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
  blocks_.clear();
  fd_.reset(-1);
  spent_ = true;
  return digest_.finish();
}

}  // namespace norvik::exporting
