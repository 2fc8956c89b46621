// Start-up of the viewer without X11: settings, panel, the top-level window, the host's
// camera mask and the database error box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>

#include <fstream>

#include "norvik/app/db_error_box.h"
#include "norvik/app/play_frame.h"
#include "norvik/app/playback_app.h"
#include "norvik/playback/main_play.h"
#include "platform/message_box.h"

namespace norvik {
namespace {

class PlayFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    std::ofstream(path("Norvik.ini")) << "[Reference]\nWindow=Karov DVR\nmemo=1\n";
    std::ofstream(path("Norvikskin.ini")) << "[Main]\npanel=skin/panel.bmp\n";
    QDir(dir_.path()).mkpath("skin");
  }
  std::string path(const char* name) const { return (dir_.path() + "/" + name).toStdString(); }
  void writePanel(const char* format, int w = 1024, int h = 768) {
    QImage panel(w, h, QImage::Format_RGB32);
    panel.fill(Qt::darkGray);
    ASSERT_TRUE(panel.save(QString::fromStdString(path("skin/panel.bmp")), format));
  }
  QTemporaryDir dir_;
};

TEST_F(PlayFrameTest, StartsCentredWithTheTitleAndThePanel) {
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
  EXPECT_EQ(frame->pos(), QPoint(screen.width() / 2 - 512, screen.height() / 2 - 384));
  ASSERT_NE(app.mainPlay(), nullptr);
  EXPECT_EQ(app.mainPlay()->parentWidget(), frame);
  EXPECT_EQ(app.mainPlay()->geometry(), QRect(0, 0, 1000, 700));
}

TEST_F(PlayFrameTest, TheHostsCameraMaskIsKept) {
  writePanel("BMP");
  CPlaybackApp app(path("Norvik"));
  ASSERT_EQ(app.initInstance(), InitResult::kRunning);
  EXPECT_EQ(app.cameraMask(), 0u);
  EXPECT_EQ(platform::sendMessage(app.frame()->handle(), kMsgCameraMask, 0x0005, 1234), 0);
  EXPECT_EQ(app.cameraMask(), 0x0005u);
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
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  }
}

TEST_F(PlayFrameTest, DatabaseErrorBoxIsCaptionedWithTheHostTitle) {
  writePanel("BMP");
  CPlaybackApp app(path("Norvik"));
  ASSERT_EQ(app.initInstance(), InitResult::kRunning);
  std::vector<platform::MessageBoxInfo> shown;
  platform::setMessageBoxObserver([&](const platform::MessageBoxInfo& info) {
    shown.push_back(info);
    return true;
  });
  showDatabaseError({3078, "DAO.Database", "no DiskInfo"});
  platform::setMessageBoxObserver(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Karov DVR");
  EXPECT_EQ(shown[0].text, "DAO error 3078, SOURCE = DAO.Database, DESCR = no DiskInfo");
}

}  // namespace
}  // namespace norvik

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
