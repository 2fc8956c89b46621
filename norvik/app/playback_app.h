// The viewer's application object: start-up in the stated order, the process-wide values
// read from the settings files, and the end of the process.
#pragma once

#include <QPixmap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "norvik/settings/app_paths.h"
#include "norvik/settings/settings.h"

namespace norvik {

class CMainPlay;
class CPlayFrame;
struct DaoError;

/// Host protocol messages.
constexpr std::uint32_t kMsgViewerStarted = 0x3400;  // viewer -> host, after the window shows
constexpr std::uint32_t kMsgViewerClosed = 0x3401;   // viewer -> host, at exit
constexpr std::uint32_t kMsgCameraMask = 0x3402;     // host -> viewer: wParam = camera mask

/// Start-up results.
enum class InitResult {
  kRunning,          // the window is shown
  kAlreadyRunning,   // another instance has the title: ended silently
  kPanelUnreadable,  // the panel bitmap is missing or not a BMP file: ended silently
};

class CPlaybackApp {
 public:
  /// `programPath` empty: the running program's own path.
  explicit CPlaybackApp(std::string programPath = {});
  ~CPlaybackApp();
  CPlaybackApp(const CPlaybackApp&) = delete;
  CPlaybackApp& operator=(const CPlaybackApp&) = delete;

  /// The one application object (null before construction and after destruction).
  static CPlaybackApp* instance();

  /// Start-up: single instance, settings, panel, top-level window, placement over the host
  /// window, the main playback window, message 0x3400 to the host.
  InitResult initInstance();
  /// End: message 0x3401 to the host window when it is there.
  void exitInstance();

  const AppPaths& paths() const { return paths_; }
  const ProgramSettings& settings() const { return settings_; }
  const std::string& hostWindowTitle() const { return settings_.hostWindowTitle; }
  bool rememberSearch() const { return settings_.rememberSearch != 0; }

  /// The camera availability mask from the host (bit n set: camera n + 1 exists).
  std::uint32_t cameraMask() const { return cameraMask_.load(); }
  void setCameraMask(std::uint32_t mask) { cameraMask_.store(mask); }

  CPlayFrame* frame() const { return frame_.get(); }
  CMainPlay* mainPlay() const { return mainPlay_; }

  /// Shows a database error in a modal box owned by the top-level window (the active window
  /// without one) and captioned with the host window title ([Reference] Window).
  void showDatabaseError(const DaoError& error) const;

 private:
  // Touched by the GUI thread only.
  AppPaths paths_;
  ProgramSettings settings_;
  std::string skinPanel_;
  QPixmap panel_;
  std::unique_ptr<CPlayFrame> frame_;
  CMainPlay* mainPlay_ = nullptr;  // owned by frame_

  // Written by the host message, read by the search dialogs.
  std::atomic<std::uint32_t> cameraMask_{0};
};

}  // namespace norvik
