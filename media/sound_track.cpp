// Sound decoding for the graph: chunk by chunk, behind the pictures.
#include "media/sound_track.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "media/sample_index.h"

namespace media {

// Keeps a pointer to the index, which every feed reads chunks through; a null codec_ from here
// makes seek and feedUntil return at once.
void SoundTrack::open(const SampleIndex& index) {
  index_ = &index;
  const AudioFormat& format = index.audioFormat();
  codec_ = openAudioDecoder(format);
}

void SoundTrack::seek(std::int64_t time) {
  if (!codec_) return;
  const std::vector<AudioChunk>& chunks = index_->audio();
  // Scans from the first chunk: with chunks at 0, 10000000 and 20000000 and `time` 15000000, next_
  // ends at 2.
  next_ = 0;
  while (next_ < chunks.size() && chunks[next_].time < time) ++next_;
  // Drops what the decoder holds from the old position so it is not written out after the jump.
  avcodec_flush_buffers(codec_.get());
}

void SoundTrack::discard() {
  if (out_) out_->discard();
}

void SoundTrack::openOutput() {
  // Set before opening, so an output that fails to open is not tried again on every feed.
  outputOpened_ = true;
  out_ = AudioOutput::createDefault();
  const int rate = codec_->sample_rate;
  const int channels = codec_->ch_layout.nb_channels;
  outputUsable_ = out_->open(rate, channels);
  if (!outputUsable_) return;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  SwrContext* swr = nullptr;
  // Same rate on both sides: only the sample format changes, to interleaved signed 16-bit.
  if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, rate, &codec_->ch_layout,
                          codec_->sample_fmt, rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    // The track keeps decoding with no output, so the decoder stays in step with next_.
    outputUsable_ = false;
  }
  resampler_.reset(swr);
}

void SoundTrack::feedUntil(std::int64_t time, bool audible) {
  if (!codec_) return;
  const std::vector<AudioChunk>& chunks = index_->audio();
  if (!audible) {
    // Muted: the sound of the frames shown is passed over, so none is owed at rate 1.
    bool skipped = false;
    // Uses the same `<= time` bound as the audible loop below.
    while (next_ < chunks.size() && chunks[next_].time <= time) {
      ++next_;
      skipped = true;
    }
    // Chunks were skipped mid-stream, so decoder state from before them is dropped.
    if (skipped) avcodec_flush_buffers(codec_.get());
    return;
  }
  if (!outputOpened_) openOutput();
  platform::av::PacketPtr packet(av_packet_alloc());
  platform::av::FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return;
  std::vector<std::int16_t> pcm;
  while (next_ < chunks.size() && chunks[next_].time <= time) {
    const AudioChunk& chunk = chunks[next_++];
    if (!index_->readSample(chunk.offset, chunk.size, packet.get())) continue;
    const int sent = avcodec_send_packet(codec_.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) continue;
    while (avcodec_receive_frame(codec_.get(), frame.get()) == 0) {
      // Frames are still drained when nothing can be heard, so the decoder keeps taking packets.
      if (outputUsable_ && resampler_) {
        const int channels = codec_->ch_layout.nb_channels;
        // Interleaved: one int16 per channel for each sample.
        pcm.resize(static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels));
        std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(pcm.data())};
        const int got = swr_convert(resampler_.get(), out, frame->nb_samples,
                                    const_cast<const std::uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got > 0) out_->write(pcm.data(), static_cast<std::size_t>(got));
      }
      av_frame_unref(frame.get());
    }
  }
}

}  // namespace media
