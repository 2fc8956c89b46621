// Cell means of a picture's luma.
#include "motion/signature.h"

#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace norvik::motion {
namespace {

// Formats whose first plane is 8-bit luma, one byte a pixel.
bool lumaFirst(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_YUVJ440P: case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUV410P: case AV_PIX_FMT_NV12: case AV_PIX_FMT_NV21: case AV_PIX_FMT_GRAY8:
      return true;
    default:
      return false;
  }
}

// Cell means of a luma plane: every other pixel of every other row counts in the cell its
// position falls in (a cell of a D1 picture still has over a hundred of them, so noise
// averages out as well, at a quarter of the reading).
void cellMeans(const std::uint8_t* plane, int stride, int width, int height, Signature* out) {
  std::array<std::uint32_t, kCells> sums{};
  std::array<std::uint32_t, kCells> counts{};
  const int step = width >= 2 * kGridColumns * 4 && height >= 2 * kGridRows * 4 ? 2 : 1;
  std::vector<int> columnCell(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) columnCell[static_cast<std::size_t>(x)] = x * kGridColumns / width;
  for (int y = 0; y < height; y += step) {
    const int rowBase = (y * kGridRows / height) * kGridColumns;
    const std::uint8_t* line = plane + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint32_t* rowSums = sums.data() + rowBase;
    std::uint32_t* rowCounts = counts.data() + rowBase;
    // Runs of a cell's columns are summed together.
    int x = 0;
    while (x < width) {
      const int cell = columnCell[static_cast<std::size_t>(x)];
      std::uint32_t sum = 0, n = 0;
      for (; x < width && columnCell[static_cast<std::size_t>(x)] == cell; x += step) {
        sum += line[x];
        ++n;
      }
      rowSums[cell] += sum;
      rowCounts[cell] += n;
    }
  }
  for (int i = 0; i < kCells; ++i) {
    const std::uint32_t n = counts[static_cast<std::size_t>(i)];
    (*out)[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(n == 0 ? 0 : (sums[static_cast<std::size_t>(i)] + n / 2) / n);
  }
}

}  // namespace

bool signatureOf(const AVFrame& frame, Signature* out) {
  if (frame.width <= 0 || frame.height <= 0) return false;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (lumaFirst(format)) {
    cellMeans(frame.data[0], frame.linesize[0], frame.width, frame.height, out);
    return true;
  }
  // Anything else is turned into luma first.
  SwsContext* sws = sws_getContext(frame.width, frame.height, format, frame.width, frame.height,
                                   AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
  if (sws == nullptr) return false;
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  std::uint8_t* dst[1] = {gray.data()};
  const int stride[1] = {frame.width};
  sws_scale(sws, frame.data, frame.linesize, 0, frame.height, dst, stride);
  sws_freeContext(sws);
  cellMeans(gray.data(), frame.width, frame.width, frame.height, out);
  return true;
}

}  // namespace norvik::motion
