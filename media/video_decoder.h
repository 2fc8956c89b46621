// The video decoder of a graph: libavcodec fed with the index's samples in file order, its
// pictures numbered in display order, decoding fewer pictures when playback falls behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "platform/av_ptr.h"

namespace media {

class SampleIndex;

/// Degradation levels: all frames, no non-reference frames, key frames only.
constexpr int kMaxDegradeLevel = 2;

/// One thread uses a decoder (the graph's worker, or whoever opened it before that starts).
class VideoDecoder {
 public:
  /// Receives a decoded picture with its frame number in display order.
  using PictureFn = std::function<void(platform::av::FramePtr picture, std::int64_t slot)>;

  /// Opens the decoder for the video of `index`, which must outlive it, and decodes the first
  /// picture: it proves the file plays and gives the real picture size. kOk, or
  /// kFailCannotRender when no decoder opens or no picture comes. The next decodeStep()
  /// finds the end of the stream: decoding starts with a restart().
  std::int32_t open(const SampleIndex& index, platform::av::FramePtr* firstPicture);

  /// Starts decoding again from key frame `key`, at full quality; the first
  /// `leadingBFrames` frame numbers after it belong to B pictures the decoder drops.
  void restart(std::size_t key, std::int64_t leadingBFrames);
  /// Sends the next sample (past the last one, the end of the stream) and passes every
  /// picture the decoder gives to `out`. A `wantedLevel` is applied first where it can be
  /// without a restart: a lower one than key frames only at the next key frame, one level up.
  void decodeStep(std::optional<int> wantedLevel, const PictureFn& out);
  /// Leaves out the samples before key frame `key` (the sample count: all of them), with the
  /// pictures still inside the decoder. Only while skipping frames: the frame numbers of full
  /// decoding count every sample sent.
  void skipTo(std::size_t key);

  /// The decoder has given all its pictures.
  bool eof() const { return eof_; }
  /// The next sample to send.
  std::size_t feedIndex() const { return feedIndex_; }
  /// The key frame this run of decoding started at.
  std::size_t runKey() const { return runKey_; }
  /// The newest frame number given since the restart; -1 when none.
  std::int64_t lastOutputSlot() const { return lastOutputSlot_; }
  int degradeLevel() const { return degradeLevel_; }

 private:
  void applyDegradeLevel(int wanted, bool atKey);
  void drain(const PictureFn& out);
  void take(platform::av::FramePtr frame, const PictureFn& out);

  // All touched by the decoding thread only; no lock.
  const SampleIndex* index_ = nullptr;
  platform::av::CodecPtr codec_;
  std::size_t feedIndex_ = 0;
  std::size_t runKey_ = 0;
  bool flushed_ = false;  // the end of the stream was sent
  bool eof_ = false;
  // The frame numbers of the pictures sent and not yet given, smallest first: a decoder
  // gives its pictures in display order.
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> slots_;
  std::int64_t skipSlots_ = 0;  // leading B pictures the decoder drops after a restart
  std::int64_t heapStart_ = 0;  // the first sample whose picture takes a number from slots_
  std::int64_t lastOutputSlot_ = -1;
  int degradeLevel_ = 0;
};

}  // namespace media
