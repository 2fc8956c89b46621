// skingen: draws the default skin's bitmaps (24-bit BMP files) into the folder it is given,
// laid out from the positions of the skin settings file.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "norvik/settings/settings.h"
#include "tools/skingen/skin_art.h"

namespace {

// The file names; tools/skingen/CMakeLists.txt lists the same files as the build's outputs.
constexpr const char* kButtonFiles[norvik::kSkinButtonCount] = {
    "exit.bmp", "play.bmp",   "search.bmp",  "stop.bmp",      "pause.bmp",
    "next.bmp", "prev.bmp",   "speedup.bmp", "speeddown.bmp", "first.bmp",
    "last.bmp", "zoomin.bmp", "zoomout.bmp", "list.bmp",      "imgprocess.bmp"};
constexpr const char* kLabelFiles[norvik::kSkinLabelCount] = {
    "logo.bmp", "mark.bmp", "pbtext.bmp", "status.bmp", "time.bmp", "speedtext.bmp"};

bool save(const QImage& image, const QDir& out, const char* name) {
  // RGB888 makes the BMP writer emit 24-bit pixels, the depth the skin promises.
  if (image.convertToFormat(QImage::Format_RGB888)
          .save(out.filePath(QString::fromLatin1(name)), "BMP")) {
    return true;
  }
  std::fprintf(stderr, "skingen: cannot write %s\n", name);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: skingen OUTPUT_FOLDER SKIN_INI\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "skingen: cannot make %s\n", argv[1]);
    return 1;
  }
  norvik::AppPaths paths;
  paths.skinIniPath = argv[2];
  if (!QFileInfo::exists(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "skingen: no skin settings file %s\n", argv[2]);
    return 1;
  }
  const norvik::SkinSettings skin = norvik::SkinSettings::read(paths);

  const QImage panel = skingen::drawPanel(skin);
  bool ok = save(panel, out, "panel.bmp");
  for (int b = 0; b < norvik::kSkinButtonCount; ++b) {
    ok = save(skingen::drawButtonStrip(static_cast<norvik::SkinButton>(b)), out, kButtonFiles[b]) &&
         ok;
  }
  const QImage channel = skingen::drawSliderChannel();
  ok = save(channel, out, "fly.bmp") && ok;
  ok = save(skingen::drawSliderThumb(channel), out, "flythumb.bmp") && ok;
  for (int l = 0; l < norvik::kSkinLabelCount; ++l) {
    ok = save(skingen::drawLabel(static_cast<norvik::SkinLabel>(l), skin, panel), out,
              kLabelFiles[l]) &&
         ok;
  }
  return ok ? 0 : 1;
}
