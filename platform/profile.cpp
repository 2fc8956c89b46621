// Profile (INI) file reading with the Windows profile rules.
#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/regular_file.h"

namespace platform {
namespace {

// Settings files are a few kilobytes; anything larger is not one and reads as missing.
constexpr std::size_t kMaxProfileBytes = 4u << 20;

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Finds the value of [section] key; nothing when the file, the section or the key is
// missing. Only the first section of that name is searched, and its first matching key
// wins. A FIFO, a folder or a device in the file's place reads as a missing file: it is
// never waited on.
std::optional<std::string> lookup(std::string_view section, std::string_view key,
                                  const std::string& path) {
  const std::optional<std::string> file = readRegularFile(path, kMaxProfileBytes);
  if (!file) return std::nullopt;
  const std::string_view wantedSection = trim(section);
  const std::string_view wantedKey = trim(key);
  bool inSection = false;
  bool sectionSeen = false;
  std::string_view rest = *file;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view text = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (text.empty()) continue;
    if (text.front() == '[') {
      if (inSection) return std::nullopt;  // the first section of that name is over
      std::size_t close = text.find(']');
      std::string_view name = trim(text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1));
      inSection = !sectionSeen && equalsNoCase(name, wantedSection);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equalsNoCase(trim(text.substr(0, eq)), wantedKey)) continue;
    std::string_view value = trim(text.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::size_t getProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue, char* buffer, std::size_t bufferSize,
                             const std::string& path) {
  if (buffer == nullptr || bufferSize == 0) return 0;
  std::optional<std::string> found = lookup(section, key, path);
  // The default loses its trailing blanks only, as the profile functions do.
  std::string_view value = found ? std::string_view(*found) : defaultValue;
  if (!found) {
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  }
  std::size_t n = std::min(value.size(), bufferSize - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

std::string getProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue, const std::string& path,
                             std::size_t bufferSize) {
  std::string buffer(bufferSize == 0 ? 1 : bufferSize, '\0');
  std::size_t n = getProfileString(section, key, defaultValue, buffer.data(), buffer.size(), path);
  buffer.resize(n);
  return buffer;
}

int parseProfileInt(std::string_view text, int defaultValue) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return defaultValue;
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

int getProfileInt(std::string_view section, std::string_view key, int defaultValue,
                  const std::string& path) {
  std::optional<std::string> found = lookup(section, key, path);
  if (!found) return defaultValue;
  return parseProfileInt(*found, defaultValue);
}

}  // namespace platform
