// The default skin as the viewer will read it: every key set, every bitmap a loadable 24-bit BMP,
// no control on another or on a view area; also writes preview pictures of the composed window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <string>
#include <vector>

#include "norvik/settings/settings.h"
#include "platform/profile.h"

namespace {

using norvik::SkinSettings;

// Bitmap paths in the skin settings are relative to this folder; loadBmp and bmpBitCount join them
// to it with a slash.
const std::string kAppDir = NORVIK_APP_DIR;
// Where WritesPreviewPictures writes its PNGs; that test creates the folder first.
const QString kScreenshotDir = QStringLiteral(NORVIK_SCREENSHOT_DIR);
// The panel bitmap must be exactly this size, and every control and view area must fit inside it.
constexpr QSize kPanelSize(1024, 768);
// The slider draws its thumb this far below its own top.
constexpr int kThumbTopPx = 5;

// Picks how composeWindow draws a control: one frame of a strip, channel plus thumb, or plate plus
// text.
enum class Kind { kButton, kSlider, kLabel };

// One placed control; `rect` is where the viewer draws it: one frame wide for buttons, the whole
// bitmap for the slider and labels.
struct Control {
  std::string name;
  Kind kind;
  QImage bitmap;
  QRect rect;
};

// Forces the BMP reader, so a file of another format, or a missing file, gives a null image, and
// so an empty rect.
QImage loadBmp(const std::string& relative) {
  return QImage(QString::fromStdString(kAppDir + "/" + relative), "BMP");
}

// The BITMAPINFOHEADER's bit count: the viewer's imaging kit is promised 24-bit files.
int bmpBitCount(const std::string& relative) {
  // Returns -1 when the file cannot be opened, is shorter than 30 bytes or lacks the "BM"
  // signature.
  QFile file(QString::fromStdString(kAppDir + "/" + relative));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  // 14 bytes of file header, then the info header, whose bit count sits at offsets 28 and 29.
  const QByteArray head = file.read(30);
  if (head.size() < 30 || !head.startsWith("BM")) return -1;
  // Little-endian: bytes 0x18 and 0x00 read as 24.
  return static_cast<unsigned char>(head[28]) | static_cast<unsigned char>(head[29]) << 8;
}

// The settings and the control list are built once per suite and shared by every test below.
class SkinTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    skin_ = SkinSettings::read(norvik::deriveAppPaths(kAppDir + "/Norvik"));
    // Indexed by button number, so it needs kSkinButtonCount entries in the order of
    // skin_.buttons.
    const char* const buttonNames[] = {"exit", "play",   "Search",  "Stop",      "Pause",
                                       "Next", "Prev",   "speedup", "speeddown", "first",
                                       "last", "zoomin", "zoomout", "list",      "imgprocess"};
    // Starts empty so that running the suite again does not append a second set of controls.
    controls_.clear();
    for (int i = 0; i < norvik::kSkinButtonCount; ++i) {
      const norvik::ControlSkin& b = skin_.buttons[i];
      const QImage strip = loadBmp(b.bitmap);
      // Buttons go first, so controls_.front() is a button; the rect is one of four frames, e.g. a
      // 176-wide strip gives a 44-wide button.
      controls_.push_back({buttonNames[i], Kind::kButton, strip,
                           QRect(b.x, b.y, strip.width() / 4, strip.height())});
    }
    // The slider's rect is the channel alone; the thumb is drawn inside it.
    const QImage channel = loadBmp(skin_.slider.bitmap);
    controls_.push_back({"fly", Kind::kSlider, channel,
                         QRect(QPoint(skin_.slider.x, skin_.slider.y), channel.size())});
    // Indexed by label number, in the order of skin_.labels.
    const char* const labelNames[] = {"logo", "mark", "pbtext", "status", "time", "speedtext"};
    for (int i = 0; i < norvik::kSkinLabelCount; ++i) {
      const norvik::ControlSkin& l = skin_.labels[i];
      const QImage bitmap = loadBmp(l.bitmap);
      controls_.push_back(
          {labelNames[i], Kind::kLabel, bitmap, QRect(QPoint(l.x, l.y), bitmap.size())});
    }
  }

  // The view area from the display_x, display_y, display_w and display_h keys.
  static QRect multiView() {
    return QRect(skin_.displayX, skin_.displayY, skin_.displayW, skin_.displayH);
  }
  // The other view area, from the keys ending in 1.
  static QRect singleView() {
    return QRect(skin_.displayX1, skin_.displayY1, skin_.displayW1, skin_.displayH1);
  }

  static SkinSettings skin_;
  static std::vector<Control> controls_;
};

SkinSettings SkinTest::skin_;
std::vector<Control> SkinTest::controls_;

TEST_F(SkinTest, SettingsFileSetsEveryKey) {
  // A key left out would silently take its default and pile the control on (950, 115).
  std::vector<std::string> keys = {"display_x",  "display_y",  "display_w",  "display_h",
                                   "display_x1", "display_y1", "display_w1", "display_h1"};
  // Each pair gives the bitmap key and the prefix of its position keys, e.g. {"Search", "search"}
  // checks Search, search_x and search_y.
  const char* const controls[][2] = {{"exit", "exit"},
                                     {"play", "play"},
                                     {"Search", "search"},
                                     {"Stop", "stop"},
                                     {"Pause", "pause"},
                                     {"Next", "Next"},
                                     {"Prev", "Prev"},
                                     {"speedup", "speedup"},
                                     {"speeddown", "speeddown"},
                                     {"first", "first"},
                                     {"last", "last"},
                                     {"zoomin", "zoomin"},
                                     {"zoomout", "zoomout"},
                                     {"list", "list"},
                                     {"imgprocess", "imgprocess"},
                                     {"fly", "fly"},
                                     {"logo", "logo"},
                                     {"mark", "mark"},
                                     {"pbtext", "pbtext"},
                                     {"status", "status"},
                                     {"time", "time"},
                                     {"speedtext", "speedtext"}};
  for (const auto& c : controls) {
    keys.push_back(c[0]);
    keys.push_back(std::string(c[1]) + "_x");
    keys.push_back(std::string(c[1]) + "_y");
  }
  keys.push_back("flythumb");
  const std::string ini = kAppDir + "/Norvikskin.ini";
  // A key the file lacks reads back as this default, which the checks below look for.
  constexpr const char* kMissing = "<missing>";
  EXPECT_NE(platform::getProfileString("Main", "panel", kMissing, ini), kMissing);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // Only the display_ keys live in [Main]; the control keys live in [Control].
    const char* section = key.starts_with("display_") ? "Main" : "Control";
    EXPECT_NE(platform::getProfileString(section, key, kMissing, ini), kMissing);
  }
  EXPECT_EQ(skin_.flyRatioPercent, 102);
}

TEST_F(SkinTest, EveryBitmapIsA24BitBmpThatLoads) {
  std::vector<std::string> files = {skin_.panel, skin_.slider.bitmap, skin_.sliderThumb};
  for (const auto& b : skin_.buttons) files.push_back(b.bitmap);
  for (const auto& l : skin_.labels) files.push_back(l.bitmap);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // ASSERT returns from the whole test, so an empty path skips the files after it.
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(loadBmp(file).isNull());
    EXPECT_EQ(bmpBitCount(file), 24);
  }
  EXPECT_EQ(loadBmp(skin_.panel).size(), kPanelSize);
}

TEST_F(SkinTest, StripsHoldFourDistinctFrames) {
  // The thumb strip is checked with the buttons but is not a control of its own.
  std::vector<std::pair<std::string, QImage>> strips = {{"flythumb", loadBmp(skin_.sliderThumb)}};
  for (const Control& c : controls_) {
    if (c.kind == Kind::kButton) strips.emplace_back(c.name, c.bitmap);
  }
  // Every button strip must give a frame of the first button's size.
  const QSize buttonSize = controls_.front().rect.size();
  for (const auto& [name, strip] : strips) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(strip.isNull());
    // A width not divisible by four would cut frames at the wrong places, so the test stops here.
    ASSERT_EQ(strip.width() % 4, 0);
    const int w = strip.width() / 4;
    if (name != "flythumb") {
      EXPECT_EQ(QSize(w, strip.height()), buttonSize) << "buttons share one size";
    }
    // Normal, pressed, hover and disabled must each look different.
    for (int a = 0; a < 4; ++a) {
      // Each of the six pairs of frames is compared once, pixel by pixel.
      for (int b = a + 1; b < 4; ++b) {
        EXPECT_NE(strip.copy(a * w, 0, w, strip.height()), strip.copy(b * w, 0, w, strip.height()))
            << "frames " << a << " and " << b;
      }
    }
  }
  const QImage thumb = loadBmp(skin_.sliderThumb);
  const QImage channel = loadBmp(skin_.slider.bitmap);
  // E.g. a 16-high thumb drawn 5 below the top needs a channel at least 21 high.
  EXPECT_LE(kThumbTopPx + thumb.height(), channel.height()) << "the thumb must fit in the channel";
  EXPECT_LT(thumb.width() / 4, channel.width());
}

TEST_F(SkinTest, ControlsStayInsideThePanelAndApart) {
  const QRect panel(QPoint(0, 0), kPanelSize);
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const Control& a = controls_[i];
    SCOPED_TRACE(a.name);
    // An empty rect means its bitmap did not load; the containment and overlap checks would mean
    // nothing.
    ASSERT_FALSE(a.rect.isEmpty());
    EXPECT_TRUE(panel.contains(a.rect));
    // Starting past i checks each pair once.
    for (std::size_t j = i + 1; j < controls_.size(); ++j) {
      EXPECT_FALSE(a.rect.intersects(controls_[j].rect)) << "overlaps " << controls_[j].name;
    }
  }
}

TEST_F(SkinTest, ViewAreasAreClearOfEveryControlAndBlack) {
  // Converted so that pixel() returns values comparable with qRgb(0, 0, 0) whatever the BMP's own
  // format.
  const QImage panel = loadBmp(skin_.panel).convertToFormat(QImage::Format_RGB32);
  for (const QRect& view : {multiView(), singleView()}) {
    SCOPED_TRACE(QString("view %1,%2 %3x%4")
                     .arg(view.x())
                     .arg(view.y())
                     .arg(view.width())
                     .arg(view.height())
                     .toStdString());
    ASSERT_TRUE(QRect(QPoint(0, 0), kPanelSize).contains(view));
    // Grown by a pixel: a control that merely touches the video's edge still looks cramped.
    const QRect keepOut = view.adjusted(-1, -1, 1, 1);
    for (const Control& c : controls_) {
      EXPECT_FALSE(keepOut.intersects(c.rect)) << c.name;
    }
    // The engine's video covers the view area; the panel must not show art around its edges there.
    for (const QPoint corner :
         {view.topLeft(), view.topRight(), view.bottomLeft(), view.bottomRight(), view.center()}) {
      EXPECT_EQ(panel.pixel(corner), qRgb(0, 0, 0));
    }
  }
}

// Draws the window as the viewer would: the panel, then every control at its position.
// `buttonFrame` picks each button's frame by its index; the labels carry the texts they show while
// playing.
QImage composeWindow(const std::vector<Control>& controls, const SkinSettings& skin,
                     int (*buttonFrame)(int index), int thumbFrame, const QString& status) {
  // Painting happens on an RGB32 copy, so the loaded panel is untouched.
  QImage window = loadBmp(skin.panel).convertToFormat(QImage::Format_RGB32);
  QPainter p(&window);
  const QImage thumb = loadBmp(skin.sliderThumb);
  // The thumb strip holds four frames side by side, like the buttons.
  const int thumbW = thumb.width() / 4;
  QFont text(QStringLiteral("Arial"));
  text.setBold(true);
  text.setPixelSize(16);  // 12 pt at 96 dpi
  // Counts buttons alone, so buttonFrame sees 0 for the first button whatever controls came
  // before.
  int buttonIndex = 0;
  for (const Control& c : controls) {
    switch (c.kind) {
      case Kind::kButton:
        p.drawImage(
            c.rect.topLeft(), c.bitmap,
            QRect(buttonFrame(buttonIndex++) * c.rect.width(), 0, c.rect.width(), c.rect.height()));
        break;
      case Kind::kSlider:
        p.drawImage(c.rect.topLeft(), c.bitmap);
        // The thumb sits 3/8 along the channel, e.g. 330 px in on an 880-wide channel, and
        // kThumbTopPx down.
        p.drawImage(c.rect.topLeft() + QPoint(c.rect.width() * 3 / 8, kThumbTopPx), thumb,
                    QRect(thumbFrame * thumbW, 0, thumbW, thumb.height()));
        break;
      case Kind::kLabel: {
        p.drawImage(c.rect.topLeft(), c.bitmap);
        QString shown;
        // The logo, mark and pbtext labels draw with an empty text, showing only their plate.
        if (c.name == "status") shown = status;
        if (c.name == "time") shown = QStringLiteral("23:59:59");
        if (c.name == "speedtext") shown = QStringLiteral("x1");
        p.setFont(text);
        p.setPen(Qt::white);
        p.drawText(c.rect, Qt::AlignCenter, shown);
        break;
      }
    }
  }
  return window;
}

TEST_F(SkinTest, WritesPreviewPictures) {
  ASSERT_TRUE(QDir().mkpath(kScreenshotDir));
  const QImage normal = composeWindow(
      controls_, skin_, [](int) { return 0; }, 0, QStringLiteral("撥放中"));
  EXPECT_TRUE(normal.save(kScreenshotDir + "/skin-preview.png", "PNG"));
  // Pressed, hover and disabled frames side by side, each button in turn.
  const QImage states = composeWindow(
      controls_, skin_, [](int i) { return 1 + i % 3; }, 2, QStringLiteral("暫停"));
  EXPECT_TRUE(states.save(kScreenshotDir + "/skin-preview-states.png", "PNG"));
}

}  // namespace

int main(int argc, char** argv) {
  // Made before the tests run, since composeWindow paints text.
  QGuiApplication app(argc, argv);  // fonts for the preview's label texts
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
