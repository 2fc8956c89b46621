// Image::save: JPEG, PNG, TIFF and GIF through their libraries; BMP, ICO, TGA, PCX and WBMP by
// small writers of our own.
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>  // before jpeglib.h, which uses FILE without including it
#include <cstring>
#include <map>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "norvik/imaging/image.h"
#include "platform/jpeg_error.h"

namespace norvik {
namespace {

// Closes the stream whenever a FilePtr leaves scope, so each early return in the writers below
// still releases its file.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Stores the message only when the caller passed somewhere to put it, and yields false either way,
// so a failing path can end with `return fail(...)`.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Little-endian byte output into a buffer that is written in one go.
class Bytes {
 public:
  // Appends the low byte of v; any higher bits are dropped by the cast.
  void u8(unsigned v) { data_.push_back(static_cast<std::uint8_t>(v)); }
  // Low byte first, then the high byte; the built-in comma operator sequences the two calls left
  // to right, so 0x1234 is written as 34 12.
  void u16(unsigned v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
  // Two little-endian halves, low half first: 40 becomes 28 00 00 00.
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  // Used for row padding and for reserved or unused header fields.
  void zeros(std::size_t n) { data_.insert(data_.end(), n, 0); }
  void append(const Bytes& more) {
    data_.insert(data_.end(), more.data_.begin(), more.data_.end());
  }
  // Current length, which saveIco uses as the payload size and saveBmp as the file size.
  std::size_t size() const { return data_.size(); }
  // Lets encodePng fill the buffer directly, so its PNG bytes can be written or embedded without a
  // copy.
  std::vector<std::uint8_t>& raw() { return data_; }
  // Overwrites four bytes already appended at offset `at`, little-endian, for a field known only
  // once the rest is built, such as the BMP file size; `at + 3` must lie inside the buffer.
  void patchU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  // The whole file goes out in one fwrite, and a short count counts as failure; FilePtr closes the
  // file on every return.
  bool writeTo(const std::string& path, std::string* error) const {
    const FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return fail(error, "cannot create " + path + ": " + std::strerror(errno));
    if (std::fwrite(data_.data(), 1, data_.size(), file.get()) != data_.size()) {
      return fail(error, "cannot write " + path);
    }
    return true;
  }

 private:
  std::vector<std::uint8_t> data_;
};

// The rows as the writers want them: gray bytes for a gray-ramp picture, else RGB triplets
// (palette pictures expanded), top row first.
struct Plain {
  // True for a gray-ramp picture, which then takes one byte per pixel instead of three.
  bool gray = false;
  std::vector<std::uint8_t> bytes;
  int channels() const { return gray ? 1 : 3; }
  // Start of row y in the packed bytes, which carry no row padding: at width 352 in RGB, row 2
  // starts at 2 × 352 × 3 = 2112.
  const std::uint8_t* row(int y, int width) const {
    return bytes.data() + static_cast<std::size_t>(y) * width * channels();
  }
};

// Walks the picture top row first, left to right. For a gray ramp the palette index itself is
// taken as the gray level; otherwise each pixel's colour comes from pixel(), which also resolves
// palette pictures.
Plain plainOf(const Image& image) {
  Plain plain;
  plain.gray = image.isGrayRamp();
  // Reserving the exact size avoids regrowth: a 352 × 240 colour picture needs 253440 bytes.
  plain.bytes.reserve(static_cast<std::size_t>(image.width()) * image.height() * plain.channels());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (plain.gray) {
        plain.bytes.push_back(image.index(x, y));
        continue;
      }
      const Rgb c = image.pixel(x, y);
      plain.bytes.push_back(c.r), plain.bytes.push_back(c.g), plain.bytes.push_back(c.b);
    }
  }
  return plain;
}

// BITMAPINFOHEADER, colour table and bottom-up rows of an 8-bit or 24-bit picture; `andMask` adds
// the all-opaque 1-bit mask that an icon's bitmap carries after its colours.
void appendDib(Bytes& out, const Image& image, bool andMask) {
  const int w = image.width(), h = image.height();
  const int bits = image.bitsPerPixel();
  // Rows are padded to a multiple of four bytes: width 5 at 24 bits gives (120 + 31) / 32 × 4 =
  // 16, that is 15 pixel bytes and one zero.
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  // Mask rows are padded the same way: width 5 needs one bit each, rounded up to 4 bytes.
  const std::size_t maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  const auto colours = static_cast<std::uint32_t>(image.palette().size());
  // Size of the BITMAPINFOHEADER itself.
  out.u32(40);
  out.u32(static_cast<std::uint32_t>(w));
  // An icon's bitmap declares twice the height, covering the colour rows and the mask rows
  // together.
  out.u32(static_cast<std::uint32_t>(andMask ? h * 2 : h));
  out.u16(1);
  out.u16(static_cast<unsigned>(bits));
  // Compression 0: uncompressed rows.
  out.u32(0);
  // Size of the pixel data: colour rows plus, for an icon, the mask rows.
  out.u32(static_cast<std::uint32_t>(stride * h + (andMask ? maskStride * h : 0)));
  out.u32(3780), out.u32(3780);  // 96 dpi in pixels per metre
  // Colours used, then colours important, where 0 means all of them.
  out.u32(colours), out.u32(0);
  // Colour table entries are stored blue, green, red, then a reserved zero.
  for (const Rgb& c : image.palette()) out.u8(c.b), out.u8(c.g), out.u8(c.r), out.u8(0);
  // Bottom row first, as a positive height in the header requires.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      if (bits == 8) {
        out.u8(image.index(x, y));
        continue;
      }
      const Rgb c = image.pixel(x, y);
      out.u8(c.b), out.u8(c.g), out.u8(c.r);
    }
    // Pads the row out to the stride: an 8-bit row of width 5 has stride 8 and gets 3 zeros.
    out.zeros(stride - static_cast<std::size_t>(w) * bits / 8);
  }
  // All-zero mask bits mark every pixel as opaque.
  if (andMask) out.zeros(maskStride * h);
}

bool saveBmp(const Image& image, const std::string& path, std::string* error) {
  Bytes out;
  // The 14-byte file header: signature, file size, two reserved words and the offset of the rows.
  out.u8('B'), out.u8('M');
  out.u32(0);  // file size, patched below
  out.u32(0);
  // Offset of the pixel rows past both headers and four bytes per palette entry: 256 colours give
  // 14 + 40 + 1024 = 1078.
  out.u32(static_cast<std::uint32_t>(14 + 40 + image.palette().size() * 4));
  appendDib(out, image, false);
  // The size is known only now that the DIB is appended; it goes at offset 2, right after the
  // signature.
  out.patchU32(2, static_cast<std::uint32_t>(out.size()));
  return out.writeTo(path, error);
}

// Declared ahead so saveIco can embed a PNG image.
bool encodePng(const Image& image, std::vector<std::uint8_t>& out, std::string* error);

// One image of the picture's own size. Up to 256 x 256 it is a bitmap with its all-opaque mask;
// a larger picture has no room in the directory's size bytes (0 means 256), so it is stored as
// a PNG image, whose own header carries the size, as icons of that size are.
bool saveIco(const Image& image, const std::string& path, std::string* error) {
  constexpr int kMaxBitmapSide = 256;
  // A side above 256 cannot be stored in a directory size byte, so such a picture takes the PNG
  // branch.
  const bool large = image.width() > kMaxBitmapSide || image.height() > kMaxBitmapSide;
  Bytes payload;
  if (large) {
    if (!encodePng(image, payload.raw(), error)) return false;
  } else {
    appendDib(payload, image, true);
  }
  // The directory entry of a PNG image claims 32 bits per pixel; a bitmap gives its own 8 or 24.
  const unsigned bits = large ? 32 : static_cast<unsigned>(image.bitsPerPixel());
  Bytes out;
  // Icon header: reserved 0, type 1 for an icon, and one image.
  out.u16(0), out.u16(1), out.u16(1);
  // Exactly 256 is written as 0 as well, so a 256 × 256 picture stays a bitmap with both size
  // bytes 0.
  out.u8(image.width() >= kMaxBitmapSide ? 0 : static_cast<unsigned>(image.width()));
  out.u8(image.height() >= kMaxBitmapSide ? 0 : static_cast<unsigned>(image.height()));
  // Colour count byte: the palette size when below 256, else 0, and 0 for a PNG image.
  out.u8(!large && image.palette().size() < 256 ? static_cast<unsigned>(image.palette().size())
                                                : 0);
  // Reserved byte, then one colour plane.
  out.u8(0);
  out.u16(1);
  out.u16(bits);
  out.u32(static_cast<std::uint32_t>(payload.size()));
  // The image data starts right after the 6-byte header and the single 16-byte directory entry.
  out.u32(6 + 16);
  out.append(payload);
  return out.writeTo(path, error);
}

// Uncompressed: type 3 (gray) for a gray-ramp picture, type 1 (colour-mapped) for another
// palette picture, type 2 (true colour) otherwise; rows bottom-up (origin lower left).
bool saveTga(const Image& image, const std::string& path, std::string* error) {
  const int w = image.width(), h = image.height();
  const bool gray = image.isGrayRamp();
  // A gray-ramp picture is written as type 3 without a colour map, its indices standing as gray
  // levels; only other 8-bit pictures carry the map.
  const bool mapped = image.bitsPerPixel() == 8 && !gray;
  Bytes out;
  // No image ID field, then the colour-map type: 1 when a map follows.
  out.u8(0);
  out.u8(mapped ? 1 : 0);
  out.u8(gray ? 3 : mapped ? 1 : 2);
  // Map starts at entry 0, holds one entry per palette colour, each entry 24 bits.
  out.u16(0);
  out.u16(mapped ? static_cast<unsigned>(image.palette().size()) : 0);
  out.u8(mapped ? 24 : 0);
  // X and Y origin 0.
  out.u16(0), out.u16(0);
  out.u16(static_cast<unsigned>(w)), out.u16(static_cast<unsigned>(h));
  // Pixel depth, then a descriptor of 0: no alpha bits and the lower-left origin that the
  // bottom-up rows rely on.
  out.u8(image.bitsPerPixel());
  out.u8(0);
  if (mapped) {
    // Map entries are stored blue, green, red.
    for (const Rgb& c : image.palette()) out.u8(c.b), out.u8(c.g), out.u8(c.r);
  }
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      if (image.bitsPerPixel() == 8) {
        out.u8(image.index(x, y));
        continue;
      }
      const Rgb c = image.pixel(x, y);
      out.u8(c.b), out.u8(c.g), out.u8(c.r);
    }
  }
  return out.writeTo(path, error);
}

// Version 5, run-length encoded: three 8-bit planes for colour, or one plane followed by the
// 256-colour palette for an 8-bit picture. Runs never cross a plane's line.
bool savePcx(const Image& image, const std::string& path, std::string* error) {
  const int w = image.width(), h = image.height();
  const bool indexed = image.bitsPerPixel() == 8;
  const int planes = indexed ? 1 : 3;
  // Each plane line is rounded up to an even byte count: width 351 gives 352; the buffer starts
  // zeroed, so the pad byte stays 0.
  const unsigned bytesPerLine = static_cast<unsigned>((w + 1) / 2 * 2);
  Bytes out;
  // Manufacturer 10, version 5, encoding 1 (run-length) and 8 bits per pixel in each plane.
  out.u8(10), out.u8(5), out.u8(1), out.u8(8);
  // The window is inclusive, so a 352 × 240 picture spans 0..351 by 0..239.
  out.u16(0), out.u16(0), out.u16(static_cast<unsigned>(w - 1)),
      out.u16(static_cast<unsigned>(h - 1));
  out.u16(96), out.u16(96);
  // The 16-colour header palette is left unused.
  out.zeros(48);
  out.u8(0);
  out.u8(static_cast<unsigned>(planes));
  out.u16(bytesPerLine);
  // Palette-info field: 2 for gray, 1 for colour.
  out.u16(image.isGrayRamp() ? 2 : 1);
  out.u16(0), out.u16(0);
  // Filler that completes the 128-byte header: 4 + 8 + 4 + 48 + 1 + 1 + 2 + 2 + 4 + 54 = 128.
  out.zeros(54);
  std::vector<std::uint8_t> line(bytesPerLine);
  // Each scan line holds its planes in turn, red, green and blue for colour, each encoded
  // separately.
  for (int y = 0; y < h; ++y) {
    for (int p = 0; p < planes; ++p) {
      for (int x = 0; x < w; ++x) {
        if (indexed) {
          line[x] = image.index(x, y);
          continue;
        }
        const Rgb c = image.pixel(x, y);
        line[x] = p == 0 ? c.r : p == 1 ? c.g : c.b;
      }
      // Runs are taken within this one plane line only, so none crosses into the next plane or
      // row.
      for (std::size_t i = 0; i < line.size();) {
        std::size_t run = 1;
        while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
        // A count byte is 0xC0 plus the run length, which is capped at 63. A lone byte of 0xC0 or
        // above would read as a count, so it is written as a run of one: 0xC5 alone becomes C1 C5,
        // five zeros become C5 00.
        if (run > 1 || line[i] >= 0xC0) out.u8(0xC0 | static_cast<unsigned>(run));
        out.u8(line[i]);
        i += run;
      }
    }
  }
  // An 8-bit picture ends with marker 0x0C and 256 RGB triplets; entries past the picture's
  // palette are filled with Rgb{}.
  if (indexed) {
    out.u8(0x0C);
    for (std::size_t i = 0; i < 256; ++i) {
      const Rgb c = i < image.palette().size() ? image.palette()[i] : Rgb{};
      out.u8(c.r), out.u8(c.g), out.u8(c.b);
    }
  }
  return out.writeTo(path, error);
}

// Big-endian groups of 7 bits, each but the last flagged with 0x80: 352 splits into 2 and 96 and
// is written as 82 60.
void appendUintvar(Bytes& out, std::uint32_t v) {
  std::uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.u8(groups[--n] | 0x80u);
  out.u8(groups[0]);
}

// Type 0: one bit per pixel, most significant bit first, 1 for white, rows padded to a byte.
bool saveWbmp(const Image& image, const std::string& path, std::string* error) {
  const int w = image.width(), h = image.height();
  Bytes out;
  // Type 0, then a fixed header byte of 0.
  out.u8(0), out.u8(0);
  appendUintvar(out, static_cast<std::uint32_t>(w));
  appendUintvar(out, static_cast<std::uint32_t>(h));
  for (int y = 0; y < h; ++y) {
    unsigned byte = 0;
    for (int x = 0; x < w; ++x) {
      const Rgb c = image.pixel(x, y);
      // Weighted luminance: (200, 100, 50) gives (6000 + 5900 + 550) / 100 = 124, below 128 and so
      // black.
      const int gray = (30 * c.r + 59 * c.g + 11 * c.b) / 100;
      // Bit 7 is the leftmost pixel of each group of eight.
      if (gray >= 128) byte |= 0x80u >> (x % 8);
      // A byte goes out once eight pixels are in or the row ends: width 10 yields one full byte,
      // then a byte holding two pixels in its top bits.
      if (x % 8 == 7 || x == w - 1) {
        out.u8(byte);
        byte = 0;
      }
    }
  }
  return out.writeTo(path, error);
}

using platform::JpegError;
using platform::jpegErrorExit;

// On libjpeg's 0 to 100 quality scale.
constexpr int kJpegQuality = 90;

bool saveJpeg(const Image& image, const std::string& path, std::string* error) {
  const Plain plain = plainOf(image);
  const FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail(error, "cannot create " + path + ": " + std::strerror(errno));
  jpeg_compress_struct info{};
  JpegError jerr{};
  info.err = jpeg_std_error(&jerr.manager);
  // libjpeg's default error_exit ends the program; it is replaced by jpegErrorExit, whose
  // JpegError holds the jump buffer and message used just below.
  jerr.manager.error_exit = jpegErrorExit;
  // A nonzero return means a libjpeg call failed after this point; the compressor is destroyed
  // here and FilePtr closes the file.
  if (setjmp(jerr.jump) != 0) {
    jpeg_destroy_compress(&info);
    return fail(error, std::string("JPEG encoder: ") + jerr.message);
  }
  // Created only after setjmp, so a failure during creation already lands in the handler above.
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file.get());
  info.image_width = static_cast<JDIMENSION>(image.width());
  info.image_height = static_cast<JDIMENSION>(image.height());
  info.input_components = plain.channels();
  info.in_color_space = plain.gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  // TRUE keeps the quantisation tables within baseline JPEG limits.
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // next_scanline grows with each row written, ending the loop after the last row.
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const, though compression only reads the row.
    JSAMPROW row =
        const_cast<JSAMPROW>(plain.row(static_cast<int>(info.next_scanline), image.width()));
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes the remaining data and the end marker; the file is closed afterwards by FilePtr.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The PNG file as bytes: 8-bit gray for a gray-ramp picture, else 8-bit RGB.
bool encodePng(const Image& image, std::vector<std::uint8_t>& out, std::string* error) {
  const Plain plain = plainOf(image);
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width());
  info.height = static_cast<png_uint_32>(image.height());
  info.format = plain.gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the needed size. A row stride of 0 means rows
  // packed at width × channels, and convert_to_8bit is 0.
  if (png_image_write_to_memory(&info, nullptr, &size, 0, plain.bytes.data(), 0, nullptr) != 0) {
    out.resize(size);
    // The second call writes into the sized buffer and sets size to the bytes actually used, which
    // the resize then keeps.
    if (png_image_write_to_memory(&info, out.data(), &size, 0, plain.bytes.data(), 0, nullptr) !=
        0) {
      out.resize(size);
      return true;
    }
  }
  // The message is copied before png_image_free releases the structure.
  const std::string why = info.message;
  png_image_free(&info);
  return fail(error, "PNG encoder: " + why);
}

bool savePng(const Image& image, const std::string& path, std::string* error) {
  Bytes out;
  // The PNG is built in memory, the same bytes that saveIco embeds, then written in one go.
  if (!encodePng(image, out.raw(), error)) return false;
  return out.writeTo(path, error);
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// libtiff's messages go to the caller's error text instead of standard error.
int keepTiffMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512] = {};
  std::vsnprintf(text, sizeof text, format, args);
  *static_cast<std::string*>(user) =
      std::string(module != nullptr ? module : "libtiff") + ": " + text;
  return 1;
}

struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

bool saveTiff(const Image& image, const std::string& path, std::string* error) {
  const Plain plain = plainOf(image);
  // Declared before options and tiff, so it outlives TIFFClose, which can still report through
  // keepTiffMessage when the file is flushed.
  std::string message;
  const std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepTiffMessage, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), keepTiffMessage, &message);
  const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpenExt(path.c_str(), "w", options.get()));
  if (!tiff)
    return fail(error, "cannot create " + path + (message.empty() ? "" : " (" + message + ")"));
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width()));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height()));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(plain.channels()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
  // Rows are stored top row first, matching the Plain rows.
  TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               static_cast<std::uint16_t>(plain.gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
  // Deflate compression.
  TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_ADOBE_DEFLATE));
  // A request of 0 lets libtiff choose its default rows per strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  // A scratch copy of each row, because TIFFWriteScanline takes a writable buffer.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width()) * plain.channels());
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(row.data(), plain.row(y, image.width()), row.size());
    // Sample 0: with contiguous planes each call carries all samples of the row.
    if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      return fail(error, "TIFF encoder failed on " + path + ": " + message);
    }
  }
  // TiffCloser's TIFFClose, on return, completes the file.
  return true;
}

// Palette and index rows for GIF: an 8-bit picture as it is, a 24-bit one through a palette of
// its own colours when it has at most 256, else through giflib's quantiser.
bool gifIndices(const Image& image, std::vector<GifColorType>& colours,
                std::vector<GifByteType>& indices) {
  const int w = image.width(), h = image.height();
  const std::size_t count = static_cast<std::size_t>(w) * h;
  // Sized for every pixel in both branches; the quantiser writes into the same buffer.
  indices.resize(count);
  if (image.bitsPerPixel() == 8) {
    // The picture's own palette and indices are used unchanged.
    for (const Rgb& c : image.palette()) colours.push_back(GifColorType{c.r, c.g, c.b});
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) indices[static_cast<std::size_t>(y) * w + x] = image.index(x, y);
    }
    return true;
  }
  // Maps a packed colour to its index, handed out in first-seen order: the first colour is 0, the
  // second 1.
  std::map<std::uint32_t, GifByteType> seen;
  bool fits = true;
  for (int y = 0; y < h && fits; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = image.pixel(x, y);
      // Packs the colour into 24 bits: (1, 2, 3) becomes 0x010203.
      const std::uint32_t key = (c.r << 16) | (c.g << 8) | c.b;
      auto it = seen.find(key);
      if (it == seen.end()) {
        // A 257th distinct colour ends the scan; the outer loop's condition stops it too.
        if (seen.size() == 256) {
          fits = false;
          break;
        }
        it = seen.emplace(key, static_cast<GifByteType>(seen.size())).first;
        colours.push_back(GifColorType{c.r, c.g, c.b});
      }
      indices[static_cast<std::size_t>(y) * w + x] = it->second;
    }
  }
  if (fits) return true;
  // The quantiser takes separate red, green and blue planes.
  std::vector<GifByteType> r(count), g(count), b(count);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = image.pixel(x, y);
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      r[at] = c.r, g[at] = c.g, b[at] = c.b;
    }
  }
  int size = 256;
  // A full 256-entry buffer replaces the exact colours gathered above, and the quantiser rewrites
  // every index.
  colours.assign(256, GifColorType{});
  if (GifQuantizeBuffer(static_cast<unsigned>(w), static_cast<unsigned>(h), &size, r.data(),
                        g.data(), b.data(), indices.data(), colours.data()) != GIF_OK) {
    return false;
  }
  // Keeps only as many colours as the count left in size.
  colours.resize(static_cast<std::size_t>(size));
  return true;
}

struct GifMapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

bool saveGif(const Image& image, const std::string& path, std::string* error) {
  std::vector<GifColorType> colours;
  std::vector<GifByteType> indices;
  if (!gifIndices(image, colours, indices)) return fail(error, "GIF colour quantiser failed");
  // A colour map holds a power of two entries.
  int mapSize = 2;
  while (mapSize < static_cast<int>(colours.size())) mapSize *= 2;
  colours.resize(static_cast<std::size_t>(mapSize), GifColorType{});
  const std::unique_ptr<ColorMapObject, GifMapFree> map(GifMakeMapObject(mapSize, colours.data()));
  if (!map) return fail(error, "GIF colour map failed");
  int code = 0;
  // With TestExistence false, an existing file is overwritten.
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &code);
  if (gif == nullptr) return fail(error, "cannot create " + path + ": " + GifErrorString(code));
  const int w = image.width(), h = image.height();
  // Screen descriptor with the global map, its colour resolution from the map size and background
  // index 0, then one image covering the whole screen, not interlaced, without a local map.
  bool ok = EGifPutScreenDesc(gif, w, h, GifBitSize(mapSize), 0, map.get()) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
  // One call per row, stopping at the first failure.
  for (int y = 0; ok && y < h; ++y) {
    ok = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * w, w) == GIF_OK;
  }
  // Read before EGifCloseFile, which frees gif.
  const int failure = gif->Error;
  // Closed even after a failure, so the handle is released.
  if (EGifCloseFile(gif, &code) != GIF_OK) ok = false;
  // An error met while writing is reported in preference to the close code.
  if (!ok)
    return fail(error,
                std::string("GIF encoder: ") + GifErrorString(failure != 0 ? failure : code));
  return true;
}

}  // namespace

bool Image::save(const std::string& path, ImageFormat format, std::string* error) const {
  switch (format) {
    case ImageFormat::kBmp:
      return saveBmp(*this, path, error);
    case ImageFormat::kJpeg:
      return saveJpeg(*this, path, error);
    case ImageFormat::kGif:
      return saveGif(*this, path, error);
    case ImageFormat::kPng:
      return savePng(*this, path, error);
    case ImageFormat::kIco:
      return saveIco(*this, path, error);
    case ImageFormat::kTiff:
      return saveTiff(*this, path, error);
    case ImageFormat::kTga:
      return saveTga(*this, path, error);
    case ImageFormat::kPcx:
      return savePcx(*this, path, error);
    case ImageFormat::kWbmp:
      return saveWbmp(*this, path, error);
  }
  // Reached only for a format value outside the listed cases.
  return fail(error, "unknown format");
}

}  // namespace norvik
