// A private Holvex home for the demo recorder: a temporary folder with a Holvex.ini that
// names only the demo camera driver and no companion program, found through HOLVEX_HOME.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace demorec {

class HolvexHome {
 public:
  /// Makes the folder and its Holvex.ini and points HOLVEX_HOME at it. Nothing, with
  /// `error` set, when either cannot be written.
  static std::unique_ptr<HolvexHome> create(const std::string& driverPath, std::string& error);
  /// Removes the folder (HOLVEX_HOME keeps naming it).
  ~HolvexHome();
  HolvexHome(const HolvexHome&) = delete;
  HolvexHome& operator=(const HolvexHome&) = delete;

 private:
  explicit HolvexHome(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace demorec
