// Fuzz entry point of the AVI reader: any bytes as a file, read, its chunk list walked and
// the tree dumped. Built as a libFuzzer target only with -DNORVIK_FUZZERS=ON (clang);
// avi_test runs it on mutations.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "avi/avi_file.h"
#include "avi/avi_limits.h"

namespace {

// What a reader of the result relies on: every range it was given lies inside the file and
// inside movi, and the streams stay within the limits. False when a promise is broken.
bool walkResult(const avi::FileInfo& info, std::uint64_t fileSize) {
  if (info.streams.size() > avi::kMaxStreams) return false;
  for (const avi::FileInfo::Stream& stream : info.streams) {
    if (stream.format.size() > avi::kMaxFormatBytes) return false;
  }
  if (info.moviEnd < info.moviOffset + 4 || info.moviEnd > fileSize) return false;
  if (!info.hasIndex && info.indexMatchesMovi) return false;
  std::uint64_t previousEnd = 0;
  for (const avi::Chunk& chunk : info.chunks) {
    if (chunk.stream < 0 || static_cast<std::size_t>(chunk.stream) >= avi::kMaxStreams)
      return false;
    if (chunk.offset < info.moviOffset + 4 || chunk.offset + chunk.size > fileSize) return false;
    if (info.hasIndex) continue;
    // Chunks found by the scan come in file order, complete, inside the movi data.
    if (chunk.offset < previousEnd || chunk.offset + chunk.size > info.moviEnd) return false;
    if (!chunk.keyFrame) return false;
    previousEnd = chunk.offset + chunk.size;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("avi_reader_fuzz_" + std::to_string(::getpid()) + ".avi"))
                                      .string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (written) {
    std::string error;
    const std::optional<avi::FileInfo> info = avi::readFile(path, &error);
    if (!info && error.empty()) __builtin_trap();  // a refusal always says why
    if (info && !walkResult(*info, size)) __builtin_trap();
    const std::string dump = avi::dumpChunkTree(path);
    // The dump reads the file again and must come to the same answer.
    const std::string summary = info ? "read: streams=" + std::to_string(info->streams.size()) +
                                           " chunks=" + std::to_string(info->chunks.size())
                                     : "read: error: " + error;
    if (dump.find('\n' + summary) == std::string::npos) __builtin_trap();
    // The timing a player takes is the header's or what is present, never anything else,
    // and a file the reader refuses gives none.
    const std::optional<avi::StreamTiming> timing = avi::readStreamTiming(path);
    if (timing && !info) __builtin_trap();
    if (timing && timing->length != (timing->measured ? timing->present : timing->headerLength))
      __builtin_trap();
    if (timing && !timing->measured && timing->headerLength > timing->present) __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
