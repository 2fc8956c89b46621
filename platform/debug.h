// The debug channel: diagnostic lines that stand in for the debugger output.
// Silent unless the environment variable NORVIK_DEBUG is set to a non-empty value,
// then every line goes to standard error.
#pragma once

#include <string_view>

namespace platform {

/// Writes `text` to the debug channel (as is, no newline added).
void debugOut(std::string_view text);
/// printf-style variant.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// True when the debug channel prints.
bool debugEnabled();

}  // namespace platform
