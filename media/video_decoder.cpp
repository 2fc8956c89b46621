// Video decoding with exact frame numbers: a sample's picture takes the number the frame
// order reads from the sample headers; the decoder carries each sample's position through as
// the picture's time stamp. Codecs whose headers we do not read number their pictures as the
// decoder gives them, in display order.
#include "media/video_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "media/bitstream.h"
#include "media/media_graph.h"
#include "media/sample_index.h"

namespace media {
namespace {

using platform::av::FramePtr;
using platform::av::PacketPtr;

// Bounds against absurd header values in damaged files.
constexpr int kMaxDimension = 8192;
constexpr std::int64_t kMaxPixels = 4096LL * 4096LL;
// Samples decoded at open while looking for the first picture.
constexpr std::size_t kProbeSamples = 64;
constexpr std::size_t kNoGroup = std::numeric_limits<std::size_t>::max();

}  // namespace

std::int32_t VideoDecoder::open(const SampleIndex& index, FramePtr* firstPicture,
                                const DecodeShortcuts& shortcuts) {
  const std::int32_t code = openCodec(index, shortcuts);
  return code == kOk ? probeFirst(firstPicture) : code;
}

std::int32_t VideoDecoder::openAt(const SampleIndex& index, std::int64_t frame, FramePtr* picture,
                                  std::int64_t* shown) {
  *shown = -1;
  const std::int32_t code = openCodec(index, {});
  if (code != kOk) return code;
  if (!keyPicture(frame, picture)) return probeFirst(picture);
  *shown = frame;
  feedIndex_ = index.video().size();
  levelKey_ = kNoGroup;
  return kOk;
}

std::int32_t VideoDecoder::openCodec(const SampleIndex& index, const DecodeShortcuts& shortcuts) {
  index_ = &index;
  order_ = std::make_unique<FrameOrder>(index);
  counted_ = index.family() == VideoFamily::kOther;
  reorders_ = index.family() == VideoFamily::kH264 || index.family() == VideoFamily::kMpeg4;
  const VideoFormat& format = index.videoFormat();
  const AVCodec* codec = avcodec_find_decoder(format.codec);
  if (codec == nullptr) return kFailCannotRender;
  codec_.reset(avcodec_alloc_context3(codec));
  if (!codec_) return kFailCannotRender;
  if (format.width > 0 && format.width <= kMaxDimension && format.height != 0 &&
      format.height >= -kMaxDimension && format.height <= kMaxDimension) {
    codec_->width = format.width;
    codec_->height = std::abs(format.height);
  }
  codec_->codec_tag = format.compression;
  codec_->bits_per_coded_sample = format.bitCount;
  codec_->thread_count = 1;
  codec_->max_pixels = kMaxPixels;
  codec_->pkt_timebase = AVRational{1, 1};
  if (shortcuts.lowres > 0) codec_->lowres = std::min(shortcuts.lowres, static_cast<int>(codec->max_lowres));
  if (shortcuts.skipLoopFilter) codec_->skip_loop_filter = AVDISCARD_ALL;
  if (!format.extradata.empty()) {
    const std::size_t extra = format.extradata.size();
    codec_->extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (codec_->extradata == nullptr) return kFailCannotRender;
    std::memcpy(codec_->extradata, format.extradata.data(), extra);
    codec_->extradata_size = static_cast<int>(extra);
  }
  if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return kFailCannotRender;
  return kOk;
}

std::int32_t VideoDecoder::probeFirst(FramePtr* firstPicture) {
  const SampleIndex& index = *index_;
  const std::vector<VideoSample>& video = index.video();
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return kFailCannotRender;
  bool gotPicture = false;
  for (std::size_t i = 0; i < video.size() && i < kProbeSamples && !gotPicture; ++i) {
    if (!index.readSample(video[i].offset, video[i].size, packet.get())) continue;
    const bool picture =
        classifySample(index.family(), packet->data, static_cast<std::size_t>(packet->size)).picture;
    const int sent = avcodec_send_packet(codec_.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
    if (avcodec_receive_frame(codec_.get(), frame.get()) == 0) {
      gotPicture = true;
    } else if (picture && avcodec_send_packet(codec_.get(), nullptr) == 0) {
      // A decoder that holds pictures back for B pictures gives the first one at the end of
      // the stream: decoding the pictures after it only to see it costs a file open dearly.
      gotPicture = avcodec_receive_frame(codec_.get(), frame.get()) == 0;
      if (!gotPicture) avcodec_flush_buffers(codec_.get());
    }
  }
  if (!gotPicture && avcodec_send_packet(codec_.get(), nullptr) == 0 &&
      avcodec_receive_frame(codec_.get(), frame.get()) == 0) {
    gotPicture = true;
  }
  if (!gotPicture || frame->width <= 0 || frame->height <= 0) return kFailCannotRender;
  *firstPicture = std::move(frame);
  // Also ends the draining state if the probe sent the end of the stream.
  avcodec_flush_buffers(codec_.get());
  feedIndex_ = video.size();
  levelKey_ = kNoGroup;
  return kOk;
}

// The picture of `frame` when it is the first one its key frame shows: that key frame's
// sample decoded alone, as a positioning there decodes it first. Only codecs whose order we
// read qualify (intra-only ones among them, as the sample index classes them).
bool VideoDecoder::keyPicture(std::int64_t frame, FramePtr* out) {
  const std::vector<VideoSample>& video = index_->video();
  if (frame < 0 || frame >= index_->frameCount()) return false;
  const std::size_t key = index_->keyBefore(frame);
  if (key >= video.size() || !video[key].key) return false;
  if (counted_ || !order_->prepare(key) || order_->number(key) != frame) return false;
  PacketPtr packet(av_packet_alloc());
  FramePtr picture(av_frame_alloc());
  if (!packet || !picture || !index_->readSample(video[key].offset, video[key].size, packet.get())) {
    return false;
  }
  bool got = false;
  if (avcodec_send_packet(codec_.get(), packet.get()) == 0) {
    // A decoder that holds pictures back for B pictures gives it at the end of the stream.
    got = avcodec_receive_frame(codec_.get(), picture.get()) == 0 ||
          (avcodec_send_packet(codec_.get(), nullptr) == 0 &&
           avcodec_receive_frame(codec_.get(), picture.get()) == 0);
  }
  avcodec_flush_buffers(codec_.get());
  if (!got || picture->width <= 0 || picture->height <= 0) return false;
  *out = std::move(picture);
  return true;
}

// The first picture a decoder started at `key` can show: the key frame's own (the B pictures
// of an open group stored after it show before it and refer to the group before).
std::int64_t VideoDecoder::firstShown(std::size_t key) {
  if (counted_ || key >= index_->video().size()) return static_cast<std::int64_t>(key);
  if (!order_->prepare(key) || order_->number(key) == kNoPicture) return static_cast<std::int64_t>(key);
  return order_->number(key);
}

void VideoDecoder::restart(std::size_t key, std::int64_t floor) {
  avcodec_flush_buffers(codec_.get());
  feedIndex_ = key;
  runKey_ = key;
  levelKey_ = kNoGroup;  // the first group's level is set as any other's (all, unless set)
  flushed_ = false;
  eof_ = false;
  slots_ = {};
  lastOutputSlot_ = -1;
  level_ = kLevelAll;
  floor_ = counted_ ? static_cast<std::int64_t>(key) : std::max(floor, firstShown(key));
}

bool VideoDecoder::atGroupStart() const {
  const std::vector<VideoSample>& video = index_->video();
  return feedIndex_ < video.size() && video[feedIndex_].key && levelKey_ != feedIndex_;
}

void VideoDecoder::startGroup(int level) {
  // After a group of key frames alone, the next group's leading B pictures lack the pictures
  // they refer to.
  if (level_ == kLevelKeys) floor_ = std::max(floor_, firstShown(feedIndex_));
  levelKey_ = feedIndex_;
  level_ = counted_ || !order_->prepare(feedIndex_) ? kLevelAll : std::clamp(level, kLevelAll, kLevelKeys);
}

bool VideoDecoder::groupWork(std::size_t key, int* keys, int* references, int* others, std::size_t* end) {
  *keys = *references = *others = 0;
  *end = index_->keyFrom(key + 1);
  if (counted_ || !order_->prepare(key)) return false;
  const std::vector<VideoSample>& video = index_->video();
  for (std::size_t i = key; i < *end; ++i) {
    if (order_->number(i) == kNoPicture) continue;
    if (video[i].key) {
      ++*keys;
    } else if (order_->reference(i)) {
      ++*references;
    } else {
      ++*others;
    }
  }
  return true;
}

void VideoDecoder::jumpTo(std::size_t key, const PictureFn& out) {
  drainAll(out);
  avcodec_flush_buffers(codec_.get());
  feedIndex_ = std::min(key, index_->video().size());
  runKey_ = feedIndex_;
  levelKey_ = kNoGroup;
  flushed_ = false;
  eof_ = false;
  slots_ = {};
  floor_ = std::max(floor_, firstShown(feedIndex_));
}

bool VideoDecoder::wanted(std::size_t sample, const LateFn& late) const {
  if (counted_ || !order_->known(sample)) return true;
  const std::int64_t number = order_->number(sample);
  if (number == kNoPicture) return true;  // parameter sets: every picture after needs them
  const bool key = index_->video()[sample].key;
  if (!order_->reference(sample)) {
    // Nothing refers to it: it is decoded only to be shown.
    if (number < floor_) return false;
    if (level_ >= kLevelReferences && !key) return false;
    return !(late && late(number));
  }
  return key || level_ < kLevelKeys;
}

SampleClass VideoDecoder::decodeStep(const PictureFn& out, const LateFn& late) {
  const std::vector<VideoSample>& video = index_->video();
  if (feedIndex_ >= video.size()) {
    if (!flushed_) {
      avcodec_send_packet(codec_.get(), nullptr);
      flushed_ = true;
    }
    drain(out);
    eof_ = true;
    return SampleClass::kEnd;
  }
  if (atGroupStart()) startGroup(level_);
  const std::size_t sample = feedIndex_++;
  order_->prepare(sample);
  if (!wanted(sample, late)) return SampleClass::kPassed;
  const bool key = video[sample].key;
  // Key frames alone: each one's picture is drained out at once rather than held until the
  // next picture arrives, a group later.
  const bool alone = level_ == kLevelKeys && key && reorders_;
  if (alone) {
    drainAll(out);
    avcodec_flush_buffers(codec_.get());
  }
  send(sample, out);
  if (alone) {
    drainAll(out);
    avcodec_flush_buffers(codec_.get());
  }
  if (key) return SampleClass::kKey;
  return order_->known(sample) && !order_->reference(sample) ? SampleClass::kOther : SampleClass::kReference;
}

void VideoDecoder::send(std::size_t sample, const PictureFn& out) {
  const VideoSample& s = index_->video()[sample];
  PacketPtr packet(av_packet_alloc());
  if (!packet || !index_->readSample(s.offset, s.size, packet.get())) return;
  packet->pts = static_cast<std::int64_t>(sample);
  packet->dts = static_cast<std::int64_t>(sample);
  if (counted_) slots_.push(static_cast<std::int64_t>(sample));
  if (s.key) packet->flags |= AV_PKT_FLAG_KEY;
  int sent = avcodec_send_packet(codec_.get(), packet.get());
  while (sent == AVERROR(EAGAIN)) {
    drain(out);
    sent = avcodec_send_packet(codec_.get(), packet.get());
  }
  drain(out);
}

// The end of the stream, so that the decoder gives every picture it holds; it takes no more
// samples until it is flushed.
void VideoDecoder::drainAll(const PictureFn& out) {
  if (avcodec_send_packet(codec_.get(), nullptr) == 0) drain(out);
}

void VideoDecoder::drain(const PictureFn& out) {
  for (;;) {
    FramePtr frame(av_frame_alloc());
    if (!frame || avcodec_receive_frame(codec_.get(), frame.get()) != 0) return;
    take(std::move(frame), out);
  }
}

void VideoDecoder::take(FramePtr frame, const PictureFn& out) {
  const std::int64_t sample = frame->pts;
  const bool stamped = sample != AV_NOPTS_VALUE && sample >= 0 &&
                       sample < static_cast<std::int64_t>(index_->video().size());
  std::int64_t slot = lastOutputSlot_ + 1;
  if (counted_) {
    if (!slots_.empty()) {
      slot = slots_.top();
      slots_.pop();
    }
  } else if (stamped) {
    const auto i = static_cast<std::size_t>(sample);
    slot = order_->known(i) && order_->number(i) != kNoPicture ? order_->number(i) : sample;
  }
  lastOutputSlot_ = std::max(lastOutputSlot_, slot);
  out(std::move(frame), slot);
}

std::string viewerLuma(const SampleIndex& index, std::int64_t frame) {
  VideoDecoder decoder;
  platform::av::FramePtr first;
  if (frame < 0 || frame >= index.frameCount() || decoder.open(index, &first) != kOk) return {};
  decoder.restart(index.keyBefore(frame), frame);
  std::string plane;
  while (plane.empty() && !decoder.eof()) {
    decoder.decodeStep([&](platform::av::FramePtr f, std::int64_t slot) {
      if (slot != frame || !plane.empty()) return;
      for (int y = 0; y < f->height; ++y) {
        plane.append(reinterpret_cast<const char*>(f->data[0] + y * f->linesize[0]), static_cast<std::size_t>(f->width));
      }
    });
  }
  return plane;
}

}  // namespace media
