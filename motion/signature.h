// The signature of a picture: the mean luma of each cell of a 32 x 24 grid over it. Small
// enough to keep one for every picture sampled (768 bytes), coarse enough that sensor noise
// averages out, fine enough that a person-sized object at the far end of a room changes a
// cell.
#pragma once

#include <array>
#include <cstdint>

struct AVFrame;

namespace norvik::motion {

constexpr int kGridColumns = 32;
constexpr int kGridRows = 24;
constexpr int kCells = kGridColumns * kGridRows;

using Signature = std::array<std::uint8_t, kCells>;

/// The signature of a decoded picture (any pixel format FFmpeg decodes to). False when the
/// picture has no size or its format cannot be read.
bool signatureOf(const AVFrame& frame, Signature* out);

}  // namespace norvik::motion
