// The demo recorder's private Holvex home.
#include "tools/demo-recorder/holvex_home.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace demorec {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX of `pattern` in place, so afterwards `pattern` names the folder it
// made.
std::unique_ptr<HolvexHome> HolvexHome::create(const std::string& driverPath, std::string& error) {
  std::string pattern = (fs::temp_directory_path() / "demo-recorder-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<HolvexHome> home(new HolvexHome(pattern));
  std::ofstream ini(home->dir_ / "Holvex.ini");
  // The ini lists one driver, number 0, at `driverPath`, and maps the type DEMO to it.
  ini << "[main]\nCount=1\n0=" << driverPath << "\nCompanion=\n\n[type]\nDEMO=0\n";
  ini.close();
  if (!ini) {
    error = "cannot write " + (home->dir_ / "Holvex.ini").string();
    return nullptr;
  }
  ::setenv("HOLVEX_HOME", home->dir_.c_str(), 1);
  return home;
}

// The whole temporary folder goes with the home object. Errors are caught in `ec` and ignored.
HolvexHome::~HolvexHome() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace demorec
