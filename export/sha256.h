// SHA-256 digests of files through libcrypto, written as lowercase hexadecimal.
#pragma once

#include <optional>
#include <string>

namespace norvik::exporting {

/// The SHA-256 of the file at `path` in hexadecimal; nothing, with `error` set, when it cannot
/// be read.
std::optional<std::string> sha256File(const std::string& path, std::string* error);

}  // namespace norvik::exporting
