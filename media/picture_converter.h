// Decoded pictures to what their users take: 0xffRRGGBB pictures at a surface's size, and
// the packed 24-bit bitmap of a capture.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/media_graph.h"
#include "platform/av_ptr.h"

namespace media {

/// Converts decoded pictures to 0xffRRGGBB at a size, keeping its scalers, its planes and a
/// few finished pictures between calls: at 16 graphs x 25 pictures a second, allocating and
/// clearing them anew for every picture is measurable. One thread converts (the graph's
/// worker); the pictures it hands out may be read and released on any thread.
class PictureConverter {
 public:
  /// `src` scaled to `width` x `height` (its own size when either is not positive); null
  /// when swscale refuses. The picture stays untouched until every copy of it is gone.
  std::shared_ptr<VideoFrame> convert(const AVFrame* src, int width, int height,
                                      std::int64_t frameNumber);

 private:
  // A pooled picture and whether a copy of it is still held somewhere (a sink, the cache).
  // The flag is the only field read off the converting thread: the last holder clears it.
  struct PooledFrame {
    VideoFrame frame;
    std::atomic<bool> lent{false};
  };

  std::shared_ptr<VideoFrame> reusableFrame(int width, int height);
  bool convertYuv(const AVFrame* src, int width, int height, std::uint32_t* out);
  bool convertDirect(const AVFrame* src, int width, int height, std::uint32_t* out);
  bool ensurePlanes(int width, int height);

  // All touched by the converting thread only.
  platform::av::SwsPtr sws_;     // other formats straight to RGB
  platform::av::SwsPtr scaler_;  // planar YUV to 4:4:4 at the wanted size
  platform::av::SwsPtr direct_;  // 4:2:0 at its own size straight to the surface's pixels
  platform::av::FramePtr planes_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::shared_ptr<PooledFrame>> pool_;
  std::size_t next_ = 0;  // the pool slot replaced next when every picture is lent
};

/// `frame` as a packed bitmap: a 40-byte BITMAPINFOHEADER followed by 24-bit rows bottom-up
/// padded to 4 bytes, in one block from `::operator new(size)`. Null when it cannot be
/// converted.
void* packedBitmap(const AVFrame& frame, std::size_t* size);

}  // namespace media
