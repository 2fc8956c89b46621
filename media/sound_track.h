// The sound of a graph: its chunks decoded up to the picture shown, resampled to signed
// 16-bit and written to an AudioOutput opened the first time there is something to hear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/audio_output.h"
#include "platform/av_ptr.h"

namespace media {

class SampleIndex;

/// One thread uses a track (the graph's worker, or whoever opened it before that starts).
class SoundTrack {
 public:
  /// Opens the decoder for the sound of `index`, which must outlive the track. A file
  /// without sound, or with sound that does not decode, leaves the track silent.
  void open(const SampleIndex& index);
  /// The file's sound decodes. Fixed after open(); read by any thread.
  bool available() const { return codec_ != nullptr; }

  /// Goes on from the first chunk at or after media time `time`.
  void seek(std::int64_t time);
  /// Decodes the chunks up to media time `time`, writing them out when `audible` and
  /// passing over them when muted, so that none is owed when the sound comes back.
  void feedUntil(std::int64_t time, bool audible);
  /// Drops what the output has queued and not yet played.
  void discard();

 private:
  void openOutput();

  // All touched by the decoding thread only, no lock; codec_ is fixed after open().
  const SampleIndex* index_ = nullptr;
  platform::av::CodecPtr codec_;
  platform::av::SwrPtr resampler_;
  std::unique_ptr<AudioOutput> out_;
  bool outputOpened_ = false;  // the output was asked for (it may still be silent)
  bool outputUsable_ = false;  // it opened and the resampler is ready
  std::size_t next_ = 0;       // the next chunk to decode
};

}  // namespace media
