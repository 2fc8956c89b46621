// Sound output of a media graph: where decoded PCM goes. The default output plays through
// ALSA's default device when one opens and is silent (never an error) when none does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

/// Receives the decoded sound of one graph, on the graph's worker thread only.
/// A graph plays sound at rate 1 only; at any other rate it is muted (nothing is written).
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  /// Prepares for interleaved signed 16-bit samples. False when no device could be opened:
  /// the graph then plays silently.
  virtual bool open(int sampleRate, int channels) = 0;
  /// Queues `frames` interleaved sample frames. Never blocks for long: what the device
  /// cannot take now is dropped.
  virtual void write(const std::int16_t* samples, std::size_t frames) = 0;
  /// Drops what is queued and not yet heard (seek, pause, stop, rate change).
  virtual void discard() = 0;

  /// The ALSA output ("default" device); silent when the machine has no sound device.
  static std::unique_ptr<AudioOutput> createDefault();
};

}  // namespace media
