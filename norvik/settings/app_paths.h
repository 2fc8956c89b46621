// The program's own path and the three settings paths derived from it.
#pragma once

#include <string>

namespace norvik {

struct AppPaths {
  std::string programPath;     // full path of the program file
  std::string programIniPath;  // the program path with its extension replaced by ".ini"
  std::string skinIniPath;     // the program settings path with ".ini" replaced by "skin.ini"
  std::string programDir;      // directory of the program, with a trailing '/'
};

/// Derives the settings paths: only the file name part is searched for a '.', and a file
/// name without one gets ".ini" appended (".../Norvik" reads ".../Norvik.ini" and
/// ".../Norvikskin.ini").
AppPaths deriveAppPaths(const std::string& programPath);

/// The running program's full path (empty when the system does not tell).
std::string currentProgramPath();

/// The viewer's paths as a tool installed beside it sees them: the viewer "Norvik" in the
/// running program's folder (its Norvik.ini names the index the tools read by default).
AppPaths viewerPathsBesideThisProgram();

}  // namespace norvik
