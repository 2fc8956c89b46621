// Small JPEG pictures of an exported file at chosen times, for the report page: the file is
// decoded as a player would (seek, then the first picture at or after the time), scaled and
// encoded in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvik::exporting {

/// Width of a thumbnail in pixels; the height keeps the picture's shape.
constexpr int kThumbnailWidthPx = 160;

struct Thumbnail {
  std::int64_t shownAt = 0;  // the picture's time, 100 ns units from the file's time zero
  std::string jpeg;          // the JPEG bytes; empty when no picture could be made
  std::string error;         // why not, when `jpeg` is empty
};

/// One thumbnail per entry of `times` (100 ns units from the file's time zero), in that
/// order. Never throws; a time that cannot be decoded gives an entry with `error` set.
std::vector<Thumbnail> makeThumbnails(const std::string& path,
                                      const std::vector<std::int64_t>& times);

/// `pixels` (rows of `width` RGB triplets, `stride` bytes apart) as a baseline JPEG; empty
/// with `error` set when the encoder fails.
std::string encodeJpeg(const std::uint8_t* pixels, int width, int height, int stride,
                       std::string* error);

}  // namespace norvik::exporting
