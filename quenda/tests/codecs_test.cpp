// The writer's compression: GSM 6.10 blocks checked against two independent decoders, and
// compressed frames decoded again by the decoder their stored fourcc names.
#include <gsm.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/av_ptr.h"
#include "quenda/frame_compressor.h"
#include "quenda/gsm_encoder.h"

namespace {

using quenda::FrameCompressor;
using quenda::GsmEncoder;

// Output sizes and decoder packets are counted in these blocks.
constexpr std::size_t kBlock = GsmEncoder::kBlockBytes;
// The PCM bytes one block consumes: two bytes for each 16-bit sample.
constexpr std::size_t kBlockPcmBytes = GsmEncoder::kSamplesPerBlock * 2;

// Lets a unique_ptr own a libgsm state and release it with gsm_destroy.
struct GsmDeleter {
  void operator()(gsm g) const { gsm_destroy(g); }
};
using CodecContextPtr = platform::av::CodecPtr;
using platform::av::FramePtr;
using platform::av::PacketPtr;
using GsmPtr = std::unique_ptr<gsm_state, GsmDeleter>;

// Serialises samples little-endian, low byte first, as the encoder takes PCM. For example, -2 is
// 0xFFFE and becomes the bytes FE, FF.
std::vector<std::uint8_t> toBytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// A 1 kHz tone at 8 kHz with a slow swell, so no two blocks are alike.
std::vector<std::int16_t> tone(std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // t is in seconds at 8000 samples a second, so the 1 kHz sine takes 8 samples per cycle.
    const double t = static_cast<double>(i) / 8000.0;
    // The amplitude swells between 3000 and 9000 at 3 Hz. At i = 2 the 1 kHz sine is at its peak
    // and level is about 6014, so the sample is about 6014.
    const double level = 6000.0 + 3000.0 * std::sin(2 * std::numbers::pi * 3.0 * t);
    out[i] =
        static_cast<std::int16_t>(std::lround(level * std::sin(2 * std::numbers::pi * 1000.0 * t)));
  }
  return out;
}

std::vector<std::uint8_t> encodeGsm(const std::vector<std::uint8_t>& pcm, std::size_t pieceBytes) {
  // A fresh encoder for each call, so no state carries over between calls. The check is EXPECT
  // rather than ASSERT because this function returns a value.
  GsmEncoder encoder;
  EXPECT_TRUE(encoder.valid());
  return encoder.convertPacket(pcm.data(), pcm.size(), pieceBytes);
}

// The tone comes back near 30 dB; blocks with their halves in the wrong order give below 0.
constexpr double kMinSnrDb = 10.0;

// The best signal-to-noise ratio in dB over small shifts, leaving out the first block while
// the decoder settles.
double alignedSnrDb(const std::vector<std::int16_t>& input,
                    const std::vector<std::int16_t>& decoded) {
  // Shifts from -40 to +40 samples are tried, and the best alignment wins.
  constexpr int kMaxShift = 40;
  const std::size_t count = std::min(input.size(), decoded.size());
  double best = -1e9;
  for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
    double signal = 0;
    double noise = 0;
    // Starting one block in skips the settling block. The upper bound keeps i + shift inside
    // `decoded` for positive shifts. Negative shifts stay at or above zero as long as a block
    // holds at least 40 samples.
    for (std::size_t i = GsmEncoder::kSamplesPerBlock; i + kMaxShift < count; ++i) {
      const double x = input[i];
      const double y = decoded[static_cast<std::size_t>(static_cast<long>(i) + shift)];
      signal += x * x;
      noise += (x - y) * (x - y);
    }
    // Noise is floored at 1 so an exact match gives a finite ratio instead of dividing by zero. A
    // signal 1000 times the noise gives 30 dB.
    best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
  }
  return best;
}

TEST(GsmEncoderTest, BlockCountsFollowPieces) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t pieceBytes;
    std::size_t blocks;
  };
  // Each case names its rule. For example, 2562 bytes in pieces of 1281 are cut to whole samples,
  // so each piece gives two blocks and the packet gives four.
  const Case cases[] = {
      {"500 samples: one block, the rest dropped", 1000, 16000, 1},
      {"one second at 8 kHz", 16000, 16000, 25},
      {"two pieces each drop their rest", 2000, 1000, 2},
      {"a piece limit above the packet", 16000, 1000000, 25},
      {"a trailing odd byte is not a sample", 641, 16000, 1},
      {"one sample short of a block", 638, 16000, 0},
      {"an odd piece limit is whole samples", 2562, 1281, 4},
      {"empty packet", 0, 16000, 0},
      {"pieces smaller than a block", 16000, 600, 0},
      {"no piece size", 16000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Half the byte count plus one sample guarantees that c.bytes bytes exist, even for an odd
    // count like 641. The packet is then cut to exactly c.bytes.
    const std::vector<std::uint8_t> pcm = toBytes(tone(c.bytes / 2 + 1));
    const std::vector<std::uint8_t> out =
        encodeGsm(std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + static_cast<long>(c.bytes)),
                  c.pieceBytes);
    EXPECT_EQ(out.size(), c.blocks * kBlock);
  }
}

// Pieces that hold whole blocks must give the same bytes as one long piece: a piece that
// began inside a sample, or an encoder state that restarted between packets, would not.
TEST(GsmEncoderTest, PiecesAndPacketsContinueOneStream) {
  const std::vector<std::uint8_t> pcm = toBytes(tone(8 * GsmEncoder::kSamplesPerBlock));
  const std::vector<std::uint8_t> whole = encodeGsm(pcm, 1000000);
  ASSERT_EQ(whole.size(), 8 * kBlock);

  // A piece limit of two blocks plus one byte: if the next piece began at that stray byte, every
  // later sample would be misaligned and the bytes would differ from `whole`.
  EXPECT_EQ(encodeGsm(pcm, 2 * kBlockPcmBytes + 1), whole);

  GsmEncoder encoder;
  const std::size_t half = 3 * kBlockPcmBytes;
  // The same encoder converts two packets in turn, so its state must carry from the first to the
  // second to match the single-pass result.
  std::vector<std::uint8_t> split = encoder.convertPacket(pcm.data(), half, 16000);
  const std::vector<std::uint8_t> rest =
      encoder.convertPacket(pcm.data() + half, pcm.size() - half, 16000);
  split.insert(split.end(), rest.begin(), rest.end());
  EXPECT_EQ(split, whole);
}

TEST(GsmEncoderTest, NullPacketGivesNothing) {
  GsmEncoder encoder;
  // A null pointer with a non-zero length must give no blocks.
  EXPECT_TRUE(encoder.convertPacket(nullptr, 16000, 16000).empty());
}

TEST(GsmEncoderTest, LibgsmDecodesTheTone) {
  // One second at 8 kHz, which the piece-size cases show makes 25 blocks.
  const std::vector<std::int16_t> input = tone(8000);
  const std::vector<std::uint8_t> encoded = encodeGsm(toBytes(input), 16000);
  ASSERT_EQ(encoded.size(), 25 * kBlock);

  GsmPtr decoder(gsm_create());
  ASSERT_TRUE(decoder);
  int one = 1;
  // Switches libgsm to the packed two-frame block layout; a negative answer means the option was
  // refused.
  ASSERT_GE(gsm_option(decoder.get(), GSM_OPT_WAV49, &one), 0);
  // A copy, because gsm_decode takes a non-const byte pointer.
  std::vector<std::uint8_t> bytes = encoded;
  std::vector<std::int16_t> decoded(input.size());
  // A WAV49 block holds two 260-bit frames; libgsm reads the first through 33 bytes (sharing
  // the middle byte) and the second from the following 32.
  for (std::size_t block = 0; block < bytes.size() / kBlock; ++block) {
    gsm_byte* in = bytes.data() + block * kBlock;
    gsm_signal* out = decoded.data() + block * GsmEncoder::kSamplesPerBlock;
    ASSERT_EQ(gsm_decode(decoder.get(), in, out), 0);
    // The second frame's 160 samples follow the first's in the output.
    ASSERT_EQ(gsm_decode(decoder.get(), in + 33, out + 160), 0);
  }
  EXPECT_GT(alignedSnrDb(input, decoded), kMinSnrDb);
}

TEST(GsmEncoderTest, FfmpegGsmMsDecodesEveryBlock) {
  // Keeps libavcodec's log quiet except for errors.
  av_log_set_level(AV_LOG_ERROR);
  const std::vector<std::int16_t> input = tone(8000);
  const std::vector<std::uint8_t> encoded = encodeGsm(toBytes(input), 16000);
  ASSERT_EQ(encoded.size(), 25 * kBlock);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_GSM_MS);
  ASSERT_NE(codec, nullptr);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  ASSERT_TRUE(context);
  context->sample_rate = 8000;
  context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  // block_align tells the GSM_MS decoder the size of one block. AV_EF_EXPLODE turns damaged input
  // into an error instead of concealing it.
  context->block_align = static_cast<int>(kBlock);
  context->err_recognition = AV_EF_EXPLODE;
  ASSERT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  std::vector<std::int16_t> decoded;
  // One packet per block. Each must release exactly one frame of kSamplesPerBlock signed 16-bit
  // samples, or a block was misread.
  for (std::size_t at = 0; at < encoded.size(); at += kBlock) {
    ASSERT_EQ(av_new_packet(packet.get(), static_cast<int>(kBlock)), 0);
    std::copy(encoded.begin() + static_cast<long>(at),
              encoded.begin() + static_cast<long>(at + kBlock), packet->data);
    ASSERT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
    av_packet_unref(packet.get());
    ASSERT_EQ(avcodec_receive_frame(context.get(), frame.get()), 0);
    ASSERT_EQ(frame->nb_samples, static_cast<int>(GsmEncoder::kSamplesPerBlock));
    ASSERT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    const auto* samples = reinterpret_cast<const std::int16_t*>(frame->data[0]);
    decoded.insert(decoded.end(), samples, samples + frame->nb_samples);
    av_frame_unref(frame.get());
  }
  EXPECT_GT(alignedSnrDb(input, decoded), kMinSnrDb);
}

// ---- Frame compression ----

constexpr std::uint32_t fourccOf(const char* text) {
  // Packs the first character into the low byte, so "MJPG" puts 'M' in bits 0 to 7, matching how
  // the four bytes lie in the file.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// Little-endian read. The top byte is cast first so that a byte of 0x80 or more shifted by 24 does
// not overflow int.
std::uint32_t readU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

constexpr int kFramesPerSecond = 25;
constexpr int kFrames = 10;
constexpr std::uint8_t kPaddingByte = 0xAB;

// One synthetic picture, top-down BGR without padding: smooth gradients that drift with `t`
// and a bright square that moves, so the picture differs upside down and frame to frame.
std::vector<std::uint8_t> picture(int width, int height, int t) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width * height * 3));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &out[static_cast<std::size_t>((y * width + x) * 3)];
      // A 32x32 square moves 6 pixels right and 4 down per frame. At t = 9 it spans x 62 to 93 and
      // y 44 to 75, inside even the 174x142 size.
      const bool inSquare = x >= 8 + 6 * t && x < 40 + 6 * t && y >= 8 + 4 * t && y < 40 + 4 * t;
      if (inSquare) {
        p[0] = 40, p[1] = 220, p[2] = 230;
        continue;
      }
      // Channels are blue, green, red. The red ramp runs top to bottom, so a picture read upside
      // down differs everywhere.
      p[0] = static_cast<std::uint8_t>(128 + 90 * std::sin((x + 4.0 * t) / 14.0));
      p[1] = static_cast<std::uint8_t>(128 + 90 * std::cos((y + 2.0 * t) / 18.0));
      p[2] = static_cast<std::uint8_t>(20 + 200 * y / height);
    }
  }
  return out;
}

// The picture as the writer receives it: bottom-up rows padded to 4 bytes.
std::vector<std::uint8_t> bottomUp(const std::vector<std::uint8_t>& topDown, int width,
                                   int height) {
  const std::size_t row = static_cast<std::size_t>(width * 3);
  // Rows are rounded up to a multiple of 4 bytes: 174 pixels make 522 bytes, stored in 524.
  const std::size_t stride = (row + 3) & ~std::size_t{3};
  // Padding is filled with 0xAB, so a compressor that reads padding as pixels shows up in the
  // error.
  std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(height), kPaddingByte);
  for (int y = 0; y < height; ++y) {
    // Top-down row y lands in stored row height - 1 - y, making the first stored row the picture's
    // bottom.
    std::copy_n(&topDown[static_cast<std::size_t>(y) * row], row,
                &out[static_cast<std::size_t>(height - 1 - y) * stride]);
  }
  return out;
}

// Mean absolute difference per channel between a decoded frame and a top-down BGR picture.
double meanAbsoluteError(const AVFrame* frame, const std::vector<std::uint8_t>& expected) {
  // Converts whatever pixel format the decoder produced to BGR24 at the same size, so it can be
  // compared byte for byte.
  SwsContext* sws = sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
      frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // A huge error makes the caller's check fail rather than compare nothing.
  if (sws == nullptr) return 1e9;
  std::vector<std::uint8_t> bgr(expected.size());
  std::uint8_t* dst[1] = {bgr.data()};
  // No row padding, matching the layout of `expected`.
  const int dstStride[1] = {frame->width * 3};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  sws_freeContext(sws);
  double sum = 0;
  // The bytes are promoted to int before subtracting, so std::abs sees the true signed difference.
  for (std::size_t i = 0; i < bgr.size(); ++i) sum += std::abs(bgr[i] - expected[i]);
  return sum / static_cast<double>(bgr.size());
}

struct CompressorCase {
  const char* requested;
  const char* stored;
  AVCodecID decoder;
  bool onlyKeyFrames;
};

// Lets googletest name the case by its requested fourcc in failure messages.
void PrintTo(const CompressorCase& c, std::ostream* os) {
  *os << c.requested;
}

// The requested fourcc and the one stored can differ (MPG4 is stored as FMP4). MJPG packets are
// all key frames.
const CompressorCase kCompressorCases[] = {
    {"MJPG", "MJPG", AV_CODEC_ID_MJPEG, true},
    {"H264", "H264", AV_CODEC_ID_H264, false},
    {"MPG4", "FMP4", AV_CODEC_ID_MPEG4, false},
    {"XVID", "XVID", AV_CODEC_ID_MPEG4, false},
};

struct Size {
  int width;
  int height;
};

// Prints the size as width x height in failure messages.
void PrintTo(const Size& s, std::ostream* os) {
  *os << s.width << "x" << s.height;
}

// Mean absolute error per channel and pixel for a faithful picture: these encoders stay near
// 3 on the test picture, while full and video range mixed up gives about 8, and a picture read
// upside down or with the wrong row padding gives far more.
constexpr double kMaxMeanError = 5.0;

// Decodes packets with a fresh decoder chosen, as a player would, from the stored fourcc
// through the AVI tag table, with no extra data: each key frame has to carry its headers.
class Decoder {
 public:
  Decoder(std::uint32_t fourcc, int width, int height) {
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    // Maps the fourcc through libavformat's AVI video tag table, as a player reading the file
    // would. An unknown tag leaves no decoder, so ok() is false but id() still answers.
    id_ = av_codec_get_id(tags, fourcc);
    const AVCodec* codec = avcodec_find_decoder(id_);
    if (codec == nullptr) return;
    context_.reset(avcodec_alloc_context3(codec));
    context_->codec_tag = fourcc;
    context_->width = width;
    context_->height = height;
    // A single decoding thread. The strict error flags make damaged or concealed data fail rather
    // than pass quietly.
    context_->thread_count = 1;
    context_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    // If the decoder cannot open, the context is dropped and ok() turns false.
    if (avcodec_open2(context_.get(), codec, nullptr) != 0) context_.reset();
  }
  AVCodecID id() const { return id_; }
  bool ok() const { return context_ != nullptr; }

  // Feeds one packet (or the end, for an empty one) and collects the frames it releases;
  // false on any decoding error.
  bool feed(const std::vector<std::uint8_t>& data, std::vector<FramePtr>& frames) {
    PacketPtr packet(av_packet_alloc());
    if (!data.empty()) {
      if (av_new_packet(packet.get(), static_cast<int>(data.size())) != 0) return false;
      std::copy(data.begin(), data.end(), packet->data);
    }
    // An empty packet sends null, which puts the decoder into draining so it releases the frames
    // it held back.
    if (avcodec_send_packet(context_.get(), data.empty() ? nullptr : packet.get()) != 0)
      return false;
    for (;;) {
      FramePtr frame(av_frame_alloc());
      const int result = avcodec_receive_frame(context_.get(), frame.get());
      // EAGAIN means more input is needed and EOF means draining is done; either way the frames
      // gathered so far stand.
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      // decode_error_flags catches a frame that decoded with hidden damage.
      if (result != 0 || frame->decode_error_flags != 0) return false;
      frames.push_back(std::move(frame));
    }
  }

 private:
  AVCodecID id_ = AV_CODEC_ID_NONE;
  CodecContextPtr context_;
};

class FrameCompressorTest : public ::testing::TestWithParam<std::tuple<CompressorCase, Size>> {
 protected:
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

TEST_P(FrameCompressorTest, EveryFrameDecodesFromItsStoredFourcc) {
  const auto& [c, size] = GetParam();
  const auto compressor =
      FrameCompressor::create(fourccOf(c.requested), size.width, size.height, kFramesPerSecond);
  ASSERT_NE(compressor, nullptr);
  const std::uint32_t stored = fourccOf(c.stored);
  EXPECT_EQ(compressor->storedFourcc(), stored);

  // The stream format is expected to be laid out as a BITMAPINFOHEADER. It has size 40, width,
  // height, planes 1 and 24 bits packed into one word, the stored fourcc, and image size width x
  // height x 3. The remaining bytes up to 58 are zero.
  const std::vector<std::uint8_t> format = compressor->format();
  ASSERT_EQ(format.size(), 58u);
  EXPECT_EQ(readU32(format, 0), 40u);
  EXPECT_EQ(readU32(format, 4), static_cast<std::uint32_t>(size.width));
  EXPECT_EQ(readU32(format, 8), static_cast<std::uint32_t>(size.height));
  EXPECT_EQ(readU32(format, 12), 1u | 24u << 16);
  EXPECT_EQ(readU32(format, 16), stored);
  EXPECT_EQ(readU32(format, 20), static_cast<std::uint32_t>(size.width * size.height * 3));
  EXPECT_EQ(std::vector<std::uint8_t>(format.begin() + 24, format.end()),
            std::vector<std::uint8_t>(58 - 24, 0));

  std::vector<std::vector<std::uint8_t>> pictures;
  std::vector<std::vector<std::uint8_t>> packets;
  for (int t = 0; t < kFrames; ++t) {
    SCOPED_TRACE("frame " + std::to_string(t));
    pictures.push_back(picture(size.width, size.height, t));
    // Key frames are asked for at frames 0 and 5 only. Any other key frame must come from a codec
    // that makes nothing else.
    const bool askKey = t == 0 || t == 5;
    const std::optional<FrameCompressor::Packet> packet =
        compressor->encode(bottomUp(pictures.back(), size.width, size.height).data(), askKey);
    ASSERT_TRUE(packet.has_value());
    ASSERT_FALSE(packet->data.empty());
    EXPECT_EQ(packet->keyFrame, askKey || c.onlyKeyFrames);
    packets.push_back(packet->data);
  }

  // From the first frame, and again from the second key frame alone.
  for (int start : {0, 5}) {
    SCOPED_TRACE("decoding from frame " + std::to_string(start));
    Decoder decoder(stored, size.width, size.height);
    EXPECT_EQ(decoder.id(), c.decoder);
    ASSERT_TRUE(decoder.ok());
    std::vector<FramePtr> frames;
    for (int t = start; t < kFrames; ++t)
      ASSERT_TRUE(decoder.feed(packets[static_cast<std::size_t>(t)], frames));
    // Draining releases frames held back for reordering, so the count can match the packets fed.
    ASSERT_TRUE(decoder.feed({}, frames));
    // Ten frames when decoding from 0, five when decoding from 5.
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames - start));
    for (int t = start; t < kFrames; ++t) {
      SCOPED_TRACE("frame " + std::to_string(t));
      const AVFrame* frame = frames[static_cast<std::size_t>(t - start)].get();
      ASSERT_EQ(frame->width, size.width);
      ASSERT_EQ(frame->height, size.height);
      EXPECT_LT(meanAbsoluteError(frame, pictures[static_cast<std::size_t>(t)]), kMaxMeanError);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameCompressorTest,
                         ::testing::Combine(::testing::ValuesIn(kCompressorCases),
                                            // 174 pixels make rows of 522 bytes, padded to 524.
                                            ::testing::Values(Size{176, 144}, Size{352, 288},
                                                              Size{174, 142})),
                         [](const auto& info) {
                           // Builds test names such as "MPG4_174x142".
                           const CompressorCase& c = std::get<0>(info.param);
                           const Size& size = std::get<1>(info.param);
                           return std::string(c.requested) + "_" + std::to_string(size.width) +
                                  "x" + std::to_string(size.height);
                         });

TEST(FrameCompressorCreateTest, RefusesWhatItCannotEncode) {
  struct Case {
    const char* fourcc;
    int width;
    int height;
    int framesPerSecond;
  };
  // An unknown fourcc, a zero width, a negative height and a zero frame rate must each make create
  // answer null.
  const Case cases[] = {
      {"ABCD", 176, 144, 25},
      {"MJPG", 0, 144, 25},
      {"MJPG", 176, -144, 25},
      {"MJPG", 176, 144, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    EXPECT_EQ(FrameCompressor::create(fourccOf(c.fourcc), c.width, c.height, c.framesPerSecond),
              nullptr);
  }
}

}  // namespace
