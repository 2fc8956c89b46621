// The export from the caller's selection to the checksums: each camera is written on its own,
// what could not be used is collected as holes, and the report, the checksum list and the
// manifest are written last, once every file is in place. A folder takes one export.
#include "export/exporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "export/camera_export.h"
#include "export/camera_plan.h"
#include "export/export_report.h"
#include "export/partial_file.h"
#include "export/sha256.h"
#include "export/report_html.h"

namespace norvik::exporting {
namespace {

// Sets only status and message; files and holes stay empty.
ExportResult finish(ExportStatus status, std::string message) {
  ExportResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

std::string utcNow() { return utcText(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ"); }

// Unlinks each camera file already written in the output folder, skipping entries with an empty
// file name.
void removeAll(const std::vector<ExportedCamera>& written, const std::string& dir) {
  for (const ExportedCamera& c : written) {
    if (!c.fileName.empty()) ::unlink((dir + "/" + c.fileName).c_str());
  }
}

// Creates `dir` and its parents as needed.
bool makeFolders(const std::string& dir, std::string* error) {
  // Walks the prefixes at each '/', so "a/b/c" tries "a", then "a/b", then "a/b/c". EEXIST passes
  // at each step. The final stat is needed because EEXIST is also returned when a plain file holds
  // the name.
  std::string path;
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    path = dir.substr(0, at);
    if (path.empty() || ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) continue;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + ": not a folder";
    return false;
  }
  return true;
}

// The files that make an export of their own; a folder holding one takes no other.
constexpr const char* kExportFiles[] = {"SHA256SUMS", "manifest.json", "report.html"};

}  // namespace

// The lambda owns the list. It keeps the recordings of the requested cameras whose span touches
// [from, to], with both ends inclusive; a recording with no end is kept when it begins by `to`.
SelectRecordings listedRecordings(std::vector<Recording> recordings) {
  return [recordings = std::move(recordings)](const ExportRequest& request) {
    Selection selection;
    for (const Recording& r : recordings) {
      if (std::find(request.cameras.begin(), request.cameras.end(), r.camera) == request.cameras.end()) continue;
      if (r.begin > request.to || (r.end && *r.end < request.from)) continue;
      selection.recordings.push_back(r);
    }
    return selection;
  };
}

ExportResult exportRange(const ExportRequest& request, const ExportHooks& hooks) {
  // Every check of the request runs before the output folder is touched.
  if (request.from > request.to) return finish(ExportStatus::kFailed, "the range begins after it ends");
  if (request.cameras.empty()) return finish(ExportStatus::kFailed, "no camera chosen");
  for (const int c : request.cameras) {
    if (c < 1 || c > 16) return finish(ExportStatus::kFailed, "no camera " + std::to_string(c));
  }
  if (!request.select) return finish(ExportStatus::kFailed, "no recordings to choose from");
  std::string error;
  if (request.outDir.empty() || !makeFolders(request.outDir, &error)) {
    return finish(ExportStatus::kFailed, error.empty() ? "no output folder" : error);
  }
  // Removes temporaries whose writer is gone; ones still locked by a running export stay.
  sweepLeftovers(request.outDir);
  // lstat makes even a dangling link under one of these names count as an existing export.
  for (const char* name : kExportFiles) {
    const std::string path = request.outDir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      return finish(ExportStatus::kFailed, path + ": the folder holds an export already; choose an empty folder");
    }
  }

  Selection selection = request.select(request);
  if (selection.status != ExportStatus::kDone) return finish(selection.status, selection.message);
  // Groups files per camera and orders each group by listed begin. The stable sort keeps the
  // selection order among recordings with equal begins.
  std::map<int, std::vector<SourceFile>> byCamera;
  for (const Recording& r : selection.recordings) {
    SourceFile f;
    f.path = r.path;
    f.beginSerial = r.begin.serial();
    if (r.end) f.endSerial = r.end->serial();
    f.beingWritten = r.beingWritten;
    byCamera[r.camera].push_back(std::move(f));
  }
  for (auto& [camera, files] : byCamera) {
    std::stable_sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
      return a.beginSerial < b.beginSerial;
    });
  }
  std::vector<Hole> holes = selection.holes;

  std::vector<ExportedCamera> written;
  // Cameras run in request order; a camera with no selected recording is skipped without a hole.
  for (const int camera : request.cameras) {
    auto it = byCamera.find(camera);
    if (it == byCamera.end()) continue;
    CameraJob job;
    job.camera = camera;
    job.files = it->second;
    job.fromSerial = request.from.serial();
    job.toSerial = request.to.serial();
    job.container = request.container;
    job.audio = request.audio;
    job.outDir = request.outDir;
    CameraOutcome outcome = exportCamera(job, hooks);
    holes.insert(holes.end(), outcome.holes.begin(), outcome.holes.end());
    // A camera with nothing to export is not an error, and its holes are still kept.
    if (outcome.status == ExportStatus::kNothingToExport) continue;
    // Any other failure removes the files of the cameras already done, so the folder holds nothing
    // of this export.
    if (outcome.status != ExportStatus::kDone) {
      removeAll(written, request.outDir);
      return finish(outcome.status, "camera " + std::to_string(camera) + ": " + outcome.message);
    }
    ExportedCamera done;
    done.camera = camera;
    done.fileName = outcome.path.substr(outcome.path.rfind('/') + 1);
    done.outcome = std::move(outcome);
    written.push_back(std::move(done));
  }
  // Orders the holes by camera, then by listed begin; the stable sort keeps the order of equal
  // entries.
  std::stable_sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) {
    return a.camera != b.camera ? a.camera < b.camera : a.beginSerial < b.beginSerial;
  });
  if (written.empty()) {
    ExportResult result = finish(ExportStatus::kNothingToExport, "no recording in the range could be exported");
    result.holes = std::move(holes);
    return result;
  }
  // In strict mode any hole, including those from the selection, fails the export after every
  // written file is removed.
  if (request.strict && !holes.empty()) {
    removeAll(written, request.outDir);
    ExportResult result = finish(ExportStatus::kFailed, std::to_string(holes.size()) +
                                                            " listed recording(s) could not be exported whole");
    result.holes = std::move(holes);
    return result;
  }

  // Digest and size are read back from the finished files on disk, after every camera is written.
  for (ExportedCamera& c : written) {
    std::optional<std::string> digest = sha256File(c.outcome.path, &error);
    const std::optional<Fingerprint> print = fingerprintOf(c.outcome.path);
    if (!digest || !print) {
      removeAll(written, request.outDir);
      return finish(ExportStatus::kFailed, error);
    }
    c.sha256 = *digest;
    c.size = print->size;
  }
  const std::string exportedAt = utcNow();
  const std::string report = request.outDir + "/report.html";
  const std::string sums = request.outDir + "/SHA256SUMS";
  const std::string manifest = request.outDir + "/manifest.json";
  // report.html is listed in SHA256SUMS as well. Its digest is taken from the text before writing,
  // so it matches the file. The manifest itself is not listed.
  std::vector<ExportedCamera> listed = written;  // the report is checked as well
  ExportedCamera reportEntry;
  reportEntry.fileName = "report.html";
  const std::string reportText = reportHtml(request, written, holes, exportedAt);
  reportEntry.sha256 = sha256Text(reportText);
  reportEntry.size = static_cast<std::int64_t>(reportText.size());
  listed.push_back(reportEntry);
  // Writes report, then checksums, then manifest. A failed writeNewFile leaves nothing of its own
  // file, so only the files written earlier need unlinking.
  if (!writeNewFile(report, reportText, &error) || !writeNewFile(sums, checksumText(listed), &error) ||
      !writeNewFile(manifest, manifestText(request, written, holes, exportedAt), &error)) {
    removeAll(written, request.outDir);
    ::unlink(report.c_str());
    ::unlink(sums.c_str());
    return finish(ExportStatus::kFailed, error);
  }
  // Any hole, including one from the selection, turns the result into kDoneWithHoles.
  ExportResult result = finish(holes.empty() ? ExportStatus::kDone : ExportStatus::kDoneWithHoles, {});
  // Files are listed in a fixed order: camera files first, then report, checksums and manifest.
  for (const ExportedCamera& c : written) result.files.push_back(c.outcome.path);
  result.files.push_back(report);
  result.files.push_back(sums);
  result.files.push_back(manifest);
  result.holes = std::move(holes);
  return result;
}

}  // namespace norvik::exporting
