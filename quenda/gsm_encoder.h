// GSM 6.10 audio in the WAV49 layout (320 samples -> one 65-byte block) from 16-bit mono
// PCM, as the recording files store it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenda {

/// One encoder state per recording file.
class GsmEncoder {
 public:
  static constexpr std::size_t kSamplesPerBlock = 320;
  static constexpr std::size_t kBlockBytes = 65;

  GsmEncoder();
  ~GsmEncoder();
  GsmEncoder(const GsmEncoder&) = delete;
  GsmEncoder& operator=(const GsmEncoder&) = delete;

  /// False when the codec state could not be created.
  bool valid() const { return state_ != nullptr; }

  /// Converts one packet of 16-bit little-endian mono PCM: the packet is cut into pieces
  /// of at most `pieceBytes` (one second of audio), and of each piece only the whole
  /// 320-sample blocks are converted; the rest of a piece is dropped. Answers the
  /// converted bytes, a multiple of 65.
  std::vector<std::uint8_t> convertPacket(const std::uint8_t* pcm, std::size_t bytes,
                                          std::size_t pieceBytes);

 private:
  void* state_ = nullptr;  // gsm
};

}  // namespace quenda
