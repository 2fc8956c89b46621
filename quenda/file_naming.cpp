// Recording file names and the rule for a name that is already taken.
#include "quenda/file_naming.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "avi/avi_file.h"
#include "platform/caltime.h"
#include "platform/unique_fd.h"

namespace quenda {

std::string recordingName(std::int64_t arrival, int slot) {
  const platform::CalendarTime local = platform::CalendarTime::fromUnixSeconds(arrival);
  char name[64];
  std::snprintf(name, sizeof name, "%d%2d%2d%2d%2d%2d%2d.avi", local.year, local.month, local.day,
                local.hour, local.minute, local.second, slot + 1);
  for (char* c = name; *c; ++c) {
    if (*c == ' ') *c = '0';
  }
  return name;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

NameState nameState(const std::string& path, bool removeLeftover) {
  // Not followed through a link, and never opened when it is no regular file.
  struct stat named{};
  if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? NameState::kFree : NameState::kTaken;
  if (!S_ISREG(named.st_mode)) return NameState::kTaken;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return NameState::kTaken;
  // A writer still holds it: a recording in progress, whatever it holds so far.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return NameState::kTaken;
  struct stat held{};
  if (::fstat(fd.get(), &held) != 0) return NameState::kTaken;
  // Empty, or the headers of a file whose begin failed or that was cut off before its first
  // frame. Anything that cannot be read as such a file is kept.
  bool leftover = held.st_size == 0;
  if (!leftover) {
    const std::optional<avi::StreamTiming> timing = avi::readStreamTiming(path);
    leftover = timing && timing->type == avi::fourcc("vids") && timing->chunks == 0;
  }
  if (!leftover) return NameState::kTaken;
  if (removeLeftover) {
    // Removed while our lock is held, and only if the name still leads to the file locked.
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev || ::unlink(path.c_str()) != 0) {
      return NameState::kTaken;
    }
  }
  return NameState::kLeftover;
}

std::optional<std::string> claimRecordingPath(const std::string& requested, std::int64_t arrival,
                                              int slot, std::size_t capacity) {
  const std::string folder = folderOf(requested);
  for (int extra = 0; extra < kNameSecondsTried; ++extra) {
    std::string path = folder + recordingName(arrival + extra, slot);
    if (path.size() + 1 > capacity) return std::nullopt;
    if (nameState(path, true) != NameState::kTaken) return path;
  }
  return std::nullopt;
}

}  // namespace quenda
