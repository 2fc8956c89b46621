// The record loop with its file checks.
#include "norvik/search/index_search.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace norvik {
namespace {

using Fd = platform::UniqueFd;

// "Open without sharing": an open for reading plus an exclusive lock that fails at once
// when the writer (or anyone) holds the file.
enum class OpenState { kOpen, kCannotOpen, kHeld };

OpenState openExclusive(const std::string& path, Fd& fd) {
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return OpenState::kCannotOpen;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenState::kCannotOpen;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return OpenState::kHeld;
  return OpenState::kOpen;
}

}  // namespace

const char* deleteReasonText(DeleteReason reason) {
  switch (reason) {
    case DeleteReason::kNoBeginTime: return "the index row has no begin time";
    case DeleteReason::kNoEndTime: return "the index row has no end time";
    case DeleteReason::kTooShort: return "the file is 500 bytes or shorter";
  }
  return "";
}

const char* skipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::kCannotOpen: return "the file cannot be opened";
    case SkipReason::kHeldByWriter: return "the file is held by a writer";
    case SkipReason::kNotRiff: return "the file does not start with RIFF";
  }
  return "";
}

bool deleteRecordingFile(const std::string& path, bool dryRun) {
  Fd fd(-1);
  if (openExclusive(path, fd) != OpenState::kOpen) return false;
  // Unlinked while our lock is held, so a writer cannot take the file in between.
  return dryRun || ::unlink(path.c_str()) == 0;
}

SearchResult runSearch(RecordingIndex& index, const RowFilter& filter, const SearchOptions& options) {
  SearchResult result;
  IndexResult<std::vector<const IndexRow*>> selected = index.select(filter);
  if (auto* error = std::get_if<DaoError>(&selected)) {
    result.outcome = SearchOutcome::kDatabaseError;
    result.error = *error;
    return result;
  }
  const auto& matched = std::get<std::vector<const IndexRow*>>(selected);
  result.matchedRows = static_cast<int>(matched.size());
  if (matched.empty()) {
    result.outcome = SearchOutcome::kEmpty;
    return result;
  }
  if (result.matchedRows >= kTooManyRows) {
    result.outcome = SearchOutcome::kTooMany;
    return result;
  }
  // Copied: the loop dispatches window messages, and nothing that happens meanwhile may
  // pull the kept rows from under it.
  std::vector<IndexRow> rows;
  rows.reserve(matched.size());
  for (const IndexRow* row : matched) rows.push_back(*row);
  result.outcome = SearchOutcome::kListed;

  const bool dryRun = !options.deleteFiles;
  auto remove = [&](const std::string& path, DeleteReason reason) {
    const bool deleted = deleteRecordingFile(path, dryRun);
    if (options.onDelete) options.onDelete(path, reason, deleted);
  };
  auto skip = [&](const std::string& path, SkipReason reason) {
    if (options.onSkip) options.onSkip(path, reason);
  };

  for (const IndexRow& row : rows) {
    if (options.dispatchPending) options.dispatchPending();
    if (!row.hasBegin()) {
      remove(row.filename, DeleteReason::kNoBeginTime);
      continue;
    }
    if (!row.hasEnd()) {
      remove(row.filename, DeleteReason::kNoEndTime);
      continue;
    }
    Fd fd(-1);
    switch (openExclusive(row.filename, fd)) {
      case OpenState::kCannotOpen:
        skip(row.filename, SkipReason::kCannotOpen);
        continue;
      case OpenState::kHeld:
        skip(row.filename, SkipReason::kHeldByWriter);
        continue;
      case OpenState::kOpen:
        break;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
      skip(row.filename, SkipReason::kCannotOpen);
      continue;
    }
    if (st.st_size <= kShortFileBytes) {
      // Removed under the lock we hold; the descriptor closes afterwards.
      const bool deleted = dryRun || ::unlink(row.filename.c_str()) == 0;
      if (options.onDelete) options.onDelete(row.filename, DeleteReason::kTooShort, deleted);
      continue;
    }
    if (options.kind == SearchKind::kAdvanced) {
      char magic[4] = {};
      if (::pread(fd.get(), magic, sizeof magic, 0) != 4 || std::memcmp(magic, "RIFF", 4) != 0) {
        skip(row.filename, SkipReason::kNotRiff);
        continue;
      }
    }
    RecordingEntry entry;
    entry.path = row.filename;
    entry.begin = CalendarTime::fromSerial(row.begin);
    entry.end = CalendarTime::fromSerial(row.end);
    entry.cameraId = row.camid;
    entry.recordType = row.type;
    result.entries.push_back(std::move(entry));
  }
  return result;
}

}  // namespace norvik
