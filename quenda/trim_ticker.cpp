// The process's trimming thread.
#include "quenda/trim_ticker.h"

#include <algorithm>
#include <chrono>

#include "platform/thread_priority.h"
#include "quenda/recorder.h"

namespace quenda {

TrimTicker& TrimTicker::instance() {
  static auto* ticker = new TrimTicker;
  return *ticker;
}

void TrimTicker::add(Recorder* recorder) {
  std::thread finished;
  {
    platform::LockGuard lock(listMutex_);
    added_.push_back(recorder);
    ++count_;
    if (!running_) {
      // A thread ended by the last remove may still be on its way out: it is joined here,
      // and it ends for good, as its generation is no longer current.
      finished = std::move(thread_);
      const std::uint64_t generation = ++generation_;
      thread_ = std::thread([this, generation] { loop(generation); });
      running_ = true;
    }
  }
  if (finished.joinable()) finished.join();
}

void TrimTicker::remove(Recorder* recorder) {
  std::thread ending;
  {
    platform::LockGuard round(roundMutex_);
    ticked_.erase(std::remove(ticked_.begin(), ticked_.end(), recorder), ticked_.end());
    platform::LockGuard lock(listMutex_);
    added_.erase(std::remove(added_.begin(), added_.end(), recorder), added_.end());
    if (--count_ == 0) {
      ++generation_;
      running_ = false;
      ending = std::move(thread_);
    }
  }
  wake_.notify_all();
  if (ending.joinable()) ending.join();
}

void TrimTicker::loop(std::uint64_t generation) {
  // Throughput work: a wake-up of this thread does not preempt a driver's thread.
  platform::runAsBatchThread();
  platform::nameThread("quenda-trim");
  auto next = std::chrono::steady_clock::now() + Recorder::kTickPeriod;
  for (;;) {
    {
      platform::UniqueLock lock(listMutex_);
      const auto ended = [&]() REQUIRES(listMutex_) { return generation_ != generation; };
      wake_.wait_until(lock.native(), next, ended);
      if (ended()) return;
    }
    const auto now = std::chrono::steady_clock::now();
    next = std::max(next + Recorder::kTickPeriod, now);
    platform::LockGuard round(roundMutex_);
    {
      platform::LockGuard lock(listMutex_);
      if (generation_ != generation) return;
      ticked_.insert(ticked_.end(), added_.begin(), added_.end());
      added_.clear();
    }
    for (Recorder* recorder : ticked_) recorder->trimTick(now);
  }
}

}  // namespace quenda
