// The group cache, bounded by count and by bytes.
#include "media/group_cache.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace media {
namespace {

// 16 graphs may hold their pictures at once: a group of 64 pictures, or what fits in the
// budget (64 704x576 pictures take 39 MB; at 1920x1080 about 21 fit).
constexpr std::size_t kGroupCacheFrames = 64;
constexpr std::size_t kGroupCacheBytes = 64u << 20;

// The bytes a decoded picture keeps alive.
std::size_t frameBytes(const AVFrame& frame) {
  std::size_t bytes = 0;
  for (const AVBufferRef* buf : frame.buf) {
    if (buf != nullptr) bytes += buf->size;
  }
  for (int i = 0; i < frame.nb_extended_buf; ++i) bytes += frame.extended_buf[i]->size;
  return bytes;
}

}  // namespace

void GroupCache::reset(std::int64_t from) {
  frames_.clear();
  bytes_ = 0;
  from_ = from;
  open_ = true;
}

void GroupCache::close() {
  frames_.clear();
  bytes_ = 0;
  open_ = false;
}

void GroupCache::add(const AVFrame* frame, std::int64_t slot) {
  if (!open_) return;
  platform::av::FramePtr ref(av_frame_clone(frame));
  if (!ref) {
    close();  // a gap would make later answers wrong
    return;
  }
  bytes_ += frameBytes(*ref);
  auto [it, inserted] = frames_.try_emplace(slot);
  if (!inserted) bytes_ -= frameBytes(*it->second);
  it->second = std::move(ref);
  while (!frames_.empty() && (frames_.size() > kGroupCacheFrames || bytes_ > kGroupCacheBytes)) {
    const auto oldest = frames_.begin();
    bytes_ -= frameBytes(*oldest->second);
    from_ = oldest->first + 1;
    frames_.erase(oldest);
  }
}

GroupCache::Frames::const_iterator GroupCache::find(std::int64_t target) const {
  if (!open_ || target < from_) return frames_.end();
  return frames_.lower_bound(target);
}

}  // namespace media
