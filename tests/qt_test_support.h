// What the widget test programs share: their main (a quiet offscreen platform, the application
// with the viewer's font and language) and the screenshots they save for people to look at.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "norvik/resources/fonts.h"
#include "norvik/resources/language.h"

namespace testsupport {

/// Drops the warning the offscreen platform gives on every press of a control (it cannot grab
/// the mouse) and passes every other message to the handler that was installed before.
inline void quietMouseGrabWarnings() {
  static const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QStringLiteral("does not support grabbing the mouse"))) return;
        previous(type, context, text);
      });
}

/// The body of a widget test program's main: runs every test inside an application with the
/// viewer's font and language, as the viewer sets them up, quiet about mouse grabs; returns
/// what RUN_ALL_TESTS returns.
inline int runWidgetTests(int argc, char** argv) {
  quietMouseGrabWarnings();
  QApplication app(argc, argv);
  norvik::applyViewerFont(app);
  norvik::applyViewerLanguage(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

/// Runs the event loop until `done` holds; false after `limit` (a hang guard, not a timing).
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// True when NORVIK_SCREENSHOTS names a folder to save screenshots in.
inline bool screenshotsWanted() { return std::getenv("NORVIK_SCREENSHOTS") != nullptr; }

/// Saves `widget`, freshly painted, as the PNG file `name` in the NORVIK_SCREENSHOTS folder
/// (made when missing); does nothing when that is not set.
inline void saveScreenshot(QWidget& widget, const QString& name) {
  const char* folder = std::getenv("NORVIK_SCREENSHOTS");
  if (folder == nullptr) return;
  const QDir dir(QString::fromLocal8Bit(folder));
  QDir().mkpath(dir.path());
  widget.repaint();
  QCoreApplication::processEvents();
  const QString path = dir.filePath(name);
  EXPECT_TRUE(widget.grab().save(path, "PNG")) << path.toStdString();
}

}  // namespace testsupport
