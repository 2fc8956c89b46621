// Profile (INI) files read with the rules of the Windows profile functions.
// Sections and keys compare without regard to ASCII case; the first match wins;
// nothing is ever written back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

/// Reads [section] key from the profile file at `path` into `buffer` of `bufferSize`
/// bytes, the way GetPrivateProfileString does: surrounding blanks are trimmed, a value
/// quoted with a matching pair of ' or " loses the quotes, a missing file, section or key
/// gives `defaultValue`, and the text is cut to bufferSize - 1 bytes and terminated.
/// Returns the number of bytes copied, without the terminator.
std::size_t getProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue, char* buffer, std::size_t bufferSize,
                             const std::string& path);

/// The same into a std::string, cut as a buffer of `bufferSize` bytes would cut it
/// (260 gives at most 259 bytes).
std::string getProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue, const std::string& path,
                             std::size_t bufferSize = 260);

/// Reads an integer the way GetPrivateProfileInt does here: leading blanks, an optional
/// sign and decimal digits give the value (wrapping at 32 bits); a missing key or a value
/// that does not start with digits gives `defaultValue`.
int getProfileInt(std::string_view section, std::string_view key, int defaultValue,
                  const std::string& path);

/// Parses the integer text of a profile value by the rule above.
int parseProfileInt(std::string_view text, int defaultValue);

}  // namespace platform
