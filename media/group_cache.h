// The decoded pictures of the group around the last exact seek, so that single steps back
// need no decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/av_ptr.h"

namespace media {

/// The pictures the decoder gave since it last started from a key frame, by frame number,
/// while nothing but exact seeking and paused stepping drove it. Kept in full from `from`
/// on: every picture the decoder gave with a number from there to its newest is here, so
/// the first kept at or after a target is that target's picture. The oldest go first when
/// the bounds are reached. One thread uses it (the graph's worker).
///
/// The pictures are copies in buffers of the cache's own, reused from picture to picture:
/// holding the decoder's own buffers would make it allocate (and clear) new ones for every
/// picture it decodes meanwhile.
class GroupCache {
 public:
  using Frames = std::map<std::int64_t, platform::av::FramePtr>;

  /// Starts keeping pictures again, from frame number `from`.
  void reset(std::int64_t from);
  /// Drops everything and keeps nothing until the next reset.
  void close();
  /// close(), and frees the buffers kept for reuse as well.
  void release();
  /// Keeps a copy of `frame` as frame number `slot`.
  void add(const AVFrame* frame, std::int64_t slot);
  /// The picture shown for `target`, followed by the later ones up to the decoder's newest;
  /// end() when `target` is not covered. A reference taken to one (av_frame_clone) stays
  /// valid: a buffer still referenced elsewhere is never reused.
  Frames::const_iterator find(std::int64_t target) const;
  Frames::const_iterator end() const { return frames_.end(); }

 private:
  platform::av::FramePtr copyOf(const AVFrame* frame);
  void recycle(platform::av::FramePtr frame);

  // All touched by the decoding thread only; no lock.
  Frames frames_;
  std::vector<platform::av::FramePtr> spare_;  // copies no longer kept, for reuse
  std::size_t bytes_ = 0;
  std::int64_t from_ = 0;
  bool open_ = false;
};

}  // namespace media
