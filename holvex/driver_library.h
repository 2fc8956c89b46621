// A loaded driver plug-in: the dlopen handle and its entry points, looked up by name on
// first use and cached.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace holvex {

/// Driver-wide entry points, in the order of kDriverEntryNames.
enum class DriverEntry {
  kVInitial,
  kVRelease,
  kVDisconnectAll,
  kVSetHWnd,
  kVInitSysInfo,
  kVReleaseSysInfo,
  kVGetSysInfo,
  kVSetSysInfo,
  kVUpdateSysInfo,
  kVUpgradeFirmware,
  kVDBegin,
  kVDEnd,
  kVDGo,
  kVDGet,
  kVDetectDevice,
  kVGetDeviceInfoByModel,
  kVBeginDIOByIP,
  kVSetDoByIP,
  kVGetDiByIP,
  kVEndDIOByIP,
  kVGetPTZStatus,
  kVGetStreamStatus,
  kVGetStreamStatusNoID,
  kCount
};

/// Channel entry points, in the order of kChannelEntryNames.
enum class ChannelEntry {
  kVConnect,
  kVDisconnect,
  kVGetJPEG,
  kVGetBMP,
  kVGetBMPRGB,
  kVBeginDecode,
  kVEndDecode,
  kVSync,
  kVSetDisplayHWnd,
  kVSetAudioVolume,
  kVBeginRecord,
  kVEndRecord,
  kVMoveCamera,
  kVGetResolution,
  kVGetSnapShot,
  kVSaveSnapShot,
  kVSetRecord,
  kVBeginTalk,
  kVEndTalk,
  kVCheckTalk,
  kVSetDo,
  kVSendPTZCommand,
  kVGetDeviceInfo,
  kVSetStream,
  kCount
};

constexpr std::size_t kDriverEntryCount = static_cast<std::size_t>(DriverEntry::kCount);
constexpr std::size_t kChannelEntryCount = static_cast<std::size_t>(ChannelEntry::kCount);

/// The exported name of an entry point.
const char* entryName(DriverEntry entry);
const char* entryName(ChannelEntry entry);

/// Entry points of one kind, looked up on first use. Touched by the host's thread only.
template <class Entry, std::size_t N>
class EntryCache {
 public:
  template <class Lookup>
  void* get(Entry entry, Lookup&& lookup) {
    Slot& slot = slots_[static_cast<std::size_t>(entry)];
    if (!slot.lookedUp) {
      slot.address = lookup(entryName(entry));
      slot.lookedUp = true;
    }
    return slot.address;
  }
  void clear() { slots_ = {}; }

 private:
  struct Slot {
    bool lookedUp = false;
    void* address = nullptr;
  };
  std::array<Slot, N> slots_{};
};

/// One driver library, unloaded when this object goes.
class DriverLibrary {
 public:
  /// Loads `path` (already resolved) with RTLD_NOW | RTLD_LOCAL; check loaded(). A path
  /// that names a file (it holds a '/') is checked first and not loaded when damaged();
  /// a bare name is left to the system's library search and its own libraries.
  explicit DriverLibrary(const std::string& path);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  /// True when the file is no loadable shared object of this machine (no regular file, no
  /// ELF, cut short); error() says why. Such a file is never handed to the loader.
  bool damaged() const { return damaged_; }
  const std::string& error() const { return error_; }

  /// The driver-wide entry point, or null when the driver does not export it.
  void* entry(DriverEntry entry);
  /// Looks a channel entry point up (uncached: each channel binding keeps its own cache).
  void* symbol(const char* name) const;

  template <class Fn>
  Fn entryAs(DriverEntry e) {
    return reinterpret_cast<Fn>(entry(e));
  }

 private:
  void* handle_ = nullptr;
  bool damaged_ = false;
  std::string error_;
  EntryCache<DriverEntry, kDriverEntryCount> entries_;
};

/// Where a driver file name from Holvex.ini is loaded from: an absolute path as it is; a
/// relative path with '/' relative to `home`; a bare name from `home` when such a file
/// exists there, otherwise as given (the system's library search).
std::string resolveDriverPath(const std::string& name, const std::string& home);

}  // namespace holvex
