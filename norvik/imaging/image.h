// The viewer's picture type: decoding of captured frames and BMP files, the adjustments of the
// image-processing dialog (Light, GrayScale, Filter) and saving in nine file formats. No Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QImage;
class QPainter;

namespace norvik {

/// File formats that Image::save writes.
enum class ImageFormat { kBmp, kJpeg, kGif, kPng, kIco, kTiff, kTga, kPcx, kWbmp };

/// The text after the last '.' of `path`, lower-cased; empty when there is no '.'.
std::string lowerExtension(std::string_view path);

/// The format for a lower-cased extension: "bmp", "jpg"/"jpeg", "gif", "png", "ico",
/// "tif"/"tiff", "tga", "pcx", "wbmp"; none for any other text.
std::optional<ImageFormat> formatForExtension(std::string_view extension);

/// A 3 x 3 convolution: kernel row by row, then the divisor and the offset of Image::filter.
struct ConvolutionKernel {
  std::array<int, 9> weights;
  int divisor;
  int offset;
};

/// The dialog's Smooth kernel: 1 1 1 / 1 8 1 / 1 1 1, divisor 16.
inline constexpr ConvolutionKernel kSmoothKernel{{1, 1, 1, 1, 8, 1, 1, 1, 1}, 16, 0};
/// The dialog's Sharpen kernel: -1 -1 -1 / -1 15 -1 / -1 -1 -1, divisor 7.
inline constexpr ConvolutionKernel kSharpenKernel{{-1, -1, -1, -1, 15, -1, -1, -1, -1}, 7, 0};

/// One colour.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// A picture of 24-bit colour, or of 8-bit indices into a palette of up to 256 colours (frames
/// and files of 1, 4 or 8 bits per pixel, and every picture after grayScale). Pixels are kept
/// top row first, without padding.
class Image {
 public:
  /// Largest width or height accepted from a frame or a file; keeps every size computation
  /// far from overflow.
  static constexpr int kMaxSide = 32768;

  /// A blank picture of `width` x `height` in 24-bit colour (both at least 1).
  Image(int width, int height);

  /// Decodes a packed bitmap without file header, as the engine captures it: a
  /// BITMAPINFOHEADER (40 bytes or longer), the three colour masks when the compression is
  /// BI_BITFIELDS, the colour table (biClrUsed entries, or 2^bits when that is 0 and the picture
  /// has at most 8 bits), then the rows bottom-up (top-down for a negative biHeight), each
  /// ((bits x width + 31) / 32) x 4 bytes long - which is (bits x width / 8 + 3) rounded down
  /// to a multiple of 4 for 8, 16, 24 and 32 bits. Accepts 1, 4, 8, 16, 24 and 32 bits per
  /// pixel, uncompressed or with bit fields, and run-length compressed rows (RLE8 at 8 bits,
  /// RLE4 at 4 bits; bottom-up only), whose runs are cut at the picture's edges and whose
  /// pixels no run reaches stay colour 0. The 12-byte BITMAPCOREHEADER is read too: 16-bit
  /// sizes, 1, 4, 8 or 24 bits, a colour table of 2^bits 3-byte entries. A header that does
  /// not fit in `size` bytes, or that asks for more bytes than `size`, is refused with a
  /// message in `error`; nothing past `size` is read.
  static std::optional<Image> fromPackedBitmap(const void* block, std::size_t size,
                                               std::string* error = nullptr);

  /// Decodes a BMP file (file header "BM", then a packed bitmap as above whose pixels start at
  /// the file header's offset; a core header's colour table stops there when that comes
  /// first). None when the file is missing or is not such a BMP.
  static std::optional<Image> fromBmpFile(const std::string& path, std::string* error = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  /// 24 for colour pixels, 8 for palette indices.
  int bitsPerPixel() const { return indexed_ ? 8 : 24; }
  /// The palette of an 8-bit picture (empty for 24 bits).
  const std::vector<Rgb>& palette() const { return palette_; }
  /// True for an 8-bit picture whose palette is the 256-step gray ramp (index i is gray i).
  bool isGrayRamp() const;

  /// The colour at column `x` of row `y`, row 0 at the top.
  Rgb pixel(int x, int y) const;
  /// Sets a pixel of a 24-bit picture (ignored for 8 bits).
  void setPixel(int x, int y, Rgb colour);
  /// The palette index at (x, y) of an 8-bit picture (0 for 24 bits).
  std::uint8_t index(int x, int y) const;

  /// Per colour value v: trunc((v - 128) x contrast / 100 + brightness + 128), clamped to
  /// 0..255. An 8-bit picture has its palette changed instead of its pixels.
  void light(int brightness, int contrast);

  /// Makes the picture 8-bit gray (palette: the gray ramp) with
  /// gray = (30 x R + 59 x G + 11 x B) / 100, in integer arithmetic.
  void grayScale();

  /// Per pixel and colour value: offset + (sum of weight x neighbour over the 3 x 3
  /// neighbourhood) / divisor, the division truncating toward zero, clamped to 0..255, every
  /// neighbour taken from the picture before this call. Border pixels: a neighbour outside the
  /// picture is the nearest pixel inside it (the edge rows and columns are repeated), so a
  /// plain picture stays plain up to its edges. A gray-ramp picture stays 8-bit gray; any other
  /// 8-bit picture becomes 24-bit colour first.
  void filter(const ConvolutionKernel& kernel);

  /// Writes the picture to `path` in `format`. False, with a message in `error`, when the file
  /// cannot be written. 24-bit pictures go to GIF through a palette of their own colours when
  /// there are at most 256 of them, else through giflib's colour quantiser; WBMP keeps one bit,
  /// white for gray values of 128 and above. JPEG uses quality 90.
  bool save(const std::string& path, ImageFormat format, std::string* error = nullptr) const;

  /// The picture as a QImage for drawing (RGB888, or Indexed8 with the palette). Defined in the
  /// Qt adapter (image_qt.cpp, library norvik_imaging).
  QImage toQImage() const;

  /// Draws the picture scaled into (x, y, width, height) of `painter`, pixel by pixel without
  /// smoothing. Defined in the Qt adapter.
  void stretch(QPainter& painter, int x, int y, int width, int height) const;

  friend bool operator==(const Image&, const Image&) = default;

 private:
  Image() = default;

  /// Decodes the packed bitmap at `dib`; `pixelOffset`, when given, is where its rows start.
  static std::optional<Image> decodeDib(const std::uint8_t* dib, std::size_t size,
                                        std::optional<std::uint64_t> pixelOffset,
                                        std::string* error);

  /// The picture as 24-bit colour (8-bit pictures through their palette).
  void expandToRgb();

  int width_ = 0;
  int height_ = 0;
  bool indexed_ = false;
  // 3 bytes (R, G, B) per pixel, or 1 index per pixel when indexed_.
  std::vector<std::uint8_t> pixels_;
  std::vector<Rgb> palette_;
};

}  // namespace norvik
