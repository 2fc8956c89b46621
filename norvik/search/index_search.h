// The record loop both search dialogs run over a query result: every listed file is
// checked on disk, broken rows and files too short to hold a recording are deleted, and the
// rows that pass become RecordingEntry values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norvik/search/recording_index.h"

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
enum class SkipReason { kCannotOpen, kHeldByWriter, kNotRiff };
const char* skipReasonText(SkipReason reason);

enum class SearchOutcome {
  kListed,         // the query matched 1..999 rows (entries may still be empty)
  kEmpty,          // the query matched no row
  kTooMany,        // 1000 or more rows matched: nothing listed
  kDatabaseError,  // the engine raised `error`
};

struct SearchResult {
  SearchOutcome outcome = SearchOutcome::kEmpty;
  int matchedRows = 0;
  std::vector<RecordingEntry> entries;
  DaoError error;
};

struct SearchOptions {
  SearchKind kind = SearchKind::kEventList;
  /// False: nothing is deleted; each file that would be is only reported.
  bool deleteFiles = true;
  /// Called before every row, so a window can repaint and stay responsive.
  std::function<void()> dispatchPending;
  /// Told of every file deleted (or, with deleteFiles false, that would be), and whether
  /// that happened (a file held by a writer or already gone is not deleted).
  std::function<void(const std::string& path, DeleteReason reason, bool deleted)> onDelete;
  /// Told of every row passed over without a deletion.
  std::function<void(const std::string& path, SkipReason reason)> onSkip;
};

/// Runs the record loop over the rows `filter` selects from `index`.
SearchResult runSearch(RecordingIndex& index, const RowFilter& filter, const SearchOptions& options);

/// Deletes the recording file at `path` unless a writer holds it (an exclusive lock) or it
/// is not a regular file. True when it was deleted, or would be with `dryRun`.
bool deleteRecordingFile(const std::string& path, bool dryRun);

}  // namespace norvik
