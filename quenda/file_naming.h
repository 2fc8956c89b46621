// Recording file names: the local time of the file's first frame and the channel, in the
// folder the caller's path names. A name that is taken moves on by a second; a recording
// is never deleted to make room for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quenda {

/// "YYYYMMDDhhmmssCC.avi" (CCC from channel 100 on) for the local time of `arrival` (seconds
/// since 1970 UTC) and slot `slot` (channel slot + 1).
std::string recordingName(std::int64_t arrival, int slot);

/// The folder part of a caller's path, up to and including its last '/' (empty if none).
std::string folderOf(const std::string& path);

/// What lies at a path a new recording would take.
enum class NameState {
  kFree,      // nothing there
  kLeftover,  // a file no writer holds that holds no complete video frame: it may go
  kTaken,     // a recording, a file a writer holds, or anything not understood
};
/// With `removeLeftover`, a leftover is removed while it is locked (and kLeftover answered).
NameState nameState(const std::string& path, bool removeLeftover = false);

/// Seconds after the first frame's a name is looked for, at most.
constexpr int kNameSecondsTried = 600;

/// The path for a recording of `slot` whose first frame arrived at `arrival`, in the folder
/// of `requested`: the first second from `arrival` on whose name is free or holds only a
/// leftover (which is removed). Nothing when the path would not fit `capacity` bytes with its
/// NUL, or no second within kNameSecondsTried is free.
std::optional<std::string> claimRecordingPath(const std::string& requested, std::int64_t arrival,
                                              int slot, std::size_t capacity);

}  // namespace quenda
