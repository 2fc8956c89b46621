// Files of an export come into being under a hidden temporary name and take their real name
// only when complete, never over an existing file. The temporary file is locked while its
// writer lives, so a later export can tell the leftovers of a killed one and sweep them.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace norvik::exporting {

/// Used by one thread.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  /// Creates ".NAME.partial" in `dir` (a new file, locked); false with `error` set.
  bool create(const std::string& dir, const std::string& name, std::string* error);
  const std::string& path() const { return path_; }
  /// Gives the file its real name; false with `error` set (then it is removed) when that
  /// name exists already or the rename fails.
  bool publish(std::string* error);
  /// Removes the file now.
  void discard();

 private:
  std::string path_;
  std::string final_;
  platform::UniqueFd lock_;
};

/// Removes the temporary files in `dir` that no living export holds: the leftovers of an
/// export that was killed. Returns how many were removed.
int sweepLeftovers(const std::string& dir);

}  // namespace norvik::exporting
