// Modal OK message boxes: shown on the GUI thread, watched by an optional observer.
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/message.h"

namespace platform {

namespace {

// How often a thread other than the GUI thread looks whether its box has been closed.
constexpr std::chrono::milliseconds kBoxPollPeriod{20};

std::mutex observerMutex;
// Guarded by observerMutex.
std::function<bool(const MessageBoxInfo&)> observerSlot;

void showBox(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(owner);
  box.setWindowTitle(caption);
  // Texts come from settings and file names, never markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

}  // namespace

void messageBox(QWidget* owner, const std::string& caption, const std::string& text) {
  std::function<bool(const MessageBoxInfo&)> observer;
  {
    std::lock_guard lock(observerMutex);
    observer = observerSlot;
  }
  if (observer && observer(MessageBoxInfo{caption, text})) return;

  const QString qCaption = QString::fromStdString(caption);
  const QString qText = QString::fromStdString(text);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    // No widgets in this process: the text must still reach someone.
    qWarning("%s: %s", qPrintable(qCaption), qPrintable(qText));
    return;
  }
  if (QThread::currentThread() == app->thread()) {
    showBox(owner, qCaption, qText);
    return;
  }

  // Widgets live on the GUI thread only. The closed flag is set when the queued call is
  // gone, run or dropped at shutdown, so this thread never waits for a box that never
  // comes; while waiting it serves sends, in case the GUI thread waits for it.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<void> closeMark(nullptr, [closed](void*) { closed->store(true); });
  QMetaObject::invokeMethod(
      app, [owner, qCaption, qText, mark = std::move(closeMark)] { showBox(owner, qCaption, qText); },
      Qt::QueuedConnection);
  waitServing([&closed] { return closed->load(); }, kBoxPollPeriod);
}

void setMessageBoxObserver(std::function<bool(const MessageBoxInfo&)> observer) {
  std::lock_guard lock(observerMutex);
  observerSlot = std::move(observer);
}

}  // namespace platform
