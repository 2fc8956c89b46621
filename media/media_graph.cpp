// The media graph over FFmpeg: AVI samples from our own chunk list (exact frame numbers,
// also for files cut off while written), libavcodec decoding on one worker thread,
// presentation against the graph's clock, exact seeks, completion events, capture.
#include "media/media_graph.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "avi/avi_file.h"
#include "media/audio_output.h"
#include "media/bitstream.h"
#include "media/presentation_clock.h"
#include "platform/debug.h"

namespace media {

const WallClock& WallClock::system() {
  struct Steady final : WallClock {
    std::chrono::nanoseconds now() const override {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
    }
  };
  static const Steady clock;
  return clock;
}

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // media time: 100 ns units
// Decoded pictures waiting for their presentation time; small, so a seek wastes little.
constexpr std::size_t kFrameQueueFrames = 3;
// A running worker looks at the clock at least this often while it waits, so that a clock
// that is stepped (tests) rather than ticking is followed; every control call wakes it anyway.
constexpr auto kWorkerPollMs = 20ms;
// Frames dropped in a row before decoding skips more; waits with decoding done ahead of the
// clock before it skips less.
constexpr int kLateFramesToDegrade = 4;
constexpr int kAheadWaitsToRestore = 50;
// Degradation levels: all frames, no non-reference frames, key frames only.
constexpr int kMaxDegradeLevel = 2;
// Bounds against absurd header values and sizes in damaged files.
constexpr int kMaxDimension = 8192;
constexpr std::int64_t kMaxPixels = 4096LL * 4096LL;
constexpr std::uint32_t kMaxSampleBytes = 32u << 20;
constexpr std::size_t kKeyProbeBytes = 4096;
// Samples decoded at build time while looking for the first picture.
constexpr std::size_t kProbeSamples = 64;
// The longest stopWhenReady waits for its picture before it reports stopped anyway.
constexpr auto kCueWaitMs = 10000ms;
// Sound decoded ahead of the picture being shown.
constexpr std::int64_t kAudioLeadUnits = kUnitsPerSecond / 4;
constexpr std::size_t kBitmapHeaderBytes = 40;
// Decoded pictures kept of the group around the last exact seek, so that single steps back
// need no decoding. 16 graphs may hold them at once: a group of 64 pictures, or what fits in
// the budget (64 704x576 pictures take 39 MB; at 1920x1080 about 21 fit).
constexpr std::size_t kGroupCacheFrames = 64;
constexpr std::size_t kGroupCacheBytes = 64u << 20;

std::string failText(const char* step, std::int32_t code) {
  char text[160];
  std::snprintf(text, sizeof text, "FAILED(hr=0x%x) in %s\n", static_cast<unsigned>(code), step);
  return text;
}

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

class FileHandle {
 public:
  explicit FileHandle(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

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

struct VideoSample {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  bool key = false;
};

struct AudioChunk {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::int64_t time = 0;  // media time of its first sample
};

// The bytes a decoded picture keeps alive.
std::size_t frameBytes(const AVFrame& frame) {
  std::size_t bytes = 0;
  for (const AVBufferRef* buf : frame.buf) {
    if (buf != nullptr) bytes += buf->size;
  }
  for (int i = 0; i < frame.nb_extended_buf; ++i) bytes += frame.extended_buf[i]->size;
  return bytes;
}

// The pictures the decoder gave since it last started from a key frame, by frame number,
// while nothing but exact seeking and paused stepping drove it. Kept in full from `from`
// on: every picture the decoder gave with a number from there to its newest is here, so
// the first kept at or after a target is that target's picture. The oldest go first when
// the bounds are reached.
class GroupCache {
 public:
  /// Starts keeping pictures again, from frame number `from`.
  void reset(std::int64_t from) {
    frames_.clear();
    bytes_ = 0;
    from_ = from;
    open_ = true;
  }
  /// Drops everything and keeps nothing until the next reset.
  void close() {
    frames_.clear();
    bytes_ = 0;
    open_ = false;
  }
  void add(const AVFrame* frame, std::int64_t slot) {
    if (!open_) return;
    FramePtr ref(av_frame_clone(frame));
    if (!ref) {
      close();  // a gap would make later answers wrong
      return;
    }
    bytes_ += frameBytes(*ref);
    auto [it, inserted] = frames_.try_emplace(slot);
    if (!inserted) bytes_ -= frameBytes(*it->second);
    it->second = std::move(ref);
    while (!frames_.empty() && (frames_.size() > kGroupCacheFrames || bytes_ > kGroupCacheBytes)) {
      const auto oldest = frames_.begin();
      bytes_ -= frameBytes(*oldest->second);
      from_ = oldest->first + 1;
      frames_.erase(oldest);
    }
  }
  /// The picture shown for `target`, followed by the later ones up to the decoder's newest;
  /// end() when `target` is not covered.
  std::map<std::int64_t, FramePtr>::const_iterator find(std::int64_t target) const {
    if (!open_ || target < from_) return frames_.end();
    return frames_.lower_bound(target);
  }
  std::map<std::int64_t, FramePtr>::const_iterator end() const { return frames_.end(); }

 private:
  std::map<std::int64_t, FramePtr> frames_;
  std::size_t bytes_ = 0;
  std::int64_t from_ = 0;
  bool open_ = false;
};

// A decoded picture waiting for its presentation time. The queue only ever holds frames of
// the current seek generation: a seek hands it to the worker, which keeps or drops them.
struct QueuedFrame {
  std::int64_t slot = 0;  // frame number in display order
  FramePtr frame;
};

struct Event {
  std::int32_t code = 0;
  std::intptr_t param1 = 0;
  std::intptr_t param2 = 0;
};

// swscale's vector code may write a few pixels past the end of a row, so pictures are
// converted into rows with room to spare and copied out from there.
constexpr std::size_t kScratchRowSlackBytes = 64;

// Swscale wants full-range formats named by their range, not by the old J formats.
AVPixelFormat plainFormat(AVPixelFormat format, bool* fullRange) {
  *fullRange = true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *fullRange = false; return format;
  }
}

std::size_t scratchStride(std::size_t rowBytes) {
  return (rowBytes + kScratchRowSlackBytes + 63) & ~std::size_t{63};
}

// Tells `sws` whether its source is full range; the rest of its colour details stay.
void setSourceRange(SwsContext* sws, bool fullRange) {
  int* inv = nullptr;
  int* table = nullptr;
  int srcRange = 0;
  int dstRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  if (sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) >= 0) {
    sws_setColorspaceDetails(sws, inv, fullRange ? 1 : 0, table, dstRange, brightness, contrast,
                             saturation);
  }
}

// Scales `src` to `width` x `height` in the packed format `format` of `bytesPerPixel`,
// calling `row(y, bytes)` for each row top-down, with its rows in `scratch`. False when
// swscale refuses.
template <typename RowFn>
bool convertPacked(SwsPtr& sws, const AVFrame* src, int width, int height, AVPixelFormat format,
                   int bytesPerPixel, RowFn row, std::vector<std::uint8_t>* scratch) {
  bool fullRange = false;
  const AVPixelFormat srcFormat = plainFormat(static_cast<AVPixelFormat>(src->format), &fullRange);
  if (src->color_range == AVCOL_RANGE_JPEG) fullRange = true;
  sws.reset(sws_getCachedContext(sws.release(), src->width, src->height, srcFormat, width, height,
                                 format, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return false;
  setSourceRange(sws.get(), fullRange);
  const std::size_t stride =
      scratchStride(static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel));
  scratch->resize(stride * static_cast<std::size_t>(height + 1));
  std::uint8_t* planes[4] = {scratch->data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  if (sws_scale(sws.get(), src->data, src->linesize, 0, src->height, planes, strides) <= 0) {
    return false;
  }
  for (int y = 0; y < height; ++y) row(y, scratch->data() + stride * static_cast<std::size_t>(y));
  return true;
}

// One row of 4:4:4 samples to 0xffRRGGBB with the BT.601 matrix swscale uses by default, in
// 16-bit fixed point; a plain loop, so that the compiler vectorises it.
void yuvRowToRgb(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u,
                 const std::uint8_t* __restrict v, std::uint32_t* __restrict out, int width,
                 bool fullRange) {
  // Limited range: luma 16..235, chroma 16..240; full range: 0..255 for both.
  const int yOffset = fullRange ? 0 : 16;
  const int yScale = fullRange ? 65536 : 76309;
  const int rv = fullRange ? 91881 : 104597;
  const int gu = fullRange ? 22554 : 25675;
  const int gv = fullRange ? 46802 : 53279;
  const int bu = fullRange ? 116130 : 132201;
  constexpr int kRound = 1 << 15;
  for (int x = 0; x < width; ++x) {
    const int luma = (y[x] - yOffset) * yScale + kRound;
    const int cb = u[x] - 128;
    const int cr = v[x] - 128;
    const int r = std::clamp((luma + rv * cr) >> 16, 0, 255);
    const int g = std::clamp((luma - gu * cb - gv * cr) >> 16, 0, 255);
    const int b = std::clamp((luma + bu * cb) >> 16, 0, 255);
    out[x] = 0xff000000u | static_cast<std::uint32_t>(r) << 16 |
             static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
  }
}

// Converts decoded pictures to 0xffRRGGBB at a size, keeping its scalers, its planes and a
// few finished pictures between calls: at 16 graphs x 25 pictures a second, allocating and
// clearing them anew for every picture is measurable.
class PictureConverter {
 public:
  std::shared_ptr<VideoFrame> convert(const AVFrame* src, int width, int height,
                                      std::int64_t frameNumber) {
    if (width <= 0 || height <= 0) {
      width = src->width;
      height = src->height;
    }
    std::shared_ptr<VideoFrame> out = reusableFrame(width, height);
    out->frameNumber = frameNumber;
    if (isPlanarYuv(src)) return convertYuv(src, width, height, out->pixels.data()) ? out : nullptr;
    // BGRA bytes in memory are 0xAARRGGBB words on a little-endian machine; alpha is 0xff.
    auto* pixels = reinterpret_cast<std::uint8_t*>(out->pixels.data());
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const bool done = convertPacked(sws_, src, width, height, AV_PIX_FMT_BGRA, 4,
                                    [&](int y, const std::uint8_t* row) {
                                      std::memcpy(pixels + rowBytes * static_cast<std::size_t>(y), row, rowBytes);
                                    },
                                    &scratch_);
    return done ? out : nullptr;
  }

 private:
  // Finished pictures kept for reuse; one still held by a sink is not touched.
  static constexpr std::size_t kPoolFrames = 4;

  static bool isPlanarYuv(const AVFrame* src) {
    switch (src->format) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P:
      case AV_PIX_FMT_YUV422P:
      case AV_PIX_FMT_YUVJ422P:
      case AV_PIX_FMT_YUV444P:
      case AV_PIX_FMT_YUVJ444P:
        return true;
      default:
        return false;
    }
  }

  std::shared_ptr<VideoFrame> reusableFrame(int width, int height) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::shared_ptr<PooledFrame> slot;
    for (std::shared_ptr<PooledFrame>& f : pool_) {
      // The last holder's release pairs with this acquire: its reads of the pixels happen
      // before the writes to come.
      if (!f->lent.load(std::memory_order_acquire)) {
        slot = f;
        break;
      }
    }
    if (!slot) {
      slot = std::make_shared<PooledFrame>();
      if (pool_.size() < kPoolFrames) {
        pool_.push_back(slot);
      } else {
        pool_[next_++ % kPoolFrames] = slot;
      }
    }
    slot->frame.width = width;
    slot->frame.height = height;
    slot->frame.pixels.resize(count);
    slot->lent.store(true, std::memory_order_relaxed);
    // Lent out until every copy is gone; the slot lives as long as the loan, even when the
    // pool has let it go meanwhile.
    return std::shared_ptr<VideoFrame>(&slot->frame, [keep = slot](VideoFrame*) {
      keep->lent.store(false, std::memory_order_release);
    });
  }

  // Scaling planar YUV to packed RGB in one swscale pass runs its slow generic output code;
  // scaling the planes to 4:4:4 at the wanted size takes its vector code, with the same
  // filter, and leaves only the colour conversion, done here.
  bool convertYuv(const AVFrame* src, int width, int height, std::uint32_t* out) {
    bool fullRange = false;
    const AVPixelFormat srcFormat = plainFormat(static_cast<AVPixelFormat>(src->format), &fullRange);
    if (src->color_range == AVCOL_RANGE_JPEG) fullRange = true;
    if (!ensurePlanes(width, height)) return false;
    scaler_.reset(sws_getCachedContext(scaler_.release(), src->width, src->height, srcFormat,
                                       width, height, AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr));
    if (!scaler_ || sws_scale(scaler_.get(), src->data, src->linesize, 0, src->height,
                              planes_->data, planes_->linesize) <= 0) {
      return false;
    }
    for (int row = 0; row < height; ++row) {
      const auto at = [&](int plane) {
        return planes_->data[plane] + static_cast<std::ptrdiff_t>(planes_->linesize[plane]) * row;
      };
      yuvRowToRgb(at(0), at(1), at(2), out + static_cast<std::ptrdiff_t>(width) * row, width,
                  fullRange);
    }
    return true;
  }

  bool ensurePlanes(int width, int height) {
    if (planes_ && planes_->width == width && planes_->height == height) return true;
    planes_.reset(av_frame_alloc());
    if (!planes_) return false;
    planes_->width = width;
    planes_->height = height;
    planes_->format = AV_PIX_FMT_YUV444P;
    if (av_frame_get_buffer(planes_.get(), 64) < 0) {
      planes_.reset();
      return false;
    }
    return true;
  }

  SwsPtr sws_;     // other formats straight to RGB
  SwsPtr scaler_;  // planar YUV to 4:4:4 at the wanted size
  FramePtr planes_;
  std::vector<std::uint8_t> scratch_;
  // A pooled picture and whether a copy of it is still held somewhere (a sink, the cache).
  struct PooledFrame {
    VideoFrame frame;
    std::atomic<bool> lent{false};
  };
  std::vector<std::shared_ptr<PooledFrame>> pool_;
  std::size_t next_ = 0;
};

class Graph final : public MediaGraph {
 public:
  explicit Graph(const WallClock& clock) : wall_(clock) {}
  ~Graph() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  std::int32_t open(const std::string& path, std::string* step);
  void start() { worker_ = std::thread([this] { workerLoop(); }); }

  std::int32_t run() override {
    std::lock_guard lock(mutex_);
    if (state_ == GraphState::kRunning) return kOk;
    if (state_ == GraphState::kStopped) {
      completeSent_ = false;
      requestSeekLocked(positionTime_);
    }
    state_ = GraphState::kRunning;
    clock_.start(positionTime_, wall_.now());
    wake_.notify_all();
    return kOk;
  }

  std::int32_t pause() override {
    std::lock_guard lock(mutex_);
    if (state_ == GraphState::kPaused) return kOk;
    if (state_ == GraphState::kRunning) {
      // The picture being shown stays: it is the paused position's picture.
      positionTime_ = currentTimeLocked();
    } else {
      requestSeekLocked(positionTime_);
    }
    state_ = GraphState::kPaused;
    clock_.hold(positionTime_);
    audioDiscard_ = true;
    wake_.notify_all();
    return kOk;
  }

  std::int32_t stop() override {
    std::lock_guard lock(mutex_);
    if (state_ == GraphState::kRunning) positionTime_ = currentTimeLocked();
    state_ = GraphState::kStopped;
    clock_.hold(positionTime_);
    audioDiscard_ = true;
    wake_.notify_all();
    return kOk;
  }

  std::int32_t stopWhenReady() override {
    pause();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kCueWaitMs, [this] { return !cuePending_ || quit_; });
    state_ = GraphState::kStopped;
    clock_.hold(positionTime_);
    return kOk;
  }

  std::int32_t state(std::chrono::milliseconds limit, GraphState* out) override {
    std::unique_lock lock(mutex_);
    auto settled = [this] { return !cuePending_ || quit_; };
    if (limit.count() < 0) {
      changed_.wait(lock, settled);
    } else {
      changed_.wait_for(lock, limit, settled);
    }
    if (out != nullptr) *out = state_;
    return cuePending_ ? kStillTransitioning : kOk;
  }

  std::int32_t setTimeFormat(TimeFormat format) override {
    std::lock_guard lock(mutex_);
    format_ = format;
    return kOk;
  }
  TimeFormat timeFormat() const override {
    std::lock_guard lock(mutex_);
    return format_;
  }

  std::int32_t setCurrentPosition(std::int64_t position) override {
    std::lock_guard lock(mutex_);
    const std::int64_t end = timeOfFrame(frameCount());
    std::int64_t time = format_ == TimeFormat::kFrame
                            ? timeOfFrame(std::clamp<std::int64_t>(position, 0, frameCount()))
                            : std::clamp<std::int64_t>(position, 0, end);
    positionTime_ = time;
    completeSent_ = false;
    requestSeekLocked(time);
    if (state_ == GraphState::kRunning) {
      clock_.start(time, wall_.now());
    } else {
      clock_.hold(time);
    }
    audioDiscard_ = true;
    wake_.notify_all();
    return kOk;
  }

  std::int32_t currentPosition(std::int64_t* position) const override {
    if (position == nullptr) return kFailInvalidArgument;
    std::lock_guard lock(mutex_);
    const std::int64_t time = currentTimeLocked();
    *position = format_ == TimeFormat::kFrame ? frameOfTime(time) : time;
    return kOk;
  }

  std::int32_t duration(std::int64_t* length) const override {
    if (length == nullptr) return kFailInvalidArgument;
    std::lock_guard lock(mutex_);
    *length = format_ == TimeFormat::kFrame ? frameCount() : timeOfFrame(frameCount());
    return kOk;
  }

  std::int32_t setRate(double rate) override {
    if (!(rate > 0) || !std::isfinite(rate)) return kFailInvalidArgument;
    std::lock_guard lock(mutex_);
    clock_.setRate(rate, wall_.now());
    rate_ = rate;
    audioDiscard_ = true;
    wake_.notify_all();
    return kOk;
  }
  double rate() const override {
    std::lock_guard lock(mutex_);
    return rate_;
  }

  void setNotifyTarget(platform::Handle target, platform::Msg message,
                       platform::LParam instance) override {
    std::lock_guard lock(mutex_);
    notifyTarget_ = target;
    notifyMessage_ = message;
    notifyInstance_ = instance;
  }

  bool nextEvent(std::int32_t* code, std::intptr_t* param1, std::intptr_t* param2) override {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return false;
    const Event e = events_.front();
    events_.pop_front();
    if (code != nullptr) *code = e.code;
    if (param1 != nullptr) *param1 = e.param1;
    if (param2 != nullptr) *param2 = e.param2;
    return true;
  }

  void setSink(FrameSink* sink) override {
    {
      // Waits for a presentation under way: the old sink is not used after this returns.
      std::lock_guard sinkLock(sinkMutex_);
      sink_ = sink;
    }
    {
      std::lock_guard lock(mutex_);
      sinkChanged_ = true;
    }
    wake_.notify_all();
  }
  int sourceWidth() const override { return width_; }
  int sourceHeight() const override { return height_; }
  bool hasAudio() const override { return audioCodec_ != nullptr; }

  void* currentImage(std::size_t* size) override;

 private:
  std::int64_t frameCount() const { return static_cast<std::int64_t>(video_.size()); }
  // Frame f starts at ceil(f x 10^7 x scale / rate), so that frameOfTime(timeOfFrame(f)) == f.
  std::int64_t timeOfFrame(std::int64_t frame) const {
    const __int128 num = static_cast<__int128>(frame) * kUnitsPerSecond * scale_;
    return static_cast<std::int64_t>((num + rateNum_ - 1) / rateNum_);
  }
  std::int64_t frameOfTime(std::int64_t time) const {
    if (time <= 0) return 0;
    const __int128 f = static_cast<__int128>(time) * rateNum_ / (static_cast<__int128>(kUnitsPerSecond) * scale_);
    return std::min<std::int64_t>(static_cast<std::int64_t>(f), frameCount());
  }
  std::int64_t currentTimeLocked() const {
    if (state_ != GraphState::kRunning) return positionTime_;
    return std::clamp<std::int64_t>(clock_.mediaTime(wall_.now()), 0, timeOfFrame(frameCount()));
  }
  void requestSeekLocked(std::int64_t time) {
    ++generation_;
    seekPending_ = true;
    cuePending_ = true;
    seekSlot_ = std::min(frameOfTime(time), frameCount() - 1);
  }

  // --- worker thread ---
  void workerLoop();
  void restart(std::int64_t target);
  bool serveFromCache(std::int64_t target, std::uint64_t generation);
  void seekAudio(std::int64_t target);
  bool continueTo(std::int64_t target, std::uint64_t generation,
                  std::deque<QueuedFrame>& decoded);
  void routeFrame(FramePtr frame, std::int64_t slot, std::uint64_t generation);
  void decodeStep(std::uint64_t generation);
  void drainDecoder(std::uint64_t generation);
  void takeFrame(FramePtr frame, std::uint64_t generation);
  void finishCue(FramePtr frame, std::int64_t slot, std::uint64_t generation);
  void show(const AVFrame* frame, std::int64_t slot);
  std::size_t keyBefore(std::int64_t target);
  std::int64_t leadingBFrames(std::size_t key);
  bool readSample(std::uint64_t offset, std::uint32_t size, AVPacket* packet) const;
  void applyDegradeLevel();
  void feedAudioUntil(std::int64_t time, bool audible);
  void postEvent(std::int32_t code);

  const WallClock& wall_;

  // Fixed after open(); read by every thread.
  std::unique_ptr<FileHandle> file_;
  std::vector<VideoSample> video_;
  std::vector<AudioChunk> audio_;
  VideoFamily family_ = VideoFamily::kOther;
  std::int64_t scale_ = 1;    // frame duration = scale_ / rateNum_ seconds
  std::int64_t rateNum_ = 25;
  int width_ = 0;
  int height_ = 0;

  // Touched by the worker thread only (and by open() before it starts).
  CodecPtr decoder_;
  CodecPtr audioCodec_;
  SwrPtr resampler_;
  std::unique_ptr<AudioOutput> audioOut_;
  bool audioOpened_ = false;
  bool audioUsable_ = false;
  std::size_t audioNext_ = 0;
  std::size_t feedIndex_ = 0;  // next video sample to send to the decoder
  std::size_t runKey_ = 0;     // the key frame this run of decoding started at
  bool flushed_ = false;       // the end of the stream was sent
  bool eof_ = false;           // the decoder has given all its pictures
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> slots_;
  std::int64_t skipSlots_ = 0;  // leading B pictures the decoder drops after a seek
  std::int64_t heapStart_ = 0;  // the first sample whose picture takes a number from slots_
  bool cueActive_ = false;
  std::int64_t cueTarget_ = 0;
  FramePtr lastDiscarded_;
  std::int64_t lastOutputSlot_ = -1;
  int degradeLevel_ = 0;
  int wantedLevel_ = 0;
  int lateInRow_ = 0;
  int aheadWaits_ = 0;
  std::int64_t discardBelow_ = -1;  // frames before this are not queued (a resync)
  bool playing_ = false;  // the state was running when this decoding step began
  GroupCache cache_;
  PictureConverter converter_;
  std::thread worker_;

  // The sink, under sinkMutex_, held by the worker while it presents (never with mutex_).
  std::mutex sinkMutex_;
  FrameSink* sink_ = nullptr;

  // Shared between the callers' threads and the worker, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the worker has something to do
  std::condition_variable changed_;  // a cue completed
  GraphState state_ = GraphState::kStopped;
  TimeFormat format_ = TimeFormat::kFrame;
  PresentationClock clock_;
  double rate_ = 1.0;
  std::int64_t positionTime_ = 0;  // the position while not running (media time)
  std::uint64_t generation_ = 0;
  bool seekPending_ = false;
  std::int64_t seekSlot_ = 0;
  bool cuePending_ = false;  // a seek's picture has not been shown yet
  std::deque<QueuedFrame> queue_;
  FramePtr shown_;  // the picture on screen, for capture
  std::int64_t shownSlot_ = -1;
  bool completeSent_ = false;
  bool audioDiscard_ = false;
  std::deque<Event> events_;
  platform::Handle notifyTarget_ = 0;
  platform::Msg notifyMessage_ = 0;
  platform::LParam notifyInstance_ = 0;
  bool sinkChanged_ = false;  // a new sink gets the current picture at once
  bool quit_ = false;
};

bool Graph::readSample(std::uint64_t offset, std::uint32_t size, AVPacket* packet) const {
  if (size == 0 || size > kMaxSampleBytes) return false;
  if (av_new_packet(packet, static_cast<int>(size)) < 0) return false;
  if (!file_->read(offset, packet->data, size)) {
    av_packet_unref(packet);
    return false;
  }
  return true;
}

std::int32_t Graph::open(const std::string& path, std::string* step) {
  // Decoders report damaged or partial samples on the terminal; the graph deals with them
  // itself (a picture is dropped or the next key frame shown). Only the debug channel wants
  // their words.
  static std::once_flag quietLog;
  std::call_once(quietLog, [] {
    if (!platform::debugEnabled()) av_log_set_level(AV_LOG_QUIET);
  });
  *step = "m_pGB->RenderFile(wFile, NULL)";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return kFailFileNotFound;
  std::string error;
  std::optional<avi::FileInfo> info = avi::readFile(path, &error);
  if (!info) return kFailUnsupported;
  file_ = std::make_unique<FileHandle>(path);
  if (!file_->ok()) return kFailFileNotFound;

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

  const std::uint32_t compression = le32(bih, 16);
  AVCodecID id = videoCodecOf(compression);
  if (id == AV_CODEC_ID_NONE) id = videoCodecOf(vs.header.handler);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (codec == nullptr) return kFailCannotRender;
  family_ = familyOf(id);

  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) return kFailCannotRender;
  const auto headerWidth = static_cast<std::int32_t>(le32(bih, 4));
  const auto headerHeight = static_cast<std::int32_t>(le32(bih, 8));
  if (headerWidth > 0 && headerWidth <= kMaxDimension && headerHeight != 0 &&
      headerHeight >= -kMaxDimension && headerHeight <= kMaxDimension) {
    decoder_->width = headerWidth;
    decoder_->height = std::abs(headerHeight);
  }
  decoder_->codec_tag = compression;
  decoder_->bits_per_coded_sample = le16(bih, 14);
  decoder_->thread_count = 1;
  decoder_->max_pixels = kMaxPixels;
  decoder_->pkt_timebase = AVRational{1, 1};
  if (bih.size() > kBitmapHeaderBytes) {
    const std::size_t extra = bih.size() - kBitmapHeaderBytes;
    decoder_->extradata =
        static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (decoder_->extradata == nullptr) return kFailCannotRender;
    std::memcpy(decoder_->extradata, bih.data() + kBitmapHeaderBytes, extra);
    decoder_->extradata_size = static_cast<int>(extra);
  }
  if (avcodec_open2(decoder_.get(), codec, nullptr) < 0) return kFailCannotRender;

  for (const avi::Chunk& c : info->chunks) {
    if (c.stream == videoStream) video_.push_back({c.offset, c.size, c.keyFrame});
  }
  if (video_.empty()) return kFailCannotRender;
  // A scanned file carries no key frame flags: the samples themselves tell.
  std::vector<std::uint8_t> probe(kKeyProbeBytes);
  for (std::size_t i = 0; i < video_.size(); ++i) {
    VideoSample& s = video_[i];
    if (family_ == VideoFamily::kIntraOnly) {
      s.key = true;
      continue;
    }
    if (info->hasIndex || family_ == VideoFamily::kOther) continue;
    const std::size_t n = std::min<std::size_t>(s.size, kKeyProbeBytes);
    if (n == 0 || !file_->read(s.offset, probe.data(), n)) {
      s.key = false;
      continue;
    }
    const SampleKind kind = classifySample(family_, probe.data(), n);
    s.key = kind.known ? kind.key : s.key;
  }
  video_.front().key = true;  // decoding from the start is always possible

  // The first picture proves the file plays and gives the real picture size.
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return kFailCannotRender;
  bool gotPicture = false;
  for (std::size_t i = 0; i < video_.size() && i < kProbeSamples && !gotPicture; ++i) {
    if (!readSample(video_[i].offset, video_[i].size, packet.get())) continue;
    const int sent = avcodec_send_packet(decoder_.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
    if (avcodec_receive_frame(decoder_.get(), frame.get()) == 0) gotPicture = true;
  }
  if (!gotPicture && avcodec_send_packet(decoder_.get(), nullptr) == 0 &&
      avcodec_receive_frame(decoder_.get(), frame.get()) == 0) {
    gotPicture = true;
  }
  if (!gotPicture || frame->width <= 0 || frame->height <= 0) return kFailCannotRender;
  width_ = frame->width;
  height_ = frame->height;
  shown_ = std::move(frame);
  shownSlot_ = 0;
  // Also ends the draining state if the probe sent the end of the stream.
  avcodec_flush_buffers(decoder_.get());
  feedIndex_ = video_.size();  // forces the first request to seek

  // Sound is optional: a stream that cannot be decoded leaves the graph silent.
  if (audioStream >= 0) {
    const avi::FileInfo::Stream& as = info->streams[static_cast<std::size_t>(audioStream)];
    const std::vector<std::uint8_t>& wfx = as.format;
    const std::uint16_t tag = le16(wfx, 0);
    const int channels = le16(wfx, 2);
    const int sampleRate = static_cast<int>(le32(wfx, 4));
    const std::uint32_t bytesPerSecond = le32(wfx, 8);
    const AVCodecTag* const audioTags[] = {avformat_get_riff_audio_tags(), nullptr};
    const AVCodecID aid = av_codec_get_id(audioTags, tag);
    const AVCodec* acodec = aid == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(aid);
    if (acodec != nullptr && channels >= 1 && channels <= 8 && sampleRate > 0 &&
        sampleRate <= 384000 && bytesPerSecond > 0) {
      CodecPtr ac(avcodec_alloc_context3(acodec));
      if (ac) {
        av_channel_layout_default(&ac->ch_layout, channels);
        ac->sample_rate = sampleRate;
        ac->block_align = le16(wfx, 12);
        ac->bits_per_coded_sample = le16(wfx, 14);
        ac->bit_rate = static_cast<std::int64_t>(bytesPerSecond) * 8;
        ac->thread_count = 1;
        const std::uint16_t extra = le16(wfx, 16);
        if (wfx.size() >= 18u + extra && extra > 0) {
          ac->extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
          if (ac->extradata != nullptr) {
            std::memcpy(ac->extradata, wfx.data() + 18, extra);
            ac->extradata_size = extra;
          }
        }
        if (avcodec_open2(ac.get(), acodec, nullptr) == 0) {
          std::uint64_t bytes = 0;
          for (const avi::Chunk& c : info->chunks) {
            if (c.stream != audioStream) continue;
            const auto time = static_cast<std::int64_t>(static_cast<__int128>(bytes) * kUnitsPerSecond / bytesPerSecond);
            audio_.push_back({c.offset, c.size, time});
            bytes += c.size;
          }
          audioCodec_ = std::move(ac);
        }
      }
    }
  }
  return kOk;
}

void Graph::workerLoop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (seekPending_) {
      seekPending_ = false;
      const std::uint64_t generation = generation_;
      const std::int64_t target = seekSlot_;
      const bool discardAudio = audioDiscard_;
      audioDiscard_ = false;
      std::deque<QueuedFrame> decoded = std::move(queue_);
      queue_.clear();
      lock.unlock();
      if (discardAudio && audioOut_) audioOut_->discard();
      if (!serveFromCache(target, generation) && !continueTo(target, generation, decoded)) {
        restart(target);
      }
      lock.lock();
      continue;
    }
    const std::uint64_t generation = generation_;
    if (sinkChanged_) {
      sinkChanged_ = false;
      const AVFrame* picture = shown_.get();
      const std::int64_t slot = shownSlot_;
      lock.unlock();
      show(picture, slot);
      lock.lock();
      continue;
    }
    if (audioDiscard_) {
      audioDiscard_ = false;
      lock.unlock();
      if (audioOut_) audioOut_->discard();
      lock.lock();
      continue;
    }
    const bool running = state_ == GraphState::kRunning;
    const auto now = wall_.now();

    if (running && !cueActive_ && !queue_.empty()) {
      const std::int64_t mediaNow = clock_.mediaTime(now);
      const std::int64_t due = timeOfFrame(queue_.front().slot);
      if (mediaNow >= due) {
        QueuedFrame head = std::move(queue_.front());
        queue_.pop_front();
        const bool nextDue = !queue_.empty() && mediaNow >= timeOfFrame(queue_.front().slot);
        // Dropped, or shown more than a frame late: decoding does not keep up.
        const bool late = nextDue || mediaNow - due > timeOfFrame(1);
        if (!late) {
          lateInRow_ = 0;
        } else if (++lateInRow_ >= kLateFramesToDegrade) {
          lateInRow_ = 0;
          aheadWaits_ = 0;
          wantedLevel_ = std::min(wantedLevel_ + 1, kMaxDegradeLevel);
        }
        if (nextDue) continue;  // a late frame is dropped: the next one is due as well
        shown_ = std::move(head.frame);
        shownSlot_ = head.slot;
        const bool audible = rate_ == 1.0;
        // The frame stays owned by shown_; only this thread replaces it.
        const AVFrame* picture = shown_.get();
        lock.unlock();
        show(picture, head.slot);
        feedAudioUntil(timeOfFrame(head.slot) + kAudioLeadUnits, audible);
        lock.lock();
        continue;
      }
    }

    if (running && !cueActive_ && eof_ && queue_.empty() && !completeSent_ &&
        clock_.mediaTime(now) >= timeOfFrame(frameCount())) {
      completeSent_ = true;
      events_.push_back({kEventComplete, 0, 0});
      const platform::Handle target = notifyTarget_;
      const platform::Msg message = notifyMessage_;
      const platform::LParam instance = notifyInstance_;
      lock.unlock();
      if (target != 0) platform::postMessage(target, message, 0, instance);
      lock.lock();
      continue;
    }

    const bool wantFrames = state_ != GraphState::kStopped && queue_.size() < kFrameQueueFrames;
    if ((cueActive_ || wantFrames) && !eof_) {
      playing_ = running;
      lock.unlock();
      decodeStep(generation);
      lock.lock();
      continue;
    }
    if (cueActive_ && eof_) {
      // Nothing at or after the target: the last picture decoded is the closest one.
      lock.unlock();
      finishCue(std::move(lastDiscarded_), -1, generation);
      lock.lock();
      continue;
    }

    if (running && degradeLevel_ == kMaxDegradeLevel && wantedLevel_ < kMaxDegradeLevel) {
      // Back from key frames only: the frames between were never decoded, so decoding
      // starts again exactly at the clock's position.
      const std::int64_t target = std::min(frameOfTime(clock_.mediaTime(now)), frameCount() - 1);
      queue_.clear();
      lock.unlock();
      restart(target);
      cueActive_ = false;
      discardBelow_ = target;
      lock.lock();
      continue;
    }
    if (running && degradeLevel_ > 0 && (eof_ || queue_.size() >= kFrameQueueFrames) &&
        ++aheadWaits_ >= kAheadWaitsToRestore) {
      aheadWaits_ = 0;
      wantedLevel_ = std::max(wantedLevel_ - 1, 0);
    }
    // Paused, stopped or played to the end, nothing happens until a call wakes the worker.
    if (!running || (eof_ && queue_.empty() && completeSent_)) {
      wake_.wait(lock);
      continue;
    }
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kWorkerPollMs);
    if (running && !queue_.empty()) {
      const auto dueAt = clock_.wallTimeOf(timeOfFrame(queue_.front().slot));
      wait = std::clamp(dueAt - now, std::chrono::nanoseconds(0), wait);
    }
    wake_.wait_for(lock, wait);
  }
}

std::size_t Graph::keyBefore(std::int64_t target) {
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

std::int64_t Graph::leadingBFrames(std::size_t key) {
  if (family_ != VideoFamily::kMpeg4) return 0;
  std::vector<std::uint8_t> probe(kKeyProbeBytes);
  std::int64_t count = 0;
  for (std::size_t i = key + 1; i < video_.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(video_[i].size, kKeyProbeBytes);
    if (n == 0 || !file_->read(video_[i].offset, probe.data(), n)) break;
    if (!classifySample(family_, probe.data(), n).bFrame) break;
    ++count;
  }
  return count;
}

// A step forward within the group being decoded needs no new seek: the frames already
// decoded ahead, or still on their way, include the one wanted.
bool Graph::continueTo(std::int64_t target, std::uint64_t generation,
                       std::deque<QueuedFrame>& decoded) {
  if (degradeLevel_ != 0 || eof_ || feedIndex_ >= video_.size()) return false;
  const std::size_t key = keyBefore(target);
  if (key < runKey_ || key >= feedIndex_) return false;
  const bool comingLater = target > lastOutputSlot_;
  const bool alreadyDecoded = std::any_of(decoded.begin(), decoded.end(),
                                          [&](const QueuedFrame& f) { return f.slot == target; });
  if (!comingLater && !alreadyDecoded) return false;
  cueActive_ = true;
  cueTarget_ = target;
  lastDiscarded_.reset();
  for (QueuedFrame& f : decoded) routeFrame(std::move(f.frame), f.slot, generation);
  decoded.clear();
  return true;
}

void Graph::restart(std::int64_t target) {
  avcodec_flush_buffers(decoder_.get());
  const std::size_t key = keyBefore(target);
  feedIndex_ = key;
  runKey_ = key;
  flushed_ = false;
  eof_ = false;
  slots_ = {};
  heapStart_ = static_cast<std::int64_t>(key);
  skipSlots_ = leadingBFrames(key);
  cache_.reset(key + skipSlots_);
  cueActive_ = true;
  cueTarget_ = target;
  lastDiscarded_.reset();
  lastOutputSlot_ = -1;
  degradeLevel_ = 0;
  wantedLevel_ = 0;
  lateInRow_ = 0;
  aheadWaits_ = 0;
  discardBelow_ = -1;
  decoder_->skip_frame = AVDISCARD_DEFAULT;
  seekAudio(target);
}

// The decoder stays where it is: the kept pictures after the target go back on the queue,
// so playing on shows each of them and decoding picks up after the newest, as it would
// have without the seek.
bool Graph::serveFromCache(std::int64_t target, std::uint64_t generation) {
  auto kept = cache_.find(target);
  if (kept == cache_.end()) return false;
  const std::int64_t slot = kept->first;
  FramePtr picture(av_frame_clone(kept->second.get()));
  if (!picture) return false;
  std::deque<QueuedFrame> ahead;
  for (++kept; kept != cache_.end(); ++kept) {
    FramePtr next(av_frame_clone(kept->second.get()));
    if (!next) return false;
    ahead.push_back({kept->first, std::move(next)});
  }
  lateInRow_ = 0;
  aheadWaits_ = 0;
  wantedLevel_ = 0;
  seekAudio(target);
  {
    std::lock_guard lock(mutex_);
    if (generation == generation_) queue_ = std::move(ahead);
  }
  finishCue(std::move(picture), slot, generation);
  return true;
}

void Graph::seekAudio(std::int64_t target) {
  audioNext_ = 0;
  const std::int64_t time = timeOfFrame(std::max<std::int64_t>(target, 0));
  while (audioNext_ < audio_.size() && audio_[audioNext_].time < time) ++audioNext_;
  if (audioCodec_) avcodec_flush_buffers(audioCodec_.get());
}

void Graph::applyDegradeLevel() {
  const int wanted = wantedLevel_;
  // Skipping more can start anywhere; so can decoding the non-reference frames again, as
  // nothing refers to them. Leaving key frames only is a resync in workerLoop.
  if (wanted > degradeLevel_ || (wanted < degradeLevel_ && degradeLevel_ < kMaxDegradeLevel)) {
    degradeLevel_ = wanted;
    decoder_->skip_frame = degradeLevel_ == 0   ? AVDISCARD_DEFAULT
                           : degradeLevel_ == 1 ? AVDISCARD_NONREF
                                                : AVDISCARD_NONKEY;
    if (degradeLevel_ == 0) {
      slots_ = {};
      heapStart_ = static_cast<std::int64_t>(feedIndex_) - 1;
    }
  }
}

void Graph::decodeStep(std::uint64_t generation) {
  if (feedIndex_ >= video_.size()) {
    if (!flushed_) {
      avcodec_send_packet(decoder_.get(), nullptr);
      flushed_ = true;
    }
    drainDecoder(generation);
    eof_ = true;
    return;
  }
  const std::size_t index = feedIndex_++;
  const VideoSample& sample = video_[index];
  if (!cueActive_) applyDegradeLevel();
  if (degradeLevel_ >= 2 && !sample.key) return;
  PacketPtr packet(av_packet_alloc());
  if (!packet || !readSample(sample.offset, sample.size, packet.get())) return;
  const SampleKind kind = classifySample(family_, packet->data, static_cast<std::size_t>(packet->size));
  packet->pts = static_cast<std::int64_t>(index);
  packet->dts = static_cast<std::int64_t>(index);
  // Parameter sets alone go to the decoder but give no picture, so they take no frame number.
  if (degradeLevel_ == 0 && kind.picture) slots_.push(static_cast<std::int64_t>(index));
  if (sample.key) packet->flags |= AV_PKT_FLAG_KEY;
  int sent = avcodec_send_packet(decoder_.get(), packet.get());
  while (sent == AVERROR(EAGAIN)) {
    drainDecoder(generation);
    sent = avcodec_send_packet(decoder_.get(), packet.get());
  }
  drainDecoder(generation);
}

void Graph::drainDecoder(std::uint64_t generation) {
  for (;;) {
    FramePtr frame(av_frame_alloc());
    if (!frame || avcodec_receive_frame(decoder_.get(), frame.get()) != 0) return;
    takeFrame(std::move(frame), generation);
  }
}

void Graph::takeFrame(FramePtr frame, std::uint64_t generation) {
  std::int64_t slot = frame->pts;
  // Pictures fed before decoding was restored carry no frame number of their own.
  const bool counted = frame->pts == AV_NOPTS_VALUE || frame->pts >= heapStart_;
  if (degradeLevel_ == 0 && counted && !slots_.empty()) {
    while (skipSlots_ > 0 && slots_.size() > 1) {
      slots_.pop();
      --skipSlots_;
    }
    slot = slots_.top();
    slots_.pop();
  }
  if (slot == AV_NOPTS_VALUE) slot = lastOutputSlot_ + 1;
  lastOutputSlot_ = std::max(lastOutputSlot_, slot);
  // Playback running on leaves the group behind; it does not pay for keeping pictures.
  if (degradeLevel_ == 0 && (cueActive_ || !playing_)) {
    cache_.add(frame.get(), slot);
  } else {
    cache_.close();
  }
  routeFrame(std::move(frame), slot, generation);
}

void Graph::routeFrame(FramePtr frame, std::int64_t slot, std::uint64_t generation) {
  if (cueActive_) {
    if (slot < cueTarget_) {
      lastDiscarded_ = std::move(frame);
      return;
    }
    finishCue(std::move(frame), slot, generation);
    return;
  }
  if (slot < discardBelow_) return;
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  queue_.push_back({slot, std::move(frame)});
}

void Graph::finishCue(FramePtr frame, std::int64_t slot, std::uint64_t generation) {
  cueActive_ = false;
  lastDiscarded_.reset();
  const AVFrame* picture = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    if (frame) {
      shown_ = std::move(frame);
      shownSlot_ = slot < 0 ? frameCount() - 1 : slot;
      picture = shown_.get();
    }
    cuePending_ = false;
    // The clock starts from the picture, not from the request: decoding took time.
    if (state_ == GraphState::kRunning) clock_.start(positionTime_, wall_.now());
  }
  changed_.notify_all();
  show(picture, slot < 0 ? frameCount() - 1 : slot);
}

void Graph::show(const AVFrame* frame, std::int64_t slot) {
  if (frame == nullptr) return;
  std::lock_guard sinkLock(sinkMutex_);
  if (sink_ == nullptr) return;
  int w = 0;
  int h = 0;
  sink_->targetSize(w, h);
  std::shared_ptr<VideoFrame> converted = converter_.convert(frame, w, h, slot);
  if (converted) sink_->present(std::move(converted));
}

void Graph::feedAudioUntil(std::int64_t time, bool audible) {
  if (!audioCodec_) return;
  if (!audible) {
    // Muted: the sound of the frames shown is passed over, so none is owed at rate 1.
    bool skipped = false;
    while (audioNext_ < audio_.size() && audio_[audioNext_].time <= time) {
      ++audioNext_;
      skipped = true;
    }
    if (skipped) avcodec_flush_buffers(audioCodec_.get());
    return;
  }
  if (!audioOpened_) {
    audioOpened_ = true;
    audioOut_ = AudioOutput::createDefault();
    const int rate = audioCodec_->sample_rate;
    const int channels = audioCodec_->ch_layout.nb_channels;
    audioUsable_ = audioOut_->open(rate, channels);
    if (audioUsable_) {
      AVChannelLayout layout{};
      av_channel_layout_default(&layout, channels);
      SwrContext* swr = nullptr;
      if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, rate, &audioCodec_->ch_layout,
                              audioCodec_->sample_fmt, rate, 0, nullptr) < 0 ||
          swr_init(swr) < 0) {
        swr_free(&swr);
        audioUsable_ = false;
      }
      resampler_.reset(swr);
    }
  }
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return;
  std::vector<std::int16_t> pcm;
  while (audioNext_ < audio_.size() && audio_[audioNext_].time <= time) {
    const AudioChunk& chunk = audio_[audioNext_++];
    if (!readSample(chunk.offset, chunk.size, packet.get())) continue;
    const int sent = avcodec_send_packet(audioCodec_.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) continue;
    while (avcodec_receive_frame(audioCodec_.get(), frame.get()) == 0) {
      if (audioUsable_ && resampler_) {
        const int channels = audioCodec_->ch_layout.nb_channels;
        pcm.resize(static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels));
        std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(pcm.data())};
        const int got = swr_convert(resampler_.get(), out, frame->nb_samples,
                                    const_cast<const std::uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got > 0) audioOut_->write(pcm.data(), static_cast<std::size_t>(got));
      }
      av_frame_unref(frame.get());
    }
  }
}

void* Graph::currentImage(std::size_t* size) {
  FramePtr copy;
  {
    std::lock_guard lock(mutex_);
    if (!shown_) return nullptr;
    copy.reset(av_frame_clone(shown_.get()));
  }
  if (!copy) return nullptr;
  const int w = copy->width;
  const int h = copy->height;
  if (w <= 0 || h <= 0) return nullptr;
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
  const std::size_t imageBytes = stride * static_cast<std::size_t>(h);
  const std::size_t total = kBitmapHeaderBytes + imageBytes;
  auto* block = static_cast<std::uint8_t*>(::operator new(total));
  std::memset(block, 0, total);
  put32(block + 0, kBitmapHeaderBytes);
  put32(block + 4, static_cast<std::uint32_t>(w));
  put32(block + 8, static_cast<std::uint32_t>(h));  // positive: rows bottom-up
  put16(block + 12, 1);
  put16(block + 14, 24);
  put32(block + 20, static_cast<std::uint32_t>(imageBytes));
  SwsPtr sws;
  std::vector<std::uint8_t> scratch;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
  const bool done = convertPacked(sws, copy.get(), w, h, AV_PIX_FMT_BGR24, 3,
                                  [&](int y, const std::uint8_t* row) {
                                    // Bottom-up: the top row is the last one in the block.
                                    std::memcpy(block + kBitmapHeaderBytes +
                                                    stride * static_cast<std::size_t>(h - 1 - y),
                                                row, rowBytes);
                                  },
                                  &scratch);
  if (!done) {
    ::operator delete(block);
    return nullptr;
  }
  if (size != nullptr) *size = total;
  return block;
}

}  // namespace

std::unique_ptr<MediaGraph> MediaGraph::build(const std::string& path, std::int32_t* result,
                                              const TraceFn& trace, const WallClock& clock) {
  auto graph = std::make_unique<Graph>(clock);
  std::string step;
  const std::int32_t code = graph->open(path, &step);
  if (result != nullptr) *result = code;
  if (code != kOk) {
    if (trace) trace(failText(step.c_str(), code));
    return nullptr;
  }
  graph->start();
  return graph;
}

}  // namespace media
