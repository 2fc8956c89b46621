// GSM 6.10 audio in the WAV49 layout through libgsm: two 160-sample frames packed into one
// 65-byte block.
#include "quenda/gsm_encoder.h"

#include <gsm.h>

#include <array>

namespace quenda {
namespace {

constexpr std::size_t kSamplesPerFrame = 160;
// In WAV49 mode a block holds two frames of 260 bits each. libgsm encodes the first into 32
// bytes and a 33rd holding only its last half byte; the second frame's 33 bytes start on that
// 33rd byte and rewrite it with both halves.
constexpr std::size_t kFirstFrameBytes = 32;
constexpr std::size_t kBytesPerSample = 2;

gsm toGsm(void* state) {
  return static_cast<gsm>(state);
}

}  // namespace

GsmEncoder::GsmEncoder() {
  gsm state = gsm_create();
  if (state == nullptr) return;
  int one = 1;
  // A libgsm built without WAV49 support answers -1 and would write plain 33-byte frames.
  if (gsm_option(state, GSM_OPT_WAV49, &one) < 0) {
    gsm_destroy(state);
    return;
  }
  state_ = state;
}

GsmEncoder::~GsmEncoder() {
  if (state_ != nullptr) gsm_destroy(toGsm(state_));
}

std::vector<std::uint8_t> GsmEncoder::convertPacket(const std::uint8_t* pcm, std::size_t bytes,
                                                    std::size_t pieceBytes) {
  std::vector<std::uint8_t> out;
  // A piece boundary inside a sample would shift every later sample by one byte.
  const std::size_t piece = pieceBytes - pieceBytes % kBytesPerSample;
  if (state_ == nullptr || pcm == nullptr || piece == 0) return out;

  constexpr std::size_t kBlockPcmBytes = kSamplesPerBlock * kBytesPerSample;
  out.reserve(bytes / kBlockPcmBytes * kBlockBytes);
  std::array<gsm_signal, kSamplesPerBlock> samples{};
  for (std::size_t pieceStart = 0; pieceStart < bytes; pieceStart += piece) {
    const std::size_t pieceEnd = bytes - pieceStart < piece ? bytes : pieceStart + piece;
    for (std::size_t at = pieceStart; pieceEnd - at >= kBlockPcmBytes; at += kBlockPcmBytes) {
      for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::uint8_t* p = pcm + at + i * kBytesPerSample;
        samples[i] = static_cast<gsm_signal>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
      }
      const std::size_t blockAt = out.size();
      out.resize(blockAt + kBlockBytes);
      // The encoder alternates between the two halves of a block on its own, so the calls
      // always come in pairs on the one state that lives as long as the file.
      gsm_encode(toGsm(state_), samples.data(), out.data() + blockAt);
      gsm_encode(toGsm(state_), samples.data() + kSamplesPerFrame,
                 out.data() + blockAt + kFirstFrameBytes);
    }
  }
  return out;
}

}  // namespace quenda
