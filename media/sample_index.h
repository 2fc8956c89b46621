// The samples of one AVI file as the graph plays them: the video samples in display order
// with their key frames, the sound chunks with their media times, the video codec and the
// frame timing. Built once at open from our own AVI reader; read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "media/bitstream.h"
#include "platform/av_ptr.h"
#include "platform/unique_fd.h"

struct AVPacket;

namespace media {

constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // media time: 100 ns units

/// One video sample (a chunk of the video stream).
struct VideoSample {
  std::uint64_t offset = 0;  // of its data in the file
  std::uint32_t size = 0;
  bool key = false;  // decoding may start here
};

/// One chunk of the sound stream.
struct AudioChunk {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::int64_t time = 0;  // media time of its first sample
};

/// The video format from the stream's BITMAPINFOHEADER.
struct VideoFormat {
  AVCodecID codec = AV_CODEC_ID_NONE;  // from the compression, else the stream handler
  std::uint32_t compression = 0;
  std::int32_t width = 0;   // as the header says; may be absurd in a damaged file
  std::int32_t height = 0;  // negative: rows top-down
  std::uint16_t bitCount = 0;
  std::vector<std::uint8_t> extradata;  // what follows the 40-byte header
};

/// The sound format from the stream's WAVEFORMATEX; only one the graph could decode is
/// kept (codec known, channels and rates in range).
struct AudioFormat {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int channels = 0;
  int sampleRate = 0;
  std::uint32_t bytesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::vector<std::uint8_t> extradata;
};

/// A decoder for the sound of `format`, opened for one thread; null when it cannot open.
platform::av::CodecPtr openAudioDecoder(const AudioFormat& format);


/// Filled by open() before any other thread sees it; read by every thread without a lock
/// afterwards (samples are read with pread, which keeps no file position).
class SampleIndex {
 public:
  /// Reads the file's headers and chunk list and finds its key frames. kOk, or the graph's
  /// result code: kFailFileNotFound, kFailUnsupported (not an AVI file), kFailCannotRender
  /// (no video, no known codec, no video samples).
  std::int32_t open(const std::string& path);

  // --- video ---
  const VideoFormat& videoFormat() const { return videoFormat_; }
  VideoFamily family() const { return family_; }
  const std::vector<VideoSample>& video() const { return video_; }
  std::int64_t frameCount() const { return static_cast<std::int64_t>(video_.size()); }
  /// Frame f starts at ceil(f x 10^7 x scale / rate), so that frameOfTime(timeOfFrame(f)) == f.
  std::int64_t timeOfFrame(std::int64_t frame) const;
  /// The frame shown at media time `time`, at most frameCount().
  std::int64_t frameOfTime(std::int64_t time) const;
  /// The key frame decoding must start at to show frame `target`.
  std::size_t keyBefore(std::int64_t target) const;
  /// The first key frame at or after sample `from`; the sample count when none.
  std::size_t keyFrom(std::size_t from) const;
  /// The B pictures after key frame `key` that show before it (an open MPEG-4 group).
  std::int64_t leadingBFrames(std::size_t key) const;

  // --- sound (empty when the file has none the graph could decode) ---
  const AudioFormat& audioFormat() const { return audioFormat_; }
  const std::vector<AudioChunk>& audio() const { return audio_; }

  /// Reads `size` bytes at `offset` into a new packet; false when the size is absurd or the
  /// bytes are not there.
  bool readSample(std::uint64_t offset, std::uint32_t size, AVPacket* packet) const;

 private:
  // Written by open() only; read-only afterwards, no lock.
  platform::UniqueFd file_;
  VideoFormat videoFormat_;
  VideoFamily family_ = VideoFamily::kOther;
  std::vector<VideoSample> video_;
  std::int64_t scale_ = 1;  // frame duration = scale_ / rateNum_ seconds
  std::int64_t rateNum_ = 25;
  AudioFormat audioFormat_;
  std::vector<AudioChunk> audio_;
};

}  // namespace media
