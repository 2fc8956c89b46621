// Drawing of the demo camera's test picture and generation of its tone.
#include "test_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace holvex::demo {
namespace {

// Glyphs are 5 dots wide and 7 rows high; kCellColumns adds the blank separator column, so each
// character advances 6 dots.
constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kCellColumns = kGlyphColumns + 1;  // one blank column between characters

// One font entry: its character and its seven rows from top to bottom, each row's low five bits
// being its dots.
struct Glyph {
  char c;
  std::array<std::uint8_t, kGlyphRows> rows;  // bit 4 is the leftmost dot
};

// Looked up only through glyphOf. The element count in the type must equal the number of entries:
// a surplus entry does not compile, and a missing one would leave a zeroed glyph for character 0.
constexpr std::array<Glyph, 21> kFont = {{
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
}};

// Linear search where the first match wins, so a duplicated character would hide its later entry;
// characters not in kFont give nullptr.
const Glyph* glyphOf(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Eight bar colours in Bgr field order (b, g, r), each bar kBarPixels wide, so the pattern repeats
// every 8 * 32 = 256 pixels.
constexpr std::array<Bgr, 8> kBars = {{{255, 255, 255},
                                       {0, 255, 255},
                                       {255, 255, 0},
                                       {0, 255, 0},
                                       {255, 0, 255},
                                       {0, 0, 255},
                                       {255, 0, 0},
                                       {40, 40, 40}}};
constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kBlack{0, 0, 0};
constexpr int kBarPixels = 32;
constexpr int kBarStepPixels = 4;  // how far the bars slide per frame
constexpr int kBoxStepPixels = 3;  // how far the box moves per frame
constexpr int kToneHz = 440;
constexpr int kBeepHz = 1000;
// 8000 / 10 = 800 samples, the length of the beep at the start of each second.
constexpr int kBeepSamples = kToneSampleRate / 10;  // 100 ms
// Peak of the sine wave; since it stays below 32767, the rounded sample always fits an int16_t.
constexpr double kToneAmplitude = 8000.0;

// Little-endian, low byte first, which both the BMP header fields and the PCM samples need.
void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  putLe16(out, static_cast<std::uint16_t>(v));
  putLe16(out, static_cast<std::uint16_t>(v >> 16));
}

// Position of a point bouncing between 0 and `range` at one step per frame.
int bounce(std::uint64_t index, int step, int range) {
  // A range of zero or less happens when the box is as large as the picture; the box then stays at
  // 0.
  if (range <= 0) return 0;
  const std::uint64_t period = 2 * static_cast<std::uint64_t>(range);
  // The point travels out and back over a period of 2 * range. Example: range 10, step 3, index 5
  // gives 15 % 20 = 15, which is above 10, so the position is 20 - 15 = 5.
  const auto p = static_cast<int>((index * static_cast<std::uint64_t>(step)) % period);
  return p <= range ? p : 2 * range - p;
}

}  // namespace

// Each row takes 3 bytes per pixel, rounded up to a multiple of 4: width 350 gives 1050, rounded
// to 1052. The buffer starts as all zero bytes.
RawPicture::RawPicture(int width, int height)
    : width_(width),
      height_(height),
      stride_((width * 3 + 3) / 4 * 4),
      bytes_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height), 0) {}

void RawPicture::set(int x, int y, Bgr colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Rows are stored bottom-up, so y = 0 (the top) lands in the last stored row.
  std::uint8_t* p =
      &bytes_[static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(stride_) +
              static_cast<std::size_t>(x) * 3];
  p[0] = colour.b;
  p[1] = colour.g;
  p[2] = colour.r;
}

// Clips by intersecting with the picture: fill(-5, 0, 10, 1) covers x 0..4. A width or height of
// zero or less draws nothing.
void RawPicture::fill(int x, int y, int w, int h, Bgr colour) {
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = std::min(x + w, width_);
  const int y1 = std::min(y + h, height_);
  for (int yy = y0; yy < y1; ++yy) {
    for (int xx = x0; xx < x1; ++xx) set(xx, yy, colour);
  }
}

// n cells of 6 columns minus the trailing blank column, scaled: "CAM 4" at scale 2 is (5 * 6 - 1)
// * 2 = 58 pixels.
int textWidth(std::size_t length, int scale) {
  if (length == 0) return 0;
  return (static_cast<int>(length) * kCellColumns - 1) * scale;
}

void drawText(RawPicture& picture, std::string_view text, int x, int y, int scale, Bgr colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = glyphOf(text[i]);
    if (!glyph) continue;
    const int left = x + static_cast<int>(i) * kCellColumns * scale;
    for (int row = 0; row < kGlyphRows; ++row) {
      for (int column = 0; column < kGlyphColumns; ++column) {
        // Column 0 tests bit 4, column 4 tests bit 0. Each set dot becomes a scale x scale square.
        if ((glyph->rows[static_cast<std::size_t>(row)] >> (kGlyphColumns - 1 - column)) & 1) {
          picture.fill(left + column * scale, y + row * scale, scale, scale, colour);
        }
      }
    }
  }
}

void drawTestPicture(RawPicture& picture, std::uint64_t index, int cameraNumber,
                     const std::tm& localTime) {
  const int w = picture.width();
  const int h = picture.height();
  // The offset grows by 4 pixels per frame, modulo the 256-pixel pattern: frame 70 gives 280 % 256
  // = 24. Pixel x takes the bar at x + shift, so the bars move left as the offset grows.
  const auto shift = static_cast<int>((index * kBarStepPixels) % (kBars.size() * kBarPixels));
  for (int x = 0; x < w; ++x) {
    const Bgr bar = kBars[static_cast<std::size_t>((x + shift) / kBarPixels) % kBars.size()];
    picture.fill(x, 0, 1, h, bar);
  }
  // The box side is a sixth of the height, at least 8 pixels: 48 at height 288. At 352x288 it
  // bounces over x 0..304 and y 0..240.
  const int box = std::max(8, h / 6);
  picture.fill(bounce(index, kBoxStepPixels, w - box), bounce(index, kBoxStepPixels, h - box), box,
               box, kBlack);

  // The time must stay readable down to 160 pixels wide: one dot per 176 pixels of width.
  const int scale = std::max(1, w / 176);
  const int margin = 2 * scale;

  // "CAM " plus the longest int, "-2147483648", is 15 characters, which fits the 16 bytes with the
  // terminating zero.
  char label[16] = {};
  std::snprintf(label, sizeof label, "CAM %d", cameraNumber);
  const std::string_view labelText(label);
  const int labelScale = 2 * scale;
  // The black backing box starts at margin and is larger than the text by margin on each side,
  // because the text is drawn at 2 * margin.
  picture.fill(margin, margin, textWidth(labelText.size(), labelScale) + 2 * margin,
               kGlyphRows * labelScale + 2 * margin, kBlack);
  drawText(picture, labelText, 2 * margin, 2 * margin, labelScale, kWhite);

  char stamp[80] = {};  // room for any int the fields may hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", localTime.tm_year + 1900,
                localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec);
  const std::string_view stampText(stamp);
  // At width 352: scale 2, margin 4, so the box is 7 * 2 + 8 = 22 pixels high and starts at h -
  // 26. The 19-character stamp is (19 * 6 - 1) * 2 = 226 pixels wide, and its box 234.
  const int stampHeight = kGlyphRows * scale + 2 * margin;
  picture.fill(margin, h - margin - stampHeight, textWidth(stampText.size(), scale) + 2 * margin,
               stampHeight, kBlack);
  drawText(picture, stampText, 2 * margin, h - stampHeight, scale, kWhite);
}

// rows must already be bottom-up and padded as in RawPicture. For 176x144, 528 * 144 = 76032 pixel
// bytes follow the 54 header bytes.
std::vector<std::uint8_t> bmpImage(int width, int height, const std::vector<std::uint8_t>& rows) {
  constexpr std::uint32_t kFileHeaderBytes = 14;
  constexpr std::uint32_t kInfoHeaderBytes = 40;
  const auto pixelBytes = static_cast<std::uint32_t>(rows.size());
  std::vector<std::uint8_t> out;
  out.reserve(kFileHeaderBytes + kInfoHeaderBytes + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  putLe32(out, kFileHeaderBytes + kInfoHeaderBytes + pixelBytes);
  // A reserved field, then at 291 the offset of the pixels, which begin right after the two
  // headers.
  putLe32(out, 0);
  putLe32(out, kFileHeaderBytes + kInfoHeaderBytes);
  putLe32(out, kInfoHeaderBytes);
  putLe32(out, static_cast<std::uint32_t>(width));
  putLe32(out, static_cast<std::uint32_t>(height));  // positive: bottom-up rows
  putLe16(out, 1);                                             // planes
  putLe16(out, 24);                                            // bits per pixel
  putLe32(out, 0);                                             // uncompressed
  putLe32(out, pixelBytes);
  putLe32(out, 2835);  // 72 dots per inch, in pixels per metre
  putLe32(out, 2835);
  // Palette colour counts, both zero for a 24-bit picture without a palette.
  putLe32(out, 0);
  putLe32(out, 0);
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// Sample n lies in its second at position n % 8000, so frame times given in samples put the beep
// on samples 0..799 of each second.
void appendTone(std::int64_t firstSample, int count, std::vector<std::uint8_t>& out) {
  for (int i = 0; i < count; ++i) {
    // Both frequencies are whole hertz, so the phase repeats every second and the sample's
    // place within its second is enough (no precision lost to huge sample numbers).
    const std::int64_t inSecond = (firstSample + i) % kToneSampleRate;
    const int hz = inSecond < kBeepSamples ? kBeepHz : kToneHz;
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(inSecond) /
                         static_cast<double>(kToneSampleRate);
    // The value is within ±8000. It is cast through uint16_t so putLe16 writes its
    // two's-complement bytes.
    const auto sample = static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
    putLe16(out, static_cast<std::uint16_t>(sample));
  }
}

}  // namespace holvex::demo
