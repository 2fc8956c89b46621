// The driver table, the channel bindings and the configuration file.
#include "holvex/multiplexer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "holvex/device_search.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "quenda.h"

// Handed to posix_spawn in startCompanion, so the companion program inherits the host's
// environment.
extern char** environ;

namespace holvex {

namespace {

constexpr const char* kIniName = "Holvex.ini";
constexpr const char* kDefaultCompanion = "Ostrel";
// The drivers before index 5 are the oldest ones; the newer ones are initialised first.
constexpr int kFirstEarlyDriver = 5;
constexpr int kFirstLateDriver = 10;
constexpr std::size_t kDriverNameBufferSize = 260;

}  // namespace

// Examples: "AB-C-X10" gives "X10", "X10" gives "X10", "X10-" gives an empty string, and null
// gives an empty string.
std::string modelSuffix(const char* model) {
  if (model == nullptr) return {};
  const std::string_view text(model);
  const std::size_t dash = text.rfind('-');
  if (dash == std::string_view::npos) return std::string(text);
  return std::string(text.substr(dash + 1));
}

// A set but empty HOLVEX_HOME is ignored and falls through to the executable's directory; when
// /proc/self/exe cannot be read the answer is "./".
std::string hostDirectory() {
  if (const char* home = std::getenv("HOLVEX_HOME"); home != nullptr && *home != '\0') {
    std::string dir(home);
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
  if (length <= 0) return "./";
  // readlink does not add a terminator, so the buffer is cut to the length it reported before the
  // last '/' is searched.
  exe.resize(static_cast<std::size_t>(length));
  return exe.substr(0, exe.rfind('/') + 1);
}

void reportConfigError(const char* text) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    platform::messageBox(nullptr, "Holvex", text);
    return;
  }
  std::fprintf(stderr, "Holvex: %s\n", text);
}

Multiplexer& Multiplexer::instance() {
  // Leaked on purpose: hosts may call VRelease from their own static destructors.
  static Multiplexer* multiplexer = new Multiplexer;
  return *multiplexer;
}

std::int32_t Multiplexer::initial(VArg window, VArg a2, VArg a3, VArg a4) {
  if (initialised_) return 1;
  // A failed attempt before left its libraries loaded; this attempt starts afresh.
  unloadAll();
  reapCompanions();

  home_ = hostDirectory();
  iniPath_ = home_ + kIniName;
  // A missing [main] Count reads as 0 and fails here, before any library is loaded.
  const int count = platform::getProfileInt("main", "Count", 0, iniPath_);
  if (count <= 0) {
    reportConfigError("No Library!");
    return 0;
  }
  bool anyLoaded = false;
  // Driver i is named by key "i" of [main], so the [type] section refers to drivers by these same
  // positions.
  for (int i = 0; i < count; ++i) {
    const std::string name =
        platform::getProfileString("main", std::to_string(i), "", iniPath_, kDriverNameBufferSize);
    auto library = std::make_unique<DriverLibrary>(resolveDriverPath(name, home_));
    // A damaged file would bring the host down inside the loader; it is passed over and its
    // place in the table stays empty, so the [type] indices of the others still hold.
    if (library->damaged()) {
      std::fprintf(stderr, "Holvex: driver %d \"%s\" skipped: %s\n", i, name.c_str(),
                   library->error().c_str());
      drivers_.push_back(nullptr);
      continue;
    }
    if (!library->loaded()) {
      std::fprintf(stderr, "Holvex: driver %d \"%s\": %s\n", i, name.c_str(),
                   library->error().c_str());
      reportConfigError("Can't Load Library!");
      // Libraries loaded so far stay in drivers_ while initialised_ stays false; the next
      // initial() or release() unloads them.
      return 0;
    }
    drivers_.push_back(std::move(library));
    anyLoaded = true;
  }
  if (!anyLoaded) {
    reportConfigError("Can't Load Library!");
    return 0;
  }

  // Bindings are cleared before initialised_ is set, so no channel still points at a driver from
  // an earlier table.
  unbindAll();
  initialised_ = true;
  timerWindow_ = window;
  // DIO and system-info calls go to driver 0 until something changes these.
  dioDriver_ = 0;
  sysInfoDriver_ = 0;

  startCompanion();
  QND_Initial();

  // driverEntry is null for skipped slots and for drivers without VInitial, so those are passed
  // over silently.
  auto callInitial = [&](int index) {
    if (auto fn = driverEntry<VInitialFn>(index, DriverEntry::kVInitial)) fn(window, a2, a3, a4);
  };
  // Driver order, for example with count 12: 5..9, then 10..11, then 0..4; with count 3 only the
  // last loop runs, giving 0..2.
  for (int i = kFirstEarlyDriver; i < std::min(count, kFirstLateDriver); ++i) callInitial(i);
  for (int i = kFirstLateDriver; i < count; ++i) callInitial(i);
  for (int i = 0; i < std::min(count, kFirstEarlyDriver); ++i) callInitial(i);
  return 1;
}

void Multiplexer::release() {
  // The device search is shut down first and even when not initialised, so no search outlives the
  // drivers it calls.
  DeviceSearch::instance().shutdown();
  if (!initialised_) {
    unloadAll();
    return;
  }
  // The companion program is left alone: it was never ours to delete.
  reapCompanions();
  // Quenda is released before any driver gets VRelease.
  QND_Release();
  // Each driver gets VRelease and is then destroyed in table order; skipped slots are null and
  // passed over.
  for (auto& library : drivers_) {
    if (library == nullptr) continue;
    if (auto fn = library->entryAs<VReleaseFn>(DriverEntry::kVRelease)) fn();
    library.reset();
  }
  drivers_.clear();
  unbindAll();
  initialised_ = false;
  timerWindow_ = 0;
}

int Multiplexer::driverCount() const {
  return initialised_ ? static_cast<int>(drivers_.size()) : 0;
}

DriverLibrary* Multiplexer::driver(int index) {
  if (!initialised_ || index < 0 || index >= static_cast<int>(drivers_.size())) return nullptr;
  return drivers_[static_cast<std::size_t>(index)].get();
}

int Multiplexer::typeIndex(const char* model, int fallback) const {
  return platform::getProfileInt("type", modelSuffix(model), fallback, iniPath_);
}

DriverLibrary* Multiplexer::modelDriver(VArg model, int* index) {
  if (!initialised_ || model == 0) return nullptr;
  // An unlisted model falls back to driver 0; the index is stored even when it names no loaded
  // driver.
  const int chosen = typeIndex(reinterpret_cast<const char*>(model), 0);
  if (index != nullptr) *index = chosen;
  return driver(chosen);
}

// kRefused for an uninitialised library or a channel outside 0..129, kUnbound when the channel has
// no binding or its index names no loaded driver, and kMissing when the driver does not export the
// entry.
void* Multiplexer::channelEntry(VArg channel, ChannelEntry entry, Reach& reach) {
  if (!initialised_ || !validChannel(channel)) {
    reach = Reach::kRefused;
    return nullptr;
  }
  ChannelBinding& binding = bindings_[static_cast<std::size_t>(channel)];
  DriverLibrary* library = binding.exists ? driver(binding.driver) : nullptr;
  if (library == nullptr) {
    reach = Reach::kUnbound;
    return nullptr;
  }
  void* address =
      binding.entries.get(entry, [library](const char* name) { return library->symbol(name); });
  reach = address != nullptr ? Reach::kDone : Reach::kMissing;
  return address;
}

// The channel must be in 0..129; it is not checked here. The resolved entries are dropped only
// when the driver changes, so rebinding to the same driver keeps them.
void Multiplexer::bind(int channel, int driverIndex) {
  ChannelBinding& binding = bindings_[static_cast<std::size_t>(channel)];
  if (!binding.exists || binding.driver != driverIndex) binding.entries.clear();
  binding.exists = true;
  binding.driver = driverIndex;
}

void Multiplexer::unbind(int channel) {
  bindings_[static_cast<std::size_t>(channel)] = {};
}

void Multiplexer::unbindAll() {
  for (auto& binding : bindings_) binding = {};
}

void Multiplexer::unloadAll() {
  for (auto& library : drivers_) library.reset();
  drivers_.clear();
}

void Multiplexer::startCompanion() {
  const std::string name =
      platform::getProfileString("main", "Companion", kDefaultCompanion, iniPath_);
  // An explicitly empty Companion value turns the companion off; a missing key starts the default.
  if (name.empty()) return;
  // Never resolved against the current directory: whatever lies there is not ours to run.
  const std::string path = name.front() == '/' ? name : home_ + name;
  struct stat info {};
  // Only a regular file the process may execute is started; otherwise nothing is run and nothing
  // is recorded.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) {
    return;
  }
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // The pid is recorded only when spawning succeeded, and nothing waits for the child here.
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0) {
    companions_.push_back(pid);
  }
}

void Multiplexer::reapCompanions() {
  std::erase_if(companions_, [](pid_t pid) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs, which keeps it listed; its pid once it has
    // exited, or -1 on error, removes it.
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}

}  // namespace holvex
