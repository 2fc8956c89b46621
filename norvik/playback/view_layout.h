// Where the engine's views lie in the engine window: the single view and the 4-, 9- and
// 16-view tables, computed from the size of the multi-channel display area.
#pragma once

#include <array>
#include <span>

#include "tamblo.h"

namespace norvik {

/// The view rectangles, in the engine window's client coordinates.
struct ViewLayoutTable {
  RECT single{};                 // the one view of single-file playback (352 x 240, centred)
  std::array<RECT, 4> four{};    // two columns
  std::array<RECT, 9> nine{};    // three columns
  std::array<RECT, 16> sixteen{};  // four columns

  /// The table for `count` chosen cameras: 4 views for 2..4, 9 for 5..9, 16 otherwise.
  std::span<const RECT> forCount(int count) const;
};

/// The tables for a display area of `displayW` x `displayH` pixels ([Main] display_w and
/// display_h): cells with a 2-pixel margin and 2-pixel gaps, integer divisions.
ViewLayoutTable computeViewLayout(int displayW, int displayH);

/// The pane count of a playback of `count` chosen cameras: 1, 4, 9 or 16.
int paneCountFor(int count);

}  // namespace norvik
