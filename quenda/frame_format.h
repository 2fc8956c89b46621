// The frame format table: one 58-byte video format (a 40-byte bitmap information header and
// 18 zero bytes) per supported frame size, built once by the library's initialisation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quenda {

constexpr std::size_t kVideoFormatBytes = 58;
constexpr std::size_t kBitmapHeaderBytes = 40;
using VideoFormat = std::array<std::uint8_t, kVideoFormatBytes>;

/// The header fields of a table entry.
struct FrameSize {
  int width;
  int height;
};

class FrameFormatTable {
 public:
  static constexpr int kEntries = 24;

  /// Builds the 24 entries with the screen's resolution in pixels per metre.
  FrameFormatTable(int pixelsPerMetreX, int pixelsPerMetreY);

  /// The entry for a requested size by the table's lookup rules; null when none.
  const VideoFormat* lookup(int width, int height) const;
  /// The size an entry describes.
  static FrameSize sizeOf(const VideoFormat& format);

  static const std::array<FrameSize, kEntries>& sizes();

 private:
  std::array<VideoFormat, kEntries> entries_{};
};

/// The screen's resolution in pixels per metre (from the X display when there is one,
/// else 96 dots per inch).
void screenPixelsPerMetre(int& x, int& y);

}  // namespace quenda
