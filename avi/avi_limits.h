// Limits shared by the AVI writer and reader, and the arithmetic that keeps a file being
// written within the 32-bit RIFF sizes (with a test seam to lower that limit).
#pragma once

#include <cstddef>
#include <cstdint>

namespace avi {

/// Streams a file may have: the chunk ids carry the stream index as two decimal digits.
constexpr std::size_t kMaxStreams = 100;
/// Largest stream format ('strf') accepted; real formats are tens of bytes.
constexpr std::size_t kMaxFormatBytes = 64 * 1024;
/// Largest value of the RIFF size field.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFu;

/// Whether a chunk of `dataSize` bytes appended at file offset `fileEnd`, to a file whose
/// index already holds `entries` entries, leaves room for idx1 (with the chunk's own entry)
/// so that the closed file's RIFF size stays at most `maxRiffSize`.
bool chunkFits(std::uint64_t fileEnd, std::uint64_t entries, std::uint64_t dataSize,
               std::uint64_t maxRiffSize = kMaxRiffSize);

/// The RIFF size limit Writer::writeChunk applies: kMaxRiffSize unless a test lowered it.
std::uint64_t maxRiffSize();
/// Test only: makes every Writer refuse chunks past `limit` (kMaxRiffSize restores it), so
/// the refusal at 4 GiB can be tested without writing 4 GiB.
void setMaxRiffSizeForTesting(std::uint64_t limit);

}  // namespace avi
