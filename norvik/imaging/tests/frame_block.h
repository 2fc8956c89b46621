// Test helpers of the picture tests: packed bitmaps laid out as the engine captures them, and
// the output of the command-line tools that read the files back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvik/imaging/image.h"

namespace norvik::test {

/// Writes a BITMAPINFOHEADER into the first 40 bytes of `block`.
inline void putHeader(std::vector<std::uint8_t>& block, std::int32_t width, std::int32_t height,
                      std::uint16_t bits, std::uint32_t compression = 0,
                      std::uint32_t coloursUsed = 0) {
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<std::uint32_t>(width));
  put32(8, static_cast<std::uint32_t>(height));
  block[12] = 1, block[13] = 0;
  block[14] = static_cast<std::uint8_t>(bits), block[15] = 0;
  put32(16, compression);
  put32(32, coloursUsed);
}

/// A 24-bit frame of `width` x `height` with pixel (x, y) = colour(x, y), row 0 at the top,
/// stored bottom-up with 4-byte row padding in a block of `width` x `height` x 4 bytes (the
/// engine's length) or `blockSize` bytes when given.
inline std::vector<std::uint8_t> frameBlock(int width, int height,
                                            const std::function<Rgb(int, int)>& colour,
                                            std::size_t blockSize = 0) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::size_t needed = 40 + stride * height;
  std::vector<std::uint8_t> block(blockSize != 0 ? blockSize
                                                 : static_cast<std::size_t>(width) * height * 4);
  if (block.size() < needed) block.resize(needed);
  putHeader(block, width, height, 24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = block.data() + 40 + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      row[x * 3] = c.b, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.r;
    }
  }
  return block;
}

/// A colourful picture with many distinct colours: red across, green down, blue diagonal.
inline Rgb testColour(int x, int y) {
  return Rgb{static_cast<std::uint8_t>(x * 255 / 351), static_cast<std::uint8_t>(y * 255 / 239),
             static_cast<std::uint8_t>((x + 2 * y) % 256)};
}

/// The picture of one frame block (which must decode).
inline Image decodeFrame(const std::vector<std::uint8_t>& block) {
  return *Image::fromPackedBitmap(block.data(), block.size());
}

/// What the shell command `command` writes to its standard output (empty when it cannot run).
inline std::string commandOutput(const std::string& command) {
  std::string out;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

}  // namespace norvik::test
