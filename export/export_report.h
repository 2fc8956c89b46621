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

/// The text of SHA256SUMS: one "digest  name" line per file.
/// `seconds` (since 1970) as UTC in a strftime `pattern`, as the metadata and the manifest write it.
std::string utcText(std::int64_t seconds, const char* pattern);

std::string checksumText(const std::vector<ExportedCamera>& cameras);

/// The text of manifest.json.
std::string manifestText(const ExportRequest& request, const std::vector<ExportedCamera>& cameras,
                         const std::string& exportedAt);

/// Writes `text` to `path` through a temporary file renamed at the end; false with `error` set
/// when it cannot be written completely (nothing is left then).
bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace norvik::exporting
