// Ends the video track of a finished MP4 file at a given time through its edit list, so that
// pictures stored after the last one shown (kept because pictures before them refer to them)
// are never presented.
#pragma once

#include <cstdint>
#include <string>

namespace norvik::exporting {

/// Shortens the edit of the first track of the MP4 file at `path` to end at `end` (100 ns
/// units of presentation time), as well as the track's duration; nothing changes when it ends
/// there already or earlier. False, with `error` set, when the file cannot be read, written,
/// or has no such edit.
bool endFirstTrackAt(const std::string& path, std::int64_t end, std::string* error);

}  // namespace norvik::exporting
