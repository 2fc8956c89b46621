// Message targets: the handle registry, posted messages and window timers through a
// proxy QObject, and sends across threads served by whichever thread owns the target.
#include "platform/message.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// How often a waiting sender looks again whether its target still lives and where: a
// sender must never hang on a target that died (or moved) before serving it.
constexpr std::chrono::milliseconds kSendCheckPeriod{20};
// Window timers have always had a floor and a ceiling; a zero period would otherwise spin
// the event loop.
constexpr unsigned kMinTimerPeriodMs = 10;
constexpr unsigned kMaxTimerPeriodMs = INT_MAX;

static_assert(sizeof(Handle) >= 8, "handles come from a counter that must never wrap");

const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kServeSendsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessageEvent : public QEvent {
 public:
  PostedMessageEvent(Msg msg, WParam wParam, LParam lParam)
      : QEvent(kPostedMessageEvent), msg_(msg), wParam_(wParam), lParam_(lParam) {}
  Msg msg_;
  WParam wParam_;
  LParam lParam_;
};

// Qt hands posted events to the target thread under its own locks, which the thread
// sanitizer cannot see (Qt is not instrumented); these mark that hand-off for it.
void markPosted([[maybe_unused]] QEvent* event) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(event);
#endif
}

void markReceived([[maybe_unused]] QEvent* event) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(event);
#endif
}

// Where a live target is served: the object and the thread its proxy lives on.
struct Route {
  MessageTarget* target = nullptr;
  QThread* thread = nullptr;
};

struct TargetEntry {
  MessageTarget* target = nullptr;
  TargetProxy* proxy = nullptr;
};

// Handles of live targets. A target is unregistered before anything of it is freed, so
// whoever holds the lock may use the proxy; the target itself is only ever called on its
// own thread, where it cannot die underneath the caller.
class Registry {
 public:
  // A handle for a target about to be added.
  Handle reserve() { return ++lastHandle_; }

  void add(Handle handle, MessageTarget* target, TargetProxy* proxy) {
    std::lock_guard lock(mutex_);
    targets_.emplace(handle, TargetEntry{target, proxy});
  }

  // False when the handle was no longer registered.
  bool remove(Handle handle) {
    std::lock_guard lock(mutex_);
    return targets_.erase(handle) > 0;
  }

  bool contains(Handle handle) {
    std::lock_guard lock(mutex_);
    return targets_.count(handle) > 0;
  }

  std::optional<Route> route(Handle handle);

  // The QObject the target is mixed into (its proxy's parent); null when gone.
  QObject* object(Handle handle);

  // Queues `event` (taking it) for the target's proxy; false when the target is gone.
  bool postToProxy(Handle handle, QEvent* event);

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<Handle, TargetEntry> targets_;

  std::atomic<Handle> lastHandle_{0};  // 64 bits: never wraps, so handles are never reused
};

// Leaked on purpose: targets destroyed during static destruction still unregister.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// One thread waiting inside sendMessage or waitServing; lives on that thread's stack.
struct Waiter {
  explicit Waiter(QThread* t) : thread(t) {}
  QThread* thread;
  std::condition_variable wake;
};

enum class SendState { kPending, kRunning, kDone };

// One cross-thread send; lives on the sender's stack, which does not return before the
// request is done or has been taken off the pending list.
struct SendRequest {
  Handle handle = 0;
  Msg msg = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  // The rest is guarded by SendQueue::mutex_.
  QThread* thread = nullptr;  // the thread expected to serve it
  Waiter* sender = nullptr;
  SendState state = SendState::kPending;
  LResult result = 0;
  std::exception_ptr error;
};

enum class ServeStep { kNone, kServed, kForwarded };

// The sends waiting to be served, for every thread, and the threads waiting for them.
// One lock: sends are rare enough that per-thread queues would buy nothing.
class SendQueue {
 public:
  // Keeps `waiter` registered for its scope.
  class Registration {
   public:
    Registration(SendQueue& queue, Waiter& waiter) : queue_(queue), waiter_(waiter) {
      std::lock_guard lock(queue_.mutex_);
      queue_.waiters_.push_back(&waiter_);
    }
    ~Registration() {
      std::lock_guard lock(queue_.mutex_);
      std::erase(queue_.waiters_, &waiter_);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    SendQueue& queue_;
    Waiter& waiter_;
  };

  LResult send(Handle handle, Msg msg, WParam wParam, LParam lParam, QThread* self,
               QThread* target);
  void waitServing(const std::function<bool()>& done, std::chrono::milliseconds poll);
  ServeStep serveNext(QThread* self);

 private:
  void enqueueLocked(SendRequest* request);
  void wakeLocked(QThread* thread);
  bool hasPendingLocked(QThread* thread) const;
  // Looks where the request's target lives now; false when it died before being served,
  // in which case the request has been taken off the list.
  bool recheck(SendRequest& request);

  std::mutex mutex_;
  // Guarded by mutex_.
  std::deque<SendRequest*> pending_;
  std::vector<Waiter*> waiters_;
};

SendQueue& sendQueue() {
  static SendQueue* instance = new SendQueue;
  return *instance;
}

void deliver(Handle handle, Msg msg, WParam wParam, LParam lParam) {
  const std::optional<Route> route = registry().route(handle);
  if (!route) return;
  route->target->windowProc(msg, wParam, lParam);
}

}  // namespace

// Lives as a child of the target's QObject, so it shares (and follows) its thread: it
// receives the posted messages, the "serve sends" wake-ups and the timers.
class TargetProxy : public QObject {
 public:
  TargetProxy(QObject* parent, Handle handle) : QObject(parent), handle_(handle) {}
  ~TargetProxy() override {
    // Runs first when the QObject part of the target goes before its MessageTarget part:
    // no new work may find the target from here on.
    if (handle_ != 0) registry().remove(handle_);
  }
  TargetProxy(const TargetProxy&) = delete;
  TargetProxy& operator=(const TargetProxy&) = delete;

  void detach() { handle_ = 0; }

  bool setTimer(std::uintptr_t id, unsigned periodMs) {
    const auto it = timers_.find(id);
    if (it != timers_.end()) {
      QObject::killTimer(it->second);
      timers_.erase(it);
    }
    const unsigned period = std::clamp(periodMs, kMinTimerPeriodMs, kMaxTimerPeriodMs);
    const int qtId = startTimer(std::chrono::milliseconds(period), Qt::PreciseTimer);
    if (qtId == 0) return false;
    timers_.emplace(id, qtId);
    return true;
  }

  bool killTimer(std::uintptr_t id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    QObject::killTimer(it->second);
    timers_.erase(it);
    return true;
  }

 protected:
  bool event(QEvent* event) override {
    markReceived(event);
    if (event->type() == kPostedMessageEvent) {
      const auto* posted = static_cast<PostedMessageEvent*>(event);
      deliver(handle_, posted->msg_, posted->wParam_, posted->lParam_);
      return true;
    }
    if (event->type() == kServeSendsEvent) {
      serveSends();
      return true;
    }
    return QObject::event(event);
  }

  void timerEvent(QTimerEvent* event) override {
    const auto it = std::find_if(timers_.begin(), timers_.end(), [event](const auto& timer) {
      return timer.second == event->timerId();
    });
    if (it == timers_.end()) return;
    deliver(handle_, kWmTimer, it->first, 0);
  }

 private:
  Handle handle_;  // written on construction and on detach, both on the owning thread
  // Touched on the proxy's thread only: window timer id -> Qt timer id.
  std::unordered_map<std::uintptr_t, int> timers_;
};

namespace {

std::optional<Route> Registry::route(Handle handle) {
  std::lock_guard lock(mutex_);
  const auto it = targets_.find(handle);
  if (it == targets_.end()) return std::nullopt;
  return Route{it->second.target, it->second.proxy->thread()};
}

QObject* Registry::object(Handle handle) {
  std::lock_guard lock(mutex_);
  const auto it = targets_.find(handle);
  return it == targets_.end() ? nullptr : it->second.proxy->parent();
}

bool Registry::postToProxy(Handle handle, QEvent* event) {
  std::unique_lock lock(mutex_);
  const auto it = targets_.find(handle);
  if (it == targets_.end()) {
    lock.unlock();
    delete event;
    return false;
  }
  // Under the lock: the proxy cannot be destroyed before it is unregistered. Posting
  // calls no code of ours, so holding the lock cannot deadlock.
  markPosted(event);
  QCoreApplication::postEvent(it->second.proxy, event);
  return true;
}

void SendQueue::enqueueLocked(SendRequest* request) {
  request->state = SendState::kPending;
  pending_.push_back(request);
  wakeLocked(request->thread);
}

void SendQueue::wakeLocked(QThread* thread) {
  for (Waiter* waiter : waiters_) {
    if (waiter->thread == thread) waiter->wake.notify_one();
  }
}

bool SendQueue::hasPendingLocked(QThread* thread) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [thread](const SendRequest* request) { return request->thread == thread; });
}

bool SendQueue::recheck(SendRequest& request) {
  const std::optional<Route> route = registry().route(request.handle);
  std::unique_lock lock(mutex_);
  if (request.state != SendState::kPending) return true;
  if (!route) {
    std::erase(pending_, &request);
    return false;
  }
  if (route->thread == request.thread) return true;
  // The target moved to another thread since the send: that thread serves it now.
  request.thread = route->thread;
  wakeLocked(request.thread);
  lock.unlock();
  registry().postToProxy(request.handle, new QEvent(kServeSendsEvent));
  return true;
}

ServeStep SendQueue::serveNext(QThread* self) {
  SendRequest* request = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [self](const SendRequest* r) { return r->thread == self; });
    if (it == pending_.end()) return ServeStep::kNone;
    request = *it;
    pending_.erase(it);
    request->state = SendState::kRunning;
  }

  const std::optional<Route> route = registry().route(request->handle);
  if (route && route->thread != self) {
    {
      std::lock_guard lock(mutex_);
      request->thread = route->thread;
      enqueueLocked(request);
    }
    registry().postToProxy(request->handle, new QEvent(kServeSendsEvent));
    return ServeStep::kForwarded;
  }

  LResult result = 0;
  std::exception_ptr error;
  if (route) {
    // The target lives on this thread, so it cannot be destroyed before the call starts.
    // Its exception belongs to the sender, who rethrows it.
    try {
      result = route->target->windowProc(request->msg, request->wParam, request->lParam);
    } catch (...) {
      error = std::current_exception();
    }
  }

  std::lock_guard lock(mutex_);
  request->result = result;
  // Moved, not copied: the sender must hold the last reference, or this thread could
  // free the exception while the sender still reads it.
  request->error = std::move(error);
  request->state = SendState::kDone;
  // Notified under the lock: once the state reads done the sender may return and take
  // the request and its waiter with it.
  request->sender->wake.notify_one();
  return ServeStep::kServed;
}

LResult SendQueue::send(Handle handle, Msg msg, WParam wParam, LParam lParam, QThread* self,
                        QThread* target) {
  Waiter waiter(self);
  const Registration registration(*this, waiter);
  SendRequest request;
  request.handle = handle;
  request.msg = msg;
  request.wParam = wParam;
  request.lParam = lParam;
  request.thread = target;
  request.sender = &waiter;
  {
    std::lock_guard lock(mutex_);
    enqueueLocked(&request);
  }
  // Wakes the target thread's event loop; a target thread that waits inside this module
  // has been woken through its waiter already.
  registry().postToProxy(handle, new QEvent(kServeSendsEvent));

  auto nextCheck = std::chrono::steady_clock::now() + kSendCheckPeriod;
  for (;;) {
    // Serving what others send to us is what keeps two threads that send to each other
    // (or a thread that waits for us) from deadlocking.
    while (serveNext(self) != ServeStep::kNone) {
    }
    {
      std::unique_lock lock(mutex_);
      if (request.state == SendState::kDone) break;
      if (hasPendingLocked(self)) continue;
      if (std::chrono::steady_clock::now() < nextCheck) {
        waiter.wake.wait_until(lock, nextCheck);
        continue;
      }
    }
    nextCheck = std::chrono::steady_clock::now() + kSendCheckPeriod;
    if (!recheck(request)) return 0;
  }

  if (request.error) std::rethrow_exception(request.error);
  return request.result;
}

void SendQueue::waitServing(const std::function<bool()>& done, std::chrono::milliseconds poll) {
  QThread* self = QThread::currentThread();
  Waiter waiter(self);
  const Registration registration(*this, waiter);
  poll = std::max(poll, std::chrono::milliseconds(1));
  for (;;) {
    ServeStep step = ServeStep::kNone;
    while ((step = serveNext(self)) != ServeStep::kNone) {
      if (step == ServeStep::kServed && done()) return;
    }
    if (done()) return;
    std::unique_lock lock(mutex_);
    if (hasPendingLocked(self)) continue;
    waiter.wake.wait_for(lock, poll);
  }
}

}  // namespace

MessageTarget::MessageTarget(QObject* self) {
  handle_ = registry().reserve();
  proxy_ = new TargetProxy(self, handle_);
  registry().add(handle_, this, proxy_);
}

MessageTarget::~MessageTarget() {
  // Unregistered first, so no new message or send can find this target. When the
  // QObject part went first, it took the proxy along and the proxy unregistered.
  if (!registry().remove(handle_)) return;
  proxy_->detach();
  delete proxy_;
}

bool MessageTarget::setWindowTimer(std::uintptr_t id, unsigned periodMs) {
  if (!registry().contains(handle_)) return false;
  if (proxy_->thread() != QThread::currentThread()) return false;
  return proxy_->setTimer(id, periodMs);
}

bool MessageTarget::killWindowTimer(std::uintptr_t id) {
  if (!registry().contains(handle_)) return false;
  if (proxy_->thread() != QThread::currentThread()) return false;
  return proxy_->killTimer(id);
}

bool isTarget(Handle handle) { return handle != 0 && registry().contains(handle); }

QObject* targetObject(Handle handle) { return handle == 0 ? nullptr : registry().object(handle); }

bool postMessage(Handle handle, Msg msg, WParam wParam, LParam lParam) {
  if (handle == 0) return false;
  return registry().postToProxy(handle, new PostedMessageEvent(msg, wParam, lParam));
}

LResult sendMessage(Handle handle, Msg msg, WParam wParam, LParam lParam) {
  if (handle == 0) return 0;
  const std::optional<Route> route = registry().route(handle);
  if (!route) return 0;
  QThread* self = QThread::currentThread();
  if (route->thread == self) return route->target->windowProc(msg, wParam, lParam);
  return sendQueue().send(handle, msg, wParam, lParam, self, route->thread);
}

void waitServing(const std::function<bool()>& done, std::chrono::milliseconds poll) {
  sendQueue().waitServing(done, poll);
}

void joinServing(std::thread& thread, const std::function<bool()>& finished) {
  waitServing(finished);
  if (thread.joinable()) thread.join();
}

int serveSends() {
  QThread* self = QThread::currentThread();
  int served = 0;
  ServeStep step = ServeStep::kNone;
  while ((step = sendQueue().serveNext(self)) != ServeStep::kNone) {
    if (step == ServeStep::kServed) ++served;
  }
  return served;
}

}  // namespace platform

extern "C" {

int PlatformPostMessage(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  try {
    return platform::postMessage(handle, msg, wParam, lParam) ? 1 : 0;
  } catch (const std::exception& e) {
    qWarning("PlatformPostMessage: %s", e.what());
  } catch (...) {
    qWarning("PlatformPostMessage: unknown exception");
  }
  return 0;
}

std::intptr_t PlatformSendMessage(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
  try {
    return platform::sendMessage(handle, msg, wParam, lParam);
  } catch (const std::exception& e) {
    qWarning("PlatformSendMessage: %s", e.what());
  } catch (...) {
    qWarning("PlatformSendMessage: unknown exception");
  }
  return 0;
}

}  // extern "C"
