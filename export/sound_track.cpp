// The sound of an export. Each recording's chunks are decoded, converted by swresample to the
// encoder's format and rate, and laid on the export's timeline at the chunk's own time; the
// samples of following chunks join without a seam while they stay within a few milliseconds of
// their times, so a recording whose sample rate is a little off is pulled back rather than
// allowed to drift from the pictures. What no recording covers is silence.
#include "export/sound_track.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "media/sample_index.h"
#include "export/camera_plan.h"

namespace norvik::exporting {
namespace {

using platform::av::CodecPtr;
using platform::av::FramePtr;
using platform::av::PacketPtr;
using platform::av::SwrPtr;

constexpr std::int64_t kUnits = media::kUnitsPerSecond;
// Samples whose time is this far from where the samples before them end are moved to it.
constexpr int kSlackPerSecond = 100;  // a hundredth of a second
// Packets of codecs without a frame size of their own hold this part of a second.
constexpr int kPacketsPerSecond = 25;

// The rate the encoder takes nearest above `wanted` (or the highest it takes).
int encoderRate(const AVCodec* encoder, int wanted) {
  if (encoder->supported_samplerates == nullptr) return wanted;
  int best = 0;
  int highest = 0;
  for (const int* r = encoder->supported_samplerates; *r != 0; ++r) {
    highest = std::max(highest, *r);
    if (*r >= wanted && (best == 0 || *r < best)) best = *r;
  }
  return best != 0 ? best : highest;
}

}  // namespace

// One recording's part of the sound.
struct SoundSource {
  const PlannedSource* planned = nullptr;
  std::int64_t until = 0;  // export time where the next recording takes over
  CodecPtr decoder;        // none: the recording has no sound that decodes
  SwrPtr resampler;
  std::size_t next = 0;    // the next chunk to decode
  bool exhausted = false;  // every chunk of the window is placed
};

struct SoundState {
  std::vector<SoundSource> sources;
  std::size_t current = 0;
  CodecPtr encoder;
  int rate = 0;
  int channels = 0;
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int frameSize = 0;
  std::int64_t slack = 1;
  FramePtr pending;      // the encoder's next frame, being filled
  int filled = 0;        // samples in `pending`
  FramePtr converted;    // the resampler's output
  FramePtr decoded;
  PacketPtr chunk;
  PacketPtr packet;
  std::int64_t placed = 0;   // samples laid on the timeline so far, from time zero
  std::int64_t encoded = 0;  // samples handed to the encoder
  std::int64_t end = 0;      // samples the track holds

  std::int64_t samplesAt(std::int64_t time) const { return av_rescale(time, rate, kUnits); }
};

SoundTrack::SoundTrack() = default;
SoundTrack::~SoundTrack() = default;

AVRational SoundTrack::timeBase() const { return {1, state_ ? state_->rate : 1}; }

std::int64_t SoundTrack::leadTime() const {
  if (!state_ || state_->encoder->initial_padding <= 0) return 0;
  return av_rescale_rnd(state_->encoder->initial_padding, kUnits, state_->rate, AV_ROUND_UP);
}

bool SoundTrack::open(const CameraPlan& plan, Container container, AVFormatContext* out, std::string* error) {
  error->clear();
  const media::AudioFormat* first = nullptr;
  bool alike = true;
  for (const PlannedSource& s : plan.sources) {
    const media::AudioFormat& f = s.index->audioFormat();
    if (f.codec == AV_CODEC_ID_NONE || s.index->audio().empty()) continue;
    if (first == nullptr) {
      first = &f;
    } else if (f.codec != first->codec || f.sampleRate != first->sampleRate || f.channels != first->channels) {
      alike = false;
    }
  }
  if (first == nullptr) return false;

  auto state = std::make_unique<SoundState>();
  // Matroska takes mu-law and 16-bit PCM as recorded (one format for the whole file); the
  // rest, and everything in MP4, becomes AAC.
  AVCodecID codec = AV_CODEC_ID_AAC;
  if (container == Container::kMkv && alike &&
      (first->codec == AV_CODEC_ID_PCM_MULAW || first->codec == AV_CODEC_ID_PCM_S16LE)) {
    codec = first->codec;
  }
  const AVCodec* encoder = avcodec_find_encoder(codec);
  if (encoder == nullptr) {
    *error = std::string("no ") + avcodec_get_name(codec) + " encoder";
    return false;
  }
  state->encoder.reset(avcodec_alloc_context3(encoder));
  AVCodecContext* enc = state->encoder.get();
  if (enc == nullptr) {
    *error = "out of memory";
    return false;
  }
  state->rate = encoderRate(encoder, first->sampleRate);
  state->channels = first->channels;
  state->format = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  enc->sample_fmt = state->format;
  enc->sample_rate = state->rate;
  enc->time_base = {1, state->rate};
  av_channel_layout_default(&enc->ch_layout, state->channels);
  if (codec == AV_CODEC_ID_AAC) enc->bit_rate = state->channels * (state->rate <= 16000 ? 32000 : 64000);
  if ((out->oformat->flags & AVFMT_GLOBALHEADER) != 0) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(enc, encoder, nullptr) < 0) {
    *error = std::string("the ") + avcodec_get_name(codec) + " encoder does not open";
    return false;
  }
  state->frameSize = enc->frame_size > 0 ? enc->frame_size : std::max(1, state->rate / kPacketsPerSecond);
  state->slack = std::max(2, state->rate / kSlackPerSecond);
  state->end = state->samplesAt(plan.visibleEnd);

  state->pending.reset(av_frame_alloc());
  state->converted.reset(av_frame_alloc());
  state->decoded.reset(av_frame_alloc());
  state->chunk.reset(av_packet_alloc());
  state->packet.reset(av_packet_alloc());
  if (!state->pending || !state->converted || !state->decoded || !state->chunk || !state->packet) {
    *error = "out of memory";
    return false;
  }
  state->pending->format = state->format;
  state->pending->sample_rate = state->rate;
  state->pending->nb_samples = state->frameSize;
  if (av_channel_layout_copy(&state->pending->ch_layout, &enc->ch_layout) < 0 ||
      av_frame_get_buffer(state->pending.get(), 0) < 0) {
    *error = "out of memory";
    return false;
  }

  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    const PlannedSource& p = plan.sources[i];
    SoundSource s;
    s.planned = &p;
    s.until = i + 1 < plan.sources.size() ? std::min(p.shownUntil, plan.sources[i + 1].shownFrom) : p.shownUntil;
    const media::AudioFormat& f = p.index->audioFormat();
    if (f.codec != AV_CODEC_ID_NONE && !p.index->audio().empty()) {
      // A recording whose sound does not decode is silent in the export, as in the viewer.
      s.decoder = media::openAudioDecoder(f);
      SwrContext* swr = nullptr;
      if (s.decoder && (swr_alloc_set_opts2(&swr, &enc->ch_layout, state->format, state->rate,
                                            &s.decoder->ch_layout, s.decoder->sample_fmt,
                                            s.decoder->sample_rate, 0, nullptr) < 0 ||
                        swr_init(swr) < 0)) {
        s.decoder.reset();
      }
      s.resampler.reset(swr);
    }
    state->sources.push_back(std::move(s));
  }

  stream_ = avformat_new_stream(out, nullptr);
  if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, enc) < 0) {
    *error = "out of memory";
    return false;
  }
  stream_->time_base = enc->time_base;
  state_ = std::move(state);
  return true;
}

namespace {

// What the track does with samples, packets handed on as the encoder gives them.
class Placer {
 public:
  Placer(SoundState& s, const SoundTrack::Write& write, std::string* error)
      : s_(s), write_(write), error_(error) {}

  // Lays the timeline up to sample `target` (at least; a chunk is placed whole).
  bool produceUpTo(std::int64_t target);
  // Sends the last, partly filled frame and empties the encoder.
  bool flush();

 private:
  bool silence(std::int64_t count);
  bool append(const AVFrame& from, int offset, int count);
  bool place(int count, std::int64_t at, std::int64_t windowEnd);
  bool decodeChunk(SoundSource& source, std::int64_t windowEnd);
  bool encodePending();
  bool drain();
  bool fail(const std::string& message) {
    if (error_->empty()) *error_ = message;
    return false;
  }

  SoundState& s_;
  const SoundTrack::Write& write_;
  std::string* error_;
};

bool Placer::produceUpTo(std::int64_t target) {
  target = std::min(target, s_.end);
  while (s_.placed < target) {
    if (s_.current >= s_.sources.size()) return silence(target - s_.placed);
    SoundSource& source = s_.sources[s_.current];
    const std::int64_t from = s_.samplesAt(source.planned->shownFrom);
    const std::int64_t until = std::min(s_.samplesAt(source.until), s_.end);
    if (s_.placed >= until) {
      ++s_.current;
      continue;
    }
    if (s_.placed < from) {
      if (!silence(std::min(from, target) - s_.placed)) return false;
      continue;
    }
    if (!source.decoder || source.exhausted) {
      if (!silence(std::min(until, target) - s_.placed)) return false;
      continue;
    }
    if (!decodeChunk(source, until)) return false;
  }
  return true;
}

// Decodes the next chunk of `source` that reaches past what is placed and lays it down.
bool Placer::decodeChunk(SoundSource& source, std::int64_t windowEnd) {
  const media::SampleIndex& index = *source.planned->index;
  const std::vector<media::AudioChunk>& chunks = index.audio();
  const std::int64_t origin = source.planned->origin;
  const std::uint32_t bytesPerSecond = index.audioFormat().bytesPerSecond;
  while (source.next < chunks.size()) {
    const media::AudioChunk& c = chunks[source.next];
    const std::int64_t endTime = source.next + 1 < chunks.size()
                                     ? chunks[source.next + 1].time
                                     : c.time + static_cast<std::int64_t>(c.size) * kUnits / bytesPerSecond;
    if (s_.samplesAt(origin + endTime) > s_.placed) break;
    ++source.next;  // wholly before what is placed
  }
  if (source.next >= chunks.size() || s_.samplesAt(origin + chunks[source.next].time) >= windowEnd) {
    source.exhausted = true;
    return true;
  }
  const media::AudioChunk& c = chunks[source.next++];
  if (!source.planned->reader->read(c.offset, c.size, s_.chunk.get())) {
    return fail(source.planned->file.path + ": cannot read a sound chunk");
  }
  const int sent = avcodec_send_packet(source.decoder.get(), s_.chunk.get());
  av_packet_unref(s_.chunk.get());
  if (sent < 0) return true;  // a damaged chunk is silence
  const std::int64_t chunkStart = s_.samplesAt(origin + c.time);
  std::int64_t decodedInChunk = 0;
  while (avcodec_receive_frame(source.decoder.get(), s_.decoded.get()) == 0) {
    AVFrame& in = *s_.decoded;
    SwrContext* swr = source.resampler.get();
    // The resampler holds back a few samples: its output starts that much earlier.
    const std::int64_t at = chunkStart + av_rescale(decodedInChunk, s_.rate, in.sample_rate) -
                            swr_get_delay(swr, s_.rate);
    decodedInChunk += in.nb_samples;
    const int room = swr_get_out_samples(swr, in.nb_samples);
    AVFrame& out = *s_.converted;
    if (out.nb_samples < room || out.data[0] == nullptr) {
      av_frame_unref(&out);
      out.format = s_.format;
      out.sample_rate = s_.rate;
      out.nb_samples = room;
      if (av_channel_layout_copy(&out.ch_layout, &s_.encoder->ch_layout) < 0 || av_frame_get_buffer(&out, 0) < 0) {
        return fail("out of memory");
      }
    }
    const int got = swr_convert(swr, out.extended_data, room, const_cast<const std::uint8_t**>(in.extended_data),
                                in.nb_samples);
    av_frame_unref(&in);
    if (got < 0) return fail("converting the sound failed");
    if (!place(got, at, windowEnd)) return false;
  }
  return true;
}

// Places `count` converted samples that belong at sample `at`, within the window ending at
// `windowEnd`.
bool Placer::place(int count, std::int64_t at, std::int64_t windowEnd) {
  if (at > s_.placed + s_.slack && !silence(std::min(at, windowEnd) - s_.placed)) return false;
  std::int64_t skip = 0;
  if (at < s_.placed - s_.slack) skip = s_.placed - at;
  const std::int64_t take = std::min<std::int64_t>(count - skip, windowEnd - s_.placed);
  if (take <= 0) return true;
  return append(*s_.converted, static_cast<int>(skip), static_cast<int>(take));
}

bool Placer::silence(std::int64_t count) {
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(count, s_.frameSize - s_.filled));
    av_samples_set_silence(s_.pending->extended_data, s_.filled, n, s_.channels, s_.format);
    s_.filled += n;
    s_.placed += n;
    count -= n;
    if (s_.filled == s_.frameSize && !encodePending()) return false;
  }
  return true;
}

bool Placer::append(const AVFrame& from, int offset, int count) {
  while (count > 0) {
    const int n = std::min(count, s_.frameSize - s_.filled);
    av_samples_copy(s_.pending->extended_data, from.extended_data, s_.filled, offset, n, s_.channels, s_.format);
    s_.filled += n;
    s_.placed += n;
    offset += n;
    count -= n;
    if (s_.filled == s_.frameSize && !encodePending()) return false;
  }
  return true;
}

bool Placer::encodePending() {
  AVFrame* frame = s_.pending.get();
  frame->nb_samples = s_.filled;
  frame->pts = s_.encoded;
  s_.encoded += s_.filled;
  s_.filled = 0;
  if (avcodec_send_frame(s_.encoder.get(), frame) < 0) return fail("encoding the sound failed");
  frame->nb_samples = s_.frameSize;
  // The encoder may keep a reference to the samples just sent.
  if (av_frame_make_writable(frame) < 0) return fail("out of memory");
  return drain();
}

bool Placer::drain() {
  for (;;) {
    const int received = avcodec_receive_packet(s_.encoder.get(), s_.packet.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return fail("encoding the sound failed");
    const bool written = write_(s_.packet.get());
    av_packet_unref(s_.packet.get());
    if (!written) return fail("writing the sound failed");
  }
}

bool Placer::flush() {
  if (s_.filled > 0 && !encodePending()) return false;
  if (avcodec_send_frame(s_.encoder.get(), nullptr) < 0) return fail("encoding the sound failed");
  return drain();
}

}  // namespace

bool SoundTrack::writeUpTo(std::int64_t time, const Write& write) {
  if (!state_) return true;
  Placer placer(*state_, write, &error_);
  return placer.produceUpTo(state_->samplesAt(time));
}

bool SoundTrack::finish(const Write& write) {
  if (!state_) return true;
  Placer placer(*state_, write, &error_);
  return placer.produceUpTo(state_->end) && placer.flush();
}

}  // namespace norvik::exporting
