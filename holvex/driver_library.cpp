// Driver plug-ins: loading, unloading and entry-point lookup by name.
#include "holvex/driver_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <utility>

#include "holvex/elf_check.h"

namespace holvex {

namespace {

// Indexed by DriverEntry's value, so the order must follow that enum. More names than
// kDriverEntryCount fail to compile; fewer leave null names at the end.
constexpr std::array<const char*, kDriverEntryCount> kDriverEntryNames = {"VInitial",
                                                                          "VRelease",
                                                                          "VDisconnectAll",
                                                                          "VSetHWnd",
                                                                          "VInitSysInfo",
                                                                          "VReleaseSysInfo",
                                                                          "VGetSysInfo",
                                                                          "VSetSysInfo",
                                                                          "VUpdateSysInfo",
                                                                          "VUpgradeFirmware",
                                                                          "VDBegin",
                                                                          "VDEnd",
                                                                          "VDGo",
                                                                          "VDGet",
                                                                          "VDetectDevice",
                                                                          "VGetDeviceInfoByModel",
                                                                          "VBeginDIOByIP",
                                                                          "VSetDoByIP",
                                                                          "VGetDiByIP",
                                                                          "VEndDIOByIP",
                                                                          "VGetPTZStatus",
                                                                          "VGetStreamStatus",
                                                                          "VGetStreamStatusNoID"};

// The same for ChannelEntry.
constexpr std::array<const char*, kChannelEntryCount> kChannelEntryNames = {
    "VConnect",      "VDisconnect",     "VGetJPEG",       "VGetBMP",         "VGetBMPRGB",
    "VBeginDecode",  "VEndDecode",      "VSync",          "VSetDisplayHWnd", "VSetAudioVolume",
    "VBeginRecord",  "VEndRecord",      "VMoveCamera",    "VGetResolution",  "VGetSnapShot",
    "VSaveSnapShot", "VSetRecord",      "VBeginTalk",     "VEndTalk",        "VCheckTalk",
    "VSetDo",        "VSendPTZCommand", "VGetDeviceInfo", "VSetStream"};

}  // namespace

// No bounds check: entry must be an enumerator below kDriverEntryCount.
const char* entryName(DriverEntry entry) {
  return kDriverEntryNames[static_cast<std::size_t>(entry)];
}

const char* entryName(ChannelEntry entry) {
  return kChannelEntryNames[static_cast<std::size_t>(entry)];
}

// An empty path fails without dlopen. A path containing a slash is checked first, and only a
// kDamaged verdict stops the load; a bare name goes straight to dlopen's library search.
DriverLibrary::DriverLibrary(const std::string& path) {
  if (path.empty()) {
    error_ = "empty file name";
    return;
  }
  if (path.find('/') != std::string::npos) {
    ElfCheck check = checkSharedObject(path);
    if (check.verdict == ElfVerdict::kDamaged) {
      damaged_ = true;
      error_ = std::move(check.reason);
      return;
    }
  }
  // RTLD_NOW resolves every symbol at load, so a driver with unresolved imports fails here rather
  // than at its first call. RTLD_LOCAL keeps its symbols out of lookups by later libraries.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* message = dlerror();
    // dlerror can return null, hence the fallback text.
    error_ = message != nullptr ? message : "dlopen failed";
  }
}

DriverLibrary::~DriverLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

// The name lookup is handed to entries_ as a callback through symbol.
void* DriverLibrary::entry(DriverEntry e) {
  return entries_.get(e, [this](const char* name) { return symbol(name); });
}

// Null when the library did not open or lacks the name.
void* DriverLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

// Empty and absolute names come back unchanged. A relative path with a slash is joined to home,
// which must therefore end in a slash. A bare name is taken from home when that file exists,
// otherwise left bare for dlopen to search, and a bare result skips the constructor's check.
std::string resolveDriverPath(const std::string& name, const std::string& home) {
  if (name.empty() || name.front() == '/') return name;
  if (name.find('/') != std::string::npos) return home + name;
  const std::string local = home + name;
  if (access(local.c_str(), F_OK) == 0) return local;
  return name;
}

}  // namespace holvex
