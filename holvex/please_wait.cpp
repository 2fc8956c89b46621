// The "Please Wait" progress window and the probe runner that keeps it animated.
#include "holvex/please_wait.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/message.h"

namespace holvex {

namespace {

// The widget of this thread that a platform handle names, if any.
QWidget* widgetForHandle(PlatformHandle handle) {
  if (handle == 0) return nullptr;
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* target = dynamic_cast<platform::MessageTarget*>(widget);
    if (target != nullptr && target->handle() == handle) return widget;
  }
  return nullptr;
}

// The window rectangle of `widget` in screen coordinates.
QRect screenRect(const QWidget* widget) {
  if (widget->isWindow()) return widget->frameGeometry();
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// `font` at the largest pixel size whose character cell (ascent + descent, internal leading
// included) is at most `cellPx` high: a positive font height names the cell, not the em.
QFont fontWithCellHeight(QFont font, int cellPx) {
  auto cellAt = [&font](int pixelSize) {
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    return metrics.ascent() + metrics.descent();
  };
  // The em is a fixed share of the cell: start from it, then step to the fitting size.
  int size = std::max(1, cellPx * cellPx / std::max(1, cellAt(cellPx)));
  while (size > 1 && cellAt(size) > cellPx) --size;
  while (size < 4 * cellPx && cellAt(size + 1) <= cellPx) ++size;
  font.setPixelSize(size);
  return font;
}

}  // namespace

QString pleaseWaitLine(const QString& text, int n) {
  const int dots = n % 4;
  QString line = text + QString(dots, QChar('.')) + QString(3 - dots, QChar(' '));
  if (line.size() < kPleaseWaitLineMin) line += QString(kPleaseWaitLineMin - line.size(), ' ');
  return line;
}

PleaseWaitWindow::PleaseWaitWindow(const QString& text, bool systemFont, const QRect& parentRect)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      text_(text) {
  setWindowTitle("Please Wait");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(kPleaseWaitWidth, kPleaseWaitHeight);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(kPleaseWaitBackground));
  setPalette(palette);
  setAutoFillBackground(true);

  QFont font = systemFont ? QApplication::font() : QFont("Arial");
  if (!systemFont) font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Black);
  setFont(fontWithCellHeight(font, kPleaseWaitFontPx));
  const QFontMetrics metrics(this->font());
  origin_ = QPoint((kPleaseWaitWidth - metrics.horizontalAdvance(text_ + "...")) / 2,
                   (kPleaseWaitHeight - metrics.height()) / 2);

  move(parentRect.left() + (parentRect.width() - kPleaseWaitWidth) / 2,
       parentRect.top() + (parentRect.height() - kPleaseWaitHeight) / 2);
  setProperty("line", pleaseWaitLine(text_, n_));
  dots_.setInterval(kDotsPeriodMs);
  connect(&dots_, &QTimer::timeout, this, [this] { advance(); });
  dots_.start();
}

void PleaseWaitWindow::advance() {
  ++n_;
  setProperty("line", pleaseWaitLine(text_, n_));
  update();
}

void PleaseWaitWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgb(kPleaseWaitBackground));
  painter.setFont(font());
  painter.setPen(QColor(0, 0, 255));
  const QFontMetrics metrics(font());
  painter.drawText(origin_.x(), origin_.y() + metrics.ascent(), pleaseWaitLine(text_, n_));
}

std::int32_t runWithPleaseWait(PlatformHandle parent, const char* text, bool systemFont,
                               const std::function<std::int32_t()>& probe) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (parent == 0 || app == nullptr || QThread::currentThread() != app->thread()) return probe();
  QPointer<QWidget> parentWidget = widgetForHandle(parent);
  if (parentWidget == nullptr) return probe();

  PleaseWaitWindow window(QString::fromUtf8(text != nullptr ? text : ""), systemFont,
                          screenRect(parentWidget));
  window.show();
  window.raise();

  // The drivers' probes block; on a helper thread they leave this thread free to animate
  // the window and to serve what the drivers post or send to it meanwhile.
  std::atomic<bool> done{false};
  std::int32_t result = 0;
  QEventLoop loop;
  std::thread helper([&] {
    result = probe();
    done.store(true);
    // Wakes the loop below. A plain event made and freed inside Qt, not a functor object
    // of ours: Qt's queue hands it over under Qt's own lock.
    QCoreApplication::postEvent(&loop, new QEvent(QEvent::None));
  });
  while (!done.load()) {
    loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
  helper.join();

  window.hide();
  if (parentWidget != nullptr) {
    parentWidget->window()->raise();
    parentWidget->window()->activateWindow();
  }
  return result;
}

}  // namespace holvex
