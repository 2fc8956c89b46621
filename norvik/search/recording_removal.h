// Deleting a recording file that an index row names. The index is outside input: only a
// file that is a recording in every respect is ever deleted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvik {

/// The longest path the system opens, in bytes (PATH_MAX less its terminating zero).
constexpr std::size_t kMaxPathBytes = 4095;

enum class FileRemoval {
  kDeleted,           // deleted, or would be with dryRun
  kNotRecordingName,  // the name is not the writer's "YYYYMMDDhhmmss" + channel + ".avi"
  kNotRealPath,       // the path has "..", or a symbolic link in some part of it
  kNotRecordingFile,  // not a regular file (a folder, a device, a FIFO): left alone
  kOtherLinks,        // the file has other hard links: it is not only a recording
  kHeldByWriter,      // a writer holds it (an exclusive lock): left alone
  kGone,              // missing, unreadable, or replaced while being deleted
};

/// True when the last part of `path` has the form the recording writer gives its files: 14
/// digits of a valid local time (YYYYMMDDhhmmss), the channel in 2 or 3 digits, ".avi".
bool hasRecordingName(std::string_view path);

/// Deletes the recording file at `path`, only when all of these hold: its name has the
/// writer's form; the path is its own real path (no "..", no symbolic link in any part);
/// it is a regular file with a single link; no writer holds it. Each folder of the path is
/// opened in turn without following links and the file is unlinked from the last one under
/// the exclusive lock taken here, after checking that the name still leads to the locked
/// file, so nothing swapped in meanwhile is reached. The caller must not hold a lock on the
/// file itself (locks belong to the open file description).
FileRemoval deleteRecordingFile(const std::string& path, bool dryRun);

}  // namespace norvik
