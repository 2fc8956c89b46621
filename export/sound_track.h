// The sound of a camera's export: the recordings' sound chunks decoded and, for MP4, encoded
// as AAC (through swresample); for Matroska kept as recorded where the muxer takes the codec
// (mu-law and 16-bit PCM), AAC otherwise. The sound lies on the same wall-clock timeline as the
// pictures: every recording's chunks are placed at their own times, the time between
// recordings (and any time a recording has no sound for) is silence, and the track runs from
// the first picture shown to the end of the last.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "export/exporter.h"
#include "platform/av_ptr.h"

namespace norvik::exporting {

struct CameraPlan;
struct SoundState;

/// Used by the exporting thread only.
class SoundTrack {
 public:
  /// Receives each encoded packet, its times in timeBase() counted from the export's zero.
  using Write = std::function<bool(AVPacket*)>;

  SoundTrack();
  ~SoundTrack();
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;

  /// Adds the sound stream to `out` before its header is written. False with `error` empty
  /// when no source has sound; false with `error` set when the sound cannot be exported.
  /// `plan` must outlive the track.
  bool open(const CameraPlan& plan, Container container, AVFormatContext* out, std::string* error);
  AVStream* stream() const { return stream_; }
  /// The time base of the packets handed to Write (one sample).
  AVRational timeBase() const;
  /// How long before time zero the first packet starts (the encoder's priming), 100 ns units.
  std::int64_t leadTime() const;

  /// Hands `write` the sound up to `time` (100 ns from time zero), as far as whole packets go.
  bool writeUpTo(std::int64_t time, const Write& write);
  /// Hands `write` the rest, up to the end of the last picture, and empties the encoder.
  bool finish(const Write& write);
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<SoundState> state_;
  AVStream* stream_ = nullptr;
  std::string error_;
};

}  // namespace norvik::exporting
