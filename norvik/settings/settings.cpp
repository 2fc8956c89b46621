// Reading the settings files with every key's default.
#include "norvik/settings/settings.h"

#include "platform/profile.h"

namespace norvik {
namespace {

// Every string key is read with an empty default, so a key missing from its file, or a file that
// does not exist, reads as "" (the first test checks this against a directory that does not
// exist).
std::string readString(const char* section, const std::string& key, const std::string& path) {
  return platform::getProfileString(section, key, "", path, 260);
}

}  // namespace

// All four keys come from the program settings file; a missing key keeps the member's default (""
// or 0).
ProgramSettings ProgramSettings::read(const AppPaths& paths) {
  ProgramSettings s;
  const std::string& ini = paths.programIniPath;
  s.hostWindowTitle = readString("Reference", "Window", ini);
  s.rememberSearch = platform::getProfileInt("Reference", "memo", 0, ini);
  s.hostIniName = readString("Reference", "INI", ini);
  s.playdbPath = readString("playdb", "path", ini);
  return s;
}

// The host file name from [Reference] INI is taken relative to programDir, so
// ProgramSettings::read must run first; with program "/opt/app/Norvik" and INI=host.ini this reads
// "/opt/app/host.ini".
std::string readSnapshotFolder(const AppPaths& paths, const ProgramSettings& settings) {
  return readString("Host", "LocSnapshot", paths.programDir + settings.hostIniName);
}

SkinSettings SkinSettings::read(const AppPaths& paths) {
  SkinSettings s;
  const std::string& ini = paths.skinIniPath;
  // The lambda reads integers from the skin file that `ini` refers to, with the same defaults the
  // struct's member initializers hold.
  auto integer = [&](const char* section, const char* key, int def) {
    return platform::getProfileInt(section, key, def, ini);
  };
  s.panel = readString("Main", "panel", ini);
  s.displayX = integer("Main", "display_x", 15);
  s.displayY = integer("Main", "display_y", 65);
  s.displayW = integer("Main", "display_w", 880);
  s.displayH = integer("Main", "display_h", 600);
  s.displayX1 = integer("Main", "display_x1", 89);
  s.displayY1 = integer("Main", "display_y1", 124);
  s.displayW1 = integer("Main", "display_w1", 880);
  s.displayH1 = integer("Main", "display_h1", 600);

  // Row i belongs to button i of SkinButton, so the rows must stay in the enum's order; column 0
  // is the bitmap key and column 1 the prefix of the position keys.
  static const char* const kButtonKeys[kSkinButtonCount][2] = {
      {"exit", "exit"},           {"play", "play"},         {"Search", "search"},
      {"Stop", "stop"},           {"Pause", "pause"},       {"Next", "Next"},
      {"Prev", "Prev"},           {"speedup", "speedup"},   {"speeddown", "speeddown"},
      {"first", "first"},         {"last", "last"},         {"zoomin", "zoomin"},
      {"zoomout", "zoomout"},     {"list", "list"},         {"imgprocess", "imgprocess"},
  };
  // For the row {"Search", "search"} the bitmap comes from Control/Search and the position from
  // search_x and search_y, each defaulting to 950 and 115.
  for (int i = 0; i < kSkinButtonCount; ++i) {
    const std::string position = kButtonKeys[i][1];
    s.buttons[i].bitmap = readString("Control", kButtonKeys[i][0], ini);
    s.buttons[i].x = integer("Control", (position + "_x").c_str(), 950);
    s.buttons[i].y = integer("Control", (position + "_y").c_str(), 115);
  }
  s.slider.bitmap = readString("Control", "fly", ini);
  s.sliderThumb = readString("Control", "flythumb", ini);
  s.slider.x = integer("Control", "fly_x", 950);
  s.slider.y = integer("Control", "fly_y", 115);
  // The value is a percentage: the default 102 gives flyRatio() 1.02.
  s.flyRatioPercent = integer("Control", "fly_Ratio", 102);

  // Unlike the buttons, each label uses one key both for its bitmap and as the prefix of its
  // position keys.
  static const char* const kLabelKeys[kSkinLabelCount] = {"logo", "mark", "pbtext",
                                                          "status", "time", "speedtext"};
  // Row i gives label i's default x and y: logo 0,0, mark 287,10, the rest 950,115.
  static const int kLabelDefaults[kSkinLabelCount][2] = {{0, 0},     {287, 10}, {950, 115},
                                                         {950, 115}, {950, 115}, {950, 115}};
  for (int i = 0; i < kSkinLabelCount; ++i) {
    const std::string key = kLabelKeys[i];
    s.labels[i].bitmap = readString("Control", key, ini);
    s.labels[i].x = integer("Control", (key + "_x").c_str(), kLabelDefaults[i][0]);
    s.labels[i].y = integer("Control", (key + "_y").c_str(), kLabelDefaults[i][1]);
  }
  return s;
}

}  // namespace norvik
