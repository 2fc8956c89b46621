// What the engine's test programs wait with: the owner's thread keeps running its event loop
// and serving the engine's sends while a condition is awaited.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/message.h"

namespace tamblo::test {

/// Runs the event loop and serves sends until `done` or a generous limit (a hang guard, never
/// a timing); false at the limit.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    platform::serveSends();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tamblo::test
