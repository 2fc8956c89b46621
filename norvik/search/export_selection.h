// The recordings an export is made from, found as the advanced search finds them (nothing is
// deleted on the way).
#pragma once

#include <string>

#include "export/exporter.h"

namespace norvik {

/// Selects from the index at `indexPath` (Access or SQLite) the recordings of the request's
/// cameras that the advanced search lists for its range.
exporting::SelectRecordings indexSelection(std::string indexPath);

}  // namespace norvik
