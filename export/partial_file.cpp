// Temporary export files: created exclusively and locked with flock, published with a
// rename that refuses to replace.
#include "export/partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace norvik::exporting {
namespace {

constexpr const char* kSuffix = ".partial";

bool isPartialName(const std::string& name) {
  const std::size_t n = std::strlen(kSuffix);
  return name.size() > n + 1 && name[0] == '.' && name.compare(name.size() - n, n, kSuffix) == 0;
}

// Renames without ever replacing `to`; EEXIST when it exists.
int renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name as well.
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

}  // namespace

PartialFile::~PartialFile() { discard(); }

bool PartialFile::create(const std::string& dir, const std::string& name, std::string* error) {
  final_ = dir + "/" + name;
  path_ = dir + "/." + name + kSuffix;
  struct stat st {};
  if (::lstat(final_.c_str(), &st) == 0) {
    *error = final_ + ": exists already; an export never replaces a file";
    path_.clear();
    return false;
  }
  lock_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!lock_.valid()) {
    *error = path_ + ": " + std::strerror(errno);
    path_.clear();
    return false;
  }
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    *error = path_ + ": " + std::strerror(errno);
    discard();
    return false;
  }
  return true;
}

bool PartialFile::publish(std::string* error) {
  const int failure = renameNoReplace(path_.c_str(), final_.c_str());
  if (failure != 0) {
    *error = final_ + ": " + (failure == EEXIST ? std::string("exists already; an export never replaces a file")
                                                : std::string(std::strerror(failure)));
    discard();
    return false;
  }
  path_.clear();
  lock_.reset(-1);
  return true;
}

void PartialFile::discard() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  lock_.reset(-1);
}

int sweepLeftovers(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (!isPartialName(name)) continue;
    const std::string path = dir + "/" + name;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Held: an export in progress. Free: its writer is gone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace norvik::exporting
