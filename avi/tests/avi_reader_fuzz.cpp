// Fuzz entry point of the AVI reader: any bytes as a file, read and dumped. Built as a
// libFuzzer target only with -DNORVIK_AVI_FUZZER=ON (clang); avi_test runs it on mutations.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "avi/avi_file.h"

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
    const auto info = avi::readFile(path, &error);
    if (!info && error.empty()) __builtin_trap();  // a refusal always says why
    if (avi::dumpChunkTree(path).empty()) __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
