// The record loop both search dialogs run over a query result: every listed file is
// checked on disk, and each row is listed, passed over or has its file deleted.
//
// The rules, row by row:
//  - The file is first opened without sharing (an exclusive lock taken at once). A file
//    that cannot be opened, or that a writer holds, is passed over and never touched,
//    whatever the row; so is anything that is not a regular file (a folder, a device),
//    reported as not a recording file.
//  - A row without begin or end time whose file holds a recording (starts with "RIFF" and
//    has at least one complete frame of its first stream, a video stream) keeps its file.
//    Without an end time it is a recording cut off by a crash: it is listed, its end taken
//    from the file (begin + the first stream's measured length x scale / rate, rounded to
//    the second). Without a begin time it cannot be placed and is passed over.
//  - A row without begin or end time whose file holds no frame, and a file of
//    kShortFileBytes or fewer, is deleted.
//  - The advanced search passes over files that do not start with "RIFF"; the event list
//    lists them.
// The index is outside input, so only a recording file is ever deleted (see
// deleteRecordingFile): a regular file with a single link, named as the writer names its
// files, whose path is its real path. Anything else a row names that the rules would delete
// is passed over and reported (onSkip, and on the debug channel). A row whose values cannot
// be read is passed over and reported (onBadRow, and on the debug channel); the other rows
// are searched as usual.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norvik/search/recording_index.h"
#include "norvik/search/recording_removal.h"

namespace norvik {

/// One recording found by a search.
struct RecordingEntry {
  std::string path;
  CalendarTime begin;
  CalendarTime end;
  std::int16_t cameraId = 0;
  std::int16_t recordType = 0;
};

/// A search stops before any file is checked when the query matches this many rows.
constexpr int kTooManyRows = 1000;
/// A recording file of this many bytes or fewer holds no recording.
constexpr std::int64_t kShortFileBytes = 500;

enum class SearchKind { kEventList, kAdvanced };

/// Why the record loop removes a file.
enum class DeleteReason { kNoBeginTime, kNoEndTime, kTooShort };
const char* deleteReasonText(DeleteReason reason);

/// Why the record loop passes over a row without listing it (files are kept).
enum class SkipReason {
  kCannotOpen,
  kHeldByWriter,
  kNotRiff,
  kNoBeginTime,       // the row has no begin time, but its file holds a recording (kept)
  kNotRecordingFile,  // not a regular file (a folder, a device): never deleted, never listed
  // A file the rules would delete that may be more than a recording; never deleted:
  kNotRecordingName,  // its name is not the writer's
  kNotRealPath,       // its path has ".." or a symbolic link in it
  kOtherLinks,        // it has other hard links
};
const char* skipReasonText(SkipReason reason);
/// True for the reasons that keep a file the rules would delete (kNotRecordingFile and the
/// three after it).
bool keptFromDeletion(SkipReason reason);

enum class SearchOutcome {
  kListed,         // the query matched 1..999 rows (entries may still be empty)
  kEmpty,          // the query matched no row
  kTooMany,        // 1000 or more rows matched: nothing listed
  kDatabaseError,  // the engine raised `error`
};

struct SearchResult {
  SearchOutcome outcome = SearchOutcome::kEmpty;
  int matchedRows = 0;  // at most kTooManyRows: reading stops there
  std::vector<RecordingEntry> entries;
  DaoError error;
  std::size_t badRows = 0;     // rows of the index passed over as unreadable
  bool readCutShort = false;   // the index gave more than its file holds; the rest is unread
};

struct SearchOptions {
  SearchKind kind = SearchKind::kEventList;
  /// False: nothing is deleted; each file that would be is only reported.
  bool deleteFiles = true;
  /// Called before every row, so a window can repaint and stay responsive.
  std::function<void()> dispatchPending;
  /// Told of every entry as it is appended to the result, so a list can grow with the loop.
  std::function<void(const RecordingEntry&)> onEntry;
  /// Told of every file deleted (or, with deleteFiles false, that would be), and whether
  /// that happened (a file a writer took meanwhile, or already gone, is not deleted).
  std::function<void(const std::string& path, DeleteReason reason, bool deleted)> onDelete;
  /// Told of every row passed over without a deletion (also of a file the rules would
  /// delete that is not a recording file; with deleteFiles false too).
  std::function<void(const std::string& path, SkipReason reason)> onSkip;
  /// Told of the rows of the index passed over because a value cannot be read (the first
  /// kNotedBadRows of them).
  std::function<void(const BadRow& row)> onBadRow;
};

/// Runs the record loop over the rows `filter` selects from `index`.
SearchResult runSearch(RecordingIndex& index, const RowFilter& filter, const SearchOptions& options);

}  // namespace norvik
