// The record loop with its file checks.
#include "norvik/search/index_search.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "avi/avi_file.h"
#include "platform/debug.h"
#include "platform/unique_fd.h"

namespace norvik {
namespace {

using Fd = platform::UniqueFd;

// A listed end never lies further than this after its begin, whatever a damaged header
// claims (about 317 years; keeps the calendar arithmetic in range).
constexpr double kMaxMeasuredSeconds = 1e10;

// "Open without sharing": an open for reading plus an exclusive lock that fails at once
// when the writer (or anyone) holds the file. A path that names something other than a
// regular file is refused before it is opened (opening a device can act on it).
enum class OpenState { kOpen, kCannotOpen, kHeld, kNotRegular };

OpenState openExclusive(const std::string& path, Fd& fd) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return OpenState::kNotRegular;
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return OpenState::kCannotOpen;
  if (::fstat(fd.get(), &st) != 0) return OpenState::kCannotOpen;
  if (!S_ISREG(st.st_mode)) return OpenState::kNotRegular;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return OpenState::kHeld;
  return OpenState::kOpen;
}

bool startsWithRiff(int fd) {
  char magic[4] = {};
  return ::pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "RIFF", 4) == 0;
}

// How long the recording in an open file plays, in seconds, when it holds at least one
// complete video frame; nothing when it holds none (or is no AVI file at all).
std::optional<double> playableSeconds(const std::string& path, int fd) {
  if (!startsWithRiff(fd)) return std::nullopt;
  const std::optional<avi::StreamTiming> timing = avi::readStreamTiming(path);
  if (!timing || timing->type != avi::fourcc("vids") || timing->chunks < 1) return std::nullopt;
  if (timing->scale == 0 || timing->rate == 0) return 0.0;
  const double seconds = static_cast<double>(timing->length) * timing->scale / timing->rate;
  return std::min(seconds, kMaxMeasuredSeconds);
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
    case SkipReason::kNoBeginTime:
      return "the index row has no begin time; the file holds a recording and is kept";
    case SkipReason::kNotRecordingFile:
      return "not a recording file: only regular files are deleted (no folders, devices or FIFOs)";
    case SkipReason::kNotRecordingName:
      return "not a recording's name (YYYYMMDDhhmmss, the channel, .avi): never deleted";
    case SkipReason::kNotRealPath:
      return "the path is not the file's real path (it has '..' or a symbolic link in it): "
             "never deleted";
    case SkipReason::kOtherLinks:
      return "the file has other hard links: never deleted";
  }
  return "";
}

bool keptFromDeletion(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNotRecordingFile:
    case SkipReason::kNotRecordingName:
    case SkipReason::kNotRealPath:
    case SkipReason::kOtherLinks:
      return true;
    case SkipReason::kCannotOpen:
    case SkipReason::kHeldByWriter:
    case SkipReason::kNotRiff:
    case SkipReason::kNoBeginTime:
      return false;
  }
  return false;
}

namespace {

// Tells of the rows the last read of the index passed over or left unread.
void reportReadNotes(const ReadNotes& notes, const SearchOptions& options, SearchResult& result) {
  result.badRows = notes.badRowCount;
  result.readCutShort = notes.end == ReadEnd::kOverBudget;
  for (const BadRow& bad : notes.badRows) {
    platform::debugPrintf("runSearch: index row %zu (%s) passed over: %s\n", bad.position,
                          bad.filename.c_str(), bad.problem.c_str());
    if (options.onBadRow) options.onBadRow(bad);
  }
  if (notes.badRowCount > notes.badRows.size()) {
    platform::debugPrintf("runSearch: %zu more index rows passed over\n",
                          notes.badRowCount - notes.badRows.size());
  }
  if (result.readCutShort) {
    platform::debugPrintf("runSearch: the index gives more than its file holds; reading "
                          "stopped after %zu rows\n", notes.rowsRead);
  }
}

}  // namespace

SearchResult runSearch(RecordingIndex& index, const RowFilter& filter, const SearchOptions& options) {
  SearchResult result;
  IndexResult<std::vector<const IndexRow*>> selected =
      index.select(filter, static_cast<std::size_t>(kTooManyRows));
  if (auto* error = std::get_if<DaoError>(&selected)) {
    result.outcome = SearchOutcome::kDatabaseError;
    result.error = *error;
    return result;
  }
  reportReadNotes(index.readNotes(), options, result);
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
  auto skip = [&](const std::string& path, SkipReason reason) {
    if (keptFromDeletion(reason)) {
      platform::debugPrintf("runSearch: %s not deleted: %s\n", path.c_str(),
                            skipReasonText(reason));
    }
    if (options.onSkip) options.onSkip(path, reason);
  };
  auto remove = [&](const std::string& path, DeleteReason reason) {
    switch (deleteRecordingFile(path, dryRun)) {
      case FileRemoval::kDeleted:
        if (options.onDelete) options.onDelete(path, reason, true);
        return;
      case FileRemoval::kHeldByWriter:
      case FileRemoval::kGone:
        if (options.onDelete) options.onDelete(path, reason, false);
        return;
      case FileRemoval::kNotRecordingName: return skip(path, SkipReason::kNotRecordingName);
      case FileRemoval::kNotRealPath: return skip(path, SkipReason::kNotRealPath);
      case FileRemoval::kNotRecordingFile: return skip(path, SkipReason::kNotRecordingFile);
      case FileRemoval::kOtherLinks: return skip(path, SkipReason::kOtherLinks);
    }
  };
  auto list = [&](const IndexRow& row, std::int64_t end) {
    RecordingEntry entry;
    entry.path = row.filename;
    entry.begin = CalendarTime::fromSerial(row.begin);
    entry.end = CalendarTime::fromSerial(end);
    entry.cameraId = row.camid;
    entry.recordType = row.type;
    result.entries.push_back(std::move(entry));
    if (options.onEntry) options.onEntry(result.entries.back());
  };

  for (const IndexRow& row : rows) {
    if (options.dispatchPending) options.dispatchPending();
    Fd fd(-1);
    switch (openExclusive(row.filename, fd)) {
      case OpenState::kCannotOpen:
        skip(row.filename, SkipReason::kCannotOpen);
        continue;
      case OpenState::kHeld:
        skip(row.filename, SkipReason::kHeldByWriter);
        continue;
      case OpenState::kNotRegular:
        skip(row.filename, SkipReason::kNotRecordingFile);
        continue;
      case OpenState::kOpen:
        break;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
      skip(row.filename, SkipReason::kCannotOpen);
      continue;
    }
    const bool tooShort = st.st_size <= kShortFileBytes;

    if (!row.hasBegin() || !row.hasEnd()) {
      // A recording cut off by a crash has no end time in its row but plays up to its last
      // complete frame: it is kept, and listed when it can be placed in time.
      const std::optional<double> seconds =
          tooShort ? std::nullopt : playableSeconds(row.filename, fd.get());
      if (!seconds) {
        fd.reset(-1);  // our lock would refuse the deletion's own
        remove(row.filename,
               row.hasBegin() ? DeleteReason::kNoEndTime : DeleteReason::kNoBeginTime);
      } else if (!row.hasBegin()) {
        skip(row.filename, SkipReason::kNoBeginTime);
      } else {
        list(row, row.begin + static_cast<std::int64_t>(std::llround(*seconds)));
      }
      continue;
    }
    if (tooShort) {
      fd.reset(-1);
      remove(row.filename, DeleteReason::kTooShort);
      continue;
    }
    if (options.kind == SearchKind::kAdvanced && !startsWithRiff(fd.get())) {
      skip(row.filename, SkipReason::kNotRiff);
      continue;
    }
    list(row, row.end);
  }
  return result;
}

}  // namespace norvik
