// The files that make an export verifiable: SHA256SUMS (the format `sha256sum -c` checks) and
// manifest.json (range, cameras, every source recording used, tool version, export time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/camera_export.h"

namespace norvik::exporting {

struct ExportedCamera {
  int camera = 0;
  std::string fileName;  // inside the output folder
  std::string sha256;
  std::int64_t size = 0;
  CameraOutcome outcome;
};

/// `seconds` (since 1970) as UTC in a strftime `pattern`, as the metadata and the manifest write it.
std::string utcText(std::int64_t seconds, const char* pattern);

/// The local wall-clock second `serial` with its offset from UTC: "2024-05-01 10:00:00 +02:00"
/// (`isoForm`: "2024-05-01T10:00:00+02:00").
std::string localTimeText(std::int64_t serial, bool isoForm = false);

/// The text of SHA256SUMS: one "digest  name" line per file.
std::string checksumText(const std::vector<ExportedCamera>& cameras);

/// The text of manifest.json.
std::string manifestText(const ExportRequest& request, const std::vector<ExportedCamera>& cameras,
                         const std::vector<Hole>& holes, const std::string& exportedAt);

/// Writes `text` to the new file `path` through a temporary file renamed at the end; false
/// with `error` set when `path` exists or cannot be written completely (nothing is left then).
bool writeNewFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace norvik::exporting
