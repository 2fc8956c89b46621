// The demo camera's synthetic picture and sound: a moving test pattern with the camera number
// and the local time drawn in a built-in 5x7 font, a BMP image of it, and a tone with a beep.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

namespace holvex::demo {

struct Bgr {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
};

/// A raw bottom-up 24-bit BGR picture with rows padded to 4 bytes, the layout the frame
/// compressor takes and a BMP file stores.
class RawPicture {
 public:
  RawPicture(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  /// Sets the pixel at (x, y), counted from the top left corner; outside the picture nothing.
  void set(int x, int y, Bgr colour);
  /// Fills a rectangle, clipped to the picture.
  void fill(int x, int y, int w, int h, Bgr colour);

 private:
  int width_;
  int height_;
  int stride_;
  std::vector<std::uint8_t> bytes_;
};

/// Draws `text` with its top left corner at (x, y), every dot of the 5x7 font `scale` x
/// `scale` pixels, characters 6 dots apart. The font holds digits, ' ', ':', '-', '.', '/' and
/// the letters of "CAM" and "DEMO"; other characters leave their cell empty.
void drawText(RawPicture& picture, std::string_view text, int x, int y, int scale, Bgr colour);

/// The width in pixels drawText takes for `length` characters.
int textWidth(std::size_t length, int scale);

/// Draws frame `index` of the test picture: bars sliding with the frame number, a bouncing
/// box, "CAM n" at the top and `localTime` as "YYYY-MM-DD hh:mm:ss" at the bottom.
void drawTestPicture(RawPicture& picture, std::uint64_t index, int cameraNumber,
                     const std::tm& localTime);

/// A BMP file image (file header, 40-byte information header, the rows) of a picture given as
/// its bottom-up rows in RawPicture's layout.
std::vector<std::uint8_t> bmpImage(int width, int height, const std::vector<std::uint8_t>& rows);

/// The demo sound at kToneSampleRate: a 440 Hz tone, and a 1 kHz beep in the first 100 ms of
/// every second. Appends `count` 16-bit little-endian samples to `out`, starting with sample
/// number `firstSample` counted from 1970 (so the beep sits on the second the picture shows).
constexpr int kToneSampleRate = 8000;
void appendTone(std::int64_t firstSample, int count, std::vector<std::uint8_t>& out);

}  // namespace holvex::demo
