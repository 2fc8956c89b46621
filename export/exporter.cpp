// The export from the index query to the checksums: the recordings are selected as the
// advanced search selects them (never deleting anything), each camera is written on its own,
// and the checksum list and the manifest are written last, once every file is in place.
#include "export/exporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "export/camera_export.h"
#include "export/camera_plan.h"
#include "export/export_report.h"
#include "export/sha256.h"
#include "norvik/search/index_search.h"

namespace norvik::exporting {
namespace {

ExportResult finish(ExportStatus status, std::string message) {
  ExportResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

std::string daoText(const DaoError& e) {
  return "DAO error " + std::to_string(e.code) + ", SOURCE = " + e.source + ", DESCR = " + e.description;
}

std::string utcNow() { return utcText(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ"); }

// The recordings of each asked-for camera, as the advanced search lists them.
ExportResult selectRecordings(const ExportRequest& request,
                              std::map<int, std::vector<SourceFile>>* byCamera) {
  std::uint32_t mask = 0;
  for (const int c : request.cameras) mask |= 1u << (c - 1);
  const AdvancedCriteria criteria{request.from, request.to, mask};
  if (!advancedQueryText(criteria)) return finish(ExportStatus::kNothingToExport, "no camera chosen");
  RecordingIndex index;
  if (std::optional<DaoError> error = index.open(request.indexPath)) {
    return finish(ExportStatus::kIndexUnreadable, daoText(*error));
  }
  SearchOptions options;
  options.kind = SearchKind::kAdvanced;
  options.deleteFiles = false;
  const SearchResult result = runSearch(index, rowFilterFor(criteria), options);
  switch (result.outcome) {
    case SearchOutcome::kDatabaseError:
      return finish(ExportStatus::kIndexUnreadable, daoText(result.error));
    case SearchOutcome::kTooMany:
      return finish(ExportStatus::kFailed, std::to_string(result.matchedRows) +
                                               " recordings match: choose a shorter range or fewer cameras");
    case SearchOutcome::kEmpty:
    case SearchOutcome::kListed:
      break;
  }
  for (const RecordingEntry& e : result.entries) {
    if (std::find(request.cameras.begin(), request.cameras.end(), e.cameraId) == request.cameras.end()) continue;
    (*byCamera)[e.cameraId].push_back({e.path, e.begin.serial()});
  }
  for (auto& [camera, files] : *byCamera) {
    std::stable_sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
      return a.beginSerial < b.beginSerial;
    });
  }
  return finish(ExportStatus::kDone, {});
}

void removeAll(const std::vector<ExportedCamera>& written, const std::string& dir) {
  for (const ExportedCamera& c : written) ::unlink((dir + "/" + c.fileName).c_str());
}

}  // namespace

ExportResult exportRange(const ExportRequest& request, const ExportHooks& hooks) {
  if (request.from > request.to) return finish(ExportStatus::kFailed, "the range begins after it ends");
  if (request.cameras.empty()) return finish(ExportStatus::kFailed, "no camera chosen");
  for (const int c : request.cameras) {
    if (c < 1 || c > kCameraCount) return finish(ExportStatus::kFailed, "no camera " + std::to_string(c));
  }
  struct stat st {};
  if (::stat(request.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return finish(ExportStatus::kFailed, request.outDir + ": not a folder");
  }

  std::map<int, std::vector<SourceFile>> byCamera;
  ExportResult selected = selectRecordings(request, &byCamera);
  if (selected.status != ExportStatus::kDone) return selected;

  std::vector<ExportedCamera> written;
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
    if (outcome.status == ExportStatus::kNothingToExport) continue;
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
  if (written.empty()) return finish(ExportStatus::kNothingToExport, "no recording in the range");

  std::string error;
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
  const std::string sums = request.outDir + "/SHA256SUMS";
  const std::string manifest = request.outDir + "/manifest.json";
  if (!writeFileAtomically(sums, checksumText(written), &error) ||
      !writeFileAtomically(manifest, manifestText(request, written, utcNow()), &error)) {
    removeAll(written, request.outDir);
    ::unlink(sums.c_str());
    return finish(ExportStatus::kFailed, error);
  }
  ExportResult result = finish(ExportStatus::kDone, {});
  for (const ExportedCamera& c : written) result.files.push_back(c.outcome.path);
  result.files.push_back(sums);
  result.files.push_back(manifest);
  return result;
}

}  // namespace norvik::exporting
