// The group cache, bounded by count and by bytes, in a pool of its own buffers.
#include "media/group_cache.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace media {
namespace {

// 16 graphs may hold their pictures at once: a group of 64 pictures, or what fits in the
// budget (64 704x576 pictures take 39 MB; at 1920x1080 about 21 fit).
constexpr std::size_t kGroupCacheFrames = 64;
constexpr std::size_t kGroupCacheBytes = 64u << 20;
constexpr int kBufferAlign = 64;

// The bytes a decoded picture keeps alive.
std::size_t frameBytes(const AVFrame& frame) {
  std::size_t bytes = 0;
  for (const AVBufferRef* buf : frame.buf) {
    if (buf != nullptr) bytes += buf->size;
  }
  for (int i = 0; i < frame.nb_extended_buf; ++i) bytes += frame.extended_buf[i]->size;
  return bytes;
}

// No one else holds a reference to the picture's buffers: it may be written.
bool writable(const AVFrame& frame) {
  for (AVBufferRef* buf : frame.buf) {
    if (buf != nullptr && av_buffer_is_writable(buf) == 0) return false;
  }
  return frame.nb_extended_buf == 0;
}

}  // namespace

void GroupCache::reset(std::int64_t from) {
  close();
  from_ = from;
  open_ = true;
}

void GroupCache::close() {
  for (auto& [slot, frame] : frames_) recycle(std::move(frame));
  frames_.clear();
  bytes_ = 0;
  open_ = false;
}

void GroupCache::release() {
  close();
  spare_.clear();
}

void GroupCache::recycle(platform::av::FramePtr frame) {
  if (frame && spare_.size() < kGroupCacheFrames) spare_.push_back(std::move(frame));
}

platform::av::FramePtr GroupCache::copyOf(const AVFrame* frame) {
  platform::av::FramePtr copy;
  while (!spare_.empty() && !copy) {
    platform::av::FramePtr candidate = std::move(spare_.back());
    spare_.pop_back();
    // A spare of another size, or one still shown or queued somewhere, goes.
    if (candidate->width == frame->width && candidate->height == frame->height &&
        candidate->format == frame->format && writable(*candidate)) {
      copy = std::move(candidate);
    }
  }
  if (!copy) {
    copy.reset(av_frame_alloc());
    if (!copy) return nullptr;
    copy->width = frame->width;
    copy->height = frame->height;
    copy->format = frame->format;
    if (av_frame_get_buffer(copy.get(), kBufferAlign) < 0) return nullptr;
  }
  if (av_frame_copy(copy.get(), frame) < 0 || av_frame_copy_props(copy.get(), frame) < 0) {
    return nullptr;
  }
  return copy;
}

void GroupCache::add(const AVFrame* frame, std::int64_t slot) {
  if (!open_) return;
  platform::av::FramePtr copy = copyOf(frame);
  if (!copy) {
    close();  // a gap would make later answers wrong
    return;
  }
  bytes_ += frameBytes(*copy);
  auto [it, inserted] = frames_.try_emplace(slot);
  if (!inserted) {
    bytes_ -= frameBytes(*it->second);
    recycle(std::move(it->second));
  }
  it->second = std::move(copy);
  while (!frames_.empty() && (frames_.size() > kGroupCacheFrames || bytes_ > kGroupCacheBytes)) {
    const auto oldest = frames_.begin();
    bytes_ -= frameBytes(*oldest->second);
    from_ = oldest->first + 1;
    recycle(std::move(oldest->second));
    frames_.erase(oldest);
  }
}

GroupCache::Frames::const_iterator GroupCache::find(std::int64_t target) const {
  if (!open_ || target < from_) return frames_.end();
  return frames_.lower_bound(target);
}

}  // namespace media
