// Lock annotations for clang's -Wthread-safety, and a mutex that carries them.
// GCC ignores the attributes; clang checks every access to a GUARDED_BY field against the
// locks held. std::mutex of libstdc++ carries no annotations, hence `platform::Mutex`.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define NORVIK_TSA(x) __attribute__((x))
#else
#define NORVIK_TSA(x)
#endif

#define CAPABILITY(x) NORVIK_TSA(capability(x))
#define SCOPED_CAPABILITY NORVIK_TSA(scoped_lockable)
#define GUARDED_BY(x) NORVIK_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) NORVIK_TSA(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) NORVIK_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) NORVIK_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) NORVIK_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) NORVIK_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NORVIK_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) NORVIK_TSA(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) NORVIK_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS NORVIK_TSA(no_thread_safety_analysis)

namespace platform {

/// std::mutex with the capability attribute.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  /// For std::condition_variable waits: see `UniqueLock`.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

/// A scoped lock of a `Mutex` (std::lock_guard with annotations).
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~LockGuard() RELEASE() { m_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Mutex& m_;
};

/// A scoped lock that can wait on a std::condition_variable and be released early.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) ACQUIRE(m) : lock_(m.native()) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }
  /// The lock for std::condition_variable::wait*; the mutex is held again when a wait returns.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform
