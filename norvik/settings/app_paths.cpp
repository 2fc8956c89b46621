// Settings paths derived from the program's path.
#include "norvik/settings/app_paths.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace norvik {
namespace {

// Replaces the extension of the file name part (from its last '.') by `suffix`, or appends
// `suffix` when the file name has no '.'.
std::string replaceExtension(const std::string& path, const char* suffix) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + suffix;
  return path.substr(0, dot) + suffix;
}

}  // namespace

AppPaths deriveAppPaths(const std::string& programPath) {
  AppPaths paths;
  paths.programPath = programPath;
  paths.programIniPath = replaceExtension(programPath, ".ini");
  paths.skinIniPath = replaceExtension(paths.programIniPath, "skin.ini");
  const std::size_t slash = paths.skinIniPath.rfind('/');
  paths.programDir = slash == std::string::npos ? std::string() : paths.skinIniPath.substr(0, slash + 1);
  return paths;
}

std::string currentProgramPath() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

AppPaths viewerPathsBesideThisProgram() {
  return deriveAppPaths(deriveAppPaths(currentProgramPath()).programDir + "Norvik");
}

}  // namespace norvik
