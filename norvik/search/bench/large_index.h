// What the index search benches share: the large fixture index, and a working folder holding
// the recording files a filter lists there, so that the searches find every file they check.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "norvik/search/recording_index.h"

namespace norvik::bench {

/// The large fixture index: NORVIK_LARGE_INDEX from the environment, else the build's.
inline const char* largeIndex() {
  const char* env = std::getenv("NORVIK_LARGE_INDEX");
  return env ? env : NORVIK_LARGE_INDEX;
}

/// True when the large index is there; otherwise prints that `program` is skipped.
inline bool largeIndexPresent(const char* program) {
  if (std::filesystem::exists(largeIndex())) return true;
  std::printf("%s: skipped: %s is absent (set NORVIK_LARGE_INDEX)\n", program, largeIndex());
  return false;
}

/// Opens the large index into `index`; a bench cannot run without it.
inline void openLargeIndex(RecordingIndex& index) {
  if (index.open(largeIndex())) std::abort();
}

/// A new temporary folder named after `stem`, made the working folder, with a 4096-byte file
/// starting "RIFF" at the (relative) path of every row `filter` selects in the large index.
/// The object takes the folder away again.
class RecordingFolder {
 public:
  RecordingFolder(const char* stem, const RowFilter& filter) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    RecordingIndex index;
    openLargeIndex(index);
    auto rows = index.select(filter);
    std::string riff(4096, '\0');
    riff.replace(0, 4, "RIFF");
    for (const IndexRow* row : std::get<std::vector<const IndexRow*>>(rows)) {
      std::filesystem::create_directories(std::filesystem::path(row->filename).parent_path());
      std::ofstream(row->filename, std::ios::binary).write(riff.data(), 4096);
    }
  }
  ~RecordingFolder() {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(dir_, ec);
  }
  RecordingFolder(const RecordingFolder&) = delete;
  RecordingFolder& operator=(const RecordingFolder&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace norvik::bench
