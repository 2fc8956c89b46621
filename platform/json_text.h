// JSON text of a string: what the tools' and the export's JSON files quote.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

/// `text` as a JSON string, quotes included: '"' and '\' escaped, control characters as
/// \u00XX, every other byte (UTF-8 included) as it is.
inline std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace platform
