// The driver table, the channel bindings and the configuration: the state behind the
// forwarding exports.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "holvex/driver_library.h"
#include "holvex_driver.h"

namespace holvex {

constexpr int kChannelCount = 130;

/// Why a forwarded call did not reach a driver.
enum class Reach { kDone, kRefused, kUnbound, kMissing };

/// The library's state. The host calls it from one thread (its user-interface thread), so
/// nothing here is locked; the threads Holvex starts itself get their entry points handed
/// over before they start and never touch this object. While a device probe runs, the
/// exports refuse every call and leave this object alone (holvex.cpp), so the drivers and
/// entry points handed to the probe stay loaded until it has returned.
class Multiplexer {
 public:
  static Multiplexer& instance();

  /// VInitial: 1 done or already initialised, 0 on a configuration error (reported).
  std::int32_t initial(VArg window, VArg a2, VArg a3, VArg a4);
  /// VRelease, also after a failed VInitial (unloads what it left loaded).
  void release();

  bool initialised() const { return initialised_; }
  /// Entries of the driver table while initialised (skipped drivers included); 0 otherwise.
  int driverCount() const;
  /// Driver `index` while initialised, else null; null too for a driver skipped at VInitial.
  DriverLibrary* driver(int index);
  /// Driver-wide entry point of driver `index` as Fn; null where driver() is or the driver
  /// lacks it.
  template <class Fn>
  Fn driverEntry(int index, DriverEntry entry) {
    DriverLibrary* library = driver(index);
    return library != nullptr ? library->entryAs<Fn>(entry) : nullptr;
  }

  /// The driver index that [type] lists for the model's suffix, or `fallback`.
  int typeIndex(const char* model, int fallback) const;
  /// The driver that a model-routed call goes to (index stored in `index`); null when the
  /// library is not initialised, the model is null, or the index names no loaded driver.
  DriverLibrary* modelDriver(VArg model, int* index = nullptr);

  /// The channel entry point of the driver bound to `channel`; null with the reason.
  void* channelEntry(VArg channel, ChannelEntry entry, Reach& reach);
  /// VConnect's binding step: binds `channel` to `driverIndex` (or leaves the channel's
  /// binding without a driver when -1).
  void bind(int channel, int driverIndex);
  void unbind(int channel);
  void unbindAll();

  static bool validChannel(VArg channel) { return channel >= 0 && channel < kChannelCount; }

  int& dioDriver() { return dioDriver_; }
  int& sysInfoDriver() { return sysInfoDriver_; }
  VArg timerWindow() const { return timerWindow_; }

 private:
  struct ChannelBinding {
    bool exists = false;
    int driver = -1;
    EntryCache<ChannelEntry, kChannelEntryCount> entries;
  };

  // Dlcloses every library in table order without calling into it.
  void unloadAll();
  void reapCompanions();
  void startCompanion();

  bool initialised_ = false;
  std::string home_;     // the host program's directory, ending in '/'
  std::string iniPath_;  // home_ + "Holvex.ini"
  std::vector<std::unique_ptr<DriverLibrary>> drivers_;  // null: skipped, damaged
  std::array<ChannelBinding, kChannelCount> bindings_{};
  int dioDriver_ = 0;
  int sysInfoDriver_ = 0;
  VArg timerWindow_ = 0;
  std::vector<pid_t> companions_;  // started and not yet reaped
};

/// The model suffix: the text after the last '-', or the whole model.
std::string modelSuffix(const char* model);

/// The directory Holvex.ini is read from, ending in '/': HOLVEX_HOME when set, else the
/// directory of the running executable.
std::string hostDirectory();

/// Shows a configuration error: a message box when a QApplication exists, otherwise a line
/// on standard error.
void reportConfigError(const char* text);

}  // namespace holvex
