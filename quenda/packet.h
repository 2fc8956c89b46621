// One queued packet of a recorder, its counted reference, and the pool its blocks come from
// and go back to.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "platform/thread_annotations.h"

namespace quenda {

class PacketPool;

/// One queued packet: the record and its payload in one block. The ring list and the
/// key-frame buffer share the same block (it never changes once queued), so the driver's
/// thread copies each packet once.
struct Packet {
  std::int64_t arrival = 0;      // arrival second
  std::uint32_t lengthWord = 0;  // video: length x 2 + 1 for a key frame; audio: length
  std::uint64_t sequence = 0;    // order of arrival within its kind, across all lists
  std::size_t size = 0;          // payload bytes
  std::atomic<int> references{1};
  PacketPool* pool = nullptr;    // where the block goes back to
  std::uint32_t sizeClass = 0;   // the pool's size class, 0: a block of its own

  const std::uint8_t* payload() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
  std::uint8_t* payload() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  bool keyFrame() const { return (lengthWord & 1u) != 0; }
  std::size_t videoLength() const { return lengthWord >> 1; }
};

/// Packet blocks kept for reuse, by size class: after the first seconds the driver's thread
/// takes its blocks from here rather than from malloc (whose arena the writers and trimmers
/// free into at the same time), and touches no fresh pages. Blocks past a bound, and
/// packets too large for any class, go back to malloc. Never held across I/O.
class PacketPool {
 public:
  PacketPool() = default;
  ~PacketPool();  // every packet taken must have been given back
  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  /// A fresh packet with room for `length` payload bytes; null when no memory can be had.
  Packet* take(std::size_t length);
  /// The last reference to `packet` is gone.
  static void give(Packet* packet);

  /// Block bytes a size class holds (for tests).
  static std::size_t classBytes(std::uint32_t sizeClass);
  static std::uint32_t classOf(std::size_t blockBytes);
  static constexpr std::size_t kLargestPooled = 1 << 20;
  static constexpr std::size_t kMaxKeptBytes = 4 << 20;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr std::uint32_t kClasses = 16 + kLargestPooled / 4096 + 1;
  void keep(void* block, std::uint32_t sizeClass);

  platform::Mutex mutex_;
  FreeBlock* free_[kClasses] GUARDED_BY(mutex_) = {};
  std::size_t keptBytes_ GUARDED_BY(mutex_) = 0;
};

/// A counted reference to a packet block; the last one hands it back.
class PacketPtr {
 public:
  PacketPtr() = default;
  explicit PacketPtr(Packet* p) : p_(p) {}
  PacketPtr(const PacketPtr& o) : p_(o.p_) {
    if (p_) p_->references.fetch_add(1, std::memory_order_relaxed);
  }
  PacketPtr(PacketPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  PacketPtr& operator=(PacketPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~PacketPtr() {
    if (p_ && p_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) PacketPool::give(p_);
  }
  Packet* operator->() const { return p_; }
  Packet& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  Packet* p_ = nullptr;
};
using PacketList = std::deque<PacketPtr>;

}  // namespace quenda
