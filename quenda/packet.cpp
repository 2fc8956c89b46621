// The packet pool: size classes of 256 bytes up to 4 KB, then of 4 KB up to 1 MB.
#include "quenda/packet.h"

#include <cstdlib>
#include <new>

namespace quenda {

std::uint32_t PacketPool::classOf(std::size_t blockBytes) {
  if (blockBytes > kLargestPooled) return 0;
  if (blockBytes <= 4096) return static_cast<std::uint32_t>((blockBytes + 255) / 256);
  return static_cast<std::uint32_t>(16 + (blockBytes - 4096 + 4095) / 4096);
}

std::size_t PacketPool::classBytes(std::uint32_t sizeClass) {
  return sizeClass <= 16 ? std::size_t{sizeClass} * 256 : 4096 + std::size_t{sizeClass - 16} * 4096;
}

PacketPool::~PacketPool() {
  platform::LockGuard lock(mutex_);
  for (FreeBlock*& head : free_) {
    while (head) {
      FreeBlock* next = head->next;
      std::free(head);
      head = next;
    }
  }
}

Packet* PacketPool::take(std::size_t length) {
  const std::size_t bytes = sizeof(Packet) + length;
  const std::uint32_t sizeClass = bytes < length ? 0 : classOf(bytes);
  void* block = nullptr;
  if (sizeClass != 0) {
    platform::LockGuard lock(mutex_);
    if (FreeBlock* head = free_[sizeClass]) {
      free_[sizeClass] = head->next;
      keptBytes_ -= classBytes(sizeClass);
      block = head;
    }
  }
  // malloc, not new: a packet that cannot be had is dropped, whatever new handler the host
  // (or the library's fatal handler) installed.
  if (!block) block = std::malloc(sizeClass != 0 ? classBytes(sizeClass) : bytes);
  if (!block) return nullptr;
  Packet* packet = new (block) Packet;
  packet->pool = this;
  packet->sizeClass = sizeClass;
  return packet;
}

void PacketPool::give(Packet* packet) {
  PacketPool* pool = packet->pool;
  const std::uint32_t sizeClass = packet->sizeClass;
  packet->~Packet();
  if (pool && sizeClass != 0) {
    pool->keep(packet, sizeClass);
  } else {
    std::free(packet);
  }
}

void PacketPool::keep(void* block, std::uint32_t sizeClass) {
  {
    platform::LockGuard lock(mutex_);
    if (keptBytes_ + classBytes(sizeClass) <= kMaxKeptBytes) {
      free_[sizeClass] = new (block) FreeBlock{free_[sizeClass]};
      keptBytes_ += classBytes(sizeClass);
      return;
    }
  }
  std::free(block);
}

}  // namespace quenda
