// What the dialog tests share around modal loops, workers and context menus: a step run from
// the event loop until it is done, a gate that holds a worker until the test lets it go, the
// menu a list shows for a right click, and the picture of a dialog with its open menu.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTime>
#include <QTimer>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"

namespace dialogtest {

/// Calls `step` every few milliseconds from the event loop (also inside a modal dialog's or a
/// menu's loop) until it answers true.
inline void poll(std::function<bool()> step) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, step] {
    if (!step()) return;
    timer->stop();
    timer->deleteLater();
  });
  timer->start(5);
}

/// Holds a worker thread at one point until the test lets it go.
class Gate {
 public:
  /// Called on the worker: the first call waits until open(), later ones pass.
  void hold() {
    std::unique_lock lock(mutex_);
    if (reached_) return;
    reached_ = true;
    changed_.wait(lock, [this] { return open_; });
  }
  /// True once the worker has come to hold().
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  // Touched by the worker and the test's GUI thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

/// The menu `list` shows for a right click at `pos` (viewport coordinates), handed to `look`
/// while it is open; closed afterwards.
inline void withMenu(norvik::CListCtrlEx& list, QPoint pos,
                     const std::function<void(QMenu&)>& look) {
  bool seen = false;
  poll([&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return false;
    look(*menu);
    seen = true;
    menu->close();
    return true;
  });
  emit list.customContextMenuRequested(pos);
  EXPECT_TRUE(seen);
}

/// Saves `dialog` with its open `menu` (a window of its own, painted in where it stands) as the
/// PNG file `name` in the NORVIK_SCREENSHOTS folder.
inline void saveWithMenu(QWidget& dialog, QMenu& menu, const QString& name) {
  const char* folder = std::getenv("NORVIK_SCREENSHOTS");
  if (folder == nullptr) return;
  QPixmap shot = dialog.grab();
  QPainter painter(&shot);
  painter.drawPixmap(dialog.mapFromGlobal(menu.pos()), menu.grab());
  painter.end();
  const QDir dir(QString::fromLocal8Bit(folder));
  QDir().mkpath(dir.path());
  EXPECT_TRUE(shot.save(dir.filePath(name), "PNG")) << dir.filePath(name).toStdString();
}

/// The advanced search shown over 2024-05-01 10:00-10:59 with `context`, searched; its camera
/// list should hold `rows` rows.
inline std::unique_ptr<norvik::CAdvancedSearchDlg> searchedAdvancedSearch(
    norvik::RecordingIndex& index, norvik::AdvancedSearchContext context, int rows) {
  auto d = std::make_unique<norvik::CAdvancedSearchDlg>(index, std::move(context));
  d->show();
  d->beginDatePicker().setDate(QDate(2024, 5, 1));
  d->endDatePicker().setDate(QDate(2024, 5, 1));
  d->beginHourPicker().setTime(QTime(10, 0));
  d->endHourPicker().setTime(QTime(10, 0));
  d->onSearch();
  EXPECT_EQ(d->cameraList().GetItemCount(), rows);
  return d;
}

}  // namespace dialogtest
