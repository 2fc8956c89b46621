// The video decoder of a graph: libavcodec fed with the index's samples in file order, its
// pictures numbered in display order, leaving out the samples whose pictures are not wanted:
// those no other picture refers to before a positioning's target, those that would come too
// late to be shown, and, group by group, all but the reference pictures or the key frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "media/frame_order.h"
#include "platform/av_ptr.h"

namespace media {

class SampleIndex;

/// Decoding levels of a group of pictures: every picture, the pictures others refer to (no
/// B pictures that nothing uses), the key frames only.
constexpr int kLevelAll = 0;
constexpr int kLevelReferences = 1;
constexpr int kLevelKeys = 2;

/// What one decoding step did with its sample.
enum class SampleClass { kPassed, kKey, kReference, kOther, kEnd };

/// Cheaper decoding for callers that need no picture as shown (a scan for change): pictures
/// at a fraction of their size where the codec can (1/2^lowres: motion JPEG, MPEG-4 Part 2),
/// and H.264 without its in-loop filter.
struct DecodeShortcuts {
  int lowres = 0;  // 0..3, bounded by what the codec can
  bool skipLoopFilter = false;
};

/// One thread uses a decoder (the graph's worker, or whoever opened it before that starts).
class VideoDecoder {
 public:
  /// Receives a decoded picture with its frame number in display order.
  using PictureFn = std::function<void(platform::av::FramePtr picture, std::int64_t slot)>;
  /// Whether the picture numbered `slot`, one no other picture refers to, would come too late
  /// to be shown (it is then not decoded).
  using LateFn = std::function<bool(std::int64_t slot)>;

  /// Opens the decoder for the video of `index`, which must outlive it, and decodes the first
  /// picture: it proves the file plays and gives the real picture size. kOk, or
  /// kFailCannotRender when no decoder opens or no picture comes. The next decodeStep()
  /// finds the end of the stream: decoding starts with a restart().
  std::int32_t open(const SampleIndex& index, platform::av::FramePtr* firstPicture,
                    const DecodeShortcuts& shortcuts = {});
  /// As open(), for a caller about to position at `frame`: when that frame is the first
  /// picture its key frame shows, the picture decoded is that frame's (so the positioning
  /// needs no more decoding) and `*shown` is `frame`; otherwise the first picture, and
  /// `*shown` is -1.
  std::int32_t openAt(const SampleIndex& index, std::int64_t frame, platform::av::FramePtr* picture,
                      std::int64_t* shown);

  /// Starts decoding again from key frame `key`, every picture of its group wanted. The
  /// pictures no other picture refers to that show before frame `floor` are left out: a
  /// positioning needs them neither to show its target nor to go on from it (an open group's
  /// leading B pictures, which refer to the group before, are always left out).
  void restart(std::size_t key, std::int64_t floor);
  /// Sends the next sample (past the last one, the end of the stream), or passes over it
  /// when its picture is not wanted, and gives every picture the decoder gives to `out`.
  SampleClass decodeStep(const PictureFn& out, const LateFn& late = {});
  /// The next sample starts a group of pictures whose level is not set yet.
  bool atGroupStart() const;
  /// Sets the level of the group about to start (atGroupStart()).
  void startGroup(int level);
  /// Gives the pictures still inside the decoder to `out`, then goes on at key frame `key`
  /// (the sample count: the end): the groups between are left out whole.
  void jumpTo(std::size_t key, const PictureFn& out);
  /// The pictures of the group starting at key frame `key`: key, reference and other
  /// pictures, and where the group ends. False when its order is not known (then only all of
  /// it, or none, can be decoded).
  bool groupWork(std::size_t key, int* keys, int* references, int* others, std::size_t* end);

  /// The decoder has given all its pictures.
  bool eof() const { return eof_; }
  /// The next sample to send.
  std::size_t feedIndex() const { return feedIndex_; }
  /// The key frame this run of decoding started at.
  std::size_t runKey() const { return runKey_; }
  /// Frames before this one may be missing since the run started (see restart()).
  std::int64_t floor() const { return floor_; }
  /// The newest frame number given since the restart; -1 when none.
  std::int64_t lastOutputSlot() const { return lastOutputSlot_; }
  /// The level of the group being decoded.
  int level() const { return level_; }

 private:
  std::int32_t openCodec(const SampleIndex& index, const DecodeShortcuts& shortcuts);
  std::int32_t probeFirst(platform::av::FramePtr* firstPicture);
  bool keyPicture(std::int64_t frame, platform::av::FramePtr* out);
  bool wanted(std::size_t sample, const LateFn& late) const;
  void send(std::size_t sample, const PictureFn& out);
  void drainAll(const PictureFn& out);
  void drain(const PictureFn& out);
  void take(platform::av::FramePtr frame, const PictureFn& out);
  std::int64_t firstShown(std::size_t key);

  // All touched by the decoding thread only; no lock.
  const SampleIndex* index_ = nullptr;
  std::unique_ptr<FrameOrder> order_;
  platform::av::CodecPtr codec_;
  bool reorders_ = false;  // the codec may give a picture later than its sample (B pictures)
  std::size_t feedIndex_ = 0;
  std::size_t runKey_ = 0;
  std::size_t levelKey_ = 0;  // the key frame whose group's level is set
  bool flushed_ = false;  // the end of the stream was sent
  bool eof_ = false;
  std::int64_t floor_ = 0;
  std::int64_t lastOutputSlot_ = -1;
  int level_ = kLevelAll;
  // Codecs whose order the sample headers do not tell: the frame numbers of the pictures sent
  // and not yet given, smallest first (a decoder gives its pictures in display order).
  bool counted_ = false;
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> slots_;
};

/// The luma plane (width x height bytes, top row first) of frame `frame` exactly as the viewer
/// shows it, decoded from the key frame before it; empty when it shows no picture. For
/// comparing with what other programs decode.
std::string viewerLuma(const SampleIndex& index, std::int64_t frame);

}  // namespace media
