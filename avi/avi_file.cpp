// AVI header encoding shared by the writer and the reader, and the RIFF size arithmetic.
#include "avi/avi_file.h"

#include <atomic>
#include <cstdio>

#include "avi/avi_limits.h"
#include "avi/le_bytes.h"

namespace avi {
namespace {

// The limit every Writer checks, kMaxRiffSize unless a test lowers it. It is atomic so a test
// thread may store it while writer threads load it, and relaxed because no other data is ordered
// by it.
std::atomic<std::uint64_t> gMaxRiffSize{kMaxRiffSize};

}  // namespace

// Gives the four characters, low byte first, when each is printable ASCII (0x20 to 0x7E);
// otherwise it gives the whole value as ten characters of hex. The reader's quoted() tells the two
// forms apart by the length of 4.
std::string fourccText(FourCC value) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((value >> (8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", value);
      return hex;
    }
    text += c;
  }
  return text;
}

// Lays out the fourteen 32-bit fields in declaration order, each little-endian at offset 4 * i,
// filling all 56 bytes; decodeMainHeader reads the same offsets back.
std::array<std::uint8_t, 56> encode(const MainHeader& h) {
  std::array<std::uint8_t, 56> out{};
  const std::uint32_t fields[14] = {
      h.microSecPerFrame, h.maxBytesPerSec, h.paddingGranularity,  h.flags,      h.totalFrames,
      h.initialFrames,    h.streams,        h.suggestedBufferSize, h.width,      h.height,
      h.reserved[0],      h.reserved[1],    h.reserved[2],         h.reserved[3]};
  for (int i = 0; i < 14; ++i) store32(&out[4 * i], fields[i]);
  return out;
}

std::array<std::uint8_t, 56> encode(const StreamHeader& h) {
  std::array<std::uint8_t, 56> out{};
  std::uint8_t* p = out.data();
  store32(p + 0, h.type);
  store32(p + 4, h.handler);
  store32(p + 8, h.flags);
  store16(p + 12, h.priority);
  store16(p + 14, h.language);
  store32(p + 16, h.initialFrames);
  store32(p + 20, h.scale);
  store32(p + 24, h.rate);
  store32(p + 28, h.start);
  store32(p + 32, h.length);
  store32(p + 36, h.suggestedBufferSize);
  store32(p + 40, h.quality);
  store32(p + 44, h.sampleSize);
  // The signed frame rect goes through uint16 so its bit pattern is kept; decodeStreamHeader casts
  // it back to int16.
  for (int i = 0; i < 4; ++i) store16(p + 48 + 2 * i, static_cast<std::uint16_t>(h.frame[i]));
  return out;
}

MainHeader decodeMainHeader(const std::uint8_t* bytes) {
  MainHeader h;
  h.microSecPerFrame = load32(bytes + 0);
  h.maxBytesPerSec = load32(bytes + 4);
  h.paddingGranularity = load32(bytes + 8);
  h.flags = load32(bytes + 12);
  h.totalFrames = load32(bytes + 16);
  h.initialFrames = load32(bytes + 20);
  h.streams = load32(bytes + 24);
  h.suggestedBufferSize = load32(bytes + 28);
  h.width = load32(bytes + 32);
  h.height = load32(bytes + 36);
  for (int i = 0; i < 4; ++i) h.reserved[i] = load32(bytes + 40 + 4 * i);
  return h;
}

// Always reads 56 bytes, so the reader passes a zero-filled 56-byte buffer and a 48-byte strh
// decodes with a zero frame rect.
StreamHeader decodeStreamHeader(const std::uint8_t* bytes) {
  StreamHeader h;
  h.type = load32(bytes + 0);
  h.handler = load32(bytes + 4);
  h.flags = load32(bytes + 8);
  h.priority = load16(bytes + 12);
  h.language = load16(bytes + 14);
  h.initialFrames = load32(bytes + 16);
  h.scale = load32(bytes + 20);
  h.rate = load32(bytes + 24);
  h.start = load32(bytes + 28);
  h.length = load32(bytes + 32);
  h.suggestedBufferSize = load32(bytes + 36);
  h.quality = load32(bytes + 40);
  h.sampleSize = load32(bytes + 44);
  for (int i = 0; i < 4; ++i) h.frame[i] = static_cast<std::int16_t>(load16(bytes + 48 + 2 * i));
  return h;
}

bool chunkFits(std::uint64_t fileEnd, std::uint64_t entries, std::uint64_t dataSize,
               std::uint64_t maxRiffSize) {
  // A value past the largest RIFF size can never fit, and refusing it first keeps 16 * (entries +
  // 1) far from wrapping.
  if (dataSize > kMaxRiffSize || entries > kMaxRiffSize) return false;
  // Covers the chunk's head, its data and the pad byte of an odd size: fileEnd 1000 with dataSize
  // 101 gives chunkEnd 1110.
  const std::uint64_t chunkEnd = fileEnd + 8 + dataSize + (dataSize & 1);
  // The closed file ends with idx1: its 8-byte head and one 16-byte entry per chunk.
  const std::uint64_t closedEnd = chunkEnd + 8 + 16 * (entries + 1);
  // The RIFF size counts the bytes after its own 8-byte head. Continuing the example with entries
  // 2, closedEnd is 1110 + 8 + 48 = 1166, so the RIFF size is 1158.
  return closedEnd - 8 <= maxRiffSize;
}

std::uint64_t maxRiffSize() {
  return gMaxRiffSize.load(std::memory_order_relaxed);
}

void setMaxRiffSizeForTesting(std::uint64_t limit) {
  gMaxRiffSize.store(limit, std::memory_order_relaxed);
}

}  // namespace avi
