// Sample classification by start codes (MPEG-4 VOP type, H.264 NAL unit types).
#include "media/bitstream.h"

namespace media {
namespace {

constexpr std::uint8_t kMpeg4VopStart = 0xB6;
constexpr int kMpeg4VopI = 0;
constexpr int kMpeg4VopB = 2;
constexpr int kH264NalIdr = 5;
constexpr int kH264NalSps = 7;

// Calls `f(payload, remaining)` after every 00 00 01 start code; stops when f answers false.
template <typename F>
void forEachStartCode(const std::uint8_t* data, std::size_t size, F f) {
  // The loop needs a byte after each start code, so f always gets n >= 1 and may read p[0].
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (!f(data + i + 3, size - i - 3)) return;
    // Together with the loop's ++i, the search resumes at the payload's first byte.
    i += 2;
  }
}

}  // namespace

SampleKind classifySample(VideoFamily family, const std::uint8_t* data, std::size_t size) {
  SampleKind kind;
  // No bytes means the sample is known to hold no picture, so callers need not fall back to the
  // index.
  if (data == nullptr || size == 0) {
    kind.picture = false;
    kind.known = true;
    return kind;
  }
  switch (family) {
    case VideoFamily::kIntraOnly:
      kind.key = true;
      kind.known = true;
      return kind;
    case VideoFamily::kOther:
      return kind;
    case VideoFamily::kMpeg4: {
      bool sawStart = false;
      bool sawVop = false;
      forEachStartCode(data, size, [&](const std::uint8_t* p, std::size_t n) {
        sawStart = true;
        // Codes before the VOP, or a VOP without its type byte, keep the scan going; the first VOP
        // decides the kind and stops the scan.
        if (p[0] != kMpeg4VopStart || n < 2) return true;
        sawVop = true;
        // The top two bits: 0 is a key picture, 2 a B picture; any other value is a reference that
        // is not a key.
        const int type = p[1] >> 6;
        kind.key = type == kMpeg4VopI;
        kind.bFrame = type == kMpeg4VopB;
        kind.reference = !kind.bFrame;
        return false;
      });
      if (!sawStart) return kind;
      kind.known = true;
      kind.picture = sawVop;
      return kind;
    }
    case VideoFamily::kH264: {
      bool sawStart = false;
      bool sawSlice = false;
      forEachStartCode(data, size, [&](const std::uint8_t* p, std::size_t) {
        sawStart = true;
        // Example: 00 00 01 67 gives type 7, so the sample is a key; a later 00 00 01 41 gives
        // slice type 1 with ref bits 0x40, so it is a reference.
        const int type = p[0] & 0x1F;
        if (type == kH264NalIdr || type == kH264NalSps) kind.key = true;
        if (type >= 1 && type <= kH264NalIdr) {
          // nal_ref_idc of the picture's first slice: zero when no picture refers to it.
          if (!sawSlice) kind.reference = (p[0] & 0x60) != 0;
          sawSlice = true;
        }
        return true;
      });
      if (!sawStart) return kind;
      kind.known = true;
      kind.picture = sawSlice;
      return kind;
    }
  }
  return kind;
}

}  // namespace media
