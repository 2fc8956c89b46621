// The "Please Wait" window shown on top of the host's window while a device is probed, and
// the probe runner that keeps it animated.
#pragma once

#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "holvex_driver.h"

namespace holvex {

constexpr int kPleaseWaitWidth = 300;
constexpr int kPleaseWaitHeight = 150;
constexpr int kPleaseWaitFontPx = 28;  // the character cell's height, not the em's
constexpr int kDotsPeriodMs = 500;
constexpr int kPleaseWaitLineMin = 20;  // lines are padded with spaces to this length
constexpr QRgb kPleaseWaitBackground = 0xB0B0B0;

/// The animated line for tick `n`: text, n mod 4 dots, the rest of 3 as spaces, then spaces
/// up to kPleaseWaitLineMin characters.
QString pleaseWaitLine(const QString& text, int n);

/// 300 x 150, always on top, centred on `parentRect`; draws the message text in blue bold
/// with dots that advance every 500 ms, in its font (a character cell of kPleaseWaitFontPx).
/// Its current line is also its "line" property.
class PleaseWaitWindow : public QWidget {
 public:
  PleaseWaitWindow(const QString& text, bool systemFont, const QRect& parentRect);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void advance();

  QString text_;
  QPoint origin_;  // top-left of the text, from the extent of text + "..."
  int n_ = 0;
  QTimer dots_;
};

/// Runs `probe` and answers its result. While it runs, and when `parent` names a widget of
/// this (GUI) thread, a PleaseWaitWindow stays on top of it: the probe then runs on a helper
/// thread and this thread's event loop keeps running (user input excluded). The window is
/// gone when this returns and the parent's window is raised again. What that event loop
/// serves may call the exports again: the caller refuses them until this has returned.
std::int32_t runWithPleaseWait(PlatformHandle parent, const char* text, bool systemFont,
                               const std::function<std::int32_t()>& probe);

}  // namespace holvex
