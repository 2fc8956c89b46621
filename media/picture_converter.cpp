// Picture conversion: swscale scales; planar YUV takes its colour step here, everything else
// goes straight to RGB through swscale.
#include "media/picture_converter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "avi/le_bytes.h"

namespace media {
namespace {

using platform::av::SwsPtr;

// Finished pictures kept for reuse; one still held by a sink is not touched.
constexpr std::size_t kPoolFrames = 4;
constexpr std::size_t kBitmapHeaderBytes = 40;

// swscale's vector code may write a few pixels past the end of a row, so pictures are
// converted into rows with room to spare and copied out from there.
constexpr std::size_t kScratchRowSlackBytes = 64;

// Swscale wants full-range formats named by their range, not by the old J formats.
AVPixelFormat plainFormat(AVPixelFormat format, bool* fullRange) {
  *fullRange = true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *fullRange = false; return format;
  }
}

std::size_t scratchStride(std::size_t rowBytes) {
  return (rowBytes + kScratchRowSlackBytes + 63) & ~std::size_t{63};
}

// Tells `sws` whether its source is full range; the rest of its colour details stay.
void setSourceRange(SwsContext* sws, bool fullRange) {
  int* inv = nullptr;
  int* table = nullptr;
  int srcRange = 0;
  int dstRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  if (sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) >= 0) {
    sws_setColorspaceDetails(sws, inv, fullRange ? 1 : 0, table, dstRange, brightness, contrast,
                             saturation);
  }
}

// Scales `src` to `width` x `height` in the packed format `format` of `bytesPerPixel`,
// calling `row(y, bytes)` for each row top-down, with its rows in `scratch`. False when
// swscale refuses.
template <typename RowFn>
bool convertPacked(SwsPtr& sws, const AVFrame* src, int width, int height, AVPixelFormat format,
                   int bytesPerPixel, RowFn row, std::vector<std::uint8_t>* scratch) {
  bool fullRange = false;
  const AVPixelFormat srcFormat = plainFormat(static_cast<AVPixelFormat>(src->format), &fullRange);
  if (src->color_range == AVCOL_RANGE_JPEG) fullRange = true;
  sws.reset(sws_getCachedContext(sws.release(), src->width, src->height, srcFormat, width, height,
                                 format, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return false;
  setSourceRange(sws.get(), fullRange);
  const std::size_t stride =
      scratchStride(static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel));
  scratch->resize(stride * static_cast<std::size_t>(height + 1));
  std::uint8_t* planes[4] = {scratch->data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  if (sws_scale(sws.get(), src->data, src->linesize, 0, src->height, planes, strides) <= 0) {
    return false;
  }
  for (int y = 0; y < height; ++y) row(y, scratch->data() + stride * static_cast<std::size_t>(y));
  return true;
}

// One row of 4:4:4 samples to 0xffRRGGBB with the BT.601 matrix swscale uses by default, in
// 16-bit fixed point; a plain loop, so that the compiler vectorises it.
void yuvRowToRgb(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u,
                 const std::uint8_t* __restrict v, std::uint32_t* __restrict out, int width,
                 bool fullRange) {
  // Limited range: luma 16..235, chroma 16..240; full range: 0..255 for both.
  const int yOffset = fullRange ? 0 : 16;
  const int yScale = fullRange ? 65536 : 76309;
  const int rv = fullRange ? 91881 : 104597;
  const int gu = fullRange ? 22554 : 25675;
  const int gv = fullRange ? 46802 : 53279;
  const int bu = fullRange ? 116130 : 132201;
  constexpr int kRound = 1 << 15;
  for (int x = 0; x < width; ++x) {
    const int luma = (y[x] - yOffset) * yScale + kRound;
    const int cb = u[x] - 128;
    const int cr = v[x] - 128;
    const int r = std::clamp((luma + rv * cr) >> 16, 0, 255);
    const int g = std::clamp((luma - gu * cb - gv * cr) >> 16, 0, 255);
    const int b = std::clamp((luma + bu * cb) >> 16, 0, 255);
    out[x] = 0xff000000u | static_cast<std::uint32_t>(r) << 16 |
             static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
  }
}

// A picture whose size stays and whose rows fill whole vectors goes through swscale's
// unscaled vector path straight into the surface's 32-bit pixels, with nothing written past a
// row's end.
bool takesDirectPath(const AVFrame* src, int width, int height) {
  const bool yuv420 = src->format == AV_PIX_FMT_YUV420P || src->format == AV_PIX_FMT_YUVJ420P;
  return yuv420 && width == src->width && height == src->height && width % 16 == 0;
}

bool isPlanarYuv(const AVFrame* src) {
  switch (src->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<VideoFrame> PictureConverter::convert(const AVFrame* src, int width, int height,
                                                       std::int64_t frameNumber) {
  if (width <= 0 || height <= 0) {
    width = src->width;
    height = src->height;
  }
  std::shared_ptr<VideoFrame> out = reusableFrame(width, height);
  out->frameNumber = frameNumber;
  if (takesDirectPath(src, width, height)) {
    return convertDirect(src, width, height, out->pixels.data()) ? out : nullptr;
  }
  if (isPlanarYuv(src)) return convertYuv(src, width, height, out->pixels.data()) ? out : nullptr;
  // BGRA bytes in memory are 0xAARRGGBB words on a little-endian machine; alpha is 0xff.
  auto* pixels = reinterpret_cast<std::uint8_t*>(out->pixels.data());
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const bool done = convertPacked(sws_, src, width, height, AV_PIX_FMT_BGRA, 4,
                                  [&](int y, const std::uint8_t* row) {
                                    std::memcpy(pixels + rowBytes * static_cast<std::size_t>(y), row, rowBytes);
                                  },
                                  &scratch_);
  return done ? out : nullptr;
}

std::shared_ptr<VideoFrame> PictureConverter::reusableFrame(int width, int height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::shared_ptr<PooledFrame> slot;
  for (std::shared_ptr<PooledFrame>& f : pool_) {
    // The last holder's release pairs with this acquire: its reads of the pixels happen
    // before the writes to come.
    if (!f->lent.load(std::memory_order_acquire)) {
      slot = f;
      break;
    }
  }
  if (!slot) {
    slot = std::make_shared<PooledFrame>();
    if (pool_.size() < kPoolFrames) {
      pool_.push_back(slot);
    } else {
      pool_[next_++ % kPoolFrames] = slot;
    }
  }
  slot->frame.width = width;
  slot->frame.height = height;
  slot->frame.pixels.resize(count);
  slot->lent.store(true, std::memory_order_relaxed);
  // Lent out until every copy is gone; the slot lives as long as the loan, even when the
  // pool has let it go meanwhile.
  return std::shared_ptr<VideoFrame>(&slot->frame, [keep = slot](VideoFrame*) {
    keep->lent.store(false, std::memory_order_release);
  });
}

// Scaling planar YUV to packed RGB in one swscale pass runs its generic output code, about
// two and a half times the CPU of this path at a pane's size (217x147 from 704x576):
// scaling the planes to 4:4:4 at the wanted size takes its vector code, with the same
// filter, and leaves only the colour conversion, done here (built for vectorising).
bool PictureConverter::convertYuv(const AVFrame* src, int width, int height, std::uint32_t* out) {
  bool fullRange = false;
  const AVPixelFormat srcFormat = plainFormat(static_cast<AVPixelFormat>(src->format), &fullRange);
  if (src->color_range == AVCOL_RANGE_JPEG) fullRange = true;
  if (!ensurePlanes(width, height)) return false;
  scaler_.reset(sws_getCachedContext(scaler_.release(), src->width, src->height, srcFormat,
                                     width, height, AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr));
  if (!scaler_ || sws_scale(scaler_.get(), src->data, src->linesize, 0, src->height,
                            planes_->data, planes_->linesize) <= 0) {
    return false;
  }
  for (int row = 0; row < height; ++row) {
    const auto at = [&](int plane) {
      return planes_->data[plane] + static_cast<std::ptrdiff_t>(planes_->linesize[plane]) * row;
    };
    yuvRowToRgb(at(0), at(1), at(2), out + static_cast<std::ptrdiff_t>(width) * row, width,
                fullRange);
  }
  return true;
}

bool PictureConverter::convertDirect(const AVFrame* src, int width, int height, std::uint32_t* out) {
  bool fullRange = false;
  const AVPixelFormat srcFormat = plainFormat(static_cast<AVPixelFormat>(src->format), &fullRange);
  if (src->color_range == AVCOL_RANGE_JPEG) fullRange = true;
  // BGRA bytes in memory are 0xAARRGGBB words on a little-endian machine; alpha is 0xff.
  direct_.reset(sws_getCachedContext(direct_.release(), src->width, src->height, srcFormat, width,
                                     height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr));
  if (!direct_) return false;
  setSourceRange(direct_.get(), fullRange);
  std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(out), nullptr, nullptr, nullptr};
  int strides[4] = {width * 4, 0, 0, 0};
  return sws_scale(direct_.get(), src->data, src->linesize, 0, src->height, planes, strides) > 0;
}

bool PictureConverter::ensurePlanes(int width, int height) {
  if (planes_ && planes_->width == width && planes_->height == height) return true;
  planes_.reset(av_frame_alloc());
  if (!planes_) return false;
  planes_->width = width;
  planes_->height = height;
  planes_->format = AV_PIX_FMT_YUV444P;
  if (av_frame_get_buffer(planes_.get(), 64) < 0) {
    planes_.reset();
    return false;
  }
  return true;
}

void* packedBitmap(const AVFrame& frame, std::size_t* size) {
  const int w = frame.width;
  const int h = frame.height;
  if (w <= 0 || h <= 0) return nullptr;
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
  const std::size_t imageBytes = stride * static_cast<std::size_t>(h);
  const std::size_t total = kBitmapHeaderBytes + imageBytes;
  auto* block = static_cast<std::uint8_t*>(::operator new(total));
  std::memset(block, 0, total);
  avi::store32(block + 0, kBitmapHeaderBytes);
  avi::store32(block + 4, static_cast<std::uint32_t>(w));
  avi::store32(block + 8, static_cast<std::uint32_t>(h));  // positive: rows bottom-up
  avi::store16(block + 12, 1);
  avi::store16(block + 14, 24);
  avi::store32(block + 20, static_cast<std::uint32_t>(imageBytes));
  SwsPtr sws;
  std::vector<std::uint8_t> scratch;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
  const bool done = convertPacked(sws, &frame, w, h, AV_PIX_FMT_BGR24, 3,
                                  [&](int y, const std::uint8_t* row) {
                                    // Bottom-up: the top row is the last one in the block.
                                    std::memcpy(block + kBitmapHeaderBytes +
                                                    stride * static_cast<std::size_t>(h - 1 - y),
                                                row, rowBytes);
                                  },
                                  &scratch);
  if (!done) {
    ::operator delete(block);
    return nullptr;
  }
  if (size != nullptr) *size = total;
  return block;
}

}  // namespace media
