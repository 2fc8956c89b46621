// Video decoding with exact frame numbers: a sample's number is its position in the index,
// handed back in display order as the decoder gives its pictures.
#include "media/video_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

std::int32_t VideoDecoder::open(const SampleIndex& index, FramePtr* firstPicture) {
  index_ = &index;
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
  if (!format.extradata.empty()) {
    const std::size_t extra = format.extradata.size();
    codec_->extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (codec_->extradata == nullptr) return kFailCannotRender;
    std::memcpy(codec_->extradata, format.extradata.data(), extra);
    codec_->extradata_size = static_cast<int>(extra);
  }
  if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return kFailCannotRender;

  const std::vector<VideoSample>& video = index.video();
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return kFailCannotRender;
  bool gotPicture = false;
  for (std::size_t i = 0; i < video.size() && i < kProbeSamples && !gotPicture; ++i) {
    if (!index.readSample(video[i].offset, video[i].size, packet.get())) continue;
    const int sent = avcodec_send_packet(codec_.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
    if (avcodec_receive_frame(codec_.get(), frame.get()) == 0) gotPicture = true;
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
  return kOk;
}

void VideoDecoder::restart(std::size_t key, std::int64_t leadingBFrames) {
  avcodec_flush_buffers(codec_.get());
  feedIndex_ = key;
  runKey_ = key;
  flushed_ = false;
  eof_ = false;
  slots_ = {};
  heapStart_ = static_cast<std::int64_t>(key);
  skipSlots_ = leadingBFrames;
  lastOutputSlot_ = -1;
  degradeLevel_ = 0;
  codec_->skip_frame = AVDISCARD_DEFAULT;
}

void VideoDecoder::skipTo(std::size_t key) {
  if (degradeLevel_ == 0 || key <= feedIndex_) return;
  avcodec_flush_buffers(codec_.get());
  feedIndex_ = std::min(key, index_->video().size());
  runKey_ = feedIndex_;
}

void VideoDecoder::applyDegradeLevel(int wanted, bool atKey) {
  // Skipping more can start anywhere; so can decoding the non-reference frames again, as
  // nothing refers to them. Leaving key frames only waits for the next key frame, which needs
  // nothing before it, and goes one level up: the non-reference frames come back later.
  if (wanted == degradeLevel_) return;
  if (wanted < degradeLevel_ && degradeLevel_ == kMaxDegradeLevel) {
    if (!atKey) return;
    wanted = kMaxDegradeLevel - 1;
  }
  degradeLevel_ = wanted;
  codec_->skip_frame = degradeLevel_ == 0   ? AVDISCARD_DEFAULT
                       : degradeLevel_ == 1 ? AVDISCARD_NONREF
                                            : AVDISCARD_NONKEY;
  if (degradeLevel_ == 0) {
    slots_ = {};
    heapStart_ = static_cast<std::int64_t>(feedIndex_) - 1;
  }
}

void VideoDecoder::decodeStep(std::optional<int> wantedLevel, const PictureFn& out) {
  const std::vector<VideoSample>& video = index_->video();
  if (feedIndex_ >= video.size()) {
    if (!flushed_) {
      avcodec_send_packet(codec_.get(), nullptr);
      flushed_ = true;
    }
    drain(out);
    eof_ = true;
    return;
  }
  const std::size_t index = feedIndex_++;
  const VideoSample& sample = video[index];
  if (wantedLevel) applyDegradeLevel(*wantedLevel, sample.key);
  if (degradeLevel_ >= 2 && !sample.key) return;
  PacketPtr packet(av_packet_alloc());
  if (!packet || !index_->readSample(sample.offset, sample.size, packet.get())) return;
  const SampleKind kind =
      classifySample(index_->family(), packet->data, static_cast<std::size_t>(packet->size));
  packet->pts = static_cast<std::int64_t>(index);
  packet->dts = static_cast<std::int64_t>(index);
  // Parameter sets alone go to the decoder but give no picture, so they take no frame number.
  if (degradeLevel_ == 0 && kind.picture) slots_.push(static_cast<std::int64_t>(index));
  if (sample.key) packet->flags |= AV_PKT_FLAG_KEY;
  int sent = avcodec_send_packet(codec_.get(), packet.get());
  while (sent == AVERROR(EAGAIN)) {
    drain(out);
    sent = avcodec_send_packet(codec_.get(), packet.get());
  }
  drain(out);
}

void VideoDecoder::drain(const PictureFn& out) {
  for (;;) {
    FramePtr frame(av_frame_alloc());
    if (!frame || avcodec_receive_frame(codec_.get(), frame.get()) != 0) return;
    take(std::move(frame), out);
  }
}

void VideoDecoder::take(FramePtr frame, const PictureFn& out) {
  std::int64_t slot = frame->pts;
  // Pictures fed before decoding was restored carry no frame number of their own.
  const bool counted = frame->pts == AV_NOPTS_VALUE || frame->pts >= heapStart_;
  if (degradeLevel_ == 0 && counted && !slots_.empty()) {
    while (skipSlots_ > 0 && slots_.size() > 1) {
      slots_.pop();
      --skipSlots_;
    }
    slot = slots_.top();
    slots_.pop();
  }
  if (slot == AV_NOPTS_VALUE) slot = lastOutputSlot_ + 1;
  // Skipping frames, a picture keeps its sample's number; a key picture of an open group
  // shows after the B pictures stored behind it.
  if (degradeLevel_ > 0 && slot >= 0 && slot < index_->frameCount() &&
      index_->video()[static_cast<std::size_t>(slot)].key) {
    slot += index_->leadingBFrames(static_cast<std::size_t>(slot));
  }
  lastOutputSlot_ = std::max(lastOutputSlot_, slot);
  out(std::move(frame), slot);
}

}  // namespace media
