// Figures of the media graph: 16 graphs drawing into surfaces under X at rate 1 and rate 4,
// random seeks beside a bare libavcodec seek, and single steps back. Prints; never fails on time.
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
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
constexpr const char* kClipFolder =
    "/tmp/graph_bench_clips_704x576_25fps_60s_h264_baseline_veryfast_2M_g50_noise20";

// The view: a 4 x 4 grid of surfaces.
constexpr int kSurfaceWidth = 217;
constexpr int kSurfaceHeight = 147;
constexpr int kGridColumns = 4;

constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // media time: 100 ns units
constexpr auto kFramePeriod = std::chrono::microseconds(1'000'000 / kFps);
// A picture counts as on time when it reaches its surface at most one frame period after it
// was due; later than that the graph itself calls a frame late.
constexpr auto kOnTimeSlack = kFramePeriod;
// Time left after the window for the last pictures to arrive.
constexpr auto kTailMs = 1000ms;

constexpr double kFastRate = 4.0;
// The 60 s clips last 15 s at rate 4: sampling stops before their end clamps the clock.
constexpr auto kFastWindow = 14s;
constexpr auto kSampleEvery = 500ms;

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
             " -c:v libx264 -threads 1 -preset veryfast -profile:v baseline -b:v 2M -maxrate 2M "
             "-bufsize 4M -g " +
             std::to_string(kGopFrames) + " -sc_threshold 0 -f avi"});
  }
  return makeWithFfmpeg(MEDIA_BENCH_FFMPEG, outputs, kClipMakers);
}


// When each picture reached its surface: a surface only counts, it does not say which frame.
struct Arrival {
  std::int64_t frame = 0;
  Clock::time_point at;
};

// Forwards to a surface and notes the frame number and arrival time of every picture.
class CountingSink final : public media::FrameSink {
 public:
  explicit CountingSink(media::VideoSurface* surface) : surface_(surface) {}

  void targetSize(int& width, int& height) const override { surface_->targetSize(width, height); }
  void present(std::shared_ptr<const media::VideoFrame> frame) override {
    const Clock::time_point at = Clock::now();
    {
      std::lock_guard lock(mutex_);
      arrivals_.push_back({frame->frameNumber, at});
    }
    surface_->present(std::move(frame));
  }

  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    arrivals_.clear();
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return arrivals_.empty();
  }
  // The newest frame number that has arrived, or -1.
  std::int64_t newest() const {
    std::lock_guard lock(mutex_);
    return arrivals_.empty() ? -1 : arrivals_.back().frame;
  }

 private:
  media::VideoSurface* surface_;
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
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

// The 16 graphs, each drawing through a CountingSink into its surface of one view. Members
// go in reverse order: the graphs stop using their sinks before the sinks and surfaces go.
struct Wall {
  QWidget view;
  std::vector<media::VideoSurface*> surfaces;
  std::vector<std::unique_ptr<CountingSink>> sinks;
  std::vector<std::unique_ptr<media::MediaGraph>> graphs;

  bool open() {
    view.setWindowTitle("graph_bench");
    view.resize(kSurfaceWidth * kGridColumns, kSurfaceHeight * (kGraphs / kGridColumns));
    for (int i = 0; i < kGraphs; ++i) {
      auto* surface = new media::VideoSurface(&view);  // owned by the view
      surface->setGeometry((i % kGridColumns) * kSurfaceWidth, (i / kGridColumns) * kSurfaceHeight,
                           kSurfaceWidth, kSurfaceHeight);
      surfaces.push_back(surface);
      sinks.push_back(std::make_unique<CountingSink>(surface));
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
      graphs.back()->setSink(sinks[static_cast<std::size_t>(i)].get());
    }
    // A new sink gets the graph's current picture from its worker thread, a moment later.
    // Only once that picture is in does a run start; else it could land among the run's
    // arrivals and pose as the run's first frame, shifting that graph's whole timeline.
    for (const auto& sink : sinks) {
      while (sink->empty()) {
        if (Clock::now() > limit) return false;
        pumpFor(10ms);
      }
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

// 1. Rate 1: frames on time and the process CPU beside the ffmpeg tool's decode.
void playAtRateOne(Wall& wall, int seconds) {
  const int expectedPerGraph = std::min(kClipFrames, seconds * kFps);
  for (auto& sink : wall.sinks) sink->clear();
  const long painted0 = wall.painted();
  const long presented0 = wall.presented();

  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  for (auto& g : wall.graphs) g->run();
  pumpFor(std::chrono::seconds(seconds) + kTailMs);
  const double graphCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& g : wall.graphs) g->stop();
  pumpFor(100ms);

  // Frame 0 arrives when the graph has cued it and started its clock; frame N is due N
  // periods later.
  long onTime = 0;
  long arrived = 0;
  long late = 0;
  double worstLateMs = 0;
  for (auto& sink : wall.sinks) {
    const std::vector<Arrival> log = sink->arrivals();
    auto first = std::find_if(log.begin(), log.end(), [](const Arrival& a) { return a.frame == 0; });
    if (first == log.end()) continue;
    std::vector<bool> seen(static_cast<std::size_t>(expectedPerGraph), false);
    for (const Arrival& a : log) {
      if (a.frame < 0 || a.frame >= expectedPerGraph || seen[static_cast<std::size_t>(a.frame)]) continue;
      seen[static_cast<std::size_t>(a.frame)] = true;
      ++arrived;
      const Clock::time_point due = first->at + a.frame * kFramePeriod;
      const double lateMs = ms(a.at - due);
      worstLateMs = std::max(worstLateMs, lateMs);
      if (a.at <= due + kOnTimeSlack) {
        ++onTime;
      } else {
        ++late;
      }
    }
  }
  const long expected = static_cast<long>(expectedPerGraph) * kGraphs;

  // The ffmpeg tool decodes the same frames of the same files, one file after the other.
  const double children0 = cpuSeconds(RUSAGE_CHILDREN);
  const Clock::time_point toolStart = Clock::now();
  bool toolOk = true;
  for (int i = 0; i < kGraphs; ++i) {
    toolOk = runFfmpeg(MEDIA_BENCH_FFMPEG, "-threads 1 -t " + std::to_string(seconds) + " -i " + clipPath(i).string() +
                     " -f null -") && toolOk;
  }
  const double toolCpu = cpuSeconds(RUSAGE_CHILDREN) - children0;
  const double toolWall = std::chrono::duration<double>(Clock::now() - toolStart).count();

  std::printf("1. %d graphs, 704x576 25 fps H.264 baseline ~2 Mbps, rate 1, %d s, 217x147 surfaces "
              "(platform %s)\n",
              kGraphs, seconds, qPrintable(QGuiApplication::platformName()));
  std::printf("  frames shown on time: %ld of %ld = %.2f %% (goal >= 99 %%)\n", onTime, expected,
              100.0 * static_cast<double>(onTime) / static_cast<double>(expected));
  std::printf("    counted: distinct frames 0..%d of each graph handed to its surface (FrameSink::present)\n"
              "    no later than %.0f ms after due, due = arrival of frame 0 + N x 40 ms\n",
              expectedPerGraph - 1, ms(kOnTimeSlack));
  std::printf("    handed over %ld (%ld late, %ld never: dropped), worst lateness %.1f ms; "
              "whole run with its %.0f s tail: surfaces received %ld, %ld paint events drew a picture\n",
              arrived, late, expected - arrived, worstLateMs,
              std::chrono::duration<double>(kTailMs).count(), wall.presented() - presented0,
              wall.painted() - painted0);
  std::printf("  process CPU (getrusage SELF, %.1f s wall): %.2f s = %.1f %% of one core\n",
              wallSeconds, graphCpu, 100.0 * graphCpu / wallSeconds);
  std::printf("  ffmpeg -threads 1 -t %d -i FILE -f null -, %d files one after another: %.2f s CPU "
              "(user+sys, %.1f s wall)%s\n",
              seconds, kGraphs, toolCpu, toolWall, toolOk ? "" : " [a run FAILED]");
  std::printf("  ratio graphs / ffmpeg: %.2f x (goal <= 1.3; X server drawing not counted in either)\n",
              graphCpu / toolCpu);
  std::fflush(stdout);
}

// 2. Rate 4: the graphs' clocks against rate x wall time, sampled while they play.
void playAtRateFour(Wall& wall) {
  for (auto& g : wall.graphs) {
    g->stop();
    g->setTimeFormat(media::TimeFormat::kMediaTime);
    g->setRate(kFastRate);
    g->setCurrentPosition(0);
    g->pause();
  }
  for (auto& g : wall.graphs) settle(*g);
  for (auto& sink : wall.sinks) sink->clear();

  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  // Each call is bracketed by two readings of the steady clock, so that this thread being
  // descheduled on a loaded machine is not charged to the graph: the deviation is the
  // distance from the position to the range the brackets allow.
  std::vector<Clock::time_point> runBefore(kGraphs);
  std::vector<Clock::time_point> runAfter(kGraphs);
  for (std::size_t i = 0; i < wall.graphs.size(); ++i) {
    runBefore[i] = Clock::now();
    wall.graphs[i]->run();
    runAfter[i] = Clock::now();
  }
  double worstClock = 0;    // |position - rate x elapsed|, ms of media time
  double worstBracket = 0;  // the widest range a bracket allowed, ms of media time
  double worstPicture = 0;  // clock ahead of the newest picture handed over, ms of media time
  int samples = 0;
  QTimer sampler;
  sampler.setTimerType(Qt::PreciseTimer);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    for (std::size_t i = 0; i < wall.graphs.size(); ++i) {
      std::int64_t position = 0;
      const Clock::time_point before = Clock::now();
      wall.graphs[i]->currentPosition(&position);
      const Clock::time_point after = Clock::now();
      const double lowestMs = kFastRate * ms(before - runAfter[i]);
      const double highestMs = kFastRate * ms(after - runBefore[i]);
      const double expectedMs = kFastRate * ms(after - runAfter[i]);
      const double positionMs = static_cast<double>(position) * 1000.0 / kUnitsPerSecond;
      worstClock = std::max({worstClock, lowestMs - positionMs, positionMs - highestMs});
      worstBracket = std::max(worstBracket, highestMs - lowestMs);
      const std::int64_t newest = wall.sinks[i]->newest();
      if (newest >= 0) {
        const double pictureMs = static_cast<double>(newest) * ms(kFramePeriod);
        worstPicture = std::max(worstPicture, expectedMs - pictureMs);
      }
    }
    ++samples;
  });
  sampler.start(std::chrono::duration_cast<std::chrono::milliseconds>(kSampleEvery));
  pumpFor(kFastWindow + kSampleEvery / 2);
  sampler.stop();
  const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  for (auto& g : wall.graphs) g->stop();
  pumpFor(100ms);

  long handed = 0;
  for (auto& sink : wall.sinks) handed += static_cast<long>(sink->arrivals().size());
  const double window = std::chrono::duration<double>(kFastWindow).count();
  std::printf("2. the same %d graphs at rate %.0f for %.0f s, sampled every %lld ms (%d samples x %d graphs)\n",
              kGraphs, kFastRate, window,
              static_cast<long long>(std::chrono::milliseconds(kSampleEvery).count()), samples, kGraphs);
  std::printf("  worst |currentPosition - rate x wall time since run()|: %.1f ms of media time (goal <= 100;\n"
              "    beyond the range allowed by steady-clock readings taken around run() and around each\n"
              "    currentPosition call, widest range %.1f ms of media time)\n",
              worstClock, worstBracket);
  std::printf("  worst lag of the newest picture handed over behind rate x wall time: %.1f ms of media "
              "time (%.0f ms = one frame at rate 4 is the floor)\n",
              worstPicture, kFastRate * ms(kFramePeriod));
  std::printf("  pictures handed over: %ld of %.0f frames played (the rest skipped by degrading); "
              "process CPU %.2f s\n",
              handed, kFastRate * window * kFps * kGraphs, cpu);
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
// 4. Ten steps back, one frame each, from the middle of a group of pictures.
void seekAndStep() {
  const fs::path clip = clipPath(0);
  auto graph = buildGraph(clip);
  BareDecoder bare;
  if (!graph || !bare.open(clip)) {
    std::printf("3./4. cannot open %s\n", clip.c_str());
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

  std::vector<double> afterFirst;
  std::vector<double> bareSteps;
  std::vector<double> firstRound;
  double firstSteps = 0;
  for (int round = 0; round < kStepRounds; ++round) {
    // The middle of a group of pictures spread over the clip.
    const std::int64_t group = (round + 1) * (kClipFrames / kGopFrames) / (kStepRounds + 1);
    const std::int64_t middle = group * kGopFrames + kGopFrames / 2;
    graphSeekMs(*graph, sink, middle);
    for (int step = 1; step <= kStepsBack; ++step) {
      const double t = graphSeekMs(*graph, sink, middle - step);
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
              "(paused graph, %d groups)\n",
              kStepRounds);
  std::printf("  first group, per step (ms):");
  for (double t : firstRound) std::printf(" %.2f", t);
  std::printf("\n  first step: mean %.2f ms; steps 2..10: mean %.2f ms, worst %.2f ms (goal < 3 ms)%s\n",
              firstSteps / kStepRounds, a.mean, a.worst, a.failed ? " [some frames never arrived]" : "");
  std::printf("  bare libavcodec seek to the same frames: mean %.2f ms, worst %.2f ms\n", bs.mean,
              bs.worst);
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
  seekAndStep();
  return 0;
}
