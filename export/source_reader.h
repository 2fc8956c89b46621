// Reading a source recording for an export: the file is read once from its start, in order,
// and hashed as it is read; the samples the export uses are copied out of those same bytes.
// The digest therefore describes exactly the bytes the export was made from, even when the
// file is changed while it is read (at the same size and time or not).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "export/sha256.h"
#include "platform/unique_fd.h"

namespace norvik::exporting {

/// Used by the exporting thread only.
class SourceReader {
 public:
  /// Reads `path` from the first read on (so that a long list of sources does not hold a
  /// descriptor each); `limit` is the number of bytes used (the size when planned: a recording
  /// still being written grows past it).
  void open(const std::string& path, std::int64_t limit);

  /// Reads `size` bytes at `offset` into `packet`; false when they are not within the bytes
  /// used or cannot be read.
  bool read(std::uint64_t offset, std::uint32_t size, AVPacket* packet);

  /// Reads and hashes the rest of the bytes used; their SHA-256 in hexadecimal, or nothing
  /// with `error` set when the file ended early or could not be read.
  std::optional<std::string> finish(std::string* error);

  const std::string& error() const { return error_; }
  /// Samples that lay behind the bytes kept and were read again from the file.
  std::int64_t rereads() const { return rereads_; }

 private:
  bool advanceTo(std::uint64_t end);

  std::string path_;
  platform::UniqueFd fd_;
  std::uint64_t limit_ = 0;
  Sha256 digest_;
  struct Block {
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
  };
  // The most recent bytes read and hashed, consecutive, oldest first; they end at readEnd_.
  std::deque<Block> blocks_;
  std::uint64_t readEnd_ = 0;
  std::string error_;
  bool opened_ = false;
  bool spent_ = false;  // finish() was called
  std::int64_t rereads_ = 0;
};

}  // namespace norvik::exporting
