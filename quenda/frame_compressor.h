// Compression of raw 24-bit frames for the "C" source type, by a libavcodec encoder chosen
// by the stream's fourcc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quenda {

class FrameCompressor {
 public:
  struct Packet {
    std::vector<std::uint8_t> data;
    bool keyFrame = false;
  };

  /// An encoder for `fourcc` (first character in the low byte): "MJPG" motion JPEG,
  /// "H264" H.264, "MPG4" and its MPEG-4 relatives ("FMP4", "DIVX", "DX50", "XVID", "MP4V",
  /// "M4S2", "MP4S"); nothing for any other fourcc or when the encoder cannot be opened.
  /// Frames are width x height, `framesPerSecond` a second.
  static std::unique_ptr<FrameCompressor> create(std::uint32_t fourcc, int width, int height,
                                                 int framesPerSecond);
  virtual ~FrameCompressor() = default;

  /// The video format stored in the file: a 40-byte bitmap information header naming the
  /// encoder's own format followed by 18 zero bytes (58 bytes).
  virtual std::vector<std::uint8_t> format() const = 0;
  /// The fourcc of the stored format (the stream header's handler).
  virtual std::uint32_t storedFourcc() const = 0;

  /// Compresses one bottom-up 24-bit BGR frame (rows padded to 4 bytes); `keyFrame` asks for
  /// an intra frame. Every input frame gives exactly one packet (no reordering delay);
  /// nothing on an encoder error.
  virtual std::optional<Packet> encode(const std::uint8_t* frame, bool keyFrame) = 0;
};

}  // namespace quenda
