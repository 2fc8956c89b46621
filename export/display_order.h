// The frame numbers of a recording's samples: each picture takes, in display order, the next
// sample position that holds a picture, as the viewer numbers the pictures its decoder gives.
// Found without decoding: from the picture order counts the H.264 parser reads in the slice
// headers, from the VOP types of MPEG-4 Part 2, and as stored for intra-only video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/frame_order.h"

namespace media {
class SampleIndex;
}

namespace norvik::exporting {

/// Marks a sample that holds no picture (parameter sets alone).
constexpr std::int64_t kNoPicture = media::kNoPicture;

struct FrameOrder {
  /// The frame number of every sample, in file order (kNoPicture where it shows none).
  std::vector<std::int64_t> number;
  /// True for a picture no other picture refers to (an MPEG-4 B picture): one outside the
  /// exported range can be left out.
  std::vector<bool> disposable;
};

/// The frame order of `index`. Empty, with `error` set, when a sample cannot be read.
FrameOrder frameOrder(const media::SampleIndex& index, std::string* error);

}  // namespace norvik::exporting
