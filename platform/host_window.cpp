// Top-level windows by title and the host-window protocol for Qt programs: lookups and sends
// go through a private xcb connection, receipt through Qt's own connection.
#include "platform/host_window.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/x11_window.h"

namespace platform {
namespace {

// Widget tests run offscreen while a developer's desktop may still be in DISPLAY: they
// must not find or message that desktop's real windows.
bool qtRunsOffscreen() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
  }
  return qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen"));
}

bool qtRunsOnXcb() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::platformName() == QLatin1String("xcb");
}

// The connection for lookups and sends, opened on first use and shared by all threads.
class ConnectionCache {
 public:
  std::shared_ptr<const x11::Connection> get() {
    if (qtRunsOffscreen()) return nullptr;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;

    std::lock_guard lock(mutex_);
    if (displayName_ == display) {
      // A display that could not be opened is not tried again on every lookup: a remote
      // one may take the TCP timeout to fail.
      if (!connection_) return nullptr;
      if (connection_->healthy()) {
        connection_->discardEvents();
        return connection_;
      }
    }
    // First use, a new DISPLAY, or the server went away: one more try.
    displayName_ = display;
    connection_ = x11::Connection::open(display);
    return connection_;
  }

 private:
  std::mutex mutex_;
  // Guarded by mutex_. Handed out as shared_ptr so a reconnect never closes a connection
  // another thread is still using.
  std::optional<std::string> displayName_;
  std::shared_ptr<const x11::Connection> connection_;
};

ConnectionCache& connections() {
  static ConnectionCache cache;
  return cache;
}

// Picks the host-protocol ClientMessages out of Qt's xcb event stream and hands them to
// the handler registered for the target widget.
class HostMessageFilter final : public QObject, public QAbstractNativeEventFilter {
 public:
  HostMessageFilter(xcb_atom_t hostMessageAtom, QObject* parent)
      : QObject(parent), hostMessageAtom_(hostMessageAtom) {}

  void add(QWidget* widget, std::function<void(const HostMessage&)> handler) {
    auto known = std::find_if(registrations_.begin(), registrations_.end(),
                              [widget](const Registration& r) { return r.key == widget; });
    if (known != registrations_.end()) {
      known->handler = std::move(handler);
      return;
    }
    registrations_.push_back({widget, widget, std::move(handler)});
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
      std::erase_if(registrations_, [gone](const Registration& r) { return r.key == gone; });
    });
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const std::optional<x11::HostMessage> received =
        x11::decodeHostMessage(static_cast<const xcb_generic_event_t*>(message), hostMessageAtom_);
    if (!received) return false;

    for (const Registration& r : registrations_) {
      // The native window is compared at receipt because Qt may recreate it (a
      // top-level widget that is reparented and made top-level again).
      if (!r.widget || r.widget->internalWinId() != received->target) continue;
      const HostMessage delivered{received->target, received->sender, received->msg,
                                  received->wParam, received->lParam};
      // Queued like every other window-system event in Qt: the handler may open a modal
      // dialog, which should not run inside Qt's xcb event dispatch.
      QMetaObject::invokeMethod(
          r.widget, [handler = r.handler, delivered] { handler(delivered); }, Qt::QueuedConnection);
      break;
    }
    // Ours even when no widget wants it: Qt has nothing to do with this message type.
    return true;
  }

 private:
  struct Registration {
    const QObject* key = nullptr;  // identifies the widget even while it is being destroyed
    QPointer<QWidget> widget;
    std::function<void(const HostMessage&)> handler;
  };

  const xcb_atom_t hostMessageAtom_;
  // Touched on the GUI thread only: registration and the native event filter run there.
  std::vector<Registration> registrations_;
};

// The application's one filter, installed on first need. Owned by the application, so
// an application created after an earlier one was destroyed gets a fresh filter.
HostMessageFilter* hostMessageFilter() {
  static QPointer<HostMessageFilter> filter;
  if (filter) return filter;

  auto* x11App = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11App || !x11App->connection()) return nullptr;
  // Atoms are per server, but this one is asked for on Qt's connection so that the
  // filter works with whatever display Qt opened.
  const xcb_atom_t atom = x11::internAtom(x11App->connection(), x11::kHostMessageAtomName);
  if (atom == XCB_ATOM_NONE) return nullptr;

  filter = new HostMessageFilter(atom, qGuiApp);
  qGuiApp->installNativeEventFilter(filter);
  return filter;
}

}  // namespace

XWindow findTopLevelWindow(const std::string& title) {
  const std::shared_ptr<const x11::Connection> connection = connections().get();
  if (!connection) return 0;
  return x11::findTopLevelWindow(*connection, title);
}

std::optional<WindowRect> windowRect(XWindow window) {
  const std::shared_ptr<const x11::Connection> connection = connections().get();
  if (!connection || window == 0) return std::nullopt;
  const std::optional<x11::Geometry> geometry = x11::windowGeometry(*connection, window);
  if (!geometry) return std::nullopt;
  return WindowRect{geometry->x, geometry->y, geometry->width, geometry->height};
}

bool postHostMessage(XWindow window, std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam,
                     XWindow sender) {
  const std::shared_ptr<const x11::Connection> connection = connections().get();
  if (!connection || window == 0) return false;
  return x11::postHostMessage(*connection, {window, sender, msg, wParam, lParam});
}

void receiveHostMessages(QWidget* widget, std::function<void(const HostMessage&)> handler) {
  if (!widget || !handler || !qtRunsOnXcb()) return;
  // The registry has no lock; it belongs to the GUI thread like the widgets it names.
  if (QThread::currentThread() != qGuiApp->thread()) {
    qWarning("receiveHostMessages: called outside the GUI thread; ignored");
    return;
  }
  HostMessageFilter* filter = hostMessageFilter();
  if (!filter) return;
  filter->add(widget, std::move(handler));
}

XWindow nativeWindow(QWidget* widget) {
  if (!widget || !qtRunsOnXcb()) return 0;
  return static_cast<XWindow>(widget->winId());
}

}  // namespace platform
