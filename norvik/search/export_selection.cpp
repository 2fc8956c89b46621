// Export selection through the advanced search's query and record loop.
#include "norvik/search/export_selection.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "norvik/search/index_search.h"

namespace norvik {
namespace {

using exporting::ExportStatus;
using exporting::Selection;

// Sets only the status and message, so a failed selection has no recordings and no holes.
Selection failed(ExportStatus status, std::string message) {
  Selection s;
  s.status = status;
  s.message = std::move(message);
  return s;
}

std::string daoText(const DaoError& e) {
  return "DAO error " + std::to_string(e.code) + ", SOURCE = " + e.source + ", DESCR = " + e.description;
}

}  // namespace

// The returned function keeps its own copy of the index path and opens the index afresh on each
// request, so no state carries over between exports.
exporting::SelectRecordings indexSelection(std::string indexPath) {
  return [indexPath = std::move(indexPath)](const exporting::ExportRequest& request) {
    // Camera numbers outside 1..16 are dropped and a repeated number sets the same bit again; for
    // example cameras {3, 20} give mask 0b100.
    std::uint32_t mask = 0;
    for (const int c : request.cameras) {
      if (c >= 1 && c <= kCameraCount) mask |= 1u << (c - 1);
    }
    const AdvancedCriteria criteria{request.from, request.to, mask};
    // No query text means the mask is empty, so nothing is opened or searched.
    if (!advancedQueryText(criteria)) return failed(ExportStatus::kNothingToExport, "no camera chosen");
    RecordingIndex index;
    if (std::optional<DaoError> error = index.open(indexPath)) {
      return failed(ExportStatus::kIndexUnreadable, daoText(*error));
    }
    // The rows by file, so that a file the loop passes over can be told as a hole.
    std::map<std::string, IndexRow> rows;
    // On a database error this map stays empty; the runSearch call below selects again and reports
    // that error itself.
    IndexResult<std::vector<const IndexRow*>> matched =
        index.select(rowFilterFor(criteria), static_cast<std::size_t>(kTooManyRows));
    if (auto* rowList = std::get_if<std::vector<const IndexRow*>>(&matched)) {
      // emplace keeps the first row when two rows share a filename.
      for (const IndexRow* row : *rowList) rows.emplace(row->filename, *row);
    }
    Selection selection;
    // Only a file whose index row has a begin time can be placed in a range, so any other path
    // gives no hole; the end is left unset when the row has none.
    auto hole = [&](const std::string& path, std::string reason) {
      auto it = rows.find(path);
      if (it == rows.end() || !it->second.hasBegin()) return;
      exporting::Hole h;
      h.camera = it->second.camid;
      h.path = path;
      h.beginSerial = it->second.begin;
      if (it->second.hasEnd()) h.endSerial = it->second.end;
      h.reason = std::move(reason);
      selection.holes.push_back(std::move(h));
    };
    std::vector<std::string> held;
    SearchOptions options;
    options.kind = SearchKind::kAdvanced;
    options.deleteFiles = false;
    // Held files are only collected here and become recordings after the loop, not holes.
    options.onSkip = [&](const std::string& path, SkipReason reason) {
      switch (reason) {
        case SkipReason::kHeldByWriter:
          held.push_back(path);
          break;
        case SkipReason::kCannotOpen:
          // access tells a file that is absent apart from one that exists but cannot be opened.
          hole(path, ::access(path.c_str(), F_OK) != 0 ? "missing" : "unreadable: cannot be opened");
          break;
        case SkipReason::kNoBeginTime:
          break;  // not placed in time: not in any range
        case SkipReason::kNotRiff:
        case SkipReason::kNotRecordingFile:
        case SkipReason::kNotRecordingName:
        case SkipReason::kNotRealPath:
        case SkipReason::kOtherLinks:
          hole(path, std::string("unreadable: ") + skipReasonText(reason));
          break;
      }
    };
    // With deleteFiles false the removal is a dry run, so each file the loop would delete is kept
    // and told as a hole whatever the flag reports.
    options.onDelete = [&](const std::string& path, DeleteReason reason, bool) {
      hole(path, std::string("unreadable: ") + deleteReasonText(reason));
    };
    const SearchResult result = runSearch(index, rowFilterFor(criteria), options);
    switch (result.outcome) {
      case SearchOutcome::kDatabaseError:
        return failed(ExportStatus::kIndexUnreadable, daoText(result.error));
      case SearchOutcome::kTooMany:
        return failed(ExportStatus::kFailed, std::to_string(result.matchedRows) +
                                                 " or more recordings match: choose a shorter range or fewer cameras");
      case SearchOutcome::kEmpty:
      case SearchOutcome::kListed:
        break;
    }
    // The end comes from the listed entry only when the index row has one, so a recording whose
    // end was measured from its frames gets no end.
    for (const RecordingEntry& e : result.entries) {
      if (std::find(request.cameras.begin(), request.cameras.end(), e.cameraId) == request.cameras.end()) continue;
      exporting::Recording r;
      r.camera = e.cameraId;
      r.path = e.path;
      r.begin = e.begin;
      auto row = rows.find(e.path);
      if (row != rows.end() && row->second.hasEnd()) r.end = e.end;
      selection.recordings.push_back(std::move(r));
    }
    // A recording still being written is exported as far as it is written.
    for (const std::string& path : held) {
      auto it = rows.find(path);
      if (it == rows.end() || !it->second.hasBegin()) continue;
      exporting::Recording r;
      r.camera = it->second.camid;
      r.path = path;
      r.begin = CalendarTime::fromSerial(it->second.begin);
      if (it->second.hasEnd()) r.end = CalendarTime::fromSerial(it->second.end);
      r.beingWritten = true;
      selection.recordings.push_back(std::move(r));
    }
    // Holes are built before the camera check, so those of unrequested cameras are dropped only
    // here.
    std::erase_if(selection.holes, [&](const exporting::Hole& h) {
      return std::find(request.cameras.begin(), request.cameras.end(), h.camera) == request.cameras.end();
    });
    return selection;
  };
}

}  // namespace norvik
