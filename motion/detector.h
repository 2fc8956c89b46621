// Finding the spans of change in a region from recordings' samples: each sample against a
// background learnt from the sparse samples before it (a median, so a passing object does
// not stay in it), after a fit of global light, cell by cell against a threshold the
// sensitivity sets; a sample counts when enough of the region changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "motion/motion_search.h"
#include "motion/scanner.h"

namespace norvik::motion {

/// A recording's scan placed in time.
struct PlacedScan {
  const RecordingScan* scan = nullptr;
  std::string path;
  std::int64_t beginMs = 0;  // when its time zero shows
};

/// The cells of the signature grid the region covers (at least one).
std::vector<int> cellsOf(const Region& region);

/// The change a cell must show at `sensitivity` (1-10).
int thresholdOf(int sensitivity);

/// The spans of `query` (its range, region, sensitivity and least area) in `scans`, in time
/// order.
std::vector<Span> detectSpans(std::vector<PlacedScan> scans, const Query& query);

}  // namespace norvik::motion
