// report.html: what an examiner reads first. One self-contained page (no network, no script,
// images inline): the range and its time zone, and per camera the file exported, its first
// and last time, its gaps, its holes and a strip of thumbnails.
#pragma once

#include <string>
#include <vector>

#include "export/export_report.h"

namespace norvik::exporting {

/// The page for the cameras written (their files in place) and the holes of the export.
std::string reportHtml(const ExportRequest& request, const std::vector<ExportedCamera>& cameras,
                       const std::vector<Hole>& holes, const std::string& exportedAt);

}  // namespace norvik::exporting
