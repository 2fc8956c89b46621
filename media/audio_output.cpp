// The default sound output: ALSA's "default" PCM in non-blocking mode, or silence.
#include "media/audio_output.h"

#include <alsa/asoundlib.h>

#include <cstdarg>

namespace media {
namespace {

// How much sound ALSA may hold ahead of what is heard; more only adds delay after a seek.
constexpr unsigned kAlsaLatencyUs = 200'000;

// ALSA prints to stderr when a machine has no card; a missing device is not an error here.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaOutput final : public AudioOutput {
 public:
  ~AlsaOutput() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
  }

  bool open(int sampleRate, int channels) override {
    if (pcm_ != nullptr) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
    if (sampleRate <= 0 || channels <= 0) return false;
    snd_lib_error_set_handler(&quietAlsaErrors);
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return false;
    }
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(channels), static_cast<unsigned>(sampleRate),
                           1, kAlsaLatencyUs) < 0) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    channels_ = channels;
    return true;
  }

  void write(const std::int16_t* samples, std::size_t frames) override {
    if (pcm_ == nullptr) return;
    snd_pcm_sframes_t written = snd_pcm_writei(pcm_, samples, frames);
    // An underrun (or a suspended device) is recovered once; the samples are then dropped.
    if (written < 0) snd_pcm_recover(pcm_, static_cast<int>(written), 1);
  }

  void discard() override {
    if (pcm_ == nullptr) return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  int channels_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::createDefault() {
  return std::make_unique<AlsaOutput>();
}

}  // namespace media
