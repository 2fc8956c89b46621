/*
 * Measures two decode baselines that run without the engine. decodeWithTool hands a shared queue
 * of clip runs to several threads, each running the ffmpeg tool, reads each run's frame count back
 * from its -progress file, and charges the CPU of the child processes to the result.
 * ReferenceDecoder::load reads a clip's video packets into memory and decodes the clip once to map
 * display order to decode order. decode() then times, over a thread pool, each target's decoder
 * sending the packets from the key frame before the target up to the target. Every target is
 * loaded and its decoder opened before the clock starts, and a decoder is reopened only when its
 * slot's clip changes.
 */
#include "tamblo/bench/decode_baselines.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/bench_support.h"
#include "platform/av_ptr.h"

namespace enginebench {

namespace av = platform::av;

namespace {

// The last frame count the tool's -progress output reported; -1 when there is none.
long progressFrames(const std::string& path) {
  std::ifstream in(path);
  long frames = -1;
  // Each "frame=" line overwrites the count, so the last block of the progress file wins, for
  // example "frame=250" gives 250; a file that cannot be read gives no lines and stays at -1.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frame=", 0) == 0) frames = std::atol(line.c_str() + 6);
  }
  return frames;
}

// Deleter for the copied stream parameters; avcodec_parameters_free takes the pointer's address,
// so it is given the by-value copy p.
struct ParamsFree {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

// Gives an opened decoder or null at any failing step; the owning CodecPtr frees the context on
// the early returns, and thread_count 1 is set before avcodec_open2 so each baseline decoder stays
// on one core.
av::CodecPtr openDecoder(const AVCodecParameters& params) {
  const AVCodec* codec = avcodec_find_decoder(params.codec_id);
  if (codec == nullptr) return nullptr;
  av::CodecPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), &params) < 0) return nullptr;
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

}  // namespace

std::optional<ToolDecode> decodeWithTool(const std::vector<std::string>& clips, int repeats,
                                         int atOnce) {
  std::vector<std::string> runs;
  // Every clip appears `repeats` times, round after round in clip order: clips {a, b} with repeats
  // 2 give a, b, a, b.
  for (int r = 0; r < repeats; ++r) runs.insert(runs.end(), clips.begin(), clips.end());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::atomic<long> frames{0};
  auto worker = [&] {
    // Each worker claims the next run with an atomic post-increment until the queue is used up, so
    // each run is taken by exactly one thread whatever `atOnce` is.
    for (std::size_t k = next++; k < runs.size(); k = next++) {
      // The process id and the run index keep the progress files of concurrent runs, and of
      // concurrent bench processes, apart.
      const std::string progress = "/tmp/engine_bench_progress_" + std::to_string(::getpid()) +
                                   "_" + std::to_string(k) + ".txt";
      if (!bench::runFfmpeg(TAMBLO_BENCH_FFMPEG, "-threads 1 -i '" + runs[k] + "' -an -progress " +
                                                     progress + " -f null -")) {
        ok = false;
      }
      const long n = progressFrames(progress);
      // A run that reported no frame fails the whole call even when the tool itself succeeded; it
      // adds nothing to the frame total.
      if (n <= 0) ok = false;
      frames += std::max(n, 0L);
      std::remove(progress.c_str());
    }
  };
  // Children's CPU accumulates over the whole process, so only the difference between before and
  // after the pool belongs to this call.
  const double cpu0 = bench::cpuSeconds(RUSAGE_CHILDREN);
  std::vector<std::thread> threads;
  for (int t = 0; t < atOnce; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  ToolDecode d;
  d.cpuSeconds = bench::cpuSeconds(RUSAGE_CHILDREN) - cpu0;
  d.frames = frames;
  // Any failed run discards the whole result, although the figures have been filled in.
  if (!ok) return std::nullopt;
  return d;
}

// A clip's video packets in decode order, each with its index there as its pts, and where
// each picture lies in that order.
struct ReferenceDecoder::Clip {
  std::unique_ptr<AVCodecParameters, ParamsFree> params;
  std::vector<av::PacketPtr> packets;
  // key[i] tells whether packet i, in decode order, is a key frame.
  std::vector<bool> key;
  std::vector<std::int64_t> decodeIndexOf;   // by display index
  std::vector<std::int64_t> displayIndexOf;  // by decode index
};

// One per target slot; `clip` records which clip the context was opened for, so decode() reopens
// it only when that changes.
struct ReferenceDecoder::Decoder {
  av::CodecPtr context;
  av::FramePtr frame{av_frame_alloc()};
  const Clip* clip = nullptr;
};

ReferenceDecoder::ReferenceDecoder() = default;
ReferenceDecoder::~ReferenceDecoder() = default;

bool ReferenceDecoder::load(const std::string& path) {
  // A clip already loaded is kept as it is, so repeated decode() calls read each file once.
  if (clips_.count(path) != 0) return true;
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "engine_bench: %s: %s\n", path.c_str(), what);
    return false;
  };
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return fail("cannot open");
  // Wrapped right after opening so the input is closed on every later early return.
  av::FormatPtr format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return fail("no stream info");
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return fail("no video stream");
  auto clip = std::make_unique<Clip>();
  clip->params.reset(avcodec_parameters_alloc());
  if (!clip->params ||
      avcodec_parameters_copy(clip->params.get(), format->streams[stream]->codecpar) < 0) {
    return fail("cannot copy the stream parameters");
  }
  // Each pass ends by replacing the packet: a stored one has been moved into the clip, and a
  // skipped one is freed by the reset.
  for (av::PacketPtr packet(av_packet_alloc()); av_read_frame(format.get(), packet.get()) >= 0;
       packet.reset(av_packet_alloc())) {
    if (packet->stream_index != stream || packet->size == 0) continue;
    // pts becomes the packet's decode-order index and dts is cleared, so each picture that comes
    // out carries the index of its packet; the third video packet read gets pts 2.
    packet->pts = static_cast<std::int64_t>(clip->packets.size());
    packet->dts = AV_NOPTS_VALUE;
    clip->key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
    clip->packets.push_back(std::move(packet));
  }
  // decodeOne may walk back as far as packet 0, so the clip must begin with a key frame.
  if (clip->packets.empty() || !clip->key.front()) return fail("does not start at a key frame");

  // The whole clip once: pictures come out in display order, each with its packet's index.
  av::CodecPtr context = openDecoder(*clip->params);
  av::FramePtr frame(av_frame_alloc());
  if (!context || !frame) return fail("no decoder");
  // Pictures come out in display order, so the d-th one pushed gives decodeIndexOf[d], the decode
  // index of displayed picture d.
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      clip->decodeIndexOf.push_back(frame->pts);
      av_frame_unref(frame.get());
    }
  };
  for (const av::PacketPtr& packet : clip->packets) {
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return fail("decoding failed");
    drain();
  }
  // The null packet flushes the decoder, so pictures held back for B-frame reordering come out
  // too.
  avcodec_send_packet(context.get(), nullptr);
  drain();
  const auto count = static_cast<std::int64_t>(clip->packets.size());
  // The mapping holds only when every packet gave exactly one picture.
  if (static_cast<std::int64_t>(clip->decodeIndexOf.size()) != count) {
    return fail("not one picture per packet");
  }
  clip->displayIndexOf.assign(clip->packets.size(), -1);
  // Inverts the table: if displayed picture 1 came from packet 3, displayIndexOf[3] becomes 1; a
  // pts outside the packets rejects the clip.
  for (std::int64_t display = 0; display < count; ++display) {
    const std::int64_t decode = clip->decodeIndexOf[static_cast<std::size_t>(display)];
    if (decode < 0 || decode >= count) return fail("a picture without its packet");
    clip->displayIndexOf[static_cast<std::size_t>(decode)] = display;
  }
  clips_.emplace(path, std::move(clip));
  return true;
}

bool ReferenceDecoder::decodeOne(Decoder& decoder, std::int64_t frame, long& sent) {
  const Clip& clip = *decoder.clip;
  AVCodecContext* context = decoder.context.get();
  AVFrame* out = decoder.frame.get();
  // Because load rewrote pts to decode indices, the output pts equal to `target` identifies the
  // wanted picture.
  const std::int64_t target = clip.decodeIndexOf[static_cast<std::size_t>(frame)];
  // The key frame to start from: the last one before the target in decode order that is
  // shown before it too (a picture shown before its key frame belongs to the group before).
  std::int64_t first = target;
  // The walk stops at packet 0 at the latest, which load made sure is a key frame.
  while (first > 0 && !(clip.key[static_cast<std::size_t>(first)] &&
                        clip.displayIndexOf[static_cast<std::size_t>(first)] <= frame)) {
    --first;
  }
  // Flushing drops the previous target's state, so decoding really starts at `first`.
  avcodec_flush_buffers(context);
  auto cameOut = [&] {
    bool hit = false;
    // Receives and discards pictures until the target appears, then stops right after it.
    while (!hit && avcodec_receive_frame(context, out) == 0) {
      hit = out->pts == target;
      av_frame_unref(out);
    }
    return hit;
  };
  for (std::int64_t i = first; i <= target; ++i) {
    // Pictures no other picture refers to are skipped, all but the target.
    context->skip_frame = i == target ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
    if (avcodec_send_packet(context, clip.packets[static_cast<std::size_t>(i)].get()) < 0) {
      return false;
    }
    // Every packet sent counts, skipped ones included.
    ++sent;
    if (cameOut()) return true;
  }
  // A target still held back for reordering after its own packet is released by the flush.
  avcodec_send_packet(context, nullptr);
  return cameOut();
}

std::optional<double> ReferenceDecoder::decode(const std::vector<DecodeTarget>& targets,
                                               int threads) {
  // Decoders opened and clips read beforehand: only the decoding is timed.
  while (decoders_.size() < targets.size()) decoders_.push_back(std::make_unique<Decoder>());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (!load(targets[k].clip)) return std::nullopt;
    const Clip* clip = clips_.at(targets[k].clip).get();
    if (targets[k].frame < 0 ||
        targets[k].frame >= static_cast<std::int64_t>(clip->decodeIndexOf.size())) {
      return std::nullopt;
    }
    Decoder& decoder = *decoders_[k];
    if (decoder.clip != clip) {
      decoder.context = openDecoder(*clip->params);
      decoder.clip = clip;
      // The frame is allocated once with the Decoder; only the context is replaced.
      if (!decoder.context || !decoder.frame) return std::nullopt;
    }
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::atomic<long> sent{0};
  const Clock::time_point start = Clock::now();
  auto worker = [&] {
    // Each worker counts its packets locally and adds them to the shared total once.
    long mine = 0;
    for (std::size_t k = next++; k < targets.size(); k = next++) {
      if (!decodeOne(*decoders_[k], targets[k].frame, mine)) ok = false;
    }
    sent += mine;
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  // Wall time from before the threads start until the last one has joined.
  const double wallMs = ms(Clock::now() - start);
  // Packets are recorded even when a target failed, so sentPackets() covers the failed call too.
  sent_ = sent;
  if (!ok) return std::nullopt;
  return wallMs;
}

}  // namespace enginebench
