// Export of a time range of several cameras to standard files: one MP4 or Matroska file per
// camera, the video remuxed as recorded (never encoded again), the sound converted where the
// container needs it, the wall clock as a subtitle track, and beside them SHA256SUMS and
// manifest.json. No Qt; the viewer's dialogs and the command-line tool both call exportRange.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/caltime.h"

namespace norvik::exporting {

using platform::CalendarTime;

enum class Container { kMp4, kMkv };

/// A recording as the index lists it.
struct Recording {
  int camera = 0;
  std::string path;
  CalendarTime begin;
  std::optional<CalendarTime> end;  // none when the row has no end time
  bool beingWritten = false;        // a writer still holds the file
};

/// A listed recording that could not be used whole: the examiner must learn of it.
struct Hole {
  int camera = 0;
  std::string path;
  std::int64_t beginSerial = 0;           // as the index lists it
  std::optional<std::int64_t> endSerial;  // as the index lists it
  std::string reason;  // "missing", "unreadable: ...", "cut short: ...", "changed during the export"
};

enum class ExportStatus {
  kDone,
  kDoneWithHoles,     // exported what could be read; some listed recording could not be used
  kFailed,            // a source, the output or the muxer failed; see message
  kIndexUnreadable,   // the index cannot be opened or read
  kNothingToExport,   // no recording of the chosen cameras in the range
  kCancelled,
};

/// The recordings an export is made from, as the caller's index lists them.
struct Selection {
  ExportStatus status = ExportStatus::kDone;  // kDone, kIndexUnreadable, kFailed or kNothingToExport
  std::string message;
  std::vector<Recording> recordings;
  std::vector<Hole> holes;  // listed rows whose file cannot be used at all
};

struct ExportRequest;
/// Lists the recordings of the request's cameras and range (the viewer's advanced search).
using SelectRecordings = std::function<Selection(const ExportRequest&)>;

/// A selection from a fixed list: the recordings of the request's cameras that show in its
/// range (for callers that know their files without an index).
SelectRecordings listedRecordings(std::vector<Recording> recordings);

struct ExportRequest {
  SelectRecordings select;  // the recordings; see norvik::indexSelection
  std::string indexPath;    // the index they are listed in, named in the manifest and report
  CalendarTime from;      // inclusive: the first picture is the one the viewer shows at `from`
  CalendarTime to;        // inclusive: the last picture is the one the viewer shows at `to`
  std::vector<int> cameras;  // 1..16
  std::string outDir;        // created when missing; must not hold an export already
  bool strict = false;       // a hole fails the export instead of being stated
  Container container = Container::kMp4;
  bool audio = true;
  std::string toolVersion;  // written into the manifest
};

/// Progress of one camera: pictures written of the pictures it will hold.
struct Progress {
  int camera = 0;
  std::int64_t done = 0;
  std::int64_t total = 0;
};

struct ExportHooks {
  /// Called on the exporting thread after each batch of pictures and at each camera's end.
  std::function<void(const Progress&)> onProgress;
  /// Read between pictures; true stops the export, which then leaves no file behind.
  const std::atomic<bool>* cancel = nullptr;
};

struct ExportResult {
  ExportStatus status = ExportStatus::kFailed;
  std::string message;
  std::vector<std::string> files;  // paths of the files written (exports, report, SHA256SUMS, manifest)
  std::vector<Hole> holes;         // what could not be exported (kDoneWithHoles, or kFailed with strict)
};

/// Exports `request`. Runs on the caller's thread; never throws. On any outcome but kDone and
/// kDoneWithHoles no file of this export is left in the output folder.
ExportResult exportRange(const ExportRequest& request, const ExportHooks& hooks);

}  // namespace norvik::exporting
