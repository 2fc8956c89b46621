// Just enough of the MPEG-4 Part 2 and H.264 bitstreams to tell, from a sample's bytes,
// whether it holds a picture, starts a group of pictures, or is a leading B picture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

/// The video families whose samples need a look inside; kOther trusts the index.
enum class VideoFamily { kIntraOnly, kMpeg4, kH264, kOther };

/// What one video sample holds.
struct SampleKind {
  bool picture = true;  // decodes to a picture (false: parameter sets or headers only)
  bool key = false;     // decoding may start here
  bool bFrame = false;  // an MPEG-4 B picture
  bool reference = true;  // later pictures may refer to it (false: a B picture nothing uses)
  bool known = false;   // the bytes told (false: no start code found; use the index flags)
};

/// Classifies a sample from its first `size` bytes (possibly only its beginning).
SampleKind classifySample(VideoFamily family, const std::uint8_t* data, std::size_t size);

}  // namespace media
