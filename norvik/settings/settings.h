// Every key the viewer reads from its settings files, with its default.
#pragma once

#include <array>
#include <string>

#include "norvik/settings/app_paths.h"

namespace norvik {

/// Keys of the program settings file (Norvik.ini).
struct ProgramSettings {
  std::string hostWindowTitle;  // [Reference] Window
  int rememberSearch = 0;       // [Reference] memo
  std::string hostIniName;      // [Reference] INI, relative to the program directory
  std::string playdbPath;       // [playdb] path

  static ProgramSettings read(const AppPaths& paths);
};

/// [Host] LocSnapshot of the host settings file named by [Reference] INI.
std::string readSnapshotFolder(const AppPaths& paths, const ProgramSettings& settings);

/// One skinned control's bitmap and position.
struct ControlSkin {
  std::string bitmap;
  int x = 0;
  int y = 0;
};

/// The buttons of the main window, in the order of the skin's keys.
enum SkinButton {
  kButtonExit, kButtonPlay, kButtonSearch, kButtonStop, kButtonPause, kButtonNext, kButtonPrev,
  kButtonSpeedUp, kButtonSpeedDown, kButtonFirst, kButtonLast, kButtonZoomIn, kButtonZoomOut,
  kButtonList, kButtonImageProcess, kSkinButtonCount
};

/// The labels of the main window.
enum SkinLabel { kLabelLogo, kLabelMark, kLabelPbText, kLabelStatus, kLabelTime, kLabelSpeedText, kSkinLabelCount };

/// Keys of the skin settings file (Norvikskin.ini).
struct SkinSettings {
  std::string panel;  // [Main] panel
  int displayX = 15, displayY = 65, displayW = 880, displayH = 600;       // multi-channel
  int displayX1 = 89, displayY1 = 124, displayW1 = 880, displayH1 = 600;  // single file
  std::array<ControlSkin, kSkinButtonCount> buttons;
  ControlSkin slider;         // fly, fly_x, fly_y
  std::string sliderThumb;    // flythumb
  int flyRatioPercent = 102;  // fly_Ratio
  std::array<ControlSkin, kSkinLabelCount> labels;

  /// The slider scale of single-file playback.
  double flyRatio() const { return flyRatioPercent * 0.01; }

  static SkinSettings read(const AppPaths& paths);
};

}  // namespace norvik
