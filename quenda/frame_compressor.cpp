// Compression of raw bottom-up BGR frames with libavcodec: the fourcc picks the encoder,
// libswscale turns the frame into the encoder's planar YUV.
#include "quenda/frame_compressor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include "platform/av_ptr.h"

namespace quenda {
namespace {

constexpr std::uint32_t fourccOf(std::string_view text) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

constexpr std::size_t kBitmapInfoHeaderBytes = 40;
constexpr std::size_t kFormatPaddingBytes = 18;
constexpr int kBitsPerPixel = 24;

// Fixed quantiser scales (2 = best, 31 = worst) for the codecs that take one: a steady picture
// quality whatever the scene, as a recorder wants, at a modest size.
constexpr int kMjpegQuantiser = 4;
constexpr int kMpeg4Quantiser = 4;
// x264 constant rate factor (lower = better); 23 is its own default.
constexpr const char* kX264Crf = "23";
// Up to 130 recorders may compress at once: the fastest presets that still compress well.
constexpr const char* kX264Preset = "veryfast";
// The encoder inserts a key frame of its own at least this often, so a file stays seekable
// even when the caller never asks for one after the first frame.
constexpr int kKeyFrameIntervalSeconds = 2;

enum class Family { kMjpeg, kH264, kMpeg4 };

struct Choice {
  Family family;
  std::uint32_t stored;
};

// "MPG4" is the tag of Microsoft's first MPEG-4 variant, and decoders read it as that codec,
// which is not the ISO MPEG-4 video that libavcodec's mpeg4 encoder writes. Such streams are
// therefore stored as "FMP4", a tag every decoder reads as ISO MPEG-4 video. The other tags
// name ISO MPEG-4 video already and are kept as the caller asked.
std::optional<Choice> choose(std::uint32_t fourcc) {
  if (fourcc == fourccOf("MJPG")) return Choice{Family::kMjpeg, fourcc};
  if (fourcc == fourccOf("H264")) return Choice{Family::kH264, fourcc};
  if (fourcc == fourccOf("MPG4")) return Choice{Family::kMpeg4, fourccOf("FMP4")};
  constexpr std::array<std::string_view, 7> kMpeg4Tags = {"FMP4", "DIVX", "DX50", "XVID",
                                                          "MP4V", "M4S2", "MP4S"};
  for (std::string_view tag : kMpeg4Tags) {
    if (fourcc == fourccOf(tag)) return Choice{Family::kMpeg4, fourcc};
  }
  return std::nullopt;
}

using CodecContextPtr = platform::av::CodecPtr;
using platform::av::FramePtr;
using platform::av::PacketPtr;
using platform::av::SwsPtr;

bool supportsPixelFormat(const AVCodec* codec, AVPixelFormat format) {
  if (codec->pix_fmts == nullptr) return true;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

// Settings common to every encoder: one packet out for every frame in, and one thread, since
// many recorders compress side by side.
CodecContextPtr newContext(const AVCodec* codec, int width, int height, int framesPerSecond,
                           AVPixelFormat format) {
  CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return nullptr;
  c->width = width;
  c->height = height;
  c->pix_fmt = format;
  c->time_base = AVRational{1, framesPerSecond};
  c->framerate = AVRational{framesPerSecond, 1};
  c->gop_size = static_cast<int>(
      std::min<std::int64_t>(std::int64_t{framesPerSecond} * kKeyFrameIntervalSeconds, INT_MAX));
  c->max_b_frames = 0;
  c->thread_count = 1;
  return c;
}

void useQuantiser(AVCodecContext* c, int quantiser) {
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = quantiser * FF_QP2LAMBDA;
}

CodecContextPtr openMjpeg(int width, int height, int framesPerSecond) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return nullptr;
  CodecContextPtr c = newContext(codec, width, height, framesPerSecond, AV_PIX_FMT_YUVJ420P);
  if (!c) return nullptr;
  c->color_range = AVCOL_RANGE_JPEG;
  useQuantiser(c.get(), kMjpegQuantiser);
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

CodecContextPtr openMpeg4(int width, int height, int framesPerSecond) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return nullptr;
  CodecContextPtr c = newContext(codec, width, height, framesPerSecond, AV_PIX_FMT_YUV420P);
  if (!c) return nullptr;
  // No global header: the VOL header then travels in every key frame, so the stream needs
  // no extra data in the stored format.
  useQuantiser(c.get(), kMpeg4Quantiser);
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

CodecContextPtr openX264(const AVCodec* codec, int width, int height, int framesPerSecond) {
  CodecContextPtr c = newContext(codec, width, height, framesPerSecond, AV_PIX_FMT_YUV420P);
  if (!c) return nullptr;
  c->bit_rate = 0;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", kX264Preset, 0);
  // Zero latency: no look-ahead and no B frames, so each frame comes straight back out.
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "crf", kX264Crf, 0);
  // A requested key frame must be an IDR frame, where a decoder may start.
  av_dict_set(&options, "forced-idr", "1", 0);
  // x264 would print its own statistics at every open and close, into the host's stderr.
  av_dict_set(&options, "x264-params", "log=-1", 0);
  // Without a global header x264 repeats SPS and PPS before every IDR frame, in Annex-B
  // form, so each key frame decodes on its own.
  const int result = avcodec_open2(c.get(), codec, &options);
  av_dict_free(&options);
  if (result < 0) return nullptr;
  return c;
}

// Any other H.264 encoder (hardware ones among them) gets the common settings only; those
// that cannot run here fail to open and the next one is tried.
CodecContextPtr openOtherH264(int width, int height, int framesPerSecond) {
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (codec->id != AV_CODEC_ID_H264 || !av_codec_is_encoder(codec)) continue;
    if (std::string_view(codec->name) == "libx264") continue;
    if (!supportsPixelFormat(codec, AV_PIX_FMT_YUV420P)) continue;
    CodecContextPtr c = newContext(codec, width, height, framesPerSecond, AV_PIX_FMT_YUV420P);
    if (c && avcodec_open2(c.get(), codec, nullptr) >= 0) return c;
  }
  return nullptr;
}

CodecContextPtr openH264(int width, int height, int framesPerSecond) {
  if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) {
    if (CodecContextPtr c = openX264(x264, width, height, framesPerSecond)) return c;
  }
  return openOtherH264(width, height, framesPerSecond);
}

// BGR to planar YUV 4:2:0. The full-range JPEG format shares the layout of the plain one; the
// range is set before the context is initialised, as swscale's fast unscaled converters only
// read it then, and naming it avoids swscale's warning about the deprecated JPEG formats.
SwsPtr newScaler(int width, int height, bool fullRange) {
  SwsPtr scaler(sws_alloc_context());
  if (!scaler) return nullptr;
  SwsContext* s = scaler.get();
  const bool set =
      av_opt_set_int(s, "srcw", width, 0) >= 0 && av_opt_set_int(s, "srch", height, 0) >= 0 &&
      av_opt_set_int(s, "dstw", width, 0) >= 0 && av_opt_set_int(s, "dsth", height, 0) >= 0 &&
      av_opt_set_pixel_fmt(s, "src_format", AV_PIX_FMT_BGR24, 0) >= 0 &&
      av_opt_set_pixel_fmt(s, "dst_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
      av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0) >= 0 &&
      av_opt_set_int(s, "src_range", 1, 0) >= 0 &&
      av_opt_set_int(s, "dst_range", fullRange ? 1 : 0, 0) >= 0;
  if (!set || sws_init_context(s, nullptr, nullptr) < 0) return nullptr;
  return scaler;
}

void putU16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* at, std::uint32_t value) {
  putU16(at, value & 0xffff);
  putU16(at + 2, value >> 16);
}

class AvFrameCompressor : public FrameCompressor {
 public:
  AvFrameCompressor(std::uint32_t stored, CodecContextPtr context, FramePtr picture,
                    PacketPtr packet, SwsPtr scaler)
      : stored_(stored),
        context_(std::move(context)),
        picture_(std::move(picture)),
        packet_(std::move(packet)),
        scaler_(std::move(scaler)),
        sourceStride_((context_->width * 3 + 3) & ~3) {}

  std::vector<std::uint8_t> format() const override {
    std::vector<std::uint8_t> out(kBitmapInfoHeaderBytes + kFormatPaddingBytes, 0);
    const auto width = static_cast<std::uint32_t>(context_->width);
    const auto height = static_cast<std::uint32_t>(context_->height);
    putU32(&out[0], kBitmapInfoHeaderBytes);
    putU32(&out[4], width);
    putU32(&out[8], height);
    putU16(&out[12], 1);
    putU16(&out[14], kBitsPerPixel);
    putU32(&out[16], stored_);
    putU32(&out[20], width * height * 3);
    return out;
  }

  std::uint32_t storedFourcc() const override { return stored_; }

  std::optional<Packet> encode(const std::uint8_t* frame, bool keyFrame) override {
    if (frame == nullptr) return std::nullopt;
    // The encoder may still hold the previous picture's buffers as references.
    if (av_frame_make_writable(picture_.get()) < 0) return std::nullopt;
    // Bottom-up rows: start at the last row in memory and step backwards.
    const std::uint8_t* source[1] = {frame + static_cast<std::ptrdiff_t>(context_->height - 1) *
                                                 sourceStride_};
    const int sourceStride[1] = {-sourceStride_};
    sws_scale(scaler_.get(), source, sourceStride, 0, context_->height, picture_->data,
              picture_->linesize);

    picture_->pts = nextPts_++;
    picture_->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    if (keyFrame) {
      picture_->flags |= AV_FRAME_FLAG_KEY;
    } else {
      picture_->flags &= ~AV_FRAME_FLAG_KEY;
    }
#else
    picture_->key_frame = keyFrame ? 1 : 0;
#endif
    picture_->quality = context_->global_quality;
    if (avcodec_send_frame(context_.get(), picture_.get()) < 0) return std::nullopt;
    if (avcodec_receive_packet(context_.get(), packet_.get()) < 0) return std::nullopt;
    Packet out;
    out.data.assign(packet_->data, packet_->data + packet_->size);
    out.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_.get());
    return out;
  }

 private:
  std::uint32_t stored_;
  CodecContextPtr context_;
  FramePtr picture_;
  PacketPtr packet_;
  SwsPtr scaler_;
  int sourceStride_;
  std::int64_t nextPts_ = 0;
};

}  // namespace

std::unique_ptr<FrameCompressor> FrameCompressor::create(std::uint32_t fourcc, int width,
                                                         int height, int framesPerSecond) {
  const std::optional<Choice> choice = choose(fourcc);
  if (!choice || width <= 0 || height <= 0 || framesPerSecond <= 0) return nullptr;

  CodecContextPtr context;
  switch (choice->family) {
    case Family::kMjpeg:
      context = openMjpeg(width, height, framesPerSecond);
      break;
    case Family::kH264:
      context = openH264(width, height, framesPerSecond);
      break;
    case Family::kMpeg4:
      context = openMpeg4(width, height, framesPerSecond);
      break;
  }
  if (!context) return nullptr;

  FramePtr picture(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!picture || !packet) return nullptr;
  picture->format = context->pix_fmt;
  picture->width = width;
  picture->height = height;
  picture->color_range = context->color_range;
  if (av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;

  SwsPtr scaler = newScaler(width, height, context->pix_fmt == AV_PIX_FMT_YUVJ420P);
  if (!scaler) return nullptr;
  return std::make_unique<AvFrameCompressor>(choice->stored, std::move(context), std::move(picture),
                                             std::move(packet), std::move(scaler));
}

}  // namespace quenda
