// Message targets: the stand-in for windows that receive posted and sent messages and
// window timers. A handle names a live target; posting queues the message to the
// target's thread, sending runs it synchronously, also across threads.
//
// Sending across threads never deadlocks when the target thread is itself waiting for
// the sender: every thread that waits (inside sendMessage, waitServing or joinServing)
// serves the sends addressed to its own targets meanwhile, and the target's event loop
// serves them as soon as it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/export.h"

class QObject;

namespace platform {

using Handle = std::uintptr_t;  // 0 names no target
using Msg = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

constexpr Msg kWmTimer = 0x0113;
constexpr Msg kWmUser = 0x0400;

class TargetProxy;

/// Base of every object that receives messages. Mix it into a QObject (or a QWidget)
/// and pass that object: the target lives on the object's thread, receives its posted
/// messages, timers and served sends there, and dies with it. List it after the QObject
/// base (`class W : public QWidget, public MessageTarget`): its constructor attaches a
/// helper object to the already constructed QObject.
class PLATFORM_EXPORT MessageTarget {
 public:
  explicit MessageTarget(QObject* self);
  virtual ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  /// The handle of this target; stays valid until the target is destroyed, and is never
  /// reused afterwards.
  Handle handle() const { return handle_; }

  /// Handles one message. kWmTimer arrives with the timer id in wParam.
  virtual LResult windowProc(Msg msg, WParam wParam, LParam lParam) = 0;

  /// Window timers on this target: `id` repeats every `periodMs`; setting an id that
  /// runs restarts it with the new period. Call on the target's thread.
  bool setWindowTimer(std::uintptr_t id, unsigned periodMs);
  bool killWindowTimer(std::uintptr_t id);

 private:
  Handle handle_ = 0;
  TargetProxy* proxy_ = nullptr;  // owned by the QObject tree of `self`
};

/// True while `handle` names a live target.
PLATFORM_EXPORT bool isTarget(Handle handle);

/// The object `handle`'s target is mixed into; null when the handle names no live target.
/// Only meaningful on that object's thread, where it cannot die underneath the caller.
PLATFORM_EXPORT QObject* targetObject(Handle handle);

/// Queues the message for the target's thread; false when the handle names no target.
PLATFORM_EXPORT bool postMessage(Handle handle, Msg msg, WParam wParam, LParam lParam);

/// Runs the target's windowProc and returns its result: directly on the target's thread,
/// otherwise on that thread while this one waits (serving sends addressed to it). Returns 0
/// when the handle names no target or the target dies before it is served.
PLATFORM_EXPORT LResult sendMessage(Handle handle, Msg msg, WParam wParam, LParam lParam);

/// Waits until `done()` is true, serving the sends addressed to this thread's targets
/// meanwhile. `done` is checked after every served send and at least every `pollMs`.
PLATFORM_EXPORT void waitServing(const std::function<bool()>& done,
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(5));

/// Joins `thread`, serving sends addressed to this thread meanwhile, so a thread that is
/// inside a send to us can finish. `finished` must become true when the thread's work ends
/// (the thread sets it last); after that the join itself does not block for long.
PLATFORM_EXPORT void joinServing(std::thread& thread, const std::function<bool()>& finished);

/// Serves the sends that wait for this thread now; returns how many were served.
PLATFORM_EXPORT int serveSends();

}  // namespace platform

extern "C" {
/// For plug-ins written in C: post a message to a platform target. 1 done, 0 no target.
PLATFORM_EXPORT int PlatformPostMessage(std::uintptr_t handle, std::uint32_t msg,
                                        std::uintptr_t wParam, std::intptr_t lParam);
/// For plug-ins written in C: send a message to a platform target.
PLATFORM_EXPORT std::intptr_t PlatformSendMessage(std::uintptr_t handle, std::uint32_t msg,
                                                  std::uintptr_t wParam, std::intptr_t lParam);
}
