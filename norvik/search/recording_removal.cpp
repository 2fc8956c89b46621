// Deleting recording files named by index rows.
#include "norvik/search/recording_removal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/caltime.h"
#include "platform/unique_fd.h"

namespace norvik {
namespace {

using Fd = platform::UniqueFd;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

std::string_view lastPart(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The parts of `path` between slashes, leaving out empty and "." parts (they name the same
// file); nothing when a part is "..", which may climb out of wherever the path seems to lead.
std::optional<std::vector<std::string>> partsOf(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = slash + 1;
  }
  return parts;
}

enum class RealPath { kSame, kDifferent, kMissing };

// Compares where `parts` lead, taken literally from the root or the working folder (which
// the kernel keeps as a real path), with the path the system resolves: they differ exactly
// when some part is a symbolic link.
RealPath compareWithRealPath(const std::string& path, const std::vector<std::string>& parts) {
  std::string literal;
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return RealPath::kMissing;
    literal = cwd;
    if (literal == "/") literal.clear();
  }
  for (const std::string& part : parts) {
    literal += '/';
    literal += part;
  }
  std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  if (!real) return RealPath::kMissing;
  return literal == real.get() ? RealPath::kSame : RealPath::kDifferent;
}

}  // namespace

bool hasRecordingName(std::string_view path) {
  const std::string_view name = lastPart(path);
  if (name.size() != 20 && name.size() != 21) return false;
  if (name.substr(name.size() - 4) != ".avi") return false;
  for (const char c : name.substr(0, name.size() - 4)) {
    if (c < '0' || c > '9') return false;
  }
  auto part = [&](std::size_t pos, std::size_t count) {
    return std::string(name.substr(pos, count));
  };
  const std::string time = part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2) + " " + part(8, 2) +
                           ":" + part(10, 2) + ":" + part(12, 2);
  return platform::CalendarTime::parse(time).has_value();
}

FileRemoval deleteRecordingFile(const std::string& path, bool dryRun) {
  if (!hasRecordingName(path)) return FileRemoval::kNotRecordingName;
  if (path.size() > kMaxPathBytes) return FileRemoval::kGone;
  const std::optional<std::vector<std::string>> parts = partsOf(path);
  if (!parts) return FileRemoval::kNotRealPath;
  switch (compareWithRealPath(path, *parts)) {
    case RealPath::kSame: break;
    case RealPath::kDifferent: return FileRemoval::kNotRealPath;
    case RealPath::kMissing: return FileRemoval::kGone;
  }

  // The folders are opened one by one without following a link, and everything after is
  // done relative to the last: a link put into the path from now on is not followed.
  Fd dir(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return FileRemoval::kGone;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(dir.get(), (*parts)[i].c_str(), flags));
    if (!next.valid()) {
      return errno == ENOTDIR || errno == ELOOP ? FileRemoval::kNotRealPath : FileRemoval::kGone;
    }
    dir = std::move(next);
  }
  const char* name = parts->back().c_str();
  // Looked at before opening: opening a device can act on it.
  struct stat named{};
  if (::fstatat(dir.get(), name, &named, AT_SYMLINK_NOFOLLOW) != 0) return FileRemoval::kGone;
  if (S_ISLNK(named.st_mode)) return FileRemoval::kNotRealPath;
  if (!S_ISREG(named.st_mode)) return FileRemoval::kNotRecordingFile;
  Fd fd(::openat(dir.get(), name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) return errno == ELOOP ? FileRemoval::kNotRealPath : FileRemoval::kGone;
  struct stat held{};
  if (::fstat(fd.get(), &held) != 0) return FileRemoval::kGone;
  if (!S_ISREG(held.st_mode)) return FileRemoval::kNotRecordingFile;
  if (held.st_nlink != 1) return held.st_nlink == 0 ? FileRemoval::kGone : FileRemoval::kOtherLinks;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return FileRemoval::kHeldByWriter;
  if (dryRun) return FileRemoval::kDeleted;
  // The name must still lead to the file locked here, not to one put in its place since.
  if (::fstatat(dir.get(), name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return FileRemoval::kGone;
  }
  // Unlinked while our lock is held, so a writer cannot take the file in between.
  return ::unlinkat(dir.get(), name, 0) == 0 ? FileRemoval::kDeleted : FileRemoval::kGone;
}

}  // namespace norvik
