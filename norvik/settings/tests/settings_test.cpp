// Settings paths derived from the program path, and every settings key with its default.
#include <gtest/gtest.h>

#include <fstream>

#include "norvik/settings/settings.h"
#include "tests/support/temp_dir.h"

namespace norvik {
namespace {

// Each case gives a program path and the three paths expected from it; "/a.b/viewer.x.y" loses
// only ".y" to give "/a.b/viewer.x.ini", and ".ini" then becomes "skin.ini" to give
// "/a.b/viewer.xskin.ini".
TEST(AppPathsTest, DerivesTheThreeSettingsPaths) {
  struct Case {
    const char* program;
    const char* ini;
    const char* skin;
    const char* dir;
  } cases[] = {
      {"/opt/app/Norvik", "/opt/app/Norvik.ini", "/opt/app/Norvikskin.ini", "/opt/app/"},
      {"/opt/app/Norvik.exe", "/opt/app/Norvik.ini", "/opt/app/Norvikskin.ini", "/opt/app/"},
      // Only the file name is searched for a '.'.
      {"/opt/v1.2/Norvik", "/opt/v1.2/Norvik.ini", "/opt/v1.2/Norvikskin.ini", "/opt/v1.2/"},
      {"/a.b/viewer.x.y", "/a.b/viewer.x.ini", "/a.b/viewer.xskin.ini", "/a.b/"},
      {"Norvik", "Norvik.ini", "Norvikskin.ini", ""},
  };
  for (const Case& c : cases) {
    // Names the program path in any failure message, so a failing row of the table can be told
    // apart.
    SCOPED_TRACE(c.program);
    const AppPaths p = deriveAppPaths(c.program);
    EXPECT_EQ(p.programIniPath, c.ini);
    EXPECT_EQ(p.skinIniPath, c.skin);
    EXPECT_EQ(p.programDir, c.dir);
  }
}

// The directory cannot exist, so every read falls back to its default; hostIniName is then empty,
// so the snapshot lookup reads the directory path itself and gets "".
TEST(SettingsTest, EveryKeyHasItsDefault) {
  const AppPaths paths = deriveAppPaths("/nonexistent/Norvik");
  const ProgramSettings program = ProgramSettings::read(paths);
  EXPECT_EQ(program.hostWindowTitle, "");
  EXPECT_EQ(program.rememberSearch, 0);
  EXPECT_EQ(program.hostIniName, "");
  EXPECT_EQ(program.playdbPath, "");
  EXPECT_EQ(readSnapshotFolder(paths, program), "");

  const SkinSettings skin = SkinSettings::read(paths);
  EXPECT_EQ(skin.panel, "");
  // Comparing the eight fields as one vector shows them all when any one differs.
  EXPECT_EQ(std::vector<int>({skin.displayX, skin.displayY, skin.displayW, skin.displayH,
                              skin.displayX1, skin.displayY1, skin.displayW1, skin.displayH1}),
            std::vector<int>({15, 65, 880, 600, 89, 124, 880, 600}));
  for (const ControlSkin& button : skin.buttons) {
    EXPECT_EQ(button.bitmap, "");
    EXPECT_EQ(button.x, 950);
    EXPECT_EQ(button.y, 115);
  }
  EXPECT_EQ(skin.slider.x, 950);
  EXPECT_EQ(skin.slider.y, 115);
  EXPECT_EQ(skin.flyRatioPercent, 102);
  EXPECT_DOUBLE_EQ(skin.flyRatio(), 1.02);
  // The same defaults as kLabelDefaults in settings.cpp; the two tables must change together.
  const int labelDefaults[kSkinLabelCount][2] = {{0, 0},     {287, 10}, {950, 115},
                                                 {950, 115}, {950, 115}, {950, 115}};
  for (int i = 0; i < kSkinLabelCount; ++i) {
    EXPECT_EQ(skin.labels[i].x, labelDefaults[i][0]) << i;
    EXPECT_EQ(skin.labels[i].y, labelDefaults[i][1]) << i;
  }
}

// Paths are derived from a file named "Norvik" inside a fresh directory, so the files written
// below are exactly where the reads look.
TEST(SettingsTest, KeysAreReadInAnyCase) {
  const test::TempDir dir("norvik-settings");
  const AppPaths paths = deriveAppPaths(dir.file("Norvik"));
  // Sections and keys are spelled with a case that differs from the code's ("REFERENCE", "window",
  // "MEMO"), so these expectations hold only if lookup ignores case.
  std::ofstream(paths.programIniPath) << "[REFERENCE]\nwindow=Karov DVR\nMEMO=1\nini=host.ini\n"
                                         "[PlayDB]\nPath=/data/Karov.mdb\n";
  std::ofstream(paths.programDir + "host.ini") << "[host]\nlocsnapshot=/srv/snapshots\n";
  std::ofstream(paths.skinIniPath) << "[main]\nPANEL=skin/p.bmp\nDisplay_W1=704\n"
                                      "[control]\nSEARCH_X=10\nnext_x=20\nNext_y=30\nPlay=play.bmp\n"
                                      "fly_ratio=150\nstatus_y=5\n";
  const ProgramSettings program = ProgramSettings::read(paths);
  EXPECT_EQ(program.hostWindowTitle, "Karov DVR");
  EXPECT_EQ(program.rememberSearch, 1);
  EXPECT_EQ(program.playdbPath, "/data/Karov.mdb");
  EXPECT_EQ(readSnapshotFolder(paths, program), "/srv/snapshots");
  const SkinSettings skin = SkinSettings::read(paths);
  EXPECT_EQ(skin.panel, "skin/p.bmp");
  EXPECT_EQ(skin.displayW1, 704);
  // Buttons are indexed by SkinButton, which relies on kButtonKeys keeping the enum's order.
  EXPECT_EQ(skin.buttons[kButtonSearch].x, 10);
  EXPECT_EQ(skin.buttons[kButtonNext].x, 20);
  EXPECT_EQ(skin.buttons[kButtonNext].y, 30);
  EXPECT_EQ(skin.buttons[kButtonPlay].bitmap, "play.bmp");
  // Written as "fly_ratio" and found under "fly_Ratio".
  EXPECT_EQ(skin.flyRatioPercent, 150);
  EXPECT_EQ(skin.labels[kLabelStatus].y, 5);
}

}  // namespace
}  // namespace norvik
