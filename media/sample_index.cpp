// The sample index: our own chunk list rather than libavformat's, so that frame numbers are
// exact and a file cut off while written plays to its last whole chunk.
#include "media/sample_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "avi/avi_file.h"
#include "avi/file_read.h"
#include "avi/le_bytes.h"
#include "media/media_graph.h"

namespace media {
namespace {

constexpr std::size_t kBitmapHeaderBytes = 40;
constexpr std::size_t kWaveFormatBytes = 18;  // WAVEFORMATEX up to its extra size
// Bounds against absurd sizes in damaged files.
constexpr std::uint32_t kMaxSampleBytes = 32u << 20;
// The bytes of a sample looked at to tell what it holds.
constexpr std::size_t kKeyProbeBytes = 4096;
constexpr int kMaxAudioChannels = 8;
constexpr int kMaxAudioSampleRate = 384000;

AVCodecID videoCodecOf(std::uint32_t fourcc) {
  const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
  return av_codec_get_id(tags, fourcc);
}

VideoFamily familyOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_RAWVIDEO:
    case AV_CODEC_ID_MJPEGB:
    case AV_CODEC_ID_LJPEG:
    case AV_CODEC_ID_HUFFYUV:
    case AV_CODEC_ID_FFVHUFF:
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_BMP:
      return VideoFamily::kIntraOnly;
    case AV_CODEC_ID_MPEG4:
      return VideoFamily::kMpeg4;
    case AV_CODEC_ID_H264:
      return VideoFamily::kH264;
    default:
      return VideoFamily::kOther;
  }
}

// The sound format of a WAVEFORMATEX; nothing (codec NONE) when the graph could not play it.
AudioFormat audioFormatOf(const std::vector<std::uint8_t>& wfx) {
  AudioFormat format;
  const std::uint16_t tag = avi::load16(wfx, 0);
  const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
  const AVCodecID codec = av_codec_get_id(tags, tag);
  format.channels = avi::load16(wfx, 2);
  format.sampleRate = static_cast<int>(avi::load32(wfx, 4));
  format.bytesPerSecond = avi::load32(wfx, 8);
  format.blockAlign = avi::load16(wfx, 12);
  format.bitsPerSample = avi::load16(wfx, 14);
  if (codec == AV_CODEC_ID_NONE || avcodec_find_decoder(codec) == nullptr ||
      format.channels < 1 || format.channels > kMaxAudioChannels || format.sampleRate <= 0 ||
      format.sampleRate > kMaxAudioSampleRate || format.bytesPerSecond == 0) {
    return {};
  }
  format.codec = codec;
  const std::uint16_t extra = avi::load16(wfx, 16);
  if (extra > 0 && wfx.size() >= kWaveFormatBytes + extra) {
    format.extradata.assign(wfx.begin() + kWaveFormatBytes, wfx.begin() + kWaveFormatBytes + extra);
  }
  return format;
}

}  // namespace

std::int32_t SampleIndex::open(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return kFailFileNotFound;
  std::string error;
  // The chunk list only: comparing a usable index with the movi data would read the whole
  // file at every opening.
  std::optional<avi::FileInfo> info = avi::readChunkList(path, &error);
  if (!info) return kFailUnsupported;
  file_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file_.valid()) return kFailFileNotFound;

  int videoStream = -1;
  int audioStream = -1;
  for (std::size_t i = 0; i < info->streams.size(); ++i) {
    const avi::FourCC type = info->streams[i].header.type;
    if (type == avi::fourcc("vids") && videoStream < 0) videoStream = static_cast<int>(i);
    if (type == avi::fourcc("auds") && audioStream < 0) audioStream = static_cast<int>(i);
  }
  if (videoStream < 0) return kFailCannotRender;
  const avi::FileInfo::Stream& vs = info->streams[static_cast<std::size_t>(videoStream)];
  const std::vector<std::uint8_t>& bih = vs.format;
  if (bih.size() < kBitmapHeaderBytes) return kFailCannotRender;

  scale_ = vs.header.scale;
  rateNum_ = vs.header.rate;
  // A zero or absurd rate falls back to the main header's frame time, then to 25 per second.
  if (scale_ <= 0 || rateNum_ <= 0 || rateNum_ > 1000 * scale_ || rateNum_ * 3600 < scale_) {
    const std::uint32_t us = info->main.microSecPerFrame;
    if (us >= 1000 && us <= 3600u * 1000000u) {
      scale_ = us;
      rateNum_ = 1000000;
    } else {
      scale_ = 1;
      rateNum_ = 25;
    }
  }

  videoFormat_.compression = avi::load32(bih, 16);
  videoFormat_.codec = videoCodecOf(videoFormat_.compression);
  if (videoFormat_.codec == AV_CODEC_ID_NONE) videoFormat_.codec = videoCodecOf(vs.header.handler);
  if (videoFormat_.codec == AV_CODEC_ID_NONE) return kFailCannotRender;
  videoFormat_.width = static_cast<std::int32_t>(avi::load32(bih, 4));
  videoFormat_.height = static_cast<std::int32_t>(avi::load32(bih, 8));
  videoFormat_.bitCount = avi::load16(bih, 14);
  videoFormat_.extradata.assign(bih.begin() + kBitmapHeaderBytes, bih.end());
  // Zero padding after the header (a format block written larger than the header) is no
  // codec configuration: the stream then carries its own.
  if (std::all_of(videoFormat_.extradata.begin(), videoFormat_.extradata.end(), [](std::uint8_t b) { return b == 0; })) {
    videoFormat_.extradata.clear();
  }
  family_ = familyOf(videoFormat_.codec);

  for (const avi::Chunk& c : info->chunks) {
    if (c.stream == videoStream) video_.push_back({c.offset, c.size, c.keyFrame});
  }
  if (video_.empty()) return kFailCannotRender;
  // A scanned file carries no key frame flags: the samples themselves tell.
  std::vector<std::uint8_t> probe(kKeyProbeBytes);
  for (VideoSample& s : video_) {
    if (family_ == VideoFamily::kIntraOnly) {
      s.key = true;
      continue;
    }
    if (info->hasIndex || family_ == VideoFamily::kOther) continue;
    const std::size_t n = std::min<std::size_t>(s.size, kKeyProbeBytes);
    if (n == 0 || !avi::preadAll(file_.get(), s.offset, probe.data(), n)) {
      s.key = false;
      continue;
    }
    const SampleKind kind = classifySample(family_, probe.data(), n);
    s.key = kind.known ? kind.key : s.key;
  }
  video_.front().key = true;  // decoding from the start is always possible

  // Sound is optional: a stream the graph cannot decode leaves it silent.
  if (audioStream >= 0) {
    audioFormat_ = audioFormatOf(info->streams[static_cast<std::size_t>(audioStream)].format);
    if (audioFormat_.codec != AV_CODEC_ID_NONE) {
      std::uint64_t bytes = 0;
      for (const avi::Chunk& c : info->chunks) {
        if (c.stream != audioStream) continue;
        const auto time = static_cast<std::int64_t>(static_cast<__int128>(bytes) * kUnitsPerSecond /
                                                    audioFormat_.bytesPerSecond);
        audio_.push_back({c.offset, c.size, time});
        bytes += c.size;
      }
    }
  }
  return kOk;
}

std::int64_t SampleIndex::timeOfFrame(std::int64_t frame) const {
  const __int128 num = static_cast<__int128>(frame) * kUnitsPerSecond * scale_;
  return static_cast<std::int64_t>((num + rateNum_ - 1) / rateNum_);
}

std::int64_t SampleIndex::frameOfTime(std::int64_t time) const {
  if (time <= 0) return 0;
  const __int128 f = static_cast<__int128>(time) * rateNum_ / (static_cast<__int128>(kUnitsPerSecond) * scale_);
  return std::min<std::int64_t>(static_cast<std::int64_t>(f), frameCount());
}

std::size_t SampleIndex::keyBefore(std::int64_t target) const {
  std::size_t key = 0;
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(target, 0)) + 1; i-- > 0;) {
    if (i < video_.size() && video_[i].key) {
      key = i;
      break;
    }
  }
  // In an open group of pictures the B pictures after the key frame show before it: a
  // target among them belongs to the group before.
  while (key > 0 && key + leadingBFrames(key) > static_cast<std::size_t>(target)) {
    std::size_t previous = key;
    while (previous-- > 0 && !video_[previous].key) {
    }
    key = previous;
  }
  return key;
}

std::size_t SampleIndex::keyFrom(std::size_t from) const {
  while (from < video_.size() && !video_[from].key) ++from;
  return std::min(from, video_.size());
}

std::int64_t SampleIndex::leadingBFrames(std::size_t key) const {
  if (family_ != VideoFamily::kMpeg4) return 0;
  std::vector<std::uint8_t> probe(kKeyProbeBytes);
  std::int64_t count = 0;
  for (std::size_t i = key + 1; i < video_.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(video_[i].size, kKeyProbeBytes);
    if (n == 0 || !avi::preadAll(file_.get(), video_[i].offset, probe.data(), n)) break;
    if (!classifySample(family_, probe.data(), n).bFrame) break;
    ++count;
  }
  return count;
}

bool SampleIndex::readSample(std::uint64_t offset, std::uint32_t size, AVPacket* packet) const {
  if (size == 0 || size > kMaxSampleBytes) return false;
  if (av_new_packet(packet, static_cast<int>(size)) < 0) return false;
  if (!avi::preadAll(file_.get(), offset, packet->data, size)) {
    av_packet_unref(packet);
    return false;
  }
  return true;
}

platform::av::CodecPtr openAudioDecoder(const AudioFormat& format) {
  if (format.codec == AV_CODEC_ID_NONE) return nullptr;
  const AVCodec* decoder = avcodec_find_decoder(format.codec);
  if (decoder == nullptr) return nullptr;
  platform::av::CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec) return nullptr;
  av_channel_layout_default(&codec->ch_layout, format.channels);
  codec->sample_rate = format.sampleRate;
  codec->block_align = format.blockAlign;
  codec->bits_per_coded_sample = format.bitsPerSample;
  codec->bit_rate = static_cast<std::int64_t>(format.bytesPerSecond) * 8;
  codec->thread_count = 1;
  if (!format.extradata.empty()) {
    const std::size_t extra = format.extradata.size();
    codec->extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (codec->extradata == nullptr) return nullptr;
    std::memcpy(codec->extradata, format.extradata.data(), extra);
    codec->extradata_size = static_cast<int>(extra);
  }
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
  return codec;
}


}  // namespace media
