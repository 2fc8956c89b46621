// The view layout tables shared by the controller and the advanced search.
#include "norvik/playback/view_layout.h"

namespace norvik {
namespace {

constexpr int kSingleViewW = 352;
constexpr int kSingleViewH = 240;
constexpr int kGapPx = 2;

// Each cell gets an even share of what is left after the gaps; for 704 x 480 with 2 columns, cw =
// (704 - 3 * 2) / 2 = 349 and ch = (480 - 6) / 2 = 237, and any remainder of the division stays
// unused at the right and bottom.
template <std::size_t N>
void fillGrid(std::array<RECT, N>& table, int columns, int displayW, int displayH) {
  // n columns have n + 1 gaps (the outer margins included).
  const int cw = (displayW - (columns + 1) * kGapPx) / columns;
  const int ch = (displayH - (columns + 1) * kGapPx) / columns;
  // Cells fill row by row, with k % columns as the column and k / columns as the row, so cell 1
  // starts at left 2 + 1 * (349 + 2) = 353.
  for (int k = 0; k < static_cast<int>(N); ++k) {
    const int left = kGapPx + (k % columns) * (cw + kGapPx);
    const int top = kGapPx + (k / columns) * (ch + kGapPx);
    table[static_cast<std::size_t>(k)] = RECT{left, top, left + cw, top + ch};
  }
}

}  // namespace

// Counts of 1, 0, negatives and anything above 9 all fall through to the 16-view table; the single
// view is never returned here.
std::span<const RECT> ViewLayoutTable::forCount(int count) const {
  if (count >= 2 && count <= 4) return four;
  if (count >= 5 && count <= 9) return nine;
  return sixteen;
}

// The ranges are the same as in forCount, except that 1 gives 1 pane.
int paneCountFor(int count) {
  if (count == 1) return 1;
  if (count >= 2 && count <= 4) return 4;
  if (count >= 5 && count <= 9) return 9;
  return 16;
}

ViewLayoutTable computeViewLayout(int displayW, int displayH) {
  ViewLayoutTable table;
  // A display smaller than 352 x 240 gives a negative left or top.
  const int left = (displayW - kSingleViewW) / 2;
  const int top = (displayH - kSingleViewH) / 2;
  table.single = RECT{left, top, left + kSingleViewW, top + kSingleViewH};
  fillGrid(table.four, 2, displayW, displayH);
  fillGrid(table.nine, 3, displayW, displayH);
  fillGrid(table.sixteen, 4, displayW, displayH);
  return table;
}

}  // namespace norvik
