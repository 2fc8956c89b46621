// Start-up of the viewer without X11: settings, panel, the top-level window, the host's
// camera mask and the database error box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>

#include <fstream>

#include "norvik/app/play_frame.h"
#include "norvik/app/playback_app.h"
#include "norvik/playback/main_play.h"
#include "norvik/search/recording_index.h"
#include "platform/message_box.h"
#include "tests/qt_test_support.h"

namespace norvik {
namespace {

// Each test gets a fresh temporary directory. It holds a settings file with the host title "Karov
// DVR" and memo=1, a skin file pointing the panel at skin/panel.bmp, and the skin folder.
class PlayFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    std::ofstream(path("Norvik.ini")) << "[Reference]\nWindow=Karov DVR\nmemo=1\n";
    std::ofstream(path("Norvikskin.ini")) << "[Main]\npanel=skin/panel.bmp\n";
    QDir(dir_.path()).mkpath("skin");
  }
  std::string path(const char* name) const { return (dir_.path() + "/" + name).toStdString(); }
  // Saves the panel in the given Qt image format, so a test can also put non-BMP data under the
  // .bmp name.
  void writePanel(const char* format, int w = 1024, int h = 768) {
    QImage panel(w, h, QImage::Format_RGB32);
    panel.fill(Qt::darkGray);
    ASSERT_TRUE(panel.save(QString::fromStdString(path("skin/panel.bmp")), format));
  }
  QTemporaryDir dir_;
};

TEST_F(PlayFrameTest, StartsCentredWithTheTitleAndThePanel) {
  // A panel smaller than the window, so the main playback window's geometry shows the panel's own
  // 1000 x 700 size.
  writePanel("BMP", 1000, 700);
  CPlaybackApp app(path("Norvik"));
  ASSERT_EQ(app.initInstance(), InitResult::kRunning);
  EXPECT_EQ(app.hostWindowTitle(), "Karov DVR");
  EXPECT_TRUE(app.rememberSearch());
  CPlayFrame* frame = app.frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Norvik Viewer"));
  EXPECT_EQ(frame->size(), QSize(1024, 768));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_FALSE(frame->windowIcon().isNull());
  // No host window is found off X11: centred on the primary screen.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // 512 and 384 are half of the fixed 1024 x 768 window size, so the frame sits centred on the
  // primary screen.
  EXPECT_EQ(frame->pos(), QPoint(screen.width() / 2 - 512, screen.height() / 2 - 384));
  ASSERT_NE(app.mainPlay(), nullptr);
  // The main playback window's top-level window is the frame, even though its parent is the client
  // area.
  EXPECT_EQ(app.mainPlay()->window(), frame);
  EXPECT_EQ(app.mainPlay()->geometry(), QRect(0, 0, 1000, 700));
}

// The 1024 x 768 window is a one-pixel border around its client area; the panel starts inside
// the border and is cut by it, and the client area beyond a smaller panel is black.
TEST_F(PlayFrameTest, AThinBorderFramesTheClientArea) {
  // One panel exactly the window's size, which the border cuts, and one smaller panel, which
  // leaves black client area beyond it.
  for (const QSize panel : {QSize(1024, 768), QSize(1000, 700)}) {
    SCOPED_TRACE(panel.width());
    writePanel("BMP", panel.width(), panel.height());
    CPlaybackApp app(path("Norvik"));
    ASSERT_EQ(app.initInstance(), InitResult::kRunning);
    CPlayFrame* frame = app.frame();
    // The client's origin lies at (1, 1) in the frame because of the one-pixel border.
    EXPECT_EQ(app.mainPlay()->mapTo(frame, QPoint(0, 0)), QPoint(1, 1));
    const QImage shot = frame->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1024, 768));
    if (testsupport::screenshotsWanted() && panel.width() == 1024) {
      testsupport::saveScreenshot(*frame, QStringLiteral("play_frame.png"));
    }
    const QColor border = QColor::fromRgb(CPlayFrame::kBorderColour);
    int wrong = 0;
    // Counts each pixel of another colour on the top and bottom rows and on the left and right
    // columns.
    for (int x = 0; x < 1024; ++x)
      wrong += (shot.pixelColor(x, 0) != border) + (shot.pixelColor(x, 767) != border);
    for (int y = 0; y < 768; ++y)
      wrong += (shot.pixelColor(0, y) != border) + (shot.pixelColor(1023, y) != border);
    EXPECT_EQ(wrong, 0) << "border pixels of another colour";
    // Inside the border: the panel from its first pixel to its last or to where the border
    // cuts it, then the black of the client area.
    const QPoint last(std::min(panel.width(), 1022), std::min(panel.height(), 766));
    // Frame pixel (1, 1) is the panel's first pixel.
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(Qt::darkGray));
    EXPECT_EQ(shot.pixelColor(last), QColor(Qt::darkGray));
    // Only the 1000 x 700 panel leaves black. There last is (1000, 700), the panel's final pixel
    // in frame coordinates, and (1001, 701) lies in the client area past the panel. For 1024 x
    // 768, last is clamped to (1022, 766), the last pixel inside the border.
    if (panel.width() < 1022) {
      EXPECT_EQ(shot.pixelColor(last + QPoint(1, 1)), QColor(Qt::black));
    }
  }
}

TEST_F(PlayFrameTest, TheHostsCameraMaskIsKept) {
  writePanel("BMP");
  CPlaybackApp app(path("Norvik"));
  ASSERT_EQ(app.initInstance(), InitResult::kRunning);
  EXPECT_EQ(app.cameraMask(), 0u);
  // sendMessage goes straight to windowProc, so the mask is already stored when it returns. The
  // lParam of 1234 plays no part.
  EXPECT_EQ(platform::sendMessage(app.frame()->handle(), kMsgCameraMask, 0x0005, 1234), 0);
  EXPECT_EQ(app.cameraMask(), 0x0005u);
  // A posted message is queued, so the mask changes only once processEvents has run.
  platform::postMessage(app.frame()->handle(), kMsgCameraMask, 0xFFFF, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(app.cameraMask(), 0xFFFFu);
}

TEST_F(PlayFrameTest, AnUnreadablePanelEndsWithoutAWindow) {
  struct Case {
    const char* what;
    const char* format;  // nullptr: no file
  } cases[] = {{"missing", nullptr}, {"a PNG named .bmp", "PNG"}, {"not an image", "TXT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(QString::fromStdString(path("skin/panel.bmp")));
    if (c.format && std::string(c.format) == "TXT") {
      std::ofstream(path("skin/panel.bmp")) << "BM this is no bitmap";
    } else if (c.format) {
      writePanel(c.format);
    }
    CPlaybackApp app(path("Norvik"));
    EXPECT_EQ(app.initInstance(), InitResult::kPanelUnreadable);
    EXPECT_EQ(app.frame(), nullptr);
    // No top-level widget is left over, which shows that the failure stops start-up before the
    // frame is made.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  }
}

TEST_F(PlayFrameTest, DatabaseErrorBoxIsCaptionedWithTheHostTitle) {
  writePanel("BMP");
  CPlaybackApp app(path("Norvik"));
  ASSERT_EQ(app.initInstance(), InitResult::kRunning);
  std::vector<platform::MessageBoxInfo> shown;
  // Collects every message box shown while the observer is set. The observer is removed right
  // after the single call.
  platform::setMessageBoxObserver([&](const platform::MessageBoxInfo& info) {
    shown.push_back(info);
    return true;
  });
  app.showDatabaseError({3078, "DAO.Database", "no DiskInfo"});
  platform::setMessageBoxObserver(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Karov DVR");
  // The text follows databaseErrorText's pattern: the error number, then the source, then the
  // description.
  EXPECT_EQ(shown[0].text, "DAO error 3078, SOURCE = DAO.Database, DESCR = no DiskInfo");
}

}  // namespace
}  // namespace norvik

// A QApplication must exist before any test makes a widget.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
