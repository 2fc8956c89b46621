// The picture type: Light, GrayScale and Filter against their formulas, frame and BMP decoding
// with refused blocks, and every file format read back by ImageMagick.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "norvik/imaging/image.h"
#include "norvik/imaging/tests/frame_block.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace norvik;
using test::frameBlock;

// Reference for Image::light: the value is centred on 128, scaled by contrast as a percentage,
// shifted by brightness, truncated toward zero and clamped to 0..255. For example, v 200 with
// contrast 50 gives (72 * 50 / 100.0) + 128 = 164. With contrast 0 every value becomes 128 +
// brightness.
int lightFormula(int v, int brightness, int contrast) {
  // The product (v - 128) * contrast is taken in int before the division by 100.0, so only the
  // division brings in fractions. trunc then drops them toward zero, and the clamp catches
  // negatives.
  const double x = std::trunc((v - 128) * contrast / 100.0 + brightness + 128);
  return static_cast<int>(std::clamp(x, 0.0, 255.0));
}

// Builds a single-colour frame through frameBlock and decodeFrame, so the picture starts as 24
// bits.
Image plain(int width, int height, Rgb colour) {
  return test::decodeFrame(frameBlock(width, height, [&](int, int) { return colour; }));
}

// A packed bitmap of `bits` with a BITMAPINFOHEADER, `compression` (1 RLE8, 2 RLE4), a
// colour table of `palette` (all 2^bits entries when empty) and `data` after it.
std::vector<std::uint8_t> rleBitmap(int width, int height, int bits, std::uint32_t compression,
                                    std::vector<Rgb> palette, std::vector<std::uint8_t> data) {
  // An empty palette is filled with all 2^bits entries. Red is i * 16, which wraps past 15 at 8
  // bits, and blue is i, so every entry still differs.
  if (palette.empty()) {
    for (int i = 0; i < (1 << bits); ++i)
      palette.push_back(Rgb{static_cast<std::uint8_t>(i * 16), 0, static_cast<std::uint8_t>(i)});
  }
  // A 40-byte header, then 4 bytes per colour laid out B, G, R and a reserved byte. The reserved
  // byte stays zero from the vector's initialisation.
  std::vector<std::uint8_t> block(40 + palette.size() * 4);
  // The palette size is passed to putHeader as the colour count, so a short table (two colours on
  // an 8-bit picture) is declared as such.
  test::putHeader(block, width, height, bits, compression,
                  static_cast<std::uint32_t>(palette.size()));
  for (std::size_t i = 0; i < palette.size(); ++i) {
    block[40 + i * 4] = palette[i].b, block[41 + i * 4] = palette[i].g;
    block[42 + i * 4] = palette[i].r;
  }
  // The stream follows the table at once, at offset 40 + 4 * colours, with no gap.
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// A packed bitmap with a 12-byte BITMAPCOREHEADER, 3-byte colour entries and `rows` after them.
std::vector<std::uint8_t> coreBitmap(int width, int height, int bits,
                                     const std::vector<Rgb>& palette,
                                     const std::vector<std::uint8_t>& rows) {
  // Header fields in little-endian order: size 12 in 4 bytes, 16-bit width and height, one plane,
  // 16-bit bit count. Width and height above 65535 would be cut.
  std::vector<std::uint8_t> block = {12,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(width),
                                     static_cast<std::uint8_t>(width >> 8),
                                     static_cast<std::uint8_t>(height),
                                     static_cast<std::uint8_t>(height >> 8),
                                     1,
                                     0,
                                     static_cast<std::uint8_t>(bits),
                                     0};
  // Core colour entries are 3 bytes, B, G, R, with no reserved byte. An empty palette writes no
  // table, as the 24-bit case needs.
  for (const Rgb& c : palette) block.insert(block.end(), {c.b, c.g, c.r});
  block.insert(block.end(), rows.begin(), rows.end());
  return block;
}

// The palette indices of an 8-bit picture as hex digits, one string a row, top row first.
std::vector<std::string> indexRows(const Image& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height(); ++y) {
    std::string row;
    // Only the low nibble is printed, so the strings describe indices up to 15. An index that the
    // decoder stores as 0 prints as "0".
    for (int x = 0; x < image.width(); ++x) row += "0123456789ABCDEF"[image.index(x, y) & 15];
    rows.push_back(row);
  }
  return rows;
}

// Decodes `block` from a heap copy of exactly its size, so that a read past it shows under
// ASan.
std::optional<Image> decodeExact(const std::vector<std::uint8_t>& block,
                                 std::string* error = nullptr) {
  // The vector's bytes are copied to an allocation of exactly block.size(). A vector's spare
  // capacity could otherwise hide a read just past the end.
  const auto heap = std::make_unique<std::uint8_t[]>(block.size());
  std::memcpy(heap.get(), block.data(), block.size());
  return Image::fromPackedBitmap(heap.get(), block.size(), error);
}

TEST(ImageLightTest, FollowsTheFormulaForEveryValue) {
  struct Case {
    int brightness, contrast;
  } cases[] = {{0, 100}, {100, 100}, {-60, 100},  {0, 50}, {0, 150},
               {0, 0},   {40, 73},   {-200, 100}, {0, -20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "brightness " << c.brightness << " contrast " << c.contrast);
    // One row holding every value once in each channel, shifted per channel.
    Image image = test::decodeFrame(frameBlock(256, 1, [](int x, int) {
      return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - x),
                 static_cast<std::uint8_t>((x + 85) % 256)};
    }));
    image.light(c.brightness, c.contrast);
    for (int x = 0; x < 256; ++x) {
      const Rgb p = image.pixel(x, 0);
      // Each channel is checked against the formula applied to its own input value, which must
      // match to the unit.
      ASSERT_EQ(p.r, lightFormula(x, c.brightness, c.contrast)) << "v " << x;
      ASSERT_EQ(p.g, lightFormula(255 - x, c.brightness, c.contrast)) << "v " << 255 - x;
      ASSERT_EQ(p.b, lightFormula((x + 85) % 256, c.brightness, c.contrast))
          << "v " << (x + 85) % 256;
    }
  }
}

// The dialog's brightness 50 then contrast -50: Light(100, 100), then Light(0, 50).
TEST(ImageLightTest, BrightnessFiftyThenContrastMinusFifty) {
  struct Case {
    // Each expected value is trunc((min(255, v + 100) - 128) * 0.5 + 128). For v 27 this is 127 ->
    // 127.5 -> 127, and for v 1 it is 101 -> 114.5 -> 114. From v 155 up, the first step clamps to
    // 255, so the result stays 191.
    int v, expected;
  } cases[] = {{0, 114},   {1, 114},   {27, 127},  {28, 128},  {29, 128}, {100, 164},
               {154, 191}, {155, 191}, {156, 191}, {200, 191}, {255, 191}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v " << c.v);
    const auto v = static_cast<std::uint8_t>(c.v);
    // A 3 x 3 plain picture, read at its centre pixel.
    Image image = plain(3, 3, Rgb{v, v, v});
    // The first pass, with contrast 100, only adds 100 and clamps at 255. The second pass halves
    // the distance from 128.
    image.light(100, 100);
    image.light(0, 50);
    EXPECT_EQ(image.pixel(1, 1),
              (Rgb{static_cast<std::uint8_t>(c.expected), static_cast<std::uint8_t>(c.expected),
                   static_cast<std::uint8_t>(c.expected)}));
    // Checks the table itself against the two-step formula in closed form, so a mistyped
    // expectation fails here rather than passing by chance.
    EXPECT_EQ(c.expected,
              static_cast<int>(std::trunc((std::min(255, c.v + 100) - 128) * 0.5 + 128)));
  }
}

// A 2-colour 1-bit frame: Light changes the palette and keeps the indices.
TEST(ImageLightTest, PalettePictureChangesItsPalette) {
  // A 40-byte header, a 2-entry table of 4 bytes each, and two rows. Each row is 8 one-bit pixels
  // in one byte, padded to 4 bytes.
  std::vector<std::uint8_t> block(40 + 8 + 4 * 2);
  test::putHeader(block, 8, 2, 1);
  const std::uint8_t table[] = {10, 20, 30, 0, 200, 210, 220, 0};  // B, G, R, 0
  std::memcpy(block.data() + 40, table, sizeof table);
  // The first row after the table is the bottom row: pixels 0 and 2 take index 1.
  block[48] = 0b10100000;  // bottom row
  // In the top row, only pixel 1 takes index 1.
  block[52] = 0b01000000;  // top row
  Image image = *Image::fromPackedBitmap(block.data(), block.size());
  // A 1-bit frame decodes to an 8-bit palette picture.
  ASSERT_EQ(image.bitsPerPixel(), 8);
  // The table holds B, G, R, so entry 1 (200, 210, 220) reads as red 220, green 210, blue 200.
  EXPECT_EQ(image.pixel(1, 0), (Rgb{220, 210, 200}));
  EXPECT_EQ(image.pixel(0, 0), (Rgb{30, 20, 10}));
  // Contrast 100 leaves the formula's scale at one, so each palette channel only gains 20: 30 ->
  // 50, 220 -> 240.
  image.light(20, 100);
  EXPECT_EQ(image.bitsPerPixel(), 8);
  EXPECT_EQ(image.palette()[0], (Rgb{50, 40, 30}));
  EXPECT_EQ(image.palette()[1], (Rgb{240, 230, 220}));
  // The indices are unchanged. (1, 0) is from the top row, while (0, 1) and (1, 1) are from the
  // bottom row.
  EXPECT_EQ(image.index(1, 0), 1);
  EXPECT_EQ(image.index(0, 1), 1);
  EXPECT_EQ(image.index(1, 1), 0);
}

TEST(ImageGrayScaleTest, IntegerWeights30_59_11) {
  struct Case {
    Rgb in;
    int gray;
  } cases[] = {{{0, 0, 0}, 0},       {{255, 255, 255}, 255}, {{255, 0, 0}, 76},
               {{0, 255, 0}, 150},   {{0, 0, 255}, 28},      {{1, 1, 1}, 1},
               {{100, 50, 200}, 81}, {{3, 0, 0}, 0},         {{254, 254, 253}, 253},
               {{10, 20, 30}, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b));
    Image image = plain(2, 2, c.in);
    image.grayScale();
    EXPECT_EQ(image.bitsPerPixel(), 8);
    // After grayScale the picture is 8-bit with a gray-ramp palette, and the index checked is the
    // gray level itself.
    EXPECT_TRUE(image.isGrayRamp());
    EXPECT_EQ(image.index(1, 1), c.gray);
  }
}

// A 3 x 3 picture given per channel; the centre pixel after one Filter.
TEST(ImageFilterTest, InteriorPixelFollowsKernelDivisorAndClamp) {
  struct Case {
    const char* name;
    ConvolutionKernel kernel;
    int ring, centre, expected;
  } cases[] = {
      {"smooth uniform", kSmoothKernel, 100, 100, 100},
      {"smooth lone bright centre", kSmoothKernel, 0, 255, 127},  // 2040 / 16 = 127.5
      {"smooth bright ring", kSmoothKernel, 255, 0, 127},
      {"smooth mixed", kSmoothKernel, 7, 9, 8},              // (56 + 72) / 16
      {"sharpen lone centre", kSharpenKernel, 0, 100, 214},  // 1500 / 7 = 214.3
      {"sharpen dark centre", kSharpenKernel, 100, 0, 0},    // -800 / 7 clamps to 0
      {"sharpen small step", kSharpenKernel, 9, 10, 11},     // (150 - 72) / 7 = 11.1
      {"sharpen down step", kSharpenKernel, 52, 50, 47},     // (750 - 416) / 7 = 47.7
      {"sharpen overflow", kSharpenKernel, 100, 200, 255},   // 2200 / 7 = 314
      {"sharpen uniform", kSharpenKernel, 77, 77, 77},       // 77 x 7 / 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ring = static_cast<std::uint8_t>(c.ring),
               centre = static_cast<std::uint8_t>(c.centre);
    // The green and blue channels carry other values, to show that channels stay apart.
    Image image = test::decodeFrame(frameBlock(3, 3, [&](int x, int y) {
      const bool mid = x == 1 && y == 1;
      // Red carries the case's values, green is 20 on the ring and 40 at the centre, and blue is
      // 0. Any bleed between channels would move green or blue.
      return Rgb{mid ? centre : ring, static_cast<std::uint8_t>(mid ? 40 : 20), 0};
    }));
    image.filter(c.kernel);
    // Green follows from the same kernel totals: smooth gives (160 + 320) / 16 = 30, and sharpen
    // gives (600 - 160) / 7 = 62 after truncation. The kernels are told apart by their weights.
    const int expectedGreen =
        c.kernel.weights == kSmoothKernel.weights ? (8 * 20 + 8 * 40) / 16 : (15 * 40 - 8 * 20) / 7;
    EXPECT_EQ(image.pixel(1, 1).r, c.expected);
    EXPECT_EQ(image.pixel(1, 1).g, expectedGreen);
    EXPECT_EQ(image.pixel(1, 1).b, 0);
  }
}

// Every pixel reads its neighbours from the picture before the call: a neighbour of the bright
// pixel must not see that pixel's new value.
TEST(ImageFilterTest, ReadsTheUnfilteredPicture) {
  // A single bright pixel at (1, 1) in a 5 x 3 frame. (3, 1) lies two columns away, outside its 3
  // x 3 neighbourhood.
  Image image = test::decodeFrame(frameBlock(5, 3, [](int x, int y) {
    const std::uint8_t v = x == 1 && y == 1 ? 160 : 0;
    return Rgb{v, v, v};
  }));
  image.filter(kSmoothKernel);
  EXPECT_EQ(image.pixel(1, 1).r, 80);  // 8 x 160 / 16
  // (2, 1) sees the old 160 with a weight of 1, giving 10. Had it read the already filtered 80, it
  // would give 5.
  EXPECT_EQ(image.pixel(2, 1).r, 10);  // 160 / 16, not 80 / 16
  EXPECT_EQ(image.pixel(3, 1).r, 0);
}

TEST(ImageFilterTest, PlainPictureStaysPlainAtItsBorders) {
  // Runs both kernels over a uniform picture. Any border handling that drops weight or brings in
  // outside values shows at the edge and corner pixels.
  for (const ConvolutionKernel& kernel : {kSmoothKernel, kSharpenKernel}) {
    Image image = plain(4, 3, Rgb{90, 140, 200});
    image.filter(kernel);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(image.pixel(x, y), (Rgb{90, 140, 200})) << x << "," << y;
    }
  }
}

TEST(ImageFilterTest, GrayPictureStaysGray) {
  Image image = test::decodeFrame(frameBlock(3, 3, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>(x == 1 && y == 1 ? 100 : 0);
    return Rgb{v, v, v};
  }));
  // Filtering after grayScale must keep the 8-bit gray-ramp form. The sharpened lone centre, 1500
  // / 7, lands on index 214.
  image.grayScale();
  image.filter(kSharpenKernel);
  EXPECT_TRUE(image.isGrayRamp());
  EXPECT_EQ(image.index(1, 1), 214);
}

TEST(ImageDecodeTest, FrameRowsAreBottomUpAndPadded) {
  // Width 3: 9 bytes of pixels in a 12-byte row, so a wrong stride shifts every row.
  const auto block = frameBlock(3, 2, [](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(10 * x + 100 * y), static_cast<std::uint8_t>(x),
               static_cast<std::uint8_t>(y)};
  });
  std::string error;
  const auto image = Image::fromPackedBitmap(block.data(), block.size(), &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->width(), 3);
  EXPECT_EQ(image->height(), 2);
  EXPECT_EQ(image->bitsPerPixel(), 24);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(image->pixel(x, y),
                (Rgb{static_cast<std::uint8_t>(10 * x + 100 * y), static_cast<std::uint8_t>(x),
                     static_cast<std::uint8_t>(y)}));
    }
  }
}

TEST(ImageDecodeTest, ThirtyTwoAndSixteenBitFrames) {
  std::vector<std::uint8_t> block(40 + 2 * 4);
  test::putHeader(block, 2, 1, 32);
  // Each 32-bit pixel is B, G, R and a fourth byte. The fourth byte is 0xFF in one pixel and 0 in
  // the other, and both decode the same way, so that byte takes no part in the colour.
  const std::uint8_t px[] = {1, 2, 3, 0xFF, 250, 251, 252, 0};
  std::memcpy(block.data() + 40, px, sizeof px);
  auto image = Image::fromPackedBitmap(block.data(), block.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(0, 0), (Rgb{3, 2, 1}));
  EXPECT_EQ(image->pixel(1, 0), (Rgb{252, 251, 250}));

  // 5-6-5 bit fields: pure red, pure green.
  std::vector<std::uint8_t> b16(40 + 12 + 4);
  // Compression 3 with three 4-byte masks after the header: red 0xF800, green 0x07E0, blue 0x001F,
  // stored little-endian.
  test::putHeader(b16, 2, 1, 16, 3);
  const std::uint8_t masks[] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  std::memcpy(b16.data() + 40, masks, sizeof masks);
  // The pixels 0xF800 and 0x07E0 fill the red and green fields. Each full field must widen to 255.
  b16[52] = 0x00, b16[53] = 0xF8, b16[54] = 0xE0, b16[55] = 0x07;
  image = Image::fromPackedBitmap(b16.data(), b16.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(image->pixel(1, 0), (Rgb{0, 255, 0}));
}

// Each block is held in a vector of exactly its size, so a read past the end shows under ASan.
TEST(ImageDecodeTest, RefusesInconsistentFrameBlocks) {
  using Block = std::vector<std::uint8_t>;
  // A 352 x 240 24-bit frame: 1056-byte rows, already a multiple of 4, so the pixel data is 1056 *
  // 240 bytes.
  auto good = [] { return frameBlock(352, 240, test::testColour); };
  // The good block under another header.
  auto reheaded = [&](std::int32_t width, std::int32_t height, std::uint16_t bits,
                      std::uint32_t compression = 0) {
    // Keeps the good block's bytes but rewrites its header, so the declared geometry and the data
    // disagree.
    return [=] {
      Block b = good();
      test::putHeader(b, width, height, bits, compression);
      return b;
    };
  };
  struct Case {
    const char* name;
    std::function<Block()> make;
    const char* says;
  } cases[] = {
      {"none", [] { return Block(); }, "no bitmap"},
      {"header cut", [] { return Block(39, 0); }, "shorter than"},
      {"block shorter than its rows",
       [&] {
         Block b = good();
         // One byte short of the header plus all its rows.
         b.resize(40 + 1056 * 240 - 1);
         return b;
       },
       "too short"},
      {"width beyond the block", reheaded(353 * 2, 240, 24), "too short"},
      {"huge width", reheaded(0x7FFFFFFF, 240, 24), "outside"},
      {"huge negative height", reheaded(352, INT32_MIN, 24), "outside"},
      {"zero width", reheaded(0, 240, 24), "outside"},
      {"7 bits", reheaded(352, 240, 7), "bits per pixel"},
      {"RLE8 at 24 bits", reheaded(352, 240, 24, 1), "compression"},
      {"RLE4 at 8 bits", reheaded(352, 240, 8, 2), "compression"},
      {"top-down RLE8", reheaded(352, -240, 8, 1), "top-down"},
      {"core header cut", [] { return Block{12, 0, 0, 0, 4, 0, 4}; }, "shorter than"},
      {"core header at 16 bits", [] { return coreBitmap(2, 2, 16, {}, Block(8, 0)); },
       "bits per pixel"},
      {"core colour table beyond the block",
       [] {
         Block b = coreBitmap(2, 2, 8, {}, {});
         // An 8-bit core header needs 256 three-byte entries, and this block holds room for 255.
         b.resize(12 + 255 * 3);
         return b;
       },
       "too short"},
      {"colour table beyond the block",
       [] {
         Block b(40 + 16, 0);
         // 200 declared colours need 800 bytes of table, and the block has 16 after the header.
         test::putHeader(b, 4, 4, 8, 0, 200);
         return b;
       },
       "too short"},
      {"more colours than 8 bits hold",
       [] {
         Block b(4096, 0);
         test::putHeader(b, 4, 4, 8, 0, 257);
         return b;
       },
       "colours"},
      {"header size beyond the block",
       [] {
         Block b(64, 0);
         test::putHeader(b, 2, 2, 24);
         // The header claims 200 bytes in a 64-byte block.
         b[0] = 200;
         return b;
       },
       "header size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Block block = c.make();
    // Each case gets a heap copy of exactly its size. An empty block is passed as nullptr with
    // size 0, which must be refused with "no bitmap".
    const auto heap = std::make_unique<std::uint8_t[]>(block.size());
    if (!block.empty()) std::memcpy(heap.get(), block.data(), block.size());
    std::string error;
    EXPECT_FALSE(
        Image::fromPackedBitmap(block.empty() ? nullptr : heap.get(), block.size(), &error));
    // The message must name the reason: each case's fragment is searched for in the error text.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string error;
  // The unaltered block decodes, so each refusal above comes from its one change.
  EXPECT_TRUE(Image::fromPackedBitmap(good().data(), good().size(), &error)) << error;
}

// Rows are listed bottom row first in the streams, the expectations top row first.
TEST(ImageDecodeTest, RunLengthRowsWithEveryEscape) {
  using Block = std::vector<std::uint8_t>;
  std::string error;
  // RLE8, 6 x 4: encoded and odd absolute runs (one pad byte), a run cut at the right edge
  // rather than carried into the next row, a delta over a row, end of bitmap.
  auto image = decodeExact(rleBitmap(6, 4, 8, 1, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                     {3, 1, 0, 3, 2, 3, 1, 0, 0, 0,  // 1 1 1 | 2 3 1 | eol
                                      8, 2, 0, 0,                    // 2 x8 | eol
                                      0, 2, 2, 1,                    // delta (2, 1)
                                      2, 3, 0, 1}),                  // 3 3 | end
                           &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->bitsPerPixel(), 8);
  EXPECT_EQ(indexRows(*image), (std::vector<std::string>{"003300", "000000", "222222", "111231"}));
  // The bottom row, x 3, holds index 2, which is green in this table, and x 4 holds index 3, which
  // is blue.
  EXPECT_EQ(image->pixel(3, 3), (Rgb{0, 255, 0}));
  EXPECT_EQ(image->pixel(4, 3), (Rgb{0, 0, 255}));

  // RLE4, 7 x 3: nibbles alternate in an encoded run; an absolute run of 5 takes 3 bytes and
  // a pad byte and is cut at the edge; the stream ends without an end-of-bitmap.
  image =
      decodeExact(rleBitmap(7, 3, 4, 2, {},
                            {3, 0x12, 0,    5,    0x34, 0x56, 0x70, 0, 0, 0,  // 1 2 1 | 3 4 5 6 (7)
                             0, 3,    0xAB, 0xC0, 4,    0xDE, 0,    0,        // A B C | D E D E
                             0, 2,    3,    0,    2,    0xF1}),               // delta (3, 0) | F 1
                  &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(indexRows(*image), (std::vector<std::string>{"000F100", "ABCDEDE", "1213456"}));

  // Crafted streams on a 4 x 3 RLE8 picture of two colours: nothing lands outside it.
  struct Case {
    const char* name;
    Block stream;
    // Pixels that no instruction reaches keep index 0.
    std::vector<std::string> rows;
  } cases[] = {
      {"empty", {}, {"0000", "0000", "0000"}},
      {"delta past the top", {0, 2, 0, 9, 1, 1}, {"0000", "0000", "0000"}},
      {"delta past the right edge", {0, 2, 255, 0, 3, 1, 0, 0, 1, 1}, {"0000", "1000", "0000"}},
      {"more lines than rows",
       {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 255, 1},
       {"1000", "1000", "1000"}},
      {"a run of 255 on a row of 4", {255, 1, 0, 0, 0, 255, 1}, {"0000", "0000", "1111"}},
      {"absolute run past the edge, then its pad",
       {0, 5, 1, 1, 1, 1, 1, 0, 0, 0, 2, 1},
       {"0000", "1100", "1111"}},
      {"absolute run longer than the data", {1, 1, 0, 16, 1, 1}, {"0000", "0000", "1000"}},
      {"cut inside a delta", {1, 1, 0, 2, 5}, {"0000", "0000", "1000"}},
      {"cut inside an escape", {1, 1, 0}, {"0000", "0000", "1000"}},
      {"index beyond the palette", {1, 1, 2, 7, 1, 1}, {"0000", "0000", "1001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each stream is decoded at its exact size, with the two colours black and white.
    image = decodeExact(rleBitmap(4, 3, 8, 1, {{0, 0, 0}, {255, 255, 255}}, c.stream), &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(indexRows(*image), c.rows);
  }
  // biSizeImage, when given, ends the stream before the block does.
  Block block = rleBitmap(4, 1, 8, 1, {{0, 0, 0}, {255, 255, 255}}, {1, 1, 1, 1, 0, 1});
  // Byte 20 of the 40-byte header is biSizeImage. A value of 2 limits the stream to {1, 1}; the
  // whole stream would have drawn a second 1 at x 1.
  block[20] = 2;
  EXPECT_EQ(indexRows(*decodeExact(block)), std::vector<std::string>{"1000"});
}

TEST(ImageDecodeTest, CoreHeaderWithThreeByteColours) {
  std::string error;
  // 4 bits, 3 x 2: rows of 2 bytes padded to 4, bottom-up.
  auto image = decodeExact(coreBitmap(3, 2, 4,
                                      {{10, 20, 30},
                                       {40, 50, 60},
                                       {70, 80, 90},
                                       {1, 2, 3},
                                       {4, 5, 6},
                                       {7, 8, 9},
                                       {11, 12, 13},
                                       {14, 15, 16},
                                       {17, 18, 19},
                                       {21, 22, 23},
                                       {24, 25, 26},
                                       {27, 28, 29},
                                       {31, 32, 33},
                                       {34, 35, 36},
                                       {37, 38, 39},
                                       {41, 42, 43}},
                                      {0x01, 0x20, 0, 0, 0x33, 0xF0, 0, 0}),
                           &error);
  ASSERT_TRUE(image) << error;
  // The bottom row bytes 0x01 0x20 read as 0 1 2, and the top row bytes 0x33 0xF0 read as 3 3 F.
  // The last nibble is padding.
  EXPECT_EQ(indexRows(*image), (std::vector<std::string>{"33F", "012"}));
  EXPECT_EQ(image->pixel(1, 1), (Rgb{40, 50, 60}));
  // The top row at x 2 holds index F, which is the sixteenth entry.
  EXPECT_EQ(image->pixel(2, 0), (Rgb{41, 42, 43}));
  // 24 bits: no colour table.
  image = decodeExact(coreBitmap(1, 2, 24, {}, {1, 2, 3, 0, 4, 5, 6, 0}), &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->pixel(0, 0), (Rgb{6, 5, 4}));
  EXPECT_EQ(image->pixel(0, 1), (Rgb{3, 2, 1}));
}

class ImageFileTest : public ::testing::Test {
 protected:
  // Joins a name to the test's temporary folder.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // "FORMAT WIDTH HEIGHT" of the first picture in the file, as ImageMagick reads it.
  static std::string identify(const std::string& file) {
    // Uses only the first line of output. stderr is folded in, so a read failure shows as the
    // mismatching text.
    return test::commandOutput(std::string(IMAGE_TEST_IDENTIFY) + " -format '%m %w %h\\n' '" +
                               file + "' 2>&1 | head -n 1");
  }
  // The pixels as RGB triplets, top row first (-auto-orient: ImageMagick keeps a bottom-up
  // TGA's rows in file order and only notes the orientation).
  static std::string rgb(const std::string& file) {
    // [0] takes only the first frame. The output is 8-bit raw RGB, 3 bytes per pixel with no
    // header, which rgbOf matches byte for byte.
    return test::commandOutput(std::string(IMAGE_TEST_CONVERT) + " '" + file +
                               "[0]' -auto-orient -depth 8 rgb:- 2>/dev/null");
  }
  static std::string rgbOf(const Image& image) {
    // Lays the picture out as ImageMagick's rgb output does: top row first, R, G, B per pixel.
    std::string out;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const Rgb c = image.pixel(x, y);
        out += static_cast<char>(c.r), out += static_cast<char>(c.g), out += static_cast<char>(c.b);
      }
    }
    return out;
  }

  // folder_ is declared before dir_, so it is built first and dir_ can take its path.
  const test::TempDir folder_{"image_test"};
  const fs::path dir_ = folder_.path();
};

TEST_F(ImageFileTest, BmpFileRoundTripAndRefusals) {
  for (bool gray : {false, true}) {
    Image image = test::decodeFrame(frameBlock(37, 11, test::testColour));
    // The second pass saves a gray palette picture, so both 24-bit and 8-bit writing go through
    // the BMP reader.
    if (gray) image.grayScale();
    ASSERT_TRUE(image.save(path("a.bmp"), ImageFormat::kBmp));
    std::string error;
    const auto back = Image::fromBmpFile(path("a.bmp"), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, image);
  }
  EXPECT_FALSE(Image::fromBmpFile(path("missing.bmp")));
  ASSERT_TRUE(plain(4, 4, Rgb{1, 2, 3}).save(path("b.png"), ImageFormat::kPng));
  std::string error;
  EXPECT_FALSE(Image::fromBmpFile(path("b.png"), &error));
  // A PNG file must be refused by its content, with the message naming it as not a BMP.
  EXPECT_NE(error.find("not a BMP"), std::string::npos) << error;
  // A BMP file cut inside its rows.
  fs::resize_file(path("a.bmp"), fs::file_size(path("a.bmp")) - 5);
  EXPECT_FALSE(Image::fromBmpFile(path("a.bmp"), &error));
  // A folder or a FIFO named as the bitmap: refused at once, nothing thrown or waited on.
  fs::create_directory(path("folder.bmp"));
  // Opening a FIFO for reading would wait for a writer. The reader must report "cannot read"
  // without blocking or throwing.
  ASSERT_EQ(::mkfifo(path("fifo.bmp").c_str(), 0600), 0);
  for (const char* name : {"folder.bmp", "fifo.bmp"}) {
    SCOPED_TRACE(name);
    error.clear();
    EXPECT_FALSE(Image::fromBmpFile(path(name), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  }
}

// ImageMagick writes RLE8 (BMP3 with -compress RLE) and the core header (BMP2): each file, of
// a picture with long runs, odd lengths and noise, reads back with ImageMagick's own pixels.
TEST_F(ImageFileTest, RunLengthAndCoreHeaderFilesFromImageMagick) {
  const Image source = test::decodeFrame(frameBlock(33, 9, [](int x, int y) {
    // The top-left 12 x 5 block is one colour, giving long runs. Elsewhere k takes up to 40 values
    // in a scattered pattern, so the palette fits 8 bits.
    const int k = x < 12 && y < 5 ? 7 : (x * 7 + y * 13 + (x * y) % 5) % 40;
    return Rgb{static_cast<std::uint8_t>(k * 6), static_cast<std::uint8_t>(255 - k * 6),
               static_cast<std::uint8_t>(k * 37 % 256)};
  }));
  ASSERT_TRUE(source.save(path("src.png"), ImageFormat::kPng));
  // Three colours: 4 bits under a core header.
  const Image few = test::decodeFrame(frameBlock(9, 3, [](int x, int) {
    // Three bands of 3 columns and three colours, few enough that ImageMagick picks 4 bits for
    // BMP2.
    return x < 3 ? Rgb{200, 10, 10} : x < 6 ? Rgb{10, 200, 10} : Rgb{10, 10, 200};
  }));
  ASSERT_TRUE(few.save(path("few.png"), ImageFormat::kPng));
  struct Case {
    const char* from;
    const char* options;
    std::uint8_t headerSize;
    std::uint8_t bits;
    std::uint8_t compression;  // only for a 40-byte header
  } cases[] = {
      {"src.png", "-type palette -compress RLE BMP3:", 40, 8, 1},
      {"few.png", "-type palette -compress RLE BMP3:", 40, 8, 1},
      {"src.png", "-type palette BMP2:", 12, 8, 0},
      {"few.png", "-type palette BMP2:", 12, 4, 0},
      {"src.png", "-type truecolor BMP2:", 12, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.options);
    const std::string out = path("out.bmp");
    // Removing the old output first means a failed conversion leaves no earlier file to be read.
    fs::remove(out);
    test::commandOutput(std::string(IMAGE_TEST_CONVERT) + " '" + path(c.from) + "' " + c.options +
                        "'" + out + "'");
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 40u);
    // The file is of the kind meant.
    EXPECT_EQ(bytes[14], c.headerSize);
    EXPECT_EQ(bytes[14 + (c.headerSize == 12 ? 10 : 14)], c.bits);
    if (c.headerSize == 40) {
      EXPECT_EQ(bytes[14 + 16], c.compression);
    }
    std::string error;
    const auto back = Image::fromBmpFile(out, &error);
    ASSERT_TRUE(back) << error;
    // The decoded pixels must equal both ImageMagick's own reading and the picture the file was
    // made from.
    EXPECT_EQ(rgbOf(*back), rgb(out));
    EXPECT_EQ(rgbOf(*back), rgbOf(c.from == std::string("few.png") ? few : source));
  }
}

// Every writer, for a colour and a gray picture, read back by ImageMagick: the format it
// recognises, the size, and the pixels where the format keeps them. An icon of more than 256
// pixels holds a PNG image, which ImageMagick names instead of the icon.
TEST_F(ImageFileTest, EveryFormatReadsBackWithItsSizeAndPixels) {
  // kExact needs identical bytes. kClose needs a mean difference below 3 per channel byte.
  // kSizeOnly checks only the size. kThreshold checks black or white against gray level 128.
  enum Fidelity { kExact, kClose, kSizeOnly, kThreshold };
  struct Case {
    ImageFormat format;
    const char* extension;
    const char* magick;
    Fidelity colour, gray;
  } cases[] = {
      {ImageFormat::kBmp, "bmp", "BMP3", kExact, kExact},
      {ImageFormat::kJpeg, "jpg", "JPEG", kClose, kClose},
      {ImageFormat::kPng, "png", "PNG", kExact, kExact},
      {ImageFormat::kTiff, "tif", "TIFF", kExact, kExact},
      {ImageFormat::kGif, "gif", "GIF", kSizeOnly, kExact},
      {ImageFormat::kIco, "ico", "PNG", kExact, kExact},
      {ImageFormat::kTga, "tga", "TGA", kExact, kExact},
      {ImageFormat::kPcx, "pcx", "PCX", kExact, kExact},
      {ImageFormat::kWbmp, "wbmp", "WBMP", kThreshold, kThreshold},
  };
  Image colour = test::decodeFrame(frameBlock(352, 240, test::testColour));
  Image gray = colour;
  gray.grayScale();
  for (const Case& c : cases) {
    for (const bool isGray : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.extension << (isGray ? " gray" : " colour"));
      const Image& image = isGray ? gray : colour;
      const std::string file = path(std::string(isGray ? "g." : "c.") + c.extension);
      std::string error;
      ASSERT_TRUE(image.save(file, c.format, &error)) << error;
      EXPECT_EQ(identify(file), std::string(c.magick) + " 352 240\n");
      if (c.format == ImageFormat::kIco) {
        std::ifstream icon(file, std::ios::binary);
        char head[4] = {};
        icon.read(head, 4);
        // An icon file starts with a reserved zero word and type 1.
        EXPECT_EQ(std::string(head, 4), std::string("\0\0\1\0", 4)) << "icon directory";
      }
      const std::string pixels = rgb(file);
      const std::string expected = rgbOf(image);
      // The sizes must agree before the byte-wise comparisons below index both strings.
      ASSERT_EQ(pixels.size(), expected.size());
      switch (isGray ? c.gray : c.colour) {
        case kExact:
          EXPECT_TRUE(pixels == expected) << "pixels differ";
          break;
        case kClose: {
          double total = 0;
          for (std::size_t i = 0; i < pixels.size(); ++i) {
            total += std::abs(static_cast<std::uint8_t>(pixels[i]) -
                              static_cast<std::uint8_t>(expected[i]));
          }
          EXPECT_LT(total / static_cast<double>(pixels.size()), 3.0);
          break;
        }
        case kThreshold: {
          std::size_t wrong = 0;
          // Only the red byte of each pixel is checked. It must be 255 where the 30/59/11 gray of
          // the source is at least 128, and 0 below.
          for (std::size_t i = 0; i < pixels.size(); i += 3) {
            const int g = (30 * static_cast<std::uint8_t>(expected[i]) +
                           59 * static_cast<std::uint8_t>(expected[i + 1]) +
                           11 * static_cast<std::uint8_t>(expected[i + 2])) /
                          100;
            if (static_cast<std::uint8_t>(pixels[i]) != (g >= 128 ? 255 : 0)) ++wrong;
          }
          EXPECT_EQ(wrong, 0u);
          break;
        }
        case kSizeOnly:
          break;
      }
    }
  }
}

// A picture of few colours keeps them in GIF; an icon up to 256 x 256 holds a bitmap.
TEST_F(ImageFileTest, SmallPicturesInGifAndIco) {
  // 33 x 7 = 231 pixels, so at most 231 colours, which fits within GIF's 256 and keeps the pixels
  // exact.
  Image image = test::decodeFrame(frameBlock(33, 7, [](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 30), 5};
  }));
  for (const bool gray : {false, true}) {
    // grayScale changes the picture in place, so the second pass writes both formats from the gray
    // version.
    if (gray) image.grayScale();
    for (const auto& [format, extension, magick] : {std::tuple{ImageFormat::kGif, "gif", "GIF"},
                                                    std::tuple{ImageFormat::kIco, "ico", "ICO"}}) {
      SCOPED_TRACE(testing::Message() << extension << (gray ? " gray" : " colour"));
      const std::string file = path(std::string("s.") + extension);
      ASSERT_TRUE(image.save(file, format));
      // At this size the icon is reported as ICO, not as the PNG the larger icon holds.
      EXPECT_EQ(identify(file), std::string(magick) + " 33 7\n");
      EXPECT_TRUE(rgb(file) == rgbOf(image)) << "pixels differ";
    }
  }
}

TEST_F(ImageFileTest, UnwritablePathFailsWithAMessage) {
  const Image image = plain(4, 4, Rgb{1, 2, 3});
  for (ImageFormat format : {ImageFormat::kBmp, ImageFormat::kJpeg, ImageFormat::kPng,
                             ImageFormat::kTiff, ImageFormat::kGif, ImageFormat::kPcx}) {
    std::string error;
    // The folder does not exist, so each writer must fail and leave a non-empty message.
    EXPECT_FALSE(image.save(path("no/such/folder/x"), format, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ImageFormatTest, FormatByLowerCasedExtension) {
  struct Case {
    const char* path;
    const char* extension;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"/a/IMG1.BMP", "bmp", ImageFormat::kBmp}, {"x.JPG", "jpg", ImageFormat::kJpeg},
      {"x.jpeg", "jpeg", ImageFormat::kJpeg},    {"x.Gif", "gif", ImageFormat::kGif},
      {"x.png", "png", ImageFormat::kPng},       {"x.ico", "ico", ImageFormat::kIco},
      {"x.tif", "tif", ImageFormat::kTiff},      {"x.TIFF", "tiff", ImageFormat::kTiff},
      {"x.tga", "tga", ImageFormat::kTga},       {"x.pcx", "pcx", ImageFormat::kPcx},
      {"x.wbmp", "wbmp", ImageFormat::kWbmp},    {"x.txt", "txt", std::nullopt},
      {"noextension", "", std::nullopt},         {"x.", "", std::nullopt},
      {"/dir.v2/file", "v2/file", std::nullopt}, {"a.tar.bmp", "bmp", ImageFormat::kBmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The extension is the text after the last dot of the whole path, lower-cased, and empty when
    // there is no dot or the path ends in one. A dot in a folder name yields "v2/file", which
    // formatForExtension maps to no format.
    EXPECT_EQ(lowerExtension(c.path), c.extension);
    EXPECT_EQ(formatForExtension(lowerExtension(c.path)), c.format);
  }
}

}  // namespace
