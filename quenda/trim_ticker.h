// One thread ticks the trimming of every recorder of the process: each recorder's key-frame
// buffer and pre-record window are trimmed, and its writers with packets waiting woken, by
// the same thread, rather than by a thread of its own per recorder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

namespace quenda {

class Recorder;

class TrimTicker {
 public:
  /// The process's ticker; never destroyed (its thread runs only while recorders are added).
  static TrimTicker& instance();

  /// From the next tick on, `recorder` is ticked. Waits for no tick: called from a driver's
  /// thread, inside its first frame.
  void add(Recorder* recorder) EXCLUDES(roundMutex_, listMutex_);
  /// Once this returns, no tick runs on `recorder` and none will. The last one out ends the
  /// thread.
  void remove(Recorder* recorder) EXCLUDES(roundMutex_, listMutex_);

 private:
  TrimTicker() = default;
  void loop(std::uint64_t generation) EXCLUDES(roundMutex_, listMutex_);

  // Held by the ticker's thread through each round of ticks, and by remove(): a recorder
  // removed is in no round. Taken before listMutex_.
  platform::Mutex roundMutex_;
  std::vector<Recorder*> ticked_ GUARDED_BY(roundMutex_);

  // Recorders added since the last round, and the thread's life. add() takes only this lock.
  platform::Mutex listMutex_ ACQUIRED_AFTER(roundMutex_);
  std::condition_variable wake_;
  std::vector<Recorder*> added_ GUARDED_BY(listMutex_);
  int count_ GUARDED_BY(listMutex_) = 0;
  // The running thread's generation; a thread whose generation is no longer current ends.
  std::uint64_t generation_ GUARDED_BY(listMutex_) = 0;
  bool running_ GUARDED_BY(listMutex_) = false;
  std::thread thread_ GUARDED_BY(listMutex_);
};

}  // namespace quenda
