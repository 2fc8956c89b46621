// What the application hands the playback window for the search dialogs its controller opens.
#pragma once

#include <cstdint>
#include <functional>

#include "norvik/search/recording_index.h"

namespace norvik {

struct SearchHost {
  /// The host's camera mask (bit n - 1: camera n exists), asked at every opening of a search
  /// dialog: the host may send a new one at any time. Unset: no camera.
  std::function<std::uint32_t()> cameraMask;
  /// [Reference] memo: the search dialogs open with their last criteria.
  bool rememberSearch = false;
  /// Shows a database error of either dialog; unset: a box over the active window without a
  /// caption.
  std::function<void(const DaoError&)> databaseError;
};

}  // namespace norvik
