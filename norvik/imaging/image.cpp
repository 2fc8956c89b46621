// Decoding of packed bitmaps and BMP files, and the pixel arithmetic of the image dialog.
#include "norvik/imaging/image.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/regular_file.h"

namespace norvik {
namespace {

constexpr std::size_t kCoreHeaderSize = 12;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
// Far above any skin bitmap or snapshot; a larger file is refused rather than read whole.
constexpr std::size_t kMaxBmpFileBytes = 256u << 20;

std::uint16_t readU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t readU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint8_t clampByte(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

std::uint8_t grayOf(Rgb c) {
  return static_cast<std::uint8_t>((30 * c.r + 59 * c.g + 11 * c.b) / 100);
}

bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// One colour component described by a bit-field mask, scaled to 8 bits.
struct MaskField {
  unsigned shift = 0;
  std::uint32_t max = 0;

  explicit MaskField(std::uint32_t mask) {
    if (mask == 0) return;
    shift = static_cast<unsigned>(std::countr_zero(mask));
    max = mask >> shift;
  }
  std::uint8_t extract(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint32_t v = (pixel >> shift) & max;
    return static_cast<std::uint8_t>(v * 255 / max);
  }
};

// Run-length coded rows (RLE8 at 8 bits, RLE4 at 4 bits: two pixels a byte, high nibble
// first), bottom row first, into `pixels` (one index per pixel, top row first). A run or a
// delta that reaches past the right edge is cut there, never carried into the next row; the
// stream ends at its end-of-bitmap escape, past the top row, or where the data ends, a run cut
// short included. Pixels that nothing reaches keep index 0, as do indices beyond the palette.
void decodeRunLength(const std::uint8_t* data, std::size_t size, int bits, int width, int height,
                     std::size_t paletteSize, std::vector<std::uint8_t>& pixels) {
  int x = 0;
  int y = 0;  // from the bottom row up
  // Column x stays within 0..width, so runs in a long line cannot overflow it.
  auto put = [&](int value) {
    if (x >= width) return;
    pixels[static_cast<std::size_t>(height - 1 - y) * width + x] =
        static_cast<std::uint8_t>(static_cast<std::size_t>(value) < paletteSize ? value : 0);
    ++x;
  };
  // Pixel i of a run from the byte that holds it: the whole byte at 8 bits, a nibble at 4.
  auto nibbleOrByte = [bits](int i, std::uint8_t byte) {
    if (bits == 8) return static_cast<int>(byte);
    return i % 2 == 0 ? byte >> 4 : byte & 0x0F;
  };
  std::size_t at = 0;
  while (y < height && at + 2 <= size) {
    const int count = data[at];
    const std::uint8_t second = data[at + 1];
    at += 2;
    if (count > 0) {  // encoded run: `count` pixels of one byte
      for (int i = 0; i < count && x < width; ++i) put(nibbleOrByte(i, second));
      continue;
    }
    switch (second) {
      case 0:  // end of line
        x = 0, ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // delta: right and up
        if (at + 2 > size) return;
        x = std::min(x + data[at], width);
        y += data[at + 1];
        at += 2;
        break;
      default: {  // absolute run of `second` pixels, padded to a 16-bit boundary
        const std::size_t bytes = bits == 8 ? second : (second + 1u) / 2;
        if (at + bytes > size) return;
        for (int i = 0; i < second && x < width; ++i)
          put(nibbleOrByte(i, data[at + (bits == 8 ? i : i / 2)]));
        at += (bytes + 1) / 2 * 2;
        break;
      }
    }
  }
}

}  // namespace

std::string lowerExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::optional<ImageFormat> formatForExtension(std::string_view e) {
  if (e == "bmp") return ImageFormat::kBmp;
  if (e == "jpg" || e == "jpeg") return ImageFormat::kJpeg;
  if (e == "gif") return ImageFormat::kGif;
  if (e == "png") return ImageFormat::kPng;
  if (e == "ico") return ImageFormat::kIco;
  if (e == "tiff" || e == "tif") return ImageFormat::kTiff;
  if (e == "tga") return ImageFormat::kTga;
  if (e == "pcx") return ImageFormat::kPcx;
  if (e == "wbmp") return ImageFormat::kWbmp;
  return std::nullopt;
}

Image::Image(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      pixels_(static_cast<std::size_t>(width_) * height_ * 3) {}

// Every read is checked against `size` before it happens; a BMP file's rows start at its
// bfOffBits, a frame's follow the colour table.
std::optional<Image> Image::decodeDib(const std::uint8_t* dib, std::size_t size,
                                      std::optional<std::uint64_t> pixelOffset,
                                      std::string* error) {
  char text[256];
  if (size < kCoreHeaderSize || (size < kInfoHeaderSize && readU32(dib) != kCoreHeaderSize)) {
    std::snprintf(text, sizeof text,
                  "bitmap of %zu bytes is shorter than its 12-byte BITMAPCOREHEADER or 40-byte "
                  "BITMAPINFOHEADER",
                  size);
    fail(error, text);
    return std::nullopt;
  }
  const std::uint32_t headerSize = readU32(dib);
  // The 12-byte BITMAPCOREHEADER (OS/2 1.x) has 16-bit sizes, always bottom-up, no
  // compression and a colour table of 3-byte entries.
  const bool core = headerSize == kCoreHeaderSize;
  if ((!core && headerSize < kInfoHeaderSize) || headerSize > size) {
    std::snprintf(text, sizeof text,
                  "bitmap header size %u is neither 12 nor between 40 and the %zu bytes given",
                  headerSize, size);
    fail(error, text);
    return std::nullopt;
  }
  const auto width = core ? readU16(dib + 4) : static_cast<std::int32_t>(readU32(dib + 4));
  const auto rawHeight = core ? readU16(dib + 6) : static_cast<std::int32_t>(readU32(dib + 8));
  const std::uint16_t planes = readU16(dib + (core ? 8 : 12));
  const std::uint16_t bits = readU16(dib + (core ? 10 : 14));
  const std::uint32_t compression = core ? kBiRgb : readU32(dib + 16);
  const std::uint32_t imageSize = core ? 0 : readU32(dib + 20);
  const std::uint32_t coloursUsed = core ? 0 : readU32(dib + 32);

  const std::int64_t absHeight = rawHeight < 0 ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
  if (width <= 0 || absHeight == 0 || width > Image::kMaxSide || absHeight > Image::kMaxSide) {
    std::snprintf(text, sizeof text, "bitmap size %d x %d is outside 1..%d", width, rawHeight,
                  Image::kMaxSide);
    fail(error, text);
    return std::nullopt;
  }
  if (planes != 1) {
    std::snprintf(text, sizeof text, "bitmap has %u planes, not 1", planes);
    fail(error, text);
    return std::nullopt;
  }
  const bool bitsKnown =
      bits == 1 || bits == 4 || bits == 8 || bits == 24 || (!core && (bits == 16 || bits == 32));
  if (!bitsKnown) {
    std::snprintf(text, sizeof text, "bitmap has %u bits per pixel (%s expected)", bits,
                  core ? "1, 4, 8 or 24" : "1, 4, 8, 16, 24 or 32");
    fail(error, text);
    return std::nullopt;
  }
  const bool bitfields = compression == kBiBitfields;
  const bool runLength =
      (compression == kBiRle8 && bits == 8) || (compression == kBiRle4 && bits == 4);
  if (compression != kBiRgb && !runLength && !(bitfields && (bits == 16 || bits == 32))) {
    std::snprintf(text, sizeof text, "bitmap compression %u at %u bits is not supported",
                  compression, bits);
    fail(error, text);
    return std::nullopt;
  }
  if (runLength && rawHeight < 0) {
    fail(error, "run-length compressed bitmap with a negative (top-down) height");
    return std::nullopt;
  }
  const std::uint64_t maxColours = bits <= 8 ? (1u << bits) : 0;
  if (bits <= 8 && coloursUsed > maxColours) {
    std::snprintf(text, sizeof text, "bitmap lists %u colours for %u bits per pixel", coloursUsed,
                  bits);
    fail(error, text);
    return std::nullopt;
  }
  // Pictures above 8 bits may carry an optional colour table of biClrUsed entries; it is skipped.
  if (bits > 8 && coloursUsed > 256) {
    std::snprintf(text, sizeof text, "bitmap lists %u colours", coloursUsed);
    fail(error, text);
    return std::nullopt;
  }
  // Masks follow a 40-byte header; longer headers (V4, V5) hold them at the same place.
  const std::uint64_t maskBytes = bitfields && headerSize == kInfoHeaderSize ? 12 : 0;
  const std::uint64_t tableOffset = headerSize + maskBytes;
  const std::uint64_t entryBytes = core ? 3 : 4;
  std::uint64_t colourCount =
      bits <= 8 ? (coloursUsed != 0 ? coloursUsed : maxColours) : coloursUsed;
  // A core header cannot say how many colours it lists; some writers list fewer than 2^bits
  // and start the rows right after them.
  if (core && pixelOffset && tableOffset + colourCount * entryBytes > *pixelOffset) {
    colourCount = *pixelOffset > tableOffset ? (*pixelOffset - tableOffset) / entryBytes : 0;
  }
  const std::uint64_t tableBytes = colourCount * entryBytes;
  const std::uint64_t stride = (static_cast<std::uint64_t>(bits) * width + 31) / 32 * 4;
  const std::uint64_t rowsOffset = pixelOffset.value_or(tableOffset + tableBytes);
  // Run-length data may be of any length: the decoder stops where it ends.
  const std::uint64_t needed =
      rowsOffset + (runLength ? 0 : stride * static_cast<std::uint64_t>(absHeight));
  if (tableOffset + (bits <= 8 ? tableBytes : 0) > size || needed > size) {
    std::snprintf(
        text, sizeof text,
        "bitmap of %zu bytes is too short for its header: %d x %lld at %u bits needs %llu "
        "bytes",
        size, width, static_cast<long long>(absHeight), bits,
        static_cast<unsigned long long>(std::max(needed, tableOffset + tableBytes)));
    fail(error, text);
    return std::nullopt;
  }

  std::vector<Rgb> palette;
  if (bits <= 8) {
    palette.resize(colourCount);
    for (std::size_t i = 0; i < colourCount; ++i) {
      const std::uint8_t* q = dib + tableOffset + i * entryBytes;
      palette[i] = Rgb{q[2], q[1], q[0]};
    }
  }
  MaskField red(0x7C00), green(0x03E0), blue(0x001F);
  if (bits == 32) red = MaskField(0xFF0000), green = MaskField(0xFF00), blue = MaskField(0xFF);
  if (bitfields) {
    const std::uint8_t* m = dib + kInfoHeaderSize;
    red = MaskField(readU32(m)), green = MaskField(readU32(m + 4)),
    blue = MaskField(readU32(m + 8));
  }

  const auto h = static_cast<int>(absHeight);
  const bool indexed = bits <= 8;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * h * (indexed ? 1 : 3));
  if (runLength) {
    std::size_t dataSize = size - rowsOffset;
    if (imageSize != 0 && imageSize < dataSize) dataSize = imageSize;
    decodeRunLength(dib + rowsOffset, dataSize, bits, width, h, palette.size(), pixels);
  }
  for (int y = 0; y < h && !runLength; ++y) {
    const int sourceRow = rawHeight > 0 ? h - 1 - y : y;
    const std::uint8_t* row = dib + rowsOffset + stride * static_cast<std::uint64_t>(sourceRow);
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const int perByte = 8 / bits;
          const int shift = 8 - bits * (x % perByte + 1);
          const int value = (row[x / perByte] >> shift) & ((1 << bits) - 1);
          // An index beyond the table shows as its first colour rather than reading past it.
          pixels[at] = static_cast<std::uint8_t>(
              static_cast<std::size_t>(value) < palette.size() ? value : 0);
          break;
        }
        case 16: {
          const std::uint32_t v = readU16(row + x * 2);
          pixels[at * 3] = red.extract(v), pixels[at * 3 + 1] = green.extract(v);
          pixels[at * 3 + 2] = blue.extract(v);
          break;
        }
        case 24:
          pixels[at * 3] = row[x * 3 + 2], pixels[at * 3 + 1] = row[x * 3 + 1];
          pixels[at * 3 + 2] = row[x * 3];
          break;
        default: {
          const std::uint32_t v = readU32(row + x * 4);
          pixels[at * 3] = red.extract(v), pixels[at * 3 + 1] = green.extract(v);
          pixels[at * 3 + 2] = blue.extract(v);
          break;
        }
      }
    }
  }
  if (indexed && palette.empty()) palette.push_back(Rgb{});
  Image image;
  image.width_ = width, image.height_ = h, image.indexed_ = indexed;
  image.pixels_ = std::move(pixels), image.palette_ = std::move(palette);
  return image;
}

std::optional<Image> Image::fromPackedBitmap(const void* block, std::size_t size,
                                             std::string* error) {
  if (block == nullptr) {
    fail(error, "no bitmap given");
    return std::nullopt;
  }
  return decodeDib(static_cast<const std::uint8_t*>(block), size, std::nullopt, error);
}

std::optional<Image> Image::fromBmpFile(const std::string& path, std::string* error) {
  // A folder, a FIFO or a device named as a bitmap is refused here, never read or waited on.
  int why = 0;
  const std::optional<std::string> file = platform::readRegularFile(path, kMaxBmpFileBytes, &why);
  if (!file) {
    fail(error, "cannot read " + path + ": " + std::strerror(why));
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file->data());
  const std::size_t size = file->size();
  if (size < kFileHeaderSize || bytes[0] != 'B' || bytes[1] != 'M') {
    fail(error, path + " is not a BMP file");
    return std::nullopt;
  }
  const std::uint32_t offBits = readU32(bytes + 10);
  if (offBits < kFileHeaderSize + kCoreHeaderSize || offBits > size) {
    fail(error, path + ": pixel offset " + std::to_string(offBits) + " is outside the file");
    return std::nullopt;
  }
  std::string decodeError;
  auto image = decodeDib(bytes + kFileHeaderSize, size - kFileHeaderSize,
                         offBits - kFileHeaderSize, &decodeError);
  if (!image) fail(error, path + ": " + decodeError);
  return image;
}

bool Image::isGrayRamp() const {
  if (!indexed_ || palette_.size() != 256) return false;
  for (std::size_t i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    if (palette_[i] != Rgb{v, v, v}) return false;
  }
  return true;
}

Rgb Image::pixel(int x, int y) const {
  const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
  if (indexed_) return palette_[pixels_[at]];
  return Rgb{pixels_[at * 3], pixels_[at * 3 + 1], pixels_[at * 3 + 2]};
}

void Image::setPixel(int x, int y, Rgb colour) {
  if (indexed_) return;
  const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
  pixels_[at] = colour.r, pixels_[at + 1] = colour.g, pixels_[at + 2] = colour.b;
}

std::uint8_t Image::index(int x, int y) const {
  return indexed_ ? pixels_[static_cast<std::size_t>(y) * width_ + x] : 0;
}

void Image::light(int brightness, int contrast) {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    // One integer division over the whole sum: trunc() applies after the offsets are added,
    // which differs from truncating the product alone when it is negative.
    const long long numerator =
        static_cast<long long>(v - 128) * contrast + (brightness + 128LL) * 100;
    table[v] = static_cast<std::uint8_t>(std::clamp<long long>(numerator / 100, 0, 255));
  }
  if (indexed_) {
    for (Rgb& c : palette_) c = Rgb{table[c.r], table[c.g], table[c.b]};
    return;
  }
  for (std::uint8_t& v : pixels_) v = table[v];
}

void Image::grayScale() {
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x)
      gray[static_cast<std::size_t>(y) * width_ + x] = grayOf(pixel(x, y));
  }
  pixels_ = std::move(gray);
  indexed_ = true;
  palette_.resize(256);
  for (int i = 0; i < 256; ++i)
    palette_[i] = Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                      static_cast<std::uint8_t>(i)};
}

void Image::expandToRgb() {
  if (!indexed_) return;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
  for (std::size_t i = 0; i < pixels_.size(); ++i) {
    const Rgb c = palette_[pixels_[i]];
    rgb[i * 3] = c.r, rgb[i * 3 + 1] = c.g, rgb[i * 3 + 2] = c.b;
  }
  pixels_ = std::move(rgb);
  palette_.clear();
  indexed_ = false;
}

void Image::filter(const ConvolutionKernel& kernel) {
  if (kernel.divisor == 0) return;
  if (indexed_ && !isGrayRamp()) expandToRgb();
  const int channels = indexed_ ? 1 : 3;
  const std::vector<std::uint8_t> source = pixels_;
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * channels;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int j = -1; j <= 1; ++j) {
          const int sy = std::clamp(y + j, 0, height_ - 1);
          for (int i = -1; i <= 1; ++i) {
            const int sx = std::clamp(x + i, 0, width_ - 1);
            sum +=
                kernel.weights[(j + 1) * 3 + (i + 1)] * source[sy * rowBytes + sx * channels + c];
          }
        }
        pixels_[y * rowBytes + x * channels + c] = clampByte(kernel.offset + sum / kernel.divisor);
      }
    }
  }
}

}  // namespace norvik
