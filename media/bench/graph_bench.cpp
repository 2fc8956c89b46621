// Figures of the media graph: 16 graphs drawing into surfaces under X at rate 1 and rate 4,
// each painted picture timed against the moment its graph's clock made it due; the process
// CPU at rate 1 beside an in-process libavcodec decode + swscale of the same frames to the same
// size; random seeks beside a bare libavcodec seek; single steps back in a full-size view,
// timed until the surface paints. Prints; never fails on time.
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "bench/bench_support.h"
#include "media/media_graph.h"
#include "media/video_surface.h"
#include "platform/av_ptr.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The clips: the parameters also name their cache folder, so a change makes new ones.
constexpr int kGraphs = 16;
constexpr int kFps = 25;
constexpr int kClipSeconds = 60;
constexpr int kClipFrames = kFps * kClipSeconds;
constexpr int kGopFrames = 50;
constexpr int kClipMakers = 2;  // ffmpeg encodes at once while making clips
constexpr int kClipWidth = 704;
constexpr int kClipHeight = 576;
// Main profile with two B-frames between references, as cameras record.
constexpr const char* kClipFolder =
    "/tmp/graph_bench_clips_704x576_25fps_60s_h264_main_bf2_veryfast_2M_g50_noise20";

// The view: a 4 x 4 grid of surfaces.
constexpr int kSurfaceWidth = 217;
constexpr int kSurfaceHeight = 147;
constexpr int kGridColumns = 4;

constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // media time: 100 ns units
constexpr auto kFramePeriod = std::chrono::microseconds(1'000'000 / kFps);
// Time left after the window for the last pictures to arrive.
constexpr auto kTailMs = 1000ms;

constexpr double kFastRate = 4.0;
// The 60 s clips last 15 s at rate 4: the window ends before their end.
constexpr auto kFastWindow = 14s;

constexpr int kSeeks = 100;
constexpr unsigned kSeekSeed = 20240611;
constexpr int kStepsBack = 10;
constexpr int kStepRounds = 3;  // groups of pictures the steps back are taken in
// A hang guard for one picture, never a timing.
constexpr auto kPictureLimit = 30s;


double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


fs::path clipPath(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "clip_%02d.avi", index);
  return fs::path(kClipFolder) / name;
}

// Makes the clips that are not cached yet, kClipMakers at a time. Each has its own noise
// seed and hue so no two decode alike; x264's veryfast preset makes them four times sooner
// than its default, at the same bit rate. A clip is written under a temporary name and renamed
// when whole, so an interrupted run never leaves a cut-off clip in the cache.
bool makeClips() {
  std::error_code ec;
  fs::create_directories(kClipFolder, ec);
  std::vector<int> missing;
  for (int i = 0; i < kGraphs; ++i) {
    if (!fs::exists(clipPath(i))) missing.push_back(i);
  }
  if (missing.empty()) return true;
  std::printf("making %zu clips in %s ...\n", missing.size(), kClipFolder);
  std::fflush(stdout);
  std::vector<ToolOutput> outputs;
  for (const int i : missing) {
    outputs.push_back(
        {clipPath(i).string(),
         "-f lavfi -i testsrc2=size=704x576:rate=25 -vf \"noise=alls=20:allf=t+u:all_seed=" +
             std::to_string(i) + ",hue=h=" + std::to_string(i * 22) + "\" -t " +
             std::to_string(kClipSeconds) +
             " -c:v libx264 -threads 1 -preset veryfast -profile:v main -bf 2 -b:v 2M -maxrate 2M "
             "-bufsize 4M -g " +
             std::to_string(kGopFrames) + " -sc_threshold 0 -f avi"});
  }
  return makeWithFfmpeg(MEDIA_BENCH_FFMPEG, outputs, kClipMakers);
}


// When a picture was painted: its frame number and the steady-clock time of its paint.
struct Paint {
  std::int64_t frame = 0;
  Clock::time_point at;
};

// A surface that notes every new picture it paints, with the time of the paint (the end of
// its paintEvent, when the picture is in the window's backing store). Paints happen on the GUI
// thread, so the log needs no lock; a repaint of the same picture is not a new paint.
class PaintedSurface final : public media::VideoSurface {
 public:
  explicit PaintedSurface(QWidget* view) : media::VideoSurface(view) {}

  void clearLog() { log_.clear(); }
  const std::vector<Paint>& log() const { return log_; }
  // A frame number the next waitPainted() looks for.
  void expect(std::int64_t frame) {
    want_ = frame;
    wantedAt_.reset();
  }
  // Runs the event loop until the expected frame is painted; nothing after `limit`.
  std::optional<Clock::time_point> waitPainted(Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    QTimer guard;  // wakes the waiting loop now and then, so the limit is seen
    guard.start(100);
    while (!wantedAt_ && Clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return wantedAt_;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const long before = paintedCount();
    media::VideoSurface::paintEvent(event);
    const Clock::time_point at = Clock::now();
    const std::shared_ptr<const media::VideoFrame> frame = shownFrame();
    if (paintedCount() == before || !frame) return;
    if (frame.get() == last_ && frame->frameNumber == lastFrame_) return;
    last_ = frame.get();
    lastFrame_ = frame->frameNumber;
    log_.push_back({frame->frameNumber, at});
    if (frame->frameNumber == want_ && !wantedAt_) wantedAt_ = at;
  }

 private:
  std::vector<Paint> log_;
  const media::VideoFrame* last_ = nullptr;
  std::int64_t lastFrame_ = -1;
  std::int64_t want_ = -1;
  std::optional<Clock::time_point> wantedAt_;
};

std::unique_ptr<media::MediaGraph> buildGraph(const fs::path& path) {
  std::int32_t result = 1;
  auto graph = media::MediaGraph::build(path.string(), &result);
  if (!graph) std::fprintf(stderr, "graph_bench: cannot open %s (0x%x)\n", path.c_str(), result);
  return graph;
}

bool settle(media::MediaGraph& graph) {
  media::GraphState state = media::GraphState::kStopped;
  return graph.state(std::chrono::duration_cast<std::chrono::milliseconds>(kPictureLimit),
                     &state) == media::kOk;
}

// The 16 graphs, each drawing into its surface of one view. Members go in reverse order: the
// graphs stop using their surfaces before the view and its surfaces go.
struct Wall {
  QWidget view;
  std::vector<PaintedSurface*> surfaces;
  std::vector<std::unique_ptr<media::MediaGraph>> graphs;

  bool open() {
    view.setWindowTitle("graph_bench");
    view.resize(kSurfaceWidth * kGridColumns, kSurfaceHeight * (kGraphs / kGridColumns));
    for (int i = 0; i < kGraphs; ++i) {
      auto* surface = new PaintedSurface(&view);  // owned by the view
      surface->setGeometry((i % kGridColumns) * kSurfaceWidth, (i / kGridColumns) * kSurfaceHeight,
                           kSurfaceWidth, kSurfaceHeight);
      surfaces.push_back(surface);
    }
    view.show();
    const Clock::time_point limit = Clock::now() + kPictureLimit;
    while (!(view.windowHandle() && view.windowHandle()->isExposed())) {
      if (Clock::now() > limit) return false;
      pumpFor(10ms);
    }
    for (int i = 0; i < kGraphs; ++i) {
      graphs.push_back(buildGraph(clipPath(i)));
      if (!graphs.back()) return false;
      graphs.back()->setSink(surfaces[static_cast<std::size_t>(i)]);
    }
    return true;
  }

  long painted() const {
    long n = 0;
    for (const media::VideoSurface* s : surfaces) n += s->paintedCount();
    return n;
  }
  long presented() const {
    long n = 0;
    for (const media::VideoSurface* s : surfaces) n += s->presentedCount();
    return n;
  }
};

// Order statistics of a series; zeros when it is empty (the caller says so).
struct Spread {
  double median = 0;
  double p99 = 0;
  double worst = 0;
};

Spread spread(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  s.median = at(0.5);
  s.p99 = at(0.99);
  s.worst = values.back();
  return s;
}

// What the paints of one run at a rate show.
struct PlayFigures {
  long due = 0;        // frames that fell due in the window, all graphs
  long painted = 0;    // distinct frames painted that fell due in the window
  long onTime = 0;     // of those, painted at most one frame period after due
  Spread lagMs;        // paint time minus due time, wall milliseconds
  double window = 0;   // seconds
  double cpu = 0;      // process CPU seconds over the window
  long handedOver = 0; // pictures the graphs handed to their surfaces
};

// Plays every graph from frame 0 at `rate` for `window` and times each painted picture against
// its due time: the graph's clock starts inside run() from the paused position 0, so frame N is
// due N x 40 ms / rate after it (the reading before run() is taken: a lag is never understated).
// A frame painted after a later frame of its graph does not count.
PlayFigures playAt(Wall& wall, double rate, Clock::duration window) {
  for (auto& g : wall.graphs) {
    g->stop();
    g->setTimeFormat(media::TimeFormat::kFrame);
    g->setRate(rate);
    g->setCurrentPosition(0);
    g->pause();
  }
  for (auto& g : wall.graphs) settle(*g);
  pumpFor(200ms);  // the cued pictures are painted before the logs start
  for (PaintedSurface* s : wall.surfaces) s->clearLog();
  const long presented0 = wall.presented();

  std::vector<Clock::time_point> runAt(kGraphs);
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < wall.graphs.size(); ++i) {
    runAt[i] = Clock::now();
    wall.graphs[i]->run();
  }
  pumpFor(window);
  PlayFigures f;
  f.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  f.window = std::chrono::duration<double>(Clock::now() - start).count();
  // Pictures due just before the end may still be painted: they count, their lag with them.
  pumpFor(kTailMs);
  for (auto& g : wall.graphs) g->pause();
  f.handedOver = wall.presented() - presented0;

  const auto dueAt = [&](std::size_t graph, std::int64_t frame) {
    return runAt[graph] + std::chrono::duration_cast<Clock::duration>(frame * kFramePeriod / rate);
  };
  const auto periodWall = std::chrono::duration_cast<Clock::duration>(kFramePeriod / rate);
  std::vector<double> lags;
  for (std::size_t i = 0; i < wall.graphs.size(); ++i) {
    const Clock::time_point end = runAt[i] + window;
    // Frame 0 is the cued picture, painted before the run: frames 1.. fell due in the window.
    const std::int64_t lastDue =
        std::min<std::int64_t>(kClipFrames - 1, static_cast<std::int64_t>(
                                                    std::chrono::duration<double>(window) /
                                                    std::chrono::duration<double>(periodWall)));
    f.due += lastDue;
    std::int64_t newest = 0;
    for (const Paint& p : wall.surfaces[i]->log()) {
      if (p.frame <= newest || p.frame > lastDue) continue;
      newest = p.frame;
      const Clock::time_point due = dueAt(i, p.frame);
      if (due > end) continue;
      ++f.painted;
      const double lag = ms(p.at - due);
      lags.push_back(lag);
      if (p.at <= due + periodWall) ++f.onTime;
    }
  }
  f.lagMs = spread(std::move(lags));
  return f;
}

void printPlay(const PlayFigures& f, double rate) {
  std::printf("  painted pictures: %ld of %ld due = %.1f %%; %.0f painted/s vs %.0f due/s\n", f.painted,
              f.due, 100.0 * static_cast<double>(f.painted) / static_cast<double>(std::max(1L, f.due)),
              static_cast<double>(f.painted) / f.window, static_cast<double>(f.due) / f.window);
  if (f.painted == 0) {
    std::printf("  lag: NO PICTURE WAS PAINTED\n");
    return;
  }
  std::printf("  lag of the paint behind the due time (steady clock, wall ms): median %.1f, p99 %.1f, "
              "worst %.1f (goal: every one <= 100)\n",
              f.lagMs.median, f.lagMs.p99, f.lagMs.worst);
  std::printf("  painted within one frame period (%.0f ms) of due: %ld = %.1f %% of due\n",
              ms(kFramePeriod) / rate, f.onTime,
              100.0 * static_cast<double>(f.onTime) / static_cast<double>(std::max(1L, f.due)));
  std::printf("  handed over to the surfaces: %ld; process CPU %.2f s over %.1f s = %.0f %% of one core\n",
              f.handedOver, f.cpu, f.window, 100.0 * f.cpu / f.window);
}

// The least any player of these files does at rate 1: libavformat reads, libavcodec decodes
// on one thread, one sws_scale makes each picture the pane's 32-bit RGB. `frames` of each
// file, one file after the other; the CPU seconds it took, or a negative value on failure.
double decodeAndScaleCpu(int frames) {
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kSurfaceWidth) * kSurfaceHeight * 4 + 64);
  for (int i = 0; i < kGraphs; ++i) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, clipPath(i).c_str(), nullptr, nullptr) < 0) return -1;
    platform::av::FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return -1;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return -1;
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    platform::av::CodecPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), format->streams[stream]->codecpar) < 0) return -1;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return -1;
    platform::av::PacketPtr packet(av_packet_alloc());
    platform::av::FramePtr frame(av_frame_alloc());
    platform::av::SwsPtr sws;
    int done = 0;
    const auto take = [&] {
      while (done < frames && avcodec_receive_frame(context.get(), frame.get()) == 0) {
        sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), kSurfaceWidth,
                                       kSurfaceHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr));
        if (!sws) return false;
        std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
        int strides[4] = {kSurfaceWidth * 4, 0, 0, 0};
        sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        av_frame_unref(frame.get());
        ++done;
      }
      return true;
    };
    while (done < frames && av_read_frame(format.get(), packet.get()) >= 0) {
      const bool ours = packet->stream_index == stream;
      if (ours) avcodec_send_packet(context.get(), packet.get());
      av_packet_unref(packet.get());
      if (!take()) return -1;
    }
    avcodec_send_packet(context.get(), nullptr);
    if (!take()) return -1;
    if (done < frames) return -1;
  }
  return cpuSeconds(RUSAGE_SELF) - cpu0;
}

// 1. Rate 1: paint lag and the process CPU beside decode + scale in process.
void playAtRateOne(Wall& wall, int seconds) {
  const PlayFigures f = playAt(wall, 1.0, std::chrono::seconds(seconds));
  std::printf("1. %d graphs, 704x576 25 fps H.264 main profile with B-frames ~2 Mbps, rate 1, %d s, "
              "217x147 surfaces (platform %s, load %s)\n",
              kGraphs, seconds, qPrintable(QGuiApplication::platformName()), loadAverage().c_str());
  printPlay(f, 1.0);
  // The graphs are paused: the process does nothing else while the baseline runs.
  const int frames = std::min(kClipFrames, static_cast<int>(f.window * kFps));
  const double base = decodeAndScaleCpu(frames);
  if (base <= 0) {
    std::printf("  baseline FAILED: a clip did not decode\n");
    return;
  }
  std::printf("  baseline in this process: libavcodec -threads 1 decode + one sws_scale to 217x147 BGRA, "
              "%d frames of each file: %.2f s CPU\n",
              frames, base);
  std::printf("  ratio graphs / baseline: %.2f x (goal <= 1.1; the graphs' figure includes their "
              "painting on the GUI thread)%s\n",
              f.cpu / base,
              f.painted * 100 < f.due * 95
                  ? "\n    NOT COMPARABLE: the graphs painted under 95 % of the frames, so they skipped "
                    "work the baseline did (the machine did not give them the CPU)"
                  : "");
  std::fflush(stdout);
}

// 2. Rate 4: the same paint lag.
void playAtRateFour(Wall& wall) {
  const PlayFigures f = playAt(wall, kFastRate, kFastWindow);
  std::printf("2. the same %d graphs at rate %.0f for %.0f s (load %s)\n", kGraphs, kFastRate,
              std::chrono::duration<double>(kFastWindow).count(), loadAverage().c_str());
  printPlay(f, kFastRate);
  std::fflush(stdout);
}

// A sink that waits for one frame number to arrive.
class WaitingSink final : public media::FrameSink {
 public:
  void targetSize(int& width, int& height) const override {
    width = kSurfaceWidth;
    height = kSurfaceHeight;
  }
  void present(std::shared_ptr<const media::VideoFrame> frame) override {
    waiter_.arrived(frame->frameNumber);
  }
  void expect(std::int64_t frame) { waiter_.expect(frame); }
  // When the expected frame arrived; nothing after kPictureLimit.
  std::optional<Clock::time_point> wait() { return waiter_.wait(kPictureLimit); }

 private:
  FrameWaiter waiter_;
};

// The paused graph's time from setCurrentPosition until the frame reaches its sink; a
// negative value when it never came.
double graphSeekMs(media::MediaGraph& graph, WaitingSink& sink, std::int64_t frame) {
  sink.expect(frame);
  const Clock::time_point start = Clock::now();
  graph.setCurrentPosition(frame);
  const std::optional<Clock::time_point> at = sink.wait();
  settle(graph);
  return at ? ms(*at - start) : -1.0;
}

// The least a player can do: libavformat seeks to the key frame at or before the target,
// libavcodec decodes forward to it. One thread, as the graph decodes.
class BareDecoder {
 public:
  bool open(const fs::path& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    format_.reset(raw);
    if (avformat_find_stream_info(format_.get(), nullptr) < 0) return false;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) return false;
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), par) < 0) return false;
    codec_->thread_count = 1;
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    return packet_ && frame_ && avcodec_open2(codec_.get(), codec, nullptr) == 0;
  }

  // Seeks and decodes until the target frame is decoded; the milliseconds it took, or a
  // negative value when the frame was not found.
  double seekMs(std::int64_t target) {
    const Clock::time_point start = Clock::now();
    if (av_seek_frame(format_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) < 0) return -1.0;
    avcodec_flush_buffers(codec_.get());
    while (av_read_frame(format_.get(), packet_.get()) >= 0) {
      const bool ours = packet_->stream_index == stream_;
      const int sent = ours ? avcodec_send_packet(codec_.get(), packet_.get()) : -1;
      av_packet_unref(packet_.get());
      if (sent < 0) continue;
      while (avcodec_receive_frame(codec_.get(), frame_.get()) == 0) {
        const std::int64_t at = frame_->best_effort_timestamp;
        av_frame_unref(frame_.get());
        if (at >= target) return ms(Clock::now() - start);
      }
    }
    return -1.0;
  }

 private:
  platform::av::FormatPtr format_;
  platform::av::CodecPtr codec_;
  platform::av::PacketPtr packet_;
  platform::av::FramePtr frame_;
  int stream_ = -1;
};



// 3. Random seeks on a paused graph, each beside the bare seek of the same frame.
void seekRandomly() {
  const fs::path clip = clipPath(0);
  auto graph = buildGraph(clip);
  BareDecoder bare;
  if (!graph || !bare.open(clip)) {
    std::printf("3. cannot open %s\n", clip.c_str());
    return;
  }
  WaitingSink sink;
  graph->setSink(&sink);
  graph->pause();
  settle(*graph);

  std::mt19937 rng(kSeekSeed);
  std::uniform_int_distribution<std::int64_t> pick(0, kClipFrames - 1);
  std::vector<double> graphTimes;
  std::vector<double> bareTimes;
  for (int i = 0; i < kSeeks; ++i) {
    const std::int64_t frame = pick(rng);
    // Alternating keeps both sides under the same load from the rest of the machine.
    graphTimes.push_back(graphSeekMs(*graph, sink, frame));
    bareTimes.push_back(bare.seekMs(frame));
  }
  const Summary g = summarise(graphTimes);
  const Summary b = summarise(bareTimes);
  std::printf("3. seek to a random frame, %d frames of %s (paused graph, setCurrentPosition until "
              "the frame reaches its sink, 217x147)\n",
              kSeeks, clip.filename().c_str());
  std::printf("  graph: mean %.2f ms, worst %.2f ms%s\n", g.mean, g.worst,
              g.failed ? " [some frames never arrived]" : "");
  std::printf("  bare libavformat seek to the key frame before + libavcodec decode to the frame: "
              "mean %.2f ms, worst %.2f ms%s\n",
              b.mean, b.worst, b.failed ? " [some frames not found]" : "");
  std::printf("  ratio of means: %.2f x (goal <= 1.2); ratio of worsts: %.2f x\n", g.mean / b.mean,
              g.worst / b.worst);
  std::fflush(stdout);

  graph->setSink(nullptr);
}

// The paused graph's time from setCurrentPosition until the surface paints the frame; a
// negative value when it never came.
double graphStepMs(media::MediaGraph& graph, PaintedSurface& surface, std::int64_t frame) {
  surface.expect(frame);
  const Clock::time_point start = Clock::now();
  graph.setCurrentPosition(frame);
  const std::optional<Clock::time_point> at = surface.waitPainted(kPictureLimit);
  settle(graph);
  return at ? ms(*at - start) : -1.0;
}

// 4. Ten steps back, one frame each, from the middle of a group of pictures, in a view showing
// the file at its own size (stepping is a single-view action), until the surface paints.
void stepBack() {
  const fs::path clip = clipPath(0);
  auto graph = buildGraph(clip);
  BareDecoder bare;
  if (!graph || !bare.open(clip)) {
    std::printf("4. cannot open %s\n", clip.c_str());
    return;
  }
  QWidget view;
  view.setWindowTitle("graph_bench single view");
  view.resize(kClipWidth, kClipHeight);
  auto* surface = new PaintedSurface(&view);  // owned by the view
  surface->setGeometry(0, 0, kClipWidth, kClipHeight);
  view.show();
  const Clock::time_point limit = Clock::now() + kPictureLimit;
  while (!(view.windowHandle() && view.windowHandle()->isExposed()) && Clock::now() < limit) {
    pumpFor(10ms);
  }
  graph->setSink(surface);
  graph->pause();
  settle(*graph);
  pumpFor(100ms);

  std::vector<double> afterFirst;
  std::vector<double> bareSteps;
  std::vector<double> firstRound;
  double firstSteps = 0;
  for (int round = 0; round < kStepRounds; ++round) {
    // The middle of a group of pictures spread over the clip.
    const std::int64_t group = (round + 1) * (kClipFrames / kGopFrames) / (kStepRounds + 1);
    const std::int64_t middle = group * kGopFrames + kGopFrames / 2;
    graphStepMs(*graph, *surface, middle);
    for (int step = 1; step <= kStepsBack; ++step) {
      const double t = graphStepMs(*graph, *surface, middle - step);
      if (round == 0) firstRound.push_back(t);
      if (step == 1) {
        firstSteps += t;
      } else {
        afterFirst.push_back(t);
      }
      bareSteps.push_back(bare.seekMs(middle - step));
    }
  }
  const Summary a = summarise(afterFirst);
  const Summary bs = summarise(bareSteps);
  std::printf("4. ten steps back, one frame each, from frame 25 of a 50-frame group of pictures "
              "(paused graph, %d groups, %dx%d surface, setCurrentPosition until the surface paints)\n",
              kStepRounds, kClipWidth, kClipHeight);
  std::printf("  first group, per step (ms):");
  for (double t : firstRound) std::printf(" %.2f", t);
  std::printf("\n  first step: mean %.2f ms; steps 2..10: mean %.2f ms, worst %.2f ms (goal < 3 ms)%s\n",
              firstSteps / kStepRounds, a.mean, a.worst, a.failed ? " [some frames never painted]" : "");
  std::printf("  bare libavcodec seek to the same frames (decode only, nothing drawn): mean %.2f ms, "
              "worst %.2f ms\n",
              bs.mean, bs.worst);
  std::fflush(stdout);
  graph->setSink(nullptr);
}

int usage() {
  std::fprintf(stderr, "usage: graph_bench [--seconds N]   (N from 1 to %d; default %d)\n",
               kClipSeconds, kClipSeconds);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = kClipSeconds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
      if (seconds < 1 || seconds > kClipSeconds) return usage();
      continue;
    }
    return usage();
  }
  av_log_set_level(AV_LOG_ERROR);
  if (!makeClips()) {
    std::fprintf(stderr, "graph_bench: the ffmpeg tool could not make the clips\n");
    return 1;
  }
  QApplication app(argc, argv);
  {
    Wall wall;
    if (!wall.open()) {
      std::fprintf(stderr, "graph_bench: the view or a graph did not open\n");
      return 1;
    }
    playAtRateOne(wall, seconds);
    playAtRateFour(wall);
  }
  seekRandomly();
  stepBack();
  return 0;
}
