// Test fixture for Holvex: a private host directory (HOLVEX_HOME) with its own Holvex.ini
// and driver copies, the drivers' call log, a host target that records messages, and the
// message boxes Holvex shows.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "holvex.h"
#include "platform/message.h"
#include "platform/message_box.h"

namespace holvex_test {

// Generous bound for conditions that normally hold within milliseconds.
constexpr int kWaitMs = 30000;

inline bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kWaitMs);
}

struct Message {
  platform::Msg msg = 0;
  platform::WParam wParam = 0;
  platform::LParam lParam = 0;
  bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "{0x" << std::hex << m.msg << std::dec << ", " << m.wParam << ", " << m.lParam
             << "}";
}

// A host window: records what is posted to it.
class HostWindow : public QWidget, public platform::MessageTarget {
 public:
  HostWindow() : MessageTarget(this) {}
  platform::LResult windowProc(platform::Msg msg, platform::WParam w, platform::LParam l) override {
    messages.push_back(Message{msg, w, l});
    return 0;
  }
  VArg arg() const { return static_cast<VArg>(handle()); }
  std::vector<Message> messages;  // GUI thread only
};

class HolvexTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    setenv("HOLVEX_HOME", home_.path().toStdString().c_str(), 1);
    setenv("HOLVEX_TEST_LOG", logPath().c_str(), 1);
    for (const char* name :
         {"HOLVEX_SEARCH_TIMEOUT_MS", "HOLVEX_TEST_DETECT_SETS", "HOLVEX_TEST_DETECT_GATE",
          "HOLVEX_TEST_FINDER_COUNT", "HOLVEX_TEST_PROBE_GATE"}) {
      unsetenv(name);
    }
    platform::setMessageBoxObserver([this](const platform::MessageBoxInfo& box) {
      std::lock_guard lock(boxMutex_);
      boxes_.push_back(box.text);
      return true;
    });
  }

  void TearDown() override {
    VRelease();
    platform::setMessageBoxObserver({});
    unsetenv("HOLVEX_HOME");
    unsetenv("HOLVEX_TEST_LOG");
  }

  std::string home() const { return home_.path().toStdString() + "/"; }
  std::string logPath() const { return home() + "calls.log"; }

  void writeIni(const std::string& text) { std::ofstream(home() + "Holvex.ini") << text; }

  // A copy of driver file `source` under `name` in the host directory: a distinct driver.
  // Written under a new name and renamed: a library still mapped keeps its old file.
  void installDriver(const char* source, const std::string& name) {
    const std::string part = home() + name + ".part";
    std::filesystem::copy_file(source, part, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(part, home() + name);
  }
  void installRecorder(const std::string& name) { installDriver(REC_DRIVER, name); }

  // Writes Holvex.ini for recording drivers under `names` (installed) plus `typeSection`.
  void setUpRecorders(const std::vector<std::string>& names, const std::string& typeSection) {
    std::string ini = "[main]\nCount=" + std::to_string(names.size()) + "\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
      installRecorder(names[i]);
      ini += std::to_string(i) + "=" + names[i] + "\n";
    }
    writeIni(ini + "[type]\n" + typeSection);
  }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void clearLog() { std::filesystem::remove(logPath()); }

  std::vector<std::string> boxes() {
    std::lock_guard lock(boxMutex_);
    return boxes_;
  }

 private:
  QTemporaryDir home_;
  std::mutex boxMutex_;
  std::vector<std::string> boxes_;  // guarded by boxMutex_
};

inline VArg str(const char* text) {
  return reinterpret_cast<VArg>(text);
}

}  // namespace holvex_test
